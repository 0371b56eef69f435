// The media library's main slot inside the root view. Everything here runs
// on the interface thread; a server load takes copies of what it asks and
// its result is applied only to the library of the same generation.

#include "veska/desktop/chat_preview/media/library/library_view.hpp"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <openssl/rand.h>

#include "veska/base/verify.hpp"
#include "veska/client_core/message_actions/material_counts.hpp"
#include "veska/desktop/chat_preview/media/library/library_panel.hpp"
#include "veska/desktop/chat_preview/media/library/library_scope.hpp"
#include "veska/desktop/chat_preview/media/library/library_search.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/media/library/room_media.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview::media::library {
namespace {

// These codes must equal the scope constants in library_scope.cpp, since both are compared with
// the same LibraryScope::kind.
constexpr std::uint8_t k_view_direct_scope = 0;
constexpr std::uint8_t k_view_community_scope = 1;
constexpr std::uint8_t k_view_room_scope = 2;

/// The label and placeholder of a kind's search field; none for the kinds
/// that do not search.
std::optional<std::string_view> search_prompt(LibraryKind kind) {
  // Returning nothing also means that open_media_library creates no input for the kind, so its
  // search text stays empty.
  switch (kind) {
    case LibraryKind::Members: return "Имя или ник участника";
    case LibraryKind::Files:
    case LibraryKind::Audio: return "Название файла";
    case LibraryKind::Links: return "Ссылка или текст сообщения";
    default: return std::nullopt;
  }
}

// Describes what the library was opened over: how many profile cards are stacked and which
// community the top form shows. media_library_shown compares it with the present one, so another
// card on top hides the library.
LibraryOwner current_owner(const ChatPreview& view) {
  const std::vector<ProfileCard>& cards = view.profile_stack.cards;
  const CommunityView* form = view.profile_stack.top_form_view();
  return LibraryOwner{cards.size(), form == nullptr ? std::nullopt : view_community(*form)};
}

// Null whenever the library is not shown, which includes lost access. Callbacks look the slot up
// again through this instead of keeping a pointer, as the slot may be closed or replaced in
// between.
MediaLibraryState* view_main_slot(ChatPreview& view) {
  return media_library_shown(view) ? &*view.message_tools->media_library->main : nullptr;
}

/// The chat a server pages the library from: one with a server context
/// whose server searches a thread's history and, but for links, gives the
/// hits' attachments in one request.
bool paged_from_server(const ChatPreview& view, std::size_t chat, LibraryKind kind) {
  // When this gives false, reload_media_library falls back to the messages already loaded for the
  // chat.
  if (!message_tools::server::chat_server_context(view, chat)) return false;
  return message_tools::server::chat_server_supports_scoped_search(view, chat) &&
         (kind == LibraryKind::Links || message_tools::server::chat_server_supports_batch_details(view, chat));
}

std::vector<LibraryPageQuery> page_queries(const ChatPreview& view, const std::vector<LibraryPageRequest>& requests,
                                           LibraryKind kind) {
  std::vector<LibraryPageQuery> queries;
  for (const LibraryPageRequest& request : requests) {
    const std::optional<ChatServerContext> context =
        message_tools::server::chat_server_context(view, static_cast<std::size_t>(request.chat));
    // A request whose chat has lost its session or has no thread to search is left out, so there
    // may be fewer queries than requests, or none.
    if (!context || !context->session) continue;
    std::optional<client_core::message_actions::ForwardThread> thread = forward_thread_of(context->target);
    if (!thread) continue;
    GifSearch gif = GifSearch::None;
    if (kind == LibraryKind::Gifs) {
      // Servers that announced the GIF search are asked for GIFs and the others for files.
      // message_tools is used unchecked, which relies on the caller having found a shown library
      // first.
      const bool announced = view.message_tools->capability_sets.gif_material_search.contains(
          context->session->account_key());
      gif = announced ? GifSearch::Gif : GifSearch::File;
    }
    queries.push_back(LibraryPageQuery{request, std::move(*thread), context->http, *context->session, gif});
  }
  return queries;
}

/// Whether an item's attachment belongs to the lightbox's list (pictures
/// and GIFs, a "video/mp4" among them) rather than the attachment viewer's.
bool lightbox_item(const AttachmentItem& item) {
  // The query is empty, so the name is not searched and the kind alone decides.
  return library_item_matches(LibraryKind::Photos, item, "") || library_item_matches(LibraryKind::Gifs, item, "");
}

}  // namespace

protocol::Uuid new_library_generation() {
  protocol::Uuid::Bytes bytes{};
  // A generation tells a late result from a current one, so two of them must not coincide; that is
  // why a failed random source is not ignored.
  VESKA_VERIFY_MSG(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1,
                   "could not retrieve random bytes for a library generation");
  // Puts the UUID version 4 into the high half of byte 6 and keeps the low half: 0xAB becomes
  // 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0FU) | 0x40U);
  // Sets the two top bits of byte 8 to binary 10, the standard variant: 0xFF becomes 0xBF. The
  // other 122 bits of the id stay random.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3FU) | 0x80U);
  return protocol::Uuid(bytes);
}

bool media_library_shown(const ChatPreview& view) {
  // media_library is dereferenced without a check, so it must be present whenever message_tools
  // is.
  if (!view.message_tools || !view.message_tools->media_library->main) return false;
  const MediaLibraryState& slot = *view.message_tools->media_library->main;
  // A direct scope ignores the owner, because its access depends on the person or side panel and
  // not on the stack of profile cards.
  if (slot.scope.kind != k_view_direct_scope && slot.owner != current_owner(view)) return false;
  return library_scope_accessible(view, slot.scope);
}

std::optional<DialogFocus> media_library_focus(const ChatPreview& view) {
  if (!media_library_shown(view)) return std::nullopt;
  const MediaLibraryState& slot = *view.message_tools->media_library->main;
  if (!slot.panel_focus || !slot.back_focus || !slot.close_focus) return std::nullopt;
  // All three handles have the same type, so swapping them would still compile; the order is
  // panel, close, back.
  return DialogFocus{*slot.panel_focus, *slot.close_focus, *slot.back_focus};
}

void open_media_library(ChatPreview& view, LibraryScope scope, LibraryKind kind, quirn::Window* window,
                        LibraryContext& cx) {
  if (!view.message_tools) return;
  MediaLibrarySlots& slots = *view.message_tools->media_library;
  if (scope.kind == k_view_direct_scope) slots.direct_mark = true;
  MediaLibraryState state;
  // The input and its subscription both live in the state, so they go away together with the
  // library they belong to.
  if (const std::optional<std::string_view> prompt = search_prompt(kind)) {
    state.search_input = cx.new_entity<ui::TextInput>([&](quirn::Context<ui::TextInput>&) {
      return ui::TextInput::create("library-search", std::string(*prompt), std::string(*prompt));
    });
    state.search_subscription.emplace(cx.subscribe<ui::TextInputEvent>(
        *state.search_input, [](ChatPreview& self, const quirn::Entity<ui::TextInput>&,
                                const ui::TextInputEvent& event, LibraryContext& vcx) {
          library_search_changed(self, event, vcx);
        }));
  }
  state.panel_focus.emplace(cx.app().focus_handle());
  state.back_focus.emplace(cx.app().focus_handle());
  state.close_focus.emplace(cx.app().focus_handle());
  // Remembered before the focus moves to the back button, so that leaving without closing can
  // return to this element.
  if (window != nullptr) state.restore_target = window->element_context().focused();
  state.paging.generation = new_library_generation();
  state.owner = current_owner(view);
  state.scope = scope;
  state.kind = kind;
  // Replaces any library already open in the main slot. From here on the local state is moved from
  // and must be read through the slot.
  slots.main = std::move(state);
  view.pending_focus_handle = *slots.main->back_focus;
  // Has to come after the slot is filled: the reload looks the library up there and does nothing
  // if it is not shown.
  reload_media_library(view, cx);
  cx.notify();
}

void leave_media_library(ChatPreview& view, bool close, quirn::Window* window, LibraryContext& cx) {
  // A library that is present but not shown, for example one with another card on top, is left
  // untouched.
  if (!media_library_shown(view)) return;
  if (window != nullptr) close_popover(view, *window, cx);
  MediaLibrarySlots& slots = *view.message_tools->media_library;
  // Taken out first: dropping it cancels its search delay and releases
  // its handles after the slot is closed.
  MediaLibraryState content = std::move(*slots.main);
  // Moving the content out does not empty the optional; without this reset the slot would go on
  // holding a hollow library.
  slots.main.reset();
  // There are three ways out: closing a direct library drops the person panel, closing any other
  // clears the profile cards and focuses the composer, and going back without closing only
  // restores the earlier focus.
  if (close && content.scope.kind == k_view_direct_scope) {
    // The person panel closes; a library parked behind it comes back.
    view.message_tools->peer_panel.reset();
    slots.direct_mark = false;
    // The exchange also empties the parked slot, so one library never sits in both places. With
    // nothing parked, the main slot stays empty.
    if (slots.parked) slots.main = std::exchange(slots.parked, std::nullopt);
  } else if (close) {
    view.profile_stack.clear();
    message_tools::composer::focus_composer(view, cx);
  } else if (content.restore_target && window != nullptr) {
    window->element_context().focus(*content.restore_target);
  }
  cx.notify();
}

void reload_media_library(ChatPreview& view, LibraryContext& cx) {
  MediaLibraryState* slot = view_main_slot(view);
  if (slot == nullptr) return;
  const LibraryTimeBound bound = library_time_bound(*view.local_clock, slot->date_filter);
  std::vector<MediaLibraryItem> items;
  std::deque<LibraryPageRequest> queue;
  if (slot->kind != LibraryKind::Members) {
    for (const std::size_t chat : library_scope_chats(view, slot->scope)) {
      // Chats of one scope may take different paths: a server chat is queued without a cursor, so
      // from its newest page, while the rest are read from loaded messages at once.
      if (paged_from_server(view, chat, slot->kind)) {
        queue.push_back(LibraryPageRequest{std::nullopt, chat});
      } else {
        gather_local_items(items, slot->kind, chat, loaded_library_messages(view, chat), bound, slot->search);
      }
    }
  }
  // This reload already uses the latest search text, so a delayed one still waiting would only
  // repeat it.
  slot->pending_search.reset();
  slot->scroll.set_offset(quirn::Point{0, 0});
  // From here on results of loads started earlier no longer match and are dropped when they
  // arrive.
  slot->paging.generation = new_library_generation();
  sort_library_items(items);
  slot->paging.items = std::move(items);
  slot->paging.queue = std::move(queue);
  // Must be cleared before the load below, which returns at once while loading is set;
  // library_search_changed leaves it set during its delay.
  slot->paging.loading = false;
  slot->paging.failed = false;
  load_media_library_page(view, k_library_follow_ups, cx);
  cx.notify();
}

void load_media_library_page(ChatPreview& view, std::uint8_t budget, LibraryContext& cx) {
  MediaLibraryState* slot = view_main_slot(view);
  // At most one load runs at a time, and an empty queue means that nothing is left to fetch.
  if (slot == nullptr || slot->paging.queue.empty() || slot->paging.loading) return;
  const std::vector<LibraryPageRequest> requests = take_library_requests(slot->paging.queue);
  std::vector<LibraryPageQuery> queries = page_queries(view, requests, slot->kind);
  // With no usable query or no session, no load starts and the loading flag stays clear, so the
  // list does not wait for an answer that will not come.
  if (queries.empty() || !view.online || !view.online->session) {
    cx.notify();
    return;
  }
  slot->paging.loading = true;
  slot->paging.failed = false;
  // The search text, kind, date bound and generation are copied, so the user can change them while
  // the load runs without affecting it.
  LibraryLoadInput input{std::move(queries), slot->search, slot->kind,
                         library_time_bound(*view.local_clock, slot->date_filter), slot->paging.generation, budget};
  // Kept by value to recognise the account later. A result that arrives after signing out or
  // switching accounts is dropped before it reaches the library.
  const client_core::session::AccountKey session = view.online->session->account_key();
  spawn_background(view, cx, run_media_library_load(std::move(input)),
                   [session](ChatPreview& self, LibraryLoadResult result, LibraryContext& vcx) {
                     if (!self.online || !self.online->session || self.online->session->account_key() != session) {
                       return;
                     }
                     apply_media_library_load(self, std::move(result), vcx);
                   });
  cx.notify();
}

void apply_media_library_load(ChatPreview& view, LibraryLoadResult result, LibraryContext& cx) {
  MediaLibraryState* slot = view_main_slot(view);
  // The generation changes with each reload and each new search text, so this refuses answers to
  // an earlier question even if the same library is still open.
  if (slot == nullptr || result.generation != slot->paging.generation) return;
  // A page of a chat another session serves now, or that is another
  // conversation now, is left out.
  std::erase_if(result.pages, [&](const LibraryPageResult& page) {
    const std::optional<ChatServerContext> context =
        message_tools::server::chat_server_context(view, static_cast<std::size_t>(page.request.chat));
    return !context || !context->session;
  });
  // The pages are merged into the paging state. A returned value is the budget for one more load,
  // and passing it on keeps automatic follow-ups limited.
  if (const std::optional<std::uint8_t> follow_up = apply_library_load(slot->paging, std::move(result))) {
    load_media_library_page(view, *follow_up, cx);
  }
  cx.notify();
}

void library_search_changed(ChatPreview& view, ui::TextInputEvent event, LibraryContext& cx) {
  if (event != ui::TextInputEvent::Changed) return;
  MediaLibraryState* slot = view_main_slot(view);
  if (slot == nullptr || !slot->search_input) return;
  std::string text = normalized_library_search(cx.read(*slot->search_input).text());
  // Compared after normalizing, so a trailing space or a change of case starts no new search:
  // "Фото " and "фото" are the same.
  if (text == slot->search) return;
  slot->search = std::move(text);
  // Renewed now and not after the delay, so that an answer for the old text cannot fill the list
  // while the user is typing.
  slot->paging.generation = new_library_generation();
  slot->paging.failed = false;
  // Members are not paged here, so a new text only returns the list to the top and starts neither
  // a delay nor a load.
  if (slot->kind == LibraryKind::Members) {
    slot->scroll.set_offset(quirn::Point{0, 0});
    cx.notify();
    return;
  }
  slot->paging.items.clear();
  slot->paging.queue.clear();
  // Set although no load runs yet: it keeps load_media_library_page from starting one during the
  // delay. The reload clears it again.
  slot->paging.loading = true;
  // Dropping the previous delay cancels it, so quick typing leads to a single reload after the
  // last change.
  slot->pending_search.reset();
  slot->pending_search = start_delayed_step(
      std::chrono::milliseconds(k_library_search_delay_ms),
      [](ChatPreview& self, LibraryContext& vcx) { reload_media_library(self, vcx); }, cx);
  cx.notify();
}

std::vector<LibraryViewerEntry> library_viewer_items(const ChatPreview& view, bool media) {
  std::vector<LibraryViewerEntry> entries;
  if (!media_library_shown(view)) return entries;
  const MediaLibraryState& slot = *view.message_tools->media_library->main;
  const std::vector<std::size_t> chats = library_scope_chats(view, slot.scope);
  // The walk keeps what the panel shows: single attachments of the open
  // kind's class (the tile kinds are media, the rest documents) in chats the
  // user may still post in, so a viewer never steps onto an item the panel
  // hides.
  communities::RoomMediaCursor cursor{slot.paging.items, !library_kind_is_grid(slot.kind), view};
  while (const std::optional<communities::RoomMediaItem> item = communities::next_room_media_item(cursor)) {
    // The two viewers split the items between them: with media set, those of the lightbox,
    // otherwise those of the attachment popup.
    if (lightbox_item(*item->attachment) != media) continue;
    // Checked against the scope as it is now, since access to a room may have changed after its
    // items were loaded.
    if (std::ranges::find(chats, item->chat) == chats.end()) continue;
    entries.push_back(LibraryViewerEntry{item->chat, item->message, item->index});
  }
  return entries;
}

std::optional<LibraryViewerEntry> library_viewer_neighbor(const ChatPreview& view, const LibraryViewerEntry& from,
                                                         std::int64_t offset) {
  const std::vector<LibraryViewerEntry> entries = library_viewer_items(view, false);
  const auto found = std::ranges::find(entries, from);
  // The item being stepped from may have left the list after a reload, and then it has no
  // neighbours.
  if (found == entries.end()) return std::nullopt;
  const auto at = static_cast<std::int64_t>(found - entries.begin());
  std::int64_t target = 0;
  // Checked before the range test, because a very large offset would overflow the signed sum,
  // which is undefined in C++.
  if (__builtin_add_overflow(at, offset, &target)) return std::nullopt;
  // Stepping does not wrap around: with 3 entries, a step of +1 from position 2 gives 3 and finds
  // nothing, while -1 gives 1.
  if (target < 0 || target >= static_cast<std::int64_t>(entries.size())) return std::nullopt;
  return entries[static_cast<std::size_t>(target)];
}

std::optional<LibraryViewerEntry> lightbox_neighbor(const ChatPreview& view, std::int64_t offset) {
  if (!view.online || !view.online->session || !view.message_tools) return std::nullopt;
  const MessageTools& tools = *view.message_tools;
  // Requires the attachment popup together with its stored return focus, the same condition by
  // which open_attachment_viewer recognises an open popup.
  if (!tools.chat_popup || tools.chat_popup->kind != ChatPopupKind::AttachmentActions ||
      !tools.attachment_return_focus) {
    return std::nullopt;
  }
  const ChatPopup& shown = *tools.chat_popup;
  // key_a holds the message and key_b the attachment index, as open_attachment_viewer stored them.
  return library_viewer_neighbor(
      view, LibraryViewerEntry{shown.chat, shown.key_a, static_cast<std::size_t>(shown.key_b)}, offset);
}

void open_attachment_viewer(ChatPreview& view, std::size_t chat, std::uint64_t message, std::size_t index,
                            quirn::Point anchor, LibraryContext& cx) {
  const AttachmentItem* item = chat_rules::attachment_of(view, chat, message, index);
  if (item == nullptr) return;
  // Pictures and GIFs go to the lightbox and return here, so the popup state below is not changed
  // by them.
  if (lightbox_item(*item)) {
    media::viewer::open_attachment(view, chat, message, index, true, cx);
    return;
  }
  // Done before the session check, so the download items are collected even when no popup can
  // open.
  media::downloads::collect_download_items(view, chat, message, cx);
  if (!view.online || !view.online->session || !view.message_tools) return;
  MessageTools& tools = *view.message_tools;
  const bool shown =
      tools.chat_popup && tools.chat_popup->kind == ChatPopupKind::AttachmentActions && tools.attachment_return_focus;
  // Skipped when stepping between attachments: the focus is then in the popup itself, and saving
  // it would lose the place to return to.
  if (!shown) {
    // The focus goes back where it was when the popup first opened: the
    // focused element, else the root view's own handle.
    quirn::Window* window = view.main_window ? cx.app().window(*view.main_window) : nullptr;
    // Cleared first, so that without a window no element from an earlier popup is left as the
    // return target.
    tools.popup_return_element.reset();
    if (window != nullptr) tools.popup_return_element = window->element_context().focused();
    tools.attachment_return_focus = view.focus_handle ? *view.focus_handle : cx.app().focus_handle();
    tools.popup_return_focus = tools.attachment_return_focus;
  }
  tools.chat_popup = ChatPopup{ChatPopupKind::AttachmentActions, chat, message, index, false, anchor};
  // Created once and reused, so stepping to the next attachment keeps the same focus handle.
  if (!view.popup_focus) view.popup_focus = cx.app().focus_handle();
  view.popup_focus_pending = true;
  pins::fetch_media_file(view, chat, message, index, cx);
  cx.notify();
}

void step_attachment_popup(ChatPreview& view, std::int64_t offset, LibraryContext& cx) {
  // Looked up anew: the library may have changed since the popup was drawn.
  const std::optional<LibraryViewerEntry> item = lightbox_neighbor(view, offset);
  if (!item) return;
  // The popup can be dereferenced because lightbox_neighbor gives an item only while it is open.
  // The anchor is passed by value and so survives the popup being replaced, which keeps the new
  // one in the same spot.
  open_attachment_viewer(view, item->chat, item->message, item->index, view.message_tools->chat_popup->anchor, cx);
}

const AttachmentItem* library_attachment(const ChatPreview& view, std::size_t chat, std::uint64_t message,
                                         std::size_t index) {
  if (!media_library_shown(view)) return nullptr;
  const MediaLibraryState& slot = *view.message_tools->media_library->main;
  const std::vector<std::size_t> chats = library_scope_chats(view, slot.scope);
  // An item can still be in the list after its chat left the scope; it is not handed out then.
  if (std::ranges::find(chats, chat) == chats.end()) return nullptr;
  for (const MediaLibraryItem& item : slot.paging.items) {
    const auto* attachment = std::get_if<MediaLibraryItem::Attachment>(&item.content);
    if (attachment != nullptr && item.chat == chat && item.message == message && attachment->index == index) {
      // Points into the paging list, so it is valid only until that list is reloaded, cleared or
      // extended.
      return &attachment->item;
    }
  }
  return nullptr;
}

MaterialCountsState media_library_counts(const ChatPreview& view, const LibraryScope& scope) {
  if (!view.online || !view.online->session) {
    // Without a session only the loaded messages can be counted, so the numbers may be lower than
    // the full history would give.
    return MaterialCountsState::ready(loaded_scope_counts(view, library_scope_chats(view, scope)));
  }
  // Counts kept for another scope are reported as loading, so one library does not show the
  // numbers of another.
  if (!view.message_tools || !view.library_count_key || view.library_count_key->scope != scope) {
    return MaterialCountsState::loading();
  }
  return view.message_tools->media_library->counts;
}

void apply_library_counts(ChatPreview& view, std::uint64_t request_id, MaterialCountsState counts,
                          LibraryContext& cx) {
  // Accepts a result only while its own job is pending, so a late answer to an earlier request
  // cannot overwrite newer counts.
  if (!view.message_tools || !view.library_count_key || !view.library_count_key->job ||
      view.library_count_key->request_id != request_id) {
    return;
  }
  // Marks the request as finished, after which a second result with the same id is refused by the
  // check above.
  view.library_count_key->job.reset();
  view.message_tools->media_library->counts = std::move(counts);
  cx.notify();
}

std::optional<LibraryScope> shown_library_scope(const ChatPreview& view) {
  if (!view.message_tools) return std::nullopt;
  // An open person panel decides alone: if its chat is gone, blocked or not direct, there is no
  // scope, and what lies behind the panel is not considered.
  if (const std::optional<PeerPanel>& panel = view.message_tools->peer_panel) {
    if (panel->chat < view.chats.size() && view.chats[panel->chat].direct &&
        !reading::is_chat_blocked(view, panel->chat)) {
      return LibraryScope{k_view_direct_scope, panel->chat, 0};
    }
    return std::nullopt;
  }
  const CommunityView* form = view.profile_stack.top_form_view();
  // Other community forms than the info form do not show a library scope, so they fall through to
  // the side panel check.
  const auto* info = form != nullptr ? std::get_if<community_view::Info>(form) : nullptr;
  if (info == nullptr) {
    // The favourites' side panel shows their material too.
    const MessageTools& tools = *view.message_tools;
    if (tools.side_panel && tools.side_panel_chat && *tools.side_panel_chat < view.chats.size() &&
        view.chats[*tools.side_panel_chat].favourites) {
      return LibraryScope{k_view_direct_scope, *tools.side_panel_chat, 0};
    }
    return std::nullopt;
  }
  const std::size_t community = info->target.community();
  const std::optional<RoomKey> room = info->target.room_key();
  // A room scope carries the community in index and the room in sub_index. For the other two kinds
  // the last value is 0 and is not read when their chats are listed.
  const LibraryScope scope = room ? LibraryScope{k_view_room_scope, community, room->room}
                                  : LibraryScope{k_view_community_scope, community, 0};
  return library_scope_accessible(view, scope) ? std::optional(scope) : std::nullopt;
}

void install_media_library(ChatPreview& view) {
  // The callbacks receive the view on each call and capture none, so they hold no reference that
  // could outlive it.
  view.library.shown_scope = [](const ChatPreview& self) { return shown_library_scope(self); };
  view.library.scope_chats = [](const ChatPreview& self, const LibraryScope& scope) {
    return library_scope_chats(self, scope);
  };
  view.library.start_count = [](ChatPreview& self, const LibraryScope& scope, const std::vector<std::size_t>& chats,
                                LibraryContext& cx) -> std::optional<quirn::Task<void>> {
    if (!self.message_tools || !self.online || !self.online->session || !self.library_count_key) return std::nullopt;
    // The first chat with a server session supplies the connection and session for the whole
    // count. If none has one, no count starts and the caller gets nothing.
    const auto first = std::ranges::find_if(chats, [&](std::size_t chat) {
      const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(self, chat);
      return context && context->session;
    });
    if (first == chats.end()) return std::nullopt;
    const ChatServerContext context = *message_tools::server::chat_server_context(self, *first);
    std::optional<protocol::Uuid> community_id;
    // The community id goes along only for a whole community; a room or direct count is described
    // by its threads alone.
    if (scope.kind == k_view_community_scope) {
      if (scope.index >= self.communities.size()) return std::nullopt;
      const CommunityEntry& community = self.communities[scope.index];
      // A community of another server session is not counted.
      if (!community.server_key || *community.server_key != self.online->session->account_key()) return std::nullopt;
      community_id = community.community_id;
    }
    std::vector<client_core::message_actions::ForwardThread> threads;
    for (const std::size_t chat : chats) {
      const std::optional<ChatServerContext> served = message_tools::server::chat_server_context(self, chat);
      // Such a chat adds no thread, but its loaded messages are still part of the local counts
      // sent with the request.
      if (!served) continue;
      if (auto thread = forward_thread_of(served->target)) threads.push_back(std::move(*thread));
    }
    client_core::message_actions::MaterialCountsRequest request{
        .local_counts = loaded_scope_counts(self, chats),
        .session = *context.session,
        .community = community_id,
        .threads = std::move(threads),
        .complete_voices = scope.kind != k_view_community_scope,
    };
    // Set before the load starts, so the numbers of an earlier count are not shown for the new
    // one.
    self.message_tools->media_library->counts = MaterialCountsState::loading();
    // Taken by value, as the key may belong to a newer request by the time the answer arrives;
    // apply_library_counts compares the two.
    const std::uint64_t request_id = self.library_count_key->request_id;
    // Shared with the load, which keeps the counter alive for as long as it may walk the history.
    auto counter = std::make_shared<SearchMaterialCounter>(context.http);
    spawn_background(self, cx,
                     client_core::message_actions::load_material_counts(context.http, std::move(request),
                                                                        std::move(counter)),
                     [request_id](ChatPreview& view, std::expected<Counts, ClientError> counts, LibraryContext& vcx) {
                       apply_library_counts(view, request_id,
                                            counts ? MaterialCountsState::ready(std::move(*counts))
                                                   : MaterialCountsState::failed(),
                                            vcx);
                     });
    // The result comes through the bridge; the handle marks it pending.
    return quirn::Task<void>();
  };
  install_media_library_panels(view);
  // Resets the counts to loading instead of emptying them, so old numbers disappear at once. A
  // count already running is not stopped here.
  view.library.drop_counts = [](ChatPreview& self) {
    if (self.message_tools) self.message_tools->media_library->counts = MaterialCountsState::loading();
  };
}

}  // namespace veska::desktop::chat_preview::media::library
