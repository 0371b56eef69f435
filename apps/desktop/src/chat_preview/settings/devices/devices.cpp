// The signed-in devices list of page 10: its loading page by page, the
// display order, and ending another device's session.

#include "veska/desktop/chat_preview/settings/devices.hpp"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "veska/client_core/session/devices.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

using client_core::ClientError;
using client_core::session::SessionEntry;
using client_core::session::SessionPage;

constexpr std::int64_t k_day_seconds = 86400;
// The calendar the labels cover: 0001-01-01 … 9999-12-31, as days from 1970-01-01.
constexpr std::int64_t k_first_calendar_day =
    std::chrono::sys_days(std::chrono::year{1} / std::chrono::January / 1).time_since_epoch().count();
// Both limits are inclusive day numbers. They keep every year that gets printed within 1 to 9999,
// which is what lets the label reserve exactly four digits for it.
constexpr std::int64_t k_last_calendar_day =
    std::chrono::sys_days(std::chrono::year{9999} / std::chrono::December / 31).time_since_epoch().count();

// Rounds towards the past, where plain division would round towards zero. For -1 the quotient is 0
// and the remainder -1, so the result is day -1, the last day before 1970; -86400 leaves no
// remainder and is day -1 as well.
std::int64_t floor_days(std::int64_t seconds) {
  return seconds / k_day_seconds - (seconds % k_day_seconds < 0 ? 1 : 0);
}

/// The page state and the own session id, when the page may act: signed in
/// with a session and the list made.
struct Signed {
  // A reference into the view's own state, so a Signed is for use within one call and must not be
  // kept in a callback. The callbacks here call signed_page again when their result arrives.
  DevicesState& state;
  protocol::Uuid own;
};
// The common gate of the loading, ending and result functions below. It gives nothing when the
// session, the runtime or the list state is absent, so after a successful check they may
// dereference view.online->session directly.
std::optional<Signed> signed_page(ChatPreview& view) {
  if (!view.online || view.online->session == nullptr || view.online->runtime == nullptr) return std::nullopt;
  DevicesState* state = view.settings->devices.get();
  if (state == nullptr) return std::nullopt;
  return Signed{*state, view.online->session->identity().session_id};
}

/// A session the service refused ends here: back to sign-in, the saved sign-in gone.
bool end_on_refusal(ChatPreview& view, const ClientError& error, ViewContext& cx) {
  // Status 401 ends the saved session here, under the id of the session still held; other errors
  // are left to end_session_on_auth_error. A true result tells the caller to return at once
  // without touching the list state again.
  if (error.kind() == ClientError::Kind::Status && error.status_code() == 401 && view.online &&
      view.online->session != nullptr) {
    online::end_saved_session(view, cx, view.online->session->identity().session_id.to_string(),
                              k_connection_lost_text);
    return true;
  }
  return online::end_session_on_auth_error(view, error, cx);
}

/// An entry that may be ended: listed, not current.
bool endable(const DevicesState& state, const protocol::Uuid& id, const protocol::Uuid& own) {
  // The own id is turned down before the list is searched. An id that is no longer listed fails
  // too, so a click on a row that has since been removed does nothing.
  if (id == own) return false;
  const auto listed = std::ranges::find(state.entries, id, &SessionEntry::session_id);
  return listed != state.entries.end() && !is_current_session(*listed, own);
}

}  // namespace

// Either sign is enough: the flag that came with the entry, or an id equal to the own session's.
// An entry with the flag unset is therefore still recognised by its id.
bool is_current_session(const SessionEntry& entry, const protocol::Uuid& own) {
  return entry.is_current || entry.session_id == own;
}

// Takes one loaded page into the list. With `more` false the old entries go first and the page
// becomes the whole list; with `more` true it is added to what is kept. Afterwards ids are unique
// and the entries stand in display order, which the next call relies on.
void merge_sessions_page(DevicesState& state, SessionPage page, bool more, const protocol::Uuid& own) {
  if (!more) state.entries.clear();
  // The cursor is replaced on each merge, even by an empty one. An empty cursor means there is no
  // further page, and it hides the button that asks for more.
  state.device_sessions_next = page.next;
  std::vector<SessionEntry>& fresh = page.sessions;
  // The page's ids with their places, sorted by id then place: a repeat within
  // the page follows its first entry, and a kept id is found by halving.
  std::vector<std::pair<protocol::Uuid, std::size_t>> ids;
  ids.reserve(fresh.size());
  for (std::size_t n = 0; n < fresh.size(); ++n) ids.emplace_back(fresh[n].session_id, n);
  std::ranges::sort(ids);
  std::vector<bool> keep(fresh.size(), true);
  // Equal ids are neighbours after the sort, and the lower place comes first. With id A at places
  // 0 and 2, the pairs (A,0) and (A,2) meet here and only place 2 is dropped.
  for (std::size_t n = 1; n < ids.size(); ++n) {
    if (ids[n].first == ids[n - 1].first) keep[ids[n].second] = false;
  }
  // An entry already in the list wins over a new copy of it, so paging on never shows a device
  // twice. After a fresh load the list is empty and this loop does nothing.
  for (const SessionEntry& entry : state.entries) {
    const auto found = std::ranges::lower_bound(ids, entry.session_id, {}, &std::pair<protocol::Uuid, std::size_t>::first);
    if (found != ids.end() && found->first == entry.session_id) keep[found->second] = false;
  }
  // The current session comes first, then the newest sign-in, and equal times fall back to the id.
  // Since ids are unique by now, no two entries tie and the order is the same after each load.
  const auto order = [&own](const SessionEntry& a, const SessionEntry& b) {
    const bool a_current = is_current_session(a, own);
    const bool b_current = is_current_session(b, own);
    if (a_current != b_current) return a_current;
    if (a.created_at != b.created_at) return a.created_at > b.created_at;
    return a.session_id < b.session_id;
  };
  // The kept list is in order already; only the new entries are sorted, then merged in.
  const auto kept = static_cast<std::ptrdiff_t>(state.entries.size());
  state.entries.reserve(state.entries.size() + fresh.size());
  for (std::size_t n = 0; n < fresh.size(); ++n) {
    if (keep[n]) state.entries.push_back(std::move(fresh[n]));
  }
  std::sort(state.entries.begin() + kept, state.entries.end(), order);
  // Needs both halves sorted by the same `order`. The front half is, because entries are otherwise
  // only erased, which keeps their order; code that appends to the list elsewhere would break
  // this.
  std::inplace_merge(state.entries.begin(), state.entries.begin() + kept, state.entries.end(), order);
  // A service that pages on without end stops being followed here.
  if (state.entries.size() >= k_max_kept_sessions) {
    state.entries.resize(k_max_kept_sessions);
    state.device_sessions_next.reset();
  }
}

// Gives the sign-in label in local time, or nothing when the date is outside the calendar. For
// created_at 0 and an offset of 10800 seconds, local_day is 0 and second_of_day 10800, which reads
// 01.01.1970 03:00:00.
std::optional<std::string> sign_in_time_text(std::int64_t created_at, const LocalClock& clock) {
  const std::int64_t utc_day = floor_days(created_at);
  // Checked before the offset is added, so an extreme created_at neither reaches the clock nor
  // overflows the sum below.
  if (utc_day < k_first_calendar_day || utc_day > k_last_calendar_day) return std::nullopt;
  const std::int64_t offset = clock.utc_offset(std::chrono::sys_seconds(std::chrono::seconds(created_at))).count();
  const std::int64_t local = created_at + offset;
  const std::int64_t local_day = floor_days(local);
  // Checked again because the offset can carry a time near either end across the calendar's limit.
  if (local_day < k_first_calendar_day || local_day > k_last_calendar_day) return std::nullopt;
  // Never negative, since local_day was rounded down: local -1 is day -1 and gives 86399, printed
  // as 23:59:59.
  const std::int64_t second_of_day = local - local_day * k_day_seconds;
  const std::chrono::year_month_day date{std::chrono::sys_days(std::chrono::days(local_day))};
  // Written digit by digit: a list of hundreds of devices formats as many times a frame.
  std::string text = "Вход 00.00.0000 00:00:00";
  // The date and time take the last 19 bytes, all ASCII. Counting from the end avoids counting the
  // Cyrillic prefix, whose letters take more than one byte each in UTF-8.
  const std::size_t at = text.size() - 19;
  // Fills from the last digit backwards and leaves leading zeros: 7 with two digits becomes 07.
  // Digits that don't fit would be lost, so `digits` has to cover the largest value.
  const auto put = [&text](std::size_t position, unsigned value, int digits) {
    for (int n = digits - 1; n >= 0; --n, value /= 10) {
      text[position + static_cast<std::size_t>(n)] = static_cast<char>('0' + value % 10);
    }
  };
  put(at, static_cast<unsigned>(date.day()), 2);
  put(at + 3, static_cast<unsigned>(date.month()), 2);
  put(at + 6, static_cast<unsigned>(static_cast<int>(date.year())), 4);
  put(at + 11, static_cast<unsigned>(second_of_day / 3600), 2);
  put(at + 14, static_cast<unsigned>(second_of_day % 3600 / 60), 2);
  put(at + 17, static_cast<unsigned>(second_of_day % 60), 2);
  return text;
}

// Joins up to two parts, with the dot only between them. An entry that is not current and has no
// printable time gets an empty subtitle.
std::string session_subtitle(const SessionEntry& entry, bool current, const LocalClock& clock) {
  std::string subtitle = current ? "Текущий сеанс" : "";
  if (const auto time = sign_in_time_text(entry.created_at, clock)) {
    if (!subtitle.empty()) subtitle += " · ";
    subtitle += *time;
  }
  return subtitle;
}

void ensure_sessions_list(ChatPreview& view, ViewContext& cx) {
  if (!view.online || view.online->session == nullptr) return;
  // Made only when missing, so opening the page again keeps the known entries on screen until the
  // fresh first page replaces them.
  if (!view.settings->devices) view.settings->devices.emplace();
  load_sessions_list(view, false, cx);
}

void load_sessions_list(ChatPreview& view, bool more, ViewContext& cx) {
  const auto page = signed_page(view);
  // device_sessions_busy is shared by loading and ending, so one request runs at a time. The
  // result handlers clear it; a new early return in them has to keep that in mind.
  if (!page || page->state.device_sessions_busy) return;
  std::optional<protocol::Uuid> cursor;
  if (more) {
    if (!page->state.device_sessions_next) return;
    cursor = page->state.device_sessions_next;
  }
  page->state.device_sessions_busy = true;
  // A reload may drop the row being confirmed, so a pending confirmation is withdrawn instead of
  // being left to point at it.
  page->state.device_session_to_end.reset();
  page->state.device_sessions_notice = std::string(k_devices_loading_text);
  spawn_background(view, cx,
                   client_core::session::list_sessions(view.online->http_client, *view.online->session, cursor),
                   [more](ChatPreview& v, std::expected<SessionPage, ClientError> result, ViewContext& vcx) {
                     on_sessions_page_loaded(v, std::move(result), more, vcx);
                   });
  cx.notify();
}

void on_sessions_page_loaded(ChatPreview& view, std::expected<SessionPage, ClientError> page, bool more,
                         ViewContext& cx) {
  // The bridge drops the results of an ended session; a state made for the
  // next one starts idle and takes none of the old one's pages.
  const auto signed_in = signed_page(view);
  if (!signed_in) return;
  if (!page && end_on_refusal(view, page.error(), cx)) return;
  DevicesState& state = signed_in->state;
  if (!state.device_sessions_busy) return;
  state.device_sessions_busy = false;
  if (!page) {
    // The entries and the cursor stay as they were, so the same request can be tried again.
    state.device_sessions_notice = std::string(k_devices_failed_text);
  } else {
    merge_sessions_page(state, std::move(*page), more, signed_in->own);
    state.device_sessions_notice.reset();
  }
  cx.notify();
}

// First of two steps: it only marks the row, and no request is sent until end_device_session gets
// the same id. Marking another row moves the confirmation there, as only one id is held.
void request_end_session(ChatPreview& view, protocol::Uuid id, ViewContext& cx) {
  const auto page = signed_page(view);
  if (!page || page->state.device_sessions_busy || !endable(page->state, id, page->own)) return;
  page->state.device_session_to_end = id;
  page->state.device_sessions_notice.reset();
  cx.notify();
}

void cancel_end_session(ChatPreview& view, ViewContext& cx) {
  const auto page = signed_page(view);
  if (!page || page->state.device_sessions_busy) return;
  page->state.device_session_to_end.reset();
  page->state.device_sessions_notice.reset();
  cx.notify();
}

void end_device_session(ChatPreview& view, protocol::Uuid id, ViewContext& cx) {
  const auto page = signed_page(view);
  // Everything is checked again at the click, because the list may have changed since the row was
  // marked. An empty device_session_to_end differs from any id, so an unmarked session can't be
  // ended.
  if (!page || page->state.device_sessions_busy || page->state.device_session_to_end != id ||
      !endable(page->state, id, page->own)) {
    return;
  }
  page->state.device_sessions_busy = true;
  page->state.device_sessions_notice = std::string(k_ending_device_session_text);
  spawn_background(view, cx,
                   client_core::session::revoke_session(view.online->http_client, *view.online->session, id),
                   [id](ChatPreview& v, std::expected<void, ClientError> result, ViewContext& vcx) {
                     on_session_ended(v, std::move(result), id, vcx);
                   });
  cx.notify();
}

void on_session_ended(ChatPreview& view, std::expected<void, ClientError> result, protocol::Uuid id,
                              ViewContext& cx) {
  const auto signed_in = signed_page(view);
  if (!signed_in) return;
  if (!result && end_on_refusal(view, result.error(), cx)) return;
  DevicesState& state = signed_in->state;
  if (!state.device_sessions_busy) return;
  state.device_sessions_busy = false;
  // Status 404 counts as success: the session no longer exists, which is what was asked for. The
  // error is read only when there is one, thanks to the order of the test.
  const bool gone =
      result || (result.error().kind() == ClientError::Kind::Status && result.error().status_code() == 404);
  if (gone) {
    std::erase_if(state.entries, [&id](const SessionEntry& entry) { return entry.session_id == id; });
    state.device_session_to_end.reset();
    state.device_sessions_notice = std::string(k_device_session_ended_text);
  } else {
    // device_session_to_end is left set, so the confirmation stays open under its row and can be
    // pressed again.
    state.device_sessions_notice = std::string(k_end_session_failed_text);
  }
  cx.notify();
}

}  // namespace veska::desktop::chat_preview::settings
