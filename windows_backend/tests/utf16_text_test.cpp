// The clipboard's transcoder: every path gives the table's UTF-16 and UTF-8
// wherever a case falls in a sixteen-byte step, the fast path gives exactly
// what the plain path gives on mixed and broken texts, and neither reads or
// writes a byte past its buffers.

#include "utf16_text.hpp"

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/mman.h>
#include <unistd.h>
#endif

namespace veska::windows_backend {
namespace {

const std::string k_replacement = "\xEF\xBF\xBD";

/// The UTF-16 written into exactly the room the text's length asks for.
std::u16string utf16(std::string_view text, TranscodePath path) {
  std::u16string units(utf16_length(text, path), u'?');
  units.resize(write_utf16(text, units, path));
  return units;
}

std::string path_name(TranscodePath path) { return path == TranscodePath::Scalar ? "scalar" : "ssse3"; }

/// `size` bytes that end where a page nobody may touch begins, so a read or
/// write past them faults.
class GuardedBytes {
 public:
  explicit GuardedBytes(std::size_t size) : m_size(size) {
#if defined(_WIN32)
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    m_page = info.dwPageSize;
#else
    m_page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
#endif
    m_length = (size + m_page - 1) / m_page * m_page + m_page;
#if defined(_WIN32)
    m_base = static_cast<std::byte*>(VirtualAlloc(nullptr, m_length, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE));
    DWORD old = 0;
    if (m_base != nullptr) VirtualProtect(m_base + m_length - m_page, m_page, PAGE_NOACCESS, &old);
#else
    void* mapped = mmap(nullptr, m_length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    m_base = mapped == MAP_FAILED ? nullptr : static_cast<std::byte*>(mapped);
    if (m_base != nullptr) mprotect(m_base + m_length - m_page, m_page, PROT_NONE);
#endif
  }
  GuardedBytes(const GuardedBytes&) = delete;
  GuardedBytes& operator=(const GuardedBytes&) = delete;
  ~GuardedBytes() {
#if defined(_WIN32)
    if (m_base != nullptr) VirtualFree(m_base, 0, MEM_RELEASE);
#else
    if (m_base != nullptr) munmap(m_base, m_length);
#endif
  }
  [[nodiscard]] bool valid() const { return m_base != nullptr; }
  [[nodiscard]] std::byte* data() const { return m_base + m_length - m_page - m_size; }

 private:
  std::size_t m_size;
  std::size_t m_page = 4096;
  std::size_t m_length = 0;
  std::byte* m_base = nullptr;
};

struct Case {
  const char* name;
  std::string text;        // what is written
  std::u16string units;    // what other programs read
  std::string read;        // those units read back
};

std::u16string replacements(std::size_t n) { return std::u16string(n, u'\uFFFD'); }
std::string replaced(std::size_t n) {
  std::string text;
  for (std::size_t i = 0; i < n; ++i) text += k_replacement;
  return text;
}

std::vector<Case> utf8_cases() {
  return {
      {"empty", "", u"", ""},
      {"ASCII", "Hello from Wine.", u"Hello from Wine.", "Hello from Wine."},
      {"Cyrillic", "Привет, мир", u"Привет, мир", "Привет, мир"},
      {"mixed with ё and an emoji", "ab Привет ёж 🙂!", u"ab Привет ёж \U0001F642!", "ab Привет ёж 🙂!"},
      {"two-byte edges", "\xC2\x80\xDF\xBF", u"\u0080\u07FF", "\xC2\x80\xDF\xBF"},
      {"three-byte letters", "№ — € 中文 \xEF\xBF\xBF", u"№ — € 中文 \uFFFF", "№ — € 中文 \xEF\xBF\xBF"},
      {"four-byte letters as pairs", "🙂𝄞\xF4\x8F\xBF\xBF", u"\U0001F642\U0001D11E\U0010FFFF",
       "🙂𝄞\xF4\x8F\xBF\xBF"},
      {"a stray continuation", "a\x80" "b", u"a\uFFFDb", "a" + k_replacement + "b"},
      {"bytes that start nothing", "\xFF\xFE\xF8", replacements(3), replaced(3)},
      {"a four-byte sequence cut short", "x\xF0\x9F", u"x" + replacements(2), "x" + replaced(2)},
      {"an encoded surrogate", "\xED\xA0\x80", replacements(3), replaced(3)},
      {"overlong forms", "\xC0\x80\xC1\xBF\xE0\x80\x80\xF0\x80\x80\x80", replacements(11), replaced(11)},
      {"above U+10FFFF", "\xF4\x90\x80\x80\xF5\x80", replacements(6), replaced(6)},
      {"a two-byte lead before ASCII", "\xD0" "A", u"\uFFFDA", k_replacement + "A"},
      {"a two-byte lead before a letter", "\xD0\xD0\x91", u"\uFFFDБ", k_replacement + "Б"},
      {"a two-byte lead before a three-byte lead", "\xD0\xE2\x82\xAC", u"\uFFFD€", k_replacement + "€"},
      {"a lone two-byte lead", "\xD0", replacements(1), replaced(1)},
      {"a three-byte sequence cut short", "\xE2\x82", replacements(2), replaced(2)},
      {"a NUL", std::string("a\0b", 3), std::u16string(u"a\0b", 3), "a"},
  };
}

// Each case is placed after every count of ASCII bytes up to three steps, so
// its characters cross every place of a step; once with letters after it and
// once at the very end of the text.
TEST(Utf16Text, TextsAreTheirUtf16WhereverTheyFallInAStep) {
  const auto paths = available_transcode_paths();
#if defined(__x86_64__)
  ASSERT_EQ(paths.size(), 2U) << "every x86-64 processor this runs on has SSSE3: the fast path must be tested";
#endif
  const std::string after = "Жa ёж, Hello; Привет! abcdefghijklmnopqrstuvwxyz";
  const std::u16string after_units = u"Жa ёж, Hello; Привет! abcdefghijklmnopqrstuvwxyz";
  for (const Case& c : utf8_cases()) {
    SCOPED_TRACE(c.name);
    for (std::size_t before = 0; before <= 48; ++before) {
      for (const bool at_end : {false, true}) {
        const std::string text = std::string(before, 'a') + c.text + (at_end ? "" : after);
        const std::u16string units = std::u16string(before, u'a') + c.units + (at_end ? u"" : after_units);
        for (const TranscodePath path : paths) {
          SCOPED_TRACE(path_name(path) + " after " + std::to_string(before) + (at_end ? " at the end" : ""));
          EXPECT_EQ(utf16_length(text, path), units.size());
          EXPECT_EQ(utf16(text, path), units);
          // Read back, a NUL ends the text.
          const bool ends = c.units.find(u'\0') != std::u16string::npos;
          const std::string read = std::string(before, 'a') + c.read + (at_end || ends ? "" : after);
          EXPECT_EQ(utf8_of_utf16(units, path), read);
        }
      }
    }
  }
}

TEST(Utf16Text, OtherProgramsUnitsAreReadUpToTheirNulWithLoneSurrogatesReplaced) {
  struct UnitsCase {
    const char* name;
    std::u16string units;
    std::string read;
  };
  const UnitsCase cases[] = {
      {"a pair", u"\U0001F642", "🙂"},
      {"a high surrogate before a letter", std::u16string{0xD83D, u'a'}, k_replacement + "a"},
      {"a lone low surrogate", std::u16string{0xDC00}, k_replacement},
      {"a pair the wrong way round", std::u16string{0xDE42, 0xD83D}, replaced(2)},
      {"two high surrogates and a low one", std::u16string{0xD83D, 0xD83D, 0xDE42}, k_replacement + "🙂"},
      {"a high surrogate at the end", std::u16string{u'a', 0xD83D}, "a" + k_replacement},
      {"a high surrogate before the NUL", std::u16string{0xD83D, 0, 0xDE42}, k_replacement},
      {"a NUL first", std::u16string{0, u'a'}, ""},
      {"each length's edges", u"\u007F\u0080\u07FF\u0800\uFFFF", "\x7F\xC2\x80\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF"},
  };
  const std::u16string after = u"Жa ёж, Hello; Привет!";
  for (const UnitsCase& c : cases) {
    SCOPED_TRACE(c.name);
    const bool ends = c.units.find(u'\0') != std::u16string::npos;
    for (std::size_t before = 0; before <= 24; ++before) {
      for (const bool at_end : {false, true}) {
        const std::u16string units = std::u16string(before, u'a') + c.units + (at_end ? u"" : after);
        const std::string read = std::string(before, 'a') + c.read + (at_end || ends ? "" : "Жa ёж, Hello; Привет!");
        for (const TranscodePath path : available_transcode_paths()) {
          SCOPED_TRACE(path_name(path) + " after " + std::to_string(before) + (at_end ? " at the end" : ""));
          EXPECT_EQ(utf8_of_utf16(units, path), read);
        }
      }
    }
  }
}

// Texts made of random pieces, broken ones among them, and units with
// surrogates, NULs and letters of every length at random places.
TEST(Utf16Text, TheFastPathGivesExactlyWhatThePlainPathGives) {
  const auto paths = available_transcode_paths();
  if (paths.size() < 2) GTEST_SKIP() << "no fast path on this processor";
  const char* const pieces[] = {"a", "Hello ", "Ж", "ё", "Привет", "€", "中", "🙂", "\x80", "\xD0", "\xE2\x82",
                                "\xF0\x9F\x99", "\xC0\x80", "\xED\xA0\x80", "\xFF", " ", "0123456789abcdef"};
  std::mt19937 random(20270102);
  for (int round = 0; round < 400; ++round) {
    std::string text;
    const std::size_t length = random() % 600;
    while (text.size() < length) text += pieces[random() % std::size(pieces)];
    SCOPED_TRACE("text " + std::to_string(round));
    ASSERT_EQ(utf16(text, TranscodePath::Ssse3), utf16(text, TranscodePath::Scalar));

    std::u16string units;
    const char16_t unit_pieces[] = {u'a', u'Z', u'ж', u'ё', 0x7FF, 0x800, u'€', 0xD83D, 0xDE42, 0xDBFF, 0xDC00};
    const std::size_t count = random() % 300;
    for (std::size_t i = 0; i < count; ++i) units += unit_pieces[random() % std::size(unit_pieces)];
    if (round % 4 == 0 && !units.empty()) units[random() % units.size()] = 0;
    ASSERT_EQ(utf8_of_utf16(units, TranscodePath::Ssse3), utf8_of_utf16(units, TranscodePath::Scalar));
  }
  // A clipboard-sized text: counts kept over hundreds of thousands of steps.
  std::string large;
  while (large.size() < (1U << 20)) large += "Привет, мир! Hello from Wine. ";
  const std::u16string large_units = utf16(large, TranscodePath::Scalar);
  // (Compared whole, so a failure does not print a megabyte.)
  EXPECT_TRUE(utf16(large, TranscodePath::Ssse3) == large_units);
  EXPECT_TRUE(utf8_of_utf16(large_units, TranscodePath::Ssse3) == large);
  const std::u16string ascii(700'000, u'a');
  EXPECT_TRUE(utf8_of_utf16(ascii, TranscodePath::Ssse3) == std::string(700'000, 'a'));
}

// Inputs that end where an unreadable page begins, and UTF-16 written into
// exactly the room the text's length asks for, also ending there.
TEST(Utf16Text, NothingIsReadOrWrittenPastTheBuffers) {
  const std::string fills[] = {"a", "Ж", "€", "🙂", "Жa"};
  for (const std::string& fill : fills) {
    for (std::size_t size = 0; size <= 80; ++size) {
      std::string text;
      while (text.size() < size) text += fill;
      text.resize(size);  // may cut the last letter: ill-formed at the very end
      const std::u16string expected = utf16(text, TranscodePath::Scalar);
      GuardedBytes in(size);
      GuardedBytes out(expected.size() * sizeof(char16_t));
      ASSERT_TRUE(in.valid() && out.valid());
      if (size != 0) std::memcpy(in.data(), text.data(), size);
      const std::string_view guarded(reinterpret_cast<const char*>(in.data()), size);
      const std::span room(reinterpret_cast<char16_t*>(out.data()), expected.size());
      for (const TranscodePath path : available_transcode_paths()) {
        SCOPED_TRACE(path_name(path) + " " + fill + " " + std::to_string(size));
        ASSERT_EQ(utf16_length(guarded, path), expected.size());
        const std::size_t written = write_utf16(guarded, room, path);
        EXPECT_EQ(std::u16string(room.data(), written), expected);
        // With room to spare the steps run to the text's end.
        std::u16string roomy(size + 16, u'?');
        EXPECT_EQ(roomy.substr(0, write_utf16(guarded, roomy, path)), expected);

        // The same units, with no NUL, read from where they end at the page.
        GuardedBytes units(written * sizeof(char16_t));
        ASSERT_TRUE(units.valid());
        if (written != 0) std::memcpy(units.data(), room.data(), written * sizeof(char16_t));
        const std::span guarded_units(reinterpret_cast<const char16_t*>(units.data()), written);
        EXPECT_EQ(utf8_of_utf16(guarded_units, path), utf8_of_utf16(expected, TranscodePath::Scalar));
      }
    }
  }
}

TEST(Utf16Text, TheFirstNulIsFoundWhereverItIsAndNothingPastTheTextIsRead) {
  for (std::size_t size = 0; size <= 48; ++size) {
    GuardedBytes bytes(size);
    ASSERT_TRUE(bytes.valid());
    auto* text = reinterpret_cast<char*>(bytes.data());
    std::memset(text, 'a', size);
    const std::string_view view(text, size);
    EXPECT_EQ(find_nul(view), std::string_view::npos) << size;
    for (std::size_t at = 0; at < size; ++at) {
      text[at] = '\0';
      if (at + 1 < size) text[size - 1] = '\0';  // a later one does not count
      EXPECT_EQ(find_nul(view), at) << size << " " << at;
      std::memset(text, 'a', size);
    }
  }
}

}  // namespace
}  // namespace veska::windows_backend
