// The clipboard through Wine's real clipboard: our text found again by its
// hash and metadata, pictures in their own formats and as PNG and CF_DIB for
// other programs, copied file lists, and what another program may leave
// there: blocks without a NUL, too large, empty, or lists that do not end.

#include "windows/clipboard.hpp"

#include <windows.h>
#include <shlobj.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "veska/imaging/image.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::windows_backend {
namespace {

/// Places raw blocks on the clipboard as another program would.
class ForeignClipboard {
 public:
  explicit ForeignClipboard(bool empty = true) {
    m_open = OpenClipboard(nullptr) != 0;
    EXPECT_TRUE(m_open);
    if (m_open && empty) EmptyClipboard();
  }
  ~ForeignClipboard() {
    if (m_open) CloseClipboard();
  }
  void put(UINT format, const void* data, std::size_t size) {
    if (size == 0) {
      // Promised and never rendered: the reader finds no block.
      SetClipboardData(format, nullptr);
      return;
    }
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    ASSERT_NE(block, nullptr);
    if (size != 0) {
      void* target = GlobalLock(block);
      std::memcpy(target, data, size);
      GlobalUnlock(block);
    }
    ASSERT_NE(SetClipboardData(format, block), nullptr);
  }
  void put_text(std::wstring_view text, bool terminated = true) {
    std::wstring units(text);
    if (terminated) units.push_back(L'\0');
    put(CF_UNICODETEXT, units.data(), units.size() * sizeof(wchar_t));
  }
  std::vector<std::uint8_t> get(UINT format) {
    HANDLE block = GetClipboardData(format);
    if (block == nullptr) return {};
    const auto* data = static_cast<const std::uint8_t*>(GlobalLock(block));
    std::vector<std::uint8_t> bytes(data, data + GlobalSize(block));
    GlobalUnlock(block);
    return bytes;
  }

 private:
  bool m_open = false;
};

std::vector<std::uint8_t> drop_files_block(const std::vector<std::wstring>& names, bool wide, bool terminated) {
  DROPFILES header{};
  header.pFiles = sizeof header;
  header.fWide = wide ? TRUE : FALSE;
  std::vector<std::uint8_t> block(sizeof header);
  std::memcpy(block.data(), &header, sizeof header);
  auto append = [&block, wide](std::wstring_view text) {
    for (wchar_t unit : text) {
      block.push_back(static_cast<std::uint8_t>(unit & 0xFF));
      if (wide) block.push_back(static_cast<std::uint8_t>(unit >> 8));
    }
  };
  for (std::size_t i = 0; i < names.size(); ++i) {
    append(names[i]);
    if (terminated || i + 1 < names.size()) append(std::wstring_view(L"\0", 1));
  }
  if (terminated) append(std::wstring_view(L"\0", 1));
  return block;
}

std::vector<std::uint8_t> bitmap_24(std::uint32_t width, std::uint32_t height, std::size_t pixel_bytes) {
  std::vector<std::uint8_t> file(54 + pixel_bytes, 0x7F);
  auto put32 = [&file](std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  };
  file[0] = 'B';
  file[1] = 'M';
  put32(2, static_cast<std::uint32_t>(file.size()));
  put32(6, 0);
  put32(10, 54);
  put32(14, 40);
  put32(18, width);
  put32(22, height);
  file[26] = 1;
  file[27] = 0;
  file[28] = 24;
  file[29] = 0;
  put32(30, 0);
  put32(34, static_cast<std::uint32_t>(pixel_bytes));
  put32(38, 2835);
  put32(42, 2835);
  put32(46, 0);
  put32(50, 0);
  return file;
}

const quirn::ClipboardText* text_of(const quirn::ClipboardContent& content) {
  for (const auto& entry : content.entries) {
    if (const auto* text = std::get_if<quirn::ClipboardText>(&entry)) return text;
  }
  return nullptr;
}
const quirn::ClipboardImage* image_of(const quirn::ClipboardContent& content) {
  for (const auto& entry : content.entries) {
    if (const auto* image = std::get_if<quirn::ClipboardImage>(&entry)) return image;
  }
  return nullptr;
}

TEST(Clipboard, OurTextComesBackWithItsMetadataAndAForeignTextWithout) {
  write_clipboard({{quirn::ClipboardText{"Привет, мир", std::string(R"({"mention":7})")}}});
  auto read = read_clipboard();
  ASSERT_TRUE(read && text_of(*read));
  EXPECT_EQ(text_of(*read)->text, "Привет, мир");
  EXPECT_EQ(text_of(*read)->metadata, R"({"mention":7})");

  // Another program replaced the text and left our hash and metadata behind.
  {
    ForeignClipboard foreign(false);
    foreign.put_text(L"someone else's text");
  }
  read = read_clipboard();
  ASSERT_TRUE(read && text_of(*read));
  EXPECT_EQ(text_of(*read)->text, "someone else's text");
  EXPECT_EQ(text_of(*read)->metadata, std::nullopt);

  // NUL bytes become blanks, so the text is not cut there.
  write_clipboard({{quirn::ClipboardText{std::string("a\0b", 3), std::nullopt}}});
  read = read_clipboard();
  ASSERT_TRUE(read && text_of(*read));
  EXPECT_EQ(text_of(*read)->text, "a b");
  ForeignClipboard check(false);
  EXPECT_TRUE(check.get(clipboard_hash_format()).empty()) << "no metadata, no hash";
}

// Texts are converted by our own code both ways: what other programs read is
// the text's UTF-16, ill-formed UTF-8 as U+FFFD a byte, and what they leave
// comes back as UTF-8 with a lone surrogate as U+FFFD.
TEST(Clipboard, TextsAreTheirUtf16ForOtherProgramsAndBack) {
  struct Case {
    const char* name;
    std::string written;
    std::wstring units;
    std::string read;
  };
  const Case cases[] = {
      {"empty", "", L"", ""},
      {"Latin, Cyrillic, ё and an emoji", "ab Привет ёж 🙂!", L"ab Привет ёж \U0001F642!", "ab Привет ёж 🙂!"},
      {"three-byte signs", "№ — €", L"№ — €", "№ — €"},
      {"a stray byte", "a\xFF" "b", L"a\uFFFDb", "a\xEF\xBF\xBD" "b"},
      {"a sequence cut short", "x\xF0\x9F", L"x\uFFFD\uFFFD", "x\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"an encoded surrogate", "\xED\xA0\x80", L"\uFFFD\uFFFD\uFFFD", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"long ASCII runs around a letter", "0123456789abcdefЖ0123456789abcdef", L"0123456789abcdefЖ0123456789abcdef",
       "0123456789abcdefЖ0123456789abcdef"},
      {"overlong two-byte forms", "\xC0\x80\xC1\xBF", L"\uFFFD\uFFFD\uFFFD\uFFFD",
       "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"a two-byte lead at the end", "abcdefgh\xD0", L"abcdefgh\uFFFD", "abcdefgh\xEF\xBF\xBD"},
      {"a two-byte lead before ASCII", "\xD0" "A", L"\uFFFDA", "\xEF\xBF\xBD" "A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write_clipboard({{quirn::ClipboardText{c.written, std::nullopt}}});
    {
      ForeignClipboard other(false);
      const std::vector<std::uint8_t> block = other.get(CF_UNICODETEXT);
      // Exactly the text and its NUL: nothing of the block's first size is
      // left after it for a program that reads the whole block.
      ASSERT_EQ(block.size(), (c.units.size() + 1) * sizeof(wchar_t));
      std::wstring units(c.units.size() + 1, L'?');
      std::memcpy(units.data(), block.data(), units.size() * sizeof(wchar_t));
      EXPECT_EQ(units, c.units + L'\0');
    }
    auto read = read_clipboard();
    if (c.units.empty()) continue;
    ASSERT_TRUE(read && text_of(*read));
    EXPECT_EQ(text_of(*read)->text, c.read);
  }
  {
    ForeignClipboard foreign;
    foreign.put_text(std::wstring(L"\U0001F642 й") + wchar_t(0xDC00) + wchar_t(0xD83D));
  }
  auto read = read_clipboard();
  ASSERT_TRUE(read && text_of(*read));
  EXPECT_EQ(text_of(*read)->text, "🙂 й\xEF\xBF\xBD\xEF\xBF\xBD");
}

TEST(Clipboard, PicturesTravelInTheirFormatsAndAsPngAndDib) {
  const std::vector<std::uint8_t> bgra(4 * 3 * 2, 0x40);
  const auto png = imaging::encode_png(bgra, 3, 2);
  ASSERT_TRUE(png.has_value());
  write_clipboard({{quirn::clipboard_image(quirn::ImageFormat::Png, *png)}});
  auto read = read_clipboard();
  ASSERT_TRUE(read && image_of(*read));
  EXPECT_EQ(*image_of(*read), quirn::clipboard_image(quirn::ImageFormat::Png, *png));

  // A plain 24-bit bitmap is also a CF_DIB and gets a PNG copy; read back
  // from the DIB alone it is the same file.
  const std::vector<std::uint8_t> bmp = bitmap_24(2, 2, 16);
  write_clipboard({{quirn::clipboard_image(quirn::ImageFormat::Bmp, bmp)}});
  {
    ForeignClipboard raw(false);
    EXPECT_EQ(raw.get(CF_DIB), std::vector<std::uint8_t>(bmp.begin() + 14, bmp.end()));
    const auto copy = raw.get(clipboard_png_format());
    ASSERT_GE(copy.size(), 8u);
    EXPECT_EQ(copy[1], 'P');
  }
  {
    ForeignClipboard foreign;
    foreign.put(CF_DIB, bmp.data() + 14, bmp.size() - 14);
  }
  read = read_clipboard();
  ASSERT_TRUE(read && image_of(*read));
  EXPECT_EQ(image_of(*read)->format, quirn::ImageFormat::Bmp);
  EXPECT_EQ(image_of(*read)->bytes, bmp);

  // A header claiming a picture far over 512 MiB is not decoded for its PNG copy.
  const std::vector<std::uint8_t> bomb = bitmap_24(60000, 60000, 64);
  write_clipboard({{quirn::clipboard_image(quirn::ImageFormat::Bmp, bomb)}});
  ForeignClipboard raw(false);
  EXPECT_FALSE(raw.get(CF_DIB).empty());
  EXPECT_TRUE(raw.get(clipboard_png_format()).empty());
}

TEST(Clipboard, CopiedFileListsAreReadWithinTheirBlock) {
  std::vector<std::wstring> many;
  for (int i = 0; i < 10'000; ++i) many.push_back(L"C:\\files\\документ " + std::to_wstring(i) + L".txt");
  struct Row {
    const char* name;
    std::vector<std::wstring> names;
    bool wide;
    bool terminated;
    std::vector<std::string> paths;
  };
  const Row rows[] = {
      {"one wide name", {L"C:\\a b\\файл.png"}, true, true, {"C:\\a b\\файл.png"}},
      {"narrow names", {L"C:\\one.txt", L"C:\\two.txt"}, false, true, {"C:\\one.txt", "C:\\two.txt"}},
      {"a list that does not end", {L"C:\\one.txt", L"C:\\cut"}, true, false, {"C:\\one.txt", "C:\\cut"}},
      {"an empty list", {}, true, true, {}},
  };
  for (const Row& row : rows) {
    const auto block = drop_files_block(row.names, row.wide, row.terminated);
    {
      ForeignClipboard foreign;
      foreign.put(CF_HDROP, block.data(), block.size());
    }
    const auto read = read_clipboard();
    ASSERT_TRUE(read.has_value()) << row.name;
    ASSERT_EQ(read->entries.size(), 1u) << row.name;
    EXPECT_EQ(std::get<quirn::ClipboardPaths>(read->entries[0]).paths, row.paths) << row.name;
  }
  const auto block = drop_files_block(many, true, true);
  const auto paths = read_drop_file_names(std::as_bytes(std::span(block)));
  ASSERT_EQ(paths.size(), 10'000u);
  EXPECT_EQ(paths[9'999], "C:\\files\\документ 9999.txt");
  // A header pointing outside its block reads nothing.
  DROPFILES header{};
  header.pFiles = 4096;
  EXPECT_TRUE(read_drop_file_names(std::as_bytes(std::span(&header, 1))).empty());
}

TEST(Clipboard, WhatAnotherProgramLeavesIsReadWithinBounds) {
  {
    // A lone surrogate becomes U+FFFD; a block without a NUL is read to its
    // end (Wine's own text format always ends one, its registered ones not).
    ForeignClipboard foreign;
    foreign.put_text(std::wstring(L"a") + wchar_t(0xD800) + L"b");
    const std::uint64_t hash = quirn::clipboard_text_hash("a\xEF\xBF\xBD" "b");
    std::uint8_t little[8];
    for (int i = 0; i < 8; ++i) little[i] = static_cast<std::uint8_t>(hash >> (8 * i));
    foreign.put(clipboard_hash_format(), little, sizeof little);
    const std::wstring metadata = L"meta no end";
    foreign.put(clipboard_metadata_format(), metadata.data(), metadata.size() * sizeof(wchar_t));
  }
  auto read = read_clipboard();
  ASSERT_TRUE(read && text_of(*read));
  EXPECT_EQ(text_of(*read)->text, "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(text_of(*read)->metadata, "meta no end");
  {
    // A text and a picture over the limit are left out: nothing readable.
    ForeignClipboard foreign;
    foreign.put_text(std::wstring(600, L'x'));
    const std::vector<std::uint8_t> big(2048, 1);
    foreign.put(clipboard_png_format(), big.data(), big.size());
  }
  EXPECT_FALSE(read_clipboard(1024).has_value());
  read = read_clipboard();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->entries.size(), 2u);
  {
    // A hash block too short, an empty registered format: the text alone.
    ForeignClipboard foreign;
    foreign.put_text(L"text");
    const std::uint8_t short_hash[4] = {1, 2, 3, 4};
    foreign.put(clipboard_hash_format(), short_hash, sizeof short_hash);
    foreign.put_text(L"");
    foreign.put(clipboard_metadata_format(), L"meta", 10);
    foreign.put(clipboard_png_format(), nullptr, 0);
  }
  read = read_clipboard();
  ASSERT_TRUE(read.has_value());
  ASSERT_EQ(read->entries.size(), 1u);
  EXPECT_EQ(text_of(*read)->metadata, std::nullopt);
  {
    // Only formats we do not read.
    ForeignClipboard foreign;
    foreign.put(RegisterClipboardFormatW(L"Veska test unknown"), "x", 1);
  }
  EXPECT_FALSE(read_clipboard().has_value());
}

}  // namespace
}  // namespace veska::windows_backend

namespace veska::windows_backend {
namespace {

/// This test program started again as another process, running one peer test.
DWORD run_peer(const std::wstring& filter, const std::wstring& role) {
  wchar_t program[MAX_PATH] = {};
  GetModuleFileNameW(nullptr, program, MAX_PATH);
  std::wstring command = L"\"" + std::wstring(program) + L"\" --gtest_filter=" + filter;
  SetEnvironmentVariableW(L"VESKA_CLIPBOARD_PEER", role.c_str());
  // The peer's own report stays out of this program's output.
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inherit, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdOutput = nowhere;
  startup.hStdError = nowhere;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                                      &process);
  SetEnvironmentVariableW(L"VESKA_CLIPBOARD_PEER", nullptr);
  if (nowhere != INVALID_HANDLE_VALUE) CloseHandle(nowhere);
  if (!started) return 1000;
  DWORD code = 1001;
  if (WaitForSingleObject(process.hProcess, 60'000) == WAIT_OBJECT_0) GetExitCodeProcess(process.hProcess, &code);
  else TerminateProcess(process.hProcess, 1002);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  return code;
}

std::wstring peer_role() {
  wchar_t role[64] = {};
  GetEnvironmentVariableW(L"VESKA_CLIPBOARD_PEER", role, 64);
  return role;
}

TEST(ClipboardPeer, Writes) {
  if (peer_role() != L"write") GTEST_SKIP() << "run by another clipboard test";
  ForeignClipboard foreign;
  foreign.put_text(L"из другой программы");
}

TEST(ClipboardPeer, Reads) {
  if (peer_role() != L"read") GTEST_SKIP() << "run by another clipboard test";
  // Reads while the other process writes: every read is one whole text written.
  for (int i = 0; i < 200; ++i) {
    const auto read = read_clipboard();
    if (!read) continue;
    const auto* text = text_of(*read);
    ASSERT_NE(text, nullptr);
    ASSERT_TRUE(text->text.rfind("запись ", 0) == 0 && text->text.size() > 2000) << text->text.substr(0, 40);
  }
}

TEST(Clipboard, AnotherProgramsTextIsReadAndItsReadsSeeWholeWrites) {
  ASSERT_EQ(run_peer(L"ClipboardPeer.Writes", L"write"), 0u);
  const auto read = read_clipboard();
  ASSERT_TRUE(read && text_of(*read));
  EXPECT_EQ(text_of(*read)->text, "из другой программы");

  veska::testing::BusyCores busy;
  const std::string filler(2000, 'x');
  write_clipboard({{quirn::ClipboardText{"запись 0 " + filler, std::nullopt}}});
  std::atomic<bool> done = false;
  std::thread writer([&] {
    for (int i = 1; !done.load(); ++i) {
      write_clipboard({{quirn::ClipboardText{"запись " + std::to_string(i) + " " + filler, std::string("m")}}});
    }
  });
  const DWORD reader = run_peer(L"ClipboardPeer.Reads", L"read");
  done = true;
  writer.join();
  EXPECT_EQ(reader, 0u) << "the reading process failed or did not end within 60 s";
}

}  // namespace
}  // namespace veska::windows_backend
