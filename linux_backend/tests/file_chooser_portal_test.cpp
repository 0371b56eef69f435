// The portal client against a fake FileChooser on a private session bus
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
#include <thread>

#include "private_bus.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::linux_backend {
namespace {

constexpr const char* k_introspection = R"(<node>
  <interface name="org.freedesktop.portal.FileChooser">
    <method name="OpenFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
    <method name="SaveFile"><arg type="s" direction="in"/><arg type="s" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="o" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.portal.Request"><method name="Close"/></interface>
</node>)";

/// A FileChooser that answers as its script says, on a thread of its own.
class FakePortal {
 public:
  enum class Script { Paths, Cancel, Fail, Never };

  explicit FakePortal(Script script) : m_script(script) {
    std::promise<void> ready;
    m_thread = std::thread([this, &ready] { run(ready); });
    ready.get_future().wait();
  }
  ~FakePortal() {
    g_main_context_invoke(m_context, [](gpointer loop) { g_main_loop_quit(static_cast<GMainLoop*>(loop)); return G_SOURCE_REMOVE; }, m_loop);
    m_thread.join();
  }

  std::vector<std::string> calls() {
    std::lock_guard lock(m_mutex);
    return m_calls;
  }
  /// Waits until the portal was called `n` times (dialogs and closes).
  void wait_for_calls(std::size_t n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_calls.size() >= n; });
  }
  /// Waits until `n` requests were closed by the client.
  void wait_for_closes(int n) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_closes >= n; });
  }
  int closes() {
    std::lock_guard lock(m_mutex);
    return m_closes;
  }
  /// Waits until a dialog titled `title` was asked for.
  void wait_for_title(const std::string& title) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] {
      return std::any_of(m_calls.begin(), m_calls.end(),
                         [&](const std::string& c) { return c.find(" title=" + title + " ") != std::string::npos; });
    });
  }
  /// Waits until every dialog the portal was asked for has been closed.
  int wait_until_all_closed() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return static_cast<int>(m_calls.size()) == 2 * m_closes; });
    return m_closes;
  }

 private:
  void run(std::promise<void>& ready) {
    m_context = g_main_context_new();
    m_loop = g_main_loop_new(m_context, FALSE);
    g_main_context_push_thread_default(m_context);
    m_bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    m_bus = G_DBUS_CONNECTION(g_object_ref(m_bus));
    m_info = g_dbus_node_info_new_for_xml(k_introspection, nullptr);
    static const GDBusInterfaceVTable vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(m_bus, "/org/freedesktop/portal/desktop", m_info->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    GVariant* owned = g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", "org.freedesktop.portal.Desktop", 4u), nullptr,
                                                  G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (owned != nullptr) g_variant_unref(owned);
    ready.set_value();
    g_main_loop_run(m_loop);
    g_dbus_connection_call_sync(m_bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                "ReleaseName", g_variant_new("(s)", "org.freedesktop.portal.Desktop"), nullptr,
                                G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    g_dbus_connection_flush_sync(m_bus, nullptr, nullptr);
    g_object_unref(m_bus);
    g_object_unref(m_bus);
    g_dbus_node_info_unref(m_info);
    g_main_context_pop_thread_default(m_context);
    g_main_loop_unref(m_loop);
    g_main_context_unref(m_context);
  }

  static void on_call(GDBusConnection* bus, const gchar* sender, const gchar* path, const gchar*, const gchar* method,
                      GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
    auto* self = static_cast<FakePortal*>(data);
    if (std::string_view(method) == "Close") {
      // Recorded before the answer goes out, as every call here.
      {
        std::lock_guard lock(self->m_mutex);
        ++self->m_closes;
        self->m_calls.push_back(std::string("Close ") + path);
        self->m_changed.notify_all();
      }
      g_dbus_method_invocation_return_value(invocation, nullptr);
      return;
    }
    const gchar* parent = nullptr;
    const gchar* title = nullptr;
    GVariant* options = nullptr;
    g_variant_get(parameters, "(&s&s@a{sv})", &parent, &title, &options);
    const gchar* token = "";
    g_variant_lookup(options, "handle_token", "&s", &token);
    std::string sender_part = sender + 1;
    for (char& c : sender_part) {
      if (c == '.') c = '_';
    }
    const std::string request = "/org/freedesktop/portal/desktop/request/" + sender_part + "/" + token;
    gchar* printed = g_variant_print(options, FALSE);
    {
      std::lock_guard lock(self->m_mutex);
      self->m_calls.push_back(std::string(method) + " parent=" + parent + " title=" + title + " " + printed);
      self->m_changed.notify_all();
    }
    g_free(printed);
    g_variant_unref(options);
    static const GDBusInterfaceVTable request_vtable = {&FakePortal::on_call, nullptr, nullptr, {}};
    g_dbus_connection_register_object(bus, request.c_str(), self->m_info->interfaces[1], &request_vtable, self, nullptr,
                                      nullptr);
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(o)", request.c_str()));
    if (self->m_script == Script::Never) return;
    GVariantBuilder results;
    g_variant_builder_init(&results, G_VARIANT_TYPE_VARDICT);
    guint32 response = 0;
    if (self->m_script == Script::Paths) {
      const gchar* uris[] = {"file:///home/u/%D0%A4%D0%BE%D1%82%D0%BE/a%20b.png", "file:///tmp/c.txt", nullptr};
      g_variant_builder_add(&results, "{sv}", "uris", g_variant_new_strv(uris, -1));
    } else {
      response = self->m_script == Script::Cancel ? 1 : 2;
    }
    g_dbus_connection_emit_signal(bus, sender, request.c_str(), "org.freedesktop.portal.Request", "Response",
                                  g_variant_new("(ua{sv})", response, &results), nullptr);
  }

  Script m_script;
  std::thread m_thread;
  GMainContext* m_context = nullptr;
  GMainLoop* m_loop = nullptr;
  GDBusConnection* m_bus = nullptr;
  GDBusNodeInfo* m_info = nullptr;
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<std::string> m_calls;
  int m_closes = 0;
};

class FileChooserPortalTest : public test_support::PrivateSessionBusTest {};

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
  fake.wait_for_calls(1);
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
  fake.wait_for_closes(2);
  EXPECT_EQ(answers, 0);
  EXPECT_EQ(fake.calls().size(), 4u);  // two requests, two closes
}

TEST_F(FileChooserPortalTest, NoPortalOnTheBus) {
  FileChooserPortal portal;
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
      fake.wait_for_title(last_request.title);
    }
    closes = fake.wait_until_all_closed();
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

TEST_F(FileChooserPortalTest, DroppingTheReceiverClosesThePortalRequest) {
  FakePortal fake(FakePortal::Script::Never);
  auto platform = headless_platform();
  {
    quirn::PathsReceiver paths = platform->prompt_for_paths({});
    fake.wait_for_calls(1);
  }
  fake.wait_for_closes(1);
  EXPECT_EQ(fake.calls().size(), 2u);
}

}  // namespace
}  // namespace veska::linux_backend
