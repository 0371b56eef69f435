// Sequential GETs of a 2 KiB JSON answer from the loopback service over one
// kept-alive connection: the service client (decoding into a record) next to
// a reused libcurl easy handle (reading the body only). Each iteration is 100
// requests; compare the times per iteration.

#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/loopback.hpp"

namespace {

namespace json = veska::protocol::json;
using namespace veska::client_core;

// Requests per iteration. Both benchmarks multiply their item count by it, so the reported rate is
// per request, not per batch.
constexpr int k_batch = 100;

struct BenchItem {
  std::uint64_t id = 0;
  std::string name;
  bool seen = false;

  // The description is built on the first call and shared by every later one, so its cost does not
  // recur with each decoded answer.
  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("BenchItem", {
        json::required("id", &BenchItem::id),
        json::required("name", &BenchItem::name),
        json::required("seen", &BenchItem::seen),
    });
    return desc;
  }
};

struct BenchPage {
  std::vector<BenchItem> items;
  std::uint64_t total = 0;

  static const json::RecordDesc& json_record() {
    static const json::RecordDesc desc("BenchPage", {
        json::required("items", &BenchPage::items),
        json::required("total", &BenchPage::total),
    });
    return desc;
  }
};

// Builds exactly 2048 bytes. Items are added until the text reaches 1900 bytes, which takes 30 of
// them (1919 bytes); the 13-byte tail makes 1932, and spaces and a newline fill the rest. The last
// item cannot carry the text past 2047 bytes, so resize only pads and never cuts the JSON.
std::string page_json() {
  std::string out = R"({"items":[)";
  for (int i = 0; out.size() < 1900; ++i) {
    if (i > 0) out += ',';
    out += R"({"id":)" + std::to_string(1000 + i) + R"(,"name":"участник номер )" + std::to_string(i) +
           R"(","seen":true})";
  }
  out += R"(],"total":42})";
  out.resize(2048 - 1, ' ');  // white space after the value is allowed
  out += '\n';
  return out;
}

// Started on the first call and shared by both benchmarks, so they fetch the same page from the
// same server. Each asks for the URL before its timed loop, which keeps the start out of the
// measurement.
veska::testing::LoopbackServer& server() {
  static const auto instance = [] {
    auto started = veska::testing::LoopbackServer::start(veska::testing::LoopbackServer::Tls::Off).value();
    started->route("GET", "/api/v1/page", {.chunks = {page_json()}});
    return started;
  }();
  return *instance;
}

// Awaits each answer before sending the next request, so one connection can serve the whole batch.
// The client and URL are taken by value because the coroutine keeps them across its suspensions.
// The first failure ends the batch with 0, which the caller counts as an error; a full batch gives
// 100 × 30 = 3000.
veska::runtime::Async<std::size_t> get_batch(ApiClient api, std::string url) {
  std::size_t items = 0;
  for (int i = 0; i < k_batch; ++i) {
    auto page = co_await send_json<BenchPage>(PreparedRequest(api.http, HttpMethod::Get, url), 8192);
    if (!page) {
      std::fprintf(stderr, "%s\n", page.error().debug().c_str());
      co_return 0;
    }
    items += page->items.size();
  }
  co_return items;
}

void BM_GetJsonKeepAlive_veska(benchmark::State& state) {
  veska::runtime::Runtime rt(veska::runtime::RuntimeOptions{.name = "bench-net", .workers = 1, .blocking_threads = 1,
                                                            .clock = {}});
  // Built once, outside the loop, so that its connection can live on from batch to batch.
  ApiClient api = build_http_client().value();
  const std::string url = server().base_url() + "/api/v1/page";
  for (auto _ : state) {
    auto items = rt.block_on(get_batch(api, url));
    if (!items || *items == 0) {
      // An outcome of -1 means that the task itself finished but returned no items; any other
      // number is the task's own error.
      std::fprintf(stderr, "outcome %d items %zu\n", items ? -1 : static_cast<int>(items.error()), items ? *items : 0);
      state.SkipWithError("request failed");
    }
    benchmark::DoNotOptimize(items);
  }
  state.SetItemsProcessed(state.iterations() * k_batch);
  // Shows whether the connection was really reused: a value above 1 means that some requests had
  // to open another.
  state.counters["connections"] = static_cast<double>(api.http.connections_opened());
}
// Real time is used because the requests run on the runtime's worker and wait for the server,
// which the CPU time of this thread would not show.
BENCHMARK(BM_GetJsonKeepAlive_veska)->Name("BM_GetJsonKeepAlive/veska")->Unit(benchmark::kMicrosecond)->UseRealTime();

// libcurl may deliver a body in several pieces, so each is appended. Returning any number other
// than the bytes offered would make libcurl fail the transfer.
std::size_t append_body(char* data, std::size_t size, std::size_t count, void* out) {
  static_cast<std::string*>(out)->append(data, size * count);
  return size * count;
}

void BM_GetJsonKeepAlive_libcurl(benchmark::State& state) {
  // One handle serves all iterations, since an easy handle keeps its connection open between
  // transfers.
  CURL* curl = curl_easy_init();
  const std::string url = server().base_url() + "/api/v1/page";
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  curl_easy_setopt(curl, CURLOPT_TCP_NODELAY, 1L);
  curl_easy_setopt(curl, CURLOPT_PROXY, "");
  for (auto _ : state) {
    for (int i = 0; i < k_batch; ++i) {
      // Without this the bodies would pile up, as append_body only adds; clearing also lets the
      // string reuse its memory in practice.
      body.clear();
      if (curl_easy_perform(curl) != CURLE_OK) state.SkipWithError("request failed");
      benchmark::DoNotOptimize(body.data());
    }
  }
  state.SetItemsProcessed(state.iterations() * k_batch);
  curl_easy_cleanup(curl);
}
BENCHMARK(BM_GetJsonKeepAlive_libcurl)->Name("BM_GetJsonKeepAlive/libcurl")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
