#pragma once

// What the privacy page's sources share: the page state of the root view,
// the window showing the settings, the texts of the inputs, and the small
// elements every section draws (hints, error lines, buttons).

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::settings::privacy {

/// The page state; null before page 9 was first selected.
[[nodiscard]] PrivacySettings* page_of(ChatPreview& view);
[[nodiscard]] const PrivacySettings* page_of(const ChatPreview& view);
/// The window showing the settings, when it is still open.
[[nodiscard]] quirn::Window* settings_window_of(ChatPreview& view, ViewContext& cx);
/// The input's text (a view into the input's own storage: copy what must outlive the call).
[[nodiscard]] std::string_view input_text(ViewContext& cx, const TextInputHandle& input);
/// Empties the input and wipes what it kept of a secret, without events.
void wipe_input(ViewContext& cx, const TextInputHandle& input);
/// Lets the page's finished security task go: its result is being applied
/// from inside it, so it is detached, never destroyed from within.
void release_security_task(PrivacySettings& page);
/// The same for a section's finished task.
void release_task(std::optional<quirn::Task<void>>& task);
/// When a request's answer may be applied: a retry's not before
/// `k_retry_shown_for` from now, any other's at once (none).
[[nodiscard]] std::optional<quirn::Instant> answer_due(Retried retried, ViewContext& cx);
/// The wait of an answer that came before `due`, on the interface's clock.
[[nodiscard]] quirn::Timer wait_until(const quirn::AsyncApp& app, quirn::Instant due);
/// Gives the input the keyboard focus in the settings' window.
void focus_input(ChatPreview& view, const TextInputHandle& input, ViewContext& cx);

/// A muted hint line with its own element id.
[[nodiscard]] quirn::AnyElement hint_line(std::string id, std::string text);
/// A hint in the error colour hsla(0, 1, 0.633, 1).
[[nodiscard]] quirn::AnyElement error_line(std::string id, std::string text);
/// A page button that runs `step` on the root view.
[[nodiscard]] quirn::AnyElement page_button(std::string id, std::string label, bool primary, bool disabled,
                                            std::function<void(ChatPreview&, ViewContext&)> step, ViewContext& cx);

/// The inactivity section (the period and its list), numbered `section`.
[[nodiscard]] quirn::AnyElement inactivity_section(ChatPreview& view, std::size_t section, ViewContext& cx);
/// The online page's sections in their order, numbered as shown.
[[nodiscard]] quirn::AnyElement render_preferences(ChatPreview& view, ViewContext& cx);
/// "Личные сообщения", numbered `section`.
[[nodiscard]] quirn::Div voice_privacy_section(const PrivacySettings& page, std::size_t section, ViewContext& cx);
/// "Личные звонки", numbered `section`.
[[nodiscard]] quirn::Div call_privacy_section(const PrivacySettings& page, std::size_t section, ViewContext& cx);
/// One person of the exception list (`adding` false: "Убрать") or of the
/// picker ("Разрешить"), its element id the account id.
[[nodiscard]] quirn::AnyElement render_call_exception_row(bool pending, bool limit_reached,
                                                          const client_core::dm::PersonMatch& person, bool adding,
                                                          ViewContext& cx);
/// "Активность", numbered `section`.
[[nodiscard]] quirn::Div activity_section(const PrivacySettings& page, std::size_t section, ViewContext& cx);
/// The activity manager: the whole page while it is open.
[[nodiscard]] quirn::AnyElement render_activity_manager(ChatPreview& view, ViewContext& cx);
/// One program of the manager's list, its element id the program key.
[[nodiscard]] quirn::AnyElement activity_program_row(const ProgramMatch& match, const Exclusions& exclusions,
                                                     ViewContext& cx);
/// "Заблокированные пользователи", numbered `section`.
[[nodiscard]] quirn::Div blocked_section(const PrivacySettings& page, std::size_t section, ViewContext& cx);
/// "Защита аккаунта", numbered `section`.
[[nodiscard]] quirn::Div protection_section(const PrivacySettings& page, std::size_t section, ViewContext& cx);
/// The local example page.
[[nodiscard]] quirn::AnyElement render_local_example(ChatPreview& view, ViewContext& cx);
/// The prompt's panel.
[[nodiscard]] quirn::AnyElement render_security_panel(ChatPreview& view, ViewContext& cx);
/// The backup codes two per row, rows ("codes", i).
[[nodiscard]] quirn::AnyElement backup_code_rows(std::span<const SecretText> codes);

}  // namespace veska::desktop::chat_preview::settings::privacy
