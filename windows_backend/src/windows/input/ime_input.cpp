#include "windows/input/ime_input.hpp"

#include <windows.h>
#include <imm.h>

#include <type_traits>
#include <utility>

#include "logs.hpp"
#include "veska/quirn/input_handler.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_geometry.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

class ImmContext final : public ImeContext {
 public:
  ImmContext(HWND window, HIMC context) : m_window(window), m_context(context) {}
  ImmContext(const ImmContext&) = delete;
  ImmContext& operator=(const ImmContext&) = delete;
  ~ImmContext() override {
    if (!ImmReleaseContext(m_window, m_context)) {
      k_events_log.error("unable to release the input method context: ", describe_last_error());
    }
  }

  std::optional<std::u16string> string(DWORD kind) override {
    const LONG size = ImmGetCompositionStringW(m_context, kind, nullptr, 0);
    if (size < 0) return std::nullopt;
    // Bounded before anything is allocated: the size is the IME's word.
    const auto units = std::min<std::size_t>(static_cast<std::size_t>(size) / 2, k_ime_text_limit + 1);
    std::u16string text(units + 1, u'\0');
    const LONG read = ImmGetCompositionStringW(m_context, kind, text.data(), static_cast<DWORD>(units * 2));
    if (read < 0) return std::nullopt;
    text.resize(std::min<std::size_t>(static_cast<std::size_t>(read) / 2, units));
    return text;
  }
  long cursor_position() override { return ImmGetCompositionStringW(m_context, GCS_CURSORPOS, nullptr, 0); }
  std::optional<std::vector<std::uint8_t>> attributes() override {
    const LONG size = ImmGetCompositionStringW(m_context, GCS_COMPATTR, nullptr, 0);
    if (size < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes(std::min<std::size_t>(static_cast<std::size_t>(size), k_ime_text_limit + 1));
    const LONG read = ImmGetCompositionStringW(m_context, GCS_COMPATTR, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (read < 0) return std::nullopt;
    bytes.resize(std::min<std::size_t>(static_cast<std::size_t>(read), bytes.size()));
    return bytes;
  }

 private:
  HWND m_window;
  HIMC m_context;
};

/// At most the limit, never ending inside a surrogate pair.
std::u16string bounded(std::u16string text) {
  if (text.size() > k_ime_text_limit) text.resize(k_ime_text_limit);
  if (!text.empty() && text.back() >= 0xD800 && text.back() <= 0xDBFF) text.pop_back();
  return text;
}

/// Calls the window's input handler by the slot rule: taken out for the
/// call, put back after (one installed meanwhile is dropped).
template <typename Call>
auto with_handler(WindowsWindowState& state, Call&& call) {
  std::optional<std::invoke_result_t<Call&, quirn::InputHandler&>> result;
  std::shared_ptr<quirn::InputHandler> handler = std::move(state.input.input_handler);
  state.input.input_handler = nullptr;
  if (!handler) return result;
  result = call(*handler);
  state.input.input_handler = std::move(handler);
  return result;
}

std::unique_ptr<ImeContext> context_of(const WindowsWindowState& state) {
  return state.input.ime_contexts ? state.input.ime_contexts(state.hwnd) : open_imm_context(state.hwnd);
}

bool input_attribute_at(const std::vector<std::uint8_t>& attributes, long position) {
  return position >= 0 && static_cast<std::size_t>(position) < attributes.size() &&
         attributes[static_cast<std::size_t>(position)] == ATTR_INPUT;
}

}  // namespace

std::unique_ptr<ImeContext> open_imm_context(HWND window) {
  HIMC context = ImmGetContext(window);
  if (context == nullptr) return nullptr;
  return std::make_unique<ImmContext>(window, context);
}

POINT ime_reference_point(const quirn::Bounds& caret, float scale) {
  const int x = saturating_truncate(caret.origin.x * scale);
  const int y = saturating_truncate(caret.origin.y * scale);
  const int height = saturating_truncate(caret.size.height * scale);
  return {x, y + height / 2};
}

void place_ime_windows(HWND window, int x, int y) {
  HIMC context = ImmGetContext(window);
  if (context == nullptr) return;
  COMPOSITIONFORM composition{};
  composition.dwStyle = CFS_POINT;
  composition.ptCurrentPos = {x, y};
  if (!ImmSetCompositionWindow(context, &composition)) {
    k_events_log.error("unable to place the composition window: ", describe_last_error());
  }
  CANDIDATEFORM candidate{};
  candidate.dwIndex = 0;
  candidate.dwStyle = CFS_CANDIDATEPOS;
  candidate.ptCurrentPos = {x, y};
  if (!ImmSetCandidateWindow(context, &candidate)) {
    k_events_log.error("unable to place the candidate window: ", describe_last_error());
  }
  if (!ImmReleaseContext(window, context)) {
    k_events_log.error("unable to release the input method context: ", describe_last_error());
  }
}

void handle_ime_start_composition(WindowsWindowState& state) {
  const auto bounds = with_handler(state, [](quirn::InputHandler& handler) -> std::optional<quirn::Bounds> {
    const auto selection = handler.selected_text_range();
    if (!selection) return std::nullopt;
    return handler.bounds_for_range(selection->range);
  });
  if (!bounds || !*bounds) return;
  const POINT point = ime_reference_point(**bounds, state.scale_factor);
  place_ime_windows(state.hwnd, point.x, point.y);
}

std::optional<LRESULT> handle_ime_composition(WindowsWindowState& state, LPARAM lparam) {
  const std::unique_ptr<ImeContext> context = context_of(state);
  if (!context) return std::nullopt;
  const auto flags = static_cast<DWORD>(lparam);
  if (flags == 0) {
    // Cancelled: the marked text goes.
    if (!with_handler(state, [](quirn::InputHandler& handler) {
          handler.replace_text_in_range(std::nullopt, "");
          return true;
        })) {
      return std::nullopt;
    }
    return 0;
  }
  if (flags & GCS_RESULTSTR) {
    auto result = context->string(GCS_RESULTSTR);
    if (!result) return std::nullopt;
    const std::string text = quirn::utf16_to_utf8(bounded(std::move(*result)));
    if (!with_handler(state, [&text](quirn::InputHandler& handler) {
          handler.replace_text_in_range(std::nullopt, text);
          return true;
        })) {
      return std::nullopt;
    }
  }
  bool handled = (flags & (GCS_RESULTSTR | GCS_COMPSTR)) != 0;
  if (flags & GCS_COMPSTR) {
    auto composition = context->string(GCS_COMPSTR);
    if (!composition) {
      handled = false;
    } else {
      const std::u16string units = bounded(std::move(*composition));
      const std::size_t n = units.size();
      std::optional<quirn::Utf16Range> selection;
      if ((flags & GCS_CURSORPOS) && n > 0) {
        const long position = context->cursor_position();
        const auto attributes = context->attributes();
        const bool beside_input = attributes && (input_attribute_at(*attributes, position) ||
                                                 (position > 0 && input_attribute_at(*attributes, position - 1)));
        const std::size_t at = beside_input ? std::min<std::size_t>(static_cast<std::size_t>(position), n) : n;
        selection = quirn::Utf16Range{at, at};
      }
      const std::string text = quirn::utf16_to_utf8(units);
      if (!with_handler(state, [&](quirn::InputHandler& handler) {
            handler.replace_and_mark_text_in_range(std::nullopt, text, selection);
            return true;
          })) {
        handled = false;
      }
    }
  }
  if (!handled) return std::nullopt;
  return 0;
}

void update_ime_association(WindowsWindowState& state) {
  WindowInputState& input = state.input;
  const auto accepts = with_handler(state, [](quirn::InputHandler& handler) { return handler.accepts_text_input(); });
  if (accepts) {
    if (*accepts == input.ime_enabled) return;
    input.ime_enabled = *accepts;
    if (*accepts) {
      if (!ImmAssociateContextEx(state.hwnd, nullptr, IACE_DEFAULT)) {
        k_events_log.error("unable to give the window its input method: ", describe_last_error());
      }
      return;
    }
  } else {
    if (!input.ime_enabled) return;
    input.ime_enabled = false;
  }
  if (GetFocus() == state.hwnd) {
    // An unfinished composition is completed before the input method goes.
    if (HIMC context = ImmGetContext(state.hwnd)) {
      if (!ImmNotifyIME(context, NI_COMPOSITIONSTR, CPS_COMPLETE, 0)) {
        k_events_log.error("unable to complete the composition: ", describe_last_error());
      }
      ImmReleaseContext(state.hwnd, context);
    }
  }
  if (!ImmAssociateContextEx(state.hwnd, nullptr, 0)) {
    k_events_log.error("unable to take the input method off the window: ", describe_last_error());
  }
}

}  // namespace veska::windows_backend
