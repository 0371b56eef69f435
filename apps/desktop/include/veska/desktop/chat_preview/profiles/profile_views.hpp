#pragma once

/// The own profile's views: the own profile page of the settings window,
/// the rows it and the profile editor are made of (the captioned field row,
/// the featured server row), the photo picker wrapped round the own avatar
/// and the editor's photo status. Interface thread only; every builder only
/// reads the state it is given.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/communities/guild.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::profiles {

inline constexpr std::string_view k_profile_qr_title = "QR-код профиля";
inline constexpr std::string_view k_profile_qr_caption = "Отсканируйте код, чтобы получить ник.";
inline constexpr std::string_view k_no_bio_text = "Описание не указано";
inline constexpr std::string_view k_no_birthday_text = "Не указана";

// --- Rows ---

/// The about text as a card shows it: at most the 140 UTF-16 units an edit
/// may hold (a longer text from the service is cut at a whole character),
/// "Описание не указано" when empty.
[[nodiscard]] std::string shown_bio(std::string_view bio);

/// One captioned field: the 16 px icon, the caption over the value (whose
/// element id is "profile-value-" and the caption), and the trailing icon
/// when given. The caller adds ids, listeners and hover looks.
[[nodiscard]] quirn::Div profile_info_row(std::string_view icon, std::string_view caption, std::string value,
                                          std::optional<std::string_view> trailing_icon);
/// One featured server: its picture (the server tile without one), its name
/// ("featured-server-" and the id) and its description when it has one.
[[nodiscard]] quirn::Div featured_server_row(const client_core::account::FeaturedServer& server,
                                             const quirn::ImageSource* picture);

// --- The own avatar ---

struct OwnProfileAvatar {
  quirn::AnyElement avatar;
  std::string name;
};
/// The own avatar at `size` with the name shown beside it: the profile's
/// full name (else its user name) and photo; without a profile the account's
/// user name, or "Veska" without an account, over the plain avatar.
[[nodiscard]] OwnProfileAvatar own_profile_avatar(const ChatPreview& view, float size);

/// The photo picker round `avatar`, `size` across: while a photo may be
/// chosen a click chooses one, and hovering shows the camera.
[[nodiscard]] quirn::AnyElement avatar_picker_element(const ChatPreview& view, const RootViewHandle& handle,
                                                      quirn::AnyElement avatar, float size);
/// The editor's photo status: "Обновляем фото…" while busy, the failure's
/// text after one; an empty column otherwise.
[[nodiscard]] quirn::AnyElement avatar_status_element(const ProfileEditor& editor);

// --- The own profile page ---

/// The featured servers' rows of the own profile page, one per step: the row
/// of a community the user is a listed member of opens it, any other is shown
/// without a click.
struct OwnServerRows {
  std::span<const client_core::account::FeaturedServer> servers;
  const ChatPreview* view = nullptr;
  RootViewHandle handle;
  std::size_t next = 0;
  /// The next server's row, none after the last.
  [[nodiscard]] std::optional<quirn::AnyElement> next_own_server_row();
};

/// The settings' page 2 ("own-profile-scroll") of the settings window with
/// close button `close_focus` and page scroll `profile_scroll`; `copied`
/// while the window's copied state shows.
[[nodiscard]] quirn::AnyElement render_own_profile(ChatPreview& view, const quirn::FocusHandle& close_focus,
                                                   const quirn::ScrollHandle& profile_scroll, bool copied,
                                                   quirn::ElementContext& ecx, ViewContext& cx);
/// The user name row's click: the name without "@" to the clipboard and the
/// row's 2 s check; nothing once the settings have closed.
void copy_own_username(ChatPreview& view, ViewContext& cx);
/// The QR button's click: the profile code of `text` in `window`.
void show_profile_qr(ChatPreview& view, std::string text, quirn::Window& window, ViewContext& cx);

// --- The profile editor (the settings' page 3) ---

/// The editor in full: the form, an open field page or the e-mail change in
/// the scroll area, then the error line and the footers; the photo status
/// alone for the own profile page's editor.
[[nodiscard]] quirn::AnyElement render_profile_editor(ChatPreview& view, quirn::ElementContext& ecx, ViewContext& cx);
/// The main form: the photo and name, the field rows, the e-mail and the
/// featured servers cards, the notices.
[[nodiscard]] quirn::AnyElement render_profile_form(ChatPreview& view, const RootViewHandle& handle);
/// The settings heading while a page of the editor ("Имя и фамилия", …) or
/// its e-mail change ("Изменить почту") is open; none on the form.
[[nodiscard]] std::optional<std::string_view> profile_editor_heading(const ChatPreview& view);
/// Whether the open page's "Сохранить" has a change to save.
[[nodiscard]] bool page_has_change(const ChatPreview& view);
/// The birthday footer's "Удалить дату": the birthday emptied and saved.
void clear_birthday(ChatPreview& view, ViewContext& cx);
/// The local date the editor's rules and wheels go by.
[[nodiscard]] std::chrono::year_month_day profile_today(const ChatPreview& view);

// --- The e-mail change ---

/// The address rule of the e-mail change (trimmed, lower-cased): one "@"
/// with something before it, a domain with an inner ".", no white space,
/// no final ".".
[[nodiscard]] bool is_valid_email_address(std::string_view text);
/// Whole seconds before another code may be asked for the typed address
/// (0 for another address, or once the wait has passed).
[[nodiscard]] std::uint64_t email_cooldown_seconds(const ChatPreview& view, const EmailChange& change,
                                                   const quirn::App& app);
/// Whether the e-mail submit button's step may be sent.
[[nodiscard]] bool email_step_ready(const ChatPreview& view, const quirn::App& app);
/// Opens the e-mail change, or closes it when open.
void toggle_email_change(ChatPreview& view, ViewContext& cx);
/// Drops the e-mail change with its inputs, the proof emptied first.
void close_email_change(ProfileEditor& editor, ViewContext& cx);
/// The address step: asks the service to mail a code to the typed address.
void submit_email_change(ChatPreview& view, ViewContext& cx);
/// The submit button: the address step, or with `code_step` the mailed code sent.
void confirm_email_change(ChatPreview& view, bool code_step, ViewContext& cx);
/// The address step's answer for opening `opening` of the change.
void apply_email_change_result(ChatPreview& view, std::expected<quirn::Instant, client_core::ClientError> result,
                               std::uint64_t opening, const std::string& address, bool proof_was_required,
                               ViewContext& cx);
/// The code step's answer.
void apply_email_confirm_result(ChatPreview& view,
                                std::expected<client_core::account::AccountProfile, client_core::ClientError> result,
                                ViewContext& cx);
/// The e-mail change's page in the editor's scroll area.
[[nodiscard]] quirn::AnyElement render_email_change(ChatPreview& view, const RootViewHandle& handle, ViewContext& cx);
/// The e-mail change's footer: its cancel and submit buttons.
[[nodiscard]] quirn::AnyElement render_email_footer(ChatPreview& view, const RootViewHandle& handle,
                                                    quirn::ElementContext& ecx, ViewContext& cx);

// --- The birthday wheels ---

/// "День", "Месяц", "Год".
[[nodiscard]] std::string_view birthday_column_name(std::uint8_t column);
/// The five rows of one wheel round the picked date, top to bottom; a step
/// that runs into an end gives a blank row.
struct BirthdayWheelRows {
  std::uint8_t column = 0;
  std::chrono::year_month_day picked;
  std::chrono::year_month_day last_allowed;
  RootViewHandle handle;
  int row = -2;
  /// The next row, none after the fifth.
  [[nodiscard]] std::optional<quirn::AnyElement> next_birthday_wheel_row();
};
/// A value row's click: that date picked, its wheel focused.
void pick_birthday_row(ChatPreview& view, std::chrono::year_month_day date, std::uint8_t column, quirn::Window& window,
                       ViewContext& cx);
/// A wheel turned over `column`; true when the picker took it (the page
/// behind does not scroll then).
[[nodiscard]] bool scroll_birthday_column(ChatPreview& view, std::uint8_t column, const quirn::ScrollWheelEvent& event,
                                          ViewContext& cx);
/// A key on the focused wheel: up and down one step, page up and down ten;
/// true when it was one of them.
[[nodiscard]] bool birthday_column_key(ChatPreview& view, std::uint8_t column, const quirn::KeyDownEvent& event,
                                       ViewContext& cx);

// --- The featured servers page ---

/// The communities of `communities` that `owner` owns, as featured servers,
/// sorted by their fully lower-cased names' bytes, then by id.
[[nodiscard]] std::vector<client_core::account::FeaturedServer> owned_featured_servers(
    const std::vector<client_core::communities::Guild>& communities, const protocol::Uuid& owner);
/// Starts the chooser over: the saved ids chosen, the owned communities
/// loading; nothing offline or where the server has no featured servers.
void reload_featured_servers(ChatPreview& view, ViewContext& cx);
/// The load's answer (none: it failed): the choice keeps only owned ids.
void keep_available_featured(ChatPreview& view,
                             std::optional<std::vector<client_core::account::FeaturedServer>> owned, ViewContext& cx);
/// A chooser row's click: the id taken out, or added while fewer than three are chosen.
void toggle_featured_server(ChatPreview& view, const protocol::Uuid& id, ViewContext& cx);

}  // namespace veska::desktop::chat_preview::profiles
