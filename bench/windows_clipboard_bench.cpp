// The clipboard on Windows (run under Wine by hand): 1 MiB of text written
// and read back through the platform's clipboard, next to the bare system
// calls that place and fetch the same text as UTF-16; the write and the read
// apart, each beside its bare calls; and the conversions alone, on each path
// the processor runs.

#include <benchmark/benchmark.h>
#include <windows.h>

#include <cstring>
#include <string>

#include "utf16_text.hpp"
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

// The content is made once, as the peer's UTF-16 is: what is timed is the
// clipboard's work, not the caller's copy of its text into a new content.
void BM_ClipboardText1MiB(benchmark::State& state) {
  const veska::quirn::ClipboardContent content{{veska::quirn::ClipboardText{megabyte_of_text(), std::nullopt}}};
  for (auto _ : state) {
    wb::write_clipboard(content);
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

void BM_ClipboardTextWrite1MiB(benchmark::State& state) {
  const veska::quirn::ClipboardContent content{{veska::quirn::ClipboardText{megabyte_of_text(), std::nullopt}}};
  for (auto _ : state) wb::write_clipboard(content);
}
BENCHMARK(BM_ClipboardTextWrite1MiB)->Unit(benchmark::kMillisecond);

void BM_RawClipboardTextWrite1MiB(benchmark::State& state) {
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
  }
}
BENCHMARK(BM_RawClipboardTextWrite1MiB)->Unit(benchmark::kMillisecond);

void BM_ClipboardTextRead1MiB(benchmark::State& state) {
  wb::write_clipboard({{veska::quirn::ClipboardText{megabyte_of_text(), std::nullopt}}});
  for (auto _ : state) {
    auto read = wb::read_clipboard();
    if (!read || read->entries.empty()) {
      state.SkipWithError("the clipboard gave nothing back");
      return;
    }
    benchmark::DoNotOptimize(read);
  }
}
BENCHMARK(BM_ClipboardTextRead1MiB)->Unit(benchmark::kMillisecond);

void BM_RawClipboardTextRead1MiB(benchmark::State& state) {
  wb::write_clipboard({{veska::quirn::ClipboardText{megabyte_of_text(), std::nullopt}}});
  for (auto _ : state) {
    if (!OpenClipboard(nullptr)) {
      state.SkipWithError("OpenClipboard failed");
      return;
    }
    HANDLE got = GetClipboardData(CF_UNICODETEXT);
    const auto* data = static_cast<const wchar_t*>(GlobalLock(got));
    std::wstring copy(data, GlobalSize(got) / sizeof(wchar_t));
    GlobalUnlock(got);
    CloseClipboard();
    benchmark::DoNotOptimize(copy);
  }
}
BENCHMARK(BM_RawClipboardTextRead1MiB)->Unit(benchmark::kMillisecond);

// The conversions alone, into memory already touched: argument 0 is the
// plain path, 1 the SSSE3 one (skipped where the processor lacks it).
bool path_runs(benchmark::State& state, wb::TranscodePath& path) {
  const auto paths = wb::available_transcode_paths();
  if (static_cast<std::size_t>(state.range(0)) >= paths.size()) {
    state.SkipWithError("this processor lacks the path");
    return false;
  }
  path = paths[static_cast<std::size_t>(state.range(0))];
  return true;
}

void BM_Utf16OfUtf8Text1MiB(benchmark::State& state) {
  wb::TranscodePath path{};
  if (!path_runs(state, path)) return;
  const std::string text = megabyte_of_text();
  std::u16string units(text.size(), u'\0');
  for (auto _ : state) {
    const std::size_t length = wb::utf16_length(text, path);
    benchmark::DoNotOptimize(wb::write_utf16(text, std::span(units.data(), length), path));
  }
}
BENCHMARK(BM_Utf16OfUtf8Text1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Utf8OfUtf16Text1MiB(benchmark::State& state) {
  wb::TranscodePath path{};
  if (!path_runs(state, path)) return;
  const std::string text = megabyte_of_text();
  std::u16string units(wb::utf16_length(text) + 1, u'\0');
  wb::write_utf16(text, units);
  for (auto _ : state) benchmark::DoNotOptimize(wb::utf8_of_utf16(units, path));
}
BENCHMARK(BM_Utf8OfUtf16Text1MiB)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace
