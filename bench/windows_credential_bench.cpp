// The saved sign-in's store on Windows (run under Wine by hand): one 2 KiB
// secret written and read back through the credential store by a task of
// the runtime, next to the bare CredWriteW and CredReadW of the same record
// on the calling thread; and the same round trip as the program makes it,
// each call awaited by a thread outside the runtime (the interface thread)
// and asked for inside the network task it spawns, next to those two
// hand-overs with no call at all, which is what that path adds to the calls.

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "veska/platform/credential_store.hpp"
#include "veska/runtime/runtime.hpp"

// After the runtime, whose sockets headers must come before windows.h.
#include <windows.h>

#include <wincred.h>

namespace {

const std::string k_secret(2048, 's');
constexpr wchar_t k_raw_target[] = L"quirn:url=https://bench.veska.example/raw";

// The peer runs first: under Wine the first benchmark of a run came out the
// fastest, whichever it was.
void BM_RawCredentialRoundTrip(benchmark::State& state) {
  std::wstring user = L"session";
  for (auto _ : state) {
    CREDENTIALW credential{};
    credential.Type = CRED_TYPE_GENERIC;
    credential.TargetName = const_cast<wchar_t*>(k_raw_target);
    credential.CredentialBlobSize = static_cast<DWORD>(k_secret.size());
    credential.CredentialBlob = reinterpret_cast<BYTE*>(const_cast<char*>(k_secret.data()));
    credential.Persist = CRED_PERSIST_LOCAL_MACHINE;
    credential.UserName = user.data();
    CREDENTIALW* read = nullptr;
    if (!CredWriteW(&credential, 0) || !CredReadW(k_raw_target, CRED_TYPE_GENERIC, 0, &read)) {
      state.SkipWithError("the system refused the credential");
      return;
    }
    benchmark::DoNotOptimize(read->CredentialBlobSize);
    CredFree(read);
  }
  CredDeleteW(k_raw_target, CRED_TYPE_GENERIC, 0);
}
BENCHMARK(BM_RawCredentialRoundTrip)->Unit(benchmark::kMicrosecond);

using veska::client_core::SecretText;
using veska::client_core::session::CredentialStore;

/// The measured loop itself runs as one task of the runtime, which writes
/// the secret and reads it back each turn, as the session's tasks ask the
/// store: what is timed is the store's way to Credential Manager and back,
/// not the benchmark thread's hand-over to the runtime. An empty text, or
/// what went wrong.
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

void BM_CredentialRoundTrip(benchmark::State& state) {
  veska::runtime::Runtime rt{veska::runtime::RuntimeOptions{
      .name = "credential-bench", .workers = 1, .blocking_threads = 1, .clock = nullptr}};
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
  veska::runtime::Runtime rt{veska::runtime::RuntimeOptions{
      .name = "credential-bench", .workers = 1, .blocking_threads = 1, .clock = nullptr}};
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
BENCHMARK(BM_CredentialRoundTripFromOutside)->Unit(benchmark::kMicrosecond);

veska::runtime::Async<int> nothing() { co_return 1; }

/// The program's path without the store: two tasks that do nothing, each
/// awaited from outside the runtime.
void BM_RuntimeHandOversAlone(benchmark::State& state) {
  veska::runtime::Runtime rt{veska::runtime::RuntimeOptions{
      .name = "credential-bench", .workers = 1, .blocking_threads = 1, .clock = nullptr}};
  for (auto _ : state) {
    benchmark::DoNotOptimize(rt.block_on(nothing()));
    benchmark::DoNotOptimize(rt.block_on(nothing()));
  }
}
BENCHMARK(BM_RuntimeHandOversAlone)->Unit(benchmark::kMicrosecond);

}  // namespace
