#if !defined(_WIN32)

#include "x11/x11_capture.hpp"

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/shm.h>
#include <xcb/xfixes.h>

#include <cstdlib>
#include <cstring>

#include "veska/base/text.hpp"

namespace veska::screen_capture {

namespace {

template <class T>
struct Freed {
  T* value;
  explicit Freed(T* v) : value(v) {}
  Freed(const Freed&) = delete;
  Freed& operator=(const Freed&) = delete;
  ~Freed() { std::free(value); }
  T* operator->() const { return value; }
  explicit operator bool() const { return value != nullptr; }
};

bool present(xcb_connection_t* c, xcb_extension_t* extension) {
  const xcb_query_extension_reply_t* data = xcb_get_extension_data(c, extension);
  return data != nullptr && data->present != 0;
}

}  // namespace

std::expected<void, std::string> open_capture_connection(xcb_connection_t* c) {
  if (!present(c, &xcb_composite_id)) return std::unexpected(std::string("The X server lacks Composite"));
  Freed composite(xcb_composite_query_version_reply(c, xcb_composite_query_version(c, 0, 4), nullptr));
  if (!composite || (composite->major_version == 0 && composite->minor_version < 2)) {
    return std::unexpected(std::string("The X server lacks Composite 0.2"));
  }
  if (!present(c, &xcb_shm_id)) return std::unexpected(std::string("The X server lacks MIT-SHM"));
  Freed shm(xcb_shm_query_version_reply(c, xcb_shm_query_version(c), nullptr));
  if (!shm) return std::unexpected(std::string("The X server lacks MIT-SHM"));
  if (!present(c, &xcb_damage_id)) return std::unexpected(std::string("The X server lacks DAMAGE"));
  Freed damage(xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
  if (!damage) return std::unexpected(std::string("The X server lacks DAMAGE"));
  if (!present(c, &xcb_xfixes_id)) return std::unexpected(std::string("The X server lacks XFixes"));
  Freed xfixes(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
  if (!xfixes) return std::unexpected(std::string("The X server lacks XFixes"));
  if (present(c, &xcb_randr_id)) {
    std::free(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  }
  return {};
}

std::uint32_t window_caption_height(xcb_connection_t* c, xcb_window_t window) {
  const char* name = "_NET_FRAME_EXTENTS";
  Freed atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return 0;
  Freed reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 4), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.value) < 16) return 0;
  // left, right, top, bottom
  return static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value))[2];
}

std::optional<std::uint32_t> window_process_id(xcb_connection_t* c, xcb_window_t window) {
  if (present(c, &xcb_res_id)) {
    xcb_res_client_id_spec_t spec{window, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID};
    Freed reply(xcb_res_query_client_ids_reply(c, xcb_res_query_client_ids(c, 1, &spec), nullptr));
    if (reply) {
      for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.value); ids.rem > 0; xcb_res_client_id_value_next(&ids)) {
        if ((ids.data->spec.mask & XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID) != 0 &&
            xcb_res_client_id_value_value_length(ids.data) >= 1) {
          const std::uint32_t pid = *xcb_res_client_id_value_value(ids.data);
          if (pid != 0) return pid;
        }
      }
    }
  }
  const char* name = "_NET_WM_PID";
  Freed atom(xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr));
  if (!atom || atom->atom == XCB_ATOM_NONE) return std::nullopt;
  Freed reply(xcb_get_property_reply(c, xcb_get_property(c, 0, window, atom->atom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
  if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.value) < 4) return std::nullopt;
  const std::uint32_t pid = *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.value));
  return pid != 0 ? std::optional(pid) : std::nullopt;
}

std::vector<ScreenRectangle> active_monitors(xcb_connection_t* c, xcb_window_t root) {
  std::vector<ScreenRectangle> monitors;
  if (!present(c, &xcb_randr_id)) return monitors;
  Freed version(xcb_randr_query_version_reply(c, xcb_randr_query_version(c, 1, 5), nullptr));
  if (!version || (version->major_version == 1 && version->minor_version < 5)) return monitors;
  Freed reply(xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, root, 1), nullptr));
  if (!reply) return monitors;
  int count = 0;
  for (auto it = xcb_randr_get_monitors_monitors_iterator(reply.value); it.rem > 0 && count < 64;
       xcb_randr_monitor_info_next(&it), ++count) {
    const ScreenRectangle r{it.data->x, it.data->y, it.data->width, it.data->height};
    if (r.width > 0 && r.height > 0) monitors.push_back(r);
  }
  return monitors;
}

std::string latin1_to_utf8(std::string_view bytes) {
  std::string text;
  for (const char c : bytes) base::append_utf8(text, static_cast<unsigned char>(c));
  return text;
}

}  // namespace veska::screen_capture

#endif
