// The GIF catalog of the picker: its tab and search text, fresh first pages
// and next pages of 60, and the answers applied only while they belong to
// the current request generation and the chat the picker is bound to.

#include <algorithm>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_context.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/quirn/app.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace gifs {

// Tabs for all GIFs and for a mood have no view name; a mood narrows the catalog through the query
// text instead.
std::string_view gif_view_of(const GifTab& tab) {
  switch (tab.kind) {
    case GifTab::Kind::Recent: return "recent";
    case GifTab::Kind::Saved: return "saved";
    case GifTab::Kind::All:
    case GifTab::Kind::Mood: break;
  }
  return {};
}

// The mood comes first and the trimmed field text after one space: mood "happy" with field " cat "
// gives "happy cat". A field of white space alone leaves just the mood, and the other tabs use
// only the field.
std::string gif_query_of(const GifTab& tab, std::string_view field_text) {
  const std::string_view text = base::trim_white_space(field_text);
  std::string query;
  if (tab.kind == GifTab::Kind::Mood && !tab.mood.empty()) query = tab.mood;
  if (!text.empty()) {
    if (!query.empty()) query += ' ';
    query += text;
  }
  return query;
}

}  // namespace gifs

namespace {

// Tells a session that needs a new sign-in from an ordinary failure: status 401 counts, while a
// status such as 500 merely marks the load as failed.
bool session_lost(const client_core::ClientError& error) {
  return error.kind() == client_core::ClientError::Kind::InvalidSavedSession ||
         (error.kind() == client_core::ClientError::Kind::Status && error.status_code() == 401);
}

}  // namespace

// All three parts must match, because a chat is only an index: the same number may come to stand
// for another target or account, and its results must not be mixed with the old ones.
bool gifs::gif_binding_current(const ChatPreview& view, std::size_t chat, const ChatServerContext& context) {
  if (!view.message_tools || !context.session) return false;
  const std::optional<gifs::GifBinding>& binding = view.message_tools->gif_popover->binding;
  return binding && binding->chat == chat && binding->account == context.session->account_key() &&
         binding->target == context.target;
}

// Offset 0 starts a new listing, and any other offset asks for the next page of the current one.
// Nothing happens unless prepare_gif_tab has bound the picker to this chat.
void gifs::load_gifs(ChatPreview& root_view, std::size_t chat, std::uint32_t offset, bool debounce, ViewContext& cx) {
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(root_view, chat);
  if (!context || !gif_binding_current(root_view, chat, *context)) return;
  gifs::EmojiGifPopover& popover = *root_view.message_tools->gif_popover;
  const std::string field = popover.search ? cx.app().read(*popover.search).text() : std::string();
  std::string query = gifs::gif_query_of(popover.tab, field);
  std::string view(gifs::gif_view_of(popover.tab));
  if (offset != 0) {
    // A next page is requested only for the exact offset expected and with no load under way, so
    // repeated scroll requests cannot fetch a page twice.
    if (!popover.gif_tab_shown || popover.loading || !popover.has_more || offset != popover.next_offset) return;
  } else {
    popover.stale = false;
    // A new generation makes answers to earlier requests worthless, including next pages still on
    // their way. Next pages keep the number, since they extend the same listing.
    ++popover.generation;
    popover.results.clear();
    popover.grid_scroll.set_offset({0, 0});
    popover.media.stop_loads();
  }
  // Cleared until the answer arrives. If a next page fails it stays false, so paging stops until a
  // fresh first page is loaded.
  popover.has_more = false;
  popover.loading = true;
  popover.load_failed = false;
  popover.actions.reset();
  runtime::Runtime* network = detail::online_runtime(root_view);
  if (network != nullptr) {
    const client_core::session::AccountKey key = context->session->account_key();
    // The answer carries the chat, account, target and generation of the moment of asking, by
    // value, because the picker may be rebound before it comes.
    spawn_background(
        root_view, cx,
        client_core::message_actions::load_gif_catalog(
            network->clock(), context->http, *context->session, std::move(query), std::move(view), offset,
            debounce ? client_core::message_actions::Debounce::Yes : client_core::message_actions::Debounce::No),
        [chat, key, target = context->target, generation = popover.generation, offset](
            ChatPreview& self,
            std::expected<std::vector<client_core::message_actions::GifEntry>, client_core::ClientError> page,
            ViewContext& vcx) {
          on_gif_page_loaded(self, chat, key, target, generation, offset, std::move(page), vcx);
        });
  }
  cx.notify();
}

void gifs::on_gif_page_loaded(
    ChatPreview& view, std::size_t chat, const client_core::session::AccountKey& key, const ChatTarget& target,
    std::uint64_t generation, std::uint32_t offset,
    std::expected<std::vector<client_core::message_actions::GifEntry>, client_core::ClientError> page,
    ViewContext& cx) {
  // A lost session is handled before the checks for outdated answers, as it concerns the whole
  // account and not just this listing.
  if (!page && session_lost(page.error())) {
    online::return_to_sign_in(view, cx, std::string(k_connection_lost_text));
    return;
  }
  if (!view.message_tools || !message_tools::server::chat_context_unchanged(view, chat, key, target)) return;
  gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
  if (popover.generation != generation) return;
  popover.loading = false;
  popover.load_failed = !page.has_value();
  if (page) {
    bool appended = false;
    for (auto& entry : *page) {
      // Pages can overlap when the catalog shifts between requests, so a file already shown is
      // skipped by id.
      const bool known = std::ranges::any_of(popover.results, [&](const auto& e) { return e.file.id == entry.file.id; });
      if (known) continue;
      popover.results.push_back(std::move(entry));
      appended = true;
    }
    // Another page is expected only after a full page that brought something new. A page of 59
    // ends the listing, and so does a full page of known files, which would otherwise keep the
    // paging going. The next offset counts requested positions rather than added entries: after
    // offset 60 it is 120 even if some were skipped.
    popover.has_more = page->size() == client_core::message_actions::k_gif_page_max && appended;
    popover.next_offset = offset + static_cast<std::uint32_t>(client_core::message_actions::k_gif_page_max);
  }
  cx.notify();
}

// The tab is set before loading because load_gifs reads it to form the query and the view; text in
// the search field stays in force.
void gifs::select_gif_tab(ChatPreview& view, gifs::GifTab tab, std::size_t chat, ViewContext& cx) {
  if (!view.message_tools) return;
  view.message_tools->gif_popover->tab = std::move(tab);
  load_gifs(view, chat, 0, false, cx);
}

void gifs::prepare_gif_tab(ChatPreview& view, std::size_t chat, ViewContext& cx) {
  const std::optional<ChatServerContext> context = message_tools::server::chat_server_context(view, chat);
  if (!context || !context->session || !message_tools::server::chat_server_supports_gif_catalog(view, chat) ||
      !view.message_tools || !view.message_tools->gif_popover->gif_tab_shown) {
    return;
  }
  gifs::EmojiGifPopover& popover = *view.message_tools->gif_popover;
  const client_core::session::AccountKey key = context->session->account_key();
  // The same account and target may still be reached under another chat index, so the index is
  // compared separately.
  const bool same_target = popover.binding && popover.binding->account == key && popover.binding->target == context->target;
  if (same_target && popover.binding->chat == chat) {
    // With the binding intact, results are kept and a load starts only if none is running and the
    // listing is empty, failed or stale.
    if (!popover.loading && (popover.results.empty() || popover.load_failed || popover.stale))
      load_gifs(view, chat, 0, false, cx);
    return;
  }
  // The search field, with its text, survives a mere change of chat index, and is replaced when
  // the account or target differs.
  if (!same_target || !popover.search) {
    auto input = cx.new_entity<ui::TextInput>([](quirn::Context<ui::TextInput>&) {
      // Under the picker search row's magnifier, as the emoji searches.
      auto field = ui::TextInput::create("search-gifs", "Поиск GIF", "Поиск GIF");
      field.set_mode(ui::TextInputMode::Search);
      return field;
    });
    popover.search_subscription.reset();
    popover.search = input;
  }
  // Renewed on every rebinding, even for a kept field, because the callback holds the chat index
  // by value. Typing asks for a debounced load.
  popover.search_subscription =
      cx.subscribe<ui::TextInputEvent>(*popover.search, [chat](ChatPreview& self, const quirn::Entity<ui::TextInput>&,
                                                               const ui::TextInputEvent& event, ViewContext& vcx) {
        if (event == ui::TextInputEvent::Changed) load_gifs(self, chat, 0, true, vcx);
      });
  popover.results.clear();
  popover.ratios.clear();
  // The image ids are gathered before the cache is cleared, since afterwards nothing here would
  // name the images to drop.
  std::vector<std::uint64_t> dropped = popover.media.hide();
  for (const gifs::GifMediaRecord& record : popover.media.cache) {
    if (record.still) dropped.push_back(record.still->id());
  }
  popover.media.cache.clear();
  gifs::drop_gif_images(cx.app(), dropped);
  popover.tab = gifs::GifTab{};
  popover.actions.reset();
  popover.status.reset();
  // Has to precede the load, which gives up unless the binding matches.
  popover.binding = gifs::GifBinding{chat, key, context->target};
  load_gifs(view, chat, 0, false, cx);
}

}  // namespace veska::desktop::chat_preview
