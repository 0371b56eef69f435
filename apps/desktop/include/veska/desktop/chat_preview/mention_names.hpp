#pragma once

/// A person's names as a query typed after "@" meets them, folded once when
/// the member list is read rather than on every keystroke, and the mention
/// picker's candidates that carry them (the composer's, a room's and the
/// people matching's lists).

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "veska/protocol/uuid.hpp"

namespace veska::desktop::chat_preview::chat_rules {

struct MentionNames {
  /// The user name trimmed, its leading "@"s dropped, lower-cased.
  std::string user_name;
  /// The display name lower-cased.
  std::string display_name;

  [[nodiscard]] static MentionNames fold(std::string_view display_name, std::string_view user_name);
  friend bool operator==(const MentionNames&, const MentionNames&) = default;
};

/// Folded names shared by a member and every candidate made from it: a
/// candidate list made on each frame copies a pointer, not two more strings.
/// Two are equal when their names are.
class SharedMentionNames {
 public:
  SharedMentionNames() = default;
  explicit SharedMentionNames(MentionNames names) : m_names(std::make_shared<const MentionNames>(std::move(names))) {}

  /// Null when nothing was folded.
  [[nodiscard]] const MentionNames* get() const { return m_names.get(); }

  friend bool operator==(const SharedMentionNames& a, const SharedMentionNames& b) {
    return a.m_names == b.m_names || (a.m_names && b.m_names && *a.m_names == *b.m_names);
  }

 private:
  std::shared_ptr<const MentionNames> m_names;
};

/// One entry of the mention picker's candidate list. Its names are given
/// when it is made and folded then, so a list is compared with each query
/// without lower-casing anything.
struct MentionCandidate {
  protocol::Uuid account_id;
  std::string display_name;
  std::string user_name;
  /// The single entry that mentions everyone in the room.
  bool all_members = false;
  /// `display_name` and `user_name` as queries meet them.
  SharedMentionNames folded;

  MentionCandidate(protocol::Uuid account, std::string display, std::string user, bool everyone = false);
  /// With the names already folded (a member list folds them once).
  MentionCandidate(protocol::Uuid account, std::string display, std::string user, bool everyone,
                   SharedMentionNames names);

  /// Whether the candidate matches the query typed after "@". The query is
  /// used unchanged; only the candidate's names are normalised (trimmed,
  /// leading "@"s dropped, lower-cased). A candidate without a user name
  /// never matches.
  [[nodiscard]] bool matches(std::string_view query) const;
};

}  // namespace veska::desktop::chat_preview::chat_rules
