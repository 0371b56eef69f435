/*
 * Runs a local network voice room on behalf of the interface thread. Creating, joining and
 * releasing a room happen on the background executor, and small coroutines carry the results back
 * through a weak handle to the lobby. `generation` identifies the current connect attempt, so a
 * result that arrives after leaving is released and not shown. While a room is held, poll_room
 * drains its events and then arms a single-use watch that calls it again. open_lan_link_dialog
 * builds the lobby and puts it in place of the preview's normal view.
 */
#include "veska/desktop/chat_preview/lan/lobby.hpp"

#include <algorithm>
#include <memory>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/window_hooks.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/view.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::lan {
namespace {

using platform::lan::LanEvent;
using platform::lan::LanRoomHandle;

constexpr std::size_t k_join_leave_switch = 7;
constexpr std::size_t k_sound_switch = 1;
constexpr std::string_view k_connect_failed =
    "Не удалось подключиться. Проверьте приглашение, сеть и доступ к аудиоустройству.";

// Sets the stop flag and releases the handle off the interface thread: the
// release waits for the room thread, which may be inside a time-out.
void leave_room(const quirn::BackgroundExecutor& background, LanRoomHandle room) {
  // The handle is move-only; holding it through a shared pointer makes the lambda copyable.
  auto holder = std::make_shared<LanRoomHandle>(std::move(room));
  background.spawn_detached([holder] { holder->release(); });
}

quirn::Task<void> interfaces_step(quirn::WeakEntity<Lobby> lobby, quirn::AsyncApp app,
                                  runtime::JoinHandle<Lobby::InterfacesResult> job) {
  auto listed = co_await job;
  // A job that gave no result leaves the lobby as it was, with no interfaces and no message.
  if (!listed) co_return;
  // g++12: the result is a named local before the update that takes it.
  Lobby::InterfacesResult result = std::move(*listed);
  (void)app.update_entity(lobby, [&](Lobby& self, Lobby::Cx& cx) { self.apply_interfaces(std::move(result), cx); });
}

quirn::Task<void> connect_step(quirn::WeakEntity<Lobby> lobby, quirn::AsyncApp app,
                               runtime::JoinHandle<std::shared_ptr<Lobby::ConnectResult>> job, std::uint64_t generation) {
  auto finished = co_await job;
  if (!finished || !*finished) co_return;
  std::shared_ptr<Lobby::ConnectResult> result = std::move(*finished);
  // has_value() tells whether the lambda ran. If it did, *result has been moved from, so the check
  // below must look at `applied` before it touches the handle.
  const bool applied = app.update_entity(lobby, [&](Lobby& self, Lobby::Cx& cx) {
                          self.apply_connect_result(std::move(*result), generation, cx);
                        }).has_value();
  // A lobby gone meanwhile: the room it would have shown ends at once.
  if (!applied && *result) leave_room(app.background(), std::move(**result));
}

quirn::Task<void> watch_room_changes(quirn::WeakEntity<Lobby> lobby, quirn::AsyncApp app, runtime::Signal::Listener changes) {
  // One signal wakes this once. poll_room takes a fresh listener and starts the next watch.
  co_await changes;
  (void)app.update_entity(lobby, [](Lobby& self, Lobby::Cx& cx) { self.poll_room(cx); });
}

}  // namespace

// Plays a sound only if its group is on, the overall switch is on, the volume is above zero and a
// player was supplied. Join and leave sounds have their own switch; the rest follow
// audio_controls. Volume is capped at 100 and scaled to 0..1, so 40 plays at 0.4 and 150 at 1.0.
void Lobby::chime(std::uint8_t kind, bool join_leave) const {
  const bool group = join_leave ? sound_settings.enabled[k_join_leave_switch] : sound_settings.audio_controls;
  const std::uint8_t volume = std::min<std::uint8_t>(sound_settings.volume, 100);
  if (!group || !sound_settings.enabled[k_sound_switch] || volume == 0 || !play_chime) return;
  play_chime(kind, static_cast<float>(volume) / 100.0F);
}

// Starts creating (`host`) or joining a room. The call is ignored while an attempt is running,
// while a room is held, or when the needed input is absent: a chosen interface for a host, an
// invitation for a guest.
void Lobby::connect(bool host, Cx& cx) {
  if (busy || room) return;
  const std::string text(base::trim_white_space(cx.read(link_input).text()));
  if (host && !selected_interface) return;
  if (!host && text.empty()) return;
  busy = true;
  status.reset();
  // Remembered by this attempt. leave() raises the counter, which is how apply_connect_result
  // recognises a result nobody waits for any more.
  const std::uint64_t step_generation = ++generation;
  // The job gets its own copies, since the lobby may change or go away while it runs.
  auto job = cx.app().background_executor().spawn(
      [text, host, interface_address = selected_interface, options = service.room_options]() mutable {
        // Shared: the room handle is move-only, the join handle's value is copied.
        if (host) {
          // Holds because connect() returned early for a host without an interface.
          VESKA_VERIFY(interface_address.has_value());
          return std::make_shared<ConnectResult>(platform::lan::start_lan_room(*interface_address, std::move(options)));
        }
        return std::make_shared<ConnectResult>(platform::lan::join_lan_room_by_invitation(std::move(text), std::move(options)));
      });
  cx.spawn([job = std::move(job), step_generation](quirn::WeakEntity<Lobby> weak, quirn::AsyncApp app) mutable {
      return connect_step(std::move(weak), std::move(app), std::move(job), step_generation);
    }).detach();
  cx.notify();
}

// Returns the lobby to its idle state, whether the user left or the room ended by itself. Raising
// `generation` disowns a connect still under way. `status` is left alone, so the reason set by
// poll_room stays visible.
void Lobby::leave(Cx& cx) {
  ++generation;
  busy = false;
  room_watch.reset();
  invitation.reset();
  // Must come before the count is zeroed: a room that never reported participants closes silently.
  if (participants > 0) chime(3, true);
  participants = 0;
  muted = false;
  deafened = false;
  if (room) {
    leave_room(cx.app().background_executor(), std::move(*room));
    // Moving the handle out leaves the optional engaged, and `if (room)` elsewhere would still see
    // a room without this reset.
    room.reset();
  }
  cx.notify();
}

// Handles every waiting event, then waits for the next change. Called once when a room is taken
// over and afterwards by each watch.
void Lobby::poll_room(Cx& cx) {
  if (!room) return;
  // Listening before the events are read: a change made meanwhile wakes the next watch at once.
  runtime::Signal::Listener changes = room->audio_state()->status_changed.listen();
  bool ended = false;
  while (room) {
    auto event = room->take_next_event();
    // No event means the queue is drained for now, not that the room has ended.
    if (!event) break;
    switch (event->kind) {
      case LanEvent::Kind::Started:
        invitation = std::move(event->text);
        break;
      case LanEvent::Kind::Participants:
        // Compared with the old count, so this must precede the assignment: going from 1 to 2
        // plays 2, from 2 to 1 plays 3.
        chime(event->participants > participants ? 2 : 3, true);
        participants = event->participants;
        break;
      case LanEvent::Kind::Failed:
        status = "Соединение с комнатой прервалось.";
        ended = true;
        break;
      case LanEvent::Kind::Ended:
        status = "Комната закрыта.";
        ended = true;
        break;
    }
    cx.notify();
    if (ended) break;
  }
  // Left after the loop, because leave() gives the room away while the loop still reads from it.
  if (ended) {
    leave(cx);
    return;
  }
  if (!room) return;
  // The new watch takes the place of the previous one, so the lobby holds at most one.
  room_watch.emplace(cx.spawn([changes = std::move(changes)](quirn::WeakEntity<Lobby> weak, quirn::AsyncApp app) mutable {
    return watch_room_changes(std::move(weak), std::move(app), std::move(changes));
  }));
}

// A single interface is selected at once, while two or more wait for the user's choice. A
// selection already made is kept.
void Lobby::apply_interfaces(InterfacesResult result, Cx& cx) {
  if (!result) {
    status = "Не удалось получить адреса локальной сети.";
  } else {
    if (result->empty()) status = "Нет активной локальной сети для создания комнаты.";
    if (result->size() == 1 && !selected_interface) selected_interface = result->front().address;
    // Moved last, since the lines above still read the list.
    interfaces = std::move(*result);
  }
  cx.notify();
}

// For example, an attempt started as generation 3 and then left finds the counter at 4: its room,
// if it got one, is released in the background and the lobby's state is not touched.
void Lobby::apply_connect_result(ConnectResult result, std::uint64_t step_generation, Cx& cx) {
  if (step_generation != generation) {
    if (result) leave_room(cx.app().background_executor(), std::move(*result));
    return;
  }
  busy = false;
  if (!result) {
    status = std::string(k_connect_failed);
  } else {
    result->set_audio_flags(muted, deafened);
    if (room) leave_room(cx.app().background_executor(), std::move(*room));
    room.emplace(std::move(*result));
    // Reads the events the room queued before it was stored here, and arms the first watch.
    // Without this call no later change would be noticed.
    poll_room(cx);
  }
  cx.notify();
}

void Lobby::copy_invitation(Cx& cx) {
  if (!invitation) return;
  cx.app().platform().write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{*invitation, std::nullopt}}});
  status = "Приглашение скопировано";
  cx.notify();
}

// Muting leaves the deafened flag alone, but unmuting clears both. From muted and deafened, one
// press turns both off and plays 9 for the restored sound, not the microphone's 7. Together with
// toggle_deafen this keeps the rule that a deafened user is also muted.
void Lobby::toggle_mute(Cx& cx) {
  if (!room) return;
  const bool was_muted = muted;
  const bool was_deafened = deafened;
  if (was_muted) {
    muted = false;
    deafened = false;
  } else {
    muted = true;
  }
  room->set_audio_flags(muted, deafened);
  chime(deafened != was_deafened ? 9 : (muted ? 6 : 7), false);
  cx.notify();
}

// The microphone follows the sound in both directions, so a user who was muted before deafening
// comes back unmuted.
void Lobby::toggle_deafen(Cx& cx) {
  if (!room) return;
  deafened = !deafened;
  muted = deafened;
  room->set_audio_flags(muted, deafened);
  chime(deafened ? 8 : 9, false);
  cx.notify();
}

void Lobby::select_interface(const veska::media::rtc::Address& address, Cx& cx) {
  selected_interface = address;
  cx.notify();
}

// Leaves the room even if the root view is gone. The root is updated in a deferred call, after the
// current update of the lobby and not inside it.
void Lobby::go_back(Cx& cx) {
  leave(cx);
  auto root = root_view.upgrade();
  if (!root) return;
  cx.app().defer([root = *root](quirn::App& app) {
    app.update_entity(root, [](ChatPreview& view, ViewContext& vcx) { lan_back(view, vcx); });
  });
}

void open_lan_link_dialog(ChatPreview& view, ViewContext& cx) {
  // A shown call keeps the LAN room shut.
  if (ask_operation(view.calls_operations->shown_call, std::optional<calls::ShownCall>{}, view)) {
    // Without a session there is no place for the message, and the request is dropped with only a
    // redraw.
    if (view.online && view.online->session) {
      view.online->sign_in_message = "Завершите текущий звонок, чтобы открыть локальную комнату.";
    }
    cx.notify();
    return;
  }
  view.profile_stack.clear();
  const NotificationValues settings = chat_rules::notification_settings(view);
  auto input = cx.app().insert_entity(ui::TextInput::with_value("lan-link", "Приглашение в комнату", "Вставьте ссылку Veska",
                                                                false, 4096, ""));
  const quirn::WeakEntity<ChatPreview> root = cx.weak_entity();
  // The sound settings are copied here, so changes made while the lobby is open reach only the
  // next one.
  auto lobby = cx.app().new_entity<Lobby>([&](Lobby::Cx& lcx) {
    Lobby made;
    made.root_view = root;
    made.link_input = input;
    made.own_titlebar = view.custom_titlebar;
    made.sound_settings = settings;
    made.play_chime = view.play_chime;
    if (view.lan_service) made.service = *view.lan_service;
    // Enter in the field acts as the join button, and connect() ignores it while the text is
    // blank. Each edit asks for a redraw because that button is enabled by the field's content.
    made.link_subscription.emplace(lcx.subscribe<ui::TextInputEvent>(
        input, [](Lobby& self, const quirn::Entity<ui::TextInput>&, const ui::TextInputEvent& event, Lobby::Cx& scx) {
          if (event == ui::TextInputEvent::Submitted) self.connect(false, scx);
          if (event == ui::TextInputEvent::Changed) scx.notify();
        }));
    // Listing runs in the background, so the lobby appears first with no interfaces and fills in
    // through apply_interfaces.
    auto job = lcx.app().background_executor().spawn([list = made.service.list_interfaces] { return list(); });
    lcx.spawn([job = std::move(job)](quirn::WeakEntity<Lobby> weak, quirn::AsyncApp app) mutable {
         return interfaces_step(std::move(weak), std::move(app), std::move(job));
       }).detach();
    return made;
  });
  // A lobby held before is released with everything it holds, its room too.
  if (view.lan_lobby) {
    cx.app().update_entity(*view.lan_lobby, [](Lobby& old, Lobby::Cx& ocx) { old.leave(ocx); });
  }
  view.lan_lobby = lobby;
  // Captures nothing and looks up lan_lobby on each draw. Once that is cleared, the empty result
  // stands for no replacement.
  view.slots.replacement_view = [](ChatPreview& shown, quirn::Size, quirn::ElementContext&,
                                   ViewContext&) -> std::optional<quirn::AnyElement> {
    if (!shown.lan_lobby) return std::nullopt;
    return quirn::AnyElement(quirn::view(*shown.lan_lobby));
  };
  // The link field takes the keyboard at once: the lobby opens to paste an invitation.
  if (view.main_window) {
    if (quirn::Window* window = cx.app().window(*view.main_window)) {
      const quirn::FocusHandle handle =
          cx.update_entity(input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
      window->element_context().focus(handle);
    }
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::lan
