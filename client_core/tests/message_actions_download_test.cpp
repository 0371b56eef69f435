// Verified downloads against the loopback service: every way the content or
// the record can disagree, and what is left on disk.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_fixture.hpp"
#include "veska/base/file_move.hpp"
#include "veska/client_core/message_actions/download.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/testing/temp_folder.hpp"

namespace veska::client_core {
namespace {

namespace fs = std::filesystem;
using veska::testing::BodyFraming;
using veska::testing::Response;

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    constexpr std::string_view k_digits = "0123456789abcdef";
    out.push_back(k_digits[digest[i] >> 4]);
    out.push_back(k_digits[digest[i] & 0x0F]);
  }
  return out;
}

std::string read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

const std::string k_content = "первая часть|second part|третья";

dm::Attachment record_of(std::string_view content) {
  dm::Attachment record;
  record.id = Uuid::parse("00000000-0000-4000-8000-0000000000f1").value();
  record.name = "отчёт.txt";
  record.size = static_cast<std::int64_t>(content.size());
  record.media_type = "text/plain";
  record.sha256 = sha256_hex(content);
  return record;
}

class DownloadTest : public test::LoopbackFixture {
 protected:
  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    m_folder = veska::testing::make_temp_folder(std::string("veska-download-") + info->name() + "-");
  }
  void TearDown() override { fs::remove_all(m_folder); }

  const std::string k_content_path = "/api/v1/files/00000000-0000-4000-8000-0000000000f1/content";
  const std::string k_record_path = "/api/v1/files/00000000-0000-4000-8000-0000000000f1";

  /// Runs a download into a fresh temporary file: the outcome, and the bytes
  /// the file held when the operation ended.
  std::pair<std::expected<void, ClientError>, std::string> download(const dm::Attachment& record) {
    auto temp = files::TempFile::create(m_folder).value();
    auto result = run(message_actions::download_file(rt, api, session(), record, temp.take_file()));
    return {std::move(result), read_all(temp.path())};
  }
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(m_folder), {})); }
  /// The folder's entry count once the failed download's temporary file is
  /// gone. On Windows a file deleted while a handle is still open keeps its
  /// name until that handle closes, which the download's thread may do just
  /// after the result is handed over; two seconds bound the wait.
  std::size_t entries_settled(std::size_t wanted) const {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    std::size_t count = entries();
    while (count != wanted && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      count = entries();
    }
    return count;
  }

  fs::path m_folder;
};

TEST_F(DownloadTest, ProvedContentIsWrittenAndSynced) {
  const dm::Attachment record = record_of(k_content);
  server->route("GET", k_content_path, Response{.chunks = {k_content.substr(0, 7), k_content.substr(7)}});
  server->route("GET", k_record_path, Response{.chunks = {protocol::json::serialize(record)}});
  auto [result, bytes] = download(record);
  ASSERT_TRUE(result.has_value()) << result.error().text();
  EXPECT_EQ(bytes, k_content);
  EXPECT_EQ(entries(), 0u);  // the temporary file went with its owner

  const dm::Attachment empty = record_of("");
  server->route("GET", k_content_path, Response{});
  server->route("GET", k_record_path, Response{.chunks = {protocol::json::serialize(empty)}});
  EXPECT_TRUE(download(empty).first.has_value());
}

TEST_F(DownloadTest, EveryDisagreementFails) {
  const dm::Attachment record = record_of(k_content);
  const std::string record_json = protocol::json::serialize(record);
  std::string changed = k_content;
  changed[3] ^= 1;
  dm::Attachment renamed = record;
  renamed.name = "other.txt";
  dm::Attachment with_thumbnail = record;
  with_thumbnail.thumbnail = true;
  dm::Attachment upper = record;
  for (auto& c : upper.sha256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  dm::Attachment invalid = record;
  invalid.name = "../x";
  const std::string bad = message_actions::k_bad_messaging_answer;
  struct Case {
    std::string name;
    dm::Attachment record;
    Response content;
    Response stored;
    std::string outcome;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"not found", record, Response{.status = 404}, {}, "Сервер вернул HTTP 404 Not Found", ""},
      {"announced length differs", record, Response{.chunks = {k_content + "x"}}, {}, bad, ""},
      {"one byte too many", record,
       Response{.chunks = {k_content.substr(0, 10), k_content.substr(10) + "x"}, .framing = BodyFraming::Chunked}, {},
       bad, "a prefix"},
      {"one byte short", record, Response{.chunks = {k_content.substr(1)}, .framing = BodyFraming::Chunked}, {}, bad,
       k_content.substr(1)},
      {"one byte changed", record, Response{.chunks = {changed}}, {}, bad, changed},
      {"digest in upper case", upper, Response{.chunks = {k_content}}, {}, bad, k_content},
      {"cut connection", record,
       Response{.chunks = {k_content.substr(0, 5), k_content.substr(5)}, .framing = BodyFraming::Chunked,
                .abort_after_chunks = 1, .abort = true},
       {}, "transport", "a prefix"},
      {"record renamed", record, Response{.chunks = {k_content}},
       Response{.chunks = {protocol::json::serialize(renamed)}}, bad, k_content},
      {"thumbnail appeared", record, Response{.chunks = {k_content}},
       Response{.chunks = {protocol::json::serialize(with_thumbnail)}}, bad, k_content},
      {"record refused", record, Response{.chunks = {k_content}}, Response{.status = 500},
       "Сервер вернул HTTP 500 Internal Server Error", k_content},
      {"record too large", record, Response{.chunks = {k_content}},
       Response{.chunks = {record_json + std::string(4097 - record_json.size(), ' ')}},
       "Ответ превышает допустимый размер", k_content},
  };
  for (const auto& c : cases) {
    server->route("GET", k_content_path, c.content);
    server->route("GET", k_record_path, c.stored);
    auto [result, bytes] = download(c.record);
    ASSERT_FALSE(result.has_value()) << c.name;
    if (c.outcome == "transport") {
      EXPECT_EQ(result.error().kind(), ClientError::Kind::Transport) << c.name;
    } else {
      EXPECT_EQ(result.error().text(), c.outcome) << c.name;
    }
    if (c.written == "a prefix") {
      // What was written before the failing piece stays; how the body
      // splits into pieces is the network's choice.
      EXPECT_TRUE(k_content.starts_with(bytes) && bytes.size() < k_content.size()) << c.name;
    } else {
      EXPECT_EQ(bytes, c.written) << c.name;
    }
    EXPECT_EQ(entries_settled(0), 0u) << c.name;
  }

  const auto before = server->requests().size();
  EXPECT_EQ(download(invalid).first.error().text(), bad);
  EXPECT_EQ(server->requests().size(), before);
}

TEST_F(DownloadTest, AProvedFileTakesOnlyAFreeName) {
  const dm::Attachment record = record_of(k_content);
  server->route("GET", k_content_path, Response{.chunks = {k_content}});
  server->route("GET", k_record_path, Response{.chunks = {protocol::json::serialize(record)}});
  const fs::path final_name = m_folder / fs::path(u8"отчёт.txt");
  std::ofstream(final_name) << "kept";

  auto temp = files::TempFile::create(m_folder).value();
  ASSERT_TRUE(run(message_actions::download_file(rt, api, session(), record, temp.take_file())).has_value());
  EXPECT_EQ(veska::files::rename_no_replace(temp.path(), final_name), std::errc::file_exists);
  EXPECT_EQ(read_all(final_name), "kept");
  const fs::path second = m_folder / fs::path(u8"отчёт (1).txt");
  EXPECT_FALSE(veska::files::rename_no_replace(temp.path(), second));
  temp.release();
  EXPECT_EQ(read_all(second), k_content);
  EXPECT_EQ(entries(), 2u);
}

}  // namespace
}  // namespace veska::client_core
