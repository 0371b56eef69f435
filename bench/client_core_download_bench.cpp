// A verified download of a 64 MiB attachment from the loopback service into
// a file: the service client (byte count, SHA-256, record re-fetch, fsync)
// next to libcurl writing the same body into a file and fsyncing it. The
// target is at least 0.8 of libcurl's rate; compare the bytes per second.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/files/temp_file.hpp"
#include "veska/client_core/message_actions/download.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/loopback.hpp"

namespace {

using namespace veska::client_core;
namespace fs = std::filesystem;

// 64 × 2^20 = 67,108,864 bytes. Both benchmarks also derive their byte rate from it, so it must
// stay the size of the body served.
constexpr std::size_t k_attachment_bytes = 64 << 20;
constexpr std::string_view k_download_installation = "11111111-2222-4333-8444-555555555555";
// The record's id and both file routes are made from this one string, so they cannot drift apart.
const std::string k_file_id = "00000000-0000-4000-8000-0000000000f1";

// Writes each digest byte as two lowercase digits, high half first: 0xAF becomes "af". The 32
// bytes of SHA-256 give 64 characters.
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

struct Fixture {
  std::unique_ptr<veska::testing::LoopbackServer> server;
  dm::Attachment record;
  fs::path folder;
};

// Built on the first call and kept for the whole run, so both benchmarks download the same bytes,
// and making and hashing them stays outside the timed loops.
Fixture& fixture() {
  static Fixture instance = [] {
    Fixture out;
    std::string content(k_attachment_bytes, '\0');
    // The fixed seed gives the same content, and so the same hash, in every run.
    std::mt19937_64 random(7);
    // Fills eight bytes at a time. The size is a multiple of eight, so no tail is left as zeros;
    // with another size the last few bytes would be.
    for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
      const std::uint64_t value = random();
      std::memcpy(content.data() + i, &value, 8);
    }
    out.record.id = veska::protocol::Uuid::parse(k_file_id).value();
    out.record.name = "video.mp4";
    // Size and hash must be taken while `content` still holds the bytes: the content route below
    // moves them into the server.
    out.record.size = static_cast<std::int64_t>(content.size());
    out.record.media_type = "video/mp4";
    out.record.sha256 = sha256_hex(content);
    out.server = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
    out.server->route("GET", "/api/v1/instance",
                      {.chunks = {R"({"api_version":1,"installation_id":")" + std::string(k_download_installation) +
                                  R"(","mode":"private"})"}});
    out.server->route("GET", "/api/v1/files/" + k_file_id + "/content", {.chunks = {std::move(content)}});
    // The record is serialised only after all its fields are set, so the answer to a re-fetch
    // carries the same size and hash that the client is given.
    out.server->route("GET", "/api/v1/files/" + k_file_id, {.chunks = {veska::protocol::json::serialize(out.record)}});
    out.folder = fs::temp_directory_path() / "veska-download-bench";
    fs::create_directories(out.folder);
    return out;
  }();
  return instance;
}

void BM_VerifiedDownload_veska(benchmark::State& state) {
  Fixture& f = fixture();
  veska::runtime::Runtime rt(veska::runtime::RuntimeOptions{.name = "bench-net", .workers = 1, .blocking_threads = 2,
                                                            .clock = {}});
  ApiClient api = build_http_client().value();
  // The two value() calls unwrap two layers: the outcome of the task, then the outcome of the
  // connection attempt.
  const Connection connection = rt.block_on(connect_address(api, f.server->base_url() + "/")).value().value();
  session::IssuedSession issued;
  issued.token = veska::Secret(std::string("bench-token"));
  issued.identity.account_id = veska::protocol::Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value();
  // Both ids come from the service's own answer rather than from the constant, so the session
  // names the installation that was actually reached.
  issued.identity.authority_id = connection.info.installation_id;
  issued.identity.installation_id = connection.info.installation_id;
  issued.identity.session_id = veska::protocol::Uuid::parse("99999999-8888-4777-8666-555555555555").value();
  const session::Session session = session::attach_session(connection, std::move(issued)).value();
  for (auto _ : state) {
    // Each iteration writes to a new file. `temp` gives up its open file to the download but lives
    // until the end of the iteration, after block_on has returned. Creating the file is timed, as
    // is opening one on the libcurl side.
    auto temp = files::TempFile::create(f.folder).value();
    auto done = rt.block_on(message_actions::download_file(rt, api, session, f.record, temp.take_file()));
    // Failure has two layers here too: without `done` the task never gave a result, and with it
    // the download's own error supplies the text.
    if (!done || !*done) state.SkipWithError(done ? done->error().text().c_str() : "task failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_attachment_bytes));
}
BENCHMARK(BM_VerifiedDownload_veska)->Name("BM_VerifiedDownload/veska")->Unit(benchmark::kMillisecond)->UseRealTime();

// write may take fewer bytes than it is given, so the loop goes on from where it stopped.
// Returning 0 for a non-empty piece tells libcurl that the write failed, and the transfer ends
// with an error.
std::size_t write_body(char* data, std::size_t size, std::size_t count, void* out) {
  const int descriptor = *static_cast<int*>(out);
  std::size_t left = size * count;
  while (left > 0) {
    const ssize_t written = ::write(descriptor, data, left);
    if (written <= 0) return 0;
    data += written;
    left -= static_cast<std::size_t>(written);
  }
  return size * count;
}

void BM_VerifiedDownload_libcurl(benchmark::State& state) {
  Fixture& f = fixture();
  CURL* curl = curl_easy_init();
  const std::string url = f.server->base_url() + "/api/v1/files/" + k_file_id + "/content";
  int descriptor = -1;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_body);
  // libcurl gets the address of the variable, not its value, so each iteration can open a new file
  // without setting the option again. The variable must therefore outlive every transfer.
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &descriptor);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  for (auto _ : state) {
    const fs::path path = f.folder / "curl.bin";
    descriptor = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
    ::fsync(descriptor);
    ::close(descriptor);
    // Removing the file makes the next open create a new one, so each pass starts from an empty
    // file as the client's does. This is timed too.
    fs::remove(path);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * k_attachment_bytes));
  curl_easy_cleanup(curl);
}
// Much of the work is waiting for the socket and for fsync, which CPU time would leave out.
BENCHMARK(BM_VerifiedDownload_libcurl)->Name("BM_VerifiedDownload/libcurl")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
