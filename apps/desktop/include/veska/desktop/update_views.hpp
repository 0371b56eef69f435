#pragma once

/// The two small views of the self-update: the start-up progress window's
/// content and the title-bar update control. Both are pure functions of
/// their state; their owners change the state and notify.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "veska/desktop/update_texts.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"

namespace veska::desktop::startup_update {

/// The start-up update window's title and content size.
inline constexpr std::string_view k_progress_title = "Veska — обновление";
inline constexpr float k_progress_width = 356;
inline constexpr float k_progress_height = 148;
/// The progress bar's accessible name.
inline constexpr std::string_view k_progress_label = "Скачивание обновления";

/// What the start-up update window shows.
struct ProgressState {
  /// Empty until a newer release is known.
  std::optional<std::string> version;
  bool installing = false;
  std::uint8_t percent = 0;
};

/// The share of the bar that is filled: the percent (at most 100) while
/// downloading, the whole bar while installing.
[[nodiscard]] float progress_fill(const ProgressState& state);

/// The heading, and once a version is known the version line, the stage
/// line (with the percentage while downloading) and the bar.
[[nodiscard]] quirn::AnyElement render_progress(const ProgressState& state, const UpdateTexts& texts);

/// What the title-bar update control shows.
struct UpdateControlView {
  std::optional<std::string> offered_version;
  std::optional<std::string> message;
  bool installing = false;
};

/// Nothing without an offer; otherwise the `desktop-update` row: the
/// download icon, "Обновить до <version>" or "Устанавливаем…", the message.
/// While installing it is dimmed and takes no click.
[[nodiscard]] quirn::AnyElement render_update_control(const UpdateControlView& view,
                                                      std::function<void(quirn::ElementContext&)> on_install);

}  // namespace veska::desktop::startup_update
