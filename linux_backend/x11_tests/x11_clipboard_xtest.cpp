// The CLIPBOARD selection between two X clients under Xvfb: one platform
// writes (serving the selection from its own thread's loop), another reads.

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <thread>

#include "veska/linux_backend/linux_platform.hpp"

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

/// A platform on its own thread that owns the clipboard with `content` and
/// serves it until the test ends.
class ClipboardOwner {
 public:
  explicit ClipboardOwner(ClipboardContent content) {
    m_thread = std::thread([this, content = std::move(content)]() mutable {
      m_platform = LinuxPlatform::create();
      m_platform->write_to_clipboard(std::move(content));
      m_ready.count_down();
      m_platform->run_until([] { return false; });
    });
    m_ready.wait();
  }
  ~ClipboardOwner() {
    m_platform->quit();
    m_thread.join();
  }

 private:
  std::latch m_ready{1};
  std::shared_ptr<LinuxPlatform> m_platform;
  std::thread m_thread;
};

TEST(X11Clipboard, TextAndMetadataCrossToAnotherClientSmallAndInPieces) {
  struct Row {
    const char* name;
    std::size_t repeat;
  };
  // 600 KB is more than one piece: it travels in INCR pieces.
  const Row rows[] = {{"small", 1}, {"incremental", 50000}};
  for (const Row& r : rows) {
    std::string text;
    for (std::size_t i = 0; i < r.repeat; ++i) text += "Привет, мир";
    ClipboardOwner owner(ClipboardContent{{ClipboardText{text, std::string("{\"mentions\":[]}")}}});
    auto reader = LinuxPlatform::create();
    ASSERT_FALSE(reader->is_headless());
    std::optional<ClipboardContent> read = reader->read_from_clipboard();
    ASSERT_TRUE(read.has_value()) << r.name;
    ASSERT_EQ(read->entries.size(), 1u) << r.name;
    const auto& entry = std::get<ClipboardText>(read->entries[0]);
    EXPECT_EQ(entry.text.size(), text.size()) << r.name;
    EXPECT_TRUE(entry.text == text) << r.name;
    EXPECT_EQ(entry.metadata, std::optional<std::string>("{\"mentions\":[]}")) << r.name;
  }
}

TEST(X11Clipboard, OwnWritesReadBackAndNulBytesBecomeSpaces) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  platform->write_to_clipboard(ClipboardContent{{ClipboardText{std::string("a\0b", 3), std::nullopt}}});
  std::optional<ClipboardContent> read = platform->read_from_clipboard();
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(std::get<ClipboardText>(read->entries[0]).text, "a b");
}

TEST(X11Clipboard, EmptyClipboardReadsAsNothing) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  // Nobody owns the selection in a fresh server unless a test above left it;
  // take it and drop it to be sure.
  platform->write_to_clipboard(ClipboardContent{});
  std::optional<ClipboardContent> read = platform->read_from_clipboard();
  EXPECT_TRUE(!read || read->entries.empty());
}

}  // namespace
}  // namespace veska::linux_backend
