#pragma once

// Key events of X11 windows through xkbcommon: the server's keymap (read
// over the X connection's xcb side) names keys under the active layout, a US
// keymap names the same keycodes for shortcuts, and modifier and Caps Lock
// changes are reported once each.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "veska/quirn/input.hpp"
#include "veska/quirn/keyboard_layout.hpp"

struct _XDisplay;
union _XEvent;

namespace veska::linux_backend {

class KeyboardMap {
 public:
  /// Nothing when the server has no XKB or no keymap could be made.
  static std::unique_ptr<KeyboardMap> create(_XDisplay* display);
  /// A keyboard with a fixed keymap of the given layouts ("us,ru"), without
  /// a server; the core state's group bits pick the layout.
  static std::unique_ptr<KeyboardMap> create_for_layouts(const std::string& layouts);
  ~KeyboardMap();

  /// Reads the server's keymap again.
  void reload();
  /// Reads what the connection holds into Xlib's queue, and the server's
  /// keymap for the keymap changes that arrived since the last call, at
  /// once, so that they need not wait behind the events before them: an
  /// input tool may change the keymap again by the time those are handled
  /// (it gives a spare key each character it types, and the next character
  /// takes the key over). Nothing while a keymap follower of its own
  /// connection reads the changes as they come (x11_keymap_follower.hpp).
  void read_queued_changes();
  /// A keymap change (MappingNotify of the keyboard) is handled: the keymap
  /// read when it arrived takes over; the key events before it were handled
  /// under the keymap they were typed under. With a keymap follower the XKB
  /// notice of the same change brings its keymap, and this does nothing.
  void take_change();
  /// The events of one key press or release: a modifier change for modifier
  /// keys and Caps Lock, a key event for other keys with a name, nothing else.
  /// `state` is the core event's state field (modifiers and group before it).
  std::optional<quirn::PlatformInput> key_event(unsigned keycode, unsigned state, bool pressed);
  /// The active layout: its id from the server's XKB rule names ("us",
  /// "us(intl)"; from the given list for a fixed keymap) and xkbcommon's name
  /// of it ("Russian"); "unknown" for what cannot be read.
  [[nodiscard]] quirn::KeyboardLayout layout() const;
  /// What the active layout types on the mapper's 24 keys.
  [[nodiscard]] std::array<quirn::LayoutKey, quirn::k_mapped_key_count> layout_keys() const;
  /// Makes layout `group` of a fixed keymap the active one (tests).
  void set_group(unsigned group);
  /// Takes an XKB event of the server (the active group changed, a new
  /// keymap: the one the follower read when it was sent), saying whether
  /// the active layout may have changed; other events are not taken.
  enum class XkbEventResult : std::uint8_t { NotXkb, Taken, LayoutChanged };
  XkbEventResult handle_xkb_event(const _XEvent& event);

  /// Forget what was reported (the window gained focus): the next modifier
  /// change is reported even when it repeats the last one.
  void reset();

  struct Impl;

 private:
  explicit KeyboardMap(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

/// The name of a key from its symbol under the rules shared by both layers:
/// the fixed names ("enter", "f5", "pageup"…), or nothing for other keys.
std::optional<std::string> named_key(std::uint32_t keysym);

}  // namespace veska::linux_backend
