#pragma once

/// The call's dialog layer over the window and the screen-share dialog in
/// it: the share button's operation, the tabs, the sources or the local
/// example's placeholder, the quality, frame-rate and sound choices with
/// their summary, and the local example's simulated start. Interface
/// thread only.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/desktop/account_files/preferences.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/quirn/element.hpp"

namespace veska::quirn {
class ElementContext;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

/// "3 Мбит/с", "4,5 Мбит/с" …: the share's bitrate for its quality and
/// frame rate; the local example's fixed "4 Мбит/с" or "8 Мбит/с".
[[nodiscard]] std::string share_bitrate_text(const ShareOptions& options, bool local_example);
/// The settings row's summary, such as "Более чёткое изображение · 1080p · 60 FPS · 8 Мбит/с".
[[nodiscard]] std::string share_summary(const ShareOptions& options, bool local_example);
/// The dialog layer's top and bottom padding for a window `height` px high.
[[nodiscard]] float voice_dialog_padding(float height);

/// The share button: ends a running simulated share, else opens the dialog.
void toggle_screen_share(ChatPreview& view, ViewContext& cx);
/// Closes the call's dialog and gives the keyboard back to the main view;
/// false when none was open.
bool close_call_menu(ChatPreview& view, ViewContext& cx);
/// Gives the keyboard to the call's dialog just opened.
void focus_call_dialog(ChatPreview& view, ViewContext& cx);
/// "Переключить" of the call-switch confirmation: closes it, ends the
/// running call or leaves the running room, then starts the call or joins
/// the room of the confirmation's chat.
void confirm_call_switch(ChatPreview& view, ViewContext& cx);
/// The dialog's controls; each does nothing once the dialog is closed.
void select_share_tab(ChatPreview& view, std::uint8_t tab, ViewContext& cx);
void set_share_quality(ChatPreview& view, ShareQuality quality, ViewContext& cx);
void set_share_fps(ChatPreview& view, std::uint8_t fps, ViewContext& cx);
void toggle_share_sound(ChatPreview& view, ViewContext& cx);
/// Takes the listing started when the dialog opened under `generation`
/// (dropped for a later opening or a closed dialog) and starts loading the
/// listed kind's pictures.
void apply_capture_sources(ChatPreview& view, std::uint64_t generation, CaptureListing listing, ViewContext& cx);
/// The sources of the listed kind that have no picture yet, in list order,
/// with their indexes in the whole list; at most `limit`.
[[nodiscard]] std::vector<std::pair<std::size_t, client_core::calls::CaptureSource>> next_thumbnail_source(
    const CallSurfaceState& state, std::size_t limit);
/// Stops loading the sources' pictures and drops them, from every window's atlas too.
void release_source_thumbnails(ChatPreview& view, ViewContext& cx);
/// Restarts the pictures' loading: one background capture after another,
/// in batches of at most 16, each stored as it comes.
void load_source_thumbnails(ChatPreview& view, ViewContext& cx);
/// A source card's click: selects the source (loading its picture when it
/// has none) and, in a connected call, starts sharing it with `chosen`.
void choose_capture_source(ChatPreview& view, std::size_t index, ShareOptions chosen, ViewContext& cx);
/// "Начать трансляцию" of the local example: the call in progress shows the simulated share.
void start_example_share(ChatPreview& view, ViewContext& cx);

/// The layer with the open dialog over the whole window; none while no dialog is open.
[[nodiscard]] std::optional<quirn::AnyElement> render_voice_dialog(ChatPreview& view, float height,
                                                                   quirn::ElementContext& ecx, ViewContext& cx);
/// Fills the root's layer of the call's dialogs.
void install_share_dialog(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::calls
