// A batch of ten 8 MiB attachment uploads to the kit's file route, three at
// a time: the service client's `upload_attachments` (file read on the
// blocking pool, streamed body, stored record checked) next to libcurl doing
// the same PUTs with three easy handles in one multi handle. The target is
// at least 0.8 of libcurl's rate; compare the bytes per second.
//
// The kit records every request with its body, so each run starts a service
// of its own and runs a fixed number of iterations: the memory stays bounded.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/message_actions/upload.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/loopback.hpp"

namespace {

using namespace veska::client_core;
namespace fs = std::filesystem;

// 8,388,608 bytes; a batch of ten is 83,886,080.
constexpr std::size_t k_file_bytes = 8 << 20;
constexpr int k_files = 10;
// Read only by the libcurl run, as its number of easy handles. It must not exceed `k_files`,
// because that run starts a file on each handle before it looks at how many are left.
constexpr long k_in_flight = 3;
// Three batches leave 240 MiB of recorded bodies in a service before it is dropped.
constexpr std::int64_t k_iterations = 3;
constexpr std::string_view k_upload_installation = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view k_account = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";

std::string file_id(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

/// The ten files, written once per process.
const fs::path& folder() {
  // A static local, so the files are written on the first call only. Both benchmarks make that
  // call before their timed loop, which keeps the writing out of the results.
  static const fs::path instance = [] {
    const fs::path out = fs::temp_directory_path() / "veska-upload-bench";
    fs::create_directories(out);
    // The fixed seed gives the same bytes in every process. The generator runs on from file to
    // file, so the ten contents differ.
    std::mt19937_64 random(53);
    std::string content(k_file_bytes, '\0');
    for (int n = 0; n < k_files; ++n) {
      // Each draw fills eight bytes. The file size is a multiple of eight, so no zero bytes remain
      // at the end.
      for (std::size_t i = 0; i + 8 <= content.size(); i += 8) {
        const std::uint64_t value = random();
        std::memcpy(content.data() + i, &value, 8);
      }
      // The stream is a temporary: it is flushed and closed at the end of this statement, before
      // anyone opens the file.
      std::ofstream(out / ("file-" + std::to_string(n)), std::ios::binary) << content;
    }
    return out;
  }();
  return instance;
}

/// A loopback server with the kit's chat service and the instance answer.
struct Service {
  // `chats` is built on `*server`, so the server is declared first. Members are destroyed in
  // reverse order, which lets the chat service go while the server object still exists.
  std::unique_ptr<veska::testing::LoopbackServer> server;
  std::unique_ptr<veska::testing::FakeChatService> chats;

  Service() {
    server = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
    server->route("GET", "/api/v1/instance",
                  {.chunks = {R"({"api_version":1,"installation_id":")" + std::string(k_upload_installation) +
                              R"(","mode":"private"})"}});
    chats = std::make_unique<veska::testing::FakeChatService>(*server, std::string(k_account));
  }
  // The server is stopped before either member is destroyed.
  ~Service() { server->stop(); }
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;
};

void BM_UploadAttachments_veska(benchmark::State& state) {
  const fs::path& files = folder();
  Service service;
  veska::runtime::Runtime rt(veska::runtime::Runtime::network_options());
  ApiClient api = build_http_client().value();
  const Connection connection = rt.block_on(connect_address(api, service.server->base_url() + "/")).value().value();
  session::IssuedSession issued;
  issued.token = veska::Secret(std::string("bench-token"));
  issued.identity.account_id = veska::protocol::Uuid::parse(k_account).value();
  issued.identity.authority_id = connection.info.installation_id;
  issued.identity.installation_id = connection.info.installation_id;
  issued.identity.session_id = veska::protocol::Uuid::parse("99999999-8888-4777-8666-555555555555").value();
  const session::Session session = session::attach_session(connection, std::move(issued)).value();
  for (auto _ : state) {
    // The jobs are moved into the call, so each iteration builds a new list. The ids repeat, so
    // later batches upload the same ten attachments again.
    std::vector<message_actions::UploadJob> jobs;
    for (int n = 0; n < k_files; ++n) {
      jobs.push_back({.attachment_id = veska::protocol::Uuid::parse(file_id(n)).value(),
                      .local_path = files / ("file-" + std::to_string(n)),
                      .upload_name = "file-" + std::to_string(n) + ".bin"});
    }
    auto done = rt.block_on(message_actions::upload_attachments(rt, api, session, std::move(jobs), std::nullopt));
    // An empty `done` means that the task itself failed and there is no inner error to read;
    // otherwise the text comes from the upload's own result.
    if (!done || !*done) state.SkipWithError(done ? done->error().text().c_str() : "task failed");
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(k_files * k_file_bytes));
}
BENCHMARK(BM_UploadAttachments_veska)
    ->Name("BM_UploadAttachments/veska")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(k_iterations);

/// One PUT of the libcurl peer: its easy handle, file and answer.
struct CurlUpload {
  // libcurl keeps pointers to the struct and to its `answer`, so an object must stay at its
  // address while its handle is in use. Nothing is released by a destructor: the benchmark closes
  // the file and frees the handle and the headers.
  CURL* easy = nullptr;
  std::FILE* file = nullptr;
  std::string answer;
  curl_slist* headers = nullptr;
};

std::size_t read_file(char* out, std::size_t size, std::size_t count, void* file) {
  // libcurl asks with an item size of 1, so the count that `fread` returns is a number of bytes.
  // Zero at the end of the file ends the body.
  return std::fread(out, size, count, static_cast<std::FILE*>(file));
}

std::size_t keep_answer(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  // Any other count than the one received would make libcurl abort the transfer.
  return size * count;
}

/// Points `upload` at file n; false when the file does not open.
bool start_upload(CurlUpload& upload, const std::string& base, int n) {
  const fs::path path = folder() / ("file-" + std::to_string(n));
  upload.file = std::fopen(path.c_str(), "rb");
  if (upload.file == nullptr) return false;
  const std::string url = base + "/api/v1/files/" + file_id(n) + "?name=file-" + std::to_string(n) + ".bin&inline_image=false";
  upload.answer.clear();
  // libcurl copies the URL, so the local string may go when the function returns.
  curl_easy_setopt(upload.easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(upload.easy, CURLOPT_READDATA, upload.file);
  // With the size known the body is sent with a Content-Length. It relies on every file being
  // exactly `k_file_bytes` long.
  curl_easy_setopt(upload.easy, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(k_file_bytes));
  return true;
}

void BM_UploadAttachments_libcurl(benchmark::State& state) {
  (void)folder();
  Service service;
  const std::string base = service.server->base_url();
  // One multi handle serves all iterations, so its connection cache lets later files reuse open
  // connections.
  CURLM* multi = curl_multi_init();
  // Sized once and never grown: the addresses of the elements are handed to libcurl below.
  std::vector<CurlUpload> uploads(k_in_flight);
  for (auto& upload : uploads) {
    upload.easy = curl_easy_init();
    upload.headers = curl_slist_append(nullptr, "Authorization: Bearer bench-token");
    // The kit sends no "100 Continue": waiting for one would add a second per file.
    upload.headers = curl_slist_append(upload.headers, "Expect:");
    // libcurl does not copy the header list; it has to live until the handle is cleaned up.
    curl_easy_setopt(upload.easy, CURLOPT_HTTPHEADER, upload.headers);
    curl_easy_setopt(upload.easy, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(upload.easy, CURLOPT_READFUNCTION, read_file);
    curl_easy_setopt(upload.easy, CURLOPT_WRITEFUNCTION, keep_answer);
    curl_easy_setopt(upload.easy, CURLOPT_WRITEDATA, &upload.answer);
    // Leads from a finished easy handle back to its `CurlUpload` in the loop below.
    curl_easy_setopt(upload.easy, CURLOPT_PRIVATE, &upload);
    curl_easy_setopt(upload.easy, CURLOPT_PROXY, "");
    curl_easy_setopt(upload.easy, CURLOPT_TCP_NODELAY, 1L);
  }
  for (auto _ : state) {
    // `next` is the next file to start and `finished` counts the completed ones. Files 0 to 2
    // start at once; each completion then starts one of 3 to 9 on the handle that became free.
    int next = 0;
    int finished = 0;
    for (auto& upload : uploads) {
      if (!start_upload(upload, base, next++)) state.SkipWithError("file did not open");
      curl_multi_add_handle(multi, upload.easy);
    }
    while (finished < k_files) {
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      // One `curl_multi_perform` can complete several transfers, so the queue is emptied before
      // waiting again.
      while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
        if (message->msg != CURLMSG_DONE) continue;
        CurlUpload* upload = nullptr;
        curl_easy_getinfo(message->easy_handle, CURLINFO_PRIVATE, &upload);
        long status = 0;
        curl_easy_getinfo(upload->easy, CURLINFO_RESPONSE_CODE, &status);
        if (message->data.result != CURLE_OK || status != 200) state.SkipWithError("upload failed");
        // The message is no longer valid once its handle is removed, so the result and the status
        // are read above. The handle must also leave the multi before it can be added again for
        // the next file.
        curl_multi_remove_handle(multi, upload->easy);
        std::fclose(upload->file);
        upload->file = nullptr;
        ++finished;
        if (next < k_files) {
          if (!start_upload(*upload, base, next++)) state.SkipWithError("file did not open");
          curl_multi_add_handle(multi, upload->easy);
        }
      }
      // Sleeps until a socket is ready, one second at most. After the last file there is nothing
      // to wait for, and a wait would only add to the time.
      if (finished < k_files) curl_multi_poll(multi, nullptr, 0, 1000, nullptr);
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(k_files * k_file_bytes));
  // Every handle has left the multi by now. Each list is freed after the handle that refers to it,
  // and the multi goes last.
  for (auto& upload : uploads) {
    curl_easy_cleanup(upload.easy);
    curl_slist_free_all(upload.headers);
  }
  curl_multi_cleanup(multi);
}
BENCHMARK(BM_UploadAttachments_libcurl)
    ->Name("BM_UploadAttachments/libcurl")
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(k_iterations);

}  // namespace
