#pragma once

// What a ChatSocket handle holds: the outcomes of the connection's reader
// and the way to write on its strand. The WebSocket itself (Beast) stays in
// socket_connection.cpp; dropping the owner drops the connection.

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "veska/client_core/chat_sync/socket.hpp"
#include "veska/runtime/bounded.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::chat_sync {

class ChatSocket::Owner {
 public:
  Owner(runtime::Bounded<SocketOutcome>::Receiver outcomes, std::shared_ptr<runtime::Clock> clock,
        std::shared_ptr<std::atomic<bool>> alive_waiting)
      : m_outcomes(std::move(outcomes)), m_clock(std::move(clock)), m_alive_waiting(std::move(alive_waiting)) {}
  Owner(const Owner&) = delete;
  Owner& operator=(const Owner&) = delete;
  virtual ~Owner() = default;

  /// Writes `text` as one text message on the stream's strand and waits
  /// until it is written; false when the socket failed.
  virtual runtime::Async<bool> write_text(std::string text) = 0;

  /// The reader's outcomes. Whoever takes one passes it to `taken`.
  runtime::Bounded<SocketOutcome>::Receiver& outcomes() noexcept { return m_outcomes; }
  /// Notes an outcome taken off `outcomes()`: once the one without an update
  /// is taken, the connection may report itself alive again.
  void taken(const std::optional<SocketOutcome>& outcome) noexcept {
    if (outcome && outcome->has_value() && !outcome->value()) m_alive_waiting->store(false);
  }
  /// The clock of the connection's time limits.
  [[nodiscard]] const std::shared_ptr<runtime::Clock>& clock() const noexcept { return m_clock; }

 private:
  runtime::Bounded<SocketOutcome>::Receiver m_outcomes;
  std::shared_ptr<runtime::Clock> m_clock;
  std::shared_ptr<std::atomic<bool>> m_alive_waiting;
};

}  // namespace veska::client_core::chat_sync
