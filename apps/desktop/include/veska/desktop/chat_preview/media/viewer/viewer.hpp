#pragma once

/// The media viewer: a picture, GIF or short video of a message shown large
/// in a window of its own. This header holds the pure rules (where the
/// window opens, the zoom step, the encoded-picture helpers) and the
/// viewer's root view `MediaLightboxView`.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/desktop/chat_preview/message_tools_state.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/display.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/image.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::quirn {
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {
struct ChatPreview;
}

namespace veska::desktop::chat_preview::media::viewer {

inline constexpr std::string_view k_viewer_title = "Veska — просмотр изображения";
inline constexpr quirn::Size k_viewer_minimum_size{460, 340};

// --- Where the window opens ---

/// What the opener knows when it places the window.
struct PlacementInput {
  /// The display of the active window, else the primary one; none without displays.
  std::optional<quirn::PlatformDisplay> display;
  /// Every display, in the platform's order.
  std::vector<quirn::PlatformDisplay> displays;
  /// The bounds file's text, when it could be read.
  std::optional<std::string> saved_text;
};

struct ViewerPlacement {
  /// The window's rectangle (its restore bounds when maximised).
  quirn::Bounds bounds;
  bool maximized = false;
  std::optional<std::uint64_t> display;
};

/// The saved rectangle when it is accepted and still on a display (else
/// centred on the chosen work area, shrunk to it), or the default: 0.82 of
/// the work area within 460 × 340 .. 920 × 640, centred, opened maximised.
[[nodiscard]] ViewerPlacement place_viewer_window(const PlacementInput& input);

/// Opens the viewer window for `root` (or brings nothing when it cannot be
/// opened) and records it in the message tools; runs in its own turn.
void open_media_viewer_window(quirn::App& app, quirn::WeakEntity<ChatPreview> root);

/// Whether a fetch's error ends the session (the sign-in screen follows).
[[nodiscard]] bool ends_session(const client_core::ClientError& error);

// --- Encoded pictures and file names ---

/// Whether the file name of `path` has one of `extensions` (ASCII letters
/// compared without case); a name whose only dot leads has none.
[[nodiscard]] bool path_has_extension_in(const std::filesystem::path& path, std::span<const std::string_view> extensions);
/// A picture of `bytes`: PNG by its signature, WebP by "WEBP" at bytes 8..11,
/// else JPEG; its id is the content hash.
[[nodiscard]] std::shared_ptr<const quirn::ImageSource> image_from_bytes(std::vector<std::uint8_t> bytes);
/// Width and height from the picture's header (no pixels decoded); none for
/// an unknown format, a damaged header or a side of 0.
[[nodiscard]] std::optional<std::pair<std::uint32_t, std::uint32_t>> image_dimensions(std::span<const std::uint8_t> bytes);

// --- The zoom and the pan ---

struct ZoomState {
  float scale = 1.0F;
  quirn::Point pan{};
};

/// `state` zoomed by `steps` (powers of 1.18) about `pivot` (from the
/// stage's top-left), clamped to 0.25 .. 5, snapped to 1.0 when the step
/// brings it nearer 1.0 and within 0.045 of it, the pan kept inside the
/// overflow. Zero, non-finite steps or a non-positive scale change nothing.
[[nodiscard]] ZoomState zoom_step(ZoomState state, float steps, quirn::Point pivot, quirn::Size base,
                                  quirn::Size stage);
/// The pan limit per axis: half of what the zoomed picture overflows.
[[nodiscard]] quirn::Point pan_limit(quirn::Size base, float scale, quirn::Size stage);

// --- The view's box rules ---

/// The unzoomed picture box in `viewport` (at least 320 × 240) for a
/// picture of `pixels` (none: unknown); `full` says the full file is shown.
[[nodiscard]] quirn::Size fitted_picture_box(quirn::Size viewport, std::optional<std::pair<std::uint32_t, std::uint32_t>> pixels,
                                             bool full);
/// "1023 Б", "1.5 КБ", "3.0 МБ".
[[nodiscard]] std::string viewer_size_text(std::uint64_t bytes);

/// The item the view showed last: chat, message position, attachment number.
struct ShownItem {
  std::size_t chat = 0;
  std::uint64_t position = 0;
  std::uint64_t attachment = 0;
  friend bool operator==(const ShownItem&, const ShownItem&) = default;
};

/// The viewer window's root view.
class MediaLightboxView {
 public:
  using Cx = quirn::Context<MediaLightboxView>;

  MediaLightboxView(quirn::WeakEntity<ChatPreview> parent, quirn::FocusHandle focus, WindowRect bounds,
                    bool maximized);

  quirn::AnyElement render(quirn::ElementContext& ecx, Cx& cx);

  // The operations of the handlers.
  void zoom_by(float steps, quirn::Point pivot, Cx& cx);
  void copy_image(std::shared_ptr<const quirn::ImageSource> image, Cx& cx);
  void close(quirn::Window& window, Cx& cx);
  void reset_zoom(Cx& cx);
  /// Consumed keys answer true.
  bool handle_key(std::string_view key, bool control, bool alt, bool shift, bool platform, bool function,
                  std::shared_ptr<const quirn::ImageSource> image, Cx& cx);
  /// `pixels`: whether the delta counts pixels (else lines). Consumed: true.
  bool zoom_with_wheel(float delta_y, bool pixels, bool control_or_platform, quirn::Point pointer, Cx& cx);
  void press_image(std::size_t click_count, quirn::Point pointer, bool pannable, Cx& cx);
  /// A right press opens the menu at the pointer; the one on the image goes
  /// no further, the backdrop's does.
  void open_menu_on_image(quirn::Point pointer, Cx& cx);
  void open_menu_on_backdrop(quirn::Point pointer, Cx& cx);
  /// A left press on the backdrop: closes an open menu, else closes a
  /// maximised viewer (`closes`); otherwise nothing.
  void press_backdrop(bool closes, Cx& cx);
  /// The caption pill and the panel's collapse button.
  void show_caption(Cx& cx);
  void hide_caption(Cx& cx);
  void pan_to(quirn::Point pointer, bool left_held, Cx& cx);
  void release_pointer(Cx& cx);
  void step(int offset, Cx& cx);
  void close_menu(Cx& cx);

  // The state the handlers change and the render reads.
  quirn::WeakEntity<ChatPreview> parent;
  /// The viewer's own window.
  std::optional<quirn::WindowId> window_id;
  quirn::FocusHandle focus_handle;
  std::optional<ShownItem> item;
  std::optional<quirn::Task<void>> copy_job;
  quirn::Size image_box{};
  quirn::Size viewport{};
  float scale = 1.0F;
  quirn::Point pan{};
  bool drag_active = false;
  quirn::Point drag_last{};
  bool drag_moved = false;
  bool menu_open = false;
  quirn::Point menu_position{};
  bool caption_hidden = false;
  /// The bounds the window was last seen with, as saved.
  RememberedWindow saved_bounds;
  /// How many clipboard writes the copies made (read by tests).
  std::uint64_t clipboard_writes = 0;
  std::vector<quirn::Subscription> subscriptions;
};

// --- Viewer open ---
/// Closes the media lightbox and its window when it shows a media of the
/// message at `position` of chat `chat`.
void close_media_lightbox(ChatPreview& view, std::size_t chat, std::uint64_t position, ViewContext& cx);
/// Hands the lightbox the media prepared for `target` (none when nothing
/// was prepared): applied only while the lightbox still shows `target`.
void show_lightbox_image(ChatPreview& view, ViewerRequestKey target, std::optional<ViewerMedia> media, ViewContext& cx);
/// Opens attachment `attachment` of the loaded message (chat, position) in
/// the media viewer: gated, the slot filled, its file fetched once, the
/// window opened or raised. `library`: opened from the media library.
void open_attachment(ChatPreview& view, std::size_t chat, std::uint64_t position, std::uint64_t attachment,
                     bool library, ViewContext& cx);
/// Opens the viewable attachment `step` places before or after the shown
/// one; nothing past either end.
void step_media_viewer(ChatPreview& view, int step, ViewContext& cx);
/// The viewable attachments of chat `chat` in list order (the library's
/// own list with `library`): inline, not voice, numbered among all.
[[nodiscard]] std::vector<ViewerRequestKey> viewer_media_items(const ChatPreview& view, std::size_t chat, bool library);
/// Empties the viewer slot and closes its window; whether the slot was set.
bool close_media_lightbox(ChatPreview& view, ViewContext& cx);
/// Whether the user may still post in chat `chat` and see message `position`.
[[nodiscard]] bool can_post_in_chat(const ChatPreview& view, std::size_t chat, std::uint64_t position);
/// The picture the viewer shows for its slot: the stored file, else none.
[[nodiscard]] std::shared_ptr<const quirn::ImageSource> viewer_image(const ChatPreview& view);

}  // namespace veska::desktop::chat_preview::media::viewer
