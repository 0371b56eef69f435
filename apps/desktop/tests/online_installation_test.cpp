// The installation binding: its local files and the binding task.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>

#include "online_support.hpp"
#include "veska/client_core/connection/animated_emoji.hpp"
#include "veska/client_core/session/saved_records.hpp"
#include "veska/platform/folders.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace fs = std::filesystem;
using testing::ChainFixture;
using testing::LocalAppData;

// A file that cannot be opened reads as an empty string, so a missing file shows up in a
// comparison as a content mismatch, not as an error. Binary mode keeps the bytes as stored.
std::string read_file(const fs::path& path) {
  std::string out;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char buffer[4096];
    std::size_t got = 0;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) out.append(buffer, got);
    std::fclose(file);
  }
  return out;
}

// Looks at the folder itself, not at its subfolders, and throws when the folder does not exist.
// The `last-origin` file has no extension, so it never adds to the count.
std::size_t record_files(const fs::path& folder) {
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(folder)) count += entry.path().extension() == ".json" ? 1 : 0;
  return count;
}

// The ChainFixture base is built before the members below, so its clock exists, the loopback
// service is running and LOCALAPPDATA points at a temporary folder by the time the runtime and the
// client are made. No view is opened here: the binding task runs directly on `rt`.
struct Binding : ::testing::Test, ChainFixture {
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "test-bind", .workers = 2, .blocking_threads = 4, .clock = clock}};
  client_core::ApiClient api = [this] {
    client_core::HttpClientOptions options;
    options.clock = clock;
    options.system_roots = false;
    return client_core::build_http_client(options).value();
  }();

  // Waits on the test's thread for the binding task. The outer `value()` unwraps the run itself
  // and throws if that gave nothing; the inner expected is the binding's own answer, which the
  // tests inspect.
  std::expected<InstallationBound, BindingError> bind(std::string address) {
    return rt.block_on(run_installation_binding(std::move(address), api)).value();
  }
};

TEST(LastOrigin, ChoosesTheOriginToStartWith) {
  const std::string fallback(client_core::default_cloud_api_origin());
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: no last-origin file
    std::string explicit_origin;
    std::string origin;
  } cases[] = {
      {"first start", std::nullopt, "", fallback},
      {"no final slash", "http://127.0.0.1:8080", "", "http://127.0.0.1:8080/"},
      {"explicit origin unchanged", "http://127.0.0.1:8080", " https://x.example ", " https://x.example "},
      {"plain text on another host", "http://example.com/", "", fallback},
      {"8193 bytes", "https://" + std::string(8193 - 9, 'a') + "/", "", fallback},
      {"not UTF-8", "https://a\xff.example/", "", fallback},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case, so no case can read the last origin an earlier one wrote.
    // `read_last_origin` is given no folder and finds it through the environment.
    LocalAppData folders;
    if (c.file) {
      fs::create_directories(folders.installations());
      std::FILE* file = std::fopen((folders.installations() / "last-origin").c_str(), "wb");
      std::fwrite(c.file->data(), 1, c.file->size(), file);
      std::fclose(file);
    }
    const LastOrigin got = read_last_origin(c.explicit_origin);
    EXPECT_EQ(got.origin, c.origin);
    // No case writes an installation record, so a last-origin file alone must not count as a saved
    // installation.
    EXPECT_FALSE(got.has_saved_installation);
  }
}

TEST(LastOrigin, SavedRecordMustBeARegularFile) {
  LocalAppData folders;
  const std::string origin = "http://127.0.0.1:8080/";
  const fs::path record = installation_file_path(folders.installations(), origin);
  // A 64-character stem plus the five characters of ".json".
  EXPECT_EQ(record.filename().string().size(), 64U + 5U);
  // A folder under the record's own name: the path exists but is not a regular file. It is empty,
  // so the `remove` below can delete it and free the name for the file.
  fs::create_directories(record);
  EXPECT_FALSE(read_last_origin(origin).has_saved_installation);
  fs::remove(record);
  // The file stays empty: its presence is what counts here, not its content.
  std::FILE* file = std::fopen(record.c_str(), "wb");
  std::fclose(file);
  // The written-out form names the record, whatever form the caller gave.
  EXPECT_TRUE(read_last_origin(origin).has_saved_installation);
  // Another port is another origin and so has another record.
  EXPECT_FALSE(read_last_origin("http://127.0.0.1:8081/").has_saved_installation);
}

TEST_F(Binding, FirstBindingCreatesTheRecordAndLaterOnesRevalidate) {
  // The address is given as a user might paste it: a no-break space and spaces around it, a line
  // break at the end, and no final slash. The saved `last-origin` must still be the trimmed form
  // with the slash.
  const std::string address = "\u00a0 " + server->base_url() + " \n";
  auto first = bind(address);
  ASSERT_TRUE(first.has_value()) << first.error().display_text();
  const fs::path record = installation_file_path(folders.installations(), origin());
  EXPECT_EQ(read_file(record), client_core::session::SavedInstallation::to_json(connection()).value());
  EXPECT_EQ(read_file(folders.installations() / "last-origin"), origin());
  EXPECT_EQ(first->connection, connection());
  EXPECT_EQ(first->installation.session_target, std::string(k_session_target_prefix) + first->installation.session_key);
  EXPECT_EQ(first->installation.session_key.size(), 64U);
  EXPECT_EQ(first->installation.installations_dir, folders.installations());
  // Kept to show by the unchanged time that neither the second binding nor the refused one
  // rewrites the record.
  const auto written = fs::last_write_time(record);

  auto second = bind(server->base_url());
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->installation, first->installation);
  EXPECT_EQ(fs::last_write_time(record), written);
  EXPECT_EQ(record_files(folders.installations()), 1U);

  // Another installation now answers at the known address.
  server->route("GET", "/api/v1/instance",
                {.chunks = {R"({"api_version":1,"installation_id":"33333333-2222-4333-8444-555555555555","mode":"private"})"}});
  // The recorded installation id no longer matches the one served, so the binding fails and the
  // old record stays in place.
  auto changed = bind(server->base_url());
  ASSERT_FALSE(changed.has_value());
  ASSERT_NE(changed.error().client_error(), nullptr);
  EXPECT_EQ(changed.error().client_error()->kind(), client_core::ClientError::Kind::DifferentInstallation);
  EXPECT_EQ(fs::last_write_time(record), written);
}

TEST_F(Binding, SessionKeyDependsOnTheDataFolder) {
  auto first = bind(server->base_url());
  ASSERT_TRUE(first.has_value());
  // From here until the end of the test LOCALAPPDATA names this second folder. The service and its
  // installation id stay the same, so only the folder can make the keys differ.
  LocalAppData other;
  auto second = bind(server->base_url());
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(first->installation.session_key, second->installation.session_key);
}

TEST_F(Binding, FeatureFlagsFollowTheTable) {
  const std::vector<std::string> all = {"account.self_service",    "account.guided_entry",    "calls.direct",
                                        "calls.direct_privacy",    "message.voice_privacy",   "account.profile_details",
                                        "account.profile_servers", "account.security_confirmation",
                                        "account.inactivity_deletion"};
  InstallationFeatures every;
  // One value for each of the nine names in `all`.
  every = {true, true, true, true, true, true, true, true, true};
  InstallationFeatures not_cloud = every;
  not_cloud.self_service = not_cloud.guided_entry = false;
  // Guided entry gives no flag without self service, even in cloud mode. A feature listed at
  // version 0 counts as absent, and a 404 for the capabilities leaves every flag off without
  // failing the binding.
  const struct {
    const char* name;
    std::string mode;
    veska::testing::Response capabilities;
    InstallationFeatures flags;
  } cases[] = {
      {"cloud", "cloud", {.chunks = {testing::capabilities_json(all)}}, every},
      {"private", "private", {.chunks = {testing::capabilities_json(all)}}, not_cloud},
      {"guided entry alone", "cloud", {.chunks = {testing::capabilities_json({"account.guided_entry"})}}, {}},
      {"version 0", "cloud", {.chunks = {testing::capabilities_json(all, 1, 0)}}, {}},
      {"404", "cloud", {.status = 404}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Makes each case a first binding, with no record left by the case before.
    LocalAppData fresh;
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json(c.mode)}});
    server->route("GET", "/api/v1/capabilities", c.capabilities);
    auto bound = bind(server->base_url());
    ASSERT_TRUE(bound.has_value()) << bound.error().display_text();
    EXPECT_EQ(bound->features, c.flags);
  }
  // The service's client refuses to bind other API versions; the flags alone
  // stay off for them.
  client_core::Capabilities api_2{.api_version = 2, .installation_id = {}, .features = {}};
  for (const auto& name : all) api_2.features[name] = 1;
  EXPECT_EQ(installation_features(api_2, client_core::Hosting{}), InstallationFeatures{});
}

TEST_F(Binding, RefusalsHaveTheirTexts) {
  auto unparsable = bind("ftp://example.com/");
  ASSERT_FALSE(unparsable.has_value());
  EXPECT_EQ(unparsable.error().display_text(), client_core::ClientError::origin().text());
  // No data folder at all: every variable that could name one is empty.
  const char* names[] = {"LOCALAPPDATA", "XDG_DATA_HOME", "HOME"};
  // Copies of the old values, since a pointer from `getenv` may not outlive the `unsetenv` that
  // follows. An empty entry marks a variable that was not set.
  std::vector<std::optional<std::string>> saved;
  for (const char* name : names) {
    const char* value = std::getenv(name);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    ::unsetenv(name);
  }
  ASSERT_FALSE(platform::local_app_data_dir().has_value());
  // The result is only stored here and checked after the variables are back, so a failed check on
  // it cannot leave the later tests without a data folder.
  auto no_folder = bind(server->base_url());
  for (std::size_t i = 0; i < saved.size(); ++i) {
    if (saved[i]) ::setenv(names[i], saved[i]->c_str(), 1);
  }
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().display_text(), k_no_settings_folder_text);
}

TEST(InstallationRecord, ConcurrentSavesLeaveOneRecord) {
  LocalAppData folders;
  fs::create_directories(folders.installations());
  const std::string origin = "http://127.0.0.1:8080/";
  const fs::path path = installation_file_path(folders.installations(), origin);
  auto info = [](std::string_view id) {
    return client_core::InstanceInfo::deserialize(R"({"api_version":1,"installation_id":")" + std::string(id) +
                                                  R"(","mode":"private"})")
        .value();
  };
  const client_core::Connection mine{info("11111111-2222-4333-8444-555555555555"), origin};
  const client_core::Connection other{info("33333333-2222-4333-8444-555555555555"), origin};
  // Even rounds save the same installation from both threads, odd rounds save two different ones:
  // round 0 expects two successes, round 1 exactly one.
  for (int round = 0; round < 20; ++round) {
    // Without this the record of the previous round would decide the outcome and there would be no
    // race to create it.
    fs::remove(path);
    const bool differ = round % 2 == 1;
    // Each thread fills its own slot, so no lock is needed; the slots are read only after the
    // join.
    std::optional<std::expected<client_core::Connection, BindingError>> results[2];
    std::thread racer([&] { results[1].emplace(save_installation_record(path, origin, differ ? other : mine)); });
    results[0].emplace(save_installation_record(path, origin, mine));
    racer.join();
    // Read back from the disk, so the results are compared with what was really stored and not
    // with each other.
    const auto stored = read_installation_record(path, origin).value();
    ASSERT_TRUE(stored.has_value());
    const int winners = int(results[0]->has_value()) + int(results[1]->has_value());
    if (differ) {
      EXPECT_EQ(winners, 1);
      // Either thread may win. The winner must have returned the stored connection, and the loser
      // must report that another installation is already saved.
      for (const auto& result : results) {
        if (result->has_value()) {
          EXPECT_EQ(**result, *stored);
        } else {
          EXPECT_EQ(result->error().display_text(), k_other_installation_saved_text);
        }
      }
    } else {
      EXPECT_EQ(winners, 2);
      EXPECT_EQ(*stored, mine);
    }
    EXPECT_EQ(record_files(folders.installations()), 1U);
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(folders.installations()), fs::directory_iterator()), 1);
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview {
namespace {

TEST(SessionFiles, AccountFolderAndSessionName) {
  const BoundInstallation installation{"Veska/session/v1/" + std::string(64, 'a'), "/data/installations",
                                       std::string(64, 'a')};
  // Builds a session that differs from its siblings only in the session id; account, installation
  // and origin are fixed.
  auto session_with = [](std::string_view session_id) {
    const auto conn = client_core::Connection{
        client_core::InstanceInfo::deserialize(testing::instance_json()).value(), "http://127.0.0.1:1/"};
    client_core::session::IssuedSession issued;
    issued.token = veska::Secret("t");
    issued.identity = client_core::session::Identity{protocol::Uuid::parse(testing::k_account).value(),
                                            conn.info.installation_id, conn.info.installation_id,
                                            protocol::Uuid::parse(session_id).value(), 100};
    return client_core::session::attach_session(conn, std::move(issued)).value();
  };
  const auto first = session_files_location(installation, session_with(testing::k_session_id));
  EXPECT_EQ(first.account_folder, fs::path("/data/installations/accounts") / std::string(64, 'a'));
  // The text behind the session name: credential target, account id and session id, joined by
  // slashes.
  const std::string digested = installation.session_target + "/" + std::string(testing::k_account) + "/" +
                               std::string(testing::k_session_id);
  // SHA-256 gives 64 hexadecimal digits; the first 32 with the leading "d" make the 33 characters
  // checked below.
  EXPECT_EQ(first.session_name, "d" + client_core::sha256_hex(digested).substr(0, 32));
  EXPECT_EQ(first.session_name.size(), 33U);
  // Two sessions of one account share the folder, never the name.
  const auto second = session_files_location(installation, session_with("99999999-8888-4777-8666-000000000002"));
  // The folder is named by the installation's session key, which both sessions share; the session
  // id enters only the digest.
  EXPECT_EQ(second.account_folder, first.account_folder);
  EXPECT_NE(second.session_name, first.session_name);
}

}  // namespace
}  // namespace veska::desktop::chat_preview
