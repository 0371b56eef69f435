#include "veska/desktop/update_views.hpp"

#include <algorithm>
#include <utility>

#include "veska/desktop/theme_colours.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"

namespace veska::desktop::startup_update {
namespace {

constexpr std::uint32_t k_text = 0xFFFFFF;
constexpr std::uint32_t k_track = 0x1A1D24;
constexpr std::uint32_t k_fill = 0x3B82F6;

quirn::AccessibilityNode progress_node(double shown) {
  quirn::AccessibilityNode node;
  node.role = quirn::AccessibilityRole::ProgressIndicator;
  node.name = std::string(k_progress_label);
  node.range = quirn::NumericRange{0, 100, shown, std::nullopt};
  return node;
}

}  // namespace

float progress_fill(const ProgressState& state) {
  if (state.installing) return 1.0f;
  return static_cast<float>(std::min<std::uint8_t>(state.percent, 100)) / 100.0f;
}

quirn::AnyElement render_progress(const ProgressState& state, const UpdateTexts& texts) {
  auto column = quirn::div()
                    .id("update-progress")
                    .size_full()
                    .flex()
                    .flex_col()
                    .gap(8)
                    .p(20)
                    .bg(quirn::rgb(theme::k_base))
                    .text_color(quirn::rgb(k_text))
                    .font_family("Golos Text")
                    .text_size(13);
  column.child(quirn::div()
                   .id("update-heading")
                   .text_size(16)
                   .font_weight(quirn::FontWeight::Semibold)
                   .child(quirn::text(state.version ? texts.updating : texts.starting)));
  if (!state.version) return quirn::AnyElement(std::move(column));

  column.child(quirn::div().id("update-version").text_color(quirn::rgb(theme::k_secondary_text)).child(quirn::text("Версия " + *state.version)));
  auto stage = quirn::div().id("update-stage").flex().flex_row().gap(6);
  stage.child(quirn::text(state.installing ? texts.installing : texts.downloading));
  if (!state.installing) stage.child(quirn::text(std::to_string(std::min<int>(state.percent, 100)) + "%"));
  column.child(std::move(stage));
  const float fill = progress_fill(state);
  const auto shown = static_cast<double>(fill * 100.0f);
  column.child(quirn::div()
                   .id("update-download-progress")
                   .w_full()
                   .h(4)
                   .rounded(2)
                   .bg(quirn::rgb(k_track))
                   .accessibility(progress_node(shown))
                   .child(quirn::div().id("update-download-fill").h_full().w(quirn::relative(fill)).rounded(2).bg(
                       quirn::rgb(k_fill))));
  return quirn::AnyElement(std::move(column));
}

quirn::AnyElement render_update_control(const UpdateControlView& view,
                                        std::function<void(quirn::ElementContext&)> on_install) {
  if (!view.offered_version) return quirn::AnyElement(quirn::div());
  auto row = quirn::div()
                 .id("desktop-update")
                 .flex()
                 .flex_row()
                 .items_center()
                 .gap(6)
                 .h(24)
                 .px_(8)
                 .rounded(6)
                 .text_size(12)
                 .text_color(quirn::rgb(k_text))
                 .child(quirn::svg().path("icons/download.svg").size(14).flex_none())
                 .child(quirn::div().flex_none().child(quirn::text(
                     view.installing ? std::string("Устанавливаем…") : "Обновить до " + *view.offered_version)));
  if (view.message)
    row.child(quirn::div().text_color(quirn::rgb(theme::k_secondary_text)).child(quirn::text(*view.message)));
  if (view.installing) {
    row.opacity(0.65f);
  } else {
    row.cursor_pointer().hover([](quirn::StyleEdit& s) { s.bg(quirn::rgb(k_track)); });
    if (on_install) {
      row.on_click([on_install = std::move(on_install)](const quirn::ClickEvent&, quirn::ElementContext& cx) {
        on_install(cx);
      });
    }
  }
  return quirn::AnyElement(std::move(row));
}

}  // namespace veska::desktop::startup_update
