// The history search's filter chips: choosing a filter (again: none) and
// showing or hiding the chips. The search's chips attach these callbacks.

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/online.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// The history filter kind of no filter.
constexpr std::uint8_t k_no_history_filter = 255;

}  // namespace

void ChatPreview::toggle_history_filter_chip(std::uint8_t kind, ViewContext& cx) {
  VESKA_VERIFY(message_tools.has_value());
  std::uint8_t& chosen = message_tools->history_filter_kind;
  chosen = chosen == kind ? k_no_history_filter : kind;
  restart_history_search(cx);
  cx.notify();
}

void ChatPreview::toggle_history_filters(ViewContext& cx) {
  VESKA_VERIFY(message_tools.has_value());
  message_tools->history_filters_expanded = !message_tools->history_filters_expanded;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
