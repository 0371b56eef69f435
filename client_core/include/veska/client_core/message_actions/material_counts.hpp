#pragma once

/// The counts of a media library: the server's own when it offers them
/// ("messages.material_counts"), else counted through its history search
/// ("messages.scoped_search"), else the interface's count of what it loaded.

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/message_actions/forward_thread.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::message_actions {

/// Counting a library's materials through the server's scoped history
/// search; the media library implements it.
class HistoryMaterialCounter {
 public:
  virtual ~HistoryMaterialCounter() = default;
  /// The counts by kind, voices present, or the search's error.
  [[nodiscard]] virtual runtime::Async<std::expected<Counts, ClientError>> count_materials_from_history(
      session::Session session, std::vector<ForwardThread> threads) = 0;
};

struct MaterialCountsRequest {
  Counts local_counts;
  session::Session session;
  std::optional<Uuid> community;
  std::vector<ForwardThread> threads;
  /// Whether server counts without voices may be completed through history.
  bool complete_voices = false;
};

/// The best counts the server allows; the capabilities are asked every time.
[[nodiscard]] runtime::Async<std::expected<Counts, ClientError>> load_material_counts(
    ApiClient api, MaterialCountsRequest request, std::shared_ptr<HistoryMaterialCounter> history);

}  // namespace veska::client_core::message_actions
