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

/// Community `community`'s entry (the index must be in the list).
[[nodiscard]] quirn::AnyElement community_entry(ChatPreview& view, std::size_t community, EntryMode mode,
                                                quirn::ElementContext& ecx, ViewContext& cx);

/// The voice section of the rail tooltip; none when nobody is to be shown.
[[nodiscard]] std::optional<quirn::AnyElement> rail_voice_summary(const ChatPreview& view, std::size_t community,
                                                                  quirn::Instant now);

}  // namespace veska::desktop::chat_preview::communities
