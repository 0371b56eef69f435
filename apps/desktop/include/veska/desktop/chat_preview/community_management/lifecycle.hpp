#pragma once

/// The community management panel's deletion and restore dialogs: the
/// confirmation's ways and the operations behind them.

#include "veska/desktop/chat_preview/records/community_form.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::ui {
class SettingsSlider;
}  // namespace veska::ui

namespace veska::desktop::chat_preview {

// --- Deleting and restoring a community ---

/// The error line of a failed lifecycle request.
[[nodiscard]] std::string_view lifecycle_error_text(const client_core::ClientError& error);
/// Asks which proofs the account offers (the front lifecycle dialog, one
/// request at a time).
void load_lifecycle_methods(ChatPreview& view, ViewContext& cx);
void apply_lifecycle_methods(ChatPreview& view,
                             std::expected<client_core::account::AccountProfile, client_core::ClientError> result,
                             std::uint64_t epoch, protocol::Uuid operation, ViewContext& cx);
/// Mails a code for the front dialog's step, once its wait is over.
void send_lifecycle_email_code(ChatPreview& view, ViewContext& cx);
void apply_lifecycle_email_code(ChatPreview& view,
                                std::expected<client_core::session::Challenge, client_core::ClientError> result,
                                std::uint64_t epoch, protocol::Uuid operation, ViewContext& cx);
/// Between the authenticator and the mailed code: the typed code goes, a
/// mailed challenge stays.
void switch_lifecycle_method(ChatPreview& view, ViewContext& cx);
/// The proof the front dialog would send now; none while it is incomplete.
[[nodiscard]] std::optional<client_core::communities::LifecycleProof> lifecycle_proof(const CommunityForm& form,
                                                                                     const quirn::App& app);
/// Sends the step with its proof.
void confirm_community_lifecycle(ChatPreview& view, ViewContext& cx);
/// A step's answer: the dialog's error line, or the community's new state
/// (a late answer too, unless a newer revision is already there).
void apply_lifecycle_result(ChatPreview& view,
                            std::expected<client_core::communities::GuildLifecycleState, client_core::ClientError> result,
                            std::uint64_t epoch, protocol::Uuid operation, std::size_t community, protocol::Uuid id,
                            ViewContext& cx);
/// Whether the primary button may send.
[[nodiscard]] bool lifecycle_ready(const CommunityForm& form, const quirn::App& app);


}  // namespace veska::desktop::chat_preview
