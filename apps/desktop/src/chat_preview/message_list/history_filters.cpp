// The history search's filter chips: choosing a filter (again: none) and
// showing or hiding the chips. The search's chips attach these callbacks.

#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/state/state.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"

namespace veska::desktop::chat_preview {

namespace {

/// The history filter kind of no filter.
constexpr std::uint8_t k_no_history_filter = 255;

}  // namespace

void message_list::toggle_history_filter_chip(ChatPreview& view, std::uint8_t kind, ViewContext& cx) {
  VESKA_VERIFY(view.message_tools.has_value());
  std::uint8_t& chosen = view.message_tools->history_filter_kind;
  chosen = chosen == kind ? k_no_history_filter : kind;
  message_tools::state::restart_history_search(view, cx);
  cx.notify();
}

void message_list::toggle_history_filters(ChatPreview& view, ViewContext& cx) {
  VESKA_VERIFY(view.message_tools.has_value());
  view.message_tools->history_filters_expanded = !view.message_tools->history_filters_expanded;
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
