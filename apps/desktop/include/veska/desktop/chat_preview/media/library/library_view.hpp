#pragma once

/// The media library inside the root view: opening, leaving and reloading
/// the main slot, its server loads and their results, the search field's
/// delayed reload, the lists the viewers step through, the counts the
/// sections and the panel read, and the root render's library hooks. All
/// of it runs on the interface thread; the load task takes copies.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "veska/desktop/chat_preview/media/library/library_load.hpp"
#include "veska/desktop/chat_preview/media/library/library_rules.hpp"
#include "veska/desktop/chat_preview/root_state.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {
class Window;
template <typename T>
class Context;
}  // namespace veska::quirn

namespace veska::ui {
enum class TextInputEvent : std::uint8_t;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {
struct ChatPreview;
struct AttachmentItem;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::media::library {

using LibraryContext = quirn::Context<ChatPreview>;

/// How long a search change waits before the library reloads.
inline constexpr std::int64_t k_library_search_delay_ms = 220;

/// A fresh version-4 UUID from the system's random source (fatal when the
/// source fails).
[[nodiscard]] protocol::Uuid new_library_generation();

/// The main slot is open, a session is signed in and its scope may show.
[[nodiscard]] bool media_library_shown(const ChatPreview& view);

/// While the main slot shows: Tab stays inside its panel, landing on
/// "library-back" past the end and on "library-close" before the start.
[[nodiscard]] std::optional<DialogFocus> media_library_focus(const ChatPreview& view);

/// Opens the main slot on `scope` at `kind`, replacing an open library, with
/// the focus on "library-back"; then reloads.
void open_media_library(ChatPreview& view, LibraryScope scope, LibraryKind kind, quirn::Window* window,
                        LibraryContext& cx);

/// Leaves the main slot: `close` for "library-close" and the backdrop (a
/// direct library closes the person panel, a community one every profile
/// card), off for "library-back" and Escape (the focus goes back).
void leave_media_library(ChatPreview& view, bool close, quirn::Window* window, LibraryContext& cx);

/// Rebuilds the items for the scope, kind, date filter and search: chats
/// whose server pages the library are queued, the others gathered from
/// their loaded history at once; then starts a load with budget 2.
void reload_media_library(ChatPreview& view, LibraryContext& cx);

/// Starts a server load of up to four queued pages with `budget`
/// automatic follow-ups; nothing while one runs or nothing is queued.
void load_media_library_page(ChatPreview& view, std::uint8_t budget, LibraryContext& cx);

/// The result step of a load: applied only to the open library of the same
/// generation, pages of chats whose server context changed left out.
void apply_media_library_load(ChatPreview& view, LibraryLoadResult result, LibraryContext& cx);

/// The search field's handler: a changed text (trimmed, lower-cased) renews
/// the generation, empties the list and reloads 220 ms after the last
/// change; the members kind only scrolls back to the top.
void library_search_changed(ChatPreview& view, ui::TextInputEvent event, LibraryContext& cx);

/// One entry of the viewers' lists.
struct LibraryViewerEntry {
  std::size_t chat = 0;
  std::uint64_t message = 0;
  std::size_t index = 0;
  friend bool operator==(const LibraryViewerEntry&, const LibraryViewerEntry&) = default;
};

/// `media`: the pictures and GIFs (the lightbox's list); otherwise the
/// videos, files and audio (the attachment viewer's list). Only items of
/// chats the scope still covers.
[[nodiscard]] std::vector<LibraryViewerEntry> library_viewer_items(const ChatPreview& view, bool media);

/// The entry `offset` steps from `from` in the attachment viewer's list;
/// none past either end or when `from` is not listed.
[[nodiscard]] std::optional<LibraryViewerEntry> library_viewer_neighbor(const ChatPreview& view,
                                                                       const LibraryViewerEntry& from,
                                                                       std::int64_t offset);

/// The entry `offset` steps from the file the attachment popup shows, when
/// a session is signed in and the popup shows a file opened from the
/// library; none past either end.
[[nodiscard]] std::optional<LibraryViewerEntry> lightbox_neighbor(const ChatPreview& view, std::int64_t offset);

/// Opens a library attachment at `anchor` (window coordinates): pictures
/// and GIFs in the lightbox, which then steps through the library's
/// pictures; the others, registered with the downloads first, in the
/// attachment popup, whose file is fetched while a session is signed in.
void open_attachment_viewer(ChatPreview& view, std::size_t chat, std::uint64_t message, std::size_t index,
                            quirn::Point anchor, LibraryContext& cx);

/// The attachment popup's previous and next buttons and its arrow keys:
/// the file `offset` steps away opens at the popup's anchor; nothing past
/// either end or while the popup shows no library file.
void step_attachment_popup(ChatPreview& view, std::int64_t offset, LibraryContext& cx);

/// The attachment of the open library's item with these keys, or null.
[[nodiscard]] const AttachmentItem* library_attachment(const ChatPreview& view, std::size_t chat,
                                                       std::uint64_t message, std::size_t index);

/// The counts a scope shows: without a server session those of its loaded
/// history (Ready), with one the kept record's when it is this scope's,
/// Loading otherwise.
[[nodiscard]] MaterialCountsState media_library_counts(const ChatPreview& view, const LibraryScope& scope);

/// A counts task's result: stored only while the pending request is still
/// `request_id`.
void apply_library_counts(ChatPreview& view, std::uint64_t request_id, MaterialCountsState counts,
                          LibraryContext& cx);

/// The scope whose counts the root render keeps: the person panel's direct
/// conversation, else the community or room of the top community card.
[[nodiscard]] std::optional<LibraryScope> shown_library_scope(const ChatPreview& view);

/// Fills the root render's library hooks and the library's Escape step.
void install_media_library(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::media::library
