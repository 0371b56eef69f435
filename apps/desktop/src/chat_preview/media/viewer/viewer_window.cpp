// The media viewer's window: placed on the active window's display (or the
// primary one) from the saved bounds or the default, opened with the viewer
// view as its root, remembered by the root view until the user closes it.

#include <fstream>
#include <sstream>

#include "veska/desktop/app_identity.hpp"
#include "veska/desktop/chat_preview/media/viewer/viewer.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/window_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/window.hpp"
#include "veska/desktop/chat_preview/message_tools/tool_access.hpp"

namespace veska::desktop::chat_preview::media::viewer {
namespace {

/// The bounds file is a few dozen bytes; anything far larger is no bounds file.
constexpr std::streamsize k_largest_bounds_file = 4096;

std::optional<std::string> read_saved_bounds() {
  const auto path = lightbox_window_path();
  if (!path) return std::nullopt;
  std::ifstream file(*path, std::ios::binary);
  if (!file) return std::nullopt;
  std::string text(static_cast<std::size_t>(k_largest_bounds_file) + 1, '\0');
  file.read(text.data(), k_largest_bounds_file + 1);
  const std::streamsize read = file.gcount();
  if (read > k_largest_bounds_file) return std::nullopt;
  text.resize(static_cast<std::size_t>(read));
  return text;
}

std::optional<quirn::PlatformDisplay> chosen_display(quirn::App& app) {
  if (const auto active = app.platform().active_window()) {
    // An active window that cannot be reached falls back to the primary display.
    if (const quirn::Window* window = app.window(*active)) {
      if (auto display = window->display()) return display;
    }
  }
  return app.platform().primary_display();
}

WindowPlacement placement_of(const quirn::Window& window) {
  switch (window.window_bounds().kind) {
    case quirn::WindowBoundsKind::Maximized: return WindowPlacement::Maximized;
    case quirn::WindowBoundsKind::Fullscreen: return WindowPlacement::FullScreen;
    default: return WindowPlacement::Windowed;
  }
}

}  // namespace

void open_media_viewer_window(quirn::App& app, quirn::WeakEntity<ChatPreview> root) {
  auto chat = root.upgrade();
  if (!chat) return;
  PlacementInput input;
  input.display = chosen_display(app);
  input.displays = app.platform().displays();
  input.saved_text = read_saved_bounds();
  const ViewerPlacement placement = place_viewer_window(input);
  const WindowRect rect{placement.bounds.origin.x, placement.bounds.origin.y, placement.bounds.size.width,
                        placement.bounds.size.height};

  quirn::WindowOptions options;
  name_application(options);
  options.title = std::string(k_viewer_title);
  options.width = placement.bounds.size.width;
  options.height = placement.bounds.size.height;
  options.origin = placement.bounds.origin;
  options.display = placement.display;
  options.maximized = placement.maximized;
  options.min_size = k_viewer_minimum_size;
  options.hidden_title_bar = true;
  options.window_background = quirn::WindowBackgroundAppearance::Transparent;
  auto opened = app.open_window(options, [&](quirn::Window& window, quirn::App& cx) {
    window.set_title(k_viewer_title);
    window.on_should_close([root](quirn::Window&, quirn::App& owner) {
      // The state is cleared on the next turn, outside the closing update.
      owner.defer([root](quirn::App& later) {
        if (auto strong = root.upgrade()) {
          later.update_entity(*strong, [](ChatPreview& view, ViewContext& vcx) {
            reading::on_media_viewer_close_requested(view, vcx);
          });
        }
      });
      return true;
    });
    return cx.new_entity<MediaLightboxView>([&](MediaLightboxView::Cx& vcx) {
      MediaLightboxView view(root, cx.focus_handle(), rect, placement.maximized);
      view.window_id = window.id();
      view.subscriptions.push_back(
          vcx.observe(*chat, [](MediaLightboxView&, const quirn::Entity<ChatPreview>&, MediaLightboxView::Cx& ocx) {
            ocx.notify();
          }));
      view.subscriptions.push_back(vcx.observe_window_bounds(
          window, [](MediaLightboxView& self, quirn::Window& shown, MediaLightboxView::Cx& ocx) {
            const quirn::WindowBounds bounds = shown.window_bounds();
            const quirn::Bounds& restored = bounds.restore_bounds;
            if (save_lightbox_bounds(self.saved_bounds, placement_of(shown),
                                     WindowRect{restored.origin.x, restored.origin.y, restored.size.width,
                                                restored.size.height})) {
              ocx.notify();
            }
          }));
      return view;
    });
  });
  app.update_entity(*chat, [&](ChatPreview& view, ViewContext& vcx) {
    if (!opened) {
      // Nothing is remembered; the next open tries again.
      message_tools::set_media_viewer_opening(view, false);
      return;
    }
    reading::on_media_viewer_opened(view, opened->id(), vcx);
  });
}

}  // namespace veska::desktop::chat_preview::media::viewer
