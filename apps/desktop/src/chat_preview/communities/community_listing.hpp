#pragma once

// One community listing applied over the entries: every listed community's
// entry looked up under the listing account without making its index key
// anew for each of them.

#include <cstddef>
#include <optional>
#include <string>
#include <utility>

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview::communities {

/// The entries listed by one account, found by community id.
class ListingIndex {
 public:
  ListingIndex(const ChatPreview& view, const client_core::session::AccountKey& key);
  /// The entry of community `id` listed by the account, if there is one.
  [[nodiscard]] std::optional<std::size_t> find(const protocol::Uuid& id);
  [[nodiscard]] const client_core::session::AccountKey& key() const { return m_key; }
  /// The index key of the last id looked up.
  [[nodiscard]] const std::pair<protocol::Uuid, std::string>& last_key() const { return m_probe; }

 private:
  const ChatPreview& m_view;
  const client_core::session::AccountKey& m_key;
  std::pair<protocol::Uuid, std::string> m_probe;
};

/// `communities::upsert_community` with the listing's index at hand.
std::size_t upsert_listed_community(ChatPreview& view, client_core::communities::Guild guild,
                                    const client_core::session::AccountKey& key, ListingIndex& index);

/// Whether a listing differs visibly from the entries, with the listing's
/// index at hand.
[[nodiscard]] bool listing_changed(const ChatPreview& view, const std::vector<client_core::communities::Guild>& listed,
                                   ListingIndex& index);

}  // namespace veska::desktop::chat_preview::communities
