#pragma once

/// The avatar crop dialog: a chosen picture scaled to fit, a square frame
/// over it that the pointer and the arrow keys move and resize, and the
/// dialog's one event, the cropped 512 × 512 JPEG or nothing. The frame is
/// kept in picture pixels, so a resized window leaves it where it was.
/// Interface thread only; the crop itself runs on the background executor.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/focus.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/image.hpp"

namespace veska::imaging {
struct Bitmap;
}  // namespace veska::imaging

namespace veska::quirn {
class App;
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview {
struct ChatPreview;
}

namespace veska::desktop::chat_preview::profiles {
struct PreparedPicture;
}  // namespace veska::desktop::chat_preview::profiles

namespace veska::desktop::chat_preview::profiles::crop_editor {

inline constexpr std::string_view k_own_title = "Кадрирование аватара";
inline constexpr std::string_view k_server_title = "Кадрирование аватара сервера";

/// What the current drag does: nothing, resize from one corner (the
/// opposite one stays), or move the whole frame.
enum class CropDragMode : std::uint8_t { Idle, TopLeft, TopRight, BottomLeft, BottomRight, Move };

/// The dialog's only event: the cropped avatar's JPEG, or none (cancelled).
struct CropOutcome {
  std::optional<std::vector<std::uint8_t>> jpeg;
};

/// Who opened the dialog and receives its outcome: the own profile editor
/// (no card) or the profile card with this key.
struct CropOwner {
  std::optional<protocol::Uuid> card;
  friend bool operator==(const CropOwner&, const CropOwner&) = default;
};

/// The crop area's top-left corner in window coordinates, as its painted
/// layer was last laid out; a press before that is not understood.
struct CropAreaOrigin {
  bool known = false;
  quirn::Point corner{};
};

/// The square cut out of the picture, in whole picture pixels.
struct CropSquare {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t side = 0;
  friend bool operator==(const CropSquare&, const CropSquare&) = default;
};

/// The dialog's size in a viewport and the picture's display scale (screen
/// pixels per picture pixel). `usable` is false when the viewport or the
/// picture gives no finite positive scale: the pointer and keys then change
/// nothing.
struct CropLayout {
  float dialog_width = 1;
  float max_height = 1;
  float scale = 1;
  bool usable = false;
};
[[nodiscard]] CropLayout crop_layout(quirn::Size viewport, std::uint32_t width, std::uint32_t height);

/// The crop dialog's state.
struct Editor {
  /// The crop job's failure, shown under the crop area.
  std::optional<std::string_view> error;
  quirn::Point drag_start_pointer{};
  quirn::Point drag_start_origin{};
  float drag_start_side = 0;
  CropDragMode drag_mode = CropDragMode::Idle;
  /// The full-resolution picture, read only by the crop job.
  std::shared_ptr<const imaging::Bitmap> source;
  /// What the dialog draws: the picture fitted into 1,400 × 1,400.
  quirn::ImageSource preview;
  /// A community's picture: another title and a rounded-square frame.
  bool is_server = false;
  /// Held by the dialog's root (not a tab stop), to tell that focus left it.
  quirn::FocusHandle dialog_focus;
  /// "Отмена", the first focus stop after the crop area.
  quirn::FocusHandle first_focus;
  /// "Сохранить", the last focus stop.
  quirn::FocusHandle save_focus;
  /// The crop area, which takes the arrow keys.
  quirn::FocusHandle crop_focus;
  /// The frame's top-left corner and side, in picture pixels.
  quirn::Point origin{};
  float side = 1;
  bool saving = false;
  /// Tells a crop job's answer the dialog that started it.
  std::uint64_t identity = 0;

  /// The dialog for a prepared picture (never 0 wide or high): the largest
  /// centred square shrunk to 77 %. The focus handles come from `focus`.
  Editor(const PreparedPicture& picture, std::uint64_t identity, const std::function<quirn::FocusHandle()>& focus);

  [[nodiscard]] float width() const;
  [[nodiscard]] float height() const;
  /// The smallest side a resize leaves: 16 % of the shorter dimension, at
  /// least 1, at most `maximum`.
  [[nodiscard]] float minimum_side(float maximum) const;

  /// A left press at `pointer` (window coordinates) over the crop area whose
  /// corner is `area_corner`: a corner within 12 screen pixels starts its
  /// resize, anywhere else a move (outside the frame the frame first
  /// re-centres on the press). False (not consumed) while saving or for a
  /// pointer, corner or scale that is not finite.
  bool begin_drag(quirn::Point pointer, quirn::Point area_corner, float scale);
  /// A pointer move over the crop area; without the left button the drag ends.
  /// True when the frame may have changed.
  bool drag_to(quirn::Point pointer, bool left_held, float scale);
  void end_drag() { drag_mode = CropDragMode::Idle; }
  /// An arrow key on the crop area: 6 screen pixels of move, or with Shift of
  /// resize from the top-left corner. False (not consumed) while saving, for
  /// another key or a scale that is not finite.
  bool handle_crop_key(std::string_view key, bool shift, float scale);

  /// The frame in whole picture pixels, within the picture.
  [[nodiscard]] CropSquare crop_square() const;
  /// Starts a save: the square to crop, or none when one is running.
  [[nodiscard]] std::optional<CropSquare> begin_save();
  /// The crop job's answer: the outcome to emit on success; on failure the
  /// text stays shown and the dialog stays open.
  [[nodiscard]] std::optional<CropOutcome> finish_save(std::expected<std::vector<std::uint8_t>, std::string_view> result);
};

// --- The dialog in the root view ---

/// The open crop dialog the root view shows, and whose it is: the profile
/// editor's while the settings show it, else the top profile card's.
struct ActiveCropEditor {
  Editor* editor = nullptr;
  CropOwner owner;
};
[[nodiscard]] ActiveCropEditor active_crop_editor(ChatPreview& view);
/// The dialog of `owner`, when it has one open.
[[nodiscard]] Editor* crop_editor_of(ChatPreview& view, const CropOwner& owner);

/// "Сохранить": crops the frame on the background executor; the answer
/// reaches the same dialog only. A second press while one runs does nothing.
void save(ChatPreview& view, const CropOwner& owner, ViewContext& cx);
/// The crop job's answer for the dialog `identity` of `owner`.
void apply_crop_result(ChatPreview& view, const CropOwner& owner, std::uint64_t identity,
                       std::expected<std::vector<std::uint8_t>, std::string_view> result, ViewContext& cx);
/// "Отмена" and Escape: the empty outcome, whether or not a save runs (its
/// late answer is dropped).
void cancel(ChatPreview& view, const CropOwner& owner, ViewContext& cx);
/// Escape's step for the dialog: cancels the active one; false without one.
bool cancel_active_crop_editor(ChatPreview& view, ViewContext& cx);

/// The dialog's element tree for the window's viewport.
[[nodiscard]] quirn::AnyElement render_crop_dialog(ChatPreview& view, Editor& editor, const CropOwner& owner,
                                                   quirn::Size viewport, quirn::ElementContext& ecx, ViewContext& cx);
/// Puts the active dialog in its overlay layer of the main window.
void install_crop_dialog_layer(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::profiles::crop_editor
