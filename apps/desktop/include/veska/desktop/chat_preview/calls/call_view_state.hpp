#pragma once

/// The call view's state as its delayed steps see it: the pointer activity
/// that keeps the controls shown, the popout window, the open menu with the
/// share-source picker's thumbnails, and the settling phase. The call
/// surface owns the waits (timers, the popout's opening, the thumbnail jobs)
/// and extends this record; the steps here only apply what a wait brought.
/// Interface thread only.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "veska/quirn/platform_window.hpp"

namespace veska::quirn {
class ImageSource;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

/// The call's popout window and the word its opener stored with it.
struct CallPopoutWindow {
  quirn::WindowId window{};
  std::uint64_t word = 0;
  friend bool operator==(const CallPopoutWindow&, const CallPopoutWindow&) = default;
};

/// What the call view's menu slot holds.
enum class CallMenu : std::uint8_t { None, SharePicker, Other };

/// A share source's rendered thumbnail, or the text shown in its place.
using ShareThumbnail = std::variant<std::shared_ptr<const quirn::ImageSource>, std::string>;

/// The call view's phases as its steps test them: the settle timer runs in
/// the even phases 0 and 2 and moves them to 3, in which the controls hide.
inline constexpr std::uint8_t k_call_phase_settled = 3;
/// The mode in which neither the phase nor the controls change by themselves.
inline constexpr std::uint8_t k_call_mode_held = 2;

struct CallViewState {
  /// The pointer moved over the view since the controls last hid.
  bool pointer_active = false;
  /// Counts the controls' shows and hides.
  std::uint64_t controls_toggles = 0;
  std::optional<CallPopoutWindow> popout;
  CallMenu menu = CallMenu::None;
  /// Renewed whenever the share-source picker opens; a thumbnail job of an
  /// earlier picker carries an older one.
  std::uint64_t picker_generation = 0;
  std::map<std::uint64_t, ShareThumbnail> thumbnails;
  std::uint8_t phase = 0;
  std::uint64_t phase_generation = 0;
  std::uint8_t mode = 0;
};

}  // namespace veska::desktop::chat_preview::calls
