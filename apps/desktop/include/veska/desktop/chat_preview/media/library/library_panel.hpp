#pragma once

/// The media library's panel (header, search, groups of tiles or rows, the
/// empty, loading and load-more lines, the calendar over it), the section
/// rows of a scope, and the small actions their controls take on the main
/// slot. Interface thread only.

#include <chrono>
#include <cstdint>
#include <optional>

#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"

namespace veska::quirn {
class ElementContext;
template <typename T>
class Context;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {
struct ChatPreview;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::media::library {

/// The backdrop's top and bottom padding for a window `height` high:
/// min(25 %, max(8 %, 44 px)); the panel gets the rest, at least 1 px.
struct LibraryPanelFrame {
  float padding = 0;
  float panel_height = 0;
  friend bool operator==(const LibraryPanelFrame&, const LibraryPanelFrame&) = default;
};
[[nodiscard]] LibraryPanelFrame library_panel_frame(float height);

/// The empty text under a library without visible items (none while it
/// loads).
[[nodiscard]] std::optional<std::string_view> library_empty_text(const MediaLibraryState& slot);

/// The panel of the main slot (`parked` false) or of the parked one; none
/// while that slot is closed or its scope may not show.
[[nodiscard]] std::optional<quirn::AnyElement> render_media_library_panel(ChatPreview& view, bool parked, float height,
                                                                          quirn::ElementContext& ecx,
                                                                          quirn::Context<ChatPreview>& cx);

/// The section rows of a scope (photos, videos, files, links, audio, GIFs
/// that have material); none for a voice room or while no kind has any.
[[nodiscard]] std::optional<quirn::AnyElement> render_media_library(ChatPreview& view, const LibraryScope& scope,
                                                                    quirn::ElementContext& ecx,
                                                                    quirn::Context<ChatPreview>& cx);

// --- The controls' actions on the main slot ---
void zoom_library(ChatPreview& view, std::int32_t step, quirn::Context<ChatPreview>& cx);
/// Opens the calendar on the filter's month (else today's), or closes it.
void toggle_library_calendar(ChatPreview& view, quirn::Context<ChatPreview>& cx);
void close_library_calendar(ChatPreview& view, quirn::Context<ChatPreview>& cx);
void step_library_month(ChatPreview& view, std::int32_t months, quirn::Context<ChatPreview>& cx);
/// Closes the calendar; a new day becomes the filter and reloads.
void choose_library_day(ChatPreview& view, std::chrono::year_month_day day, quirn::Context<ChatPreview>& cx);
/// Closes the calendar; a set filter is cleared and the library reloads.
void clear_library_date(ChatPreview& view, quirn::Context<ChatPreview>& cx);

/// Opens a library attachment: pictures and GIFs in the lightbox, the
/// others in the attachment viewer (registered with the downloads first).
void open_library_item(ChatPreview& view, std::size_t chat, std::uint64_t message, std::size_t index,
                       quirn::Point anchor, quirn::Context<ChatPreview>& cx);
/// Opens a link item in the browser when it is an absolute http(s) address.
void open_library_link(ChatPreview& view, const std::string& link, quirn::Context<ChatPreview>& cx);

/// Puts the panels in the root's two library layers (parked, then main).
void install_media_library_panels(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::media::library
