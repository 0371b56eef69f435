#pragma once

// The root view on the headless test platform, its network runtime on the
// same test clock.

#include <memory>
#include <utility>

#include "veska/desktop/chat_preview/online.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::desktop::chat_preview::testing {

struct OnlineFixture {
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::optional<quirn::Entity<ChatPreview>> view;

  [[nodiscard]] OnlineSetup setup() const {
    OnlineSetup options;
    options.runtime_options.name = "veska-test-net";
    options.runtime_options.clock = clock;
    options.http_options.clock = clock;
    return options;
  }
  void open(ChatPreview preview) {
    view = app->new_entity<ChatPreview>([&](ViewContext&) { return std::move(preview); });
  }
  template <typename F>
  decltype(auto) update(F&& fn) {
    return app->update_entity(*view, std::forward<F>(fn));
  }
  [[nodiscard]] const ChatPreview& read() const { return app->read(*view); }
  [[nodiscard]] const OnlineState& online() const { return *read().online; }
};

}  // namespace veska::desktop::chat_preview::testing
