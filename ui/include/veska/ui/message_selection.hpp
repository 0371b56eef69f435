#pragma once

/// Selecting text in messages with the pointer. The texts of one message
/// register their laid-out text and the part of the message's source text
/// they show; pointer positions become source offsets of the message, and
/// the user's gestures reach the selection's owner (the message list) as
/// `SelectionEvent`s. The owner keeps the selection; nothing here stores or
/// copies it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/formatted_text.hpp"

namespace veska::ui {

enum class SelectionEventKind : std::uint8_t { Press = 0, Drag = 1, Release = 2, Move = 3, Clear = 4, Position = 5 };

struct SelectionEvent {
  SelectionEventKind kind = SelectionEventKind::Press;
  /// A source offset of the message (Press, Drag, Release, Move).
  std::size_t offset = 0;
  /// The window y of the requested offset (Position).
  float y = 0;
  friend bool operator==(const SelectionEvent&, const SelectionEvent&) = default;
};

/// One registered text: the source range [start, end) it shows, its layout
/// and, when the shaped text differs from the source, the display copy.
struct SelectionEntry {
  std::optional<DisplayText> display;
  std::shared_ptr<const quirn::TextLayout> layout;
  std::size_t start = 0;
  std::size_t end = 0;

  /// The painted bounds, or none before the text was painted.
  [[nodiscard]] std::optional<quirn::Bounds> bounds() const;
  /// The source offset for a point: the text's nearest boundary, through
  /// the display map to the nearer source boundary, within [start, end].
  [[nodiscard]] std::size_t offset_at(quirn::Point point) const;
};

/// The texts of one message in the order they were built. Give each frame
/// a fresh registry: entries are only ever appended.
struct SelectionRegistry {
  std::vector<SelectionEntry> entries;
};

/// The first entry holding the point (strict), or the vertically nearest
/// one, earlier entries winning ties; none for an empty registry.
[[nodiscard]] std::optional<std::size_t> hit_test(const SelectionRegistry& registry, quirn::Point point, bool strict);

using SelectionHandler = std::function<void(const SelectionEvent& event, quirn::App& app)>;

/// The selection context the owner builds for one message each frame;
/// copies share the registry and the handler.
struct MessageSelection {
  /// Where a drag that began in this message began, while it lasts.
  std::optional<std::size_t> drag_anchor;
  /// An offset whose drawn position the owner wants (answered by `Position`).
  std::optional<std::size_t> position_request;
  SelectionHandler on_event;
  std::shared_ptr<SelectionRegistry> registry = std::make_shared<SelectionRegistry>();
  /// The message has a non-empty selection.
  bool has_selection = false;

  /// Registers a text for the source range [start, end); an empty range registers nothing.
  void register_text(std::shared_ptr<const quirn::TextLayout> layout, std::size_t start, std::size_t end,
                     std::optional<DisplayText> display = std::nullopt) const;
};

/// The wrapper around a message's text that turns presses, drags and
/// releases over it (and clicks away from it) into selection events.
[[nodiscard]] quirn::AnyElement selectable_text(const MessageSelection& selection, quirn::AnyElement content);

}  // namespace veska::ui
