#pragma once

/// Keyboard focus. A `FocusHandle` names one focusable place of a view; the
/// view keeps it and hands it to the element that stands for it each frame
/// (`track_focus`). Handles are counted: when the last copy goes, the slot is
/// freed and its generation moves on, so a stale id never matches a new
/// handle in the same slot.
///
/// Tab order: elements with a positive tab index first, by index (paint order
/// among equal indices), then the rest in paint order; elements that are no
/// tab stop are skipped.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "veska/quirn/callback.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/subscription.hpp"

namespace veska::quirn {

struct FocusId {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  friend bool operator==(FocusId, FocusId) = default;
};

class FocusMap;

/// The focus slot an element tracking this handle stands for in the
/// window's focus (kept apart from the ids elements derive from their names).
[[nodiscard]] GlobalElementId focus_element_id(FocusId id);

class FocusHandle {
 public:
  /// A new focusable place in `map`.
  explicit FocusHandle(std::shared_ptr<FocusMap> map);
  FocusHandle(const FocusHandle& other);
  FocusHandle& operator=(const FocusHandle& other);
  FocusHandle(FocusHandle&& other) noexcept;
  FocusHandle& operator=(FocusHandle&& other) noexcept;
  ~FocusHandle();

  [[nodiscard]] FocusId id() const { return m_id; }
  /// Positive indices come first in tab order, by index; 0 follows paint order.
  FocusHandle& tab_index(int index);
  /// Whether Tab stops here (true by default).
  FocusHandle& tab_stop(bool stop);
  [[nodiscard]] int get_tab_index() const;
  [[nodiscard]] bool is_tab_stop() const;
  friend bool operator==(const FocusHandle& a, const FocusHandle& b) { return a.m_id == b.m_id; }

 private:
  void release();
  std::shared_ptr<FocusMap> m_map;
  FocusId m_id;
};

/// The slots of the handles of one application.
class FocusMap {
 public:
  /// Whether a handle with this id still exists.
  [[nodiscard]] bool is_alive(FocusId id) const;
  /// Test seam: for the tests that focus handles are released.
  [[nodiscard]] std::size_t live_count() const;

 private:
  friend class FocusHandle;
  struct Slot {
    std::uint32_t generation = 0;
    std::uint32_t count = 0;
    int tab_index = 0;
    bool tab_stop = true;
  };
  FocusId acquire();
  void add_ref(FocusId id);
  void release(FocusId id);
  Slot* slot(FocusId id);
  [[nodiscard]] const Slot* slot(FocusId id) const;

  std::vector<Slot> m_slots;
  std::vector<std::uint32_t> m_free;
};

/// A focusable element painted this frame.
struct FocusableEntry {
  FocusId id;
  int tab_index = 0;
  bool tab_stop = true;
};

/// The tab stops of a frame (entries in paint order) in tab order.
[[nodiscard]] std::vector<FocusId> tab_order(std::span<const FocusableEntry> painted);
/// The stop after (or before) `current` in `order`, going round; the first
/// (or last) stop when `current` is none or not in the order.
[[nodiscard]] std::optional<FocusId> next_tab_stop(std::span<const FocusId> order, std::optional<FocusId> current,
                                                   bool forward);

/// Which of `watched` gained and lost the focus when the focus path (ids
/// from the root to the focused element) changed from `before` to `after`:
/// an id "contains" focus while it is on the path.
struct FocusTransition {
  std::vector<FocusId> focused_in;
  std::vector<FocusId> focused_out;
};
[[nodiscard]] FocusTransition focus_transition(std::span<const FocusId> before, std::span<const FocusId> after);

/// Which way the focus crossed a handle's element.
enum class FocusEdge : std::uint8_t {
  /// The focus entered the element or an element inside it.
  In,
  /// The focus left the element and everything inside it.
  Out,
};

/// The focus subscriptions of one window. The window hands it the focus
/// path after every frame and every input event; the callbacks of the
/// handles that gained or lost the focus run after the current update, those
/// of the focus that left first.
class FocusObservers {
 public:
  /// Calls `fn` each time the focus crosses `handle`'s element that way,
  /// while the subscription lives.
  Subscription subscribe(const FocusHandle& handle, FocusEdge edge, Callback<void(App&)> fn);
  /// The focus path (handles from the root to the focused element) is now
  /// `path`: queues the callbacks of what changed since the last path.
  void observe(std::vector<FocusId> path, App& app);

 private:
  std::shared_ptr<detail::SubscriberSet> m_set = std::make_shared<detail::SubscriberSet>();
  std::vector<FocusId> m_path;
};

}  // namespace veska::quirn
