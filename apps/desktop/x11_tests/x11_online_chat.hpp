#pragma once

// The signed-in root view in a real 1280 × 800 window under Xvfb against the
// kit's fake chat service over HTTPS with the test CA: opened with the saved
// sign-in in place, driven through XTest as a user would.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "account_files_support.hpp"
#include "online_support.hpp"
#include "reading/fake_desktop.hpp"
#include "veska/desktop/account_files/store.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/client_core/link_preview/fetch.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/imaging/image.hpp"
#include "veska/imaging/quirn_decoder.hpp"
#include "veska/linux_backend/linux_platform.hpp"
#include "veska/platform/secret_service_store.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/runtime/clock.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/text_input.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview::x11_testing {

using veska::testing::FakeChatService;
using veska::testing::LoopbackServer;
using desktop::chat_preview::testing::person_id;

inline constexpr std::int64_t k_first_message_ms = 1'797'577'200'000;
/// The community "Клуб" and its text room "общий" of `serve_club`.
inline const std::string k_club = "c0000000-0000-4000-8000-000000000001";
inline const std::string k_general = "d0000000-0000-4000-8000-000000000001";

/// The real clock whose wall time starts at the view's fixed instant: what
/// the view stamps from its clock (a mute's end, say) and what the network
/// side compares with it are then the same day, as in the running program.
class WallFromViewClock final : public runtime::Clock {
 public:
  explicit WallFromViewClock(SystemTime start) : m_start(start), m_started(m_real->now()) {}
  [[nodiscard]] SteadyTime now() const override { return m_real->now(); }
  [[nodiscard]] SystemTime system_now() const override { return m_start + (m_real->now() - m_started); }
  std::uint64_t arm(SteadyTime deadline, runtime::Waker waker) override {
    return m_real->arm(deadline, std::move(waker));
  }
  void disarm(std::uint64_t id) noexcept override { m_real->disarm(id); }

 private:
  std::shared_ptr<runtime::Clock> m_real = runtime::real_clock();
  SystemTime m_start;
  SteadyTime m_started;
};

/// The view's fixed instant of these window tests.
inline const LocalClock::TimePoint k_view_time{std::chrono::seconds(1'797'498'300)};

struct OnlineChatOnX11 {
  testing::LocalAppData folders;
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  FakeChatService chats{*server, std::string(testing::k_account)};
  std::shared_ptr<client_core::FakeCredentialStore> store = std::make_shared<client_core::FakeCredentialStore>();
  std::shared_ptr<linux_backend::LinuxPlatform> platform = linux_backend::LinuxPlatform::create();
  std::shared_ptr<quirn::App> app;
  std::optional<quirn::Entity<ChatPreview>> view;
  ::Display* display = nullptr;
  quirn::Window* window = nullptr;
  unsigned long xid = 0;
  std::string anna;
  std::string boris;
  /// The sign-in is kept in the session's real Secret Service (inside the
  /// private keyring wrapper) instead of the in-memory store.
  bool real_keyring = false;
  /// A kit served by another process (a test of two clients): its origin and
  /// the PEM of its CA, used instead of the fixture's own server.
  std::optional<std::string> kit_origin;
  std::string kit_ca_pem;
  /// The saved sign-in's account and bearer token.
  std::string account = std::string(testing::k_account);
  std::string token = "saved-token";
  /// Where the window opens on the screen.
  quirn::Point window_origin{0, 0};
  /// The window draws its own title bar (with the call dock), as on Windows.
  bool custom_titlebar = false;

  OnlineChatOnX11() {
    (void)desktop::testing::scramble_protection();
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}});
    server->route("GET", "/api/v1/capabilities", {.chunks = {testing::capabilities_json({"messages.batch_details"})}});
    server->route("GET", "/api/v1/session", {.chunks = {testing::identity_json(101)}});
    chats.set_time_ms(k_first_message_ms);
    chats.add_conversation({.id = std::string(testing::k_account), .username = "alexey",
                            .display_name = "Алексей Петров"});
    anna = chats.add_conversation({.id = person_id(1), .username = "anna", .display_name = "Анна Смирнова"});
    boris = chats.add_conversation({.id = person_id(2), .username = "boris", .display_name = "Борис"});
    const std::string vera = chats.add_conversation({.id = person_id(3), .username = "vera", .display_name = "Вера"});
    chats.deliver(anna, person_id(1), "Привет! Как дела?");
    chats.add_history(boris, 70);
    chats.deliver(vera, person_id(3), "До завтра");
  }
  /// Keys a test put letters on: the server's map outlives the test, and
  /// the next tests of the program need spare keys of their own.
  std::vector<KeyCode> borrowed_keys;

  ~OnlineChatOnX11() {
    if (display != nullptr && !borrowed_keys.empty()) {
      for (const KeyCode code : borrowed_keys) {
        KeySym none = NoSymbol;
        XChangeKeyboardMapping(display, code, 1, &none, 1);
      }
      XSync(display, False);
    }
    server->stop();
  }
  OnlineChatOnX11(const OnlineChatOnX11&) = delete;
  OnlineChatOnX11& operator=(const OnlineChatOnX11&) = delete;

  [[nodiscard]] std::string origin() const { return kit_origin.value_or(server->base_url() + "/"); }
  [[nodiscard]] const ChatPreview& root() const { return app->read(*view); }

  /// Opens the online root view in a 1280 × 800 window with the focus, with
  /// the saved sign-in in place and the last origin naming the service.
  void open() {
    open_window();
    if (::testing::Test::HasFatalFailure()) return;
    save_sign_in();
  }

  /// Opens a new root view in a new 1280 × 800 window with the focus, as a
  /// start of the program on the data folder and the keyring as they are;
  /// the fixture's view and window are then the new ones.
  void open_window() {
    if (!app) {
      ASSERT_FALSE(platform->is_headless()) << platform->headless_reason();
      display = static_cast<::Display*>(platform->x_display());
      app = quirn::App::create(platform);
      // The icons are vector drawings the program's start gives a rasteriser;
      // without it every icon would be left out of what the window shows.
      imaging::install_quirn_image_decoder();
      ASSERT_TRUE(ui::ui_init(*app, ui::BuiltinFonts{}).has_value());
    }
    std::filesystem::create_directories(folders.installations());
    {
      std::FILE* file = std::fopen((folders.installations() / "last-origin").c_str(), "wb");
      ASSERT_NE(file, nullptr);
      const std::string text = origin();
      std::fwrite(text.data(), 1, text.size(), file);
      std::fclose(file);
    }
    quirn::WindowOptions options;
    options.title = "Veska";
    options.width = 1280;
    options.height = 800;
    options.origin = window_origin;
    options.hidden_title_bar = custom_titlebar;
    auto opened = app->open_window(options, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<ChatPreview>([&](ViewContext& cx) {
        NewViewArgs args;
        args.online = true;
        args.custom_titlebar = custom_titlebar;
        args.online_setup.http_options.system_roots = false;
        args.online_setup.http_options.extra_root_pem = kit_origin ? kit_ca_pem : server->ca_pem();
        args.online_setup.credentials = store;
        args.local_clock = LocalClock::fixed(k_view_time, "Europe/Moscow");
        args.online_setup.runtime_options.clock = std::make_shared<WallFromViewClock>(
            std::chrono::time_point_cast<runtime::Clock::Duration>(k_view_time));
        ChatPreview root = ChatPreview::new_view(std::move(args), cx);
        if (real_keyring) root.online->credentials = std::make_shared<platform::SecretServiceStore>(*root.online->runtime);
        return root;
      });
      return *view;
    });
    ASSERT_TRUE(opened.has_value());
    // The window just opened: another may be open beside it.
    window = app->window(opened->id());
    ASSERT_NE(window, nullptr);
    // The main window's hooks, as the desktop shell attaches them.
    app->update_entity(*view,
                       [&](ChatPreview& v, ViewContext& cx) { reading::track_window_attention(v, *window, cx); });
    xid = linux_backend::x11_window_info(window->platform_window())->xid;
    // No window manager here: wait until the window is viewable, then give it the focus.
    ASSERT_TRUE(wait_for("the mapped window", [&] {
      XWindowAttributes attributes{};
      XGetWindowAttributes(display, xid, &attributes);
      return attributes.map_state == IsViewable;
    }));
    XSetInputFocus(display, xid, RevertToParent, CurrentTime);
    XSync(display, False);
    window->element_context().set_recording(true);
    ASSERT_TRUE(wait_for("the active window", [&] { return window->is_active() && window->frame_count() >= 1; }));
  }

  void save_sign_in() {
    const client_core::Connection connection{
        client_core::InstanceInfo::deserialize(testing::instance_json()).value(), origin()};
    client_core::session::IssuedSession issued;
    issued.token = veska::Secret(token);
    issued.identity = client_core::session::Identity{
        protocol::Uuid::parse(account).value(), connection.info.installation_id,
        connection.info.installation_id, protocol::Uuid::parse(testing::k_session_id).value(), 100};
    const auto session = client_core::session::attach_session(connection, std::move(issued)).value();
    const auto record = client_core::session::SavedLogin::serialize(session).value();
    const std::string target =
        std::string(k_session_target_prefix) + session_key(folders.installations(), connection).value();
    auto written = root().online->runtime->block_on(root().online->credentials->write_credentials(
        target, std::string(testing::k_session_id), client_core::SecretText::copy_of(record.expose())));
    ASSERT_TRUE(written.has_value() && written->has_value());
  }

  /// The signed-in account's preferences file as it now reads; none before
  /// the account's files are read, or when it cannot be read.
  [[nodiscard]] std::optional<Preferences> filed_preferences() const {
    if (!root().online || !root().online->account_files) return std::nullopt;
    auto stored = AccountFiles::read_preferences(AccountFiles::preferences_path(*root().online->account_files));
    if (!stored) return std::nullopt;
    return std::move(*stored);
  }

  /// Rounds of the loop until `done` holds, failing with `what` after fifteen
  /// real seconds.
  template <class F>
  [[nodiscard]] bool wait_for(std::string_view what, F&& done) {
    return desktop::testing::run_loop_until(*platform, what, std::chrono::seconds(15), std::forward<F>(done));
  }
  /// Waits for a frame that drew what the view now holds.
  [[nodiscard]] bool drawn(std::string_view what) {
    const std::uint64_t before = window->frame_count();
    window->refresh();
    return wait_for(what, [&] { return window->frame_count() > before && !window->is_dirty(); });
  }

  [[nodiscard]] std::optional<std::size_t> line_of(std::string_view id) const {
    const auto& lines = window->element_context().dump_lines();
    const std::string needle = "#" + std::string(id) + " ";
    for (std::size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].text.find(needle) != std::string::npos) return i;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool drawn_inside(std::string_view id, std::string_view needle) const {
    const auto& lines = window->element_context().dump_lines();
    const auto at = line_of(id);
    if (!at) return false;
    for (std::size_t i = *at + 1; i < lines.size() && lines[i].depth > lines[*at].depth; ++i) {
      if (lines[i].text.find(needle) != std::string::npos) return true;
    }
    return false;
  }

  /// The service offers communities: "Клуб" with its text room "общий",
  /// the user and Борис its members.
  void serve_club() {
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "communities"})}});
    chats.put_community({.id = k_club, .name = "Клуб", .members = 2});
    chats.put_room({.id = k_general, .community = k_club, .name = "общий"});
    chats.set_members(k_club, {{.account_id = std::string(testing::k_account), .display_name = "Алексей Петров"},
                               {.account_id = person_id(2), .display_name = "Борис"}});
  }

  /// The chat of the server text room `name` of community `community`, once listed.
  [[nodiscard]] std::optional<std::size_t> room_chat(std::size_t community, std::string_view name) const {
    if (community >= root().communities.size()) return std::nullopt;
    for (const RoomEntry& room : root().communities[community].rooms) {
      if (room.name == name && room.history && !room.deleted) return room.chat_index;
    }
    return std::nullopt;
  }

  /// Opens room `name` of community `community` as a user does: a click on
  /// the community's entry in the conversation list, then one on the room in
  /// its list. The room's chat, or nothing after a failure.
  [[nodiscard]] std::optional<std::size_t> open_room(std::size_t community, std::string_view name) {
    std::optional<std::size_t> chat;
    const std::string entry = "community-" + std::to_string(community);
    if (!wait_for("the community's rooms and its entry", [&] {
          chat = room_chat(community, name);
          return chat && !window->is_dirty() && line_of(entry).has_value();
        })) {
      return std::nullopt;
    }
    click(entry);
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    const std::string row = "room-" + std::to_string(*chat);
    if (!wait_for("the room list", [&] { return !window->is_dirty() && line_of(row).has_value(); })) return std::nullopt;
    // The list fades in; a press lands once it is whole.
    if (!revealed("the room list's reveal")) return std::nullopt;
    click(row);
    if (::testing::Test::HasFatalFailure()) return std::nullopt;
    if (!wait_for("the opened room", [&] { return root().selected_chat == chat; })) return std::nullopt;
    return chat;
  }

  /// The banner window once it is mapped and drawn whole, else null.
  [[nodiscard]] quirn::Window* shown_banner() const {
    const auto& queue = root().banner_queue;
    if (!queue || !app->read(*queue).banner_window) return nullptr;
    quirn::Window* banner = app->window(*app->read(*queue).banner_window);
    if (banner == nullptr) return nullptr;
    XWindowAttributes attributes{};
    XGetWindowAttributes(display, linux_backend::x11_window_info(banner->platform_window())->xid, &attributes);
    return attributes.map_state == IsViewable && banner->frame_count() >= 1 && !banner->is_dirty() ? banner : nullptr;
  }

  /// Gives the focus to the desktop and waits until the window knows it
  /// is inactive.
  [[nodiscard]] bool leave_window() {
    XSetInputFocus(display, DefaultRootWindow(display), RevertToNone, CurrentTime);
    XSync(display, False);
    return wait_for("the inactive window", [&] { return !window->is_active() && !root().banners_suppressed; });
  }

  /// `steps` notches of the mouse wheel up (X button 4) or down (5) over
  /// the middle of `#id` as last drawn.
  void wheel_up(std::string_view id, int steps) { wheel(id, steps, 4); }
  void wheel_down(std::string_view id, int steps) { wheel(id, steps, 5); }
  void wheel(std::string_view id, int steps, unsigned button) {
    point_at(id);
    if (::testing::Test::HasFatalFailure()) return;
    for (int step = 0; step < steps; ++step) {
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, CurrentTime);
    }
    XSync(display, False);
  }

  /// Closes the main window and waits until the app holds none.
  void close() {
    app->update([&](quirn::App& cx) { cx.close_window(window->id()); });
    EXPECT_TRUE(wait_for("the closed window", [&] { return app->window_ids().empty(); }));
  }

  /// The dump of the last frame, for a failure's message.
  [[nodiscard]] std::string dump() const {
    std::string lines;
    for (const auto& line : window->element_context().dump_lines()) lines += line.text + "\n";
    return lines;
  }

  /// Where `#id` was last drawn, in window coordinates.
  struct Bounds {
    float x = 0, y = 0, width = 0, height = 0;
  };
  [[nodiscard]] std::optional<Bounds> bounds_of(std::string_view id) const {
    const auto at = line_of(id);
    if (!at) return std::nullopt;
    const std::string& line = window->element_context().dump_lines()[*at].text;
    const std::size_t start = line.find("#" + std::string(id) + " ") + id.size() + 2;
    Bounds b;
    if (std::sscanf(line.c_str() + start, "%f,%f %fx%f", &b.x, &b.y, &b.width, &b.height) != 4) return std::nullopt;
    return b;
  }
  /// Moves the pointer onto the middle of `#id` as last drawn.
  void point_at(std::string_view id) {
    const auto b = bounds_of(id);
    ASSERT_TRUE(b.has_value()) << id;
    const auto place = desktop::testing::x11_screen_geometry(display, xid);
    ASSERT_TRUE(place.has_value());
    const float scale = window->scale_factor();
    XTestFakeMotionEvent(display, DefaultScreen(display), place->x + static_cast<int>((b->x + b->width / 2) * scale),
                         place->y + static_cast<int>((b->y + b->height / 2) * scale), CurrentTime);
  }
  /// Moves the pointer onto the middle of `#id` as last drawn and clicks
  /// there with `button` (1 the left, 3 the right).
  void click(std::string_view id, unsigned button = 1) {
    point_at(id);
    if (::testing::Test::HasFatalFailure()) return;
    XTestFakeButtonEvent(display, button, True, CurrentTime);
    XTestFakeButtonEvent(display, button, False, CurrentTime);
    XSync(display, False);
  }
  /// Waits a quarter second of frames: an opened menu or dialog grows in
  /// for up to 200 ms, and only once it is whole do the bounds a click aims
  /// at (the last frame's) lie where the press lands (where it comes to rest).
  [[nodiscard]] bool revealed(std::string_view what) {
    const auto shown = std::chrono::steady_clock::now();
    return wait_for(what, [&] {
      return std::chrono::steady_clock::now() - shown > std::chrono::milliseconds(250) && !window->is_dirty();
    });
  }

  void press(KeyCode code, bool shift) {
    const KeyCode shift_code = XKeysymToKeycode(display, XK_Shift_L);
    if (shift) XTestFakeKeyEvent(display, shift_code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, CurrentTime);
    if (shift) XTestFakeKeyEvent(display, shift_code, False, CurrentTime);
    XSync(display, False);
  }

  /// Types "Привет" into `composer` on keys mapped to the Russian letters
  /// (pairs of lower and upper case).
  void type_privet(const quirn::Entity<ui::TextInput>& composer) {
    const KeySym letters[][2] = {{XK_Cyrillic_pe, XK_Cyrillic_PE}, {XK_Cyrillic_er, XK_Cyrillic_ER},
                                 {XK_Cyrillic_i, XK_Cyrillic_I},   {XK_Cyrillic_ve, XK_Cyrillic_VE},
                                 {XK_Cyrillic_ie, XK_Cyrillic_IE}, {XK_Cyrillic_te, XK_Cyrillic_TE}};
    const std::vector<KeyCode> codes = spare_keycodes(std::size(letters));
    ASSERT_EQ(codes.size(), std::size(letters));
    for (std::size_t i = 0; i < codes.size(); ++i) {
      KeySym pair[2] = {letters[i][0], letters[i][1]};
      XChangeKeyboardMapping(display, codes[i], 2, pair, 1);
    }
    XSync(display, False);
    // The platform reads the new map from its notice before the keys come.
    ASSERT_TRUE(drawn("the frame after the new key map"));
    for (std::size_t i = 0; i < codes.size(); ++i) press(codes[i], i == 0);
    ASSERT_TRUE(wait_for("the typed text", [&] { return app->read(composer).text() == "Привет"; }))
        << app->read(composer).text();
  }

  /// Keycodes the server's map leaves without a symbol, for the letters a
  /// US map lacks; they are given back when the test ends.
  [[nodiscard]] std::vector<KeyCode> spare_keycodes(std::size_t count) {
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_code);
    std::vector<KeyCode> spare;
    for (int code = last; code >= first && spare.size() < count; --code) {
      bool empty = true;
      for (int i = 0; i < per_code; ++i) empty = empty && map[(code - first) * per_code + i] == NoSymbol;
      if (empty) spare.push_back(static_cast<KeyCode>(code));
    }
    XFree(map);
    borrowed_keys.insert(borrowed_keys.end(), spare.begin(), spare.end());
    return spare;
  }
};

}  // namespace veska::desktop::chat_preview::x11_testing
