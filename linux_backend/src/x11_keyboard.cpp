#include "x11_keyboard.hpp"

namespace veska::linux_backend {
// Named before Xlib's headers, which define KeyPress as a macro.
using KeyPressRecord = quirn::KeyPress;
}  // namespace veska::linux_backend

#include <X11/XKBlib.h>
#include <X11/Xlib-xcb.h>
#include <X11/Xlib.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <X11/Xatom.h>

#include <cstdio>
#include <deque>
#include <vector>

#include "veska/base/log.hpp"
#include "veska/base/text.hpp"
#include "x11_keymap_follower.hpp"

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_log{"linux_backend::keyboard"};

/// The keys of the mapper's 24 slots by their XKB names, in slot order.
constexpr std::array<const char*, quirn::k_mapped_key_count> k_slot_key_names{
    "TLDE", "AE11", "AE12", "AD11", "BKSL", "AD12", "AC10", "AC11", "AB08", "AB09", "AB10", "LSGT",
    "AE13", "AB11", "AE10", "AE01", "AE02", "AE03", "AE04", "AE05", "AE06", "AE07", "AE08", "AE09",
};

std::vector<std::string> split_commas(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

/// The layout and variant lists of the server's XKB rule names (the root
/// window's _XKB_RULES_NAMES: rules, model, layout, variant, options, each
/// ended by a NUL).
std::optional<std::pair<std::string, std::string>> server_layouts(Display* display) {
  Atom names = XInternAtom(display, "_XKB_RULES_NAMES", True);
  if (names == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), names, 0, 4096, False, XA_STRING, &type, &format, &count,
                         &after, &data) != Success ||
      !data) {
    return std::nullopt;
  }
  std::string all(reinterpret_cast<const char*>(data), count);
  XFree(data);
  if (type != XA_STRING || format != 8) return std::nullopt;
  std::vector<std::string> fields;
  std::size_t start = 0;
  while (start <= all.size() && fields.size() < 5) {
    std::size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    fields.push_back(all.substr(start, end - start));
    start = end + 1;
  }
  if (fields.size() < 3) return std::nullopt;
  return std::pair{fields[2], fields.size() > 3 ? fields[3] : std::string()};
}

bool printable(char32_t c) { return c >= 32 && (c < 127 || c >= 160); }

std::string utf8(char32_t c) {
  std::string out;
  base::append_utf8(out, c);
  return out;
}

bool is_dead(xkb_keysym_t sym) { return sym >= XKB_KEY_dead_grave && sym <= XKB_KEY_dead_greek; }

/// Keys that type a digit or ASCII punctuation without Shift: with Shift
/// they are named by the shifted character, and shift is cleared.
bool names_by_shifted_character(char32_t unshifted) {
  return (unshifted >= '0' && unshifted <= '9') || (unshifted >= 0x21 && unshifted <= 0x2F) ||
         (unshifted >= 0x3A && unshifted <= 0x40) || (unshifted >= 0x5B && unshifted <= 0x60) ||
         (unshifted >= 0x7B && unshifted <= 0x7E);
}

enum class ModifierKey : std::uint8_t { NotModifier, Shift, Control, Alt, Platform, CapsLock, Other };

ModifierKey modifier_key(xkb_keysym_t sym) {
  switch (sym) {
    case XKB_KEY_Shift_L:
    case XKB_KEY_Shift_R: return ModifierKey::Shift;
    case XKB_KEY_Control_L:
    case XKB_KEY_Control_R: return ModifierKey::Control;
    case XKB_KEY_Alt_L:
    case XKB_KEY_Alt_R:
    case XKB_KEY_Meta_L:
    case XKB_KEY_Meta_R: return ModifierKey::Alt;
    case XKB_KEY_Super_L:
    case XKB_KEY_Super_R:
    case XKB_KEY_Hyper_L:
    case XKB_KEY_Hyper_R: return ModifierKey::Platform;
    case XKB_KEY_Caps_Lock: return ModifierKey::CapsLock;
    case XKB_KEY_ISO_Level3_Shift:
    case XKB_KEY_ISO_Level5_Shift:
    case XKB_KEY_Mode_switch:
    case XKB_KEY_Num_Lock:
    case XKB_KEY_ISO_Next_Group:
    case XKB_KEY_ISO_Prev_Group: return ModifierKey::Other;
    default: return ModifierKey::NotModifier;
  }
}

quirn::Modifiers modifiers_of(unsigned state) {
  quirn::Modifiers m;
  m.shift = (state & ShiftMask) != 0;
  m.control = (state & ControlMask) != 0;
  m.alt = (state & Mod1Mask) != 0;
  m.platform = (state & Mod4Mask) != 0;
  return m;
}

}  // namespace

std::optional<std::string> named_key(std::uint32_t keysym) {
  switch (keysym) {
    case XKB_KEY_BackSpace: return "backspace";
    case XKB_KEY_Tab:
    case XKB_KEY_ISO_Left_Tab: return "tab";
    case XKB_KEY_Return:
    case XKB_KEY_KP_Enter: return "enter";
    case XKB_KEY_Escape: return "escape";
    case XKB_KEY_space: return "space";
    case XKB_KEY_Prior: return "pageup";
    case XKB_KEY_Next: return "pagedown";
    case XKB_KEY_End: return "end";
    case XKB_KEY_Home: return "home";
    case XKB_KEY_Left: return "left";
    case XKB_KEY_Up: return "up";
    case XKB_KEY_Right: return "right";
    case XKB_KEY_Down: return "down";
    case XKB_KEY_Insert: return "insert";
    case XKB_KEY_Delete: return "delete";
    case XKB_KEY_Menu: return "menu";
    case XKB_KEY_XF86Back: return "back";
    case XKB_KEY_XF86Forward: return "forward";
    default: break;
  }
  if (keysym >= XKB_KEY_F1 && keysym <= XKB_KEY_F24) return "f" + std::to_string(keysym - XKB_KEY_F1 + 1);
  return std::nullopt;
}

struct KeyboardMap::Impl {
  Display* display = nullptr;
  xcb_connection_t* connection = nullptr;
  std::int32_t device = -1;
  xkb_context* context = nullptr;
  xkb_keymap* keymap = nullptr;
  xkb_state* state = nullptr;
  xkb_keymap* us_keymap = nullptr;
  xkb_state* us_state = nullptr;
  /// The active layout (group), followed through XKB state events.
  unsigned group = 0;
  int xkb_event_base = -1;
  /// The layout list of a fixed keymap ("us,ru").
  std::string fixed_layouts;
  /// The keymaps read for the keymap changes waiting in Xlib's queue, in
  /// queue order: a change takes its keymap when it is handled, and the key
  /// events queued before it keep the keymap they were typed under.
  struct Snapshot {
    xkb_keymap* keymap = nullptr;
    xkb_state* state = nullptr;
    Snapshot(xkb_keymap* map, xkb_state* st) : keymap(map), state(st) {}
    Snapshot(const Snapshot&) = delete;
    Snapshot& operator=(const Snapshot&) = delete;
    ~Snapshot() {
      if (state) xkb_state_unref(state);
      if (keymap) xkb_keymap_unref(keymap);
    }
  };
  std::deque<std::shared_ptr<const Snapshot>> queued_keymaps;
  /// Reads each keymap change the moment the server sends it; without it
  /// (no second connection), changes are read from this connection's queue.
  std::unique_ptr<KeymapFollower> follower;
  std::set<unsigned> down;
  std::optional<quirn::Modifiers> last_modifiers;
  std::optional<bool> last_caps_lock;

  ~Impl() {
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    if (us_state) xkb_state_unref(us_state);
    if (us_keymap) xkb_keymap_unref(us_keymap);
    if (context) xkb_context_unref(context);
  }

  /// The server's keymap now, or nothing when it cannot be read.
  std::shared_ptr<const Snapshot> read_keymap() const {
    xkb_keymap* map = xkb_x11_keymap_new_from_device(context, connection, device, XKB_KEYMAP_COMPILE_NO_FLAGS);
    if (!map) return nullptr;
    xkb_state* st = xkb_x11_state_new_from_device(map, connection, device);
    if (!st) {
      xkb_keymap_unref(map);
      return nullptr;
    }
    return std::make_shared<const Snapshot>(map, st);
  }

  void install(xkb_keymap* map) {
    if (state) xkb_state_unref(state);
    if (keymap) xkb_keymap_unref(keymap);
    keymap = xkb_keymap_ref(map);
    // Each key event sets the state from its own fields: a fresh state serves.
    state = xkb_state_new(keymap);
  }
  void install(const Snapshot& snapshot) { install(snapshot.keymap); }

  bool load() {
    if (!connection) return keymap != nullptr;  // a fixed keymap (tests)
    std::shared_ptr<const Snapshot> now = read_keymap();
    if (!now) return false;
    install(*now);
    return true;
  }

  /// An XKB keymap change sent at server time `time` is handled: the
  /// follower's keymap of it, else the server's keymap now.
  void take_followed_change(std::uint32_t time) {
    KeymapFollower::Taken taken = follower->take(time);
    if (taken.kind == KeymapFollower::Taken::Kind::Same) return;
    if (taken.keymap) {
      install(taken.keymap->keymap());
      return;
    }
    load();
  }

  /// A keymap change was handled: the keymap read when it arrived, else the
  /// server's keymap now.
  void take_change() {
    if (!queued_keymaps.empty()) {
      std::shared_ptr<const Snapshot> next = std::move(queued_keymaps.front());
      queued_keymaps.pop_front();
      if (next) {
        install(*next);
        return;
      }
    }
    load();
  }

  bool is_change(const XEvent& e) const {
    if (e.type == MappingNotify) return e.xmapping.request == MappingKeyboard;
    if (xkb_event_base < 0 || e.type != xkb_event_base) return false;
    const int kind = reinterpret_cast<const XkbEvent&>(e).any.xkb_type;
    return kind == XkbMapNotify || kind == XkbNewKeyboardNotify;
  }

  /// Sets an xkb state from a core event's state: modifiers and group.
  static void apply(xkb_state* st, unsigned core_state, bool with_group) {
    xkb_layout_index_t group = with_group ? XkbGroupForCoreState(core_state) : 0;
    xkb_state_update_mask(st, core_state & 0xFF, 0, 0, 0, 0, group);
  }

  /// The key's name under `map`'s layout in `st`; shift may be cleared.
  static std::optional<std::string> name(xkb_keymap* map, xkb_state* st, unsigned keycode, quirn::Modifiers& mods) {
    xkb_keysym_t sym = xkb_state_key_get_one_sym(st, keycode);
    xkb_layout_index_t layout = xkb_state_key_get_layout(st, keycode);
    const xkb_keysym_t* syms = nullptr;
    int count = xkb_keymap_key_get_syms_by_level(map, keycode, layout, 0, &syms);
    xkb_keysym_t base = count > 0 ? syms[0] : sym;
    if (auto fixed = named_key(base)) return fixed;
    char32_t unshifted = xkb_keysym_to_utf32(base);
    if (mods.shift && names_by_shifted_character(unshifted)) {
      char32_t shifted = xkb_keysym_to_utf32(sym);
      if (!printable(shifted)) return std::nullopt;
      mods.shift = false;
      return utf8(shifted);
    }
    if (unshifted == 0 && is_dead(base)) return std::nullopt;
    if (!printable(unshifted)) return std::nullopt;
    if (unshifted >= 'A' && unshifted <= 'Z') unshifted += 'a' - 'A';
    return utf8(unshifted);
  }
};

KeyboardMap::KeyboardMap(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
KeyboardMap::~KeyboardMap() = default;

std::unique_ptr<KeyboardMap> KeyboardMap::create(_XDisplay* display) {
  auto impl = std::make_unique<Impl>();
  impl->display = display;
  // Xlib itself must speak XKB, or core key events arrive without the group
  // (layout) bits in their state.
  int xkb_major = XkbMajorVersion, xkb_minor = XkbMinorVersion;
  if (!XkbLibraryVersion(&xkb_major, &xkb_minor) || !XkbUseExtension(display, &xkb_major, &xkb_minor)) return nullptr;
  impl->connection = XGetXCBConnection(display);
  std::uint16_t major = 0, minor = 0;
  std::uint8_t event = 0, error = 0;
  if (!impl->connection || !xkb_x11_setup_xkb_extension(impl->connection, XKB_X11_MIN_MAJOR_XKB_VERSION,
                                                        XKB_X11_MIN_MINOR_XKB_VERSION, XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS,
                                                        &major, &minor, &event, &error)) {
    return nullptr;
  }
  impl->device = xkb_x11_get_core_keyboard_device_id(impl->connection);
  // Layout switches and new keymaps arrive as XKB events through Xlib's queue.
  int opcode = 0, event_base = 0, error_base = 0, query_major = XkbMajorVersion, query_minor = XkbMinorVersion;
  if (XkbQueryExtension(display, &opcode, &event_base, &error_base, &query_major, &query_minor)) {
    impl->xkb_event_base = event_base;
    XkbSelectEventDetails(display, XkbUseCoreKbd, XkbStateNotify, XkbGroupStateMask, XkbGroupStateMask);
    XkbSelectEvents(display, XkbUseCoreKbd, XkbNewKeyboardNotifyMask | XkbMapNotifyMask,
                    XkbNewKeyboardNotifyMask | XkbMapNotifyMask);
    XkbStateRec state{};
    if (XkbGetState(display, XkbUseCoreKbd, &state) == Success) impl->group = state.group;
  }
  impl->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (impl->device < 0 || !impl->context || !impl->load()) return nullptr;
  if (impl->xkb_event_base >= 0) {
    const char* name = DisplayString(display);
    impl->follower = KeymapFollower::start(name ? name : "");
  }
  xkb_rule_names us{"evdev", "pc105", "us", "", ""};
  impl->us_keymap = xkb_keymap_new_from_names(impl->context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (impl->us_keymap) impl->us_state = xkb_state_new(impl->us_keymap);
  // Held keys repeat as presses only, without releases between them.
  Bool supported = False;
  XkbSetDetectableAutoRepeat(display, True, &supported);
  return std::unique_ptr<KeyboardMap>(new KeyboardMap(std::move(impl)));
}

std::unique_ptr<KeyboardMap> KeyboardMap::create_for_layouts(const std::string& layouts) {
  auto impl = std::make_unique<Impl>();
  impl->context = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!impl->context) return nullptr;
  xkb_rule_names names{"evdev", "pc105", layouts.c_str(), "", ""};
  impl->keymap = xkb_keymap_new_from_names(impl->context, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!impl->keymap) return nullptr;
  impl->fixed_layouts = layouts;
  impl->state = xkb_state_new(impl->keymap);
  xkb_rule_names us{"evdev", "pc105", "us", "", ""};
  impl->us_keymap = xkb_keymap_new_from_names(impl->context, &us, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (impl->us_keymap) impl->us_state = xkb_state_new(impl->us_keymap);
  return std::unique_ptr<KeyboardMap>(new KeyboardMap(std::move(impl)));
}

void KeyboardMap::reload() { m_impl->load(); }

void KeyboardMap::take_change() {
  // The XKB notice of the same change carries its keymap.
  if (m_impl->follower) return;
  m_impl->take_change();
}

void KeyboardMap::read_queued_changes() {
  Impl& k = *m_impl;
  if (!k.connection || k.follower) return;
  // Count the changes in the queue without taking any event out of it. A
  // search that finds nothing reads what the connection holds and looks
  // through the queue again from its head: the last pass counts.
  struct Count {
    const Impl* keyboard;
    const XEvent* head = nullptr;
    std::size_t changes = 0;
  } count{&k};
  XEvent unused;
  XCheckIfEvent(
      k.display, &unused,
      [](Display*, XEvent* e, XPointer arg) -> Bool {
        auto* c = reinterpret_cast<Count*>(arg);
        if (c->head == nullptr) {
          c->head = e;
        } else if (e == c->head) {
          c->changes = 0;
        }
        if (c->keyboard->is_change(*e)) ++c->changes;
        return False;
      },
      reinterpret_cast<XPointer>(&count));
  if (count.changes <= k.queued_keymaps.size()) return;
  // The changes that just arrived get the keymap the server has now: the
  // nearest to the one their keys were typed under that can still be read.
  std::shared_ptr<const Impl::Snapshot> now = k.read_keymap();
  while (k.queued_keymaps.size() < count.changes) k.queued_keymaps.push_back(now);
}

quirn::KeyboardLayout KeyboardMap::layout() const {
  const Impl& k = *m_impl;
  std::optional<std::pair<std::string, std::string>> lists;
  if (k.connection) {
    lists = server_layouts(k.display);
  } else {
    lists = std::pair{k.fixed_layouts, std::string()};
  }
  const char* name = k.keymap ? xkb_keymap_layout_get_name(k.keymap, k.group) : nullptr;
  std::vector<std::string> layouts = lists ? split_commas(lists->first) : std::vector<std::string>{};
  if (!name || k.group >= layouts.size() || layouts[k.group].empty()) {
    k_log.error("cannot name the active keyboard layout (group ", k.group, ")");
    return {};
  }
  std::string id = layouts[k.group];
  std::vector<std::string> variants = split_commas(lists->second);
  if (k.group < variants.size() && !variants[k.group].empty()) id += "(" + variants[k.group] + ")";
  return {id, name};
}

std::array<quirn::LayoutKey, quirn::k_mapped_key_count> KeyboardMap::layout_keys() const {
  const Impl& k = *m_impl;
  std::array<quirn::LayoutKey, quirn::k_mapped_key_count> keys;
  auto text = [&](xkb_keycode_t code, xkb_level_index_t level) -> std::optional<std::string> {
    const xkb_keysym_t* syms = nullptr;
    if (xkb_keymap_key_get_syms_by_level(k.keymap, code, k.group, level, &syms) != 1) return std::nullopt;
    char32_t c = xkb_keysym_to_utf32(syms[0]);
    if (!printable(c)) return std::nullopt;
    return utf8(c);
  };
  for (std::size_t slot = 0; slot < keys.size(); ++slot) {
    xkb_keycode_t code = xkb_keymap_key_by_name(k.keymap, k_slot_key_names[slot]);
    if (code == XKB_KEYCODE_INVALID) continue;
    keys[slot] = {text(code, 0), text(code, 1)};
  }
  return keys;
}

void KeyboardMap::set_group(unsigned group) { m_impl->group = group; }

KeyboardMap::XkbEventResult KeyboardMap::handle_xkb_event(const XEvent& event) {
  Impl& k = *m_impl;
  if (k.xkb_event_base < 0 || event.type != k.xkb_event_base) return XkbEventResult::NotXkb;
  const auto& xkb = reinterpret_cast<const XkbEvent&>(event);
  switch (xkb.any.xkb_type) {
    case XkbStateNotify:
      if ((xkb.state.changed & XkbGroupStateMask) == 0 || static_cast<unsigned>(xkb.state.group) == k.group) {
        return XkbEventResult::Taken;
      }
      k.group = static_cast<unsigned>(xkb.state.group);
      return XkbEventResult::LayoutChanged;
    case XkbNewKeyboardNotify:
    case XkbMapNotify: {
      if (k.follower) {
        k.take_followed_change(static_cast<std::uint32_t>(xkb.any.time));
      } else {
        k.take_change();
      }
      XkbStateRec state{};
      if (XkbGetState(k.display, XkbUseCoreKbd, &state) == Success) k.group = state.group;
      return XkbEventResult::LayoutChanged;
    }
    default: return XkbEventResult::Taken;
  }
}

void KeyboardMap::reset() {
  m_impl->last_modifiers.reset();
  m_impl->last_caps_lock.reset();
}

std::optional<quirn::PlatformInput> KeyboardMap::key_event(unsigned keycode, unsigned state, bool pressed) {
  Impl& k = *m_impl;
  Impl::apply(k.state, state, true);
  xkb_keysym_t sym = xkb_state_key_get_one_sym(k.state, keycode);
  ModifierKey modifier = modifier_key(sym);
  if (modifier != ModifierKey::NotModifier) {
    // The event's state is what held before it; this key changes it.
    quirn::Modifiers mods = modifiers_of(state);
    bool caps = (state & LockMask) != 0;
    switch (modifier) {
      case ModifierKey::Shift: mods.shift = pressed; break;
      case ModifierKey::Control: mods.control = pressed; break;
      case ModifierKey::Alt: mods.alt = pressed; break;
      case ModifierKey::Platform: mods.platform = pressed; break;
      case ModifierKey::CapsLock:
        if (pressed) caps = !caps;
        break;
      default: return std::nullopt;
    }
    if (modifier == ModifierKey::CapsLock) {
      if (k.last_caps_lock == caps) return std::nullopt;
      k.last_caps_lock = caps;
      return quirn::ModifiersChangedEvent{k.last_modifiers.value_or(modifiers_of(state)), caps};
    }
    if (k.last_modifiers == mods) return std::nullopt;
    k.last_modifiers = mods;
    return quirn::ModifiersChangedEvent{mods, caps};
  }

  quirn::Modifiers mods = modifiers_of(state);
  std::optional<std::string> key = Impl::name(k.keymap, k.state, keycode, mods);
  if (!key) return std::nullopt;
  std::string us_key = *key;
  if (k.us_state) {
    quirn::Modifiers us_mods = modifiers_of(state);
    Impl::apply(k.us_state, state, false);
    us_key = Impl::name(k.us_keymap, k.us_state, keycode, us_mods).value_or(*key);
  }

  KeyPressRecord press{mods, *key, std::nullopt};
  char32_t typed = xkb_state_key_get_utf32(k.state, keycode);
  if (printable(typed)) press.key_char = utf8(typed);
  if (!pressed) {
    k.down.erase(keycode);
    return quirn::KeyUpEvent{press, us_key};
  }
  bool prefers_character = is_dead(sym);
  if (!prefers_character && press.key_char && (state & (ControlMask | Mod1Mask | Mod4Mask | Mod5Mask))) {
    // Typed only thanks to a modifier (AltGr and the like): it is a character.
    Impl::apply(k.state, state & ~(ControlMask | Mod1Mask | Mod4Mask | Mod5Mask), true);
    prefers_character = xkb_state_key_get_utf32(k.state, keycode) != typed;
  }
  bool repeat = !k.down.insert(keycode).second;
  return quirn::KeyDownEvent{press, repeat, prefers_character, us_key};
}

}  // namespace veska::linux_backend
