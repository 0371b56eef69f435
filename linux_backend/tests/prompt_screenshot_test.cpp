// A prompt window as the Linux text system draws it: a golden dump of its
// real text widths and a screenshot, build/…/screenshots/prompt_delete_chat.png.

#include <gtest/gtest.h>

#include <filesystem>

#include "screenshot.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/test_window.hpp"

namespace veska::linux_backend {
namespace {

using namespace quirn;

// Opens a prompt from an 800 by 600 owner window, then draws the prompt in a second TestWindow
// that shares the owner's app. The golden dump and the PNG therefore hold the prompt alone, not
// the owner. The owner must outlive the second window's use of the handle, and exactly one prompt
// may be open, since the first one is taken.
TEST(PromptScreenshot, HeadingTextAndButtonsWithRealText) {
  auto ts = deterministic_text_system();
  ASSERT_TRUE(ts) << ts.error().message();
  TestWindow owner({800, 600}, 1, [](ElementContext&) -> AnyElement { return div().size_full(); }, *ts);
  PromptRequest request;
  request.level = PromptLevel::Critical;
  request.message = "Не удалось сохранить файл";
  request.detail = "Папка «Загрузки» недоступна для записи. Выберите другую папку в настройках хранилища.";
  request.answers = {{PromptAnswer::Kind::Confirm, "Открыть настройки"}, {PromptAnswer::Kind::Cancel, "Закрыть"}};
  // Declared outside the update so that the receiver is still held while the prompt is drawn.
  std::optional<PromptReceiver> receiver;
  owner.app().update([&](App&) { receiver = owner.window().prompt(std::move(request)); });
  ASSERT_EQ(owner.window().open_prompts().size(), 1u);
  TestWindow prompt(owner.app().shared_from_this(), AnyWindowHandle(owner.window().open_prompts().front()));
  TestWindow::expect_golden("prompt_cannot_save", prompt.dump());
  save_png(prompt.render_rgba(), std::filesystem::path(VESKA_SCREENSHOT_DIR) / "prompt_cannot_save.png");
}

}  // namespace
}  // namespace veska::linux_backend
