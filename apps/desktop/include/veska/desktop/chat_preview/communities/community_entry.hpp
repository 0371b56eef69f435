#pragma once

/// The community entry of the rail and of the chat list, the unread badge
/// every list entry ends with, and the small avatar and picture pieces they
/// are made of.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/communities/community_state.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/color.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/image.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
using ViewContext = quirn::Context<ChatPreview>;
}  // namespace veska::desktop::chat_preview

namespace veska::desktop::chat_preview::communities {

/// The rail's 40 px picture or the chat list's full row.
enum class EntryMode : bool { List = false, Rail = true };

/// The badge of new reactions, new mentions and unread messages (an empty
/// row when all three are 0): full size for list rows, compact on rail
/// pictures, where it straddles the picture's bottom edge.
[[nodiscard]] quirn::AnyElement unread_badge(std::uint64_t reactions, std::uint64_t mentions, std::uint64_t unread,
                                             const quirn::ElementId& id, bool compact, bool focused);

/// The square picture of a community at `size` px, the default server mark
/// without one.
[[nodiscard]] quirn::AnyElement community_icon(const std::optional<quirn::ImageSource>& picture, float size);

/// The `n`-th avatar of a stack: 14 px inside an 18 px ring of `ring`,
/// drawn 6 px over the previous one.
[[nodiscard]] quirn::AnyElement ringed_avatar_item(const ChatPreview& view, const VoicePerson& person, std::size_t n,
                                                   quirn::Hsla ring);
/// One 22 px avatar of the voice row.
[[nodiscard]] quirn::AnyElement voice_avatar_item(const ChatPreview& view, const VoicePerson& person);

/// The members, rooms and voice texts of a community's entry.
struct SummaryTexts {
  std::string members;
  std::string rooms;
  std::string voice;
  friend bool operator==(const SummaryTexts&, const SummaryTexts&) = default;
};
[[nodiscard]] SummaryTexts community_summary_texts(const ChatPreview& view, std::size_t community, quirn::Instant now);

/// Community `community`'s entry (the index must be in the list). In the
/// chat list only the entry given `list_focus` (the list's one tab stop) is
/// focusable.
[[nodiscard]] quirn::AnyElement community_entry(ChatPreview& view, std::size_t community, EntryMode mode,
                                                quirn::ElementContext& ecx, ViewContext& cx,
                                                const quirn::FocusHandle* list_focus = nullptr);

/// What the drop slot of a dragged room list item shows: for a dragged
/// category its name, whether it is collapsed and its rooms' rows in list
/// order; for a dragged room (no category) that room's row. `value` counts
/// the slot's moves (0: it has not moved), `shift` is the direction and
/// size of the last one.
struct DragSlot {
  struct Category {
    std::string name;
    bool collapsed = false;
  };
  std::optional<Category> category;
  std::vector<quirn::AnyElement> rows;
  std::uint64_t value = 0;
  float shift = 0;
  /// The slot is the list's first item.
  bool first = false;
  /// Whether the interface may animate (`ChatPreview::animations_allowed`).
  bool animate = true;
};

/// The faded copy of the dragged item where it would land; it slides into
/// place over 130 ms after each move. Nothing without a drag.
[[nodiscard]] std::optional<quirn::AnyElement> room_drag_slot(std::optional<DragSlot> slot);

/// The 28 px icon button an editable room row shows while hovered (group
/// "editable-room-row"); its icon is white while the row is active or
/// selected. The caller attaches the click.
[[nodiscard]] quirn::Div room_row_action_button(bool row_active, bool row_selected, quirn::ElementId id,
                                                std::string label, std::string icon);

/// A call participant's 14 px state icon, red while `on`, with `label` as
/// its name and tooltip.
[[nodiscard]] quirn::AnyElement peer_state_icon(std::string id, std::string label, std::string icon, bool on);
/// The same at 12 px, always red: a voice participant's microphone or
/// headphones switched off, under a voice room of the room list.
[[nodiscard]] quirn::AnyElement muted_state_icon(quirn::ElementId id, std::string label, std::string icon);

/// The participant records of the viewer's live voice room, in the peers'
/// order (names are the caller's).
[[nodiscard]] std::vector<VoiceParticipantRecord> voice_room_peer_records(const std::vector<VoicePeer>& peers);

/// The voice section of the rail tooltip; none when nobody is to be shown.
[[nodiscard]] std::optional<quirn::AnyElement> rail_voice_summary(const ChatPreview& view, std::size_t community,
                                                                  quirn::Instant now);

}  // namespace veska::desktop::chat_preview::communities
