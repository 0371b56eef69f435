#pragma once

/// The call view's state as its delayed steps see it: the pointer activity
/// that keeps the controls shown, the popout window, the open menu with the
/// share-source picker's thumbnails, and the settling phase. The call
/// surface owns the waits (timers, the popout's opening, the thumbnail jobs)
/// and extends this record; the steps here only apply what a wait brought.
/// Interface thread only.

#include <compare>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "veska/protocol/uuid.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/platform_window.hpp"

namespace veska::quirn {
class ImageSource;
}  // namespace veska::quirn
namespace veska::ui {
class SettingsSlider;
}  // namespace veska::ui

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

/// Whom the participant menu is about: an account in a room or call, the
/// other participant of the current call by its conversation index (only
/// without a signed-in account), a received screen share, or someone whose
/// volume the menu does not offer. Ordered by kind, then by the kind's value.
struct MenuTarget {
  enum class Kind : std::uint8_t { Other = 0, Account = 1, CallPeer = 2, ScreenShare = 3, NoVolume = 4 };
  Kind kind = Kind::Other;
  /// Kind `Account` only.
  protocol::Uuid account{};
  /// Kind `CallPeer` only.
  std::uint64_t conversation = 0;

  friend bool operator==(const MenuTarget& a, const MenuTarget& b) { return (a <=> b) == 0; }
  friend std::strong_ordering operator<=>(const MenuTarget& a, const MenuTarget& b) {
    if (a.kind != b.kind) return a.kind <=> b.kind;
    if (a.kind == Kind::Account) return a.account <=> b.account;
    if (a.kind == Kind::CallPeer) return a.conversation <=> b.conversation;
    return std::strong_ordering::equal;
  }
};

/// The participant menu of the call surface, kept while the surface lives.
struct ParticipantMenu {
  bool open = false;
  /// 0 for the ordinary openers, whose changes hold only for the call they were made in.
  std::uint8_t origin_kind = 0;
  MenuTarget target;
  /// The target's volume (participant or screen-share kind); none for a target without a level.
  std::optional<quirn::Entity<ui::SettingsSlider>> volume;
  /// The level each target had when its volume was set to 0: what unmuting gives back.
  std::map<MenuTarget, std::uint8_t> remembered;
};

/// The call the surface shows.
struct CurrentCall {
  std::uint64_t conversation = 0;
  std::uint8_t state = 0;
  std::uint8_t peer_level = 100;
};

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
  // --- The participant menu and the levels it sets ---
  ParticipantMenu participant_menu;
  /// Advanced whenever a new call is set up in the surface.
  std::uint64_t call_generation = 0;
  std::optional<CurrentCall> current_call;
  /// The level a call newly set up for a conversation starts with (100 when absent).
  std::map<std::uint64_t, std::uint8_t> conversation_levels;
  std::uint8_t screen_share_level = 100;
  /// A received screen share is playing (in the voice room, else in the direct call).
  bool receiving_screen_share = false;
};

}  // namespace veska::desktop::chat_preview::calls
