#pragma once

/// What the settings window shows inside its page area for the pages it
/// does not take from a page state: the account menu (page 0), the index
/// (page 1), the local example's sessions card (page 10) and the about page
/// with its legal links (page 12). The window draws the frame around them.

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::settings {

// --- Account menu (page 0) ---
/// The account menu's body (`account-menu-scroll`): the own profile and the
/// index rows, then the community and local-room rows its mode allows.
[[nodiscard]] quirn::AnyElement render_account_menu(ChatPreview& view, ViewContext& cx);
/// A community or local-room row of the account menu (0 create a server,
/// 1 join by link, 2 local room) clicked in `window`, checked again at
/// click time.
void account_menu_action(ChatPreview& view, std::uint8_t kind, quirn::Window& window, ViewContext& cx);

// --- Own avatar ---
struct OwnAvatar {
  quirn::AnyElement avatar;
  std::string name;
};
/// The own picture at `size` (the loaded one, else the initials) with the
/// account's display name.
[[nodiscard]] OwnAvatar own_avatar_element(const ChatPreview& view, float size);

// --- Settings index (page 1) ---
struct IndexEntry {
  std::uint8_t page;
  std::string_view icon;
};
/// The index's entries in their order, one per settings page.
[[nodiscard]] std::span<const IndexEntry, k_index_entry_count> settings_index_entries();
/// Whether index entry `entry` can be chosen: the privacy page only with
/// the own profile loaded.
[[nodiscard]] bool index_entry_enabled(const ChatPreview& view, std::size_t entry);
/// Page 1 (`settings-root-scroll`): the own header card and the nine
/// entries; entry i takes the keyboard focus through `entry_focus[i]`.
/// Fewer handles than entries stops the program.
[[nodiscard]] quirn::AnyElement render_settings_index(ChatPreview& view, std::span<const quirn::FocusHandle> entry_focus,
                                                      const quirn::ScrollHandle& scroll, ViewContext& cx);

// --- Signed-in sessions without an account (page 10) ---
/// The local example's one sessions card.
[[nodiscard]] quirn::AnyElement render_local_sessions_card();

// --- About (page 12) ---
/// One legal document's row on the about page.
struct LegalLink {
  std::string_view icon;
  std::uint8_t document;
  std::string_view description;
};
/// The about page's documents, in their order.
[[nodiscard]] std::span<const LegalLink> about_legal_links();
/// The rows of `links`, one per step; the click opens the row's document.
struct LegalLinkRows {
  std::span<const LegalLink> links;
  RootViewHandle view;
  /// One step: the next entry's row, none after the last.
  [[nodiscard]] std::optional<quirn::AnyElement> legal_link_row();
};
/// Page 12: the reader of `legal_document` (0-3) scrolling with `scroll`
/// while one is open (255 none), else the document rows and the version.
[[nodiscard]] quirn::AnyElement render_about_page(std::uint8_t legal_document, const quirn::ScrollHandle& scroll,
                                                  RootViewHandle view);

}  // namespace veska::desktop::chat_preview::settings
