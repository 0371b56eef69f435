#pragma once

/// A person's names as a query typed after "@" meets them, folded once when
/// the member list is read rather than on every keystroke.

#include <memory>
#include <string>
#include <string_view>
#include <utility>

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

}  // namespace veska::desktop::chat_preview::chat_rules
