/*
 * Asks the server for library pages and counts the materials of whole conversations by walking
 * their search results. For each page, count_materials_by_search takes links from the message
 * texts and attachments from a second request for details, and adds both to one running total. The
 * first error ends the walk and discards what was counted so far. The free coroutines take their
 * arguments by value, so they stay valid while a request is pending.
 */
#include "veska/desktop/chat_preview/media/library/library_search.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"

namespace veska::desktop::chat_preview::media::library {

namespace actions = client_core::message_actions;

runtime::Async<std::expected<SearchPage, ClientError>> search_library_page(
    ApiClient api, client_core::session::Session session, ForwardThread thread, std::string text,
    std::optional<protocol::Position> before, SearchWindow window, std::optional<SearchKind> kind) {
  // library_search_text returns a view into text, so the shortened query is copied into a string
  // of its own before it is moved into the request.
  std::string sent(library_search_text(text));
  actions::SearchFilter filter{.author = std::nullopt, .kind = kind};
  co_return co_await actions::search_messages(std::move(api), std::move(session), std::move(thread), std::move(sent),
                                              before, window.from_ms, window.until_ms, std::move(filter));
}

runtime::Async<std::expected<std::vector<Decorations>, ClientError>> fetch_library_page_details(
    ApiClient api, client_core::session::Session session, ForwardThread thread, SearchPage page) {
  std::vector<protocol::Uuid> ids;
  for (const actions::MessagePreview& hit : page.messages) {
    // Details are requested only for hits that matched by a file; the others do not add to the
    // request.
    if (hit.matched_file) ids.push_back(hit.id);
  }
  // Without such hits the answer is an empty list and no request is made.
  if (ids.empty()) co_return std::vector<Decorations>{};
  co_return co_await actions::fetch_message_details(std::move(api), std::move(session), std::move(thread),
                                                    std::move(ids));
}

runtime::Async<std::expected<Counts, ClientError>> count_materials_by_search(
    ApiClient api, client_core::session::Session session, std::vector<ForwardThread> threads) {
  Counts counts;
  // The walk covers the voices as well, so finding none is a known 0 and not an unknown count.
  counts.voices = 0;
  for (const ForwardThread& thread : threads) {
    // Starts empty for each thread, because a position reached in one conversation says nothing
    // about another.
    std::optional<protocol::Position> before;
    while (true) {
      // g++12: the awaited call's arguments are named locals.
      const SearchWindow whole{};
      auto searched = co_await search_library_page(api, session, thread, std::string(), before, whole, std::nullopt);
      if (!searched) co_return std::unexpected(std::move(searched.error()));
      SearchPage page = std::move(*searched);
      for (const actions::MessagePreview& hit : page.messages) count_message_links(counts, hit.content);
      // The page is passed as a copy, not moved, because its next_before is still needed below.
      auto details = co_await fetch_library_page_details(api, session, thread, page);
      if (!details) co_return std::unexpected(std::move(details.error()));
      for (const Decorations& message : *details) {
        for (std::size_t index = 0; index < message.attachments.size(); ++index) {
          // An attachment marked unreadable is left out of all totals.
          if (!message.attachment_unreadable(index)) count_attachment(counts, message.attachments[index]);
        }
      }
      if (!page.next_before) break;
      // A cursor that does not move older would walk the same page for ever.
      if (before && *page.next_before >= *before) {
        // The first page has nothing to compare with. After that the cursor must strictly fall:
        // with 40 as the last position, 39 continues, while 40 or 41 ends the count with an error.
        co_return std::unexpected(ClientError::incompatible("Некорректный ответ сервера переписки"));
      }
      before = *page.next_before;
    }
  }
  co_return counts;
}

runtime::Async<std::expected<Counts, ClientError>> SearchMaterialCounter::count_materials_from_history(
    client_core::session::Session session, std::vector<ForwardThread> threads) {
  // m_api is read through this object, so the counter has to stay alive until the coroutine has
  // begun; the view holds it in a shared pointer.
  co_return co_await count_materials_by_search(m_api, std::move(session), std::move(threads));
}

}  // namespace veska::desktop::chat_preview::media::library
