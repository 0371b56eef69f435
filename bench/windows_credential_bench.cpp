// The saved sign-in's store on Windows (run under Wine by hand): one 2 KiB
// secret written and read back through the credential store, its calls on
// the runtime's blocking pool, next to the bare CredWriteW and CredReadW of
// the same record on the calling thread.

#include <benchmark/benchmark.h>

#include <string>

#include "veska/platform/credential_store.hpp"
#include "veska/runtime/runtime.hpp"

// After the runtime, whose sockets headers must come before windows.h.
#include <windows.h>

#include <wincred.h>

namespace {

const std::string k_secret(2048, 's');
constexpr wchar_t k_raw_target[] = L"quirn:url=https://bench.veska.example/raw";

void BM_CredentialRoundTrip(benchmark::State& state) {
  veska::runtime::Runtime rt{veska::runtime::RuntimeOptions{
      .name = "credential-bench", .workers = 1, .blocking_threads = 1, .clock = nullptr}};
  const auto store = veska::platform::system_credential_store(rt);
  const std::string url = "https://bench.veska.example/store";
  for (auto _ : state) {
    const auto written =
        rt.block_on(store->write_credentials(url, "session", veska::client_core::SecretText::copy_of(k_secret)));
    const auto read = rt.block_on(store->read_credentials(url));
    if (!written || !*written || !read || !*read || !**read || (**read)->secret.size() != k_secret.size()) {
      state.SkipWithError("the credential did not come back");
      return;
    }
  }
  (void)rt.block_on(store->delete_credentials(url));
}
BENCHMARK(BM_CredentialRoundTrip)->Unit(benchmark::kMicrosecond);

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

}  // namespace
