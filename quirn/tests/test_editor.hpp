/*
 * Keeps a document as UTF-8 bytes and answers UTF-16 queries by converting against the current
 * text on each call. Both edits choose their bytes through target, splice the text, then reset
 * selection and marked to offsets in the new text.
 */
#pragma once

#include <optional>
#include <string>

#include "veska/quirn/input_handler.hpp"

namespace veska::quirn::test_support {

/// A minimal editor: text, selection and marked range in UTF-8 bytes, driven
/// through the seam in UTF-16 units.
class Editor final : public InputHandler {
 public:
  std::string text;
  Utf8Range selection;
  std::optional<Utf8Range> marked;

  std::optional<Utf16Selection> selected_text_range() override {
    return Utf16Selection{utf8_to_utf16_range(text, selection.start, selection.end), false};
  }
  std::optional<Utf16Range> marked_text_range() override {
    if (!marked) return std::nullopt;
    return utf8_to_utf16_range(text, marked->start, marked->end);
  }
  std::optional<std::string> text_for_range(Utf16Range range, Utf16Range* adjusted) override {
    Utf8Range r = utf16_to_utf8_range(text, range);
    // Converted back from the bytes returned, so the caller learns which units the string covers.
    if (adjusted != nullptr) *adjusted = utf8_to_utf16_range(text, r.start, r.end);
    return text.substr(r.start, r.end - r.start);
  }
  void replace_text_in_range(std::optional<Utf16Range> range, std::string_view s) override {
    Utf8Range r = target(range);
    text.replace(r.start, r.end - r.start, s);
    selection = {r.start + s.size(), r.start + s.size()};
    marked.reset();
  }
  void replace_and_mark_text_in_range(std::optional<Utf16Range> range, std::string_view s,
                                      std::optional<Utf16Range> sel) override {
    Utf8Range r = target(range);
    text.replace(r.start, r.end - r.start, s);
    // An empty s leaves an empty marked range here, not nullopt.
    marked = Utf8Range{r.start, r.start + s.size()};
    if (sel) {
      // sel counts from the start of s, so it is converted against s, then shifted: units 1 to 2
      // of "жы" are bytes 2 to 4.
      Utf8Range inside = utf16_to_utf8_range(s, *sel);
      selection = {r.start + inside.start, r.start + inside.end};
    } else {
      selection = {r.start + s.size(), r.start + s.size()};
    }
  }
  void unmark_text() override { marked.reset(); }
  /// Eight pixels a unit on one line.
  std::optional<Bounds> bounds_for_range(Utf16Range r) override {
    return Bounds{{static_cast<float>(r.start) * 8, 0}, {static_cast<float>(r.length()) * 8, 20}};
  }
  std::size_t text_length() override { return utf16_length(text); }

 private:
  Utf8Range target(std::optional<Utf16Range> range) {
    if (range) return utf16_to_utf8_range(text, *range);
    // Marked text goes before the selection, so successive compositions replace each other instead
    // of piling up.
    return marked ? *marked : selection;
  }
};

}  // namespace veska::quirn::test_support
