// The root render's bookkeeping of what shows beside the conversation: the
// side GIF panel and the media library's counts. Both run on every render,
// so each acts only when what it follows changed.

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_screen.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/side_content.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// A request id no earlier count of this view is likely to share.
std::uint64_t fresh_request_id() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32U) ^ device();
}

}  // namespace

void open_gif_picker(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  if (!view.message_tools || chat >= view.chats.size()) return;
  view.message_tools->gif_picker.chat = chat;
  if (view.hooks.load_gif_picker) view.hooks.load_gif_picker(view, chat, cx);
  gifs::prepare_gif_tab(view, chat, cx);
}

void update_side_gif_panel(ChatPreview& view, ViewContext& cx) {
  const std::optional<std::size_t> chat = view.selected_chat;
  // Another side view of the chat (a profile, the library, the saved
  // materials) keeps the GIF panel away.
  std::optional<SideView> side_view;
  if (view.message_tools && chat) {
    if (const auto found = view.message_tools->side_views.find(*chat); found != view.message_tools->side_views.end()) {
      side_view = found->second;
    }
  }
  const bool other_view_open = side_view && *side_view != SideView::GifPicker;
  // A LAN room screen stands in for everything while its slot is filled.
  const bool gate = !settings::settings_shown(view) && !view.slots.replacement_view && view.profile_stack.cards.empty() && chat &&
                    !other_view_open;
  const bool fits = gate && side_panel_width(view, *chat, view.conversation_width).has_value();
  if (fits && view.message_tools && view.message_tools->side_panel) open_gif_picker(view, *chat, cx);
  if (!view.message_tools) return;

  MessageTools& tools = *view.message_tools;
  bool shown = false;
  if (tools.side_panel && chat && tools.gif_picker.chat == chat) {
    shown = fits || side_view == SideView::GifPicker || (!side_view && tools.side_panel_chat == chat);
  }
  const bool was_shown = std::exchange(tools.gif_picker.shown, shown);
  if (was_shown && !shown) {
    // The picker's grid starts clean when it shows again; what it loaded stays.
    gifs::drop_gif_images(cx.app(), tools.gif_popover->media.hide());
    if (view.hooks.reset_gif_picker) view.hooks.reset_gif_picker(view);
  }
}

void refresh_library_counts(ChatPreview& view, ViewContext& cx) {
  const std::optional<LibraryScope> scope = view.library.shown_scope ? view.library.shown_scope(view) : std::nullopt;
  if (!scope) {
    if (view.library_count_key) {
      view.library_count_key.reset();
      if (view.library.drop_counts) view.library.drop_counts(view);
    }
    return;
  }
  std::vector<std::size_t> scope_chats;
  if (view.library.scope_chats) scope_chats = view.library.scope_chats(view, *scope);
  if (view.library_count_key && view.library_count_key->scope == *scope && view.library_count_key->chats == scope_chats)
    return;

  // Replacing the key drops the previous job, whose result no longer
  // matters; the new key is in place before its job starts, so the job's
  // result can name the request it answers.
  LibraryCountKey key;
  key.scope = *scope;
  key.request_id = fresh_request_id();
  view.library_count_key = std::move(key);
  std::optional<quirn::Task<void>> job;
  if (view.library.start_count) job = view.library.start_count(view, *scope, scope_chats, cx);
  // Without a chat that has a server context the key keeps no chats, so a
  // later render tries again.
  if (job && view.library_count_key) {
    view.library_count_key->job = std::move(job);
    view.library_count_key->chats = std::move(scope_chats);
  }
}

}  // namespace veska::desktop::chat_preview
