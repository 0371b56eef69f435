#pragma once

/// The local example's account forms on the root view: opening the account
/// form and the local session's sign-out. Interface thread only.

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview::account_preview {

/// The local example's session: its accounts, the signed-in one, and how a
/// new root view takes this one's place in the window.
struct LocalSessionState {
  /// The local example's accounts and the signed-in one (absent online and
  /// outside a local session).
  std::optional<quirn::Entity<account_preview::model::Directory>> local_directory;
  std::optional<std::size_t> local_account;
  /// Puts a new root view in this one's place in the window (the main
  /// window's shell sets it; without it the window's root view is replaced).
  std::function<void(quirn::App&, quirn::Entity<ChatPreview>)> install_root_view;
};

// --- The account form and the local session ---
/// Opens the account form for `request`; the request is consumed.
void open_account_form(ChatPreview& view, ViewContext& cx, AccountFormRequest request);
/// Ends a local example session on the account form (step 0) over the same
/// accounts; nothing outside a local session.
void reset_to_account_form(ChatPreview& view, ViewContext& cx);
/// The local example's accounts of a new local root view: those handed in,
/// else a fresh directory whose example account is signed in.
void attach_local_accounts(ChatPreview& view, NewViewArgs& args, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::account_preview
