// The clipboard on Windows (run under Wine by hand): 1 MiB of text written
// and read back through the platform's clipboard, next to the bare system
// calls that place and fetch the same text as UTF-16.

#include <benchmark/benchmark.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "windows/clipboard.hpp"
#include "windows/wide_text.hpp"

namespace {

namespace wb = veska::windows_backend;

/// 1 MiB of a chat's text, Latin and Cyrillic.
std::string megabyte_of_text() {
  std::string text;
  while (text.size() < (1U << 20)) text += "Привет, мир! Hello from Wine. ";
  text.resize(1U << 20);
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

void BM_ClipboardText1MiB(benchmark::State& state) {
  const std::string text = megabyte_of_text();
  for (auto _ : state) {
    wb::write_clipboard({{veska::quirn::ClipboardText{text, std::nullopt}}});
    auto read = wb::read_clipboard();
    if (!read || read->entries.empty()) {
      state.SkipWithError("the clipboard gave nothing back");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ClipboardText1MiB)->Unit(benchmark::kMillisecond);

void BM_RawClipboardText1MiB(benchmark::State& state) {
  std::wstring wide = wb::to_wide(megabyte_of_text());
  wide.push_back(L'\0');
  const std::size_t bytes = wide.size() * sizeof(wchar_t);
  for (auto _ : state) {
    if (!OpenClipboard(nullptr)) {
      state.SkipWithError("OpenClipboard failed");
      return;
    }
    EmptyClipboard();
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes);
    std::memcpy(GlobalLock(block), wide.data(), bytes);
    GlobalUnlock(block);
    SetClipboardData(CF_UNICODETEXT, block);
    CloseClipboard();
    OpenClipboard(nullptr);
    HANDLE got = GetClipboardData(CF_UNICODETEXT);
    const auto* data = static_cast<const wchar_t*>(GlobalLock(got));
    std::wstring copy(data, GlobalSize(got) / sizeof(wchar_t));
    GlobalUnlock(got);
    CloseClipboard();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RawClipboardText1MiB)->Unit(benchmark::kMillisecond);

}  // namespace
