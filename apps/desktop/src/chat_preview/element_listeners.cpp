/*
 * Connects events on elements to changes of the root view and of text inputs. Element handlers
 * hold a root view handle and go through forward_to_view, which runs a step on the view only while
 * the app and the view exist; input helpers go through with_input instead. A click on a mention
 * takes a longer path: the link handler starts a background request, and its answer is applied
 * only if the request, the selected chat and the account are still the same. The remaining helpers
 * attach drag, menu, tooltip and outside-press behaviour to elements.
 */
#include "veska/desktop/chat_preview/element_listeners.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>

#include "veska/client_core/dm/dm_operations.hpp"
#include "veska/desktop/about/legal.hpp"
#include "veska/desktop/chat_preview/animation_frames.hpp"
#include "veska/desktop/chat_preview/label_tip.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/ui/composer.hpp"
#include "veska/ui/mention_query.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/ui/text_input_element.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/emoji/emoji.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/native_text.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

constexpr std::array<std::string_view, 5> k_picture_extensions = {"jpg", "jpeg", "png", "gif", "webp"};

// Goes by the file name's extension alone; the file is not opened, so the content may be something
// else.
bool is_picture(const std::string& path) {
  return media::viewer::path_has_extension_in(path_of_utf8(path), k_picture_extensions);
}

}  // namespace

bool all_pictures(std::span<const std::string> paths) {
  // The empty check is needed because all_of is true for an empty list, and a drag without paths
  // must not count as pictures. One other file is enough for false: a.png with b.pdf gives false.
  return !paths.empty() && std::ranges::all_of(paths, is_picture);
}

void file_drag_move(ChatPreview& view, std::span<const std::string> paths, ViewContext& cx) {
  if (!view.message_tools) return;
  const std::uint8_t pictures = all_pictures(paths) ? 1 : 0;
  // Drag events repeat while the pointer moves. Returning here when the answer is unchanged means
  // the view is notified only when the drag switches between pictures and other files.
  if (view.file_drag_pictures == pictures) return;
  view.file_drag_pictures = pictures;
  cx.notify();
}

void on_file_drag(quirn::Div& pane, ViewContext& cx) {
  pane.drag_over([](quirn::StyleEdit& edit) { file_drag_over_style(edit.style()); });
  auto move = cx.listener([](ChatPreview& view, const std::vector<std::string>& paths, ViewContext& vcx) {
    file_drag_move(view, paths, vcx);
  });
  // Only drags of files from outside reach it: the window reports them as
  // file drop events, and only while they are over the pane.
  auto listener = quirn::canvas([move = std::move(move)](quirn::Bounds bounds, quirn::ElementContext& ecx) mutable {
    ecx.on_mouse_event<quirn::FileDropEvent>(
        [move, bounds](const quirn::FileDropEvent& event, quirn::DispatchPhase phase, quirn::ElementContext& inner) mutable {
          // The listener gets events by type rather than by element, so it has to test the
          // position against its own bounds itself.
          if (phase != quirn::DispatchPhase::Bubble || !bounds.contains(event.position)) return;
          // Entering and moving are handled alike; other phases, such as the drop itself, do
          // nothing here.
          if (event.phase != quirn::FileDropEvent::Phase::Entered && event.phase != quirn::FileDropEvent::Phase::Pending) {
            return;
          }
          // The paths come from the window's active drag, not from this event, and there may be
          // none.
          if (const auto* paths = inner.active_file_drag()) move(*paths, inner);
        });
  });
  // Stretches the canvas over the pane without taking layout space, so the bounds tested above are
  // those of the pane.
  listener.absolute().inset_0();
  pane.child(std::move(listener));
}

// Computes the edit without touching the input, so it can be checked on plain strings. Offsets are
// bytes in text. If the query in "hi @an" spans 3 to 6, the name anna gives an edit of 3 to 6 with
// "@anna ", and the text becomes "hi @anna ".
std::optional<MentionEdit> mention_completion(std::string_view text, std::size_t selection_start,
                                              std::size_t selection_end, std::string_view name) {
  // With a selected range there is no single caret to look for a query at, so nothing is
  // completed.
  if (selection_start != selection_end) return std::nullopt;
  const auto query = ui::mention_query_at(text, selection_start);
  if (!query) return std::nullopt;
  std::size_t end = query->end;
  std::string_view suffix;
  if (end >= text.size()) {
    suffix = " ";
  } else if (text[end] == ' ') {
    // The existing space joins the replaced range and is written again by the suffix, so there is
    // one space and not two. In "hi @an there" the end moves from 6 to 7. Before any other
    // character, such as a comma, no space is added.
    ++end;
    suffix = " ";
  }
  MentionEdit edit{query->start, end, "@"};
  edit.text.append(name);
  edit.text.append(suffix);
  return edit;
}

std::string calendar_day_text(int year, unsigned month, unsigned day) {
  char buffer[32];
  // Day first, padded with zeros: year 2024, month 3, day 7 gives 07.03.2024. The values are
  // formatted as given, without a check that the date exists.
  std::snprintf(buffer, sizeof buffer, "%02u.%02u.%04d", day, month, year);
  return buffer;
}

namespace {

/// Runs `fn(input, window, icx)` in an update of `input` with its window state.
template <class F>
auto with_input(const quirn::Entity<ui::TextInput>& input, quirn::ElementContext& ecx, F&& fn) {
  // Dereferences the app without a check, so callers must test ecx.app() first. The window state
  // is built inside the update because it needs the input's current state. Whatever fn returns is
  // passed back to the caller.
  return ecx.app()->update_entity(input, [&](ui::TextInput& state, ui::TextInput::Cx& icx) {
    return fn(state, ui::input_window(ecx, state, input.id()), icx);
  });
}

}  // namespace

void mention_pick(const quirn::Entity<ui::TextInput>& input, std::string_view name, quirn::ElementContext& ecx) {
  if (ecx.app() == nullptr) return;
  with_input(input, ecx, [&](ui::TextInput& state, const ui::InputWindow& window, ui::TextInput::Cx& icx) {
    const auto& draft = state.draft();
    // Text and caret are read at the time of the pick, not when the picker was shown. If the caret
    // no longer stands in a mention query, the text stays as it is.
    const auto edit = mention_completion(draft.text(), draft.selection_start(), draft.selection_end(), name);
    if (edit) state.replace_range_text(edit->start, edit->end, edit->text, window, icx);
  });
  // The picker's row took the press: typing goes on in the input, changed or not.
  const quirn::FocusHandle focus = ecx.app()->update_entity(
      input, [](ui::TextInput& field, ui::TextInput::Cx& icx) { return field.focus_handle(icx.app()); });
  // Reached also when no edit was made. The handle is fetched in an update of its own, and focus
  // is set after that update has returned.
  ecx.focus(focus);
}

void calendar_day_pick(const quirn::Entity<ui::TextInput>& input, int year, unsigned month, unsigned day,
                       quirn::ElementContext& ecx) {
  if (ecx.app() == nullptr) return;
  const std::string text = calendar_day_text(year, month, day);
  with_input(input, ecx, [&](ui::TextInput& state, const ui::InputWindow& window, ui::TextInput::Cx& icx) {
    // Replaces the whole value, unlike a mention pick, which edits only the query's range.
    state.set_value(text, window, icx);
  });
}

// Prepares the input for its context menu and returns the anchor for it, or nothing if no menu is
// to open. A point means a mouse press; no point means the keyboard asked, and the input has to
// find the place itself.
std::optional<quirn::Point> caption_menu_press(const quirn::Entity<ui::TextInput>& input,
                                               std::optional<quirn::Point> point, quirn::ElementContext& ecx) {
  if (ecx.app() == nullptr) return std::nullopt;
  return with_input(input, ecx, [&](ui::TextInput& state, const ui::InputWindow& window, ui::TextInput::Cx& icx) {
    return state.prepare_context_menu(point, window, icx);
  });
}

// Attaches both ways to the same menu, right press and menu key. Each handler keeps its own copy
// of the input handle and the opener, since both outlive this call.
void on_caption_menu(quirn::Div& caption, quirn::Entity<ui::TextInput> input, CaptionMenuOpener open_menu) {
  caption.on_mouse_down(quirn::MouseButton::Right,
                        [input, open_menu](const quirn::MouseDownEvent& event, quirn::ElementContext& ecx) {
                          const auto anchor = caption_menu_press(input, event.position, ecx);
                          // Propagation is stopped only once a menu has opened; without an anchor
                          // the press goes on to other handlers.
                          if (!anchor) return;
                          open_menu(*anchor, ecx);
                          ecx.stop_propagation();
                        });
  caption.on_key_down([input, open_menu](const quirn::KeyDownEvent& event, quirn::KeyEventControl& control) {
    quirn::ElementContext* ecx = control.element_context();
    // Key events may come without an element context, and nothing can be opened then. Other keys
    // pass through untouched.
    if (ecx == nullptr || !ui::is_input_context_menu_key(event)) return;
    const auto anchor = caption_menu_press(input, std::nullopt, *ecx);
    if (!anchor) return;
    open_menu(*anchor, *ecx);
    control.stop_propagation();
  });
}

std::function<quirn::AnyElement(quirn::ElementContext&)> fixed_tooltip(std::string text) {
  // The closure owns the text and does not move it out, so the tooltip can be built any number of
  // times.
  return [text = std::move(text)](quirn::ElementContext&) { return label_tip(text); };
}

void consume_presses(quirn::Div& card) {
  for (const quirn::MouseButton button :
       {quirn::MouseButton::Left, quirn::MouseButton::Right, quirn::MouseButton::Middle}) {
    // Keeps presses on the card from reaching handlers of the elements around it. Only presses are
    // stopped; releases and moves still pass.
    card.on_mouse_down(button, [](const quirn::MouseDownEvent&, quirn::ElementContext& ecx) { ecx.stop_propagation(); });
  }
}

// --- Forwards to the root view ---

void forward_to_view(const RootViewHandle& handle, quirn::App* app,
                     const std::function<void(ChatPreview&, ViewContext&)>& step) {
  // Does nothing without an app or once the view is gone, so handlers may fire late. Many steps
  // capture the caller's locals by reference, which relies on the step running before this
  // function returns; do not defer it.
  if (app == nullptr) return;
  const auto strong = handle.upgrade();
  if (!strong) return;
  app->update_entity(*strong, [&](ChatPreview& view, ViewContext& cx) { step(view, cx); });
}

void forward_own_profile_refresh(const RootViewHandle& handle, quirn::App* app) {
  forward_to_view(handle, app, [](ChatPreview& view, ViewContext& cx) { profiles::reload_own_profile(view, cx); });
}

void forward_settings_page_switch(const RootViewHandle& handle, quirn::App* app,
                                  std::optional<quirn::WindowId> window) {
  forward_to_view(handle, app, [&](ChatPreview& view, ViewContext& cx) {
    // Settings already open in another window switch there.
    const std::optional<quirn::WindowId> target = view.settings->window ? view.settings->window->window_id : window;
    // The settings' own window wins over the one passed in. With settings open in window B and a
    // call naming window A, the page changes in B. Without either, shown stays null.
    quirn::Window* shown = target ? cx.app().window(*target) : nullptr;
    // A window gone meanwhile: nothing changes.
    if (shown == nullptr) return;
    // Settings are opened before the page is selected, so the choice applies to settings that are
    // already there.
    settings::open_settings(view, *shown, cx);
    settings::select_settings_page(view, settings::k_audio_video_page, *shown, cx);
  });
}

void forward_message_link_click(const RootViewHandle& handle, quirn::App* app, protocol::MessageLink target) {
  // The step runs at most once per call, so moving the target out of the captured parameter is
  // fine.
  forward_to_view(handle, app,
                  [&](ChatPreview& view, ViewContext& cx) { pins::fetch_linked_message(view, std::move(target), cx); });
}

void forward_popover_hover(const RootViewHandle& handle, quirn::App* app, std::size_t chat, std::uint8_t kind,
                           std::uint8_t part, bool hovered) {
  forward_to_view(handle, app, [&](ChatPreview& view, ViewContext& cx) {
    emoji::set_emoji_popover_hover(view, chat, kind, part, hovered, cx);
  });
}

void forward_send_menu(const RootViewHandle& handle, quirn::App* app, std::size_t chat, quirn::Point anchor,
                       std::string trigger_element) {
  forward_to_view(handle, app, [&](ChatPreview& view, ViewContext& cx) {
    message_tools::delivery_modes::open_delivery_menu(view, chat, 0, anchor, std::move(trigger_element), cx);
  });
}

void forward_search_result_click(const RootViewHandle& handle, quirn::App* app, std::size_t chat,
                                 std::uint64_t message_id) {
  forward_to_view(handle, app, [&](ChatPreview& view, ViewContext& cx) {
    message_tools::search::open_search_result(view, chat, message_id, cx);
  });
}

void forward_composer_context_menu(const RootViewHandle& handle, quirn::App* app, std::size_t chat,
                                   quirn::Point pointer, std::uint8_t flags) {
  forward_to_view(handle, app, [&](ChatPreview& view, ViewContext& cx) {
    message_tools::composer::open_composer_context_menu(view, chat, pointer, flags, cx);
  });
}

// The returned handler holds the view handle and the chat the text belongs to, so a later click
// can be compared with the chat selected then.
ui::LinkHandler message_link_handler(RootViewHandle handle, std::size_t chat) {
  return [handle = std::move(handle), chat](std::string_view link, quirn::ElementContext& ecx) {
    // The link is sorted at click time against the site origin. The action is not const because
    // its text or message is moved out below.
    media::library::TextLinkAction action = media::library::text_link_action(link, client_core::site_origin());
    switch (action.kind) {
      case media::library::TextLinkAction::Kind::Mention:
        forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
          open_conversation_from_mention(view, chat, std::move(action.text), cx);
        });
        return;
      case media::library::TextLinkAction::Kind::MessageLink:
        // Relies on text_link_action filling message whenever it returns this kind.
        forward_message_link_click(handle, ecx.app(), std::move(*action.message));
        return;
      case media::library::TextLinkAction::Kind::Browser:
        ui::open_message_link(action.text, nullptr, ecx);
        return;
      case media::library::TextLinkAction::Kind::Nothing:
        return;
    }
  };
}

// Tells whether an answer still belongs to the present state. If request 5 is out and another
// mention is clicked, the counter becomes 6 and the answer to 5 is dropped. Selecting another chat
// or signing in with another account outdates it in the same way.
bool mention_answer_current(const ChatPreview& view, std::uint64_t request, std::uint64_t selection_generation,
                            const client_core::session::AccountKey& account) {
  if (!view.message_tools || view.message_tools->open_direct_conversation_requests != request) return false;
  if (view.selection_generation != selection_generation) return false;
  return view.online && view.online->session && view.online->session->account_key() == account;
}

void open_conversation_from_mention(ChatPreview& root_view, std::size_t chat, std::string user_name, ViewContext& cx) {
  // A click counts only while its chat is selected and nothing lies over it: no settings, no
  // overlay and no profile card.
  if (root_view.selected_chat != chat || settings::settings_shown(root_view) || root_overlay_open(root_view) ||
      !root_view.profile_stack.cards.empty())
    return;
  auto handles = online::session_handles(root_view);
  if (!handles || !root_view.message_tools) return;
  // Raising the counter first makes answers to earlier clicks outdated. The generation and the
  // account key are copied as well, because the view may have changed by the time the answer
  // comes.
  const std::uint64_t request = ++root_view.message_tools->open_direct_conversation_requests;
  const std::uint64_t generation = root_view.selection_generation;
  const client_core::session::AccountKey account = handles->session->account_key();
  auto operation = client_core::dm::open_conversation(handles->http, *handles->session,
                                                      client_core::dm::ConversationTarget::username(std::move(user_name)));
  spawn_background(root_view, cx, std::move(operation),
                   [request, generation, account](
                       ChatPreview& view, std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                       ViewContext& vcx) {
                     // Tested before the result is looked at, so even an authorisation error of an
                     // outdated request cannot end the present session.
                     if (!mention_answer_current(view, request, generation, account)) return;
                     apply_mention_conversation(view, std::move(result), vcx);
                   });
}

void open_person_result(ChatPreview& view, const protocol::Uuid& account, ViewContext& cx) {
  // Here account is the person to talk to, not the signed-in one. The target is an id, so no user
  // name has to be resolved.
  direct_chats::open_direct_conversation(view, client_core::dm::ConversationTarget::id(account), cx);
}

void open_legal_document(ChatPreview& view, std::uint8_t document, ViewContext& cx) {
  // The document is an index from zero, so a value equal to the count is already refused. The
  // dereference of the window below relies on settings_shown being true.
  if (!settings::settings_shown(view) || document >= about::k_legal_document_count) return;
  settings::SettingsWindow& record = *view.settings->window;
  record.legal_document = document;
  // Always from the top, also for the document that was scrolled before.
  record.about_scroll.set_offset({});
  cx.notify();
}

void apply_mention_conversation(ChatPreview& view,
                                std::expected<client_core::dm::Conversation, client_core::ClientError> result,
                                ViewContext& cx) {
  // Repeats the session test because this function can also be called without
  // mention_answer_current before it.
  if (!view.online || view.online->session == nullptr) return;
  if (!result) {
    // A refused session ends through the sign-in screen; any other failure
    // leaves the open chat as it was.
    (void)online::end_session_on_auth_error(view, result.error(), cx);
    return;
  }
  // A person blocked either way is not opened from a mention.
  const client_core::dm::Conversation& conversation = *result;
  // A missing contact state is not taken as blocked; the check by peer id below still applies to
  // it.
  if (conversation.contact && (*conversation.contact == client_core::dm::ContactState::BlockedByYou ||
                               *conversation.contact == client_core::dm::ContactState::BlockedByPeer))
    return;
  // Asks the view's own state too, so a block known here counts even if the answer does not
  // mention it.
  if (direct_chats::is_peer_blocked(view, conversation.peer_id)) return;
  // The inner call runs first: it provides the chat and its composer, and its result is what
  // select_chat then selects.
  reading::select_chat(view, direct_chats::ensure_chat_composer(view, conversation, cx), cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview {

// --- The emoji picker's pointer handlers ---

void start_emoji_long_press(const RootViewHandle& handle, const std::string& base, quirn::ElementContext& ecx) {
  forward_to_view(handle, ecx.app(),
                  [&](ChatPreview& view, ViewContext& cx) { emoji::start_emoji_long_press(view, base, cx); });
}

void toggle_emoji_tones_on_right_press(const RootViewHandle& handle, const std::string& base,
                                       quirn::ElementContext& ecx) {
  // Done before forwarding, so the right press is consumed even if the view no longer exists.
  ecx.stop_propagation();
  forward_to_view(handle, ecx.app(),
                  [&](ChatPreview& view, ViewContext& cx) { emoji::toggle_skin_tone_choice(view, base, cx); });
}

void cancel_emoji_press_on_leave(const RootViewHandle& handle, bool hovered, quirn::ElementContext& ecx) {
  // Hover changes arrive for entering and leaving alike; only leaving the cell cancels the long
  // press.
  if (hovered) return;
  forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext&) { emoji::cancel_emoji_long_press(view); });
}

void cancel_emoji_press(const RootViewHandle& handle, quirn::ElementContext& ecx) {
  forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext&) { emoji::cancel_emoji_long_press(view); });
}

void pick_emoji_cell(const RootViewHandle& handle, std::size_t chat, std::optional<std::uint64_t> reaction_target,
                     const std::string& base, const std::string& display, quirn::ElementContext& ecx) {
  forward_to_view(handle, ecx.app(), [&](ChatPreview& view, ViewContext& cx) {
    emoji::pick_emoji_cell(view, chat, reaction_target, base, display, cx);
  });
}

void open_skin_tone_choice_for_all(const RootViewHandle& handle, quirn::ElementContext& ecx) {
  // Uses the same toggle as a right press on a cell, but passes no base emoji, which makes the
  // choice apply to all.
  forward_to_view(handle, ecx.app(),
                  [](ChatPreview& view, ViewContext& cx) { emoji::toggle_skin_tone_choice(view, std::nullopt, cx); });
}

void dismiss_skin_tone_choice(const RootViewHandle& handle, quirn::ElementContext& ecx) {
  forward_to_view(handle, ecx.app(),
                  [](ChatPreview& view, ViewContext& cx) { (void)emoji::close_skin_tone_choice(view, cx); });
}

void dismiss_composer_popover(const RootViewHandle& handle, quirn::ElementContext& ecx) {
  forward_to_view(handle, ecx.app(), [](ChatPreview& view, ViewContext& cx) {
    if (!view.message_tools) return;
    emoji::PopoverSlot& slot = view.message_tools->emoji_picker->emoji_slot;
    // A slot that is already closed returns early and causes no redraw.
    if (slot.state == emoji::PopoverSlot::k_closed) return;
    slot.state = emoji::PopoverSlot::k_closed;
    // Drops a pending delayed close, which has nothing left to do once the slot is closed.
    slot.close_timer.reset();
    cx.notify();
  });
}

// Makes an invisible element that calls the handler when the given button is pressed or released
// outside it. It fills its parent, so add it as a child of the card whose outside is to be
// watched. The event is not stopped here and still reaches other handlers.
quirn::AnyElement outside_watch(OutsideEvent kind, quirn::MouseButton button,
                                std::function<void(quirn::ElementContext&)> handler) {
  return quirn::AnyElement(
      quirn::canvas([kind, button, handler = std::move(handler)](quirn::Bounds bounds, quirn::ElementContext& ecx) {
        // The event parameter is generic, so one closure serves both the press and the release
        // type. It copies the handler instead of moving it, which leaves the canvas callback able
        // to register again on a later run.
        const auto outside = [bounds, button, handler](const auto& event, quirn::DispatchPhase phase,
                                                       quirn::ElementContext& cx) {
          // Testing one phase keeps the handler from running twice for the same event. With bounds
          // from 0 to 100 across, a press at 150 calls it and one at 50 does not.
          if (phase != quirn::DispatchPhase::Bubble || event.button != button || bounds.contains(event.position)) return;
          handler(cx);
        };
        if (kind == OutsideEvent::Press) {
          ecx.on_mouse_event<quirn::MouseDownEvent>(outside);
        } else {
          ecx.on_mouse_event<quirn::MouseUpEvent>(outside);
        }
      })
          .absolute()
          .inset_0());
}

}  // namespace veska::desktop::chat_preview
