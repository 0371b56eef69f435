// The saved sign-in in Wine's real Credential Manager: what the store writes
// is read back through the system's own calls too, so the record's name,
// type, persistence and blob are the ones another program of the user sees.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "veska/platform/credential_store.hpp"
#include "veska/runtime/runtime.hpp"

// After the runtime, whose sockets headers must come before windows.h.
#include <windows.h>

#include <wincred.h>
#include "veska/testing/busy_cores.hpp"

namespace veska::platform {
namespace {

using client_core::SecretText;

/// URLs of this process only, so runs side by side in one prefix never meet.
std::string url_of(std::string_view name) {
  return "https://veska.example/" + std::to_string(GetCurrentProcessId()) + "/" + std::string(name);
}

std::wstring wide(std::string_view text) {
  std::wstring out(text.size() * 2 + 1, L'\0');
  const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), out.data(),
                                    static_cast<int>(out.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

struct CredentialManager : ::testing::Test {
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "store-test", .workers = 1, .blocking_threads = 2, .clock = nullptr}};
  std::shared_ptr<client_core::session::CredentialStore> store = system_credential_store(rt);

  client_core::session::CredentialWrite write(const std::string& url, std::string user, std::string_view secret) {
    auto done = rt.block_on(store->write_credentials(url, std::move(user), SecretText::copy_of(secret)));
    EXPECT_TRUE(done.has_value());
    return done ? *done : std::unexpected(client_core::session::CredentialStoreError{"unfinished"});
  }
  client_core::session::CredentialRead read(const std::string& url) {
    auto done = rt.block_on(store->read_credentials(url));
    EXPECT_TRUE(done.has_value());
    return done ? std::move(*done) : std::unexpected(client_core::session::CredentialStoreError{"unfinished"});
  }
  client_core::session::CredentialWrite erase(const std::string& url) {
    auto done = rt.block_on(store->delete_credentials(url));
    EXPECT_TRUE(done.has_value());
    return done ? *done : std::unexpected(client_core::session::CredentialStoreError{"unfinished"});
  }
};

TEST_F(CredentialManager, WritesReadsReplacesAndDeletesOneGenericCredentialPerUrl) {
  const std::string url = url_of("sign-in/");
  ASSERT_TRUE(write(url, "first", "old token").has_value());
  // A second write replaces the first whole; a user name outside the BMP survives.
  const std::string user = "сессия-\xF0\x9F\x98\x80";
  ASSERT_TRUE(write(url, user, std::string("new\0token", 9)).has_value());
  const auto stored = read(url);
  ASSERT_TRUE(stored.has_value()) << stored.error().message;
  ASSERT_TRUE(stored->has_value());
  EXPECT_EQ((*stored)->user_name, user);
  EXPECT_EQ((*stored)->secret.view(), std::string_view("new\0token", 9));

  // What the system holds: the prefixed name, a generic record kept across
  // log-offs, the bytes as given and nothing else.
  CREDENTIALW* raw = nullptr;
  ASSERT_TRUE(CredReadW(wide("quirn:url=" + url).c_str(), CRED_TYPE_GENERIC, 0, &raw));
  EXPECT_EQ(raw->Type, static_cast<DWORD>(CRED_TYPE_GENERIC));
  EXPECT_EQ(raw->Persist, static_cast<DWORD>(CRED_PERSIST_LOCAL_MACHINE));
  EXPECT_EQ(raw->Flags, 0U);
  EXPECT_EQ(raw->AttributeCount, 0U);
  ASSERT_EQ(raw->CredentialBlobSize, 9U);
  EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(raw->CredentialBlob), 9), std::string_view("new\0token", 9));
  EXPECT_EQ(std::wstring(raw->UserName), wide(user));
  CredFree(raw);

  // The URL without its trailing slash is another credential.
  const std::string bare = url.substr(0, url.size() - 1);
  const auto other = read(bare);
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(erase(url).has_value());
  const auto gone = read(url);
  ASSERT_TRUE(gone.has_value());
  EXPECT_FALSE(gone->has_value());
  // Deleting what is not there is an error that names the system's code.
  const auto again = erase(url);
  ASSERT_FALSE(again.has_value());
  EXPECT_NE(again.error().message.find("0x80070490"), std::string::npos) << again.error().message;
}

TEST_F(CredentialManager, KeepsTheLimitEmptyValuesAndRefusesWhatCannotBeNamed) {
  const std::string url = url_of("limits");
  const std::string full(2560, 'k');
  ASSERT_TRUE(write(url, "session", full).has_value());
  // One byte more is refused before the system is asked: the stored one stays.
  const auto over = write(url, "session", std::string(2561, 'x'));
  ASSERT_FALSE(over.has_value());
  EXPECT_NE(over.error().message.find("2561"), std::string::npos) << over.error().message;
  EXPECT_EQ(over.error().message.find("xxxx"), std::string::npos);
  auto stored = read(url);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->secret.view(), full);

  ASSERT_TRUE(write(url, "", "").has_value());
  stored = read(url);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->user_name, "");
  EXPECT_TRUE((*stored)->secret.empty());
  ASSERT_TRUE(erase(url).has_value());

  // A NUL would cut the system's name short and name another credential.
  const std::string cut = url_of("nul");
  const auto nul_url = write(cut + std::string(1, '\0') + "tail", "session", "secret");
  ASSERT_FALSE(nul_url.has_value());
  EXPECT_NE(nul_url.error().message.find("NUL"), std::string::npos);
  const auto nul_user = write(cut, std::string("a\0b", 3), "secret");
  ASSERT_FALSE(nul_user.has_value());
  EXPECT_EQ(nul_user.error().message.find("secret"), std::string::npos);
  const auto nothing = read(cut);
  ASSERT_TRUE(nothing.has_value());
  EXPECT_FALSE(nothing->has_value());
}

// Asked by a task on the runtime's worker, the calls are made right there
// rather than on the pool: the records and the errors are the same ones.
runtime::Async<client_core::session::CredentialWrite> write_in_task(
    std::shared_ptr<client_core::session::CredentialStore> store, std::string url, std::string secret) {
  auto writing = store->write_credentials(std::move(url), "task", SecretText::copy_of(secret));
  co_return co_await std::move(writing);
}
runtime::Async<client_core::session::CredentialRead> read_in_task(
    std::shared_ptr<client_core::session::CredentialStore> store, std::string url) {
  auto reading = store->read_credentials(std::move(url));
  co_return co_await std::move(reading);
}
runtime::Async<client_core::session::CredentialWrite> delete_in_task(
    std::shared_ptr<client_core::session::CredentialStore> store, std::string url) {
  auto deleting = store->delete_credentials(std::move(url));
  co_return co_await std::move(deleting);
}

TEST_F(CredentialManager, ATaskOnTheRuntimeMeetsTheSameRecordsAndErrors) {
  const std::string url = url_of("from-a-task");
  const auto written = rt.block_on(write_in_task(store, url, "from the task"));
  ASSERT_TRUE(written && written->has_value());
  auto stored = read(url);
  ASSERT_TRUE(stored.has_value() && stored->has_value());
  EXPECT_EQ((*stored)->user_name, "task");
  EXPECT_EQ((*stored)->secret.view(), "from the task");
  ASSERT_TRUE(write(url, "outside", std::string(2560, 'o')).has_value());
  const auto read_back = rt.block_on(read_in_task(store, url));
  ASSERT_TRUE(read_back && read_back->has_value() && (*read_back)->has_value());
  EXPECT_EQ((**read_back)->user_name, "outside");
  EXPECT_EQ((**read_back)->secret.view(), std::string(2560, 'o'));
  // The limit and the name check hold on this path too.
  const auto over = rt.block_on(write_in_task(store, url, std::string(2561, 'x')));
  ASSERT_TRUE(over.has_value());
  EXPECT_FALSE(over->has_value());
  const auto nul = rt.block_on(write_in_task(store, url + std::string(1, '\0'), "secret"));
  ASSERT_TRUE(nul.has_value());
  ASSERT_FALSE(nul->has_value());
  EXPECT_NE(nul->error().message.find("NUL"), std::string::npos);
  const auto deleted = rt.block_on(delete_in_task(store, url));
  ASSERT_TRUE(deleted && deleted->has_value());
  const auto missing = rt.block_on(delete_in_task(store, url));
  ASSERT_TRUE(missing.has_value());
  ASSERT_FALSE(missing->has_value());
  EXPECT_NE(missing->error().message.find("0x80070490"), std::string::npos) << missing->error().message;
  const auto gone = rt.block_on(read_in_task(store, url));
  ASSERT_TRUE(gone && gone->has_value());
  EXPECT_FALSE(gone->value().has_value());
}

TEST(CredentialStoreStress, ParallelSignInsUnderBusyCoresEachKeepTheirOwn) {
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "store-stress", .workers = 2, .blocking_threads = 4, .clock = nullptr}};
  const auto store = system_credential_store(rt);
  const testing::BusyCores busy;
  std::vector<std::string> failures(4);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      const std::string url = url_of("stress-" + std::to_string(t));
      for (int round = 0; round < 25 && failures[t].empty(); ++round) {
        const std::string secret = "token-" + std::to_string(t) + "-" + std::to_string(round);
        const auto written = rt.block_on(store->write_credentials(url, "user", SecretText::copy_of(secret)));
        if (!written || !*written) { failures[t] = "write"; break; }
        const auto read = rt.block_on(store->read_credentials(url));
        if (!read || !*read || !**read || (**read)->secret.view() != secret) { failures[t] = "read " + secret; break; }
      }
      const auto erased = rt.block_on(store->delete_credentials(url));
      if (failures[t].empty() && (!erased || !*erased)) failures[t] = "delete";
    });
  }
  for (auto& thread : threads) thread.join();
  for (const auto& failure : failures) EXPECT_EQ(failure, "");
}

}  // namespace
}  // namespace veska::platform
