#pragma once

// The link-preview fetcher against the loopback kit: a network runtime on a
// test clock, a plain loopback server, and a fetch environment whose
// resolver maps every name to 127.0.0.1 and whose judge admits loopback
// answers (literal addresses in a URL still meet the real judge).
//
//   struct MyTest : LinkPreviewKit {};
//   TEST_F(MyTest, Reads) {
//     server->route("GET", "/a", {.chunks = {"<html>"}});
//     auto page = run(fetch_limited(url("news.example", "/a"), "*/*", 100, ReadMode::Strict, environment()));
//   }

#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/clock_wait.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::client_core::test {

using Lookup = std::expected<std::vector<runtime::IpAddress>, runtime::LookupError>;

inline runtime::IpAddress loopback_address() { return runtime::IpAddress::v4(0x7F000001); }

/// A lookup that answers at once.
inline runtime::Async<Lookup> answer_lookup(Lookup answer) { co_return answer; }

/// A lookup that never answers (until its caller gives up).
inline runtime::Async<Lookup> stalled_lookup(std::shared_ptr<runtime::Clock> clock) {
  co_await runtime::delay(std::move(clock), std::chrono::hours(24));
  co_return std::unexpected(runtime::LookupError::Failed);
}

class LinkPreviewKit : public ::testing::Test {
 private:
  // Declared before the runtime, so they outlive it: its workers may still
  // be looking a name up while the fixture ends.
  mutable std::mutex m_mutex;
  std::vector<std::string> m_lookups;

 protected:
  explicit LinkPreviewKit(veska::testing::LoopbackServer::Tls tls = veska::testing::LoopbackServer::Tls::Off,
                          std::vector<std::string> certificate_names = {})
      : clock(runtime::TestClock::create()),
        rt(runtime::RuntimeOptions{.name = "preview-net", .workers = 2, .blocking_threads = 4, .clock = clock}),
        server(veska::testing::LoopbackServer::start(tls, std::move(certificate_names)).value()) {}

  ~LinkPreviewKit() override {
    server->release_stalls();
    server->stop();
  }

  /// Names looked up so far, in order.
  std::vector<std::string> lookups() const {
    std::lock_guard lock(m_mutex);
    return m_lookups;
  }

  /// The test environment: names answer `answers[name]` (else 127.0.0.1),
  /// names in `stalled` never answer, loopback answers are admitted.
  link_preview::FetchEnvironment environment() {
    link_preview::FetchEnvironment out;
    out.resolve = [this](std::string host, std::uint16_t) -> runtime::Async<Lookup> {
      {
        std::lock_guard lock(m_mutex);
        m_lookups.push_back(host);
      }
      if (stalled.contains(host)) return stalled_lookup(clock);
      const auto found = answers.find(host);
      return answer_lookup(found == answers.end() ? Lookup(std::vector{loopback_address()}) : found->second);
    };
    out.admit = [](const runtime::IpAddress& address) {
      return address.family == runtime::IpAddress::Family::V4 && (address.v4_number() >> 24) == 127;
    };
    out.clock = clock;
    out.system_roots = false;
    out.extra_root_pem = server->ca_pem();
    return out;
  }

  /// "<scheme>://<host>:<kit port><path>", parsed.
  protocol::Url url(std::string_view host, std::string_view path, std::string_view scheme = "http") const {
    return protocol::Url::parse(std::string(scheme) + "://" + std::string(host) + ":" +
                                std::to_string(server->port()) + std::string(path))
        .value();
  }

  /// Waits (a few real seconds at most) for a task to end and gives its value.
  template <class T>
  T finish(runtime::JoinHandle<T>& handle) {
    veska::testing::require(clock->wait_until([&] { return handle.is_finished(); }));
    auto outcome = runtime::wait_blocking(handle);
    EXPECT_TRUE(outcome.has_value()) << "the task did not finish";
    return std::move(outcome).value();
  }

  template <class T>
  T run(runtime::Async<T> op) {
    auto handle = rt.spawn(std::move(op));
    return finish(handle);
  }

  std::map<std::string, Lookup> answers;
  std::set<std::string> stalled;
  std::shared_ptr<runtime::TestClock> clock;
  runtime::Runtime rt;
  std::unique_ptr<veska::testing::LoopbackServer> server;
};

}  // namespace veska::client_core::test
