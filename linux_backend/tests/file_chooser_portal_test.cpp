// The portal client against the fake FileChooser on a private session bus
// (a dbus-daemon started for this program by GTestDBus), so no desktop's
// portal is ever asked.

#include "veska/linux_backend/file_chooser_portal.hpp"
#include "veska/linux_backend/linux_platform.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <thread>

#include "veska/linux_backend/testing/fake_portal.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::linux_backend {
namespace {

using testing::FakePortal;

class FileChooserPortalTest : public testing::PrivateSessionBusTest {};

/// Shows one dialog and waits for its answer.
FileDialogAnswer ask(FileChooserPortal& portal, FileDialogRequest request, std::shared_ptr<DialogOwner> owner) {
  std::promise<FileDialogAnswer> answer;
  auto handle = portal.show(std::move(request), std::move(owner), [&](FileDialogAnswer a) { answer.set_value(std::move(a)); });
  return answer.get_future().get();
}

TEST_F(FileChooserPortalTest, AnswersPathsNothingOrAnErrorByTheResponse) {
  struct Case {
    FakePortal::Script script;
    std::string expected;
  };
  const Case cases[] = {
      {FakePortal::Script::Paths, "paths: /home/u/Фото/a b.png, /tmp/c.txt"},
      {FakePortal::Script::Cancel, "none"},
      {FakePortal::Script::Fail, "error: the file chooser failed (portal response 2)"},
  };
  for (const Case& c : cases) {
    FakePortal fake(c.script);
    FileChooserPortal portal;
    FileDialogRequest request;
    request.title = "Прикрепить файлы";
    request.multiple = true;
    request.accept_label = "Прикрепить";
    auto owner = std::make_shared<DialogOwner>(DialogOwner::x11_parent(0x2a00007));
    FileDialogAnswer answer = ask(portal, request, owner);
    std::string got;
    if (!answer) {
      got = "error: " + answer.error().message();
    } else if (!*answer) {
      got = "none";
    } else {
      got = "paths: ";
      for (std::size_t i = 0; i < (*answer)->size(); ++i) got += (i ? ", " : "") + (**answer)[i].string();
    }
    EXPECT_EQ(got, c.expected);
    ASSERT_EQ(fake.calls().size(), 1u);
    EXPECT_EQ(fake.calls()[0],
              "OpenFile parent=x11:2a00007 title=Прикрепить файлы {'handle_token': <'veska1'>, 'modal': <true>, "
              "'accept_label': <'Прикрепить'>, 'multiple': <true>, 'directory': <false>}");
  }
}

TEST_F(FileChooserPortalTest, SaveDialogSendsTheFolderAndTheSuggestedName) {
  FakePortal fake(FakePortal::Script::Cancel);
  FileChooserPortal portal;
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Save;
  request.title = "Сохранить";
  request.current_folder = "/home/u/Загрузки";
  request.current_name = "отчёт.pdf";
  EXPECT_EQ(ask(portal, request, nullptr), FileDialogAnswer(std::nullopt));
  ASSERT_EQ(fake.calls().size(), 1u);
  EXPECT_EQ(fake.calls()[0],
            "SaveFile parent= title=Сохранить {'handle_token': <'veska1'>, 'modal': <true>, 'current_name': "
            "<'отчёт.pdf'>, 'current_folder': <b'/home/u/\\320\\227\\320\\260\\320\\263\\321\\200\\321\\203\\320\\267\\320"
            "\\272\\320\\270'>}");
}

TEST_F(FileChooserPortalTest, OwnerClosedBeforeOrDuringTheDialogAndADroppedHandle) {
  FakePortal fake(FakePortal::Script::Never);
  FileChooserPortal portal;
  auto owner = std::make_shared<DialogOwner>(DialogOwner::x11_parent(7));

  // The owner closes while the dialog is open: the request is closed and the
  // caller hears "dialog cancelled".
  std::promise<FileDialogAnswer> answer;
  auto handle = portal.show({}, owner, [&](FileDialogAnswer a) { answer.set_value(std::move(a)); });
  ASSERT_TRUE(fake.wait_for_calls(1));
  portal.close_owner(owner);
  FileDialogAnswer got = answer.get_future().get();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "dialog cancelled");

  // Asked after the owner closed: answered at once, nothing reaches the portal.
  bool answered = false;
  auto late = portal.show({}, owner, [&](FileDialogAnswer a) {
    answered = true;
    EXPECT_EQ(a.error().message(), "dialog owner has closed");
  });
  EXPECT_TRUE(answered);

  // A dropped handle closes the request and answers nothing.
  int answers = 0;
  { auto dropped = portal.show({}, nullptr, [&](FileDialogAnswer) { ++answers; }); }
  ASSERT_TRUE(fake.wait_for_closes(2));
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(fake.calls().size(), 4u);  // two requests, two closes
}

TEST_F(FileChooserPortalTest, NoPortalOnTheBus) {
  // An empty program search: without it the answer would depend on whether
  // this machine has zenity or kdialog, the dialog programs used instead.
  FileChooserPortal portal{std::string()};
  FileDialogAnswer answer = ask(portal, {}, nullptr);
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().message().starts_with(
      "file chooser portal is not available: GDBus.Error:org.freedesktop.DBus.Error.ServiceUnknown"))
      << answer.error().message();
}

TEST_F(FileChooserPortalTest, StressRequestsAndCancellationsWithBusyCores) {
  // Owners close, handles drop and callers walk away while the portal thread
  // starts the requests: a request cancelled before it reached the portal is
  // never shown, every one that was shown is closed again, and only the
  // owners' cancellations answer. Rounds go in batches, so the bus never
  // holds more unanswered calls than it allows one connection (128).
  FakePortal fake(FakePortal::Script::Never);
  veska::testing::BusyCores busy;
  constexpr int k_batches = 7;
  constexpr int k_rounds = 30;
  std::mutex mutex;
  int cancelled = 0;
  int other = 0;
  FileChooserPortal portal;
  std::vector<FileChooserPortal::Handle> kept;
  int closes = 0;
  for (int batch = 0; batch < k_batches; ++batch) {
    for (int i = 0; i < k_rounds; ++i) {
      auto owner = std::make_shared<DialogOwner>(DialogOwner::x11_parent(static_cast<std::uint32_t>(i)));
      auto walked_away = std::make_shared<std::atomic<bool>>(false);
      auto handle = portal.show(
          {}, owner,
          [&](FileDialogAnswer a) {
            std::lock_guard lock(mutex);
            (!a && a.error().message() == "dialog cancelled" ? cancelled : other)++;
          },
          [walked_away] { return walked_away->load(); });
      if (i % 3 == 0) {
        portal.close_owner(owner);
        kept.push_back(std::move(handle));
      } else if (i % 3 == 1) {
        // The caller stops waiting: the next check closes it without an answer.
        handle.release();
        walked_away->store(true);
      }  // else the handle drops here: closed without an answer
    }
    // A last dialog reaches the portal after every earlier one (one thread,
    // one connection); once it is closed too, every shown dialog was.
    {
      FileDialogRequest last_request;
      last_request.title = "last" + std::to_string(batch);
      auto last = portal.show(last_request, nullptr, [](FileDialogAnswer) {});
      ASSERT_TRUE(fake.wait_for_title(last_request.title));
    }
    closes = fake.wait_until_all_closed();
    ASSERT_GE(closes, 0) << "a shown dialog was never closed";
  }
  EXPECT_GE(closes, k_batches);
  EXPECT_LE(closes, k_batches * (k_rounds + 1));
  std::lock_guard lock(mutex);
  EXPECT_EQ(cancelled, k_batches * k_rounds / 3);
  EXPECT_EQ(other, 0);
}

/// Waits for a receiver's value (the portal thread fills it).
template <class R>
auto wait_for(R& receiver) {
  for (;;) {
    if (auto value = receiver.try_recv()) return *value;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::shared_ptr<LinuxPlatform> headless_platform() {
  LinuxPlatformOptions options;
  options.display_name = "";
  return LinuxPlatform::create(std::move(options));
}

TEST_F(FileChooserPortalTest, ThePlatformsDialogsGoThroughThePortal) {
  {
    FakePortal fake(FakePortal::Script::Paths);
    auto platform = headless_platform();
    quirn::PathPromptOptions options;
    options.multiple = true;
    options.prompt = "Прикрепить";
    quirn::PathsReceiver paths = platform->prompt_for_paths(options);
    EXPECT_EQ(wait_for(paths), quirn::PathsAnswer(std::vector<std::string>{"/home/u/Фото/a b.png", "/tmp/c.txt"}));
    EXPECT_EQ(fake.calls().at(0),
              "OpenFile parent= title=Открытие {'handle_token': <'veska1'>, 'modal': <true>, 'accept_label': "
              "<'Прикрепить'>, 'multiple': <true>, 'directory': <false>}");
  }
  {
    FakePortal fake(FakePortal::Script::Cancel);
    auto platform = headless_platform();
    quirn::NewPathReceiver path = platform->prompt_for_new_path("/home/u", std::string("отчёт.pdf"));
    EXPECT_EQ(wait_for(path), quirn::NewPathAnswer(std::nullopt));
    EXPECT_EQ(fake.calls().at(0),
              "SaveFile parent= title=Сохранение {'handle_token': <'veska1'>, 'modal': <true>, 'current_name': "
              "<'отчёт.pdf'>, 'current_folder': <b'/home/u'>}");
  }
  {
    FakePortal fake(FakePortal::Script::Fail);
    auto platform = headless_platform();
    quirn::PathsReceiver paths = platform->prompt_for_paths({});
    const quirn::PathsAnswer answer = wait_for(paths);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message(), "the file chooser failed (portal response 2)");
  }
}

TEST_F(FileChooserPortalTest, ATitleAndFiltersReachThePortal) {
  FakePortal fake(FakePortal::Script::Paths);
  auto platform = headless_platform();
  quirn::PathPromptOptions options;
  options.title = "Заменить фото";
  options.filters = {{"Изображения", {"*.jpg", "*.png"}}, {"Видео", {"*.mp4"}}};
  quirn::PathsReceiver paths = platform->prompt_for_paths(options);
  (void)wait_for(paths);
  EXPECT_EQ(fake.calls().at(0),
            "OpenFile parent= title=Заменить фото {'handle_token': <'veska1'>, 'modal': <true>, 'multiple': <false>, "
            "'directory': <false>, 'filters': <[('Изображения', [(uint32 0, '*.[jJ][pP][gG]'), (0, '*.[pP][nN][gG]')]), "
            "('Видео', [(0, '*.[mM][pP]4')])]>, 'current_filter': <('Изображения', [(uint32 0, '*.[jJ][pP][gG]'), "
            "(0, '*.[pP][nN][gG]')])>}");
  EXPECT_EQ(linux_backend::case_blind_glob("*.JpG"), "*.[jJ][pP][gG]");
}

TEST_F(FileChooserPortalTest, AFolderPromptOpensInTheFolderItIsGiven) {
  FakePortal fake(FakePortal::Script::Cancel);
  auto platform = headless_platform();
  quirn::PathPromptOptions options;
  options.files = false;
  options.directories = true;
  options.title = "Выберите папку загрузок";
  options.directory = "/home/u/Downloads/Veska Desktop";
  quirn::PathsReceiver paths = platform->prompt_for_paths(options);
  EXPECT_EQ(wait_for(paths), quirn::PathsAnswer(std::nullopt));
  EXPECT_EQ(fake.calls().at(0),
            "OpenFile parent= title=Выберите папку загрузок {'handle_token': <'veska1'>, 'modal': <true>, 'multiple': "
            "<false>, 'directory': <true>, 'current_folder': <b'/home/u/Downloads/Veska Desktop'>}");
}

TEST_F(FileChooserPortalTest, AHeldSaveDialogAnswersThePathItIsGiven) {
  // The fake holds the dialog until the test answers it, as a user would
  // take a while: the chosen path arrives decoded from its URI.
  FakePortal fake(FakePortal::Script::Never);
  auto platform = headless_platform();
  quirn::NewPathReceiver path = platform->prompt_for_new_path("/tmp", std::string("Veska QR.png"));
  ASSERT_TRUE(fake.wait_for_calls(1));
  EXPECT_FALSE(path.try_recv().has_value()) << "answered before the user chose";
  const std::string chosen = "/tmp/Сохранённые коды/Veska QR.png";
  EXPECT_EQ(FakePortal::file_uri(chosen),
            "file:///tmp/%D0%A1%D0%BE%D1%85%D1%80%D0%B0%D0%BD%D1%91%D0%BD%D0%BD%D1%8B%D0%B5%20%D0%BA%D0%BE%D0%B4%D1%8B/"
            "Veska%20QR.png");
  ASSERT_TRUE(fake.answer_pending(0, {FakePortal::file_uri(chosen)}));
  EXPECT_EQ(wait_for(path), quirn::NewPathAnswer(std::optional<std::string>(chosen)));
}

TEST_F(FileChooserPortalTest, DroppingTheReceiverClosesThePortalRequest) {
  FakePortal fake(FakePortal::Script::Never);
  auto platform = headless_platform();
  {
    quirn::PathsReceiver paths = platform->prompt_for_paths({});
    ASSERT_TRUE(fake.wait_for_calls(1));
  }
  ASSERT_TRUE(fake.wait_for_closes(1));
  EXPECT_EQ(fake.calls().size(), 2u);
}

}  // namespace
}  // namespace veska::linux_backend
