// The root view: construction online and as the local example, the
// chat-screen render, composer submit routing and the shared operations.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <span>
#include <string>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/desktop/diagnostics/main_window_diagnostics.hpp"
#include "veska/desktop/chat_preview/account_preview/form.hpp"
#include "veska/desktop/desktop_shell.hpp"
#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/calls/titlebar_dock.hpp"
#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/update_control.hpp"
#include "veska/desktop/chat_preview/communities/community_entry.hpp"
#include "veska/desktop/chat_preview/message_tools/search_surfaces.hpp"
#include "veska/desktop/chat_preview/chat_rules/message_rows.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/fixtures.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/message_tools/chat_keys.hpp"
#include "veska/desktop/chat_preview/message_tools/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_menu_view.hpp"
#include "veska/desktop/chat_preview/message_tools/message_menu.hpp"
#include "veska/desktop/chat_preview/message_tools/overlays.hpp"
#include "veska/desktop/chat_preview/message_list/animations.hpp"
#include "veska/desktop/chat_preview/dividers.hpp"
#include "veska/desktop/chat_preview/message_list/row_rules.hpp"
#include "veska/desktop/chat_preview/settings/notification_settings.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/communities/conversation_header.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/root_handlers.hpp"
#include "veska/desktop/chat_preview/seen_rows.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"
#include "veska/desktop/chat_preview/emoji/composer_panel.hpp"
#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/avatars.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/records/gifs.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/records/pins.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"
#include "veska/desktop/chat_preview/records/session.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/contact_request_bar.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/login_view.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/attachments/attachments.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/search/search.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"
#include "veska/desktop/chat_preview/network_status/network_status.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/side_content.hpp"
#include "veska/platform/system_animations.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/list.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/window.hpp"
#include "veska/quirn/view.hpp"
#include "veska/ui/accessibility.hpp"
#include "veska/ui/avatar.hpp"
#include "veska/ui/composer.hpp"
#include "veska/ui/message.hpp"
#include "veska/ui/titlebar.hpp"
#include "veska/desktop/chat_preview/notification_banner/notification_banner.hpp"
#include "veska/desktop/chat_preview/settings/saving.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"

namespace veska::desktop::chat_preview {
namespace {

using quirn::AnyElement;
using quirn::div;
using quirn::px;
using quirn::relative;
using quirn::rgb;
using quirn::text;

constexpr std::string_view k_local_root_name = "Veska — локальные чаты";
constexpr std::string_view k_online_root_name = "Veska — личные сообщения";
/// A user scroll that shows one of the history list's first items pages back.
constexpr std::size_t k_page_back_items = 3;
/// History rows up to this item ask for the older page when drawn.
constexpr std::size_t k_extend_history_rows = 6;
constexpr std::string_view k_choose_conversation = "Выберите диалог для общения";
constexpr std::string_view k_composer_limit_text = "Лимит локального примера — 16 КиБ. Текст сохранён.";
constexpr std::string_view k_online_composer_limit_text = "Лимит сообщения — 16 КиБ.";
constexpr std::string_view k_local_limit_text = "В локальном примере достигнут лимит сообщений. Черновик сохранён.";

/// The command-line value after the first `--server`, else empty.
std::string server_override_from(const std::vector<std::string>& arguments) {
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (arguments[i] == "--server") return i + 1 < arguments.size() ? arguments[i + 1] : std::string();
  }
  return {};
}

/// The "Черновик:" label before a draft's text.
quirn::Text draft_label(quirn::Hsla color) {
  return text("Черновик:").font_weight(quirn::FontWeight::Medium).mr(px(4)).flex_shrink_0().text_color(color);
}

/// Every chat-list row is this high (its 40 px picture and 8 px padding).
constexpr float k_chat_row_height = 56;
/// In the local example every contact shows as active but the third, whom
/// the example keeps inactive; rooms and the saved messages never do.
bool local_peer_active(const ChatEntry& entry) {
  return !entry.favourites && !entry.room && entry.title != k_contact_c;
}

/// The field's text read for a send: trimmed unless it carries formatting.
std::string send_text(const ui::TextInput& input) {
  const auto& draft = input.draft();
  if (!draft.spans().empty()) return draft.text();
  return std::string(base::trim_white_space(draft.text()));
}

bool has_spoiler(const ui::TextInput& input) {
  for (const auto& span : input.draft().spans()) {
    if (span.style.kind == protocol::FormatStyle::Kind::Spoiler) return true;
  }
  return false;
}

/// Fills what the session's start chain and its end ask of the surfaces.
void install_session_operations(ChatPreview& view) {
  SessionOperations& operations = *view.session_operations;
  operations.open_call_surface = [](ChatPreview& root) {
    root.call_surface_state.emplace();
    root.call_surface_state->room_engine = root.online->room_engine;
  };
  operations.start_session_files_load = start_session_files_load;
  operations.refresh_direct_conversations = direct_chats::refresh_direct_conversations;
  operations.server_features_known = [](const ChatPreview& root, const client_core::session::AccountKey& key) {
    return root.message_tools->capability_sets.batch_details.contains(key);
  };
  operations.record_server_features = message_tools::server::record_server_features;
  operations.refresh_reading_state = reading::refresh_reading_state;
  operations.refresh_listed_reading_states = reading::refresh_listed_reading_states;
  operations.refresh_voice_message_policy = voice_messages::refresh_voice_message_policy;
  operations.start_presence_ticker = message_tools::server::start_presence_ticker;
  operations.watch_interest = direct_chats::watch_interest;
  operations.apply_chat_sync_update = message_tools::server::apply_chat_sync_update;
  operations.upkeep_tick = direct_chats::upkeep_tick;
  operations.upkeep_synchronised = direct_chats::upkeep_synchronised;
  operations.clear_avatars = profiles::clear_avatars;
  operations.reset_drafts = message_tools::delivery_modes::reset_drafts;
  operations.drop_chat_wait = direct_chats::drop_chat_wait;
  operations.clear_rail_hover = [](ChatPreview& root) { root.community_view->rail_hover = {}; };
  operations.session_pictures = [](const ChatPreview& root) {
    std::vector<std::uint64_t> pictures;
    if (root.message_tools) {
      pictures = message_list::link_card_pictures(root.message_tools->link_previews);
      for (const gifs::GifPreviewEntry& entry : root.message_tools->chat_gifs->entries) {
        if (entry.image) pictures.push_back(entry.image->id());
      }
    }
    return pictures;
  };
  operations.renew_message_tools = [](ChatPreview& root, ViewContext& cx) {
    root.message_tools = MessageTools::create(cx);
  };
  operations.close_settings = [](ChatPreview& root, ViewContext& cx) {
    settings::drop_settings(root, cx);
    root.settings->devices.reset();
    root.settings->notifications.reset();
    // The privacy page holds a copy of the ended session: it is made anew for the next one.
    root.settings->privacy.reset();
  };
}

}  // namespace

// --- Construction ---

void ChatPreview::install_operations(ChatPreview& view) {
  install_session_operations(view);
  profiles::install_profiles_operations(view);
  reading::install_reading_operations(view);
  settings::install_settings_operations(view);
  direct_chats::install_direct_chats_operations(view);
  communities::install_communities_operations(view);
  install_community_management_operations(view);
  media::install_media_operations(view);
  message_list::install_message_list_operations(view);
  calls::install_calls_operations(view);
  voice_messages::install_voice_messages_operations(view);
  emoji::install_emoji_operations(view);
  gifs::install_gifs_operations(view);
  pins::install_pins_operations(view);
}

ChatPreview ChatPreview::create_online(OnlineSetup setup) {
  ChatPreview view;
  view.online.emplace(online::make_online_state(std::move(setup)));
  // The time labels of rows and lists; `new_view` sets the one it is given.
  view.local_clock = LocalClock::system();
  // A bare block: `new_view` replaces it by one with its inputs.
  view.message_tools.emplace();
  return view;
}

ChatPreview ChatPreview::new_view(NewViewArgs args, ViewContext& cx) {
  ChatPreview view = args.online ? create_online(std::move(args.online_setup)) : ChatPreview{};
  // The local example shows its simulated calls; online, a session brings the state.
  if (!args.online) view.call_surface_state.emplace();
  view.custom_titlebar = args.custom_titlebar;
  view.startup_record = args.startup_record;
  view.graphics_adapter_state = std::move(args.graphics_adapter_state);
  view.local_clock = args.local_clock ? std::move(args.local_clock) : LocalClock::system();
  view.system_animations =
      args.system_animations ? std::move(args.system_animations) : platform::desktop_system_animations();

  // The search field: Search look, the first subscription.
  view.chat_search_input = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
    auto input = ui::TextInput::create("chat-search", "Поиск", "Поиск");
    input.set_mode(ui::TextInputMode::Search);
    return input;
  });
  view.subscriptions.push_back(cx.subscribe<ui::TextInputEvent>(
      *view.chat_search_input, [](ChatPreview& self, const quirn::Entity<ui::TextInput>& input,
                                  const ui::TextInputEvent& event, ViewContext& vcx) {
        if (event == ui::TextInputEvent::Changed) {
          // The palette flag stays: the palette shows again once the field is empty.
          if (self.hooks.run_people_search) self.hooks.run_people_search(self, vcx);
          vcx.notify();
        } else if (event == ui::TextInputEvent::Submitted && self.online) {
          // A message link opens its message; a user name its conversation.
          const SearchSubmit target = search_submit_target(vcx.read(input).text(), client_core::site_origin());
          if (target.link) {
            if (self.hooks.fetch_message_link) self.hooks.fetch_message_link(self, *target.link, vcx);
          } else if (target.user_name) {
            if (self.hooks.open_direct_conversation) self.hooks.open_direct_conversation(self, *target.user_name, vcx);
          }
        }
      }));

  view.message_tools = MessageTools::create(cx);
  install_operations(view);
  install_message_menu_layers(view);
  install_chat_overlays(view);
  install_history_period_dialog(view);
  install_delivery_menu_layer(view);
  voice_messages::install_voice_messages(view);
  install_community_overlays(view);
  install_community_panel(view);
  calls::install_call_surface(view);
  install_room_list_hooks(view);
  install_pin_layers(view);
  profiles::install_qr_dialog(view);
  profiles::crop_editor::install_crop_dialog_layer(view);
  // A reaction chip's click adds or removes the user's reaction, as the picker's reaction does.
  view.hooks.toggle_reaction_chip = [](ChatPreview& self, std::size_t chat, std::uint64_t position,
                                       const std::string& emoji, ViewContext& vcx) {
    message_tools::server::toggle_reaction(self, chat, EmojiUse::Reaction, position, emoji, vcx);
  };
  // A reaction count's click shows who gave the reaction.
  view.hooks.open_reaction_people = [](ChatPreview& self, std::size_t chat, std::uint64_t position,
                                       const std::string& emoji, ViewContext& vcx) {
    message_tools::forwarding::open_reaction_people(self, chat, position, emoji, vcx);
  };
  install_chat_key_hooks(view.hooks);
  diagnostics::install_input_diagnostics(view);
  install_chat_search_hooks(view.hooks);
  // A user name submitted in the search opens its direct conversation.
  view.hooks.open_direct_conversation = [](ChatPreview& self, const std::string& name, ViewContext& vcx) {
    direct_chats::open_direct_conversation(self, client_core::dm::ConversationTarget::username(name), vcx);
  };
  install_notification_target_hooks(view.hooks);
  // Back in front, the notifications page reads the desktop's permission
  // again (a change made in the desktop's settings shows), keeping its place.
  view.hooks.refresh_notification_page = [](ChatPreview& self, quirn::Window&, ViewContext& vcx) {
    settings::refresh_permission(self, vcx);
  };
  // A pasted picture or file list becomes the selected chat's attachments.
  view.hooks.paste_into_composer = [](ChatPreview& self, std::size_t, PasteSource source, quirn::Window& window,
                                      ViewContext& vcx) {
    return message_tools::attachments::paste_into_composer(self, source, window, vcx);
  };

  if (view.online) {
    view.online->server_override = server_override_from(args.arguments);
    online::create_sign_in_inputs(view, cx);
    // An online view shows the signed-in account, never a preview one.
    args.preview_account.reset();
  }

  if (!view.online) account_preview::attach_local_accounts(view, args, cx);
  const bool full = !view.online && args.preview_account && args.preview_account->example_data;
  ExampleData data = view.online ? ExampleData{} : example_data(full);
  const auto label = chat_rules::clock_time_label(*view.local_clock, unix_millis(view.local_clock->now()));
  // The example messages show the time the view was built, so they belong to
  // that day: a message sent after them stays under the same day's pill.
  const auto today = view.local_clock->today();

  std::uint64_t next_id = 1;
  for (std::size_t index = 0; index < data.chats.size(); ++index) {
    ExampleChat& source = data.chats[index];
    ChatEntry entry;
    entry.composer = message_tools::composer::new_composer_input(view, index, source.favourites, source.may_write, cx);
    entry.title = std::move(source.title);
    entry.room = source.room;
    entry.favourites = source.favourites;
    entry.may_write = source.may_write;
    for (auto& message : source.messages) {
      entry.messages.push_back(ChatMessage{.id = next_id++,
                                           .text = std::move(message.text),
                                           .time_label = label,
                                           .author = std::move(message.author),
                                           .outgoing = message.outgoing,
                                           .local_date = today});
    }
    entry.message_list = direct_chats::new_message_list(view, index, entry.messages.size() + 1, cx);
    view.chats.push_back(std::move(entry));
  }
  view.next_local_message_id = next_id;
  view.communities = std::move(data.communities);

  if (args.preview_account) {
    // The account screens keep one display name: it stands as the first name.
    view.profiles->preview_profile = PreviewProfile{.username = args.preview_account->user_name,
                                                   .first_name = args.preview_account->display_name,
                                                   .display_name = args.preview_account->display_name};
  }
  view.preview_account = std::move(args.preview_account);

  view.community_scrolls.resize(view.communities.size());
  // Focus returns to the root when nothing else holds it; the root shows no
  // focus and takes no typing, so Tab passes it by.
  view.focus_handle.emplace(cx.app().focus_handle());
  view.focus_handle->tab_stop(false);
  return view;
}

void on_composer_event(ChatPreview& view, std::size_t chat, ui::TextInputEvent event, ViewContext& cx) {
  // The subscription keeps the index it was made with; a rebuilt chat list
  // can leave it pointing past the end.
  if (chat >= view.chats.size()) return;
  const quirn::Entity<ui::TextInput> input = message_tools::composer::chat_composer_input(view, chat);
  switch (event) {
    case ui::TextInputEvent::Submitted: {
      // A mode chosen ahead is used up by this send.
      const auto [mode, value] = message_tools::delivery_modes::composer_send_mode(view, chat, cx);
      if (mode == 2) {
        submit_composer(view, chat, 2, cx);
        break;
      }
      ConversationTools& tools = view.message_tools->conversation(chat);
      tools.pending_send_mode.reset();
      tools.pending_send_value = 0;
      submit_composer_at(view, chat, mode, value, cx);
      break;
    }
    case ui::TextInputEvent::Changed:
      if (view.selected_chat == chat) shell::note_composer_edit(cx.app());
      clear_input_error(cx.app(), input);
      send_typing(view, chat, cx);
      message_tools::delivery_modes::save_draft(view, chat, cx);
      cx.notify();
      break;
    case ui::TextInputEvent::Rejected:
      cx.update_entity(input, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_error_text(std::string(view.online ? k_online_composer_limit_text : k_composer_limit_text));
        icx.notify();
      });
      cx.notify();
      break;
  }
}

// --- Shared operations ---

float chat_list_width(const ChatPreview& view, float window_width) {
  return list_width_for(view.user_list_width, window_width);
}

std::optional<quirn::Entity<ui::TextInput>> active_composer_input(const ChatPreview& view, ViewContext&) {
  if (!view.selected_chat || *view.selected_chat >= view.chats.size()) return std::nullopt;
  const ChatEntry& chat = view.chats[*view.selected_chat];
  // An open message-tools operation of this chat (an edit, say) keeps its composer.
  if (view.message_tools && view.message_tools->operation_target == view.selected_chat) {
    return chat.may_write ? std::optional(message_tools::composer::chat_composer_input(view, *view.selected_chat))
                          : std::nullopt;
  }
  if (view.community_management_open) return std::nullopt;
  if (!chat.may_write) return std::nullopt;
  if (view.message_tools && view.message_tools->side_panel && chat.room &&
      view.conversation_width < k_composer_side_panel_width) {
    return std::nullopt;
  }
  return message_tools::composer::chat_composer_input(view, *view.selected_chat);
}

bool draft_is_stored(const ChatPreview& view, std::size_t chat) {
  if (view.stored_drafts.empty() || view.selected_chat != chat || settings::settings_shown(view)) return false;
  if (chat >= view.chats.size()) return false;
  const auto& room = view.chats[chat].room;
  if (room ? view.selected_community != room->community : view.selected_community.has_value()) return false;
  const auto key = message_tools::delivery_modes::draft_key(view, chat);
  return key && view.stored_drafts.contains(*key);
}

std::optional<std::pair<std::string, std::int64_t>> draft_preview(const ChatPreview& view, std::size_t chat,
                                                                  ViewContext& cx) {
  if (!message_tools::delivery_modes::chat_accepts_input(view, chat) || draft_is_stored(view, chat))
    return std::nullopt;
  auto collapsed = collapse_draft(cx.read(message_tools::composer::chat_composer_input(view, chat)).text());
  if (!collapsed) return std::nullopt;
  std::int64_t saved = 0;
  if (const auto key = message_tools::delivery_modes::draft_key(view, chat)) {
    if (const auto found = view.drafts.find(*key); found != view.drafts.end()) saved = found->second.updated_at_ms;
  }
  return std::pair{std::move(*collapsed), saved};
}

ChatListPreview chat_list_preview(const ChatPreview& view, std::size_t chat) {
  const ChatEntry& entry = view.chats[chat];
  ChatListPreview preview;
  if (entry.direct) {
    const auto& stored = entry.direct->preview;
    preview = ChatListPreview{stored.text, stored.has_image, stored.has_file, stored.is_voice};
  } else if (!entry.messages.empty()) {
    const ChatMessage& last = entry.messages.back();
    preview.text = last.spoiler ? std::string("Сообщение со спойлером") : one_line(last.text);
  }
  if (preview.is_voice) {
    preview.text = "Голосовое сообщение";
    return preview;
  }
  const bool attachment = preview.has_image || preview.has_file;
  const bool stored_placeholder = preview.text == "Сохранённое сообщение" || preview.text == "Сохранённое вложение" ||
                                  preview.text == "Вложение";
  if (base::trim_white_space(preview.text).empty() || (attachment && stored_placeholder)) {
    preview.text = std::string(preview_placeholder(preview.has_image, preview.has_file, entry.favourites));
  }
  return preview;
}

bool chat_peer_active(const ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (chat >= view.chats.size()) return false;
  const ChatEntry& entry = view.chats[chat];
  if (!view.online) return local_peer_active(entry);
  if (entry.favourites || !entry.direct || !view.online->session) return false;
  if (view.message_tools) {
    if (const auto found = view.message_tools->chat_activity.find(chat);
        found != view.message_tools->chat_activity.end()) {
      const auto& until = found->second.active_until;
      return until && cx.app().foreground_executor().now() < *until;
    }
  }
  return false;
}

void send_typing(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.online || chat >= view.chats.size() || view.chats[chat].favourites) return;
  // An emptied composer withdraws the typing indicator instead.
  if (base::trim_white_space(cx.read(message_tools::composer::chat_composer_input(view, chat)).text()).empty()) {
    direct_chats::stop_typing(view, chat, cx);
    return;
  }
  // A server that never announced the batch details takes no typing signals.
  if (!message_tools::server::chat_server_supports_batch_details(view, chat)) return;
  if (view.message_tools) {
    const quirn::Instant now = cx.app().foreground_executor().now();
    if (const auto last = view.message_tools->typing.find(chat); last != view.message_tools->typing.end()) {
      if (!typing_throttle_passed(now - last->second)) return;
    }
    view.message_tools->typing[chat] = now;
  }
  direct_chats::send_chat_signal(view, chat, true, cx);
}

std::optional<float> side_panel_width(const ChatPreview& view, std::size_t chat, float width) {
  if (!view.message_tools || !view.message_tools->side_panel) return std::nullopt;
  return side_panel_room(view, chat, width);
}

std::optional<float> side_panel_room(const ChatPreview& view, std::size_t chat, float width) {
  if (!view.message_tools || chat >= view.chats.size()) return std::nullopt;
  if (view.online && (!view.selected_chat || !message_tools::server::chat_server_supports_batch_details(view, chat)))
    return std::nullopt;
  if (!message_tools::delivery_modes::chat_accepts_input(view, chat) ||
      view.message_tools->scheduled_edit_of(chat) != nullptr)
    return std::nullopt;
  if (const auto& room = view.chats[chat].room) {
    if (room->community >= view.communities.size() || room->room >= view.communities[room->community].rooms.size()) {
      return std::nullopt;
    }
    if (view.communities[room->community].rooms[room->room].media_hidden) return std::nullopt;
  }
  return side_panel_for(width, message_tools::server::chat_server_supports_gif_catalog(view, chat));
}

// --- Composer submit routing ---

void submit_composer(ChatPreview& view, std::size_t chat, std::uint8_t send_mode, ViewContext& cx) {
  submit_composer_at(view, chat, send_mode, 0, cx);
}

void submit_composer_at(ChatPreview& view, std::size_t chat, std::uint8_t send_mode, std::int64_t schedule,
                        ViewContext& cx) {
  if (view.selected_chat != chat) return;
  const auto composer = active_composer_input(view, cx);
  if (!composer || composer->id() != message_tools::composer::chat_composer_input(view, chat).id()) return;
  // An input-method composition still running makes the submit read nothing.
  if (cx.read(*composer).draft().marked()) return;
  if (view.message_tools && view.message_tools->pending_sends.contains(chat)) return;
  if (view.message_tools && view.message_tools->scheduled_edit_of(chat) != nullptr) {
    // Saving a scheduled message needs a server; the local example has none.
    if (!view.online || !message_tools::server::chat_server_context(view, chat)) {
      show_save_failed_notice(cx.app(), *composer);
      return;
    }
    message_tools::delivery_modes::save_scheduled_edit(view, chat, cx);
    return;
  }
  ChatEntry& entry = view.chats[chat];
  const ui::TextInput& input = cx.read(*composer);
  const std::string content = send_text(input);

  if (!view.online) {
    ConversationTools* tools = nullptr;
    if (view.message_tools) {
      if (auto found = view.message_tools->composer_states.find(chat);
          found != view.message_tools->composer_states.end()) {
        tools = &found->second;
      }
    }
    if (tools != nullptr && tools->edit_target) {
      if (tools->uploading) return;
      if (base::trim_white_space(content).empty()) return;
      const std::uint64_t target = *tools->edit_target;
      client_core::dm::MessageExtras extras = message_tools::composer::composer_message_extras(view, chat, input);
      // The edit ends with its own input and bar; the chat's composer takes the focus back.
      tools->edit_target.reset();
      tools->edit_state.reset();
      tools->override_input.reset();
      for (auto& message : entry.messages) {
        if (message.id != target || !message.outgoing) continue;
        const auto kept = view.message_tools->loaded_messages.find({chat, target});
        const bool same_formats = kept == view.message_tools->loaded_messages.end()
                                      ? extras.formats.empty()
                                      : kept->second.extras.formats == extras.formats;
        // An edit that changes nothing leaves the message unmarked.
        if (message.text == content && same_formats) break;
        LoadedMessage& loaded = view.message_tools->loaded_messages[{chat, target}];
        message.text = content;
        message.spoiler = has_spoiler(input);
        loaded.extras.formats = std::move(extras.formats);
        loaded.extras.preview_url = std::move(extras.preview_url);
        loaded.link_preview = !message_tools::composer::link_preview_stale(view, chat, content);
        loaded.edited = true;
      }
      entry.message_list.remeasure();
      view.pending_focus = entry.composer;
      cx.notify();
      return;
    }
    if (base::trim_white_space(content).empty()) return;
    if (entry.messages.size() >= k_local_message_limit) {
      cx.update_entity(*composer, [](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_error_text(std::string(k_local_limit_text));
        icx.notify();
      });
      cx.notify();
      return;
    }
    const std::int64_t now_ms = unix_millis(view.local_clock->now());
    const std::uint64_t position = view.next_local_message_id++;
    ChatMessage sent{.id = position,
                     .created_at_ms = now_ms,
                     .text = content,
                     .author = chat_rules::own_display_name(view),
                     .spoiler = has_spoiler(input),
                     .outgoing = true};
    if (auto stamp = view.local_clock->local_stamp_at_millis(now_ms)) {
      sent.time_label = std::move(stamp->hour_minute);
      sent.local_date = stamp->date;
    }
    entry.messages.push_back(std::move(sent));
    // The new row is the list's last item (the header item comes first).
    const std::size_t end = entry.message_list.item_count();
    entry.message_list.splice(end, end, 1);
    entry.message_list.scroll_to_end();
    // The reply, attachments and extras go onto the new message.
    message_tools::composer::finish_composer_send(view, chat, position, cx);
    clear_text_input(cx.app(), *composer);
    cx.notify();
    return;
  }

  // Online: every submission is offered to the server-side send first; what
  // it declines (a plain text in normal mode) takes the ordinary paths.
  if (view.message_tools && message_tools::server::send_message(view, chat, send_mode, schedule, cx)) {
    cx.notify();
    return;
  }
  if (send_mode != 2) return;
  if (base::trim_white_space(content).empty()) return;
  OutgoingMessage message;
  message.chat = chat;
  message.room = entry.room;
  message.text = content;
  message.spans = input.draft().spans();
  if (view.message_tools) {
    if (auto found = view.message_tools->composer_states.find(chat);
        found != view.message_tools->composer_states.end()) {
      if (const auto& reply = found->second.reply_target) {
        message.reply_to = reply->position;
        message.reply_to_id = reply->message_id;
      }
    }
  }
  if (entry.room) {
    client_core::dm::OutgoingMessage outgoing;
    outgoing.content = std::move(message.text);
    outgoing.reply_to = message.reply_to_id;
    outgoing.link_preview = !message_tools::composer::link_preview_stale(view, chat, outgoing.content);
    outgoing.extras = message_tools::composer::composer_message_extras(view, chat, input);
    communities::send_to_room(view, chat, std::move(outgoing), cx);
  } else if (entry.direct) {
    auto conversation = DmKey::create(entry.direct->first_member, entry.direct->second_member);
    if (!conversation) return;
    client_core::dm::OutgoingMessage outgoing;
    outgoing.content = std::move(message.text);
    outgoing.reply_to = message.reply_to_id;
    outgoing.link_preview = !message_tools::composer::link_preview_stale(view, chat, outgoing.content);
    outgoing.extras = message_tools::composer::composer_message_extras(view, chat, input);
    direct_chats::queue_direct_message(view, chat, *conversation, std::move(outgoing), cx);
  }
  // The message went: the peer no longer sees the user typing.
  direct_chats::stop_typing(view, chat, cx);
  cx.notify();
}

// --- Render ---

namespace {

// What the delivery mark of message `id` of chat `chat` reads of the view.
message_list::DeliveryFacts delivery_facts(const ChatPreview& view, std::size_t chat, std::uint64_t id) {
  const auto& chats = view.chats;
  const auto& message_tools = view.message_tools;
  message_list::DeliveryFacts facts;
  facts.chat_known = chat < chats.size();
  facts.favourites = facts.chat_known && chats[chat].favourites;
  // The local example: no network runtime, and no server context the
  // message tools would read the peers' read positions from.
  facts.offline = !view.online.has_value() && !(message_tools && message_tools->server_context);
  facts.message_tools = message_tools.has_value();
  if (message_tools) {
    const auto loaded = message_tools->loaded_messages.find({chat, id});
    facts.loaded_read = loaded != message_tools->loaded_messages.end() && loaded->second.read;
    const auto read = message_tools::server::chat_peers_read_through(view, chat);
    if (read && *read >= 0) {
      facts.peer_read_through = static_cast<std::uint64_t>(*read);
    }
  }
  return facts;
}

// The row's element id: a server room's message keeps its state under its
// server id ("room-message-" and the hyphenated id) across reloads; any other
// row goes by its position.
quirn::ElementId history_row_id(const ChatPreview& view, std::size_t chat, const ChatMessage& message) {
  const auto by_position = quirn::ElementId("history-row", static_cast<std::int64_t>(message.id));
  if (chat >= view.chats.size() || message.server_id.is_nil()) return by_position;
  const std::optional<RoomLink> link = view.chats[chat].room;
  if (!link || link->community >= view.communities.size()) return by_position;
  const CommunityEntry& community = view.communities[link->community];
  if (community.hidden || community.pending_deletion()) return by_position;
  if (link->room >= community.rooms.size()) return by_position;
  const RoomEntry& room = community.rooms[link->room];
  if (room.deleted || !room.server_room) return by_position;
  return quirn::ElementId("room-message-" + message.server_id.to_string());
}

}  // namespace

bool is_session_community(const ChatPreview& view, std::uint8_t kind, std::size_t index) {
  if (!view.online || view.online->session == nullptr) return false;
  std::size_t community = index;
  if (kind == 0) return false;
  if (kind == 2) {
    if (index >= view.chats.size() || !view.chats[index].room) return false;
    community = view.chats[index].room->community;
  }
  if (community >= view.communities.size()) return false;
  const CommunityEntry& entry = view.communities[community];
  return !entry.is_local() && entry.server_key == view.online->session->account_key();
}

quirn::Div with_person_chat_opener(const ChatPreview& root_view, quirn::Div element, const protocol::Uuid& person,
                                   std::uint8_t kind, std::size_t index, ViewContext& cx) {
  if (person.is_nil() || !is_session_community(root_view, kind, index)) return element;
  element.cursor_pointer().on_click([weak = cx.weak_entity(), person = person.to_string()](
                                        const quirn::ClickEvent&, quirn::ElementContext& ecx) {
    auto view = weak.upgrade();
    quirn::Window* window = ecx.window();
    if (!view || window == nullptr || ecx.app() == nullptr) return;
    ecx.app()->update_entity(
        *view, [&](ChatPreview& self, ViewContext& vcx) { open_direct_conversation_with(self, person, *window, vcx); });
  });
  return element;
}

std::optional<bool> outgoing_message_read(const ChatPreview& view, std::size_t chat, const ChatMessage& message) {
  const std::span<const ChatMessage> shown = chat < view.chats.size()
                                                 ? std::span<const ChatMessage>(view.chats[chat].messages)
                                                 : std::span<const ChatMessage>();
  switch (message_list::delivery_mark(shown, message, delivery_facts(view, chat, message.id))) {
    case message_list::DeliveryMark::Read: return true;
    case message_list::DeliveryMark::Unread: return false;
    case message_list::DeliveryMark::None: break;
  }
  return std::nullopt;
}

bool peer_read_through(const ChatPreview& view, std::size_t chat, std::int64_t id) {
  if (!view.message_tools || !view.message_tools->server_context) return false;
  const auto read = message_tools::server::chat_peers_read_through(view, chat);
  return read && *read >= id;
}

AnyElement render_chat_row(ChatPreview& view, std::size_t chat, quirn::ElementContext& ecx, ViewContext& cx,
                           const quirn::FocusHandle* list_focus) {
  const ChatEntry& entry = view.chats[chat];
  const bool selected = view.selected_chat == chat && !view.selected_community;
  // The list is one tab stop that the arrows move from row to row: only the
  // row holding it can show the focus look, and only with the account's
  // focus indicators on. High contrast follows the same interface switches.
  const bool focused =
      list_focus != nullptr && ui::contrast_focus_ring(settings::interface_focus_indicators(view),
                                                       quirn::ElementId("chat", static_cast<std::int64_t>(chat)),
                                                       *list_focus, ecx)
                                   .draw;
  const bool high_contrast = settings::interface_high_contrast(view);
  const auto white = rgb(0xFFFFFF);
  const auto secondary =
      focused || high_contrast ? white : rgb(selected ? theme::k_muted_text : theme::k_secondary_text);
  const auto draft = draft_preview(view, chat, cx);
  const auto preview = chat_list_preview(view, chat);
  const bool typing = !entry.favourites && !entry.room && view.message_tools && view.message_tools->server_context &&
                      message_tools::server::chat_typing_shown(view, chat, cx.app().foreground_executor().now());

  auto icon = [](std::string_view path, float size, quirn::Hsla color) {
    return quirn::svg().path(std::string(path)).size(size).flex_none().text_color(color);
  };
  auto line = div().flex().flex_row().items_center().gap(4).min_w(0).text_size(12).line_height_px(16);
  if (draft) {
    line.child(draft_label(focused ? white : rgb(theme::k_alert)))
        .child(text(draft->first).text_color(secondary).text_ellipsis().whitespace_nowrap());
  } else if (typing) {
    line.child(text("печатает...").text_color(focused ? white : rgb(theme::k_accent)));
  } else {
    if (preview.is_voice) {
      line.child(icon("icons/mic.svg", 12, secondary));
    } else {
      if (preview.has_image) line.child(icon("icons/image.svg", 12, secondary));
      if (preview.has_file) line.child(icon("icons/file-text.svg", 12, secondary));
    }
    line.child(div()
                   .id(quirn::ElementId("sidebar-chat-preview", static_cast<std::int64_t>(chat)))
                   .min_w(0)
                   .child(text(preview.text).text_color(secondary).text_ellipsis().whitespace_nowrap()));
  }

  std::string time;
  if (draft && draft->second >= 1) {
    time = chat_rules::clock_time_label(*view.local_clock, draft->second);
  }
  if (time.empty()) {
    if (entry.direct && entry.direct->last_activity_label) {
      time = *entry.direct->last_activity_label;
    } else if (!entry.messages.empty()) {
      time = entry.messages.back().time_label;
    }
  }
  std::optional<bool> read;
  if (!draft && !entry.favourites && !entry.room) {
    // A direct chat out of view keeps the rows it had loaded while newer
    // messages only reach its row: then the row's own last message decides.
    const bool rows_current = !entry.messages.empty() &&
                              (!entry.direct || std::cmp_greater_equal(entry.messages.back().id,
                                                                       entry.direct->last_message_id));
    if (rows_current) {
      read = outgoing_message_read(view, chat, entry.messages.back());
    } else if (entry.direct && entry.direct->last_message_own && entry.direct->last_message_id != 0) {
      read = peer_read_through(view, chat, entry.direct->last_message_id);
    }
  }
  auto time_line = div().flex().flex_row().items_center().gap(3).text_size(12).line_height_px(14).text_color(secondary);
  if (read) time_line.child(icon(*read ? "icons/check-check.svg" : "icons/check.svg", 13, focused ? white : rgb(theme::k_accent)));
  time_line.child(text(message_list::format_message_time(time, settings::chosen_time_format(view))));

  const std::uint64_t unread = entry.direct ? entry.direct->unread_count : 0;
  auto trailing = div().flex().flex_col().flex_none().items_end().justify_center().gap(4).child(std::move(time_line));
  const std::uint64_t reactions = pins::chat_unread_reactions(view, chat);
  const bool badge = unread != 0 || reactions != 0;
  if (badge) {
    trailing.child(communities::unread_badge(reactions, 0, unread,
                                             quirn::ElementId("chat-unread", static_cast<std::int64_t>(chat)), false,
                                             focused));
  }
  const auto reading_entry = view.reading.find(chat);
  const bool reading_mark = unread == 0 && reading_entry != view.reading.end() && reading_entry->second.state &&
                            reading_entry->second.state->marked;
  if (reading_mark) {
    trailing.child(div()
                       .id(quirn::ElementId("chat-reading-mark", static_cast<std::int64_t>(chat)))
                       .accessibility(quirn::AccessibilityRole::Label, "Помечено непрочитанным")
                       .w(8)
                       .h(8)
                       .rounded(9999)
                       .bg(focused ? white : rgb(theme::k_accent)));
  } else if (!badge && !view.pinned_items.empty() &&  // no row's key is made while nothing is pinned
             std::ranges::find(view.pinned_items, pins::item_pin_key(view, false, chat)) != view.pinned_items.end()) {
    trailing.child(icon("icons/pin.svg", 14, focused ? white : rgb(theme::k_secondary_text)));
  }

  auto title = div()
                   .flex()
                   .flex_row()
                   .items_center()
                   .gap(4)
                   .min_w(0)
                   .child(text(entry.title)
                              .text_color(white)
                              .text_size(13)
                              .line_height_px(20)
                              .text_ellipsis()
                              .whitespace_nowrap()
                              .font_weight(selected || unread != 0 ? quirn::FontWeight::Medium
                                                                   : quirn::FontWeight::Normal));

  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::Button;
  node.name = entry.title;
  node.description = row_description(preview.text, preview.has_image, preview.has_file, preview.is_voice, false,
                                     draft.has_value());
  node.states.selected = selected;
  node.actions = {quirn::AccessibilityAction::Click, quirn::AccessibilityAction::Focus};

  auto row = div()
                 .id(quirn::ElementId("chat", static_cast<std::int64_t>(chat)))
                 .accessibility(std::move(node))
                 .w_full()
                 .flex()
                 .flex_row()
                 .items_center()
                 .p(8)
                 .gap(8)
                 .h(k_chat_row_height)
                 .flex_none()
                 .rounded(8)
                 .cursor_pointer()
                 .on_click(cx.listener([chat](ChatPreview& self, const quirn::ClickEvent&, ViewContext& vcx) {
                   reading::select_chat(self, chat, vcx);
                 }))
                 .child(chat_avatar(view, chat, 40, true, cx))
                 .child(div().flex().flex_col().flex_1().min_w(0).child(std::move(title)).child(std::move(line)))
                 .child(std::move(trailing));
  // Files dropped on a row become that chat's attachments.
  row.on_drop_files(cx.listener([chat](ChatPreview& self, const std::vector<std::string>& paths, ViewContext& vcx) {
    message_tools::attachments::attach_file_paths(self, chat, paths, false, vcx);
  }));
  // The list's tab stop: Enter or Space on the focused row opens the chat.
  if (list_focus != nullptr) row.track_focus(*list_focus);
  if (focused) {
    row.bg(rgb(theme::k_focus));
  } else {
    if (selected) row.bg(quirn::rgb_alpha(0xFFFFFF, 0.10F));
    // The keyboard focus is told apart from the selection's white tenth.
    row.focus_visible([](quirn::StyleEdit& s) { s.bg(rgb(theme::k_focus)); })
        .hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); })
        .active([](quirn::StyleEdit& s) { s.bg(quirn::rgb_alpha(0xFFFFFF, 0.06F)); });
  }
  return row;
}

AnyElement render_history_row(ChatPreview& root_view, std::size_t chat, std::size_t item, quirn::ElementContext& ecx,
                              ViewContext& cx) {
  ++root_view.history_row_builds;
  if (chat >= root_view.chats.size()) return AnyElement();
  const ChatEntry& entry = root_view.chats[chat];
  // A row near the top asks for the older page once this render is done.
  if (item <= k_extend_history_rows && root_view.online && !entry.messages.empty()) {
    cx.defer([weak = cx.weak_entity(), chat](quirn::App& app) {
      if (auto view = weak.upgrade()) {
        app.update_entity(*view, [&](ChatPreview& self, ViewContext& vcx) {
          direct_chats::extend_history_backwards(self, chat, vcx);
        });
      }
    });
  }
  // The general page's date format while its state exists, else the first one.
  const std::uint8_t date_format = settings::chosen_date_format(root_view);
  // Only a date pill needs today's date, and finding it goes through the
  // time zone: most rows have none.
  const auto today = [&] {
    return root_view.local_clock
               ? root_view.local_clock->local_date(root_view.local_clock->now()).value_or(std::chrono::year_month_day{})
               : std::chrono::year_month_day{};
  };
  // Item 0 is the list's header: the date pill of the first message.
  if (item == 0) {
    const auto first_date = entry.messages.empty() ? std::nullopt : entry.messages.front().local_date;
    return message_list::date_divider_pill(message_list::date_pill_label(first_date, date_format, today()),
                                           message_list::Contrast::Normal);
  }
  const std::size_t row = item - 1;
  if (row >= entry.messages.size()) return AnyElement();
  const ChatMessage& message = entry.messages[row];
  if (root_view.online && root_view.message_tools)
    message_list::prefetch_message_media(root_view, chat, message.id, cx);
  // A sender's run of messages within one day shares one author line and one tail.
  const message_list::RowGrouping grouping = message_list::row_grouping(entry.messages, row);
  const bool group_start = grouping.first_in_group;
  ui::MessageBubble bubble("message-" + std::to_string(message.id), message.text, message.outgoing);
  bubble.time = message_list::format_message_time(message.time_label, settings::chosen_time_format(root_view));
  bubble.author = message.author;
  bubble.viewer_name = chat_rules::own_display_name(root_view);
  bubble.group_start = group_start;
  bubble.tail = grouping.last_in_group;
  if (const std::optional<bool> read = outgoing_message_read(root_view, chat, message)) {
    bubble.status = *read ? ui::ReadStatus::Read : ui::ReadStatus::Sent;
  }
  bubble.on_link = message_link_handler(cx.weak_entity(), chat);
  const bool caption = message_list::shows_centred_caption(root_view, chat, message.id);
  auto line = div()
                  .id(history_row_id(root_view, chat, message))
                  .flex()
                  .flex_col()
                  .px_(12)
                  .pt(group_start ? 8.0F : 2.0F)
                  .w_full();
  // A jump's target stays marked while its highlight runs.
  if (const auto found = root_view.reading.find(chat);
      found != root_view.reading.end() &&
      found->second.highlight_position.value() == static_cast<std::int64_t>(message.id)) {
    const auto* until = std::get_if<HighlightTimer::Until>(&found->second.highlight_until.step);
    if (until != nullptr && until->instant > cx.app().foreground_executor().now()) {
      line.rounded(8).bg(quirn::rgb_alpha(theme::k_accent, 0.22F));
    }
  }
  if (caption) {
    // A centred caption spans the row, with no author line.
    line.items_center();
  } else if (message.outgoing) {
    line.items_end();
  } else {
    line.items_start();
  }
  // Only a room shows the other authors: the avatar beside the last message
  // of each group (an empty slot beside the others keeps one author's
  // bubbles aligned) and the name above the first. A direct chat has one
  // other person.
  const bool room_author_side = entry.room.has_value() && !message.outgoing && !caption;
  AnyElement content = message_list::render_message_row(root_view, chat, message, std::move(bubble), ecx, cx);
  if (room_author_side) {
    auto slot = div().w(32).flex_none();
    if (grouping.last_in_group) {
      slot.child(
          with_person_chat_opener(root_view,
                                  div()
                                      .id("message-author-avatar")
                                      .accessibility(quirn::AccessibilityRole::Image, "Профиль " + message.author)
                                      .size(32)
                                      .child(avatar_element(root_view, message.author_id, 32)),
                                  message.author_id, 2, chat, cx));
    }
    auto column = div().flex().flex_col().min_w(0).flex_shrink();
    if (group_start) {
      column.child(with_person_chat_opener(root_view,
                                           div()
                                               .id("message-author-name")
                                               .self_start()
                                               .px_(4)
                                               .text_size(12)
                                               .line_height_px(16)
                                               .font_weight(quirn::FontWeight::Medium)
                                               .text_color(quirn::white())
                                               .child(text(message.author)),
                                           message.author_id, 2, chat, cx));
    }
    column.child(std::move(content));
    line.child(div()
                   .max_w(relative(0.8F))
                   .min_w(0)
                   .flex()
                   .flex_row()
                   .items_end()
                   .gap(10)
                   .child(std::move(slot))
                   .child(std::move(column)));
  } else {
    line.child(div().max_w(relative(caption ? 1.0F : 0.8F)).child(std::move(content)));
  }
  if (root_view.history_seen_rows && root_view.selected_chat == chat) {
    line.relative_pos().child(seen_row_marker(message.id, root_view.history_seen_rows));
  }
  // The day's pill and the first unread message's divider stand above the row.
  const auto found = root_view.reading.find(chat);
  const bool unread_here = found != root_view.reading.end() && found->second.unread_divider &&
                           found->second.unread_divider->value() == static_cast<std::int64_t>(message.id);
  const message_list::RowDividers dividers = message_list::row_dividers(unread_here, grouping.date_changed);
  // A removed message slides out of its place before it goes.
  AnyElement shown = AnyElement(std::move(line));
  if (root_view.message_tools && root_view.message_tools->message_marks.contains(MessageRef{chat, message.id}) &&
      root_view.animations_allowed(cx.app())) {
    shown = message_list::erasing_row(std::move(shown), chat, message.id, message.outgoing);
  }
  if (dividers == message_list::RowDividers::None) return shown;
  auto place = div().w_full().flex().flex_col();
  if (dividers == message_list::RowDividers::DatePill || dividers == message_list::RowDividers::DatePillAndUnread) {
    place.child(message_list::date_divider_pill(message_list::date_pill_label(message.local_date, date_format, today()),
                                                message_list::Contrast::Normal));
  }
  if (dividers == message_list::RowDividers::Unread || dividers == message_list::RowDividers::DatePillAndUnread) {
    place.child(message_list::unread_divider(message_list::Contrast::Normal));
  }
  return place.child(std::move(shown));
}

void show_spoilers(const ChatPreview& root_view, ui::MessageBubble& bubble, std::size_t chat,
                   const ChatMessage& message, ViewContext& cx) {
  // The formatting the message went out with, when it fits its text.
  std::vector<protocol::TextFormat> spans;
  if (root_view.message_tools) {
    const auto loaded = root_view.message_tools->loaded_messages.find({chat, message.id});
    if (loaded != root_view.message_tools->loaded_messages.end() && loaded->second.extras.is_valid_for(message.text)) {
      spans = loaded->second.extras.formats;
    }
  }
  // A spoiler message whose spoiler spans are missing or were refused stays hidden.
  if (message.spoiler && !message_list::has_spoiler_span(spans)) {
    bubble.text = std::string(message_list::k_spoiler_placeholder);
    return;
  }
  if (!root_view.message_tools) return;
  std::vector<protocol::ByteRange> hidden =
      message_list::hidden_spoiler_ranges(spans, root_view.message_tools->revealed_spoilers, chat, message.id);
  bubble.formats = std::move(spans);
  if (hidden.empty()) return;
  bubble.hidden.ranges = std::move(hidden);
  bubble.hidden.animate = root_view.animations_allowed(cx.app());
  bubble.hidden.on_reveal = [handle = cx.weak_entity(), chat, id = message.id](std::size_t start, std::size_t end,
                                                                               quirn::ElementContext& ecx) {
    forward_to_view(handle, ecx.app(),
                    [&](ChatPreview& view, ViewContext& vcx) { reveal_spoiler(view, chat, id, start, end, vcx); });
  };
}

void reveal_spoiler(ChatPreview& view, std::size_t chat, std::uint64_t message, std::uint64_t start, std::uint64_t end,
                    ViewContext& cx) {
  if (!view.message_tools || view.selected_chat != chat) return;
  view.message_tools->revealed_spoilers.insert({chat, message, start, end});
  cx.notify();
}

AnyElement render_chat_pane(ChatPreview& view, std::size_t chat, AnyElement history, quirn::ElementContext& ecx,
                            ViewContext& cx) {
  // The chat's scheduled queue page takes the whole pane while it is open.
  if (auto page = message_tools::delivery_modes::scheduled_queue_page(view, chat, ecx, cx)) return std::move(*page);
  const ChatEntry& entry = view.chats[chat];
  auto pane = div().id("chat-pane").size_full().flex().flex_col().rounded(12).bg(rgb(theme::k_pane));
  const bool voice_room = communities::is_voice_room_chat(view, chat);
  // The chosen background lies under everything the pane shows: the voice
  // rooms' own, else the chats'.
  if (const quirn::ImageSource* background = settings::chosen_background(view, voice_room)) {
    pane.relative_pos().child(
        quirn::img(*background).absolute().inset_0().size_full().rounded(12).object_fit(quirn::ObjectFit::Cover));
  }
  // A voice room has no header and no history: outside its call it offers to connect.
  if (voice_room) {
    return std::move(pane).child(communities::voice_room_idle_view(view, chat, ecx, cx));
  }
  pane.child(communities::render_conversation_header(view, chat, ecx, cx));
  // The pinned messages' rows under the title, on a bar of their own: the
  // history scrolls away beneath it, never through it.
  if (std::vector<AnyElement> bars = pins::pinned_message_bars(view, chat, cx); !bars.empty()) {
    auto column = div().id("pinned-messages").flex_none().flex().flex_col().gap(2).rounded(12).bg(rgb(theme::k_raised));
    for (AnyElement& bar : bars) column.child(std::move(bar));
    pane.child(std::move(column));
  }
  if (auto bar = direct_chats::render_contact_request_bar(view, chat, ecx, cx)) pane.child(std::move(*bar));
  // The history is being opened while a reading step runs for a chat that
  // has no message yet; an abandoned step (4) of such a chat is a failed opening.
  std::uint8_t opening_phase = 0;
  if (const auto found = view.reading.find(chat);
      found != view.reading.end() && entry.messages.empty() && found->second.phase >= 1 && found->second.phase <= 4) {
    opening_phase = found->second.phase;
  }
  pane.child(message_tools::composer::render_conversation_footer(view, div().flex_1().min_h(0).flex().flex_col(), chat,
                                                                 opening_phase, std::move(history),
                                                                 view.conversation_width, ecx, cx));
  on_file_drag(pane, cx);
  // The file-drop overlay lies over everything else of the pane.
  if (auto overlay = message_tools::attachments::render_file_drop_overlay(view, chat, ecx, cx))
    pane.child(std::move(*overlay));
  // The docked emoji pane takes its width beside the conversation.
  if (auto docked = emoji::docked_emoji_pane(view, chat, view.conversation_width, ecx, cx)) {
    return div().size_full().flex().flex_row().gap(8).child(std::move(pane).flex_1().min_w(0)).child(std::move(*docked));
  }
  return pane;
}

AnyElement render_conversation_pane(ChatPreview& root_view, float window_width, float width, quirn::ElementContext& ecx,
                                    ViewContext& cx) {
  if (!root_view.selected_chat || *root_view.selected_chat >= root_view.chats.size()) {
    return div()
        .id("choose-conversation")
        .accessibility(quirn::AccessibilityRole::Label, std::string(k_choose_conversation))
        .size_full()
        .p(24)
        .flex()
        .items_center()
        .justify_center()
        .text_color(rgb(theme::k_muted_text))
        .child(text(std::string(k_choose_conversation)));
  }
  const std::size_t chat = *root_view.selected_chat;
  ChatEntry& entry = root_view.chats[chat];

  // Keyboard focus never stays in a composer that is not shown. An
  // unfinished composition there is committed first, so the text it holds
  // reaches the draft and the history instead of hanging in a hidden input.
  if (!active_composer_input(root_view, cx) && root_view.focus_handle) {
    const quirn::FocusHandle composer_focus = cx.update_entity(
        message_tools::composer::chat_composer_input(root_view, chat),
        [](ui::TextInput& input, ui::TextInput::Cx& input_cx) { return input.focus_handle(input_cx.app()); });
    if (ecx.is_focused(composer_focus)) {
      cx.update_entity(message_tools::composer::chat_composer_input(root_view, chat),
                       [](ui::TextInput& input, ui::TextInput::Cx& input_cx) { input.finish_undo_group(input_cx); });
      ecx.focus(*root_view.focus_handle);
    }
  }

  root_view.message_column_width = message_column_for(width, side_panel_width(root_view, chat, width), window_width);
  if (needs_remeasure(entry.measured_width, root_view.message_column_width)) {
    entry.message_list.remeasure();
    entry.measured_width = root_view.message_column_width;
  }

  // The short slide of the history after a jump, one step per frame.
  float offset = 0;
  if (auto found = root_view.reading.find(chat);
      found != root_view.reading.end() && found->second.scroll_motion.running()) {
    ReadingEntry& state = found->second;
    const ScrollMotion::Running& slide = *state.scroll_motion.running();
    const auto step = slide_offset(slide.distance_px, cx.app().foreground_executor().now() - slide.started,
                                   root_view.animations_allowed(cx.app()));
    if (step) {
      offset = *step;
      if (quirn::Window* window = ecx.window()) {
        cx.on_next_frame([id = window->id()](quirn::App& app) {
          if (quirn::Window* target = app.window(id)) target->refresh();
        });
      }
    } else {
      state.scroll_motion = ScrollMotion{};
    }
  }
  // The list tells the view when its visible rows change or the user
  // scrolls; a scroll during the slide ends the slide.
  entry.message_list.set_scroll_handler(
      [weak = cx.weak_entity(), chat, offset](const quirn::ListScrollEvent& event, quirn::ElementContext& lcx) {
        if (lcx.app() == nullptr) return;
        // Near the top a direct chat pages back (nothing for other chats,
        // or while a page loads or none is left).
        if (event.user_scrolled && event.first_visible <= k_page_back_items) {
          lcx.app()->defer([weak, chat](quirn::App& app) {
            if (auto view = weak.upgrade()) {
              app.update_entity(*view, [&](ChatPreview& self, ViewContext& vcx) {
                direct_chats::load_older_direct_history(self, chat, vcx);
              });
            }
          });
        }
        // A scroll during the slide only ends the slide; any other report
        // (the user's own scroll included) tells the reading logic which rows
        // show, so the end of a detached window loads the newer one.
        const bool ends_slide = event.user_scrolled && offset > 0;
        const std::optional<std::size_t> first =
            ends_slide ? std::nullopt : std::optional<std::size_t>(event.first_visible);
        lcx.app()->defer([weak, chat, first](quirn::App& app) {
          if (auto view = weak.upgrade()) {
            app.update_entity(*view, [&](ChatPreview& self, ViewContext& vcx) {
              reading::on_history_scrolled(self, chat, first, vcx);
            });
          }
        });
      });
  auto column = quirn::list(entry.message_list).h_full().w(root_view.message_column_width);
  if (offset > 0) column.relative_pos().top(offset);
  // The rows the user sees go to the reading logic while it asks for them.
  root_view.history_seen_rows =
      reading::seen_rows_wanted(root_view, chat) ? std::make_shared<std::set<std::uint64_t>>() : nullptr;
  AnyElement list = std::move(column);
  if (root_view.history_seen_rows) {
    list = seen_rows_tracker(std::move(list), root_view.history_seen_rows,
                             [weak = cx.weak_entity(), chat, marker = reading::session_marker(root_view)](
                                 std::set<std::uint64_t> rows, quirn::App& app) mutable {
                               if (auto view = weak.upgrade()) {
                                 app.update_entity(*view, [&](ChatPreview& self, ViewContext& vcx) {
                                   reading::on_messages_shown(self, chat, std::move(rows), marker, vcx);
                                 });
                               }
                             });
  }
  auto history = div()
                     .id("messages")
                     .accessibility(quirn::AccessibilityRole::List, "История беседы")
                     .relative_pos()
                     .flex_1()
                     .min_h(0)
                     .w_full()
                     .flex()
                     .justify_center()
                     .child(std::move(list));
  if (auto navigation = reading::render_reading_navigation(root_view, chat, cx)) history.child(std::move(*navigation));
  if (auto probe = message_tools::menus::message_area_probe(root_view)) history.child(std::move(*probe));
  return render_chat_pane(root_view, chat, std::move(history), ecx, cx);
}

AnyElement render_main_titlebar(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx) {
  // The local example sets the badge flag; a bar with content draws no badge
  // of its own.
  ui::Titlebar bar = startup_update::with_update_control(calls::render_titlebar_content(view, cx),
                                                         !view.online.has_value(), 0, cx.app());
  bar.on_close = [](quirn::ElementContext& close_cx) { startup_update::request_window_close(close_cx); };
  return std::move(bar).render(ecx);
}

AnyElement ChatPreview::render(quirn::ElementContext& ecx, ViewContext& cx) {
  const quirn::Size viewport = ecx.viewport_size();
  const float window_width = viewport.width;
  update_side_gif_panel(*this, cx);
  gifs::follow_gif_grid(*this, cx.app(), cx);
  if (!main_window && ecx.window() != nullptr) {
    main_window = ecx.window()->id();
    main_window_identity = window_identity(*ecx.window());
  }
  // The first frame of whatever screen comes first (the sign-in, the account
  // form or the chats) ends the start-up's render phase, read on the same
  // clock and from the same start as every other phase.
  if (!startup_record.first_render_ms) {
    startup_record.first_render_ms = milliseconds_between(startup_record.start, cx.app().foreground_executor().now());
    startup_record.width = viewport.width;
    startup_record.height = viewport.height;
    startup_record.scale_factor = ecx.scale_factor();
    startup_record.accessibility_active = ecx.window() != nullptr && ecx.window()->accessibility_active();
  }
  // The picture flag lives only while files from outside are dragged.
  if (message_tools && ecx.active_file_drag() == nullptr) file_drag_pictures = 2;
  // A voice-room call whose room went away ends before anything is drawn.
  if (online && call_checks.check_room_call) call_checks.check_room_call(*this, cx);

  // A replacement view (the LAN room screens) is the whole window.
  if (auto replacement = render_slot(*this, slots.replacement_view, viewport, ecx, cx)) return std::move(*replacement);
  if (call_checks.upkeep) call_checks.upkeep(*this, ecx.window(), cx);
  // A full-screen screen share, with a ringing call still above it.
  if (auto fullscreen = render_slot(*this, slots.screen_fullscreen, viewport, ecx, cx)) {
    if (hooks.incoming_call_layer) return hooks.incoming_call_layer(*this, std::move(*fullscreen), ecx, cx);
    return std::move(*fullscreen);
  }

  if (online && online->account_form_request) {
    // The sign-in flow leaves the request here; the form opens on this render.
    AccountFormRequest request = std::move(*online->account_form_request);
    online->account_form_request.reset();
    account_preview::open_account_form(*this, cx, std::move(request));
  }
  // An open account form is the window's whole content, in plain display.
  if (account_form) {
    ui::set_window_accessibility(ecx, ui::WindowDisplayFlags{});
    return quirn::view(account_form);
  }

  // The settings' page states are built once a session, as soon as the
  // account's preferences exist.
  if (online) settings::build_page_states(*this, cx);
  prune_stored_drafts(*this);
  // The window's two display flags follow the graphics page of the
  // signed-in account; the local example and a signed-out view use neither.
  ui::WindowDisplayFlags display;
  display = ui::WindowDisplayFlags{settings::interface_high_contrast(*this), settings::interface_focus_indicators(*this)};
  ui::set_window_accessibility(ecx, display);

  if (pending_focus) {
    const auto target = std::exchange(pending_focus, quirn::Entity<ui::TextInput>());
    ecx.focus(cx.update_entity(target, [](ui::TextInput& input, ui::TextInput::Cx& input_cx) {
      return input.focus_handle(input_cx.app());
    }));
  }
  if (std::exchange(refocus_view, false) && focus_handle) ecx.focus(*focus_handle);
  if (auto handle = std::exchange(pending_focus_handle, std::nullopt)) ecx.focus(*handle);

  if (online) {
    if (online->window_title != window_title_cache && ecx.window() != nullptr) {
      ecx.window()->platform_window().set_title(online->window_title);
      window_title_cache = online->window_title;
    }
    // A bare online view (`create_online` without `new_view`) has no search
    // input, so no chat screen: it stays on the sign-in screen.
    if (!online->session || chats.empty() || !chat_search_input) return render_login_view(*this, window_width, ecx, cx);
  }

  // The running direct call learns which conversation is in view.
  if (online && call_checks.publish_call_view) call_checks.publish_call_view(*this, cx);

  const float list_width = chat_list_width(*this, window_width);
  conversation_width = conversation_width_for(window_width, list_width);
  auto sidebar = message_tools::search::render_sidebar(*this, list_width, ecx, cx);
  // The connection monitor starts with the first chat screen of an online
  // view and runs for the view's life; the sign-in screen, the account form
  // and a full-screen share, which return earlier, never start it.
  network_status::ensure_network_monitor(*this, cx);
  quirn::AccessibilityNode splitter;
  splitter.role = quirn::AccessibilityRole::Slider;
  splitter.name = "Ширина списка бесед";
  splitter.range = quirn::NumericRange{k_list_width_min, k_list_width_max, list_width, std::nullopt};
  auto handle = div().id("sidebar-resize").accessibility(std::move(splitter)).w(8).h_full().flex_none().cursor(quirn::CursorStyle::ResizeLeftRight);
  on_sidebar_resize_press(handle, cx);
  auto conversation = render_conversation_pane(*this, window_width, conversation_width, ecx, cx);
  if (message_tools) refresh_library_counts(*this, cx);
  // Side content: the media library's inline panel, else community management.
  std::optional<AnyElement> library_inline;
  if (const OverlaySlot& library = overlay_slots[static_cast<std::size_t>(OverlayLayer::LibraryInline) - 1]) {
    library_inline = library(*this, OverlayFrame{viewport}, ecx, cx);
  }
  std::optional<AnyElement> management;
  if (!library_inline) management = render_slot(*this, slots.community_management, viewport, ecx, cx);

  // The call surface fills the content while the call is in the main window.
  std::optional<AnyElement> call_surface = render_slot(*this, slots.call_surface, viewport, ecx, cx);
  AnyElement content;
  if (call_surface) {
    content = div().flex().flex_1().min_h(0).child(std::move(*call_surface));
  } else {
    auto column = div().flex_1().min_w(0).h_full().flex().flex_col().gap(8);
    if (auto player = render_slot(*this, slots.voice_player_bar, viewport, ecx, cx)) column.child(std::move(*player));
    column.child(div().flex_1().min_h(0).child(std::move(conversation)));
    content = div()
                  .flex()
                  .flex_row()
                  .flex_1()
                  .min_h(0)
                  .p(8)
                  .child(div().w(list_width).h_full().flex_none().flex().flex_col().gap(8).child(std::move(sidebar)))
                  .child(std::move(handle))
                  .child(std::move(column));
  }
  auto root = div()
                  .id("chat-root")
                  .accessibility(quirn::AccessibilityRole::Group, std::string(root_accessible_name(*this)))
                  .track_focus(*focus_handle)
                  .size_full()
                  .flex()
                  .flex_col()
                  .bg(rgb(theme::k_base))
                  .text_color(rgb(0xFFFFFF))
                  .font_family("Golos Text")
                  .font_weight(quirn::FontWeight::Normal)
                  .text_size(13)
                  .line_height_px(20);
  // The settings' context only where they are shown: their own window
  // leaves the main window its keys.
  const bool settings_here = ecx.window() != nullptr && settings::settings_shown_in(*this, *ecx.window());
  root.key_context(std::string(root_key_context(community_management_open || !profile_stack.cards.empty(), settings_here)));
  // The pointer leaves the 8 px handle during a resize drag: the whole
  // screen keeps the resize cursor wherever no element shows its own.
  if (sidebar_resizing) root.cursor(quirn::CursorStyle::ResizeLeftRight);
  // The title bar keeps its place in the column but is drawn and hit above
  // the dialogs' backdrops, which cover the whole window: its window buttons
  // act while a dialog is open instead of the press closing the dialog.
  // A voice room's screen keeps it: the user stays in the room while the
  // window's buttons and the dock's way back to the chats stay at hand.
  if (custom_titlebar && (!call_surface || calls::titlebar_over_call(*this))) {
    root.child(AnyElement(quirn::deferred(render_main_titlebar(*this, ecx, cx)).in_place()));
  }
  root.child(std::move(content));
  // Above the content: the history period dialog, community management,
  // then the overlay layers; the ringing call goes above all.
  if (auto dialog = render_slot(*this, slots.history_period_dialog, viewport, ecx, cx)) root.child(std::move(*dialog));
  if (management) root.child(std::move(*management));
  render_overlay_stack(*this, root, viewport, ecx, cx, std::move(library_inline));
  // The rail tooltip floats above the sidebar and the conversation.
  const std::optional<quirn::Point> pointer =
      ecx.window() != nullptr ? std::optional(ecx.window()->mouse_position()) : std::nullopt;
  if (auto tip = communities::render_rail_tooltip(*this, viewport, pointer, cx)) root.child(std::move(*tip));
  communities::ensure_community_voice_ticker(*this, !main_window_visible, cx);
  // The item menu above every layer, below the ringing call.
  if (auto menu = pins::render_item_menu(*this, viewport, ecx, cx)) root.child(std::move(*menu));
  if (auto panel = diagnostics::render_stability_panel(*this, ecx, cx)) root.child(std::move(*panel));
  on_root_input(root, list_width, cx);
  diagnostics::on_history_probe_action(root, cx);
  if (hooks.incoming_call_layer) return hooks.incoming_call_layer(*this, std::move(root), ecx, cx);
  return root;
}

void prune_stored_drafts(ChatPreview& view) {
  // Only the open chat's draft stays marked as stored, and only while its
  // selection is consistent (a room with its community selected, any other
  // chat with none) and the settings are closed.
  std::optional<std::string> current;
  if (!settings::settings_shown(view) && view.selected_chat && *view.selected_chat < view.chats.size()) {
    const auto& room = view.chats[*view.selected_chat].room;
    if (room ? view.selected_community == room->community : !view.selected_community)
      current = message_tools::delivery_modes::draft_key(view, *view.selected_chat);
  }
  std::erase_if(view.stored_drafts, [&](const std::string& key) { return key != current; });
}

std::string_view root_accessible_name(const ChatPreview& view) {
  return view.online ? k_online_root_name : k_local_root_name;
}

}  // namespace veska::desktop::chat_preview
