#pragma once

/// The own profile: its five text fields and their rules, the profile
/// editor's state with its page life cycle and saving, the reload of the
/// own profile record, other accounts' pictures, and the QR dialog that
/// shows a short text as a code another device scans. Interface thread only.

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/client_core/account/preferences.hpp"
#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/connection/client_error.hpp"
#include "veska/desktop/chat_preview/mail_countdown.hpp"
#include "veska/desktop/chat_preview/profiles/crop_editor/crop_editor.hpp"
#include "veska/desktop/chat_preview/records.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/desktop/chat_preview/window_identity.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/scroll.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/runtime/awaitable.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::imaging {
class QrMatrix;
}

namespace veska::desktop::chat_preview {
struct ChatPreview;
}

namespace veska::desktop::chat_preview::profiles {

// --- The five fields ---

/// Orders the five fields everywhere: the editor's inputs, a draft's texts,
/// the validator's selector.
enum class ProfileField : std::uint8_t { Username = 0, FirstName = 1, LastName = 2, About = 3, Birthday = 4 };
inline constexpr std::size_t k_profile_field_count = 5;

/// One field's input as the editor builds it.
struct ProfileFieldSpec {
  std::string_view element_id;
  std::string_view label;
  std::string_view placeholder;
  /// UTF-16 code units (the user name's ASCII bytes agree).
  std::size_t max_length = 0;
  bool multi_line = false;
};
inline constexpr std::array<ProfileFieldSpec, k_profile_field_count> k_profile_fields{{
    {"profile-username", "Юзернейм", "username", 32, false},
    {"profile-first-name", "Имя", "Не указано", 50, false},
    {"profile-last-name", "Фамилия", "Не указано", 50, false},
    {"profile-bio", "О себе", "Расскажите о себе", 140, true},
    {"profile-birthday", "Дата рождения", "ДД.ММ.ГГГГ", 10, false},
}};

/// The five field texts in `ProfileField` order.
using ProfileDraft = std::array<std::string, k_profile_field_count>;

/// The message of the first rule of `field` that `text` breaks, or none;
/// `today` is the local date of the check.
[[nodiscard]] std::optional<std::string_view> profile_field_error(ProfileField field, std::string_view text,
                                                                 std::chrono::year_month_day today);
/// "Максимум N символов": an edit refused for exceeding the field's length.
[[nodiscard]] std::string length_refused_text(ProfileField field);
/// A date in exactly DD.MM.YYYY or YYYY-MM-DD (zero-padded, year ≥ 1); none otherwise.
[[nodiscard]] std::optional<std::chrono::year_month_day> parse_profile_date(std::string_view text);
/// "%d.%m.%Y", the notation shown and typed.
[[nodiscard]] std::string display_date(std::chrono::year_month_day date);
/// "%Y-%m-%d", the notation of the service.
[[nodiscard]] std::string wire_date(std::chrono::year_month_day date);
/// The save gate over the texts (the editor adds its inputs' composition check).
[[nodiscard]] bool draft_may_save(const ProfileDraft& draft, std::chrono::year_month_day today);
/// Trimmed texts, the user name lower-cased, a parsable birthday in DD.MM.YYYY.
[[nodiscard]] ProfileDraft normalize_profile_draft(const ProfileDraft& draft);
/// One wheel step of the birthday picker (0 day, 1 month, 2 year): clamped,
/// never wrapping, never past `last` (today).
[[nodiscard]] std::chrono::year_month_day step_birthday_date(std::uint8_t column, std::chrono::year_month_day date,
                                                             std::int32_t step, std::chrono::year_month_day last);
/// A wheel's text: the day without a leading zero, the month's name, the year.
[[nodiscard]] std::string birthday_column_text(std::uint8_t column, std::chrono::year_month_day date);

// --- The editor ---

/// The editor's open page; none is the overview form.
enum class ProfilePage : std::uint8_t { Name = 0, Username = 1, About = 2, Birthday = 3, FeaturedServers = 4 };
/// Whether finishing a page saves it or puts the saved values back.
enum class PageFinish : std::uint8_t { Discard, Save };

/// The signed-in network context the editor was built with.
struct EditorNetwork {
  std::shared_ptr<const client_core::session::Session> session;
  bool cloud_account = false;
  /// The server takes photo removal and birthday changes.
  bool extended_profile = false;
  bool featured_allowed = false;
};

/// The birthday page's three wheels (0 day, 1 month, 2 year); present
/// exactly while that page is open.
struct BirthdayPicker {
  /// One keyboard focus per wheel.
  std::vector<quirn::FocusHandle> column_focus;
  /// The date the wheels show in their middle rows.
  std::chrono::year_month_day picked;
  /// The latest date that may be picked: the local date at opening.
  std::chrono::year_month_day last_allowed;
  /// Per wheel, the part of a scroll step not applied yet.
  std::array<float, 3> scroll_remainder{};
};

/// The communities the user owns, as the chooser loaded them last.
struct FeaturedOptions {
  enum class State : std::uint8_t { Loading, Failed, Loaded };
  State state = State::Loading;
  /// Sorted by name (fully lower-cased), then by id; only when loaded.
  std::vector<client_core::account::FeaturedServer> servers;
};
/// At most this many communities are featured.
inline constexpr std::size_t k_featured_limit = 3;

/// The move of the account to another e-mail address: present while its
/// page is open. Every opening makes new inputs and a new `opening` number.
struct EmailChange {
  /// The address of the last code request the service answered with a
  /// deadline (sent or cooling down); empty at opening.
  std::string cooldown_address;
  /// The address the last code went to; present means the code step.
  std::optional<std::string> code_sent_to;
  /// The wait before another code may be asked for that address.
  MailCountdown countdown;
  quirn::Entity<ui::TextInput> address_input;
  /// The current password or two-factor code: masked, never copied.
  quirn::Entity<ui::TextInput> proof_input;
  quirn::Entity<ui::TextInput> code_input;
  std::optional<std::string_view> error;
  /// A request of this change runs.
  bool busy = false;
  /// An address answer applies only to the opening that sent it.
  std::uint64_t opening = 0;
  std::vector<quirn::Subscription> subscriptions;
};

/// The profile editor of the settings window's profile pages.
struct ProfileEditor {
  /// Tells this editor from a later one: a save's answer reaches only the
  /// editor that sent it.
  std::uint64_t identity = 0;
  /// Absent in the local example (no server).
  std::optional<EditorNetwork> network;
  /// The five inputs' texts as typed, in `ProfileField` order.
  ProfileDraft typed;
  /// Each input's error text.
  std::array<std::optional<std::string>, k_profile_field_count> field_errors;
  /// An input holds uncommitted composition text (the save gate refuses).
  std::array<bool, k_profile_field_count> composing{};
  /// The chooser's selection; present exactly while its page is open.
  std::optional<std::vector<protocol::Uuid>> featured_choice;
  /// The five inputs in `ProfileField` order (none in an editor made
  /// outside a window's application), and the editor's subscriptions to them.
  std::array<std::optional<quirn::Entity<ui::TextInput>>, k_profile_field_count> inputs;
  std::vector<quirn::Subscription> input_subscriptions;
  /// The birthday page's wheels.
  std::optional<BirthdayPicker> birthday_picker;
  /// The owned communities offered on the featured servers page.
  FeaturedOptions featured_options;
  /// The editor's own focus (the form's), the remove-photo button's, and
  /// the form's scroll position.
  std::optional<quirn::FocusHandle> focus_handle;
  std::optional<quirn::FocusHandle> remove_photo_focus;
  quirn::ScrollHandle scroll;
  /// The e-mail change, while its page is open.
  std::optional<EmailChange> email_change;
  std::uint64_t next_email_opening = 1;
  std::optional<std::string> error;
  std::optional<std::string_view> notice;
  bool saving = false;
  bool saved = false;
  bool status_only = false;
  std::optional<ProfilePage> current_page;
  /// A photo is being chosen, loaded, uploaded or removed.
  bool avatar_busy = false;
  /// The last photo step's failure.
  std::optional<std::string_view> avatar_error;
  /// The open avatar crop dialog; emptying the slot closes it.
  std::optional<crop_editor::Editor> crop_editor;
};

// --- Other accounts' pictures ---

/// One account's picture as the cache follows it.
struct CachedAvatar {
  /// The picture fetched last, with the version it belongs to.
  std::optional<std::pair<protocol::Uuid, quirn::ImageSource>> loaded;
  /// The newest version known; zero when none is known or there is no photo.
  protocol::Uuid wanted_version{};
  /// The version whose fetch runs; zero when none runs.
  protocol::Uuid fetching_version{};
  /// The cache's use count at the entry's last lookup for display: the
  /// least recently shown account is the one evicted.
  mutable std::uint64_t last_use = 0;
  /// The version the service answered 404 for: it is not asked for again,
  /// only another version is.
  protocol::Uuid absent_version{};
  /// Failed fetches in a row, and the instant before which none is retried.
  std::uint32_t failures = 0;
  std::optional<quirn::Instant> retry_at;
};

/// The bounded cache of other accounts' pictures (the own one is the
/// profile's), with the state of the batch that asks for their versions.
struct AvatarImageCache {
  static constexpr std::size_t k_capacity = 512;
  static constexpr std::size_t k_fetch_limit = 8;

  /// The earliest start of the next batch (none: at once).
  std::optional<quirn::Instant> next_refresh;
  std::map<protocol::Uuid, CachedAvatar> entries;
  bool batch_running = false;
  bool refresh_again = false;
  /// Failed batches in a row, and the instant before which none is sent:
  /// an immediate refresh does not shorten this wait.
  std::uint32_t batch_failures = 0;
  std::optional<quirn::Instant> batch_retry_at;
  /// The key of the account list the batch route answered 404 for: that
  /// list is not asked again until it changes or the session does.
  std::optional<std::uint64_t> absent_list;
  mutable std::uint64_t uses = 0;

  /// The loaded picture of an account, counting the lookup as a use; an
  /// absent account gives none and creates nothing.
  [[nodiscard]] const quirn::ImageSource* get(const protocol::Uuid& account) const;
  /// Entries whose fetch runs.
  [[nodiscard]] std::size_t fetches_running() const;
};

// --- The QR dialog ---

inline constexpr std::string_view k_qr_copied_text = "QR-код скопирован";
inline constexpr std::string_view k_qr_copy_failed_text = "Не удалось скопировать QR-код";
inline constexpr std::string_view k_qr_saved_text = "QR-код сохранён";
inline constexpr std::string_view k_qr_save_failed_text = "Не удалось сохранить QR-код";
inline constexpr std::string_view k_qr_save_prompt_failed_text = "Не удалось открыть окно сохранения";
/// The name the save prompt suggests.
inline constexpr std::string_view k_qr_file_name = "Veska QR.png";

/// The open QR dialog, drawn only in the window it opened in.
struct QrDialog {
  WindowIdentity window;
  /// The card's focus (given on opening) and the close and save buttons Tab
  /// wraps to when it leaves the card forwards and backwards.
  std::optional<DialogFocus> focus;
  /// The focus given back on closing: this handle, else the element focused
  /// when the dialog opened, else the root view's.
  std::optional<quirn::FocusHandle> restore_focus;
  std::string title;
  /// Shown in the status line while there is no status.
  std::string caption;
  /// The encoded text, shown under the code.
  std::string text;
  /// Shared with the painter and the save in flight; a new one per opening,
  /// so a save's answer reaches only the dialog that started it.
  std::shared_ptr<const imaging::QrMatrix> code;
  /// The last copy's or save's outcome, one of the texts above.
  std::optional<std::string_view> status;
  std::optional<quirn::GlobalElementId> restore_element;
};

/// The root view's member `profiles`.
struct ProfilesState {
  /// The own profile's display record, once known.
  std::optional<PreviewProfile> preview_profile;
  /// Why the last load of the own profile failed, shown on the profile page
  /// with a retry; cleared when a load starts.
  std::optional<std::string> own_profile_error;
  /// The settings window's profile editor while a profile page keeps it.
  std::optional<ProfileEditor> editor;
  std::uint64_t next_editor_identity = 1;
  AvatarImageCache avatars;
  /// Numbers the own photo's downloads: only the newest one applies.
  std::uint64_t own_avatar_request = 0;
  /// The QR dialog, at most one.
  std::optional<QrDialog> qr_dialog;
  /// Numbers the crop dialogs, so that a crop's answer finds only its own.
  std::uint64_t next_crop_identity = 1;
};

// --- The own profile record ---

/// The own photo and its blurred backdrop, made off the interface thread.
struct OwnPhotoPictures {
  quirn::ImageSource photo;
  std::optional<quirn::ImageSource> backdrop;
};
/// The own profile with its pictures (none: the account has no photo).
struct LoadedOwnProfile {
  client_core::account::AccountProfile profile;
  std::optional<OwnPhotoPictures> pictures;
};

/// Fetches the own profile and its photo and applies them; the newest
/// request wins; nothing offline. With `shown_at_least` (a retry) an answer
/// that comes sooner waits that long, so the loading state is seen.
void reload_own_profile(ChatPreview& view, ViewContext& cx, std::chrono::milliseconds shown_at_least = {});
/// The reload's answer, applied while it is the newest one.
void apply_own_profile(ChatPreview& view, std::expected<LoadedOwnProfile, client_core::ClientError> result,
                       std::uint64_t generation, ViewContext& cx);
/// Builds the photo's pictures from downloaded bytes on the network
/// runtime's blocking pool (none for no bytes). Runs on a runtime worker.
[[nodiscard]] runtime::Async<std::optional<OwnPhotoPictures>> own_photo_pictures_task(std::optional<std::string> bytes);
/// Shows `pictures` as the own photo (none removes it), dropping the
/// replaced pictures' frames from the main window.
void show_own_photo(ChatPreview& view, std::optional<OwnPhotoPictures> pictures, ViewContext& cx);
/// Drops the decoded frames of `pictures` from the main window.
void drop_pictures(ChatPreview& view, const std::vector<quirn::ImageSource>& pictures, ViewContext& cx);

// --- Pictures ---

/// A person's picture decodes as one still frame of at most 4096 px a side.
inline constexpr quirn::ImageLimits k_avatar_limits{4096, std::uint64_t{16} * 1024 * 1024, 1};
/// The picture of an account's downloaded bytes, decoded lazily as one still
/// within fixed limits; none for bytes whose header is no picture or too large.
[[nodiscard]] std::optional<quirn::ImageSource> account_picture(const std::string& bytes);
/// The round picture of `picture`, `size` logical pixels across.
[[nodiscard]] quirn::AnyElement avatar_image_element(const quirn::ImageSource& picture, float size);
/// Records the newest version of one account's picture and fetches it when
/// it is missing (zero: the account has no photo).
void load_missing_avatars(ChatPreview& view, const protocol::Uuid& account, const protocol::Uuid& version,
                          ViewContext& cx);
/// Asks for the versions of the accounts of interest, at most once per 30 s.
void refresh_missing_avatars(ChatPreview& view, ViewContext& cx);
/// A refresh wanted now: unthrottled, or right after the running batch.
void request_avatar_refresh(ChatPreview& view, ViewContext& cx);
/// The batch's answer for the account list of key `list`.
void apply_avatar_batch(ChatPreview& view,
                        std::expected<std::vector<client_core::account::AccountAvatarVersion>, client_core::ClientError> result,
                        std::uint64_t epoch, std::uint64_t list, ViewContext& cx);
/// One picture's answer for `version` of `account`.
void apply_avatar_fetch(ChatPreview& view, std::expected<std::string, client_core::ClientError> result,
                        const protocol::Uuid& account, const protocol::Uuid& version, ViewContext& cx);
/// Downloads the own photo; the newest of overlapping downloads applies.
void load_own_avatar(ChatPreview& view, ViewContext& cx);
/// Drops every picture of the ended session and the batch's state.
void clear_avatars(ChatPreview& view, ViewContext& cx);

// --- The editor's operations ---

/// Builds the editor for a profile page (`status_only` for the own-profile
/// page) from the shown profile; nothing without one.
void build_profile_editor(ChatPreview& view, bool status_only, ViewContext& cx);
/// Drops the editor with its open steps, the e-mail change's proof and code
/// wiped first (the profile pages left, the settings closed).
void drop_profile_editor(ChatPreview& view, ViewContext& cx);
/// An input's text changed: its error text and the saved mark follow.
void edit_profile_field(ChatPreview& view, ProfileField field, std::string text, ViewContext& cx);
void open_page(ChatPreview& view, ProfilePage page, ViewContext& cx);
void finish_page(ChatPreview& view, PageFinish finish, ViewContext& cx);
/// The page's "Сохранить" (the birthday page is confirmed by its picker).
void confirm_page(ChatPreview& view, ViewContext& cx);
/// The page's "Отмена".
void discard_page(ChatPreview& view, ViewContext& cx);
/// The back step offered to the editor first: true when it was its own.
[[nodiscard]] bool dismiss(ChatPreview& view, ViewContext& cx);
void cancel_editing(ChatPreview& view, ViewContext& cx);
/// The body of a save: a text unchanged from the shown profile as null, the
/// birthday only when changed, the featured ids only with the chooser open.
[[nodiscard]] client_core::account::ProfileUpdate profile_update_for(
    const ProfileDraft& normalized, const PreviewProfile& shown,
    const std::optional<std::vector<protocol::Uuid>>& featured_choice);
/// A save's answer, for the editor `identity` that sent `normalized`.
void apply_save_result(ChatPreview& view, std::expected<client_core::account::AccountProfile, client_core::ClientError> result,
                       std::uint64_t identity, const ProfileDraft& normalized, ViewContext& cx);

// --- The QR dialog's operations ---

/// Opens the dialog for `text` in `window`, replacing an open one; nothing
/// at all when the text does not fit a code (version 40 at level M).
void open_qr_dialog(ChatPreview& view, std::string title, std::string text, std::string caption,
                    quirn::Window& window, ViewContext& cx);
/// Closes the dialog when it belongs to `window`; true when it did.
bool close_qr_dialog(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// Copies the open dialog's code to the clipboard as a PNG picture.
void copy_qr_image(ChatPreview& view, ViewContext& cx);
/// Asks where to save the open dialog's code ("Veska QR.png") and writes it there.
void save_qr_image(ChatPreview& view, ViewContext& cx);
/// The folder the save prompt starts in: the last save folder, else the
/// downloads folder (made when missing), else the temporary folder.
[[nodiscard]] std::filesystem::path qr_save_folder();
/// Writes the code's PNG to `path` through a temporary sibling, replacing
/// a file there; false when the PNG or the file cannot be made.
[[nodiscard]] bool write_qr_png(const imaging::QrMatrix& code, const std::filesystem::path& path);
/// The card of layer 20 for the window being drawn: none while no dialog is
/// open or it belongs to another window.
[[nodiscard]] std::optional<quirn::AnyElement> render_qr_card(ChatPreview& view, quirn::Size viewport,
                                                              quirn::ElementContext& ecx, ViewContext& cx);
/// Gives the root view's QR layer its renderer.
void install_qr_dialog(ChatPreview& view);

// --- The own photo ---

/// What loading a chosen picture gave: a failure text, nothing (no file
/// chosen), or the prepared picture.
using PictureLoad = std::expected<std::optional<PreparedPicture>, std::string_view>;
/// A picture may be chosen: nothing is being chosen or uploaded, no crop
/// dialog is open, and the server takes photo changes (or there is none).
[[nodiscard]] bool picture_choice_allowed(const ProfileEditor& editor);
/// The picker's click: the file dialog, then the chosen file prepared and
/// handed to `open_crop_editor` in `window`.
void choose_avatar(ChatPreview& view, quirn::Window& window, ViewContext& cx);
/// The loaded picture for the editor's photo: clears the busy mark, keeps a
/// failure's text, or opens the crop dialog over the window (replacing an
/// older one) with the keyboard on its crop area.
void open_crop_editor(ChatPreview& view, PictureLoad load, quirn::Window& window, ViewContext& cx);
/// The editor's crop dialog finished: it closes, the editor takes the focus
/// back, and cropped bytes are saved.
void apply_crop_outcome(ChatPreview& view, crop_editor::CropOutcome outcome, ViewContext& cx);
/// The loaded picture for the profile card `card` (a community's picture):
/// clears the card's loading mark, keeps a failure's text in the card, or
/// opens the card's crop dialog with the keyboard on its crop area. Nothing
/// when the card has closed.
void open_card_crop_editor(ChatPreview& view, const protocol::Uuid& card, PictureLoad load, quirn::Window& window,
                           ViewContext& cx);
/// The crop dialog of card `card` finished: only while that card is on top,
/// the dialog closes, the card takes the focus back, and cropped bytes go to
/// the community photo's upload as a JPEG picture.
void apply_card_crop_outcome(ChatPreview& view, const protocol::Uuid& card, crop_editor::CropOutcome outcome,
                             ViewContext& cx);
/// Replaces the own photo with `jpeg` (none removes it): in the local example
/// at once, online through the service, after which the profile reloads.
void save_avatar(ChatPreview& view, std::optional<std::vector<std::uint8_t>> jpeg, ViewContext& cx);
/// The upload's or removal's end for the editor `identity`.
void apply_avatar_save(ChatPreview& view, std::uint64_t identity, bool saved, ViewContext& cx);

inline constexpr std::string_view k_avatar_save_failed_text = "Не удалось сохранить фотографию на сервере.";
inline constexpr std::string_view k_servers_changed_text =
    "Список серверов изменился. Откройте его заново и проверьте выбор.";
inline constexpr std::string_view k_save_failed_text = "Не удалось сохранить профиль. Проверьте данные и подключение.";

}  // namespace veska::desktop::chat_preview::profiles
