// The root render's bookkeeping of what shows beside the conversation: the
// side GIF panel and the media library's counts. Both run on every render,
// so each acts only when what it follows changed.

#include <cstdint>
#include <random>
#include <utility>
#include <vector>

#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// A request id no earlier count of this view is likely to share.
std::uint64_t fresh_request_id() {
  std::random_device device;
  return (static_cast<std::uint64_t>(device()) << 32U) ^ device();
}

}  // namespace

void ChatPreview::open_gif_picker(std::size_t chat, ViewContext& cx) {
  if (!message_tools || chat >= chats.size()) return;
  message_tools->gif_picker.chat = chat;
  if (hooks.load_gif_picker) hooks.load_gif_picker(*this, chat, cx);
  prepare_gif_tab(chat, cx);
}

void ChatPreview::update_side_gif_panel(ViewContext& cx) {
  const std::optional<std::size_t> chat = selected_chat;
  // Another side view of the chat (a profile, the library, the saved
  // materials) keeps the GIF panel away.
  std::optional<SideView> side_view;
  if (message_tools && chat) {
    if (const auto found = message_tools->side_views.find(*chat); found != message_tools->side_views.end()) {
      side_view = found->second;
    }
  }
  const bool other_view_open = side_view && *side_view != SideView::GifPicker;
  // A LAN room screen stands in for everything while its slot is filled.
  const bool gate = !settings_open && !slots.replacement_view && profile_stack.cards.empty() && chat && !other_view_open;
  const bool fits = gate && side_panel_width(*chat, conversation_width).has_value();
  if (fits && message_tools && message_tools->side_panel) open_gif_picker(*chat, cx);
  if (!message_tools) return;

  MessageTools& tools = *message_tools;
  bool shown = false;
  if (tools.side_panel && chat && tools.gif_picker.chat == chat) {
    shown = fits || side_view == SideView::GifPicker || (!side_view && tools.side_panel_chat == chat);
  }
  const bool was_shown = std::exchange(tools.gif_picker.shown, shown);
  if (was_shown && !shown) {
    // The picker's grid starts clean when it shows again; what it loaded stays.
    gifs::drop_gif_images(cx.app(), tools.gif_popover.media.hide());
    if (hooks.reset_gif_picker) hooks.reset_gif_picker(*this);
  }
}

void ChatPreview::refresh_library_counts(ViewContext& cx) {
  const std::optional<LibraryScope> scope = library.shown_scope ? library.shown_scope(*this) : std::nullopt;
  if (!scope) {
    if (library_count_key) {
      library_count_key.reset();
      if (library.drop_counts) library.drop_counts(*this);
    }
    return;
  }
  std::vector<std::size_t> scope_chats;
  if (library.scope_chats) scope_chats = library.scope_chats(*this, *scope);
  if (library_count_key && library_count_key->scope == *scope && library_count_key->chats == scope_chats) return;

  // Replacing the key drops the previous job, whose result no longer
  // matters; the new key is in place before its job starts, so the job's
  // result can name the request it answers.
  LibraryCountKey key;
  key.scope = *scope;
  key.request_id = fresh_request_id();
  library_count_key = std::move(key);
  std::optional<quirn::Task<void>> job;
  if (library.start_count) job = library.start_count(*this, *scope, scope_chats, cx);
  // Without a chat that has a server context the key keeps no chats, so a
  // later render tries again.
  if (job && library_count_key) {
    library_count_key->job = std::move(job);
    library_count_key->chats = std::move(scope_chats);
  }
}

}  // namespace veska::desktop::chat_preview
