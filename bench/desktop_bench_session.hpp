#pragma once

// The online root view on the headless platform and the test clock,
// numbered account ids and a signed-in session: what the desktop benchmarks
// that drive a view without a server share.

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>

#include "veska/client_core/session/session.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/linux_backend/text_system.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/quirn/test_window.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/ui/init.hpp"
#include "desktop_bench_ids.hpp"

namespace veska::desktop_bench {

/// The own account of the benchmarks' sessions.
inline const protocol::Uuid k_own = numbered(1);

/// A session of `k_own` on an unreachable private installation.
inline std::shared_ptr<const client_core::session::Session> signed_in_session() {
  const client_core::Connection connection{
      client_core::InstanceInfo::deserialize(
          R"({"api_version":1,"installation_id":"11111111-2222-4333-8444-555555555555","mode":"private"})")
          .value(),
      "http://127.0.0.1:9/"};
  client_core::session::IssuedSession issued;
  issued.token = Secret("token");
  issued.identity = client_core::session::Identity{k_own, connection.info.installation_id,
                                                   connection.info.installation_id, numbered(2), 100};
  return std::make_shared<const client_core::session::Session>(
      client_core::session::attach_session(connection, std::move(issued)).value());
}

/// An online root view (no session yet) on the headless platform, its
/// network runtime and HTTP client on the test clock.
struct OnlineBenchView {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<desktop::chat_preview::ChatPreview> view = create_view();

 private:
  quirn::Entity<desktop::chat_preview::ChatPreview> create_view() {
    desktop::chat_preview::OnlineSetup setup;
    setup.runtime_options.name = "veska-bench-net";
    setup.runtime_options.clock = clock;
    setup.http_options.clock = clock;
    return app->new_entity<desktop::chat_preview::ChatPreview>(
        [&](desktop::chat_preview::ViewContext&) { return desktop::chat_preview::ChatPreview::create_online(setup); });
  }
};

/// The local example's root view in a 1280×800 headless window with the
/// Linux text system and the built-in fonts, animations off.
struct LocalExampleWindow {
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>();
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  quirn::Entity<desktop::chat_preview::ChatPreview> view;
  std::optional<quirn::TestWindow> window;

  LocalExampleWindow() {
    auto system = linux_backend::deterministic_text_system();
    if (!system || !ui::ui_init(*app, ui::BuiltinFonts{})) std::abort();
    platform->set_text_system(*system);
    desktop::chat_preview::NewViewArgs args;
    args.preview_account = desktop::chat_preview::PreviewAccount{"example", "", "Вы", true};
    args.local_clock = desktop::chat_preview::LocalClock::fixed(
        desktop::chat_preview::LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
    window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
      view = a.new_entity<desktop::chat_preview::ChatPreview>([&](desktop::chat_preview::ViewContext& cx) {
        return desktop::chat_preview::ChatPreview::new_view(std::move(args), cx);
      });
      return view;
    }));
    app->update_entity(view, [](desktop::chat_preview::ChatPreview& v, desktop::chat_preview::ViewContext&) {
      v.animations_enabled = false;
    });
  }
};

}  // namespace veska::desktop_bench
