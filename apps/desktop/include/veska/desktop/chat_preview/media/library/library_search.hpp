#pragma once

/// The media library's requests through a thread's history search: one
/// search page with its attachment details, and counting a scope's
/// materials by walking its threads page by page. They run on the network
/// runtime and take copies only.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/message_actions/material_counts.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::desktop::chat_preview::media::library {

using client_core::ApiClient;
using client_core::ClientError;
using client_core::message_actions::Counts;
using client_core::message_actions::Decorations;
using client_core::message_actions::ForwardThread;
using client_core::message_actions::SearchKind;
using client_core::message_actions::SearchPage;

/// The period a search asks for.
struct SearchWindow {
  std::optional<std::int64_t> from_ms;
  std::optional<std::int64_t> until_ms;
};

/// One search page of a thread: the text cut to 256 bytes at a character
/// boundary, no author.
[[nodiscard]] runtime::Async<std::expected<SearchPage, ClientError>> search_library_page(
    ApiClient api, client_core::session::Session session, ForwardThread thread, std::string text,
    std::optional<protocol::Position> before, SearchWindow window, std::optional<SearchKind> kind);

/// The details of the hits that carry a matched file, in one request; no
/// request (and nothing) when none does.
[[nodiscard]] runtime::Async<std::expected<std::vector<Decorations>, ClientError>> fetch_library_page_details(
    ApiClient api, client_core::session::Session session, ForwardThread thread, SearchPage page);

/// Counts every thread's links and attachments page by page; voices known.
/// The first failed request fails the whole count. A page whose
/// `next_before` is not below the position it was asked before fails it
/// too, so a server repeating its cursor cannot keep the count going.
[[nodiscard]] runtime::Async<std::expected<Counts, ClientError>> count_materials_by_search(
    ApiClient api, client_core::session::Session session, std::vector<ForwardThread> threads);

/// The counts task's history counter over `count_materials_by_search`.
class SearchMaterialCounter final : public client_core::message_actions::HistoryMaterialCounter {
 public:
  explicit SearchMaterialCounter(ApiClient api) : m_api(std::move(api)) {}
  [[nodiscard]] runtime::Async<std::expected<Counts, ClientError>> count_materials_from_history(
      client_core::session::Session session, std::vector<ForwardThread> threads) override;

 private:
  ApiClient m_api;
};

}  // namespace veska::desktop::chat_preview::media::library
