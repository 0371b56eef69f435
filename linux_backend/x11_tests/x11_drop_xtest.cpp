// Files dropped on a real X11 window by a second X client speaking XDND 5.

#include <gtest/gtest.h>

#include <thread>

#include "veska/linux_backend/linux_platform.hpp"
#include "xdnd_message.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace veska::linux_backend {
namespace {

using namespace veska::quirn;

using xtest::DragSource;

TEST(X11Drop, DroppedFileListArrivesAsEnteredThenSubmit) {
  auto platform = LinuxPlatform::create();
  ASSERT_FALSE(platform->is_headless());
  WindowOptions options;
  options.width = 200;
  options.height = 150;
  auto window = platform->open_window(WindowId{1}, options);
  ASSERT_TRUE(window.has_value());
  std::vector<FileDropEvent> drops;
  (*window)->on_input([&](const PlatformInput& e) {
    // Keeps a copy of each drop event in arrival order; other kinds of input are ignored.
    if (auto* drop = std::get_if<FileDropEvent>(&e)) drops.push_back(*drop);
    return DispatchEventResult{};
  });
  auto* display = static_cast<::Display*>(platform->x_display());
  unsigned long xid = x11_window_info(**window)->xid;
  // Mapping finishes in the server some time after the window is opened, so the loop runs until
  // the window is viewable before the drag starts.
  platform->run_until([&] {
    XWindowAttributes a{};
    XGetWindowAttributes(display, xid, &a);
    return a.map_state == IsViewable;
  });

  DragSource source;
  // The web link in the middle must vanish from the paths without ending the list.
  source.uri_list = "file:///tmp/%D0%BE%D1%82%D1%87%D1%91%D1%82.pdf\r\nhttps://example.org/x\r\nfile:///tmp/b.txt\r\n";
  source.target = xid;
  source.x = 50;
  source.y = 40;
  // The source gets its own thread because this one has to keep running the platform's loop while
  // the drag goes on. Its results are read after the join.
  std::thread drag([&] { source.run(); });
  platform->run_until([&] { return !drops.empty() && drops.back().phase == FileDropEvent::Phase::Submit; });
  drag.join();

  // Further events may come between the first and the last, so just the two ends are checked.
  ASSERT_GE(drops.size(), 2u);
  EXPECT_EQ(drops.front().phase, FileDropEvent::Phase::Entered);
  EXPECT_EQ(drops.front().paths, (std::vector<std::string>{"/tmp/отчёт.pdf", "/tmp/b.txt"}));
  EXPECT_FLOAT_EQ(drops.front().position.x, 50);
  EXPECT_FLOAT_EQ(drops.front().position.y, 40);
  EXPECT_EQ(drops.back().phase, FileDropEvent::Phase::Submit);
  EXPECT_TRUE(source.accepted_status.load());
  EXPECT_EQ(source.finished_accepted.load(), 1);
  // An atom has the same value for every client of one server, so the source's number can be
  // compared with one interned here.
  EXPECT_EQ(source.finished_action.load(), static_cast<long>(XInternAtom(display, "XdndActionCopy", False)));
}

}  // namespace
}  // namespace veska::linux_backend
