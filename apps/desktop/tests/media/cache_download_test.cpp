// Opening an attachment through the media cache against the loopback
// service: a hit sends nothing, a miss downloads into the cache, and no
// temporary file outlives a failed download.

#include "veska/desktop/chat_preview/media/downloads/cache_download.hpp"

#include <openssl/evp.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "../account_files_support.hpp"
#include "veska/client_core/message_actions/thumbnails.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/imaging/image.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::desktop::chat_preview::media::downloads {
namespace {
namespace cache_download_test {

namespace fs = std::filesystem;
using veska::testing::Response;

// Gives the digest as lower-case hex, 64 characters for the 32 bytes of SHA-256, to fill the
// record's sha256 field.
std::string sha256_of(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    // The high half of the byte goes first: 0xa7 gives 10 and 7, written as "a7".
    out += "0123456789abcdef"[digest[i] >> 4];
    out += "0123456789abcdef"[digest[i] & 15];
  }
  return out;
}

// The error code overload turns a missing folder into an empty listing, so the result is false
// both when no temporary file remains and when the folder was never made.
bool holds_temporary_file(const fs::path& folder) {
  std::error_code ignored;
  for (const auto& item : fs::directory_iterator(folder, ignored)) {
    if (item.path().filename().string().starts_with(".tmp")) return true;
  }
  return false;
}

// The client takes its time from the test clock, and the system's certificate roots are left out
// because the loopback server runs without TLS.
client_core::HttpClientOptions http_options(std::shared_ptr<runtime::TestClock> clock) {
  client_core::HttpClientOptions options;
  options.clock = std::move(clock);
  options.system_roots = false;
  return options;
}

class CacheDownload : public ::testing::Test {
 protected:
  CacheDownload() {
    // The instance route must be in place before connect_address runs, since connecting asks the
    // server for its description.
    server->route("GET", "/api/v1/instance",
                  {.chunks = {R"({"api_version":1,"installation_id":"11111111-2222-4333-8444-555555555555",)"
                              R"("mode":"private"})"}});
    const auto connection = run(client_core::connect_address(api, server->base_url() + "/")).value();
    client_core::session::IssuedSession issued;
    issued.token = Secret("token");
    issued.identity.account_id = *protocol::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee");
    // The identity reuses the installation id the server has just announced, so the session
    // belongs to this server.
    issued.identity.authority_id = connection.info.installation_id;
    issued.identity.installation_id = connection.info.installation_id;
    issued.identity.session_id = *protocol::Uuid::parse("99999999-8888-4777-8666-555555555555");
    session.emplace(client_core::session::attach_session(connection, std::move(issued)).value());

    // A real PNG is needed because opening also decodes the picture. The buffer holds 6 by 4
    // pixels of four bytes each, 96 bytes in all.
    const auto png = *imaging::encode_png(std::vector<std::uint8_t>(6 * 4 * 4, 200), 6, 4);
    content.assign(png.begin(), png.end());
    record.id = *protocol::Uuid::parse("00000000-0000-4000-8000-0000000000f1");
    record.name = "picture.png";
    // Size and hash are taken from the encoded bytes, so the record describes exactly what the
    // server will send.
    record.size = static_cast<std::int64_t>(content.size());
    record.media_type = "image/png";
    record.sha256 = sha256_of(content);
  }
  ~CacheDownload() override { server->stop(); }

  template <class T>
  T run(runtime::Async<T> op) {
    // Blocks the test thread until the operation ends. The check is an EXPECT because ASSERT works
    // only in functions returning void.
    auto outcome = rt.block_on(std::move(op));
    EXPECT_TRUE(outcome.has_value()) << "the task did not finish";
    return std::move(outcome).value();
  }

  // The outer result tells success from failure; the inner optional tells whether there is a
  // picture to show. Tests therefore check both levels.
  std::expected<std::optional<CachedImage>, client_core::ClientError> open(std::optional<fs::path> data_folder) {
    return run(download_attachment_to_cache(rt, api, *session, record, std::move(data_folder), std::nullopt));
  }

  // Sets the answers for both the content and the record. Calling it again replaces the earlier
  // answer, which lets one test go through several failures.
  void serve(Response content_answer) {
    server->route("GET", content_path, std::move(content_answer));
    server->route("GET", record_path, {.chunks = {protocol::json::serialize(record)}});
  }

  // Declared first because members are built in order, and both the runtime and the HTTP client
  // take this clock.
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "test-net", .workers = 2, .blocking_threads = 4, .clock = clock}};
  std::unique_ptr<veska::testing::LoopbackServer> server =
      veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
  client_core::ApiClient api = client_core::build_http_client(http_options(clock)).value();
  std::optional<client_core::session::Session> session;
  client_core::dm::Attachment record;
  std::string content;
  // Must end in the same id as record.id, or the client's requests would miss the routes.
  const std::string content_path = "/api/v1/files/00000000-0000-4000-8000-0000000000f1/content";
  const std::string record_path = "/api/v1/files/00000000-0000-4000-8000-0000000000f1";
  desktop::testing::TemporaryFolder data;
};

TEST_F(CacheDownload, AMissIsDownloadedIntoTheCacheAndAHitSendsNothing) {
  serve({.chunks = {content.substr(0, 10), content.substr(10)}});
  const auto first = open(data.path());
  ASSERT_TRUE(first.has_value()) << first.error().text();
  ASSERT_TRUE(first->has_value());
  EXPECT_EQ((*first)->width, 6u);
  EXPECT_EQ(server->hits("GET", content_path), 1u);
  // The expected entry name is rebuilt from the session's scope, the id, the hash and the
  // full-size kind, so a change to any of these leads to another cache file.
  const fs::path entry = data.path() / "media-cache" /
                         client_core::message_actions::media_cache_file_name(
                             client_core::message_actions::thumbnail_cache_scope(*session), record.id, record.sha256,
                             client_core::message_actions::MediaCacheEntry::Full);
  EXPECT_EQ(fs::file_size(entry), content.size());
  EXPECT_FALSE(holds_temporary_file(data.path() / "media-cache"));

  const auto again = open(data.path());
  ASSERT_TRUE(again.has_value() && again->has_value());
  // The counter is cumulative, so staying at 1 means the second open was answered from the cache
  // alone.
  EXPECT_EQ(server->hits("GET", content_path), 1u) << "a cached attachment is not requested again";
}

TEST_F(CacheDownload, FailuresLeaveNoTemporaryFile) {
  // The server breaks off in the middle of the body.
  serve({.chunks = {content.substr(0, 10), content.substr(10)}, .abort_after_chunks = 1, .abort = true});
  // Only the first 10 bytes arrive before the server aborts, so the download fails with part of
  // the body received.
  const auto broken = open(data.path());
  ASSERT_FALSE(broken.has_value());
  EXPECT_FALSE(holds_temporary_file(data.path() / "media-cache"));

  serve({.status = 500});
  // This request reaches the server only because the broken download left no cache entry; a hit
  // would have succeeded.
  EXPECT_FALSE(open(data.path()).has_value());
  EXPECT_FALSE(holds_temporary_file(data.path() / "media-cache"));

  // Without a data folder the download goes through the system's temporary
  // folder, and the picture is still shown.
  serve({.chunks = {content}});
  const fs::path system_temporary = data.path() / "system-tmp";
  fs::create_directories(system_temporary);
  const char* previous = ::getenv("TMPDIR");
  // Copied into a string because the pointer from getenv may become invalid once setenv changes
  // the variable.
  const std::string kept = previous != nullptr ? previous : "";
  ::setenv("TMPDIR", system_temporary.c_str(), 1);
  const auto loose = open(std::nullopt);
  // The variable is restored before the assertions, since a failing ASSERT leaves the test at once
  // and would let the changed TMPDIR reach later tests. A variable that was unset is unset again,
  // not left empty.
  if (previous != nullptr) {
    ::setenv("TMPDIR", kept.c_str(), 1);
  } else {
    ::unsetenv("TMPDIR");
  }
  ASSERT_TRUE(loose.has_value()) << loose.error().text();
  EXPECT_TRUE(loose->has_value());
  // Checks for an empty folder and not for the ".tmp" prefix, so a leftover under any name is
  // caught.
  EXPECT_TRUE(fs::is_empty(system_temporary));
}

}  // namespace cache_download_test
}  // namespace
}  // namespace veska::desktop::chat_preview::media::downloads
