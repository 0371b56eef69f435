#pragma once

/// The floating voice overlay: while a call runs and the main window is
/// hidden or minimised, a small window above the others lists the call's
/// people with the microphone, sound and restore buttons. Its model, its
/// window's life, its placement and its content. Interface thread only.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"
#include "veska/desktop/overlay_position.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/entity.hpp"
#include "veska/quirn/platform_window.hpp"
#include "veska/quirn/subscription.hpp"
#include "veska/quirn/task.hpp"

namespace veska::quirn {
class ElementContext;
class Window;
}  // namespace veska::quirn

namespace veska::desktop::chat_preview::calls {

/// The overlay window's title.
inline constexpr std::string_view k_voice_overlay_title = "Veska — голос";

/// One row of the overlay.
struct OverlayParticipant {
  /// Zero for the user's own row and for an unknown peer.
  protocol::Uuid account_id{};
  std::optional<chat_rules::ShownActivity> activity;
  std::string name;
  bool is_self = false;
  bool speaking = false;
  bool muted = false;
  bool deafened = false;
  bool live = false;
};

/// What the overlay shows of the running call.
struct VoiceOverlayModel {
  std::vector<OverlayParticipant> participants;
  std::string title;
  std::optional<std::string> caption;
  bool is_room = false;
  bool muted = false;
  bool deafened = false;
  CallPhase phase = CallPhase::Outgoing;
};

/// The call as the overlay shows it: a room lists the user first, a 1:1
/// call the peer first; none without a shown call, while a call still rings
/// here, or for a call outside the chat list.
[[nodiscard]] std::optional<VoiceOverlayModel> voice_overlay_model(const ChatPreview& view);

/// Whether the overlay should be open: the main window hidden or
/// minimised, the overlay setting on (the open general page's switch, else
/// the account's stored value, else on), a call to show and no pop-out window.
[[nodiscard]] bool voice_overlay_wanted(const ChatPreview& view);

/// Fills the root's overlay hook: each change of the rule's inputs opens the
/// overlay when it is wanted and none is open or opening, or closes it.
void install_voice_overlay(ChatPreview& view);

/// Closes the open overlay (its window goes after this update) and forgets
/// an opening in flight, which then removes its own window.
void close_voice_overlay(ChatPreview& view, ViewContext& cx);

/// The opening's end: whether the overlay is still wanted; when it is, the
/// new window `window` is the open overlay.
bool finish_overlay_opening(ChatPreview& view, quirn::WindowId window, ViewContext& cx);

/// The root view of the overlay window.
class VoiceOverlayView {
 public:
  using Cx = quirn::Context<VoiceOverlayView>;
  VoiceOverlayView(quirn::WeakEntity<ChatPreview> chat, std::shared_ptr<OverlayPositionStore> store,
                   std::optional<std::uint64_t> main_window_handle, quirn::Window& window, Cx& cx);
  quirn::AnyElement render(quirn::ElementContext& ecx, Cx& cx);

  /// Brings the window to the bounds its position and `height` give, unless
  /// the user is moving it or it is there already (within 1 px).
  void ensure_placement(quirn::Window& window, float height, Cx& cx);
  /// The window moved: a move the overlay did not ask for is the user's
  /// drag, which goes on until the window has stood still for a moment.
  void follow_move(quirn::Window& window, Cx& cx);
  /// The window stood still: a corner away from where the drag began is
  /// recorded and saved, and the window is brought back inside its work area.
  void settle_move(Cx& cx);

  quirn::WeakEntity<ChatPreview> chat;
  std::shared_ptr<OverlayPositionStore> store;
  std::optional<std::uint64_t> main_window_handle;
  /// The last bounds the overlay asked its window for.
  std::optional<quirn::Bounds> placed;
  /// The user is moving the window: placement waits.
  bool moving = false;

 private:
  quirn::WindowId m_window;
  /// Where the window stood before the current drag.
  std::optional<quirn::Point> m_rest;
  std::optional<quirn::Task<void>> m_settle;
  std::vector<quirn::Subscription> m_subscriptions;
};

}  // namespace veska::desktop::chat_preview::calls
