#pragma once

/// One media library slot as the root view keeps it: what it shows (scope,
/// kind, search, date filter, zoom), its paging through the server and the
/// interface handles of its panel. It lives on the interface thread only.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/media/library/library_load.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"

namespace veska::ui {
class TextInput;
}  // namespace veska::ui

namespace veska::desktop::chat_preview::media::library {

/// Who a community library was opened under: how many profile cards were
/// open and the community of the top one. A library whose owner no longer
/// matches the stack is not shown.
struct LibraryOwner {
  std::size_t depth = 0;
  std::optional<std::size_t> community;
  friend bool operator==(const LibraryOwner&, const LibraryOwner&) = default;
};

struct MediaLibraryState {
  /// "library-search", for the kinds that search (members, files, links, audio).
  std::optional<quirn::Entity<ui::TextInput>> search_input;
  std::optional<quirn::Subscription> search_subscription;
  /// What held the keyboard focus before the library opened.
  std::optional<quirn::GlobalElementId> restore_target;
  /// The panel's, "library-back"'s and "library-close"'s focus handles.
  std::optional<quirn::FocusHandle> panel_focus;
  std::optional<quirn::FocusHandle> back_focus;
  std::optional<quirn::FocusHandle> close_focus;
  LibraryOwner owner;
  /// The queue, items, loading and failed flags and the generation.
  LibraryPaging paging;
  /// The delayed reload of a search change (dropping it cancels it).
  std::optional<quirn::Task<void>> pending_search;
  quirn::ScrollHandle scroll;
  /// Trimmed and lower-cased; empty without a search.
  std::string search;
  LibraryScope scope;
  /// The first of the month the calendar shows; none while it is closed.
  std::optional<std::chrono::year_month_day> calendar_month;
  std::optional<std::chrono::year_month_day> date_filter;
  std::uint16_t zoom = k_library_zoom_default;
  LibraryKind kind = LibraryKind::Photos;
};

/// The library's part of the message tools: the shown and the parked slot,
/// the counts the sections show and the direct conversation's mark.
struct MediaLibrarySlots {
  std::optional<MediaLibraryState> main;
  /// The main slot while a person's profile opened from it shows.
  std::optional<MediaLibraryState> parked;
  /// The counts of the scope the root render counted last.
  MaterialCountsState counts;
  /// A direct conversation's library was opened from the person panel.
  bool direct_mark = false;
};

}  // namespace veska::desktop::chat_preview::media::library
