#pragma once

/// Page 10, "Активные сессии": the devices the account is signed in on. The
/// root view keeps the list (`SettingsSurface::devices`) for the signed-in
/// session; it loads page by page in the background, kept de-duplicated and
/// in display order (the current session first, then the newest sign-in,
/// equal times by id), and ends another device's session after a
/// confirmation. One request of the page runs at a time.
///
/// Interface thread only.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/session/devices.hpp"
#include "veska/desktop/chat_preview/local_clock.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/element.hpp"

namespace veska::desktop::chat_preview::settings {

inline constexpr std::string_view k_devices_loading_text = "Загружаем устройства…";
inline constexpr std::string_view k_devices_failed_text = "Не удалось загрузить устройства. Попробуйте ещё раз.";
inline constexpr std::string_view k_ending_device_session_text = "Завершаем сеанс…";
inline constexpr std::string_view k_device_session_ended_text = "Сеанс завершён.";
inline constexpr std::string_view k_end_session_failed_text = "Не удалось завершить сеанс. Попробуйте ещё раз.";
/// The most entries kept: past them no further page is offered.
inline constexpr std::size_t k_max_kept_sessions = 10000;

struct DevicesState {
  /// In display order, each session id once.
  std::vector<client_core::session::SessionEntry> entries;
  /// The last page's `next`; none: no further page.
  std::optional<protocol::Uuid> device_sessions_next;
  /// The session whose end the user is confirming.
  std::optional<protocol::Uuid> device_session_to_end;
  std::optional<std::string> device_sessions_notice;
  /// A list load or an end-session request of the page is on its way.
  bool device_sessions_busy = false;
};

/// Whether `entry` is the session this client uses: marked so, or its id is `own`.
[[nodiscard]] bool is_current_session(const client_core::session::SessionEntry& entry, const protocol::Uuid& own);
/// Folds one received page into `state`: a first page (`more` false) replaces
/// the list; repeated ids keep the earlier entry; the list is put in display
/// order and cut at `k_max_kept_sessions` (no further page then).
void merge_sessions_page(DevicesState& state, client_core::session::SessionPage page, bool more,
                         const protocol::Uuid& own);
/// "Вход 03.02.2026 18:04:09" in the clock's zone; none off the calendar (years 1 … 9999).
[[nodiscard]] std::optional<std::string> sign_in_time_text(std::int64_t created_at, const LocalClock& clock);
/// "Текущий сеанс", the sign-in time, both joined by " · ", or empty.
[[nodiscard]] std::string session_subtitle(const client_core::session::SessionEntry& entry, bool current,
                                           const LocalClock& clock);

/// Run on every entry into page 10 signed in: makes the state and asks for the first page.
void ensure_sessions_list(ChatPreview& view, ViewContext& cx);
/// "Обновить" (`more` false) and "Ещё устройства" (`more` true).
void load_sessions_list(ChatPreview& view, bool more, ViewContext& cx);
/// The list request's result.
void on_sessions_page_loaded(ChatPreview& view, std::expected<client_core::session::SessionPage, client_core::ClientError> page,
                         bool more, ViewContext& cx);
/// "Завершить" on another device's row: opens its confirmation.
void request_end_session(ChatPreview& view, protocol::Uuid id, ViewContext& cx);
/// "Отмена" in the confirmation.
void cancel_end_session(ChatPreview& view, ViewContext& cx);
/// "Завершить сеанс": ends `id` (the row the confirmation was drawn for) on the service.
void end_device_session(ChatPreview& view, protocol::Uuid id, ViewContext& cx);
/// The end-session request's result for `id`.
void on_session_ended(ChatPreview& view, std::expected<void, client_core::ClientError> result,
                              protocol::Uuid id, ViewContext& cx);

/// The signed-in page from `state` (rows, confirmation, status, buttons).
[[nodiscard]] quirn::AnyElement render_devices_list(const DevicesState& state, const protocol::Uuid& own,
                                                    const LocalClock& clock, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::settings
