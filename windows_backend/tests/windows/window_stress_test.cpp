// Windows opened and dropped one after another on the interface thread while
// other threads queue resizes and attention requests for them,
// with every core kept busy (under Wine in the cross build): every window
// goes, every state with it, and no callback reaches a window after its close.

#include <windows.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <memory>
#include <random>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "veska/testing/busy_cores.hpp"
#include "veska/windows_backend/message_window.hpp"
#include "veska/windows_backend/windows_window.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

using namespace std::chrono_literals;

/// What one window's callbacks saw.
struct Seen {
  bool closed = false;
  int after_close = 0;
  int calls = 0;
};

TEST(WindowStress, TwoHundredWindowsOpenAndGoWhileOtherThreadsQueueTheirOperations) {
  testing::BusyCores busy;
  auto made = create_platform_message_window();
  ASSERT_TRUE(made) << made.error().message;
  PlatformMessageWindow message_window = std::move(*made);
  WindowPlatformShare share;
  share.validation_number = message_window.state->validation_number;
  share.message_window = message_window.window;
  share.dispatcher = message_window.dispatcher;
  share.task_receiver = message_window.state->main_receiver;
  share.cursor = std::make_shared<TypingCursor>();
  share.drawing = std::make_shared<bool>(false);
  share.direct_composition_disabled = true;

  // Interface thread only: the open windows by number, and what each saw.
  std::map<int, std::unique_ptr<WindowsWindow>> open;
  std::map<int, std::shared_ptr<Seen>> seen;
  std::vector<HWND> handles;
  std::vector<std::weak_ptr<WindowsWindowState>> states;
  std::atomic<int> opened = 0;

  auto pump = [] {
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  };

  // The other threads: each queues operations on whichever window is open
  // when its task runs, until the windows are all made.
  std::atomic<bool> stop = false;
  std::atomic<int> queued = 0;
  std::vector<std::thread> posters;
  const std::shared_ptr<quirn::PlatformDispatcher> dispatcher = message_window.dispatcher;
  // Each poster keeps one task in flight: the queue stays short however
  // slowly the starved interface thread gets to it.
  std::array<std::atomic<bool>, 3> in_flight{};
  for (int t = 0; t < 3; ++t) {
    posters.emplace_back([&, t] {
      std::minstd_rand random(static_cast<unsigned>(t + 1));
      const auto give_up = std::chrono::steady_clock::now() + 120s;
      while (!stop && std::chrono::steady_clock::now() < give_up) {
        if (in_flight[t].exchange(true)) {
          std::this_thread::sleep_for(1ms);
          continue;
        }
        const int pick = static_cast<int>(random() % 1000);
        dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([&open, &in_flight, t, pick] {
                                              in_flight[t] = false;
                                              if (open.empty()) return;
                                              auto it = open.begin();
                                              std::advance(it, pick % static_cast<int>(open.size()));
                                              WindowsWindow& window = *it->second;
                                              if (pick % 2 == 0) {
                                                window.resize({200.0f + static_cast<float>(pick % 50), 150.0f});
                                              } else {
                                                window.request_attention();
                                              }
                                            }),
                                            quirn::TaskPriority::Medium);
        ++queued;
      }
    });
  }
  struct Joiner {
    std::vector<std::thread>& threads;
    std::atomic<bool>& stop;
    ~Joiner() {
      stop = true;
      for (std::thread& thread : threads) thread.join();
    }
  } joiner{posters, stop};

  constexpr int k_windows = 200;
  constexpr std::size_t k_open_at_once = 6;
  for (int i = 0; i < k_windows; ++i) {
    quirn::WindowOptions options;
    options.title = "stress";
    options.width = 160;
    options.height = 120;
    options.origin = quirn::Point{static_cast<float>(20 + (i % 10) * 30), 40.0f};
    options.focus = false;
    // Under Wine without a window manager each showing waits about 2 s for
    // the X server: most wait hidden for a first activation that never comes.
    options.show = i % 50 == 0;
    auto window = open_windows_window(share, quirn::WindowId{static_cast<std::uint64_t>(i + 1)}, options);
    ASSERT_TRUE(window) << window.error().message();
    auto record = std::make_shared<Seen>();
    auto count = [record] {
      ++record->calls;
      if (record->closed) ++record->after_close;
    };
    (*window)->on_resize([count](quirn::Size, float) { count(); });
    (*window)->on_moved([count] { count(); });
    (*window)->on_active_status_change([count](bool) { count(); });
    (*window)->on_visibility_change([count](bool) { count(); });
    (*window)->on_request_frame([count](quirn::RequestFrameOptions) { count(); });
    (*window)->on_close([record] { record->closed = true; });
    handles.push_back(reinterpret_cast<HWND>((*window)->native_handle()));
    states.push_back((*window)->state());
    seen[i] = record;
    open[i] = std::move(*window);
    ++opened;
    if (open.size() > k_open_at_once) open.erase(open.begin());  // dropped: hidden now, destroyed by its task
    pump();
  }
  stop = true;
  for (std::thread& thread : posters) thread.join();
  posters.clear();
  open.clear();

  const auto give_up = std::chrono::steady_clock::now() + 60s;
  auto all_gone = [&] {
    for (HWND handle : handles) {
      if (IsWindow(handle)) return false;
    }
    for (const auto& state : states) {
      if (!state.expired()) return false;
    }
    return true;
  };
  while (!all_gone() && std::chrono::steady_clock::now() < give_up) {
    pump();
    std::this_thread::sleep_for(2ms);
  }
  pump();  // what was queued last runs against windows that are gone
  EXPECT_TRUE(all_gone()) << "a window or its state outlived its drop by a minute";
  int after_close = 0;
  int never_closed = 0;
  for (const auto& [index, record] : seen) {
    after_close += record->after_close;
    if (!record->closed) ++never_closed;
  }
  EXPECT_EQ(after_close, 0) << "callbacks after their window's close";
  EXPECT_EQ(never_closed, 0);
  EXPECT_EQ(opened.load(), k_windows);
  EXPECT_GT(queued.load(), 0);
  destroy_message_window(message_window.window);
}

}  // namespace
}  // namespace veska::windows_backend
