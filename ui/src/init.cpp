#include "veska/ui/init.hpp"

#include <memory>
#include <random>
#include <utility>

#include "veska/quirn/asset_source.hpp"
#include "veska/quirn/keymap.hpp"
#include "veska/ui/assets.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::ui {

VESKA_QUIRN_ACTION(FocusNext);
VESKA_QUIRN_ACTION(FocusPrevious);

namespace {

// Window ids count up from one, so the table's hashing is seeded per process
// to keep its layout from being predictable.
std::uint64_t process_seed() {
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

}  // namespace

std::size_t WindowIdHash::operator()(quirn::WindowId id) const noexcept {
  std::uint64_t x = id.value ^ process_seed();
  x ^= x >> 33;
  x *= 0xff51afd7ed558ccdULL;
  x ^= x >> 33;
  return static_cast<std::size_t>(x);
}

std::expected<void, quirn::Error> ui_init(quirn::App& app, BuiltinFonts fonts) {
  std::vector<quirn::FontData> all = std::move(fonts.golos_text);
  for (auto& face : fonts.emoji) all.push_back(std::move(face));
  if (auto added = app.platform().text_system()->add_fonts(std::move(all)); !added) {
    return std::unexpected(std::move(added.error()));
  }

  app.set_global(Windows{});
  // Kept for the life of the application: the table outlives every window.
  auto closed = app.on_window_closed([](quirn::App& a, quirn::WindowId window) {
    if (a.has_global<Windows>()) a.update_global<Windows>([&](Windows& w, quirn::App&) { w.flags.erase(window); });
  });
  std::move(closed).detach();

  // The windows read the application's keymap on every key press, so the
  // new bindings hold from the next one on.
  bind_text_input_keys(app.keymap());
  app.keymap().add_bindings({quirn::KeyBinding::builtin("tab", FocusNext{}, k_ui_key_context),
                             quirn::KeyBinding::builtin("shift-tab", FocusPrevious{}, k_ui_key_context)});

  quirn::install_asset_source(std::make_shared<const EmbeddedAssets>());
  return {};
}

bool font_is_registered(quirn::App& app) {
  for (const auto& family : app.platform().text_system()->all_font_names()) {
    if (family == k_ui_font_family) return true;
  }
  return false;
}

quirn::Hsla to_hsla(std::uint8_t red, std::uint8_t green, std::uint8_t blue, float alpha) {
  return quirn::Rgba{red / 255.0f, green / 255.0f, blue / 255.0f, alpha}.to_hsla();
}

}  // namespace veska::ui
