// The voice overlay and the participant menu between two client processes,
// end to end under openbox on a screen split into two monitors: A calls B
// (each microphone a 440 Hz sine), B accepts; A turns its microphone off
// and minimises its window, and the overlay shows both people, B with the
// speaking ring; A drags it onto the right monitor, brings the window back
// from the overlay's button, right-clicks B's tile and raises B to 150 %
// (kept in the account's peer_levels). A hangs up and calls again;
// minimised once more, the overlay opens where it was dropped. After that
// call B joins the voice room of "Зал" and A joins it after B (both
// processes' media through one room media server on our own stack, which
// forwards each one's voice to the other on its slot); minimised, A's
// overlay opens where it was dropped and lists the room's two people with
// the ring of B's microphone; A leaves the room and joins it again, and the
// overlay opens there once more. A pops
// the call out, finds the room list naming the user
// once and B by name, right-clicks B's row there and from "Пригласить на
// сервер" sends B an invitation to "Клуб": B's chat with A shows its card. Kept
// beside the build: screenshots/k11-two-clients-overlay.png (A's overlay,
// B speaking), k11-two-clients-room-overlay.png (the room's overlay),
// k11-two-clients-menu.png (A's participant menu in the room)
// and k11-two-clients-invitation.png (B's chat).
//
// The two kits stand for one service: the parent hands each message A's
// kit stored for B to B's kit, an invitation's link rewritten to B's kit's
// address.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/calls/voice_overlay.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/ui/settings_slider.hpp"
#include "veska/desktop/overlay_position.hpp"
#include "veska/linux_backend/testing/window_manager.hpp"
#include "veska/media/testing/fake_room_server.hpp"
#include "veska/testing/coturn.hpp"
#include "veska/testing/fake_call_service.hpp"
#include "two_client_sides.hpp"

#include <X11/extensions/Xrandr.h>

namespace veska::desktop::chat_preview::x11_testing {
namespace {

using namespace std::chrono;
namespace fs = std::filesystem;

const std::string k_account_a = std::string(testing::k_account);
const std::string k_account_b = person_id(2);
constexpr std::string_view k_token_a = "token-a";
constexpr std::string_view k_token_b = "token-b";
/// The community A owns and invites B into.
const std::string k_club_id = "00000000-0000-4000-8000-00000000c1ab";
const std::string k_hall_id = "00000000-0000-4000-8000-0000000000a1";
const std::string k_hall_voice_id = "00000000-0000-4000-8000-0000000000a2";
const std::string k_hall_call_id = "00000000-0000-4000-8000-0000000000a3";
constexpr seconds k_child_limit{240};
/// Each kit lists the room's call with the other in slot 1: the room's media
/// server names each one's voice so to the other.
constexpr std::uint16_t k_other_slot = 1;

/// Splits the screen into a left monitor holding the screen's output and a
/// right one of none, each half the width; gives the screen back its own
/// monitor when it ends.
struct TwoMonitors {
  ::Display* display = nullptr;
  explicit TwoMonitors(::Display* on) : display(on) {
    const ::Window root = DefaultRootWindow(display);
    XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, root);
    if (resources == nullptr || resources->noutput < 1) {
      if (resources != nullptr) XRRFreeScreenResources(resources);
      return;
    }
    const int width = DisplayWidth(display, DefaultScreen(display));
    const int height = DisplayHeight(display, DefaultScreen(display));
    const auto add = [&](const char* name, int x, RROutput* output) {
      XRRMonitorInfo* monitor = XRRAllocateMonitor(display, output != nullptr ? 1 : 0);
      monitor->name = XInternAtom(display, name, False);
      monitor->primary = output != nullptr;
      monitor->x = x;
      monitor->y = 0;
      monitor->width = width / 2;
      monitor->height = height;
      monitor->mwidth = 254;
      monitor->mheight = 286;
      if (output != nullptr) monitor->outputs[0] = *output;
      XRRSetMonitor(display, root, monitor);
      XRRFreeMonitors(monitor);
    };
    add("VESKA-LEFT", 0, &resources->outputs[0]);
    add("VESKA-RIGHT", width / 2, nullptr);
    XRRFreeScreenResources(resources);
    XSync(display, False);
  }
  ~TwoMonitors() {
    for (const char* name : {"VESKA-LEFT", "VESKA-RIGHT"}) {
      XRRDeleteMonitor(display, DefaultRootWindow(display), XInternAtom(display, name, False));
    }
    XSync(display, False);
  }
  TwoMonitors(const TwoMonitors&) = delete;
  TwoMonitors& operator=(const TwoMonitors&) = delete;
};

struct Side : TwoClientSide {
  [[nodiscard]] static std::optional<std::string> line_in(quirn::Window& window, std::string_view needle) {
    for (const auto& line : window.element_context().dump_lines()) {
      if (line.text.find(needle) != std::string::npos) return line.text;
    }
    return std::nullopt;
  }
  [[nodiscard]] bool drawn(std::string_view needle) const { return line_in(*chat.window, needle).has_value(); }
  [[nodiscard]] static unsigned long xid_of(quirn::Window& window) {
    return linux_backend::x11_window_info(window.platform_window())->xid;
  }
  [[nodiscard]] bool viewable(unsigned long xid) const {
    XWindowAttributes attributes{};
    return XGetWindowAttributes(chat.display, xid, &attributes) && attributes.map_state == IsViewable;
  }
  /// The id of the first tile of a person other than the user, if drawn.
  [[nodiscard]] std::optional<std::string> peer_tile() const {
    const auto line = line_in(*chat.window, "#call-peer");
    if (!line) return std::nullopt;
    const std::size_t at = line->find("#call-peer");
    return line->substr(at + 1, line->find(' ', at) - at - 1);
  }
  /// The overlay once mapped and drawn whole with `rows` people, else null.
  [[nodiscard]] quirn::Window* shown_overlay(std::size_t rows) const {
    const auto& state = chat.root().call_surface_state;
    quirn::Window* overlay =
        state && state->voice_overlay_window ? chat.app->window(*state->voice_overlay_window) : nullptr;
    if (overlay == nullptr) return nullptr;
    if (!overlay->element_context().recording()) {
      overlay->element_context().set_recording(true);
      overlay->refresh();
      return nullptr;
    }
    const std::string last_row = "#overlay-participant-" + std::to_string(rows - 1) + " ";
    const std::string past = "#overlay-participant-" + std::to_string(rows) + " ";
    return viewable(xid_of(*overlay)) && overlay->frame_count() >= 1 && !overlay->is_dirty() &&
                   line_in(*overlay, last_row) && !line_in(*overlay, past)
               ? overlay
               : nullptr;
  }
  /// Moves the pointer onto the middle of `#id` as last drawn in `window`.
  void point_in(quirn::Window& window, std::string_view id) {
    const auto line = line_in(window, "#" + std::string(id) + " ");
    ASSERT_TRUE(line.has_value()) << id;
    float x = 0, y = 0, width = 0, height = 0;
    const std::size_t start = line->find("#" + std::string(id) + " ") + id.size() + 2;
    ASSERT_EQ(std::sscanf(line->c_str() + start, "%f,%f %fx%f", &x, &y, &width, &height), 4) << *line;
    const auto place = desktop::testing::x11_screen_geometry(chat.display, xid_of(window));
    ASSERT_TRUE(place.has_value());
    const float scale = window.scale_factor();
    XTestFakeMotionEvent(chat.display, DefaultScreen(chat.display), place->x + static_cast<int>((x + width / 2) * scale),
                         place->y + static_cast<int>((y + height / 2) * scale), CurrentTime);
    XSync(chat.display, False);
  }
  /// Lets the window's loop run for `pause`.
  void rest(milliseconds pause) {
    auto woke = std::make_shared<bool>(false);
    chat.platform->dispatcher().dispatch_after(pause, quirn::Runnable::from_fn([woke] { *woke = true; }));
    chat.platform->run_until([&] { return *woke; });
  }
  /// Runs the loop until `done`, whether or not the main window draws (a
  /// minimised one does not).
  [[nodiscard]] bool wait(std::string_view what, seconds limit, auto done) {
    return desktop::testing::run_loop_until(*chat.platform, what, limit, done);
  }
  /// Minimises the main window as the window manager's button does.
  void minimise() {
    XIconifyWindow(chat.display, chat.xid, DefaultScreen(chat.display));
    XSync(chat.display, False);
  }
};

/// A calls B from the chat's header and waits for the conversation.
void call_b(Side& side) {
  side.chat.click("voice");
  ASSERT_TRUE(side.until("the conversation", seconds(60), [&] {
    return side.drawn("\"Разговор\"") && side.peer_tile().has_value();
  })) << side.chat.dump();
}

/// A minimises its window; the overlay opens with both people, B first.
quirn::Window* overlay_after_minimising(Side& side) {
  side.minimise();
  quirn::Window* overlay = nullptr;
  const bool shown = side.wait("the overlay with both people", seconds(20), [&] {
    overlay = side.shown_overlay(2);
    return overlay != nullptr && side.chat.window->is_hidden();
  });
  EXPECT_TRUE(shown) << side.chat.dump();
  return shown ? overlay : nullptr;
}

/// From the overlay's own button the main window comes back, the overlay goes.
void restore_from_the_overlay(Side& side, quirn::Window& overlay) {
  ASSERT_NO_FATAL_FAILURE(side.point_in(overlay, "overlay-restore"));
  XTestFakeButtonEvent(side.chat.display, 1, True, CurrentTime);
  XTestFakeButtonEvent(side.chat.display, 1, False, CurrentTime);
  XSync(side.chat.display, False);
  ASSERT_TRUE(side.wait("the main window back, the overlay gone", seconds(20), [&] {
    return side.viewable(side.chat.xid) && !side.chat.window->is_hidden() &&
           !side.chat.root().call_surface_state->voice_overlay_window && side.chat.app->window_ids().size() == 1;
  })) << side.chat.dump();
}

/// Right-clicks B's tile and waits for the participant menu.
void open_menu_on_b(Side& side) {
  std::optional<std::string> tile;
  ASSERT_TRUE(side.until("B's tile", seconds(15), [&] {
    tile = side.peer_tile();
    return tile.has_value();
  })) << side.chat.dump();
  side.chat.click(*tile, 3);
  ASSERT_TRUE(side.until("the participant menu", seconds(15), [&] {
    return side.drawn("#voice-context-menu ") && side.drawn("#peer-volume ") &&
           side.chat.root().call_surface_state->participant_menu.volume.has_value();
  })) << side.chat.dump();
}

/// Opens "Зал" and clicks its voice room's row (`row_id` is set to its id);
/// returns once the room's media is connected.
void join_the_hall(Side& side, std::string* row_id = nullptr) {
  std::optional<std::size_t> hall;
  std::optional<std::size_t> room;
  ASSERT_TRUE(side.until("Зал and its voice room", seconds(15), [&] {
    const auto& communities = side.chat.root().communities;
    for (std::size_t i = 0; i < communities.size(); ++i) {
      if (communities[i].name != "Зал") continue;
      hall = i;
      for (const RoomEntry& entry : communities[i].rooms) {
        if (entry.voice) room = entry.chat_index;
      }
    }
    return hall && room && side.chat.line_of("community-" + std::to_string(*hall));
  })) << side.chat.dump();
  side.chat.click("community-" + std::to_string(*hall));
  const std::string row = "room-" + std::to_string(*room);
  if (row_id != nullptr) *row_id = row;
  ASSERT_TRUE(side.until("the room list", seconds(15), [&] { return side.chat.line_of(row).has_value(); }));
  ASSERT_TRUE(side.chat.revealed("the room list's reveal"));
  side.chat.click(row);
  ASSERT_TRUE(side.until("the connected room", seconds(60), [&] {
    const auto& session = side.chat.root().community_view->voice_session;
    return session && session->connected;
  })) << side.chat.dump();
}

/// A joins the voice room of "Зал", where B sits (B's own process, its
/// voice through the room's media server), sees the room's overlay with B
/// speaking, and a right click on B's row in the room list opens the
/// participant menu, whose "Пригласить на сервер" sends B an invitation to
/// "Клуб". The room's overlay opens where the direct call's was dropped.
void invite_b_from_the_voice_room(Side& side, const desktop::testing::ScreenGeometry& dropped) {
  ASSERT_TRUE(side.met("b", "in-room", seconds(90)));
  std::string room_row;
  ASSERT_NO_FATAL_FAILURE(join_the_hall(side, &room_row));
  // B's microphone reaches A through the room's media server on B's slot.
  ASSERT_TRUE(side.until("B speaking in the connected room", seconds(30), [&] {
    const auto& session = side.chat.root().community_view->voice_session;
    return session && session->connected && side.peer_tile().has_value() &&
           std::ranges::any_of(session->peers, [](const auto& peer) { return peer.speaking; });
  })) << side.chat.dump();
  // A's own microphone off: the only voice left in the room is B's.
  side.chat.click("Выключить микрофон");
  ASSERT_TRUE(side.until("the own microphone off", seconds(10), [&] { return side.drawn("#Включить микрофон "); }));
  // Minimised, the overlay lists the room: the user, muted and never ringed,
  // then B with the speaking ring.
  quirn::Window* overlay = overlay_after_minimising(side);
  ASSERT_NE(overlay, nullptr);
  std::optional<calls::VoiceOverlayModel> model;
  ASSERT_TRUE(side.wait("B's speaking ring in the room's overlay", seconds(30), [&] {
    model = calls::voice_overlay_model(side.chat.root());
    overlay = side.shown_overlay(2);
    return overlay != nullptr && model && model->participants.size() == 2 && model->participants[1].speaking &&
           !model->participants[0].speaking;
  })) << (model ? std::to_string(model->participants.size()) + " people" : "no model");
  EXPECT_TRUE(model->participants[0].is_self);
  EXPECT_TRUE(model->participants[0].muted);
  EXPECT_EQ(model->participants[1].name, "Борис");
  ASSERT_TRUE(side.wait("the room's overlay at the dropped place", seconds(10), [&] {
    const auto at = desktop::testing::x11_screen_geometry(side.chat.display, Side::xid_of(*overlay));
    return at && at->x == dropped.x && at->y == dropped.y;
  }));
  desktop::testing::save_x11_screenshot(side.chat.display, Side::xid_of(*overlay),
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k11-two-clients-room-overlay.png");
  ASSERT_NO_FATAL_FAILURE(restore_from_the_overlay(side, *overlay));
  // A leaves the room and joins it again: minimised, the overlay opens at
  // the same place, B still ringing.
  side.chat.click("Завершить звонок");
  ASSERT_TRUE(side.until("the room left", seconds(30), [&] {
    return !side.drawn("#voice-scene ") && side.chat.line_of(room_row).has_value() &&
           !side.chat.root().call_surface_state->joined_room;
  })) << side.chat.dump();
  side.chat.click(room_row);
  ASSERT_TRUE(side.until("the room joined again, B speaking", seconds(60), [&] {
    const auto& session = side.chat.root().community_view->voice_session;
    return session && session->connected && side.peer_tile().has_value() &&
           std::ranges::any_of(session->peers, [](const auto& peer) { return peer.speaking; });
  })) << side.chat.dump();
  overlay = overlay_after_minimising(side);
  ASSERT_NE(overlay, nullptr);
  ASSERT_TRUE(side.wait("the rejoined room's overlay at the dropped place, B ringing", seconds(30), [&] {
    model = calls::voice_overlay_model(side.chat.root());
    overlay = side.shown_overlay(2);
    const auto at = overlay != nullptr
                        ? desktop::testing::x11_screen_geometry(side.chat.display, Side::xid_of(*overlay))
                        : std::nullopt;
    return at && at->x == dropped.x && at->y == dropped.y && model && model->participants.size() == 2 &&
           model->participants[1].speaking;
  }));
  ASSERT_NO_FATAL_FAILURE(restore_from_the_overlay(side, *overlay));
  // With the call in its own window, the main window's room list shows who
  // is in the room; B's row there takes the right press, the server's menu
  // beneath it does not.
  side.chat.click("call-popout-toggle");
  std::optional<std::string> b_row;
  int rows = 0;
  int own_rows = 0;
  ASSERT_TRUE(side.until("B's row in the room list", seconds(15), [&] {
    b_row.reset();
    rows = 0;
    own_rows = 0;
    for (int n = 0; n < 8; ++n) {
      const std::string id = "voice-participant-" + std::to_string(n);
      if (!side.chat.line_of(id)) continue;
      ++rows;
      if (side.chat.drawn_inside(id, "\"" + chat_rules::own_display_name(side.chat.root()) + "\"")) ++own_rows;
      if (side.chat.drawn_inside(id, "\"Борис\"")) b_row = id;
    }
    return b_row.has_value() && !side.drawn("#voice-scene ");
  })) << side.chat.dump();
  EXPECT_EQ(rows, 2) << "the user and B, each once";
  EXPECT_EQ(own_rows, 1);
  side.chat.click(*b_row, 3);
  ASSERT_TRUE(side.until("the participant menu's invitation row", seconds(15), [&] {
    return side.drawn("#voice-context-menu ") && side.drawn("#voice-peer-invite ");
  })) << side.chat.dump();
  EXPECT_FALSE(side.drawn("\"Покинуть сервер\"")) << "the server's menu opened too";
  // The level set in the direct call is B's here too.
  const auto& room_menu = side.chat.root().call_surface_state->participant_menu;
  ASSERT_TRUE(room_menu.volume.has_value());
  EXPECT_EQ(room_menu.volume->read(*side.chat.app).value(), 150);
  desktop::testing::save_x11_screenshot(side.chat.display, side.chat.xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k11-two-clients-menu.png");
  side.chat.click("voice-peer-invite");
  const std::string club_row = "voice-invite-" + k_club_id;
  ASSERT_TRUE(side.until("the picker", seconds(15), [&] { return side.chat.line_of(club_row).has_value(); }))
      << side.chat.dump();
  side.chat.click(club_row);
  ASSERT_TRUE(side.until("the invitation sent", seconds(20), [&] {
    return side.chat.drawn_inside(club_row, "Отправлено");
  })) << side.chat.dump();
  side.mark("invited");
  ASSERT_TRUE(side.met("b", "invitation-seen", seconds(60)));
  side.chat.click("close-voice-invite-picker");
  ASSERT_TRUE(side.until("the picker closed", seconds(10), [&] { return !side.drawn("#voice-invite-picker "); }));
}

void run_caller(Side& side) {
  const TwoMonitors monitors(side.chat.display);
  const std::vector<quirn::PlatformDisplay> displays = side.chat.platform->displays();
  ASSERT_EQ(displays.size(), 2U);
  const auto right =
      std::find_if(displays.begin(), displays.end(), [](const auto& d) { return d.bounds.origin.x > 0; });
  ASSERT_NE(right, displays.end());
  std::optional<std::size_t> peer;
  ASSERT_TRUE(side.until("B's chat and the call service", seconds(30), [&] {
    const auto& state = side.chat.root().call_surface_state;
    peer = side.chat_titled("Борис");
    return peer && side.chat.line_of("chat-" + std::to_string(*peer)) && state && state->direct_call.has_value() &&
           !side.chat.root().communities.empty();
  })) << side.chat.dump();
  side.chat.click("chat-" + std::to_string(*peer));
  ASSERT_TRUE(side.until("the chat's header", seconds(15), [&] { return side.drawn("#voice "); }));
  ASSERT_TRUE(side.met("b", "ready"));
  ASSERT_NO_FATAL_FAILURE(call_b(side));
  side.chat.click("Выключить микрофон");
  ASSERT_TRUE(side.until("the own microphone off", seconds(10), [&] { return side.drawn("#Включить микрофон "); }));

  // Minimised: the overlay lists B first, speaking, and the user, muted
  // and so never ringed.
  quirn::Window* overlay = overlay_after_minimising(side);
  ASSERT_NE(overlay, nullptr);
  std::optional<calls::VoiceOverlayModel> model;
  ASSERT_TRUE(side.wait("B's speaking ring", seconds(30), [&] {
    model = calls::voice_overlay_model(side.chat.root());
    overlay = side.shown_overlay(2);
    return overlay != nullptr && model && model->participants.size() == 2 && model->participants[0].speaking;
  })) << (model && !model->participants.empty() ? model->participants[0].name : "no model");
  EXPECT_EQ(model->participants[0].name, "Борис");
  EXPECT_TRUE(model->participants[1].is_self);
  EXPECT_FALSE(model->participants[1].speaking);
  EXPECT_TRUE(model->participants[1].muted);
  desktop::testing::save_x11_screenshot(side.chat.display, Side::xid_of(*overlay),
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k11-two-clients-overlay.png");

  // Dragged by its list onto the right monitor, in steps as a hand does.
  const unsigned long overlay_xid = Side::xid_of(*overlay);
  ASSERT_NO_FATAL_FAILURE(side.point_in(*overlay, "voice-overlay-list"));
  XTestFakeButtonEvent(side.chat.display, 1, True, CurrentTime);
  XSync(side.chat.display, False);
  side.rest(milliseconds(50));
  for (int step = 1; step <= 20; ++step) {
    XTestFakeRelativeMotionEvent(side.chat.display, 60, 15, CurrentTime);
    XSync(side.chat.display, False);
    side.rest(milliseconds(15));
  }
  XTestFakeButtonEvent(side.chat.display, 1, False, CurrentTime);
  XSync(side.chat.display, False);
  const fs::path saved = side.chat.folders.root() / "Veska" / "voice-overlay-v1.json";
  std::optional<SavedOverlayPos> position;
  ASSERT_TRUE(side.wait("the saved position on the right monitor", seconds(20), [&] {
    position = SavedOverlayPos::from_json(read_file(saved));
    return position && position->display == protocol::Uuid(right->uuid);
  })) << read_file(saved);
  const auto dropped = desktop::testing::x11_screen_geometry(side.chat.display, overlay_xid);
  ASSERT_TRUE(dropped.has_value());
  EXPECT_GE(dropped->x, right->bounds.origin.x);

  ASSERT_NO_FATAL_FAILURE(restore_from_the_overlay(side, *overlay));
  // The keys go to A's window, as after a user's click in it.
  XSetInputFocus(side.chat.display, side.chat.xid, RevertToParent, CurrentTime);
  XSync(side.chat.display, False);
  ASSERT_TRUE(side.until("A's window active", seconds(10), [&] { return side.chat.window->is_active(); }));

  // B at 150 %: the menu's slider has the keyboard as it opens.
  ASSERT_NO_FATAL_FAILURE(open_menu_on_b(side));
  const auto slider_value = [&] {
    return side.chat.root().call_surface_state->participant_menu.volume->read(*side.chat.app).value();
  };
  const KeyCode right_key = XKeysymToKeycode(side.chat.display, XK_Right);
  for (int press = 0; press < 200 && slider_value() < 150; ++press) {
    const auto before = slider_value();
    side.chat.press(right_key, false);
    ASSERT_TRUE(side.until("the slider's step", seconds(10), [&] { return slider_value() != before; }))
        << "at " << int(before) << "\n" << side.chat.dump();
  }
  ASSERT_EQ(slider_value(), 150);
  side.chat.press(XKeysymToKeycode(side.chat.display, XK_Escape), false);
  ASSERT_TRUE(side.until("the menu closed", seconds(10), [&] { return !side.drawn("#voice-context-menu "); }));
  const protocol::Uuid b_id = *protocol::Uuid::parse(k_account_b);
  std::optional<std::uint8_t> kept;
  ASSERT_TRUE(side.until("150 % kept for B", seconds(20), [&] {
    const auto preferences = side.chat.filed_preferences();
    if (!preferences) return false;
    const auto level = preferences->peer_levels.find(b_id);
    if (level != preferences->peer_levels.end()) kept = level->second;
    return kept == 150;
  })) << (kept ? int(*kept) : -1);

  // Ended and called again: minimised, the overlay opens where it was dropped.
  side.chat.click("Завершить звонок");
  ASSERT_TRUE(side.until("the call's end", seconds(30), [&] { return !side.drawn("#voice-scene "); }))
      << side.chat.dump();
  side.mark("ended");
  ASSERT_TRUE(side.met("b", "ready-again"));
  ASSERT_NO_FATAL_FAILURE(call_b(side));
  overlay = overlay_after_minimising(side);
  ASSERT_NE(overlay, nullptr);
  // Placed after its first frame: it stands where it was dropped.
  ASSERT_TRUE(side.wait("the overlay at the dropped place", seconds(10), [&] {
    const auto at = desktop::testing::x11_screen_geometry(side.chat.display, Side::xid_of(*overlay));
    return at && at->x == dropped->x && at->y == dropped->y;
  }));
  const auto again = desktop::testing::x11_screen_geometry(side.chat.display, Side::xid_of(*overlay));
  ASSERT_TRUE(again.has_value());
  EXPECT_EQ(again->x, dropped->x);
  EXPECT_EQ(again->y, dropped->y);
  ASSERT_NO_FATAL_FAILURE(restore_from_the_overlay(side, *overlay));
  side.chat.click("Завершить звонок");
  ASSERT_TRUE(side.until("the second call's end", seconds(30), [&] { return !side.drawn("#voice-scene "); }));
  side.mark("done");
  ASSERT_NO_FATAL_FAILURE(invite_b_from_the_voice_room(side, *dropped));
  ASSERT_TRUE(side.met("b", "closed"));
}

/// B accepts the incoming call as it rings.
void accept_call(Side& side) {
  ASSERT_TRUE(side.until("the incoming call", seconds(60), [&] { return side.drawn("#accept-incoming-call "); }))
      << side.chat.dump();
  ASSERT_TRUE(side.chat.revealed("the dialog's reveal"));
  side.chat.click("accept-incoming-call");
  ASSERT_TRUE(side.until("the conversation", seconds(60), [&] {
    return !side.drawn("#incoming-call-dialog ") && side.drawn("\"Разговор\"");
  })) << side.chat.dump();
}

void run_callee(Side& side) {
  ASSERT_TRUE(side.until("the call service", seconds(30), [&] {
    const auto& state = side.chat.root().call_surface_state;
    return state && state->direct_call && state->direct_call->call_marker &&
           state->direct_call->call_marker->get().has_value();
  }));
  // B speaks: its daemon's default microphone is a 440 Hz sine.
  side.mark("ready");
  ASSERT_NO_FATAL_FAILURE(accept_call(side));

  ASSERT_TRUE(side.met("a", "ended"));
  ASSERT_TRUE(side.until("the call's end", seconds(30), [&] { return !side.drawn("#voice-scene "); }))
      << side.chat.dump();
  side.mark("ready-again");
  ASSERT_NO_FATAL_FAILURE(accept_call(side));
  ASSERT_TRUE(side.met("a", "done"));
  ASSERT_TRUE(side.until("the second call's end", seconds(30), [&] { return !side.drawn("#voice-scene "); }))
      << side.chat.dump();
  // B sits in the voice room of "Зал", its microphone (its daemon's sine)
  // live, until A has invited it; then it leaves and goes back to its chats.
  ASSERT_NO_FATAL_FAILURE(join_the_hall(side));
  side.mark("in-room");
  // A's invitation, handed over by the parent, shows in A's chat.
  ASSERT_TRUE(side.met("a", "invited", seconds(120)));
  side.chat.click("Завершить звонок");
  ASSERT_TRUE(side.until("the room left", seconds(30), [&] {
    return !side.drawn("#voice-scene ") && side.chat.line_of("hide-rooms").has_value();
  })) << side.chat.dump();
  side.chat.click("hide-rooms");
  std::optional<std::size_t> a_chat;
  ASSERT_TRUE(side.until("A's chat", seconds(15), [&] {
    a_chat = side.chat_titled("Алексей Петров");
    return a_chat && side.chat.line_of("chat-" + std::to_string(*a_chat));
  }));
  side.chat.click("chat-" + std::to_string(*a_chat));
  // The invitation A's kit created, its link on this side's service, once
  // the parent has handed it over.
  const fs::path handed = side.meeting / "invitation-link";
  ASSERT_TRUE(side.wait("the invitation handed over", seconds(20), [&] { return fs::exists(handed); }));
  const std::string link = read_file(handed);
  ASSERT_FALSE(link.empty());
  // It shows as its card, which names the server.
  ASSERT_TRUE(side.until("the invitation's card in A's chat", seconds(30), [&] {
    return side.chat.root().selected_chat == a_chat && side.chat.drawn_inside("messages", link) &&
           side.drawn("#message-invitation-") && side.chat.drawn_inside("messages", "Клуб");
  })) << link << "\n" << side.chat.dump();
  desktop::testing::save_x11_screenshot(side.chat.display, side.chat.xid,
                                        fs::path(VESKA_SCREENSHOT_DIR) / "k11-two-clients-invitation.png");
  side.mark("invitation-seen");

  side.mark("closed");
}

// The side a spawned copy runs; alone (without the parent's environment) it skips.
TEST(TwoClientOverlayOnX11, DISABLED_OneSide) {
  const std::string role = env_or_empty("VESKA_OVERLAY_SIDE");
  if (role != "a" && role != "b") GTEST_SKIP() << "run by TwoClientOverlayOnX11.AWatchesBSpeakRaisesAndInvitesB";
  Side side;
  read_side_environment(side, "VESKA_OVERLAY");
  const TellFailure tell_failure{side};
  const bool caller = role == "a";
  side.chat.account = caller ? k_account_a : k_account_b;
  side.chat.token = std::string(caller ? k_token_a : k_token_b);
  side.chat.window_origin = quirn::Point{caller ? 0.0F : 1280.0F, 0.0F};
  side.chat.custom_titlebar = true;
  // B's window opens first, then A's, which keeps the focus.
  if (caller) {
    ASSERT_TRUE(wait_for_marker(side.meeting / "b-opened", seconds(60))) << "B's window did not open within 60 s";
  }
  ASSERT_NO_FATAL_FAILURE(side.chat.open());
  side.chat.app->update_entity(*side.chat.view, [](ChatPreview& v, ViewContext& cx) {
    v.animations_enabled = false;
    online::begin_resume(v, cx);
  });
  if (!caller) side.mark("opened");
  if (caller) {
    run_caller(side);
  } else {
    run_callee(side);
  }
}

// ---------------------------------------------------------------- the parent

struct KitServer {
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  FakeChatService chats;

  KitServer(const std::string& own, const std::string& own_name, const std::string& peer, const std::string& peer_name,
            const std::string& peer_display)
      : chats(*server, own) {
    server->route("GET", "/api/v1/instance", {.chunks = {testing::instance_json()}});
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "calls.direct", "chat.ui_watch",
                                                          "communities", "community.invitation_links"})}});
    server->route("GET", "/api/v1/session", {.chunks = {testing::identity_json(101, testing::k_session_id, own)}});
    chats.serve_interface_routes();
    chats.set_time_ms(k_first_message_ms);
    chats.add_conversation({.id = own, .username = own_name, .display_name = own_name});
    const std::string key = chats.add_conversation({.id = peer, .username = peer_name, .display_name = peer_display});
    chats.deliver(key, peer, "Созвонимся?");
  }
};

Child spawn_overlay_side(const std::string& role, const fs::path& meeting, const KitServer& kit) {
  return spawn_side({.role = role,
                     .meeting = meeting,
                     .wrappers = {VESKA_PRIVATE_PULSE, "--paced-microphone"},
                     .test_case = "TwoClientOverlayOnX11.DISABLED_OneSide",
                     .environment = side_environment("VESKA_OVERLAY", role, meeting, kit.server.get())});
}

TEST(TwoClientOverlayOnX11, AWatchesBSpeakRaisesAndInvitesB) {
  if (!veska::testing::CoturnServer::available()) GTEST_SKIP() << "coturn is not installed";
  auto coturn = veska::testing::CoturnServer::start({.tls = false});
  ASSERT_TRUE(coturn) << coturn.error();

  // Made before A's kit, which answers through it, and gone after it.
  std::unique_ptr<veska::media::testing::FakeRoomServer> room_media;
  KitServer kit_a(k_account_a, "alexey", k_account_b, "boris", "Борис");
  KitServer kit_b(k_account_b, "boris", k_account_a, "alexey", "Алексей Петров");
  // "Клуб", which A owns, and "Зал", where both sit in the voice room.
  kit_a.chats.put_community({.id = k_club_id, .name = "Клуб", .role = "owner", .members = 1});
  kit_a.chats.set_members(k_club_id, {{.account_id = k_account_a, .display_name = "Алексей Петров"}});
  auto bound = veska::media::testing::FakeRoomServer::create(
      veska::media::rtc::Address::v4(127, 0, 0, 1, kit_a.server->port()));
  ASSERT_TRUE(bound) << bound.error();
  room_media = std::move(*bound);
  room_media->start();
  const auto serve_hall = [&](KitServer& kit, const std::string& other, const std::string& other_name,
                              std::size_t client) {
    kit.chats.put_community({.id = k_hall_id, .name = "Зал", .members = 2});
    kit.chats.put_room({.id = k_hall_voice_id, .community = k_hall_id, .name = "Голосовая", .voice = true});
    kit.chats.set_members(k_hall_id, {{.account_id = k_account_a, .display_name = "Алексей Петров"},
                                      {.account_id = k_account_b, .display_name = "Борис"}});
    kit.chats.set_room_call(k_hall_voice_id, k_hall_call_id, {{.account_id = other, .name = other_name}});
    kit.chats.set_room_answerer(k_hall_voice_id,
                                [&room_media, client](std::string_view offer) -> std::optional<std::string> {
                                  auto answer = room_media->answer(offer, client, k_other_slot);
                                  if (!answer) return std::nullopt;
                                  return *answer;
                                });
  };
  serve_hall(kit_a, k_account_b, "Борис", 0);
  serve_hall(kit_b, k_account_a, "Алексей Петров", 1);
  veska::testing::FakeCallService calls(
      {kit_a.server.get(), kit_b.server.get()},
      {{std::string(k_token_a), k_account_a, "alexey"}, {std::string(k_token_b), k_account_b, "boris"}},
      veska::testing::FakeCallService::Relay{"127.0.0.1:" + std::to_string((*coturn)->port()), (*coturn)->username(),
                                             (*coturn)->password(), true});
  calls.on_change([&] {
    kit_a.chats.bump_interface(FakeChatService::InterfaceCounter::Calls);
    kit_b.chats.bump_interface(FakeChatService::InterfaceCounter::Calls);
  });

  const linux_backend::testing::Openbox manager;
  ASSERT_TRUE(manager.wait_until_running()) << "openbox did not start";
  const Meeting folder("veska-two-client-overlay");
  ASSERT_FALSE(folder.path.empty());
  const fs::path& meeting = folder.path;
  Child a = spawn_overlay_side("a", meeting, kit_a);
  Child b = spawn_overlay_side("b", meeting, kit_b);
  ASSERT_GT(a.pid, 0);
  ASSERT_GT(b.pid, 0);
  const std::string key = FakeChatService::conversation_key(k_account_a, k_account_b);
  std::size_t handed = 1;  // "Созвонимся?" is in both.
  std::string link;
  wait_for_sides({&a, &b}, meeting, k_child_limit, [&] {
    const auto stored = kit_a.chats.messages(key);
    for (; handed < stored.size(); ++handed) {
      std::string content = stored[handed].content;
      const std::string origin_a = kit_a.server->base_url();
      if (const std::size_t at = content.find(origin_a); at != std::string::npos) {
        content.replace(at, origin_a.size(), kit_b.server->base_url());
        const std::size_t code = content.rfind('/');
        kit_b.chats.set_invitation_preview(content.substr(code + 1), R"({"guild_name":"Клуб"})");
        link = content;
        write_file(meeting / "invitation-link", link);
      }
      kit_b.chats.deliver(key, k_account_a, content);
    }
  });

  for (const Child* child : {&a, &b}) {
    const std::string output = read_file(child->log);
    EXPECT_TRUE(child->passed()) << child->log.filename() << " failed:\n" << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test"), std::string::npos) << "the side did not run";
  }
  EXPECT_FALSE(link.empty()) << "A's kit stored no invitation for B";
  // The ring A saw was B's microphone: the server had no other voice to send.
  EXPECT_GT(room_media->forwarded_packets(1), 0U) << "B's voice never reached A";
  EXPECT_EQ(kit_a.chats.community_requests(FakeChatService::CommunityRoute::InvitationCreate), 1U);
  kit_a.server->stop();
  kit_b.server->stop();
}

}  // namespace
}  // namespace veska::desktop::chat_preview::x11_testing
