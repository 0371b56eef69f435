// The saved sign-in's store on Linux, run by hand against a private Secret
// Service (platform/tests/with_private_keyring.sh): one 2 KiB secret written
// and read back through libsecret's own store and lookup calls on the calling
// thread; through the credential store by a task of the runtime; and as the
// program makes the round trip, each call awaited by a thread outside the
// runtime (the interface thread) and asked for inside the network task it
// spawns, next to those two hand-overs with no call at all.

#include <benchmark/benchmark.h>

#include <libsecret/secret.h>

#include <memory>
#include <string>

#include "veska/platform/credential_store.hpp"
#include "veska/runtime/runtime.hpp"

namespace {

using veska::client_core::SecretText;
using veska::client_core::session::CredentialStore;

const std::string k_secret(2048, 's');

const SecretSchema* raw_schema() {
  static const SecretSchema schema = {
      "org.veska.BenchCredential",
      SECRET_SCHEMA_NONE,
      {
          {"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
  };
  return &schema;
}

constexpr const char* k_raw_target = "quirn:url=https://bench.veska.example/raw";

// The peer runs first, as in the Windows program's run.
void BM_RawCredentialRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    GError* error = nullptr;
    if (!secret_password_store_sync(raw_schema(), SECRET_COLLECTION_DEFAULT, "Veska bench", k_secret.c_str(), nullptr,
                                    &error, "target", k_raw_target, nullptr)) {
      state.SkipWithError(error != nullptr ? error->message : "the Secret Service refused the secret");
      if (error != nullptr) g_error_free(error);
      return;
    }
    gchar* read = secret_password_lookup_sync(raw_schema(), nullptr, &error, "target", k_raw_target, nullptr);
    if (read == nullptr) {
      state.SkipWithError("the secret did not come back");
      if (error != nullptr) g_error_free(error);
      return;
    }
    benchmark::DoNotOptimize(read[0]);
    secret_password_free(read);
  }
  (void)secret_password_clear_sync(raw_schema(), nullptr, nullptr, "target", k_raw_target, nullptr);
}
BENCHMARK(BM_RawCredentialRoundTrip)->Unit(benchmark::kMicrosecond);

/// The loop runs as one task of the runtime, which writes the secret and
/// reads it back each turn. An empty text, or what went wrong.
veska::runtime::Async<std::string> round_trips(benchmark::State& state, std::shared_ptr<CredentialStore> store,
                                               std::string url) {
  for (auto _ : state) {
    auto writing = store->write_credentials(url, "session", SecretText::copy_of(k_secret));
    const auto written = co_await std::move(writing);
    if (!written) co_return "the credential was not written: " + written.error().message;
    auto reading = store->read_credentials(url);
    const auto read = co_await std::move(reading);
    if (!read || !*read || (*read)->secret.size() != k_secret.size()) co_return "the credential did not come back";
  }
  co_return std::string();
}

veska::runtime::RuntimeOptions bench_runtime() {
  return veska::runtime::RuntimeOptions{
      .name = "credential-bench", .workers = 1, .blocking_threads = 1, .clock = nullptr};
}

void BM_CredentialRoundTrip(benchmark::State& state) {
  veska::runtime::Runtime rt{bench_runtime()};
  const std::shared_ptr<CredentialStore> store = veska::platform::system_credential_store(rt);
  const std::string url = "https://bench.veska.example/store";
  const auto failure = rt.block_on(round_trips(state, store, url));
  if (!failure || !failure->empty()) state.SkipWithError(failure ? failure->c_str() : "the task did not finish");
  (void)rt.block_on(store->delete_credentials(url));
}
BENCHMARK(BM_CredentialRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();

/// The session's own calls: the interface thread spawns a network task that
/// asks the store and waits for the task's answer.
void BM_CredentialRoundTripFromOutside(benchmark::State& state) {
  using veska::client_core::session::read_when_run;
  using veska::client_core::session::write_when_run;
  veska::runtime::Runtime rt{bench_runtime()};
  const std::shared_ptr<CredentialStore> store = veska::platform::system_credential_store(rt);
  const std::string url = "https://bench.veska.example/outside";
  for (auto _ : state) {
    const auto written = rt.block_on(write_when_run(store, url, "session", SecretText::copy_of(k_secret)));
    const auto read = rt.block_on(read_when_run(store, url));
    if (!written || !*written || !read || !*read || !**read || (**read)->secret.size() != k_secret.size()) {
      state.SkipWithError("the credential did not come back");
      return;
    }
  }
  (void)rt.block_on(store->delete_credentials(url));
}
BENCHMARK(BM_CredentialRoundTripFromOutside)->Unit(benchmark::kMicrosecond)->UseRealTime();

veska::runtime::Async<int> nothing() { co_return 1; }

/// The program's path without the store: two tasks that do nothing, each
/// awaited from outside the runtime.
void BM_RuntimeHandOversAlone(benchmark::State& state) {
  veska::runtime::Runtime rt{bench_runtime()};
  for (auto _ : state) {
    benchmark::DoNotOptimize(rt.block_on(nothing()));
    benchmark::DoNotOptimize(rt.block_on(nothing()));
  }
}
BENCHMARK(BM_RuntimeHandOversAlone)->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace
