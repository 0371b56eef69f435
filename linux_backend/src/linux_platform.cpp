#include "veska/linux_backend/linux_platform.hpp"
#include "veska/linux_backend/close_request.hpp"

// quirn's headers go before Xlib's, whose macros (None, Success, Bool…)
// would otherwise rewrite them.
#include "veska/base/log.hpp"
#include "veska/base/text.hpp"
#include "veska/linux_backend/builtin_fonts.hpp"
#include "veska/linux_backend/desktop_portal.hpp"
#include "veska/linux_backend/file_chooser_portal.hpp"

#include "veska/linux_backend/gpu_adapters.hpp"
#include "veska/linux_backend/system_power.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/quirn/click_count.hpp"
#include "veska/quirn/fatal.hpp"
#include "veska/quirn/input_handler.hpp"
#include "veska/quirn/scene.hpp"
#include "x11_clipboard.hpp"
#include "x11_errors.hpp"
#include "x11_geometry.hpp"
#include "x11_keyboard.hpp"
#include "x11_pointer.hpp"
#include "x11_press_order.hpp"

#include <openssl/sha.h>

#include <poll.h>
#include <unistd.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xresource.h>
#include <X11/Xutil.h>
#include <X11/Xcursor/Xcursor.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/Xfixes.h>
#include <X11/extensions/shape.h>
#include <X11/extensions/Xrandr.h>

#include "x11_property.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

namespace veska::linux_backend {

namespace {

constexpr log::Logger k_log{"linux_backend::platform"};
constexpr log::Logger k_window_log{"linux_backend::window"};

/// Scale = Xft.dpi ÷ 96 from the resource database, 1 when unset.
float read_scale_factor(Display* display) {
  const char* resources = XResourceManagerString(display);
  if (!resources) return 1.0f;
  XrmInitialize();
  XrmDatabase db = XrmGetStringDatabase(resources);
  if (!db) return 1.0f;
  char* type = nullptr;
  XrmValue value{};
  float scale = 1.0f;
  if (XrmGetResource(db, "Xft.dpi", "Xft.Dpi", &type, &value) && value.addr) {
    float dpi = std::strtof(value.addr, nullptr);
    if (dpi > 0) scale = dpi / 96.0f;
  }
  XrmDestroyDatabase(db);
  return scale;
}

/// The refresh of the first active CRTC, from its mode's timings.
std::optional<quirn::Duration> read_refresh_interval(Display* display) {
  int event_base = 0, error_base = 0;
  if (!XRRQueryExtension(display, &event_base, &error_base)) return std::nullopt;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  if (!resources) return std::nullopt;
  std::optional<quirn::Duration> interval;
  for (int c = 0; c < resources->ncrtc && !interval; ++c) {
    XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, resources->crtcs[c]);
    if (!crtc) continue;
    for (int m = 0; m < resources->nmode && crtc->mode != None; ++m) {
      const XRRModeInfo& mode = resources->modes[m];
      if (mode.id != crtc->mode || mode.hTotal == 0 || mode.vTotal == 0 || mode.dotClock == 0) continue;
      double hz = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
      if (hz > 1) interval = quirn::Duration(static_cast<std::int64_t>(1e9 / hz));
    }
    XRRFreeCrtcInfo(crtc);
  }
  XRRFreeScreenResources(resources);
  return interval;
}

quirn::Modifiers modifiers_of(unsigned state) {
  quirn::Modifiers m;
  m.shift = (state & ShiftMask) != 0;
  m.control = (state & ControlMask) != 0;
  m.alt = (state & Mod1Mask) != 0;
  m.platform = (state & Mod4Mask) != 0;
  return m;
}

std::optional<quirn::MouseButton> held_button(unsigned state) {
  if (state & Button1Mask) return quirn::MouseButton::Left;
  if (state & Button3Mask) return quirn::MouseButton::Right;
  if (state & Button2Mask) return quirn::MouseButton::Middle;
  return std::nullopt;
}

/// X numbers a mouse's side buttons 8 (back) and 9 (forward), after the
/// wheel's 4 to 7.
std::optional<quirn::MouseButton> button_of(unsigned button) {
  switch (button) {
    case Button1: return quirn::MouseButton::Left;
    case Button2: return quirn::MouseButton::Middle;
    case Button3: return quirn::MouseButton::Right;
    case 8: return quirn::MouseButton::Back;
    case 9: return quirn::MouseButton::Forward;
    default: return std::nullopt;
  }
}

/// The held button of an XInput2 event's button mask (bit n: button n).
std::optional<quirn::MouseButton> held_button(const XIButtonState& buttons) {
  auto down = [&](int n) { return n / 8 < buttons.mask_len && XIMaskIsSet(buttons.mask, n); };
  if (down(1)) return quirn::MouseButton::Left;
  if (down(3)) return quirn::MouseButton::Right;
  if (down(2)) return quirn::MouseButton::Middle;
  if (down(8)) return quirn::MouseButton::Back;
  if (down(9)) return quirn::MouseButton::Forward;
  return std::nullopt;
}

/// The (number, value) pairs of the valuators an XInput2 event carries.
std::vector<std::pair<int, double>> valuators_of(const XIValuatorState& state) {
  std::vector<std::pair<int, double>> out;
  const double* value = state.values;
  for (int i = 0; i < state.mask_len * 8; ++i) {
    if (XIMaskIsSet(state.mask, i)) out.emplace_back(i, *value++);
  }
  return out;
}

/// The bounds of what other programs write into properties read here: the
/// window manager's state atoms, a drag source's type list and file list.
constexpr long k_max_state_atoms = 64;
constexpr long k_max_drag_types = 256;
constexpr std::size_t k_max_drag_list = 4u << 20;

/// The longest queue looked through for keymap changes before each event.
constexpr int k_max_scanned_queue = 4096;

/// Whether the X connection holds data Xlib has not read yet.
bool connection_readable(Display* display) {
  pollfd fd{ConnectionNumber(display), POLLIN, 0};
  return poll(&fd, 1, 0) > 0;
}

/// One notch of a wheel scrolls three lines.
constexpr float k_lines_per_notch = 3.0f;

}  // namespace

// --- platform state -------------------------------------------------------------

struct LinuxPlatform::State {
  quirn::MainQueue::Ends queue = quirn::MainQueue::create();
  std::shared_ptr<Wake> wake = std::make_shared<Wake>();
  std::shared_ptr<LinuxDispatcher> dispatcher;
  std::unique_ptr<EventLoop> loop;
  std::shared_ptr<quirn::PlatformTextSystem> text_system;
  std::move_only_function<bool()> on_quit;
  Display* display = nullptr;
  /// Errors of the display are logged instead of ending the program.
  std::unique_ptr<X11ErrorWatch> x_errors;
  /// The X connection broke: the loop ended and the display is not used again.
  bool display_lost = false;
  std::string headless_reason;
  std::shared_ptr<GlDevice> device;
  std::shared_ptr<quirn::GpuAdapterSelection> gpu_adapters;
  Atom wm_protocols = None, wm_delete_window = None, net_wm_name = None, utf8_string = None;
  struct WindowManager {
    Atom state, maximized_vert, maximized_horz, fullscreen, above, skip_taskbar, skip_pager, modal, active_window,
        window_type, type_notification, type_dialog, user_time, motif_hints, type_utility;
  } wm{};
  struct Xdnd {
    Atom aware, enter, position, status, leave, drop, finished, selection, action_copy, type_list, uri_list;
  } xdnd{};
  float scale = 1.0f;
  std::unique_ptr<KeyboardMap> keyboard;
  /// The events left in Xlib's queue after the last one taken: more at the
  /// next look means new events were read.
  int expected_queue = 0;
  quirn::Callback<void()> keyboard_layout_change;
  /// The input method windows compose text with: the server XMODIFIERS
  /// names, else Xlib's own local method (dead keys and the Compose key).
  XIM input_method = nullptr;
  std::unique_ptr<X11Clipboard> clipboard;
  /// XInput2's major opcode, when the server speaks 2.2 or later (else the
  /// core pointer events serve), and its minor version (4: pinches).
  int xi_opcode = -1;
  int xi_minor = 0;
  SmoothScroll scroll;
  /// Key input typed after a pointer press the server took that no window
  /// has been given yet waits here, in order, so that the press comes first
  /// (x11_press_order.hpp): an event made of the key under the keymap it was
  /// typed under, or the text an input method committed for it.
  using KeyInput = std::variant<quirn::PlatformInput, std::string>;
  struct HeldKey {
    Window xid;
    std::uint32_t time;
    KeyInput input;
  };
  static constexpr std::size_t k_max_held_keys = 1024;
  PressOrder press_order;
  std::deque<HeldKey> held_keys;
  /// Gone with the state: a wake-up for a hold's limit that comes later does nothing.
  std::shared_ptr<bool> alive = std::make_shared<bool>(true);
  /// XRandR's first event number (its screen, CRTC and output changes).
  int randr_event_base = -1;
  Atom net_workarea = None;
  quirn::Callback<void()> displays_changed;
  /// Stored for the seam's sake: no desktop asks a running program to reopen.
  quirn::Callback<void()> reopen;
  std::optional<quirn::WindowingMode> initial_mode;
  /// The 32-bit visual of windows that may be seen through, and its colour
  /// map (none when the server or the renderer has no such windows).
  Visual* alpha_visual = nullptr;
  Colormap alpha_colormap = 0;
  /// The selection a compositing manager of the default screen owns
  /// (_NET_WM_CM_Sn): without an owner nothing blends a window's alpha.
  Atom compositor_selection = None;
  /// The server cuts windows to shapes given as regions (SHAPE, XFixes 2).
  bool can_shape = false;
  /// Windows may be opened (false after a switch to headless).
  bool windowed = true;
  std::map<Window, X11Window*> windows;
  std::map<quirn::CursorStyle, Cursor> cursors;
  std::optional<quirn::CursorStyle> cursor_style;
  /// False while typing hides the pointer; the window under it shows its
  /// cursor again when the pointer moves or leaves, or the window loses the focus.
  bool cursor_shown = true;
  /// An empty cursor, made when first needed.
  Cursor blank_cursor = None;
  /// The desktop's colour scheme as the portal says it (light until then).
  quirn::WindowAppearance appearance = quirn::WindowAppearance::Light;
  Spawner spawner;
  /// Started with the first file dialog.
  std::unique_ptr<FileChooserPortal> portal;
  /// Last, so its thread has stopped before anything it reaches goes.
  std::unique_ptr<ColorSchemeWatch> color_scheme;
  PowerBus power_bus;
  quirn::Callback<void()> system_suspend;
  quirn::Callback<void()> system_resume;
  quirn::Callback<void()> power_saving_change;
  /// Read when first asked for, then kept current by the watch.
  mutable std::optional<quirn::PowerSavingState> power_saving;
  /// Started with the first power callback; after the callbacks it reaches,
  /// so it stops before they go.
  std::unique_ptr<PowerWatch> power_watch;

  void watch_power();

  Cursor cursor_for(quirn::CursorStyle style);
  Cursor blank();
  /// A compositing manager runs on the default screen now.
  bool compositing() const {
    return compositor_selection != None && XGetSelectionOwner(display, compositor_selection) != None;
  }

  void handle_pending_events();
  /// The connection broke (Xlib's I/O error): the loop ends as by quit().
  void connection_lost();
  /// Own windows another client destroyed, found by an error on a request
  /// aimed at them (Xlib's handler may not call Xlib, so it only notes them)
  /// or by a present that found no window; each then ends as after its
  /// DestroyNotify, between events and frames.
  std::mutex gone_mutex;
  std::vector<unsigned long> gone_windows;
  void window_gone(unsigned long xid) {
    std::lock_guard lock(gone_mutex);
    if (std::ranges::find(gone_windows, xid) == gone_windows.end()) gone_windows.push_back(xid);
  }
  void settle_gone_windows();
  /// True when the event tells of changed displays or work area.
  bool display_event(XEvent& e);
  void report_displays_changed();
  void handle_xi_event(XGenericEventCookie& cookie);
  /// A raw press: when one of ours has the focus and the pointer, keys
  /// after it wait for it.
  void raw_press(const XIRawEvent& raw);
  /// A window is given a press or release of a button (not a wheel's):
  /// keys that waited for it may go.
  void pointer_pressed(std::uint32_t time);
  void pointer_released(std::uint32_t time);
  /// The loop wakes when a wait's limit has passed, events or none.
  void wake_at_hold_limit();
  /// Keeps `input` of window `xid`, stamped `time`, when it must wait for a
  /// press; answers whether it did.
  bool hold_key(Window xid, std::uint32_t time, KeyInput& input);
  /// Gives the waiting keys that no longer wait to their windows, in order.
  void release_held_keys();
  /// Stops waiting, and gives every waiting key.
  void release_all_held_keys();
  void read_scroll_axes();
  void select_pointer_events(Window xid);
  void layout_changed();
  void set_appearance(std::optional<ColorScheme> scheme);
  void frame_due();
  /// The device on the adapter the selection prefers, when it is here (else
  /// the one Mesa picks), recorded in the selection.
  std::expected<std::shared_ptr<GlDevice>, GpuError> create_device();
  /// Replaces the device every window draws with (a lost context, or another
  /// adapter chosen): up to five attempts, then the program stops.
  void recreate_devices(const char* why);
  /// DRI_PRIME was set when the platform started: the user's choice wins.
  /// Read once then; the platform never writes the environment.
  bool user_dri_prime = false;
  EglAdapterFinder find_adapters;
  /// Why the preferred adapter is not used was said once already.
  bool explained_default_display = false;
  void explain_default_display(const std::string& why);
};

/// The pixels of a frame at least `least_alpha` opaque (half by default), as rectangles: the
/// runs of each row, a row's runs growing the rectangles above when it
/// repeats that row's runs (a rounded card is a few dozen rectangles).
std::vector<XRectangle> covered_rectangles(const quirn::RgbaImage& frame, std::uint8_t least_alpha = 128) {
  std::vector<XRectangle> out;
  // X shapes are 16-bit: a window is never larger.
  const int width = std::clamp(frame.width, 0, 32767);
  const int height = std::clamp(frame.height, 0, 32767);
  if (frame.pixels.size() < static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(height) * 4) return out;
  std::vector<std::pair<int, int>> above;
  std::vector<std::size_t> above_at;
  std::vector<std::pair<int, int>> runs;
  for (int y = 0; y < height; ++y) {
    const std::uint8_t* row = frame.pixels.data() + static_cast<std::size_t>(y) * static_cast<std::size_t>(frame.width) * 4;
    runs.clear();
    for (int x = 0; x < width;) {
      while (x < width && row[static_cast<std::size_t>(x) * 4 + 3] < least_alpha) ++x;
      const int start = x;
      while (x < width && row[static_cast<std::size_t>(x) * 4 + 3] >= least_alpha) ++x;
      if (x > start) runs.emplace_back(start, x);
    }
    if (y > 0 && runs == above) {
      for (const std::size_t at : above_at) ++out[at].height;
      continue;
    }
    above_at.clear();
    for (const auto& [start, end] : runs) {
      above_at.push_back(out.size());
      out.push_back(XRectangle{static_cast<short>(start), static_cast<short>(y),
                               static_cast<unsigned short>(end - start), 1});
    }
    above.swap(runs);
  }
  return out;
}

class X11Window final : public quirn::PlatformWindow {
 public:
  X11Window(LinuxPlatform::State& platform, quirn::WindowId id, Window xid, std::unique_ptr<GlRenderer> renderer,
            quirn::Bounds bounds, bool edges_resize, bool with_alpha, bool pop_up, bool panel = false)
      : m_platform(platform), m_id(id), m_xid(xid), m_renderer(std::move(renderer)), m_size(bounds.size), m_origin(bounds.origin),
        m_edges_resize(edges_resize), m_with_alpha(with_alpha), m_pop_up(pop_up), m_panel(panel), m_restore(bounds) {
    m_platform.windows[m_xid] = this;
  }

  ~X11Window() override {
    *m_alive = false;
    // Its open dialogs close and answer "dialog cancelled"; later ones answer at once.
    if (m_dialog_owner && m_platform.portal) m_platform.portal->close_owner(m_dialog_owner);
    if (m_ic) XDestroyIC(m_ic);
    m_platform.windows.erase(m_xid);
    m_renderer->release_window_surface();
    m_renderer.reset();
    if (!m_destroyed) XDestroyWindow(m_platform.display, m_xid);
    XFlush(m_platform.display);
  }

  quirn::Bounds bounds() const override { return {m_origin, m_size}; }
  quirn::Size content_size() const override { return m_size; }
  float scale_factor() const override { return m_platform.scale; }
  quirn::WindowAppearance appearance() const override { return m_platform.appearance; }
  bool is_active() const override { return m_active; }
  /// _NET_WM_NAME holds the title as UTF-8; WM_NAME, for managers that read
  /// only it, as STRING (Latin-1) or COMPOUND_TEXT, the encodings its readers
  /// know. A title Xlib cannot convert leaves WM_NAME out rather than give
  /// UTF-8 bytes under a type that says otherwise.
  void set_title(std::string_view title) override {
    std::string text(title);
    // A NUL would end the title early for the readers of WM_NAME.
    std::replace(text.begin(), text.end(), '\0', ' ');
    XChangeProperty(m_platform.display, m_xid, m_platform.net_wm_name, m_platform.utf8_string, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    char* list[] = {text.data()};
    XTextProperty name{};
    const int unconverted = Xutf8TextListToTextProperty(m_platform.display, list, 1, XStdICCTextStyle, &name);
    if (unconverted >= 0 && name.value) {
      XSetWMName(m_platform.display, m_xid, &name);
    } else {
      XDeleteProperty(m_platform.display, m_xid, XA_WM_NAME);
      k_window_log.debug("the title cannot be written as WM_NAME: only _NET_WM_NAME holds it");
    }
    if (name.value) XFree(name.value);
  }

  void on_request_frame(quirn::Callback<void(quirn::RequestFrameOptions)> callback) override {
    m_request_frame = std::move(callback);
  }
  void on_input(quirn::Callback<quirn::DispatchEventResult(const quirn::PlatformInput&)> callback) override {
    m_input = std::move(callback);
  }
  void on_active_status_change(quirn::Callback<void(bool)> callback) override { m_active_change = std::move(callback); }
  void on_resize(quirn::Callback<void(quirn::Size, float)> callback) override { m_resize = std::move(callback); }
  void on_moved(quirn::Callback<void()> callback) override { m_moved = std::move(callback); }
  void on_visibility_change(quirn::Callback<void(bool)> callback) override {
    // Watching starts now: only later changes are reported.
    m_visibility = std::move(callback);
    m_reported_hidden = is_hidden();
  }
  bool is_hidden() const override { return !m_mapped; }
  std::uint64_t native_handle() const override { return m_xid; }
  /// The window as the owner of file dialogs.
  const std::shared_ptr<DialogOwner>& dialog_owner() {
    if (!m_dialog_owner) {
      m_dialog_owner = std::make_shared<DialogOwner>(DialogOwner::x11_parent(static_cast<std::uint32_t>(m_xid)));
    }
    return m_dialog_owner;
  }
  quirn::WindowBounds window_bounds() const override {
    // A windowed window returns to where it is; otherwise to the last
    // rectangle it had as itself.
    if (m_kind == quirn::WindowBoundsKind::Windowed) return {m_kind, bounds()};
    return {m_kind, m_restore};
  }
  void on_should_close(quirn::Callback<bool()> callback) override { m_should_close = std::move(callback); }
  void on_close(quirn::Callback<void()> callback) override { m_close = std::move(callback); }
  void on_appearance_changed(quirn::Callback<void()> callback) override { m_appearance = std::move(callback); }

  void draw(const quirn::Scene& scene) override {
    // A window another client destroyed has nothing to draw into: EGL would
    // be asked for a surface of a window that no longer exists.
    if (m_destroyed) return;
    if (m_platform.device->context_lost()) {
      // The context is shared: it is made once, and every window's renderer
      // is rebuilt on it and draws again on its next frame.
      m_platform.recreate_devices("the OpenGL context was lost");
      return;
    }
    // Only a window with an alpha channel shows what lies behind it; any
    // other stays opaque whatever it is asked.
    const bool see_through = m_with_alpha && m_background != quirn::WindowBackgroundAppearance::Opaque;
    // A see-through pop-up (a banner's rounded card) with nothing to blend
    // its alpha would show its clear pixels as a black or white box around
    // the card: it is cut to the pixels its frame covers instead.
    const bool cut_out = m_pop_up && m_platform.can_shape &&
                         m_background != quirn::WindowBackgroundAppearance::Opaque &&
                         !(see_through && m_platform.compositing());
    auto drawn = m_renderer->draw(
        scene, see_through || cut_out ? quirn::ClearColor::Transparent : quirn::ClearColor::OpaqueWhite);
    if (!drawn) {
      k_window_log.error("drawing a frame failed: ", drawn.error().message);
      return;
    }
    if (cut_out) {
      if (!m_renderer->last_redrawn().empty()) cut_to_frame();
    } else if (m_cut_out) {
      // A compositor came: it blends the corners, the shape goes.
      XFixesSetWindowShapeRegion(m_platform.display, m_xid, ShapeBounding, 0, 0, None);
      m_cut_out = false;
      m_cut.clear();
    }
    ++m_draws;
    auto presented = m_renderer->present_to_x11_window(m_xid, m_with_alpha);
    if (!presented) {
      // A connection found broken while presenting (another client killed
      // it; Xlib may not have noticed yet) ends the platform's loop now.
      if (m_platform.x_errors && !m_platform.x_errors->connected()) return;
      if (m_renderer->window_gone()) {
        // Ended between events: this frame runs inside the app's update.
        m_platform.window_gone(m_xid);
        return;
      }
      k_window_log.error(presented.error().message);
    }
  }
  /// Sets the bounding shape to what the frame just drawn covers; clicks
  /// outside it reach the windows below, as the eye does.
  void cut_to_frame() {
    // A panel the user drags takes the pointer wherever it paints at all,
    // its faint background included; a banner only where its card shows.
    std::vector<XRectangle> cut = covered_rectangles(m_renderer->read_pixels(), m_panel ? 1 : 128);
    const auto same = [](const XRectangle& a, const XRectangle& b) {
      return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
    };
    if (m_cut_out && std::ranges::equal(cut, m_cut, same)) return;
    const XserverRegion region = XFixesCreateRegion(m_platform.display, cut.data(), static_cast<int>(cut.size()));
    XFixesSetWindowShapeRegion(m_platform.display, m_xid, ShapeBounding, 0, 0, region);
    XFixesDestroyRegion(m_platform.display, region);
    m_cut_out = true;
    m_cut = std::move(cut);
  }
  void request_next_frame() override {
    m_frame_requested = true;
    m_platform.loop->resume_frame_clock();
  }
  /// A frame was asked for (or forced) and not yet given; an unmapped
  /// window waits for none (mapping it exposes it, which draws it).
  bool waits_for_frame() const { return m_mapped && (m_frame_requested || m_force_next_frame); }
  /// Blurred and the backdrop materials are kept but look transparent: X
  /// has no standard way to ask the compositor for them.
  void set_background_appearance(quirn::WindowBackgroundAppearance appearance) override {
    if (appearance != quirn::WindowBackgroundAppearance::Opaque && !m_with_alpha && !m_warned_opaque) {
      m_warned_opaque = true;
      k_window_log.warn("a window opened opaque stays opaque: it has no alpha channel");
    }
    m_background = appearance;
  }
  quirn::WindowBackgroundAppearance background_appearance() const override { return m_background; }
  std::shared_ptr<quirn::SpriteAtlas> sprite_atlas() const override { return m_renderer->atlas(); }
  // The tree is kept in memory: no client reaches it until it is exported
  // over AT-SPI, so updates are dropped while the adapter stays inactive.
  void install_accessibility_handlers(quirn::AccessibilityHandlers handlers) override {
    m_accessibility.install(std::move(handlers), m_active);
  }
  void update_accessibility_tree(const quirn::AccessibilityUpdate& update) override { m_accessibility.update(update); }
  void set_input_handler(std::shared_ptr<quirn::InputHandler> handler) override { m_input_handler = std::move(handler); }
  void update_ime_position(quirn::Bounds caret) override {
    if (!m_ic) return;
    // The spot is the caret's baseline end, in device pixels.
    XPoint spot{static_cast<short>(std::clamp(caret.left() * m_platform.scale, -32768.0f, 32767.0f)),
                static_cast<short>(std::clamp(caret.bottom() * m_platform.scale, -32768.0f, 32767.0f))};
    if (m_spot && m_spot->x == spot.x && m_spot->y == spot.y) return;
    m_spot = spot;
    XVaNestedList attributes = XVaCreateNestedList(0, XNSpotLocation, &spot, nullptr);
    XSetICValues(m_ic, XNPreeditAttributes, attributes, nullptr);
    XFree(attributes);
  }

  /// Xlib keeps every input-method callback as one pointer type, whatever
  /// its real arguments and result.
  template <class F>
  static XIMProc xim_proc(F* fn) {
    return reinterpret_cast<XIMProc>(reinterpret_cast<void (*)()>(fn));
  }

  /// Makes the window's input context on the platform's input method: the
  /// composition shown in place by the editor (preedit callbacks) when the
  /// method offers it, else composed wherever the method shows it. Answers
  /// the events the method needs to see besides key presses.
  long create_input_context() {
    XIM im = m_platform.input_method;
    if (!im) return 0;
    XIMStyles* styles = nullptr;
    XIMStyle style = XIMPreeditNothing | XIMStatusNothing;
    if (XGetIMValues(im, XNQueryInputStyle, &styles, nullptr) == nullptr && styles) {
      for (unsigned short i = 0; i < styles->count_styles; ++i) {
        if (styles->supported_styles[i] == (XIMPreeditCallbacks | XIMStatusNothing)) style = styles->supported_styles[i];
      }
      XFree(styles);
    }
    if (style & XIMPreeditCallbacks) {
      m_preedit_start = {reinterpret_cast<XPointer>(this), xim_proc(&X11Window::preedit_start)};
      m_preedit_done = {reinterpret_cast<XPointer>(this), xim_proc(&X11Window::preedit_done)};
      m_preedit_draw = {reinterpret_cast<XPointer>(this), xim_proc(&X11Window::preedit_draw)};
      m_preedit_caret = {reinterpret_cast<XPointer>(this), xim_proc(&X11Window::preedit_caret)};
      XVaNestedList preedit = XVaCreateNestedList(0, XNPreeditStartCallback, &m_preedit_start, XNPreeditDoneCallback,
                                                  &m_preedit_done, XNPreeditDrawCallback, &m_preedit_draw,
                                                  XNPreeditCaretCallback, &m_preedit_caret, nullptr);
      m_ic = XCreateIC(im, XNInputStyle, style, XNClientWindow, m_xid, XNFocusWindow, m_xid, XNPreeditAttributes,
                       preedit, nullptr);
      XFree(preedit);
    }
    if (!m_ic) {
      style = XIMPreeditNothing | XIMStatusNothing;
      m_ic = XCreateIC(im, XNInputStyle, style, XNClientWindow, m_xid, XNFocusWindow, m_xid, nullptr);
    }
    if (!m_ic) {
      k_window_log.warn("the input method gave no input context: typed text goes without composition");
      return 0;
    }
    m_ic_style = style;
    long filter = 0;
    XGetICValues(m_ic, XNFilterEvents, &filter, nullptr);
    return filter;
  }

  // --- window management through the window manager's _NET_WM_STATE ---

  bool is_maximized() const override {
    return has_state(m_platform.wm.maximized_vert) && has_state(m_platform.wm.maximized_horz) &&
           !has_state(m_platform.wm.fullscreen);
  }
  bool is_fullscreen() const override { return has_state(m_platform.wm.fullscreen); }
  void minimize() override {
    XIconifyWindow(m_platform.display, m_xid, DefaultScreen(m_platform.display));
    XFlush(m_platform.display);
  }
  void zoom() override {
    pin_restore_bounds();
    change_state(2, m_platform.wm.maximized_vert, m_platform.wm.maximized_horz);  // toggle both
  }
  void toggle_fullscreen() override {
    pin_restore_bounds();
    change_state(2, m_platform.wm.fullscreen, None);
  }
  void activate() override {
    send_to_root(m_platform.wm.active_window, 1, CurrentTime, 0);
    XRaiseWindow(m_platform.display, m_xid);
    XFlush(m_platform.display);
  }
  void start_window_move() override { move_resize(k_move); }
  /// The same WM_DELETE_WINDOW message a window manager sends for its close
  /// button, sent to this window itself: the event loop then runs the
  /// should-close callback and closes, never inside the caller's handler.
  bool request_close() {
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = m_xid;
    m.message_type = m_platform.wm_protocols;
    m.format = 32;
    m.data.l[0] = static_cast<long>(m_platform.wm_delete_window);
    m.data.l[1] = CurrentTime;
    // With no event mask the event goes to the client that made the window: us.
    if (XSendEvent(m_platform.display, m_xid, False, NoEventMask, reinterpret_cast<XEvent*>(&m)) == 0) return false;
    XFlush(m_platform.display);
    return true;
  }
  /// The window manager marks the task bar entry (_NET_WM_STATE_DEMANDS_ATTENTION);
  /// the urgency hint says the same to older ones and goes with the focus.
  void request_attention() override {
    if (m_active) return;
    change_state(1, XInternAtom(m_platform.display, "_NET_WM_STATE_DEMANDS_ATTENTION", False), None);
    set_urgency(true);
    XFlush(m_platform.display);
  }
  quirn::Point mouse_position() const override {
    Window root = None;
    Window child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    if (!XQueryPointer(m_platform.display, m_xid, &root, &child, &root_x, &root_y, &x, &y, &mask)) {
      // The pointer is on another screen: the window's coordinates cannot say where.
      return {};
    }
    return {static_cast<float>(x) / m_platform.scale, static_cast<float>(y) / m_platform.scale};
  }
  quirn::Modifiers modifiers() const override {
    Window root = None;
    Window child = None;
    int root_x = 0, root_y = 0, x = 0, y = 0;
    unsigned mask = 0;
    // The pointer's answer carries the keyboard's modifier state, on any screen.
    XQueryPointer(m_platform.display, m_xid, &root, &child, &root_x, &root_y, &x, &y, &mask);
    return modifiers_of(mask);
  }
  void resize(quirn::Size size) override {
    const auto device = [&](float v) {
      return static_cast<unsigned>(std::clamp(std::lround(v * m_platform.scale), 1L, 32767L));
    };
    XResizeWindow(m_platform.display, m_xid, device(size.width), device(size.height));
    XFlush(m_platform.display);
  }

  /// The window manager's _NET_WM_MOVERESIZE directions.
  static constexpr long k_move = 8;

  /// Hands the pointer to the window manager, which moves the window or
  /// drags one of its edges (`direction`) until the button goes up.
  void move_resize(long direction) {
    // It needs the pointer, which the press grabbed implicitly.
    Window root = 0;
    Window child = 0;
    int root_x = 0;
    int root_y = 0;
    int x = 0;
    int y = 0;
    unsigned int mask = 0;
    if (!XQueryPointer(m_platform.display, m_xid, &root, &child, &root_x, &root_y, &x, &y, &mask)) return;
    XUngrabPointer(m_platform.display, CurrentTime);
    // A press seen through XInput2 grabbed the master pointer that way.
    if (m_pointer_device != 0) XIUngrabDevice(m_platform.display, m_pointer_device, CurrentTime);
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = m_xid;
    m.message_type = XInternAtom(m_platform.display, "_NET_WM_MOVERESIZE", False);
    m.format = 32;
    m.data.l[0] = root_x;
    m.data.l[1] = root_y;
    m.data.l[2] = direction;
    m.data.l[3] = Button1;
    m.data.l[4] = 1;  // a normal application
    XSendEvent(m_platform.display, DefaultRootWindow(m_platform.display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, reinterpret_cast<XEvent*>(&m));
    XFlush(m_platform.display);
  }
  void set_visible(bool show, bool take_focus) override {
    if (!show) {
      XUnmapWindow(m_platform.display, m_xid);
    } else {
      if (!take_focus) {
        // A user time of 0 asks the window manager not to focus it on mapping.
        long zero = 0;
        XChangeProperty(m_platform.display, m_xid, m_platform.wm.user_time, XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&zero), 1);
      }
      XMapRaised(m_platform.display, m_xid);
      if (take_focus) activate();
    }
    XFlush(m_platform.display);
  }

  Window xid() const { return m_xid; }
  quirn::WindowId id() const { return m_id; }
  /// The pointer is on an edge that resizes the window (its cursor says so).
  bool on_resize_edge() const { return m_edge_cursor.has_value(); }
  GlRenderer& renderer() const { return *m_renderer; }

  template <class C, class... A>
  auto call(C& slot, A&&... args) {
    // Take it out while it runs; put it back unless the window went away or
    // another was stored meanwhile.
    auto callback = std::move(slot);
    struct Restore {
      C& slot;
      C& callback;
      std::weak_ptr<bool> alive;
      ~Restore() {
        auto a = alive.lock();
        if (a && *a && !slot) slot = std::move(callback);
      }
    } restore{slot, callback, m_alive};
    using R = decltype(callback(std::forward<A>(args)...));
    if (!callback) return R();
    return callback(std::forward<A>(args)...);
  }

  void appearance_changed() { call(m_appearance); }


  // --- events ---

  void frame(bool force) {
    if (!m_mapped) return;
    m_frame_requested = false;
    force = force || std::exchange(m_force_next_frame, false);
    call(m_request_frame, quirn::RequestFrameOptions{force});
  }

  void force_next_frame() {
    m_force_next_frame = true;
    m_platform.loop->resume_frame_clock();
  }

  void handle(const XEvent& e) {
    switch (e.type) {
      case MapNotify:
        m_mapped = true;
        m_ever_mapped = true;
        report_visibility();
        break;
      case UnmapNotify:
        m_mapped = false;
        report_visibility();
        break;
      case DestroyNotify:
        if (e.xdestroywindow.window == m_xid) destroyed_elsewhere();
        break;
      case PropertyNotify:
        if (e.xproperty.atom == m_platform.wm.state) state_changed();
        break;
      case Expose:
        if (e.xexpose.count == 0) frame(true);
        break;
      case ConfigureNotify: configure(e.xconfigure); break;
      case KeyPress:
      case KeyRelease:
        // A key press of keycode 0 is the input method's: the text it commits.
        if (e.type == KeyPress && m_ic && e.xkey.keycode == 0) {
          XKeyEvent key = e.xkey;
          if (std::optional<std::string> text = commit_lookup(key)) {
            key_input(static_cast<std::uint32_t>(e.xkey.time), std::move(*text));
          }
          break;
        }
        if (m_platform.keyboard) {
          if (auto event = m_platform.keyboard->key_event(e.xkey.keycode, e.xkey.state, e.type == KeyPress)) {
            key_input(static_cast<std::uint32_t>(e.xkey.time), std::move(*event));
          }
        }
        break;
      case FocusIn:
      case FocusOut:
        // Detail NotifyPointer only says the pointer lies in the window while
        // the focus is the pointer's root: a window manager passes through
        // that while it unmaps a minimised window, and no FocusOut follows
        // once the window is gone; the window never held the focus.
        if ((e.xfocus.mode == NotifyNormal || e.xfocus.mode == NotifyWhileGrabbed) &&
            e.xfocus.detail != NotifyPointer) {
          bool active = e.type == FocusIn;
          // The keys typed before the focus went are this window's: a press
          // they wait for went elsewhere.
          if (!active && !m_platform.held_keys.empty()) {
            std::weak_ptr<bool> alive = m_alive;
            m_platform.release_all_held_keys();
            if (alive.expired()) return;
          }
          if (active != m_active) {
            m_active = active;
            m_accessibility.set_window_focused(active);
            if (m_ic) {
              if (active) {
                XSetICFocus(m_ic);
              } else {
                XUnsetICFocus(m_ic);
              }
            }
            if (!active) {
              m_clicks.reset();
              show_hidden_cursor();
            }
            if (active) set_urgency(false);
            // The first modifier change after focus is always reported.
            if (active && m_platform.keyboard) m_platform.keyboard->reset();
            call(m_active_change, active);
          }
        }
        break;
      case ClientMessage:
        if (e.xclient.message_type == m_platform.wm_protocols &&
            static_cast<Atom>(e.xclient.data.l[0]) == m_platform.wm_delete_window) {
          close_requested();
        } else {
          drag_message(e.xclient);
        }
        break;
      case SelectionNotify:
        if (e.xselection.selection == m_platform.xdnd.selection) drag_files_arrived(e.xselection);
        break;
      case ButtonPress:
      case ButtonRelease: button(e.xbutton); break;
      case MotionNotify: {
        m_hovered = true;
        m_pointer_inside = true;
        show_hidden_cursor();
        if (m_edges_resize) show_edge_cursor(e.xmotion.x, e.xmotion.y);
        quirn::Point at = logical(e.xmotion.x, e.xmotion.y);
        input(quirn::MouseMoveEvent{at, held_button(e.xmotion.state), modifiers_of(e.xmotion.state)});
        break;
      }
      case EnterNotify:
        // Scroll valuators may have moved while the pointer was elsewhere.
        m_platform.scroll.forget_positions();
        m_pointer_inside = true;
        break;
      case LeaveNotify:
        m_hovered = false;
        // A grab (the manager's, for a click it looks at first) leaves the
        // pointer where it is.
        m_pointer_inside = e.xcrossing.mode == NotifyGrab && m_pointer_inside;
        show_hidden_cursor();
        if (e.xcrossing.mode == NotifyNormal) {
          quirn::Point at = logical(e.xcrossing.x, e.xcrossing.y);
          input(quirn::MouseExitEvent{at, held_button(e.xcrossing.state), modifiers_of(e.xcrossing.state)});
        }
        break;
      default: break;
    }
  }

  /// Pointer events of XInput2 (selected for the master devices, so the
  /// server sends them instead of the core ones): buttons, motion with the
  /// scroll valuators of touchpads and smooth wheels, and XI 2.4 pinches.
  void handle_xi(int type, const void* data) {
    if (type == XI_GesturePinchBegin || type == XI_GesturePinchUpdate || type == XI_GesturePinchEnd) {
      const auto& g = *static_cast<const XIGesturePinchEvent*>(data);
      const quirn::Point at = logical(g.event_x, g.event_y);
      const quirn::Modifiers mods = modifiers_of(static_cast<unsigned>(g.mods.effective));
      if (type == XI_GesturePinchBegin) {
        input(m_pinch.begin(at, mods));
      } else if (type == XI_GesturePinchUpdate) {
        if (auto event = m_pinch.update(at, mods, g.scale)) input(*event);
      } else if (auto event = m_pinch.end(at, mods)) {
        input(*event);
      }
      return;
    }
    const auto& d = *static_cast<const XIDeviceEvent*>(data);
    m_pointer_device = d.deviceid;
    const int x = static_cast<int>(std::floor(d.event_x));
    const int y = static_cast<int>(std::floor(d.event_y));
    const auto state = static_cast<unsigned>(d.mods.effective);
    if (type == XI_Motion) {
      std::vector<std::pair<int, double>> values = valuators_of(d.valuators);
      // Scrolling, or another valuator, may leave the pointer where it was:
      // then it did not move, as with core events.
      const bool moved = m_last_xi_position != std::pair{x, y};
      m_last_xi_position = std::pair{x, y};
      m_pointer_inside = true;
      if (auto scrolled = m_platform.scroll.motion(d.sourceid, values)) {
        std::weak_ptr<bool> alive = m_alive;
        input(quirn::ScrollWheelEvent{logical(d.event_x, d.event_y), {quirn::ScrollDelta::Unit::Pixels, *scrolled},
                                      modifiers_of(state)});
        if (alive.expired()) return;
      }
      if (!moved) return;
      // As a core motion: the pointer is over the window and shows again.
      m_hovered = true;
      show_hidden_cursor();
      if (m_edges_resize) show_edge_cursor(x, y);
      input(quirn::MouseMoveEvent{logical(d.event_x, d.event_y), held_button(d.buttons), modifiers_of(state)});
      return;
    }
    if (type != XI_ButtonPress && type != XI_ButtonRelease) return;
    // Wheel presses the server makes up from a scroll valuator are already
    // reported as that valuator's pixels.
    if (d.detail >= 4 && d.detail <= 7 && (d.flags & XIPointerEmulated) != 0 &&
        m_platform.scroll.scrolls_smoothly(d.sourceid)) {
      return;
    }
    XButtonEvent b{};
    b.type = type == XI_ButtonPress ? ButtonPress : ButtonRelease;
    b.x = x;
    b.y = y;
    b.state = state;
    b.button = static_cast<unsigned>(d.detail);
    b.time = d.time;
    button(b, logical(d.event_x, d.event_y));
  }

  std::uint64_t draws() const { return m_draws; }
  /// Another client destroyed the window (a request found it gone): it
  /// ends as after its DestroyNotify.
  void gone_elsewhere() { destroyed_elsewhere(); }

  /// Whether the pointer was last seen over the window.
  bool hovered() const { return m_hovered; }
  /// Whether the pointer is over the window, also while another client
  /// grabs it there.
  bool pointer_inside() const { return m_pointer_inside; }
  /// Key input of this window, given now: a key event, or the text the
  /// input method committed.
  void deliver_key(const LinuxPlatform::State::KeyInput& key) {
    if (const auto* event = std::get_if<quirn::PlatformInput>(&key)) {
      input(*event);
      return;
    }
    m_preedit.clear();
    if (m_input_handler) m_input_handler->replace_text_in_range(std::nullopt, std::get<std::string>(key));
  }
  bool cursor_hidden() const { return m_cursor_hidden; }
  /// Typing hides the pointer over this window.
  void hide_cursor() {
    XDefineCursor(m_platform.display, m_xid, m_platform.blank());
    m_cursor_hidden = true;
    XFlush(m_platform.display);
  }
  /// The pointer shows again, with the cursor the window would have now.
  void show_hidden_cursor() {
    m_platform.cursor_shown = true;
    if (!m_cursor_hidden) return;
    m_cursor_hidden = false;
    const std::optional<quirn::CursorStyle> shown = m_edge_cursor ? m_edge_cursor : m_platform.cursor_style;
    if (shown) {
      XDefineCursor(m_platform.display, m_xid, m_platform.cursor_for(*shown));
    } else {
      XUndefineCursor(m_platform.display, m_xid);
    }
    XFlush(m_platform.display);
  }

 private:
  quirn::Point logical(double x, double y) const {
    return {static_cast<float>(x / m_platform.scale), static_cast<float>(y / m_platform.scale)};
  }

  quirn::Point logical(int x, int y) const {
    return {static_cast<float>(x) / m_platform.scale, static_cast<float>(y) / m_platform.scale};
  }

  void input(const quirn::PlatformInput& event) { call(m_input, event); }

  // --- the input method ---

  /// The text the input method commits with a key press of its own.
  /// Input of a key, given now or kept until the press before it is given.
  void key_input(std::uint32_t time, LinuxPlatform::State::KeyInput input) {
    if (m_platform.hold_key(m_xid, time, input)) return;
    deliver_key(input);
  }

  /// The text the input method committed with a key of keycode 0.
  std::optional<std::string> commit_lookup(XKeyEvent& key) {
    char small[64];
    std::string text;
    KeySym sym = NoSymbol;
    Status status = 0;
    int n = Xutf8LookupString(m_ic, &key, small, sizeof small, &sym, &status);
    if (status == XBufferOverflow) {
      text.resize(static_cast<std::size_t>(n));
      n = Xutf8LookupString(m_ic, &key, text.data(), n, &sym, &status);
    } else if (n > 0) {
      text.assign(small, static_cast<std::size_t>(n));
    }
    if ((status != XLookupChars && status != XLookupBoth) || n <= 0) return std::nullopt;
    text.resize(static_cast<std::size_t>(n));
    return text;
  }

  static int preedit_start(XIC, XPointer client, XPointer) {
    reinterpret_cast<X11Window*>(client)->m_preedit.clear();
    return -1;  // no limit on the composition's length
  }
  static void preedit_done(XIC, XPointer client, XPointer) { reinterpret_cast<X11Window*>(client)->m_preedit.clear(); }
  /// The method changed part of the composition: the editor shows it marked.
  static void preedit_draw(XIC, XPointer client, XIMPreeditDrawCallbackStruct* draw) {
    auto* self = reinterpret_cast<X11Window*>(client);
    std::u32string& text = self->m_preedit;
    const std::size_t first = std::min<std::size_t>(static_cast<std::size_t>(std::max(0, draw->chg_first)), text.size());
    const std::size_t length =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(0, draw->chg_length)), text.size() - first);
    std::u32string inserted;
    if (draw->text != nullptr) {
      if (draw->text->encoding_is_wchar) {
        for (unsigned short i = 0; i < draw->text->length && draw->text->string.wide_char; ++i) {
          inserted.push_back(static_cast<char32_t>(draw->text->string.wide_char[i]));
        }
      } else if (draw->text->string.multi_byte != nullptr) {
        // The method's locale is UTF-8 (see open_input_method).
        const std::string_view bytes(draw->text->string.multi_byte);
        for (std::size_t i = 0; i < bytes.size();) {
          char32_t c = 0;
          i += quirn::decode_utf8_at(bytes, i, c);
          inserted.push_back(c);
        }
      }
    }
    text.replace(first, length, inserted);
    self->show_preedit(static_cast<std::size_t>(std::max(0, draw->caret)));
  }
  static void preedit_caret(XIC, XPointer client, XIMPreeditCaretCallbackStruct* caret) {
    auto* self = reinterpret_cast<X11Window*>(client);
    if (caret->direction == XIMAbsolutePosition) self->show_preedit(static_cast<std::size_t>(std::max(0, caret->position)));
  }
  void show_preedit(std::size_t caret) {
    if (!m_input_handler) return;
    std::string utf8;
    std::size_t caret16 = 0;
    for (std::size_t i = 0; i < m_preedit.size(); ++i) {
      if (i == caret) caret16 = quirn::utf16_length(utf8);
      base::append_utf8(utf8, m_preedit[i]);
    }
    if (caret >= m_preedit.size()) caret16 = quirn::utf16_length(utf8);
    if (m_preedit.empty()) {
      // The composition was taken back.
      m_input_handler->replace_text_in_range(std::nullopt, "");
    } else {
      m_input_handler->replace_and_mark_text_in_range(std::nullopt, utf8, quirn::Utf16Range{caret16, caret16});
    }
  }

  void configure(const XConfigureEvent& c) {
    // A window manager's frame is the parent: a real event's position is
    // the frame's own, a synthetic one (the manager's) is on the screen.
    int x = c.x;
    int y = c.y;
    if (!c.send_event) {
      Window child = 0;
      XTranslateCoordinates(m_platform.display, m_xid, DefaultRootWindow(m_platform.display), 0, 0, &x, &y, &child);
    }
    std::weak_ptr<bool> alive = m_alive;
    quirn::Point origin = logical(x, y);
    const bool moved = origin.x != m_origin.x || origin.y != m_origin.y;
    const bool resized = c.width != m_renderer->width() || c.height != m_renderer->height();
    m_origin = origin;
    if (resized) {
      auto done = m_renderer->resize(c.width, c.height);
      if (!done) k_window_log.error(done.error().message);
      m_size = {static_cast<float>(c.width) / m_platform.scale, static_cast<float>(c.height) / m_platform.scale};
    }
    if (moved || resized) m_windowed_candidate = m_kind == quirn::WindowBoundsKind::Windowed && !m_restore_pinned;
    if (moved) call(m_moved);
    if (resized && !alive.expired()) call(m_resize, m_size, m_platform.scale);
  }

 public:
  /// After a batch of events: a windowed rectangle seen in it becomes the
  /// one to restore, unless the window manager has meanwhile maximised the
  /// window (it may configure before it says so).
  void settle_restore_bounds() {
    if (!std::exchange(m_windowed_candidate, false)) return;
    if (read_kind() != quirn::WindowBoundsKind::Windowed) return;
    m_restore = bounds();
  }

 private:
  quirn::WindowBoundsKind read_kind() const {
    if (has_state(m_platform.wm.fullscreen)) return quirn::WindowBoundsKind::Fullscreen;
    if (has_state(m_platform.wm.maximized_vert) && has_state(m_platform.wm.maximized_horz)) {
      return quirn::WindowBoundsKind::Maximized;
    }
    return quirn::WindowBoundsKind::Windowed;
  }

  /// The program asks to leave the windowed state: what it returns to is
  /// the rectangle of this moment.
  void pin_restore_bounds() {
    if (m_kind != quirn::WindowBoundsKind::Windowed) return;
    m_restore = bounds();
    m_restore_pinned = true;
    m_windowed_candidate = false;
  }

  void state_changed() {
    const quirn::WindowBoundsKind kind = read_kind();
    if (kind == m_kind) return;
    m_kind = kind;
    if (kind != quirn::WindowBoundsKind::Windowed) {
      // A rectangle configured in this batch was the new state's.
      m_windowed_candidate = false;
    } else {
      m_restore_pinned = false;
    }
    call(m_moved);
  }

  void set_urgency(bool on) {
    XWMHints* hints = XGetWMHints(m_platform.display, m_xid);
    if (!hints && !on) return;
    if (!hints) hints = XAllocWMHints();
    const bool was = (hints->flags & XUrgencyHint) != 0;
    if (was != on) {
      hints->flags = on ? hints->flags | XUrgencyHint : hints->flags & ~XUrgencyHint;
      XSetWMHints(m_platform.display, m_xid, hints);
    }
    XFree(hints);
  }

  void report_visibility() {
    if (!m_reported_hidden || *m_reported_hidden == is_hidden()) return;
    m_reported_hidden = is_hidden();
    call(m_visibility, *m_reported_hidden);
  }

  /// The window's _NET_WM_STATE atoms (the manager writes them; a list of
  /// another type or format, or longer than 64, counts as none).
  std::vector<long> state_atoms() const {
    return read_property32(m_platform.display, m_xid, m_platform.wm.state, XA_ATOM, k_max_state_atoms)
        .value_or(std::vector<long>{});
  }

  bool has_state(Atom state) const {
    std::vector<long> atoms = state_atoms();
    return std::find(atoms.begin(), atoms.end(), static_cast<long>(state)) != atoms.end();
  }

  void send_to_root(Atom type, long l0, long l1, long l2, long l3 = 0) {
    XClientMessageEvent m{};
    m.type = ClientMessage;
    m.window = m_xid;
    m.message_type = type;
    m.format = 32;
    m.data.l[0] = l0;
    m.data.l[1] = l1;
    m.data.l[2] = l2;
    m.data.l[3] = l3;
    XSendEvent(m_platform.display, DefaultRootWindow(m_platform.display), False,
               SubstructureRedirectMask | SubstructureNotifyMask, reinterpret_cast<XEvent*>(&m));
  }

  /// Adds (1), removes (0) or toggles (2) up to two _NET_WM_STATE atoms. A
  /// window never shown has no manager yet: the property itself carries the
  /// state, which the manager reads when the window is first shown.
  void change_state(long action, Atom first, Atom second) {
    if (!m_ever_mapped) {
      std::vector<long> atoms = state_atoms();
      for (Atom state : {first, second}) {
        if (state == None) continue;
        auto found = std::find(atoms.begin(), atoms.end(), static_cast<long>(state));
        const bool present = found != atoms.end();
        if (present && action != 1) atoms.erase(found);
        if (!present && action != 0) atoms.push_back(static_cast<long>(state));
      }
      XChangeProperty(m_platform.display, m_xid, m_platform.wm.state, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
      XFlush(m_platform.display);
      return;
    }
    send_to_root(m_platform.wm.state, action, static_cast<long>(first), static_cast<long>(second), 1);
    XFlush(m_platform.display);
  }

  // --- files dragged in (XDND) ---
  //
  // "Entered" goes out once the file list has arrived (it is asked for as
  // soon as the drag enters), at the latest together with the drop; moves
  // before that only update the position. Only copying is offered.

  struct Drag {
    Window source = 0;
    bool offers_files = false;
    bool list_arrived = false;
    bool entered = false;
    bool dropped = false;
    quirn::Point position;
    std::vector<std::string> paths;
  };

  void drag_message(const XClientMessageEvent& m) {
    const LinuxPlatform::State::Xdnd& x = m_platform.xdnd;
    auto source = static_cast<Window>(m.data.l[0]);
    if (m.message_type == x.enter) {
      m_drag = Drag{};
      m_drag->source = source;
      bool more = (m.data.l[1] & 1) != 0;
      std::vector<Atom> types;
      if (more) {
        types = type_list(source);
      } else {
        for (int i = 2; i < 5; ++i) {
          if (m.data.l[i]) types.push_back(static_cast<Atom>(m.data.l[i]));
        }
      }
      m_drag->offers_files = std::find(types.begin(), types.end(), x.uri_list) != types.end();
      if (m_drag->offers_files) {
        XConvertSelection(m_platform.display, x.selection, x.uri_list, x.selection, m_xid, CurrentTime);
      }
    } else if (m.message_type == x.position && m_drag && m_drag->source == source) {
      int root_x = static_cast<int>((m.data.l[2] >> 16) & 0xFFFF), root_y = static_cast<int>(m.data.l[2] & 0xFFFF);
      int x_in = 0, y_in = 0;
      Window child = 0;
      XTranslateCoordinates(m_platform.display, DefaultRootWindow(m_platform.display), m_xid, root_x, root_y, &x_in,
                            &y_in, &child);
      m_drag->position = logical(x_in, y_in);
      send_status(source, m_drag->offers_files);
      if (m_drag->entered) {
        input(quirn::FileDropEvent{quirn::FileDropEvent::Phase::Pending, m_drag->position, {}});
      }
    } else if (m.message_type == x.leave && m_drag && m_drag->source == source) {
      bool entered = m_drag->entered;
      m_drag.reset();
      if (entered) input(quirn::FileDropEvent{quirn::FileDropEvent::Phase::Exited, {}, {}});
    } else if (m.message_type == x.drop && m_drag && m_drag->source == source) {
      m_drag->dropped = true;
      if (!m_drag->offers_files) {
        finish_drop(false);
      } else if (m_drag->list_arrived) {
        if (m_drag->paths.empty()) {
          finish_drop(false);
        } else {
          submit_drop();
        }
      }  // else the drop completes when the list arrives
    }
    XFlush(m_platform.display);
  }

  /// The source's XdndTypeList: 32-bit atoms only, at most 256 of them
  /// (none when the source wrote something else or is gone).
  std::vector<Atom> type_list(Window source) {
    std::vector<Atom> types;
    if (std::optional<std::vector<long>> atoms =
            read_property32(m_platform.display, source, m_platform.xdnd.type_list, XA_ATOM, k_max_drag_types)) {
      for (long atom : *atoms) types.push_back(static_cast<Atom>(atom));
    }
    return types;
  }

  void send_status(Window source, bool accept) {
    XClientMessageEvent reply{};
    reply.type = ClientMessage;
    reply.display = m_platform.display;
    reply.window = source;
    reply.message_type = m_platform.xdnd.status;
    reply.format = 32;
    reply.data.l[0] = static_cast<long>(m_xid);
    reply.data.l[1] = accept ? 3 : 2;  // accept, and send every move
    reply.data.l[4] = accept ? static_cast<long>(m_platform.xdnd.action_copy) : 0;
    XSendEvent(m_platform.display, source, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  }

  void drag_files_arrived(const XSelectionEvent& e) {
    if (!m_drag || e.target != m_platform.xdnd.uri_list) return;
    std::string list;
    if (e.property != None) {
      // The list is text: 8-bit, at most 4 MiB.
      if (std::optional<Property8> read =
              read_property8(m_platform.display, m_xid, e.property, k_max_drag_list, AfterRead::Delete)) {
        list = std::move(read->bytes);
      }
    }
    m_drag->paths = file_paths_of_uri_list(list);
    m_drag->list_arrived = true;
    if (m_drag->paths.empty()) {
      if (m_drag->dropped) finish_drop(false);
      return;
    }
    m_drag->entered = true;
    input(quirn::FileDropEvent{quirn::FileDropEvent::Phase::Entered, m_drag->position, m_drag->paths});
    if (m_drag && m_drag->dropped) submit_drop();
  }

  void submit_drop() {
    if (!m_drag->entered) {
      m_drag->entered = true;
      input(quirn::FileDropEvent{quirn::FileDropEvent::Phase::Entered, m_drag->position, m_drag->paths});
      if (!m_drag) return;
    }
    input(quirn::FileDropEvent{quirn::FileDropEvent::Phase::Submit, m_drag->position, {}});
    if (m_drag) finish_drop(true);
  }

  void finish_drop(bool accepted) {
    XClientMessageEvent done{};
    done.type = ClientMessage;
    done.display = m_platform.display;
    done.window = m_drag->source;
    done.message_type = m_platform.xdnd.finished;
    done.format = 32;
    done.data.l[0] = static_cast<long>(m_xid);
    done.data.l[1] = accepted ? 1 : 0;
    done.data.l[2] = accepted ? static_cast<long>(m_platform.xdnd.action_copy) : 0;
    XSendEvent(m_platform.display, m_drag->source, False, NoEventMask, reinterpret_cast<XEvent*>(&done));
    XFlush(m_platform.display);
    m_drag.reset();
  }

  /// Another client destroyed the window: it is gone whatever the
  /// should-close callback answers, so the callback only gets to settle what
  /// the window held, and the framework drops the window as after a close.
  void destroyed_elsewhere() {
    if (m_destroyed) return;
    m_destroyed = true;
    m_mapped = false;
    std::weak_ptr<bool> alive = m_alive;
    if (m_should_close) (void)call(m_should_close);
    if (alive.expired() || !*alive.lock()) return;
    auto close = std::move(m_close);
    if (close) close();
  }

  void close_requested() {
    std::weak_ptr<bool> alive = m_alive;
    bool may_close = m_should_close ? call(m_should_close) : true;
    if (!may_close || alive.expired() || !*alive.lock()) return;
    // The framework drops this window in answer; nothing is touched after.
    auto close = std::move(m_close);
    if (close) close();
  }

  /// The _NET_WM_MOVERESIZE direction of the edge or corner under a point
  /// (device pixels in the window), if it is near one and resizing applies.
  std::optional<long> edge_at(int x, int y) const {
    if (!m_edges_resize || m_kind != quirn::WindowBoundsKind::Windowed) return std::nullopt;
    const int border = static_cast<int>(std::lround(k_resize_border * m_platform.scale));
    const int width = m_renderer->width();
    const int height = m_renderer->height();
    const bool left = x < border, right = x >= width - border, top = y < border, bottom = y >= height - border;
    if (top && left) return 0;
    if (top && right) return 2;
    if (bottom && right) return 4;
    if (bottom && left) return 6;
    if (top) return 1;
    if (right) return 3;
    if (bottom) return 5;
    if (left) return 7;
    return std::nullopt;
  }

  void show_edge_cursor(int x, int y) {
    static constexpr quirn::CursorStyle k_edge_cursors[] = {
        quirn::CursorStyle::ResizeUpLeftDownRight, quirn::CursorStyle::ResizeUpDown,
        quirn::CursorStyle::ResizeUpRightDownLeft, quirn::CursorStyle::ResizeLeftRight,
        quirn::CursorStyle::ResizeUpLeftDownRight, quirn::CursorStyle::ResizeUpDown,
        quirn::CursorStyle::ResizeUpRightDownLeft, quirn::CursorStyle::ResizeLeftRight};
    std::optional<long> edge = edge_at(x, y);
    std::optional<quirn::CursorStyle> wanted;
    if (edge) wanted = k_edge_cursors[*edge];
    if (wanted == m_edge_cursor) return;
    m_edge_cursor = wanted;
    // Off the edges the platform's cursor comes back.
    std::optional<quirn::CursorStyle> shown = wanted ? wanted : m_platform.cursor_style;
    if (shown) {
      XDefineCursor(m_platform.display, m_xid, m_platform.cursor_for(*shown));
    } else {
      XUndefineCursor(m_platform.display, m_xid);
    }
  }

  /// How close to an edge a press resizes an undecorated window (logical pixels).
  static constexpr float k_resize_border = 6.0f;

  void button(const XButtonEvent& b, std::optional<quirn::Point> precise = std::nullopt) {
    // Keys typed after a press wait for it (they are given once it has been
    // handled), and those typed while its button was down for the release.
    if (b.button < 4 || b.button > 7) {
      std::weak_ptr<bool> alive = m_alive;
      if (b.type == ButtonPress) {
        m_platform.pointer_pressed(static_cast<std::uint32_t>(b.time));
      } else {
        m_platform.pointer_released(static_cast<std::uint32_t>(b.time));
      }
      if (alive.expired()) return;
    }
    if (b.type == ButtonPress && b.button == Button1) {
      if (std::optional<long> edge = edge_at(b.x, b.y)) {
        // The edge is the window layer's: the press goes to the window
        // manager, not to the view.
        move_resize(*edge);
        return;
      }
    }
    quirn::Point at = precise.value_or(logical(b.x, b.y));
    quirn::Modifiers mods = modifiers_of(b.state);
    if (std::optional<quirn::MouseButton> which = button_of(b.button)) {
      if (b.type == ButtonPress) {
        auto now = quirn::Instant(std::chrono::milliseconds(b.time));
        m_click_count = m_clicks.press(*which, at, now);
        input(quirn::MouseDownEvent{*which, at, mods, m_click_count});
      } else {
        input(quirn::MouseUpEvent{*which, at, mods, m_click_count});
      }
      return;
    }
    if (b.type != ButtonPress) return;
    quirn::Point lines;
    switch (b.button) {
      case 4: lines.y = k_lines_per_notch; break;
      case 5: lines.y = -k_lines_per_notch; break;
      case 6: lines.x = k_lines_per_notch; break;
      case 7: lines.x = -k_lines_per_notch; break;
      default: return;
    }
    input(quirn::ScrollWheelEvent{at, {quirn::ScrollDelta::Unit::Lines, lines}, mods});
  }

  LinuxPlatform::State& m_platform;
  quirn::WindowId m_id;
  Window m_xid;
  std::unique_ptr<GlRenderer> m_renderer;
  quirn::Size m_size;
  quirn::Point m_origin;
  bool m_active = false;
  std::shared_ptr<DialogOwner> m_dialog_owner;
  bool m_mapped = false;
  bool m_ever_mapped = false;
  /// The server destroyed the window for another client.
  bool m_destroyed = false;
  /// Undecorated and resizable: presses near the edges resize the window.
  bool m_edges_resize = false;
  /// Made with the 32-bit visual: its alpha reaches the compositor.
  bool m_with_alpha = false;
  /// A pop-up (banner) window, cut to its frame when nothing blends it.
  bool m_pop_up = false;
  /// A pop-up with its own title bar (a utility panel).
  bool m_panel = false;
  /// The window's bounding shape is the last frame's covered pixels.
  bool m_cut_out = false;
  /// The rectangles of that shape, to leave an unchanged shape alone.
  std::vector<XRectangle> m_cut;
  bool m_warned_opaque = false;
  quirn::WindowBackgroundAppearance m_background = quirn::WindowBackgroundAppearance::Opaque;
  /// The resize cursor shown over an edge, while the pointer is on one.
  std::optional<quirn::CursorStyle> m_edge_cursor;
  bool m_hovered = false;
  bool m_pointer_inside = false;
  bool m_cursor_hidden = false;
  bool m_frame_requested = false;
  quirn::WindowBoundsKind m_kind = quirn::WindowBoundsKind::Windowed;
  /// The rectangle a maximised or full-screen window returns to.
  quirn::Bounds m_restore;
  /// Set while the program's own maximise or full screen is under way: the
  /// rectangle of that moment stays the one to restore.
  bool m_restore_pinned = false;
  /// A windowed rectangle arrived in the current batch of events.
  bool m_windowed_candidate = false;
  std::optional<bool> m_reported_hidden;
  bool m_force_next_frame = false;
  std::optional<Drag> m_drag;
  std::uint64_t m_draws = 0;
  quirn::ClickCounter m_clicks;
  int m_click_count = 1;
  PinchTracker m_pinch;
  /// The master pointer of the last XInput2 event, and where it was.
  int m_pointer_device = 0;
  std::optional<std::pair<int, int>> m_last_xi_position;
  std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
  quirn::AccessibilityAdapter m_accessibility;
  std::shared_ptr<quirn::InputHandler> m_input_handler;
  XIC m_ic = nullptr;
  XIMStyle m_ic_style = 0;
  XIMCallback m_preedit_start{}, m_preedit_done{}, m_preedit_draw{}, m_preedit_caret{};
  std::u32string m_preedit;
  std::optional<XPoint> m_spot;
  quirn::Callback<void(quirn::RequestFrameOptions)> m_request_frame;
  quirn::Callback<quirn::DispatchEventResult(const quirn::PlatformInput&)> m_input;
  quirn::Callback<void(bool)> m_active_change;
  quirn::Callback<void(quirn::Size, float)> m_resize;
  quirn::Callback<void()> m_moved;
  quirn::Callback<void(bool)> m_visibility;
  quirn::Callback<bool()> m_should_close;
  quirn::Callback<void()> m_close;
  quirn::Callback<void()> m_appearance;
};

namespace {

struct ThemedCursor {
  const char* name;
  unsigned font_shape;
};

ThemedCursor cursor_shape(quirn::CursorStyle style) {
  using S = quirn::CursorStyle;
  switch (style) {
    case S::Arrow: return {"default", XC_left_ptr};
    case S::IBeam: return {"text", XC_xterm};
    case S::Crosshair: return {"crosshair", XC_crosshair};
    case S::ClosedHand: return {"grabbing", XC_fleur};
    case S::OpenHand: return {"grab", XC_hand1};
    case S::PointingHand: return {"pointer", XC_hand2};
    case S::ResizeLeft: return {"w-resize", XC_left_side};
    case S::ResizeRight: return {"e-resize", XC_right_side};
    case S::ResizeLeftRight: return {"ew-resize", XC_sb_h_double_arrow};
    case S::ResizeUp: return {"n-resize", XC_top_side};
    case S::ResizeDown: return {"s-resize", XC_bottom_side};
    case S::ResizeUpDown: return {"ns-resize", XC_sb_v_double_arrow};
    case S::ResizeUpLeftDownRight: return {"nwse-resize", XC_bottom_right_corner};
    case S::ResizeUpRightDownLeft: return {"nesw-resize", XC_bottom_left_corner};
    case S::ResizeColumn: return {"col-resize", XC_sb_h_double_arrow};
    case S::ResizeRow: return {"row-resize", XC_sb_v_double_arrow};
    case S::IBeamCursorForVerticalLayout: return {"vertical-text", XC_xterm};
    case S::OperationNotAllowed: return {"not-allowed", XC_X_cursor};
    case S::DragLink: return {"alias", XC_hand2};
    case S::DragCopy: return {"copy", XC_plus};
  }
  return {"default", XC_left_ptr};
}

}  // namespace

const char* cursor_name(quirn::CursorStyle style) { return cursor_shape(style).name; }

Cursor LinuxPlatform::State::blank() {
  if (blank_cursor != None) return blank_cursor;
  char bits[1] = {0};
  Pixmap empty = XCreateBitmapFromData(display, DefaultRootWindow(display), bits, 1, 1);
  XColor black{};
  blank_cursor = XCreatePixmapCursor(display, empty, empty, &black, &black, 0, 0);
  XFreePixmap(display, empty);
  return blank_cursor;
}

Cursor LinuxPlatform::State::cursor_for(quirn::CursorStyle style) {
  auto found = cursors.find(style);
  if (found != cursors.end()) return found->second;
  ThemedCursor shape = cursor_shape(style);
  Cursor cursor = XcursorLibraryLoadCursor(display, shape.name);
  if (!cursor) {
    // No cursor theme (as under Xvfb): the core cursor font's shape, named
    // like the theme's so that tools and tests see which one it is.
    cursor = XCreateFontCursor(display, shape.font_shape);
    XFixesSetCursorName(display, cursor, shape.name);
  }
  cursors[style] = cursor;
  return cursor;
}

void LinuxPlatform::State::connection_lost() {
  display_lost = true;
  loop->set_x_fd(-1);
  loop->stop();
}

void LinuxPlatform::State::handle_pending_events() {
  if (!display || display_lost) return;
  // Several changes of one reconfiguration arrive together: one report.
  bool displays_moved = false;
  while (XPending(display) > 0) {
    // Xlib reads the connection only once its queue is empty: while events
    // wait, keymap changes that arrive are read at once and take the
    // server's keymap then, before the events ahead of them are handled
    // (which may take long).
    // A flood of events is handled as it comes, without the looks through
    // the queue (each change then takes the keymap when it is handled).
    const int queued = XEventsQueued(display, QueuedAlready);
    if (keyboard && queued <= k_max_scanned_queue && (queued > expected_queue || connection_readable(display))) {
      keyboard->read_queued_changes();
    }
    expected_queue = XEventsQueued(display, QueuedAlready) - 1;
    XEvent e;
    XNextEvent(display, &e);
    // The input method sees every event first; those it takes (a dead key,
    // a key of a composition) go no further.
    if (input_method && XFilterEvent(&e, None)) continue;
    if (keyboard) {
      KeyboardMap::XkbEventResult xkb = keyboard->handle_xkb_event(e);
      if (xkb == KeyboardMap::XkbEventResult::LayoutChanged) layout_changed();
      if (xkb != KeyboardMap::XkbEventResult::NotXkb) continue;
    }
    if (e.type == MappingNotify) {
      XRefreshKeyboardMapping(&e.xmapping);
      if (keyboard && e.xmapping.request == MappingKeyboard) keyboard->take_change();
      continue;
    }
    if (e.type == GenericEvent && e.xcookie.extension == xi_opcode) {
      if (XGetEventData(display, &e.xcookie)) {
        handle_xi_event(e.xcookie);
        XFreeEventData(display, &e.xcookie);
      }
      if (!held_keys.empty()) release_held_keys();
      continue;
    }
    if (display_event(e)) {
      displays_moved = true;
      continue;
    }
    if (clipboard && clipboard->handle(e)) continue;
    auto it = windows.find(e.xany.window);
    if (it != windows.end()) it->second->handle(e);
    // A press just handled may have been what keys waited for.
    if (!held_keys.empty()) release_held_keys();
  }
  for (const auto& [id, window] : windows) window->settle_restore_bounds();
  settle_gone_windows();
  if (displays_moved) report_displays_changed();
  // Every round of events looks for transfers whose requestor stopped reading.
  if (clipboard && !display_lost) clipboard->drop_stale_transfers();
}

void LinuxPlatform::State::settle_gone_windows() {
  std::vector<unsigned long> gone;
  {
    std::lock_guard lock(gone_mutex);
    gone.swap(gone_windows);
  }
  // Closing one window may close others: each is looked up again.
  for (unsigned long xid : gone) {
    auto it = windows.find(xid);
    if (it != windows.end()) it->second->gone_elsewhere();
  }
}

bool LinuxPlatform::State::display_event(XEvent& e) {
  if (e.type == PropertyNotify && e.xproperty.window == DefaultRootWindow(display)) {
    return e.xproperty.atom == net_workarea;
  }
  if (randr_event_base < 0) return false;
  if (e.type == randr_event_base + RRScreenChangeNotify) {
    XRRUpdateConfiguration(&e);
    return true;
  }
  return e.type == randr_event_base + RRNotify;
}

void LinuxPlatform::State::report_displays_changed() {
  // The frame clock follows the (new) first display's refresh.
  if (loop->frame_interval().count() != 0) {
    loop->set_frame_interval(read_refresh_interval(display).value_or(k_default_frame_interval));
  }
  // The callback may store its successor while it runs.
  quirn::Callback<void()> callback = std::exchange(displays_changed, nullptr);
  if (!callback) return;
  callback();
  if (!displays_changed) displays_changed = std::move(callback);
}

void LinuxPlatform::State::raw_press(const XIRawEvent& raw) {
  // Wheel notches and scrolling are not clicks: keys need not wait for them.
  if (raw.detail >= 4 && raw.detail <= 7) return;
  bool ours = false;
  for (const auto& [xid, window] : windows) ours = ours || (window->is_active() && window->pointer_inside());
  if (!ours) return;
  if (press_order.pressed(static_cast<std::uint32_t>(raw.time), dispatcher->now())) wake_at_hold_limit();
}

void LinuxPlatform::State::wake_at_hold_limit() {
  // The held keys and their windows are the interface thread's, and the
  // platform is taken down there: the limit is that thread's timer, run by
  // its loop and gone with it. A pool timer would reach into them from
  // another thread, and at the platform's end after the dispatcher went.
  quirn::Runnable expire = quirn::Runnable::from_fn([this, gone = std::weak_ptr(alive)] {
    if (gone.expired()) return;
    if (press_order.expire(dispatcher->now())) release_held_keys();
  });
  // Unwatched only before the loop watches its timers, when no key can be
  // held yet; the next event's handling looks at the limit anyway.
  (void)dispatcher->try_dispatch_on_main_thread_after(PressOrder::k_hold_limit, expire);
}

void LinuxPlatform::State::pointer_pressed(std::uint32_t time) {
  const bool keys_waited = !held_keys.empty() && !PressOrder::before(held_keys.back().time, time);
  if (press_order.given_press(time, keys_waited, dispatcher->now())) wake_at_hold_limit();
}

void LinuxPlatform::State::pointer_released(std::uint32_t time) {
  // Keys typed while the button was down come before its release.
  while (!held_keys.empty() && PressOrder::before(held_keys.front().time, time)) {
    HeldKey key = std::move(held_keys.front());
    held_keys.pop_front();
    auto it = windows.find(key.xid);
    if (it != windows.end()) it->second->deliver_key(key.input);
  }
  press_order.given_release(time);
}

bool LinuxPlatform::State::hold_key(Window xid, std::uint32_t time, KeyInput& input) {
  if (held_keys.empty() && !press_order.holds(time)) return false;
  if (held_keys.size() >= k_max_held_keys) {
    // Too much to wait with: everything goes now, this key after the others.
    release_all_held_keys();
    if (held_keys.empty()) return false;
  }
  held_keys.push_back({xid, time, std::move(input)});
  return true;
}

void LinuxPlatform::State::release_held_keys() {
  // A press that never came (the manager kept it) is waited for no longer.
  press_order.expire(dispatcher->now());
  while (!held_keys.empty() && !press_order.holds(held_keys.front().time)) {
    HeldKey key = std::move(held_keys.front());
    held_keys.pop_front();
    // A window closed meanwhile takes nothing.
    auto it = windows.find(key.xid);
    if (it != windows.end()) it->second->deliver_key(key.input);
  }
}

void LinuxPlatform::State::release_all_held_keys() {
  press_order.clear();
  release_held_keys();
}

void LinuxPlatform::State::handle_xi_event(XGenericEventCookie& cookie) {
  if (cookie.evtype == XI_RawButtonPress) {
    raw_press(*static_cast<const XIRawEvent*>(cookie.data));
    return;
  }
  if (cookie.evtype == XI_HierarchyChanged) {
    read_scroll_axes();
    return;
  }
  if (cookie.evtype == XI_DeviceChanged) {
    // Another device took over the cursor, or a device's axes changed.
    const auto* changed = static_cast<const XIDeviceChangedEvent*>(cookie.data);
    if (changed->reason == XIDeviceChange) read_scroll_axes();
    scroll.forget_positions();
    return;
  }
  Window target = None;
  if (cookie.evtype == XI_GesturePinchBegin || cookie.evtype == XI_GesturePinchUpdate ||
      cookie.evtype == XI_GesturePinchEnd) {
    target = static_cast<const XIGesturePinchEvent*>(cookie.data)->event;
  } else if (cookie.evtype == XI_ButtonPress || cookie.evtype == XI_ButtonRelease || cookie.evtype == XI_Motion) {
    target = static_cast<const XIDeviceEvent*>(cookie.data)->event;
  }
  auto it = windows.find(target);
  if (it != windows.end()) it->second->handle_xi(cookie.evtype, cookie.data);
}

void LinuxPlatform::State::read_scroll_axes() {
  scroll.forget_devices();
  int count = 0;
  XIDeviceInfo* devices = XIQueryDevice(display, XIAllDevices, &count);
  if (!devices) return;
  for (int i = 0; i < count; ++i) {
    std::vector<ScrollAxis> axes;
    for (int c = 0; c < devices[i].num_classes; ++c) {
      if (devices[i].classes[c]->type != XIScrollClass) continue;
      const auto* info = reinterpret_cast<const XIScrollClassInfo*>(devices[i].classes[c]);
      axes.push_back({info->number, info->scroll_type == XIScrollTypeHorizontal, info->increment});
    }
    if (!axes.empty()) scroll.set_axes(devices[i].deviceid, std::move(axes));
  }
  XIFreeDeviceInfo(devices);
}

void LinuxPlatform::State::select_pointer_events(Window xid) {
  if (xi_opcode < 0) return;
  unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
  XISetMask(bits, XI_ButtonPress);
  XISetMask(bits, XI_ButtonRelease);
  XISetMask(bits, XI_Motion);
  if (xi_minor >= 4) {
    XISetMask(bits, XI_GesturePinchBegin);
    XISetMask(bits, XI_GesturePinchUpdate);
    XISetMask(bits, XI_GesturePinchEnd);
  }
  XIEventMask mask{XIAllMasterDevices, static_cast<int>(sizeof bits), bits};
  XISelectEvents(display, xid, &mask, 1);
}

void LinuxPlatform::State::layout_changed() {
  // The callback may store its successor while it runs.
  quirn::Callback<void()> callback = std::exchange(keyboard_layout_change, nullptr);
  if (!callback) return;
  callback();
  if (!keyboard_layout_change) keyboard_layout_change = std::move(callback);
}

void LinuxPlatform::State::set_appearance(std::optional<ColorScheme> scheme) {
  const quirn::WindowAppearance next = appearance_of(scheme);
  if (next == appearance) return;
  appearance = next;
  // A callback may close windows: walk a copy of the ids.
  std::vector<Window> ids;
  for (const auto& [xid, window] : windows) ids.push_back(xid);
  for (Window xid : ids) {
    auto it = windows.find(xid);
    if (it != windows.end()) it->second->appearance_changed();
  }
}

quirn::KeyboardLayout LinuxPlatform::keyboard_layout() const {
  return m_state->keyboard ? m_state->keyboard->layout() : quirn::KeyboardLayout{};
}

std::shared_ptr<const quirn::KeyboardMapper> LinuxPlatform::keyboard_mapper() const {
  return std::make_shared<const quirn::KeyboardMapper>(m_state->keyboard ? m_state->keyboard->layout_keys()
                                                                          : quirn::us_layout_keys());
}

void LinuxPlatform::on_keyboard_layout_change(quirn::Callback<void()> callback) {
  m_state->keyboard_layout_change = std::move(callback);
}

namespace {

/// Window-manager hints of a kind, set before the window is mapped.
void apply_window_kind(LinuxPlatform::State& s, Window xid, quirn::WindowKind kind, bool own_title_bar) {
  auto set_atoms = [&](Atom property, std::initializer_list<Atom> values) {
    std::vector<long> list(values.begin(), values.end());
    XChangeProperty(s.display, xid, property, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(list.data()), static_cast<int>(list.size()));
  };
  if (kind == quirn::WindowKind::PopUp) {
    // A banner: above the others, out of the task bar, undecorated, never
    // focused, mapped without activation. One that draws its own title bar
    // is a small panel the user drags about (a utility window).
    set_atoms(s.wm.window_type, {own_title_bar ? s.wm.type_utility : s.wm.type_notification});
    set_atoms(s.wm.state, {s.wm.above, s.wm.skip_taskbar, s.wm.skip_pager});
    long motif[5] = {2, 0, 0, 0, 0};  // decorations given, none
    XChangeProperty(s.display, xid, s.wm.motif_hints, s.wm.motif_hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
    XWMHints* hints = XAllocWMHints();
    hints->flags = InputHint;
    hints->input = False;
    XSetWMHints(s.display, xid, hints);
    XFree(hints);
    long zero = 0;
    XChangeProperty(s.display, xid, s.wm.user_time, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(&zero), 1);
  } else if (kind == quirn::WindowKind::Dialog) {
    set_atoms(s.wm.window_type, {s.wm.type_dialog});
    set_atoms(s.wm.state, {s.wm.modal});
    // It belongs to the window that has the focus, if it is one of ours.
    Window focused = None;
    int revert = 0;
    XGetInputFocus(s.display, &focused, &revert);
    if (s.windows.contains(focused)) XSetTransientForHint(s.display, xid, focused);
  }
}

/// The asked origin as a program-given position (so a window manager keeps
/// it), the minimum size, and a maximised start.
void apply_placement(LinuxPlatform::State& s, Window xid, const quirn::WindowOptions& options, bool positioned, int x,
                     int y, int width, int height) {
  XSizeHints* hints = XAllocSizeHints();
  hints->flags = 0;
  if (positioned) {
    // The origin is the content's, as bounds report it: the manager's frame
    // goes around it, so a remembered position comes back unchanged.
    hints->flags |= PPosition | USPosition | PWinGravity;
    hints->x = x;
    hints->y = y;
    hints->win_gravity = StaticGravity;
  }
  hints->width = width;
  hints->height = height;
  if (!options.resizable) {
    hints->flags |= PMinSize | PMaxSize;
    hints->min_width = hints->max_width = width;
    hints->min_height = hints->max_height = height;
  } else if (options.min_size.width > 0 || options.min_size.height > 0) {
    hints->flags |= PMinSize;
    hints->min_width = static_cast<int>(std::lround(options.min_size.width * s.scale));
    hints->min_height = static_cast<int>(std::lround(options.min_size.height * s.scale));
  }
  XSetWMNormalHints(s.display, xid, hints);
  XFree(hints);
  if (options.maximized) {
    // Before mapping, the state is a property the window manager reads.
    std::vector<long> atoms{static_cast<long>(s.wm.maximized_vert), static_cast<long>(s.wm.maximized_horz)};
    XChangeProperty(s.display, xid, s.wm.state, XA_ATOM, 32, PropModeAppend,
                    reinterpret_cast<const unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }
}

}  // namespace

void LinuxPlatform::State::explain_default_display(const std::string& why) {
  if (std::exchange(explained_default_display, true)) return;
  k_log.warn("drawing on the default graphics adapter instead of the chosen one: ", why);
}

std::expected<std::shared_ptr<GlDevice>, GpuError> LinuxPlatform::State::create_device() {
  // The preferred adapter, when it is here, gets its own EGL device under
  // the X11 display; a user's own DRI_PRIME wins, and without an EGL that
  // places windows on a chosen device Mesa keeps its own pick.
  const quirn::GpuAdapterSelection::Attempt attempt = gpu_adapters->begin_creation();
  const EglAdapters found = find_adapters ? find_adapters() : find_egl_adapters();
  std::vector<quirn::GpuAdapterInfo> adapters;
  for (const GpuAdapterDevice& adapter : found.adapters) adapters.push_back(adapter.info);
  const AdapterPlan plan = plan_adapter(user_dri_prime, attempt, adapters, found.explicit_device_for_windows);
  const int screen = DefaultScreen(display);
  const Visual* alpha = alpha_visual;
  if (!alpha) {
    XVisualInfo info{};
    if (XMatchVisualInfo(display, screen, 32, TrueColor, &info)) alpha = info.visual;
  }
  const unsigned long visual_id = XVisualIDFromVisual(DefaultVisual(display, screen));
  const unsigned long alpha_id = alpha ? XVisualIDFromVisual(const_cast<Visual*>(alpha)) : 0;
  std::optional<std::size_t> opened = plan.adapter;
  auto device = GlDevice::create_for_x11(display, visual_id, alpha_id,
                                         opened ? found.adapters[*opened].egl_device : nullptr);
  if (!device && opened) {
    explain_default_display(device.error().message);
    opened.reset();
    device = GlDevice::create_for_x11(display, visual_id, alpha_id);
  }
  if (!device) return device;
  const quirn::GpuAdapterInfo active = active_adapter(opened, adapters, (*device)->specs().device_name);
  if (active.identity != attempt.preferred) {
    // Mesa's default may be the chosen adapter anyway; said only when not.
    if (plan.reason == DefaultDisplayReason::UserDriPrime) {
      explain_default_display("DRI_PRIME is set in the environment and wins");
    } else if (plan.reason == DefaultDisplayReason::NoExplicitDevice) {
      explain_default_display("this EGL cannot open X11 windows on a chosen device (no EGL_EXT_explicit_device)");
    }
  }
  k_log.info("Using GPU: ", active.name);
  gpu_adapters->record_created(attempt, active);
  return device;
}

void LinuxPlatform::State::recreate_devices(const char* why) {
  k_log.info("re-creating the OpenGL device: ", why);
  // The display's EGL state goes with the last reference to the device, so
  // every renderer lets go of it first; the new device initialises the
  // display again, on the adapter chosen now.
  for (const auto& [xid, window] : windows) window->renderer().detach();
  device.reset();
  std::optional<GpuError> last;
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (attempt > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 + attempt * 10));
    auto created = create_device();
    std::expected<void, GpuError> step;
    if (!created) {
      step = std::unexpected(created.error());
    } else {
      device = *created;
      for (const auto& [xid, window] : windows) {
        step = window->renderer().attach(device);
        if (!step) break;
      }
    }
    if (step) {
      k_log.info("OpenGL device re-created");
      // Every window draws its next frame although no view changed.
      for (const auto& [xid, window] : windows) window->force_next_frame();
      return;
    }
    last = GpuError{"Failed to recreate the OpenGL device: " + step.error().message};
    k_log.error(last->message);
    for (const auto& [xid, window] : windows) window->renderer().detach();
    device.reset();
  }
  quirn::fatal("Device lost: OpenGL renderer failed to recover from lost device after multiple attempts: ",
               last->message);
}

void LinuxPlatform::State::frame_due() {
  if (display_lost) return;
  // A new adapter choice (or a renderer asking for new devices) is taken
  // here, at the frame clock, before any window draws.
  if (device && gpu_adapters->take_recreate_request()) recreate_devices("another graphics adapter was chosen");
  // A frame callback may close a window, so walk a copy of the ids.
  std::vector<Window> ids;
  for (const auto& [id, window] : windows) ids.push_back(id);
  for (Window id : ids) {
    auto it = windows.find(id);
    if (it != windows.end()) it->second->frame(false);
  }
  settle_gone_windows();
  // With no window waiting for a frame the clock stops until one asks: an
  // idle window (a caret blinking twice a second) wakes the loop only for
  // its own changes. A new adapter choice is then taken at the next frame.
  bool waiting = false;
  for (const auto& [id, window] : windows) waiting = waiting || window->waits_for_frame();
  if (!waiting) loop->pause_frame_clock();
}

// --- platform -------------------------------------------------------------------

LinuxPlatform::LinuxPlatform(std::unique_ptr<State> state) : m_state(std::move(state)) {}

namespace {

/// Held while a platform opens or closes its display. Xlib's extension
/// libraries (Xext's display lists behind XInput, XFixes, RandR, GLX) keep
/// process-wide records of the open displays that two threads opening and
/// closing displays at once corrupt; the program has one platform, but tests
/// run several on their own threads.
std::mutex& x_display_setup_mutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

LinuxPlatform::~LinuxPlatform() {
  // Its thread hands changes to the dispatcher, which goes below.
  m_state->power_watch.reset();
  std::lock_guard x_setup(x_display_setup_mutex());
  m_state->windows.clear();
  m_state->clipboard.reset();
  for (const auto& [style, cursor] : m_state->cursors) XFreeCursor(m_state->display, cursor);
  if (m_state->blank_cursor != None) XFreeCursor(m_state->display, m_state->blank_cursor);
  m_state->device.reset();
  m_state->loop.reset();
  m_state->dispatcher.reset();
  if (m_state->input_method) XCloseIM(m_state->input_method);
  if (m_state->alpha_colormap) XFreeColormap(m_state->display, m_state->alpha_colormap);
  if (m_state->display) XCloseDisplay(m_state->display);
}

namespace {

/// The input method of the display: the one XMODIFIERS names ("@im=ibus"),
/// else Xlib's local method, which composes dead keys and Compose sequences
/// without a server. The method takes its character set from the locale when
/// it opens; a program still in the "C" locale gets UTF-8 characters.
XIM open_input_method(Display* display) {
  const char* ctype = std::setlocale(LC_CTYPE, nullptr);
  if (ctype == nullptr || std::string_view(ctype) == "C" || std::string_view(ctype) == "POSIX") {
    std::setlocale(LC_CTYPE, "C.UTF-8");
  }
  if (!XSupportsLocale()) {
    k_log.warn("Xlib does not support the locale: typed text goes without an input method");
    return nullptr;
  }
  XSetLocaleModifiers("");
  XIM im = XOpenIM(display, nullptr, nullptr, nullptr);
  if (im == nullptr) {
    XSetLocaleModifiers("@im=none");
    im = XOpenIM(display, nullptr, nullptr, nullptr);
  }
  if (im == nullptr) k_log.warn("no input method could be opened: typed text goes without composition");
  return im;
}

}  // namespace

std::shared_ptr<LinuxPlatform> LinuxPlatform::create(LinuxPlatformOptions options) {
  auto state = std::make_unique<State>();
  // Before the dispatcher's threads start.
  state->user_dri_prime = std::getenv("DRI_PRIME") != nullptr;
  state->dispatcher =
      std::make_shared<LinuxDispatcher>(state->queue.sender, state->wake, DispatcherSystem{std::move(options.clock), {}});
  state->loop = std::make_unique<EventLoop>(state->queue.receiver, state->wake, nullptr);
  // Interface timers (a caret's blink) wait in the loop, not on the timer
  // thread and the pool: an idle window wakes only the interface thread.
  state->loop->watch_timers(state->dispatcher->main_thread_timers());
  state->text_system = std::move(options.text_system);
  state->spawner = options.spawner ? std::move(options.spawner) : process_spawner();
  state->power_bus.address = std::move(options.power_bus_address);
  if (!state->text_system) {
    // The built-in fonts come first, so "Golos Text" and "Veska Emoji" resolve.
    auto text = LinuxTextSystem::create();
    auto fonts = builtin_fonts();
    if (text && fonts) {
      auto added = (*text)->add_fonts(std::move(*fonts));
      if (!added) k_log.error("the built-in fonts could not be added: ", added.error().message());
      state->text_system = *text;
    } else {
      k_log.error("the text system could not start: ", text ? fonts.error().message() : text.error().message());
    }
  }
  std::unique_lock x_setup(x_display_setup_mutex(), std::defer_lock);
  std::string name = options.display_name.value_or(std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
  if (name.empty()) {
    state->headless_reason = "DISPLAY is not set";
  } else {
    x_setup.lock();
    XInitThreads();
    state->display = XOpenDisplay(name.c_str());
    if (!state->display) {
      state->headless_reason = "cannot open display " + name;
    } else {
      State* s = state.get();
      state->x_errors = std::make_unique<X11ErrorWatch>(
          state->display,
          [s](unsigned long resource) {
            return s->windows.contains(resource) || (s->clipboard && s->clipboard->window() == resource);
          },
          [s] { s->connection_lost(); },
          // Only noted: the handler runs inside Xlib, on the thread of the request.
          [s](unsigned long resource) { s->window_gone(resource); });
    }
  }
  state->gpu_adapters = options.gpu_adapters ? std::move(options.gpu_adapters)
                                             : std::make_shared<quirn::GpuAdapterSelection>();
  state->find_adapters = std::move(options.find_adapters);
  if (state->display) {
    const int screen = DefaultScreen(state->display);
    XVisualInfo alpha{};
    if (XMatchVisualInfo(state->display, screen, 32, TrueColor, &alpha)) state->alpha_visual = alpha.visual;
    auto device = state->create_device();
    if (device && !(*device)->has_alpha_windows()) state->alpha_visual = nullptr;
    if (device && state->alpha_visual) {
      state->alpha_colormap =
          XCreateColormap(state->display, RootWindow(state->display, screen), state->alpha_visual, AllocNone);
    }
    if (!device) {
      state->headless_reason = device.error().message;
      XCloseDisplay(state->display);
      state->x_errors.reset();
      state->display = nullptr;
    } else {
      state->device = *device;
    }
  }
  if (!state->display) {
    k_log.info("starting headless: ", state->headless_reason);
    return std::shared_ptr<LinuxPlatform>(new LinuxPlatform(std::move(state)));
  }
  state->wm_protocols = XInternAtom(state->display, "WM_PROTOCOLS", False);
  state->wm_delete_window = XInternAtom(state->display, "WM_DELETE_WINDOW", False);
  state->net_wm_name = XInternAtom(state->display, "_NET_WM_NAME", False);
  state->compositor_selection = XInternAtom(
      state->display, ("_NET_WM_CM_S" + std::to_string(DefaultScreen(state->display))).c_str(), False);
  {
    int opcode = 0, event = 0, error = 0, major = 0, minor = 0;
    state->can_shape = XQueryExtension(state->display, "SHAPE", &opcode, &event, &error) &&
                       XFixesQueryExtension(state->display, &event, &error) &&
                       XFixesQueryVersion(state->display, &major, &minor) && major >= 2;
  }
  state->utf8_string = XInternAtom(state->display, "UTF8_STRING", False);
  auto atom = [&](const char* name) { return XInternAtom(state->display, name, False); };
  state->wm = {atom("_NET_WM_STATE"),
               atom("_NET_WM_STATE_MAXIMIZED_VERT"),
               atom("_NET_WM_STATE_MAXIMIZED_HORZ"),
               atom("_NET_WM_STATE_FULLSCREEN"),
               atom("_NET_WM_STATE_ABOVE"),
               atom("_NET_WM_STATE_SKIP_TASKBAR"),
               atom("_NET_WM_STATE_SKIP_PAGER"),
               atom("_NET_WM_STATE_MODAL"),
               atom("_NET_ACTIVE_WINDOW"),
               atom("_NET_WM_WINDOW_TYPE"),
               atom("_NET_WM_WINDOW_TYPE_NOTIFICATION"),
               atom("_NET_WM_WINDOW_TYPE_DIALOG"),
               atom("_NET_WM_USER_TIME"),
               atom("_MOTIF_WM_HINTS"),
               atom("_NET_WM_WINDOW_TYPE_UTILITY")};
  state->xdnd = {atom("XdndAware"),    atom("XdndEnter"),      atom("XdndPosition"), atom("XdndStatus"),
                 atom("XdndLeave"),    atom("XdndDrop"),       atom("XdndFinished"), atom("XdndSelection"),
                 atom("XdndActionCopy"), atom("XdndTypeList"), atom("text/uri-list")};
  state->scale = read_scale_factor(state->display);
  state->keyboard = KeyboardMap::create(state->display);
  state->input_method = open_input_method(state->display);
  {
    LinuxDispatcher* dispatcher = state->dispatcher.get();
    state->clipboard = std::make_unique<X11Clipboard>(state->display, [dispatcher] { return dispatcher->now(); });
  }
  int xi_event = 0, xi_error = 0;
  if (XQueryExtension(state->display, "XInputExtension", &state->xi_opcode, &xi_event, &xi_error)) {
    int major = 2, minor = 4;
    if (XIQueryVersion(state->display, &major, &minor) == Success && (major > 2 || (major == 2 && minor >= 2))) {
      state->xi_minor = major > 2 ? 4 : minor;
      unsigned char bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(bits, XI_HierarchyChanged);
      XISetMask(bits, XI_DeviceChanged);
      // Raw presses come at once, also while a window manager holds the
      // press itself back: keys typed after one wait for it.
      unsigned char raw_bits[XIMaskLen(XI_LASTEVENT)] = {};
      XISetMask(raw_bits, XI_RawButtonPress);
      XIEventMask masks[2] = {{XIAllDevices, static_cast<int>(sizeof bits), bits},
                              {XIAllMasterDevices, static_cast<int>(sizeof raw_bits), raw_bits}};
      XISelectEvents(state->display, DefaultRootWindow(state->display), masks, 2);
      state->read_scroll_axes();
    } else {
      state->xi_opcode = -1;
    }
  } else {
    state->xi_opcode = -1;
  }
  int randr_error = 0;
  if (XRRQueryExtension(state->display, &state->randr_event_base, &randr_error)) {
    XRRSelectInput(state->display, DefaultRootWindow(state->display),
                   RRScreenChangeNotifyMask | RRCrtcChangeNotifyMask | RROutputChangeNotifyMask);
  } else {
    state->randr_event_base = -1;
  }
  // The work area changes with panels: the root window's property.
  state->net_workarea = XInternAtom(state->display, "_NET_WORKAREA", False);
  XSelectInput(state->display, DefaultRootWindow(state->display), PropertyChangeMask);
  // The selections reach the server now, not with the first window.
  XFlush(state->display);
  x_setup.unlock();
  if (state->xi_opcode < 0) k_log.info("no XInput 2.2: touchpads scroll by notches and pinches are not reported");
  if (!state->keyboard) k_log.warn("no XKB keymap: key events are not reported");
  state->loop->set_x_fd(ConnectionNumber(state->display));
  if (session_bus_known()) {
    // Read and followed on the watch's thread; windows hear of it here.
    State* s = state.get();
    state->color_scheme = std::make_unique<ColorSchemeWatch>(
        [s](std::optional<ColorScheme> scheme) {
          s->dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([s, scheme] { s->set_appearance(scheme); }),
                                                 quirn::TaskPriority::Low);
        },
        ColorSchemeWatch::Start::CurrentThenChanges);
  }
  return std::shared_ptr<LinuxPlatform>(new LinuxPlatform(std::move(state)));
}

quirn::BackgroundExecutor LinuxPlatform::background_executor() const {
  return quirn::BackgroundExecutor(m_state->dispatcher);
}

quirn::ForegroundExecutor LinuxPlatform::foreground_executor() const {
  return quirn::ForegroundExecutor(m_state->dispatcher);
}

void LinuxPlatform::run(std::move_only_function<void()> on_launch) {
  if (std::optional<quirn::WindowingMode> mode = std::exchange(m_state->initial_mode, std::nullopt);
      mode && mode->kind == quirn::WindowingMode::Kind::Headless && m_state->display) {
    m_state->windowed = false;
    k_log.info("starting headless: asked for at start");
  }
  on_launch();
  State& s = *m_state;
  while (s.loop->run_once({[&s] { s.handle_pending_events(); }, [&s] { s.frame_due(); }})) {
  }
  if (auto quit_callback = std::exchange(m_state->on_quit, nullptr)) quit_callback();
}

void LinuxPlatform::quit() {
  EventLoop* loop = m_state->loop.get();
  m_state->dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([loop] { loop->stop(); }),
                                               quirn::TaskPriority::Low);
}

void LinuxPlatform::on_quit(std::move_only_function<bool()> callback) { m_state->on_quit = std::move(callback); }

void LinuxPlatform::restart(std::optional<std::string> program, std::vector<std::string> arguments) {
  if (!program) {
    auto own = app_path();
    if (!own) {
      k_log.error("failed to restart: ", own.error().message());
      return;
    }
    program = std::move(*own);
  }
  std::vector<std::string> argv = {*program, "--veska-restart-after-exit", std::to_string(::getpid())};
  argv.insert(argv.end(), std::make_move_iterator(arguments.begin()), std::make_move_iterator(arguments.end()));
  if (auto started = m_state->spawner(argv); !started) {
    k_log.error("failed to restart: ", started.error().message());
    return;
  }
  quit();
}

std::expected<quirn::Guard, quirn::Error> LinuxPlatform::begin_power_request(quirn::PowerRequestKind,
                                                                             std::string_view reason) {
  return inhibit_sleep(m_state->power_bus, reason);
}

quirn::PowerSavingState LinuxPlatform::power_saving_state() const {
  if (!m_state->power_saving) m_state->power_saving = read_power_saving(m_state->power_bus);
  return *m_state->power_saving;
}

void LinuxPlatform::State::watch_power() {
  if (power_watch) return;
  // The watch's thread hands every change to the interface thread, where the
  // stored callback runs; the state outlives the watch.
  auto to_interface = [this](std::move_only_function<void()> work) {
    dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn(std::move(work)), quirn::TaskPriority::High);
  };
  PowerWatch::Handlers handlers;
  handlers.prepare_for_sleep = [this, to_interface](bool sleeping) {
    to_interface([this, sleeping] {
      const quirn::Callback<void()>& callback = sleeping ? system_suspend : system_resume;
      if (callback) callback();
    });
  };
  handlers.power_saving = [this, to_interface](quirn::PowerSavingState state) {
    to_interface([this, state] {
      const bool changed = power_saving != state;
      power_saving = state;
      if (changed && power_saving_change) power_saving_change();
    });
  };
  power_watch = std::make_unique<PowerWatch>(power_bus, std::move(handlers));
}

void LinuxPlatform::on_power_saving_change(quirn::Callback<void()> callback) {
  m_state->power_saving_change = std::move(callback);
  m_state->watch_power();
}

void LinuxPlatform::on_system_suspend(quirn::Callback<void()> callback) {
  m_state->system_suspend = std::move(callback);
  m_state->watch_power();
}

void LinuxPlatform::on_system_resume(quirn::Callback<void()> callback) {
  m_state->system_resume = std::move(callback);
  m_state->watch_power();
}

bool LinuxPlatform::run_once() {
  State& s = *m_state;
  // A round driven step by step (a test waiting for a condition that no
  // event announces) still ends by the next frame tick, as it did before
  // the clock stopped for idle windows; `run` lets it stop.
  s.loop->resume_frame_clock();
  return s.loop->run_once({[&s] { s.handle_pending_events(); }, [&s] { s.frame_due(); }});
}

void LinuxPlatform::run_until(const std::function<bool()>& done) {
  while (!done() && run_once()) {
  }
}

namespace {

/// Who the window belongs to: WM_CLASS from the application's id and class
/// (the running program's name when it gave none), and _NET_WM_PID with the
/// WM_CLIENT_MACHINE it is meaningful on.
void set_identity(Display* display, Window xid, const quirn::WindowOptions& options) {
  std::string id = options.app_id.empty() ? std::string(program_invocation_short_name) : options.app_id;
  std::string app_class = options.app_class;
  if (app_class.empty()) {
    app_class = id;
    // By custom the class is the id with a capital first letter.
    if (!app_class.empty() && app_class[0] >= 'a' && app_class[0] <= 'z') app_class[0] = static_cast<char>(app_class[0] - 'a' + 'A');
  }
  XClassHint hint{id.data(), app_class.data()};
  XSetClassHint(display, xid, &hint);
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) {
    char* hosts[] = {host};
    XTextProperty machine{};
    if (XStringListToTextProperty(hosts, 1, &machine)) {
      XSetWMClientMachine(display, xid, &machine);
      XFree(machine.value);
    }
  }
  const long pid = static_cast<long>(getpid());
  XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&pid), 1);
}

/// The default visual's pixel for an 8-bit RGB colour: built from the
/// channel masks of a true-colour visual, else allocated in the default
/// colormap; white when neither works.
unsigned long pixel_of_rgb(Display* display, int screen, std::uint32_t rgb) {
  const unsigned red = (rgb >> 16) & 0xFF;
  const unsigned green = (rgb >> 8) & 0xFF;
  const unsigned blue = rgb & 0xFF;
  const Visual* visual = DefaultVisual(display, screen);
  if (visual->c_class == TrueColor) {
    const auto channel = [](unsigned value, unsigned long mask) -> unsigned long {
      if (mask == 0) return 0;
      const int shift = std::countr_zero(mask);
      const unsigned long top = mask >> shift;
      return ((static_cast<unsigned long>(value) * top + 127) / 255) << shift;
    };
    return channel(red, visual->red_mask) | channel(green, visual->green_mask) | channel(blue, visual->blue_mask);
  }
  XColor colour{};
  colour.red = static_cast<unsigned short>(red * 257);
  colour.green = static_cast<unsigned short>(green * 257);
  colour.blue = static_cast<unsigned short>(blue * 257);
  colour.flags = DoRed | DoGreen | DoBlue;
  if (XAllocColor(display, DefaultColormap(display, screen), &colour)) return colour.pixel;
  return WhitePixel(display, screen);
}

/// The largest icon side and the most pixels of all sizes together that go
/// into _NET_WM_ICON: enough for every desktop's largest use, and far below
/// the request size the server takes.
constexpr std::uint32_t k_max_icon_side = 512;
constexpr std::size_t k_max_icon_pixels = 512 * 512 + 256 * 256;

/// _NET_WM_ICON: for each size its width, its height and its ARGB pixels,
/// one CARDINAL each (a long to Xlib, whatever its width). A size whose
/// pixels do not fill it, or past the limits, is left out.
void set_icons(Display* display, Window xid, const std::vector<quirn::WindowIcon>& icons) {
  std::vector<long> cardinals;
  std::size_t pixels = 0;
  for (const quirn::WindowIcon& icon : icons) {
    const std::size_t count = static_cast<std::size_t>(icon.width) * icon.height;
    if (icon.width == 0 || icon.height == 0 || icon.width > k_max_icon_side || icon.height > k_max_icon_side ||
        icon.argb.size() != count || pixels + count > k_max_icon_pixels) {
      continue;
    }
    pixels += count;
    cardinals.push_back(static_cast<long>(icon.width));
    cardinals.push_back(static_cast<long>(icon.height));
    for (const std::uint32_t argb : icon.argb) cardinals.push_back(static_cast<long>(argb));
  }
  if (cardinals.empty()) return;
  XChangeProperty(display, xid, XInternAtom(display, "_NET_WM_ICON", False), XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(cardinals.data()), static_cast<int>(cardinals.size()));
}

}  // namespace

std::expected<std::unique_ptr<quirn::PlatformWindow>, quirn::Error> LinuxPlatform::open_window(
    quirn::WindowId id, const quirn::WindowOptions& options) {
  State& s = *m_state;
  if (!s.display || !s.windowed) return std::unexpected(quirn::Error("cannot open windows while headless"));
  if (options.kind == quirn::WindowKind::AttachedPopup) {
    return std::unexpected(quirn::Error(std::string(quirn::k_popups_not_supported)));
  }
  const std::optional<quirn::Bounds> placed = placement(options);
  const quirn::Bounds asked = placed.value_or(quirn::Bounds{{}, {options.width, options.height}});
  auto width = std::max(1, static_cast<int>(std::lround(asked.size.width * s.scale)));
  auto height = std::max(1, static_cast<int>(std::lround(asked.size.height * s.scale)));
  int screen = DefaultScreen(s.display);
  XSetWindowAttributes attributes{};
  attributes.border_pixel = 0;
  attributes.event_mask = ExposureMask | StructureNotifyMask | FocusChangeMask | PropertyChangeMask | ButtonPressMask |
                          ButtonReleaseMask | PointerMotionMask | EnterWindowMask | LeaveWindowMask | KeyPressMask |
                          KeyReleaseMask;
  // The server fills the window with this until the first frame is
  // presented: the window's own colour, not a white flash before it.
  attributes.background_pixel = pixel_of_rgb(s.display, screen, options.background_rgb);
  const int x = static_cast<int>(std::lround(asked.origin.x * s.scale));
  const int y = static_cast<int>(std::lround(asked.origin.y * s.scale));
  // A window that may be seen through needs the alpha visual from the start:
  // X cannot change a window's visual later.
  const bool with_alpha =
      options.window_background != quirn::WindowBackgroundAppearance::Opaque && s.alpha_visual != nullptr;
  Window xid = 0;
  if (with_alpha) {
    // No background: the server would fill every exposed part with one, and
    // a window manager reshaping its frame after the window's own cut (a
    // see-through pop-up without a compositor) exposes the whole window, so
    // its last frame would be wiped to clear until the exposure's redraw.
    // Without one the last frame stays where it is until then.
    attributes.background_pixmap = None;
    attributes.colormap = s.alpha_colormap;
    xid = XCreateWindow(s.display, RootWindow(s.display, screen), x, y, static_cast<unsigned>(width),
                        static_cast<unsigned>(height), 0, 32, InputOutput, s.alpha_visual,
                        CWBackPixmap | CWBorderPixel | CWEventMask | CWColormap, &attributes);
  } else {
    xid = XCreateWindow(s.display, RootWindow(s.display, screen), x, y, static_cast<unsigned>(width),
                        static_cast<unsigned>(height), 0, CopyFromParent, InputOutput, CopyFromParent,
                        CWBackPixel | CWBorderPixel | CWEventMask, &attributes);
  }
  if (!xid) return std::unexpected(quirn::Error("creating the X11 window failed"));
  Atom protocols[] = {s.wm_delete_window};
  XSetWMProtocols(s.display, xid, protocols, 1);
  set_identity(s.display, xid, options);
  apply_window_kind(s, xid, options.kind, options.hidden_title_bar);
  if (options.hidden_title_bar && options.kind != quirn::WindowKind::PopUp) {
    long motif[5] = {2, 0, 0, 0, 0};  // decorations given, none
    XChangeProperty(s.display, xid, s.wm.motif_hints, s.wm.motif_hints, 32, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(motif), 5);
  }
  apply_placement(s, xid, options, placed.has_value(), x, y, width, height);
  // Files may be dropped here (XDND version 5).
  long xdnd_version = 5;
  XChangeProperty(s.display, xid, s.xdnd.aware, XA_ATOM, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(&xdnd_version), 1);
  set_icons(s.display, xid, options.icons);
  auto renderer = GlRenderer::create(s.device, width, height);
  if (!renderer) {
    XDestroyWindow(s.display, xid);
    return std::unexpected(quirn::Error(renderer.error().message));
  }
  (*renderer)->set_opaque_clear_rgb(options.background_rgb);
  auto window = std::make_unique<X11Window>(
      s, id, xid, std::move(*renderer),
      quirn::Bounds{{static_cast<float>(x) / s.scale, static_cast<float>(y) / s.scale},
                    {static_cast<float>(width) / s.scale, static_cast<float>(height) / s.scale}},
      options.hidden_title_bar && options.resizable && options.kind == quirn::WindowKind::Normal, with_alpha,
      options.kind == quirn::WindowKind::PopUp, options.kind == quirn::WindowKind::PopUp && options.hidden_title_bar);
  window->set_background_appearance(options.window_background);
  window->set_title(options.title);
  if (const long filter = window->create_input_context()) {
    XSelectInput(s.display, xid, attributes.event_mask | filter);
  }
  s.select_pointer_events(xid);
  if (s.cursor_style) XDefineCursor(s.display, xid, s.cursor_for(*s.cursor_style));
  if (options.show && options.focus) {
    XMapWindow(s.display, xid);
  } else if (options.show) {
    window->set_visible(true, false);
  }
  XFlush(s.display);
  if (s.loop->frame_interval().count() == 0) {
    s.loop->set_frame_interval(read_refresh_interval(s.display).value_or(k_default_frame_interval));
  }
  return window;
}

std::shared_ptr<quirn::PlatformTextSystem> LinuxPlatform::text_system() const { return m_state->text_system; }

std::array<std::uint8_t, 16> dns_name_uuid(std::string_view name) {
  static constexpr std::uint8_t k_dns_namespace[16] = {0x6b, 0xa7, 0xb8, 0x10, 0x9d, 0xad, 0x11, 0xd1,
                                                       0x80, 0xb4, 0x00, 0xc0, 0x4f, 0xd4, 0x30, 0xc8};
  std::string input(reinterpret_cast<const char*>(k_dns_namespace), sizeof k_dns_namespace);
  input.append(name);
  unsigned char digest[SHA_DIGEST_LENGTH];
  SHA1(reinterpret_cast<const unsigned char*>(input.data()), input.size(), digest);
  std::array<std::uint8_t, 16> uuid{};
  std::memcpy(uuid.data(), digest, 16);
  uuid[6] = static_cast<std::uint8_t>((uuid[6] & 0x0F) | 0x50);
  uuid[8] = static_cast<std::uint8_t>((uuid[8] & 0x3F) | 0x80);
  return uuid;
}

namespace {

/// The window manager's work area of the current desktop, if it says.
std::optional<quirn::Bounds> read_work_area(Display* display) {
  Atom work_area = XInternAtom(display, "_NET_WORKAREA", True);
  if (work_area == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(display, DefaultRootWindow(display), work_area, 0, 4, False, XA_CARDINAL, &type, &format,
                         &count, &remaining, &data) != Success || !data) {
    return std::nullopt;
  }
  std::optional<quirn::Bounds> area;
  if (format == 32 && count >= 4) {
    const long* v = reinterpret_cast<const long*>(data);
    area = quirn::Bounds{{static_cast<float>(v[0]), static_cast<float>(v[1])},
                         {static_cast<float>(v[2]), static_cast<float>(v[3])}};
  }
  XFree(data);
  return area;
}

std::optional<quirn::Duration> crtc_refresh(Display* display, XRRScreenResources* resources, RRCrtc crtc_id) {
  XRRCrtcInfo* crtc = XRRGetCrtcInfo(display, resources, crtc_id);
  if (!crtc) return std::nullopt;
  std::optional<quirn::Duration> interval;
  for (int m = 0; m < resources->nmode; ++m) {
    const XRRModeInfo& mode = resources->modes[m];
    if (mode.id != crtc->mode || mode.hTotal == 0 || mode.vTotal == 0 || mode.dotClock == 0) continue;
    double hz = static_cast<double>(mode.dotClock) / (static_cast<double>(mode.hTotal) * mode.vTotal);
    if (hz > 1) interval = quirn::Duration(static_cast<std::int64_t>(1e9 / hz));
  }
  XRRFreeCrtcInfo(crtc);
  return interval;
}

/// "edid:" and the hexadecimal maker, product, serial and date bytes of the
/// output's EDID; none when the output has no readable EDID.
std::optional<std::string> edid_identity(Display* display, RROutput output) {
  const Atom edid = XInternAtom(display, "EDID", True);
  if (edid == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, remaining = 0;
  unsigned char* data = nullptr;
  // The base block is 128 bytes; nothing past it is needed.
  if (XRRGetOutputProperty(display, output, edid, 0, 32, False, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data) != Success || data == nullptr) {
    return std::nullopt;
  }
  static constexpr unsigned char k_header[8] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  std::optional<std::string> identity;
  if (format == 8 && count >= 128 && std::memcmp(data, k_header, sizeof k_header) == 0) {
    static constexpr char k_digits[] = "0123456789abcdef";
    std::string text = "edid:";
    for (unsigned long i = 8; i < 18; ++i) {
      text += k_digits[data[i] >> 4];
      text += k_digits[data[i] & 0xF];
    }
    identity = std::move(text);
  }
  XFree(data);
  return identity;
}

std::vector<quirn::PlatformDisplay> read_displays(Display* display, float scale, bool primary_only) {
  std::vector<quirn::PlatformDisplay> out;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(display, DefaultRootWindow(display), True, &count);
  if (!monitors) return out;
  XRRScreenResources* resources = XRRGetScreenResourcesCurrent(display, DefaultRootWindow(display));
  std::optional<quirn::Bounds> work_area = read_work_area(display);
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& m = monitors[i];
    if (primary_only && !m.primary) continue;
    quirn::PlatformDisplay d;
    d.scale_factor = scale;
    d.bounds = {{static_cast<float>(m.x) / scale, static_cast<float>(m.y) / scale},
                {static_cast<float>(m.width) / scale, static_cast<float>(m.height) / scale}};
    d.visible_bounds = d.bounds;
    if (work_area) {
      quirn::Bounds area{{work_area->origin.x / scale, work_area->origin.y / scale},
                         {work_area->size.width / scale, work_area->size.height / scale}};
      d.visible_bounds = d.bounds.intersect(area);
    }
    std::string name;
    if (m.noutput > 0 && resources) {
      d.id = m.outputs[0];
      if (XRROutputInfo* output = XRRGetOutputInfo(display, resources, m.outputs[0])) {
        name.assign(output->name, static_cast<std::size_t>(output->nameLen));
        if (output->crtc) d.refresh_interval = crtc_refresh(display, resources, output->crtc);
        XRRFreeOutputInfo(output);
      }
    }
    if (name.empty()) {
      char* atom_name = XGetAtomName(display, m.name);
      if (atom_name) {
        name = atom_name;
        XFree(atom_name);
      }
    }
    // The monitor's own identity where it tells one (its EDID's maker,
    // model and serial), so the same monitor keeps its id on another port.
    std::optional<std::string> identity = m.noutput > 0 ? edid_identity(display, m.outputs[0]) : std::nullopt;
    d.uuid = dns_name_uuid(identity ? *identity : name);
    out.push_back(d);
  }
  if (resources) XRRFreeScreenResources(resources);
  XRRFreeMonitors(monitors);
  return out;
}

}  // namespace

std::optional<quirn::Bounds> LinuxPlatform::placement(const quirn::WindowOptions& options) const {
  const std::vector<quirn::PlatformDisplay> all = displays();
  if (all.empty()) return std::nullopt;
  quirn::Bounds requested{options.origin.value_or(quirn::Point{}), {options.width, options.height}};
  // The display the caller chose while it is connected, else the one under
  // the asked rectangle's centre; without either the primary. Without an
  // origin the window goes to the middle of that display's work area.
  const quirn::PlatformDisplay* target =
      quirn::asked_display(all, options.display, options.origin ? std::optional(requested) : std::nullopt);
  const std::optional<quirn::PlatformDisplay> primary = target ? std::nullopt : primary_display();
  if (!target) target = primary ? &*primary : &all.front();
  if (!options.origin) {
    const quirn::Bounds& work = target->visible_bounds;
    requested.origin = {work.origin.x + (work.size.width - requested.size.width) / 2,
                        work.origin.y + (work.size.height - requested.size.height) / 2};
  }
  const bool clamp = options.kind == quirn::WindowKind::PopUp;
  return quirn::initial_window_bounds(
      requested, *target, clamp ? quirn::PlacementFallback::ClampToWorkArea : quirn::PlacementFallback::DefaultBounds);
}

void LinuxPlatform::place_window(std::uint64_t native, quirn::Bounds bounds) {
  State& s = *m_state;
  if (!s.display || !s.windows.contains(static_cast<Window>(native))) return;
  const DeviceRect device = device_rect(bounds, s.scale);
  XMoveResizeWindow(s.display, static_cast<Window>(native), device.x, device.y, device.width, device.height);
  XFlush(s.display);
}

std::vector<quirn::PlatformDisplay> LinuxPlatform::displays() const {
  if (!m_state->display) return {};
  return read_displays(m_state->display, m_state->scale, false);
}

std::optional<quirn::PlatformDisplay> LinuxPlatform::primary_display() const {
  if (!m_state->display) return std::nullopt;
  std::vector<quirn::PlatformDisplay> primary = read_displays(m_state->display, m_state->scale, true);
  if (!primary.empty()) return primary.front();
  std::vector<quirn::PlatformDisplay> all = displays();
  if (all.empty()) return std::nullopt;
  return all.front();
}

void LinuxPlatform::write_to_clipboard(quirn::ClipboardContent content) {
  if (m_state->clipboard) m_state->clipboard->write(std::move(content));
}

std::size_t LinuxPlatform::clipboard_transfers() const {
  return m_state->clipboard ? m_state->clipboard->transfers() : 0;
}

std::optional<quirn::ClipboardContent> LinuxPlatform::read_from_clipboard() {
  if (!m_state->clipboard) return std::nullopt;
  return m_state->clipboard->read();
}

void LinuxPlatform::set_cursor_style(quirn::CursorStyle style) {
  State& s = *m_state;
  if (!s.display || s.cursor_style == style) return;
  s.cursor_style = style;
  Cursor cursor = s.cursor_for(style);
  for (const auto& [xid, window] : s.windows) {
    // A window hiding the pointer for typing takes the new cursor when it shows it again.
    if (!window->on_resize_edge() && !window->cursor_hidden()) XDefineCursor(s.display, xid, cursor);
  }
  XFlush(s.display);
}

namespace {

/// Shows one portal dialog for the active window; `deliver` runs on the
/// portal thread with the answer, and the request closes once `sender`'s
/// receiver is dropped.
template <class T>
void show_file_dialog(LinuxPlatform::State& s, FileDialogRequest request,
                      typename runtime::Oneshot<T>::Sender sender, T (*convert)(FileDialogAnswer)) {
  if (!s.portal) s.portal = std::make_unique<FileChooserPortal>();
  std::shared_ptr<DialogOwner> owner;
  for (const auto& [xid, window] : s.windows) {
    if (window->is_active()) owner = window->dialog_owner();
  }
  auto shared = std::make_shared<typename runtime::Oneshot<T>::Sender>(std::move(sender));
  s.portal
      ->show(
          std::move(request), std::move(owner),
          [shared, convert](FileDialogAnswer answer) { shared->send(convert(std::move(answer))); },
          [shared] { return shared->is_closed(); })
      .release();
}

quirn::PathsAnswer to_paths(FileDialogAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer) return std::nullopt;
  std::vector<std::string> paths;
  for (const std::filesystem::path& p : **answer) paths.push_back(p.string());
  return paths;
}

quirn::NewPathAnswer to_new_path(FileDialogAnswer answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (!*answer || (*answer)->empty()) return std::nullopt;
  return (*answer)->front().string();
}

}  // namespace

quirn::PathsReceiver LinuxPlatform::prompt_for_paths(const quirn::PathPromptOptions& options) {
  auto [sender, receiver] = runtime::Oneshot<quirn::PathsAnswer>::channel();
  FileDialogRequest request;
  request.title = options.title.value_or(options.directories ? "Выбор папки" : "Открытие");
  request.directories = options.directories;
  request.multiple = options.multiple;
  request.accept_label = options.prompt;
  request.filters = options.filters;
  if (options.directory && !options.directory->empty()) request.current_folder = std::filesystem::path(*options.directory);
  show_file_dialog<quirn::PathsAnswer>(*m_state, std::move(request), std::move(sender), &to_paths);
  return std::move(receiver);
}

quirn::NewPathReceiver LinuxPlatform::prompt_for_new_path(const std::string& directory,
                                                          const std::optional<std::string>& suggested_name) {
  auto [sender, receiver] = runtime::Oneshot<quirn::NewPathAnswer>::channel();
  FileDialogRequest request;
  request.kind = FileDialogRequest::Kind::Save;
  request.title = "Сохранение";
  if (!directory.empty()) request.current_folder = std::filesystem::path(directory);
  request.current_name = suggested_name;
  show_file_dialog<quirn::NewPathAnswer>(*m_state, std::move(request), std::move(sender), &to_new_path);
  return std::move(receiver);
}

void LinuxPlatform::open_url(std::string_view url) {
  // Refusals are logged by open_url itself.
  (void)linux_backend::open_url(url, m_state->spawner);
}

void LinuxPlatform::open_with_system(std::string_view path) {
  background_executor().spawn_detached([path = std::filesystem::path(path), spawner = m_state->spawner] {
    auto opened = shell_open(path, spawner);
    if (!opened) k_log.error("opening ", path.string(), " failed: ", opened.error().message());
  });
}

void LinuxPlatform::reveal_path(std::string_view path) {
  background_executor().spawn_detached([path = std::filesystem::path(path), spawner = m_state->spawner] {
    auto shown = linux_backend::reveal_path(path, spawner);
    if (!shown) k_log.error("showing ", path.string(), " failed: ", shown.error().message());
  });
}

std::expected<std::string, quirn::Error> LinuxPlatform::app_path() const {
  auto path = linux_backend::app_path();
  if (!path) return std::unexpected(std::move(path.error()));
  return path->string();
}

std::optional<std::string> LinuxPlatform::downloads_folder() const {
  auto folder = linux_backend::downloads_folder();
  if (!folder) return std::nullopt;
  return folder->string();
}

void LinuxPlatform::hide_cursor_until_mouse_moves() {
  State& s = *m_state;
  if (!s.display || !s.cursor_shown) return;
  s.cursor_shown = false;
  // Only the window under the pointer shows it, so only that one hides it.
  for (const auto& [xid, window] : s.windows) {
    if (window->hovered()) {
      window->hide_cursor();
      break;
    }
  }
}

bool LinuxPlatform::is_cursor_shown() const { return m_state->cursor_shown; }

void LinuxPlatform::on_displays_changed(quirn::Callback<void()> callback) {
  m_state->displays_changed = std::move(callback);
}

void LinuxPlatform::on_reopen(quirn::Callback<void()> callback) { m_state->reopen = std::move(callback); }

std::optional<quirn::WindowId> LinuxPlatform::active_window() const {
  for (const auto& [xid, window] : m_state->windows) {
    if (window->is_active()) return window->id();
  }
  return std::nullopt;
}

void LinuxPlatform::set_initial_windowing_mode(quirn::WindowingMode mode) { m_state->initial_mode = mode; }

std::expected<void, quirn::Error> LinuxPlatform::set_windowing_mode(quirn::WindowingMode mode) {
  State& s = *m_state;
  if (!s.display) return std::unexpected(quirn::Error(std::string(quirn::k_created_headless)));
  if (mode.kind == quirn::WindowingMode::Kind::Headless) {
    if (!s.windowed) return std::unexpected(quirn::Error(std::string(quirn::k_already_headless)));
    // Open windows stay open and keep drawing; new ones are refused.
    s.windowed = false;
    return {};
  }
  if (s.windowed) return std::unexpected(quirn::Error(std::string(quirn::k_already_windowed)));
  s.windowed = true;
  return {};
}

quirn::WindowingMode LinuxPlatform::windowing_mode() const {
  // X has no login sessions of its own: a display that is open shows windows.
  if (!m_state->display || !m_state->windowed) return {quirn::WindowingMode::Kind::Headless, 0};
  return {quirn::WindowingMode::Kind::Windowed, 0};
}

bool LinuxPlatform::is_headless() const { return m_state->display == nullptr; }
const std::string& LinuxPlatform::headless_reason() const { return m_state->headless_reason; }
LinuxDispatcher& LinuxPlatform::dispatcher() const { return *m_state->dispatcher; }
void* LinuxPlatform::x_display() const { return m_state->display; }
const std::shared_ptr<GlDevice>& LinuxPlatform::gl_device() const { return m_state->device; }
const std::shared_ptr<quirn::GpuAdapterSelection>& LinuxPlatform::gpu_adapter_selection() const {
  return m_state->gpu_adapters;
}

bool request_close(quirn::PlatformWindow& window) {
  auto* x11 = dynamic_cast<X11Window*>(&window);
  return x11 != nullptr && x11->request_close();
}

std::optional<X11WindowInfo> x11_window_info(quirn::PlatformWindow& window) {
  auto* x11 = dynamic_cast<X11Window*>(&window);
  if (!x11) return std::nullopt;
  return X11WindowInfo{x11->xid(), &x11->renderer()};
}

}  // namespace veska::linux_backend
