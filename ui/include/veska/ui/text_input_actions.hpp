#pragma once

/// The keyboard commands of the text input. Each is a unit type registered
/// under its name ("text_input::Left" …) before `main`, so bindings may name
/// it by text.

#include <string_view>

#include "veska/quirn/action.hpp"

namespace veska::ui::text_input {

// X(type) for the 34 actions, in the order of their names' table.
#define VESKA_UI_TEXT_INPUT_ACTIONS(X)                                                                        \
  X(Left) X(Right) X(SelectLeft) X(SelectRight) X(WordLeft) X(WordRight) X(SelectWordLeft) X(SelectWordRight) \
  X(Up) X(Down) X(SelectUp) X(SelectDown) X(Home) X(End) X(SelectHome) X(SelectEnd) X(DocumentHome)          \
  X(DocumentEnd) X(SelectDocumentHome) X(SelectDocumentEnd) X(SelectAll) X(Copy) X(Cut) X(Paste) X(Undo)     \
  X(Redo) X(Backspace) X(Delete) X(WordBackspace) X(WordDelete) X(Newline) X(Submit) X(SubmitExplicit)       \
  X(Cancel)

#define VESKA_UI_DECLARE_TEXT_INPUT_ACTION(Name)                                    \
  struct Name {                                                                     \
    static constexpr std::string_view k_action_name = "text_input::" #Name;         \
    friend bool operator==(const Name&, const Name&) = default;                     \
  };
VESKA_UI_TEXT_INPUT_ACTIONS(VESKA_UI_DECLARE_TEXT_INPUT_ACTION)
#undef VESKA_UI_DECLARE_TEXT_INPUT_ACTION

}  // namespace veska::ui::text_input
