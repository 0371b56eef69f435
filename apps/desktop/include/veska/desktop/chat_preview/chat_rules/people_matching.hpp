#pragma once

/// Filtering lists of people as the user types: a community's members by a
/// search text and the mention candidates by what follows "@". Each step keeps
/// its place in its walk and yields one entry per call, so a caller stops at
/// its own limit without filtering the rest. The names are compared folded:
/// the member list folds each member's names once when it is read, and the
/// caller folds the query once; nothing is lower-cased per keystroke and
/// member. A last step walks the stored draft keys of an account.

#include <cstddef>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/mention_names.hpp"
#include "veska/desktop/chat_preview/records.hpp"

namespace veska::desktop::chat_preview {
struct ChatPreview;
}

namespace veska::desktop::chat_preview::chat_rules {

/// A walk over a community's members in stored order.
struct MemberMatchWalk {
  std::span<const MemberEntry> members;
  /// Compared unchanged with the folded names: the caller lower-cases it.
  /// Empty matches every member.
  std::string_view query;
  /// The user's own display name, tested in place of the own entry's name
  /// (so that entry follows a rename at once); folded by the walk, once.
  std::string_view own_display_name;
  /// Members with the plain member role are passed over untested
  /// (`next_member_match` only).
  bool staff_only = false;
  /// `next_member_match_at` yields at most this many entries in all.
  std::size_t limit = static_cast<std::size_t>(-1);
  std::size_t position = 0;
  std::size_t yielded = 0;
  /// `own_display_name` folded, on the first own entry met.
  std::optional<std::string> own_folded{};
};

/// The next member whose folded display name (the own display name for the
/// own entry) holds the query, or whose folded user name holds the query
/// without its leading "@"s; null at the end.
[[nodiscard]] const MemberEntry* next_member_match(MemberMatchWalk& walk);

/// A member found, with its position in the whole member list.
struct MemberMatch {
  std::size_t position = 0;
  const MemberEntry* member = nullptr;
};
/// As `next_member_match` without the staff restriction, for at most
/// `limit` matches in all (a limit of 0 yields nothing).
[[nodiscard]] std::optional<MemberMatch> next_member_match_at(MemberMatchWalk& walk);

/// A walk over mention candidates in their order.
struct MentionMatchWalk {
  std::span<const MentionCandidate> candidates;
  /// Lower-cased by the caller (see `MentionCandidate::matches`).
  std::string_view query;
  std::size_t limit = 0;
  std::size_t position = 0;
  std::size_t yielded = 0;
};

/// The next candidate that matches the query, at most `limit` in all; null
/// after them.
[[nodiscard]] const MentionCandidate* next_matching_mention(MentionMatchWalk& walk);

/// The prefixes of the stored draft keys: a room's draft is "room:" and the
/// room id, a direct conversation's "dm:" and the peer's account id.
inline constexpr std::string_view k_room_draft_prefix = "room:";
inline constexpr std::string_view k_dm_draft_prefix = "dm:";

/// Whether a draft key belongs to `account`'s conversations: a room's key to
/// the account that serves its community, a direct one (and a room not
/// listed) to the signed-in account.
[[nodiscard]] bool draft_key_belongs_to(const ChatPreview& view, std::string_view key,
                                        const client_core::session::AccountKey& account);

/// A walk over stored draft keys in the set's order. It resumes after the
/// last key it gave, so the caller may erase that key from `keys` between
/// calls.
struct DraftKeyWalk {
  const ChatPreview* view = nullptr;
  const std::set<std::string>* keys = nullptr;
  client_core::session::AccountKey account;
  /// Keys left out; null or empty leaves none out.
  const std::set<std::string>* leave_out = nullptr;
  std::optional<std::string> last{};
};

/// A copy of the next key that belongs to the account and is not left out;
/// none at the end.
[[nodiscard]] std::optional<std::string> next_unlisted_draft_key(DraftKeyWalk& walk);

}  // namespace veska::desktop::chat_preview::chat_rules
