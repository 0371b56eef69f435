/*
 * Asks the X server which processes own taskbar windows, which of them is active, and what icon a
 * process's window carries. It has its own display connection, and a mutex lets one query at a
 * time use it. Each query reads the window manager's list afresh and keeps no window between
 * calls, since windows of other programs can vanish at any moment. A property that cannot be read
 * therefore just drops that window or detail, and a lost connection gives empty results.
 */
#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include "veska/linux_backend/ewmh_windows.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "x11_errors.hpp"
#include "x11_property.hpp"

namespace veska::linux_backend {

namespace {

// An icon property holds whole images of at most 512 × 512 pixels each.
constexpr long k_icon_property_limit = 2 + 512L * 512L * 4;
constexpr unsigned long k_icon_side_limit = 512;

}  // namespace

struct EwmhWindows::State {
  Display* display = nullptr;
  std::unique_ptr<X11ErrorWatch> errors;
  Atom active = None;
  Atom client_list = None;
  Atom pid = None;
  Atom state = None;
  Atom skip_taskbar = None;
  Atom icon = None;

  ~State() {
    // The watch was created on this connection, so it must go before the connection closes. Left
    // to the member's own destruction, it would outlive XCloseDisplay.
    errors.reset();
    if (display != nullptr) XCloseDisplay(display);
  }

  [[nodiscard]] bool usable() const { return display != nullptr && errors && !errors->lost(); }

  std::optional<std::uint32_t> pid_of(Window window) const {
    const auto values = read_property32(display, window, pid, XA_CARDINAL, 1);
    if (!values || values->size() != 1) return std::nullopt;
    // Converted to unsigned so that a negative item becomes huge and is rejected along with 0 by
    // the range check.
    const auto value = static_cast<unsigned long>((*values)[0]);
    if (value == 0 || value > 0xFFFF'FFFFul) return std::nullopt;
    return static_cast<std::uint32_t>(value);
  }

  // A window whose state cannot be read counts as a taskbar window.
  bool skips_taskbar(Window window) const {
    const auto states = read_property32(display, window, state, XA_ATOM, 64);
    return states && std::ranges::find(*states, static_cast<long>(skip_taskbar)) != states->end();
  }

  std::vector<Window> listed() const {
    const auto windows = read_property32(display, DefaultRootWindow(display), client_list, XA_WINDOW,
                                         static_cast<long>(k_ewmh_window_limit));
    std::vector<Window> out;
    if (windows) {
      for (const long window : *windows) out.push_back(static_cast<Window>(static_cast<unsigned long>(window)));
    }
    return out;
  }
};

EwmhWindows::EwmhWindows(std::unique_ptr<State> state) : m_state(std::move(state)) {}
EwmhWindows::~EwmhWindows() = default;

// Returns null when the display cannot be opened. A null name makes Xlib use the DISPLAY variable.
std::unique_ptr<EwmhWindows> EwmhWindows::open(const char* display_name) {
  auto state = std::make_unique<State>();
  state->display = XOpenDisplay(display_name);
  if (state->display == nullptr) return nullptr;
  // Nothing here is this connection's own: every error is another program's window going away.
  state->errors = std::make_unique<X11ErrorWatch>(state->display, [](unsigned long) { return false; }, [] {});
  // False creates an atom that does not exist yet, so the lookup also works before a window
  // manager has started.
  state->active = XInternAtom(state->display, "_NET_ACTIVE_WINDOW", False);
  state->client_list = XInternAtom(state->display, "_NET_CLIENT_LIST", False);
  state->pid = XInternAtom(state->display, "_NET_WM_PID", False);
  state->state = XInternAtom(state->display, "_NET_WM_STATE", False);
  state->skip_taskbar = XInternAtom(state->display, "_NET_WM_STATE_SKIP_TASKBAR", False);
  state->icon = XInternAtom(state->display, "_NET_WM_ICON", False);
  return std::unique_ptr<EwmhWindows>(new EwmhWindows(std::move(state)));
}

EwmhListing EwmhWindows::list() {
  const std::lock_guard lock(m_mutex);
  EwmhListing listing;
  State& s = *m_state;
  if (!s.usable()) return listing;
  for (const Window window : s.listed()) {
    if (s.skips_taskbar(window)) continue;
    if (const auto pid = s.pid_of(window)) listing.window_pids.insert(*pid);
  }
  // Zero means that no window is active. `active_pid` also stays empty when the active window
  // skips the taskbar or has no usable pid.
  if (const auto active = read_property32(s.display, DefaultRootWindow(s.display), s.active, XA_WINDOW, 1);
      active && active->size() == 1 && (*active)[0] != 0) {
    const auto window = static_cast<Window>(static_cast<unsigned long>((*active)[0]));
    if (!s.skips_taskbar(window)) listing.active_pid = s.pid_of(window);
  }
  return listing;
}

// Takes the first listed window of the process that has a usable image and scales that image to 32
// × 32 RGBA. Windows with a missing or malformed icon are passed over.
std::optional<EwmhIcon> EwmhWindows::icon(std::uint32_t pid) {
  const std::lock_guard lock(m_mutex);
  State& s = *m_state;
  if (!s.usable()) return std::nullopt;
  for (const Window window : s.listed()) {
    if (s.pid_of(window) != pid || s.skips_taskbar(window)) continue;
    const auto data = read_property32(s.display, window, s.icon, XA_CARDINAL, k_icon_property_limit);
    if (!data) continue;
    // Images follow one another: width, height, then width × height ARGB pixels.
    std::optional<std::pair<std::size_t, std::pair<unsigned long, unsigned long>>> best;
    for (std::size_t at = 0; at + 2 <= data->size();) {
      // Each 32-bit item arrives in a long, which may be wider; the mask keeps only the item's own
      // bits.
      const auto width = static_cast<unsigned long>((*data)[at]) & 0xFFFF'FFFFul;
      const auto height = static_cast<unsigned long>((*data)[at + 1]) & 0xFFFF'FFFFul;
      // A bad header ends the scan, because the start of the next image can no longer be known;
      // images accepted before it still count. The subtraction cannot wrap, since the loop
      // condition ensures `at + 2` is within the data.
      if (width == 0 || height == 0 || width > k_icon_side_limit || height > k_icon_side_limit ||
          data->size() - at - 2 < width * height) {
        break;
      }
      // Favours a longer side near 32 and charges double for being smaller, as enlarging blurs: 48
      // scores 16, 16 scores 32, and 24 ties with 48 at 16. On a tie the earlier image stays.
      const auto distance = [](unsigned long side) { return side >= 32 ? side - 32 : (32 - side) * 2; };
      if (!best || distance(std::max(width, height)) < distance(std::max(best->second.first, best->second.second))) {
        best.emplace(at + 2, std::pair{width, height});
      }
      at += 2 + width * height;
    }
    if (!best) continue;
    const auto [width, height] = best->second;
    EwmhIcon pixels{};
    for (std::size_t y = 0; y < 32; ++y) {
      for (std::size_t x = 0; x < 32; ++x) {
        // Nearest-neighbour sampling that stretches a non-square image to fill the square.
        // Multiplying before dividing keeps small images working: at height 16, row 31 reads row
        // 15, whereas 16 / 32 would be 0. The index stays below the side because x and y stay
        // below 32.
        const auto argb = static_cast<unsigned long>((*data)[best->first + (y * height / 32) * width + x * width / 32]);
        std::uint8_t* out = &pixels[(y * 32 + x) * 4];
        // Reorders packed ARGB into R, G, B, A bytes, so 0x80FF0000 becomes FF 00 00 80. Alpha is
        // copied without premultiplying the colours.
        out[0] = static_cast<std::uint8_t>(argb >> 16);
        out[1] = static_cast<std::uint8_t>(argb >> 8);
        out[2] = static_cast<std::uint8_t>(argb);
        out[3] = static_cast<std::uint8_t>(argb >> 24);
      }
    }
    return pixels;
  }
  return std::nullopt;
}

}  // namespace veska::linux_backend
