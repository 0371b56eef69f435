// The QR card in the real window under Xvfb: "Копировать QR" puts the code
// on the X11 clipboard as image/png, another program (xclip) reads it from
// there, and a QR reader (zbarimg) gets the text back. The card keeps a
// screenshot beside the build (screenshots/qr_card.png).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/quirn/window.hpp"
#include "veska/testing/temp_folder.hpp"
#include "x11_chat_window.hpp"
#include "x11_screenshot.hpp"

extern char** environ;

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window programs compile as unity builds.
namespace qr_card_xtest {

using namespace std::chrono;

/// Runs `program` with `arguments`, its output into `output`, serving the
/// window's loop (the clipboard's owner answers from it) until it exits;
/// its exit status, or -1 when it did not start or end within 10 s.
int run_serving(x11_testing::ChatWindow& screen, std::vector<std::string> arguments,
                const std::filesystem::path& output) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  const int spawned = posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  const auto deadline = steady_clock::now() + seconds(10);
  while (waitpid(child, &status, WNOHANG) == 0) {
    if (steady_clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, &status, 0);
      return -1;
    }
    // A round of the loop that ends even when no event comes.
    screen.platform->dispatcher().dispatch_on_main_thread(quirn::Runnable::from_fn([] {}), quirn::TaskPriority::Low);
    (void)screen.platform->run_once();
    std::this_thread::sleep_for(milliseconds(2));
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(QrCardOnX11, CopiedCodeReadsBackFromTheClipboard) {
  x11_testing::ChatWindow screen;
  ASSERT_NO_FATAL_FAILURE(screen.open());
  const std::string text = "@ирина_смирнова";
  screen.app->update_entity(*screen.view, [&](ChatPreview& view, ViewContext& cx) {
    profiles::open_qr_dialog(view, "QR-код профиля", text, "Отсканируйте код, чтобы получить ник.", *screen.window,
                             cx);
  });
  auto settled = [&](auto done) {
    return desktop::testing::run_loop_until(*screen.platform, "the card", seconds(10), [&] {
      return screen.window->frame_count() >= 1 && !screen.window->is_dirty() && done();
    });
  };
  // The reveal runs 500 ms; the card is still once it has finished.
  const auto opened = steady_clock::now();
  ASSERT_TRUE(settled([&] { return screen.drawn("#profile-qr ") && steady_clock::now() - opened > milliseconds(700); }));
  ASSERT_TRUE(screen.click("#copy-qr-image "));
  ASSERT_TRUE(settled([&] {
    const auto& dialog = screen.app->read(*screen.view).profiles->qr_dialog;
    return dialog && dialog->status == profiles::k_qr_copied_text;
  }));
  desktop::testing::save_x11_screenshot(screen.display, screen.xid(),
                                        std::filesystem::path(VESKA_SCREENSHOT_DIR) / "qr_card.png");

  const std::filesystem::path folder = veska::testing::make_temp_folder("veska-qr-clipboard-");
  const std::filesystem::path picture = folder / "clipboard.png";
  ASSERT_EQ(run_serving(screen, {"xclip", "-selection", "clipboard", "-t", "image/png", "-o"}, picture), 0);
  const std::filesystem::path scanned = folder / "scanned.txt";
  ASSERT_EQ(run_serving(screen, {"zbarimg", "--raw", "-q", "-Sbinary", picture.string()}, scanned), 0);
  std::string read;
  if (FILE* file = std::fopen(scanned.c_str(), "rb")) {
    std::array<char, 256> buffer{};
    std::size_t got = 0;
    while ((got = std::fread(buffer.data(), 1, buffer.size(), file)) > 0) read.append(buffer.data(), got);
    std::fclose(file);
  }
  EXPECT_EQ(read, text);
  std::error_code ignored;
  std::filesystem::remove_all(folder, ignored);
}

}  // namespace qr_card_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
