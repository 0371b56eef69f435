/*
 * Counts references to focus slots, orders tab stops and reports focus changes. FocusHandle owns
 * one reference in a shared FocusMap, and the slot is freed when the last handle lets go. Painted
 * entries become a tab order, through which next_tab_stop steps with wrap-around. FocusObservers
 * compares each new focus path with the one it stored and defers callbacks for the ids that left
 * or joined.
 */
#include "veska/quirn/focus.hpp"

#include <algorithm>
#include <utility>

#include "veska/quirn/app.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::quirn {

GlobalElementId focus_element_id(FocusId id) {
  // A fixed odd multiplier spreads the slot and generation over the whole
  // word; the tag keeps the result apart from name-derived ids in practice.
  const std::uint64_t key = (static_cast<std::uint64_t>(id.index) << 32) | id.generation;
  return GlobalElementId{(key * 0x9E3779B97F4A7C15ULL) ^ 0x666f637573000000ULL};
}

FocusId FocusMap::acquire() {
  std::uint32_t index = 0;
  if (!m_free.empty()) {
    index = m_free.back();
    m_free.pop_back();
  } else {
    index = static_cast<std::uint32_t>(m_slots.size());
    m_slots.emplace_back();
  }
  Slot& s = m_slots[index];
  s.count = 1;
  s.tab_index = 0;
  s.tab_stop = true;
  return {index, s.generation};
}

// Gives null for an index out of range, a freed slot or an older generation. The pointer goes
// stale when acquire grows the vector, so use it at once.
FocusMap::Slot* FocusMap::slot(FocusId id) {
  if (id.index >= m_slots.size()) return nullptr;
  Slot& s = m_slots[id.index];
  return s.count > 0 && s.generation == id.generation ? &s : nullptr;
}

const FocusMap::Slot* FocusMap::slot(FocusId id) const { return const_cast<FocusMap*>(this)->slot(id); }

void FocusMap::add_ref(FocusId id) {
  Slot* s = slot(id);
  if (s == nullptr) fatal("a focus handle was copied after its slot was freed");
  ++s->count;
}

void FocusMap::release(FocusId id) {
  Slot* s = slot(id);
  if (s == nullptr) return;
  if (--s->count == 0) {
    // Ids of the freed slot must stop matching before it is reused: once {3, 0} is fully released,
    // the next acquire of slot 3 returns {3, 1}.
    ++s->generation;
    m_free.push_back(id.index);
  }
}

bool FocusMap::is_alive(FocusId id) const { return slot(id) != nullptr; }

std::size_t FocusMap::live_count() const {
  return static_cast<std::size_t>(
      std::count_if(m_slots.begin(), m_slots.end(), [](const Slot& s) { return s.count > 0; }));
}

FocusHandle::FocusHandle(std::shared_ptr<FocusMap> map) : m_map(std::move(map)), m_id(m_map->acquire()) {}

FocusHandle::FocusHandle(const FocusHandle& other) : m_map(other.m_map), m_id(other.m_id) {
  if (m_map) m_map->add_ref(m_id);
}

FocusHandle& FocusHandle::operator=(const FocusHandle& other) {
  if (this == &other) return *this;
  // Referenced before the old slot is released: if both handles share a slot, its count cannot
  // touch zero in between.
  if (other.m_map) other.m_map->add_ref(other.m_id);
  release();
  m_map = other.m_map;
  m_id = other.m_id;
  return *this;
}

// The count stays as it is, since the reference changes hands; the source is left with a null map,
// which makes its own release do nothing.
FocusHandle::FocusHandle(FocusHandle&& other) noexcept : m_map(std::move(other.m_map)), m_id(other.m_id) {}

FocusHandle& FocusHandle::operator=(FocusHandle&& other) noexcept {
  if (this == &other) return *this;
  release();
  m_map = std::move(other.m_map);
  m_id = other.m_id;
  return *this;
}

FocusHandle::~FocusHandle() { release(); }

void FocusHandle::release() {
  if (m_map) m_map->release(m_id);
  m_map.reset();
}

FocusHandle& FocusHandle::tab_index(int index) {
  if (auto* s = m_map ? m_map->slot(m_id) : nullptr) s->tab_index = index;
  return *this;
}

FocusHandle& FocusHandle::tab_stop(bool stop) {
  if (auto* s = m_map ? m_map->slot(m_id) : nullptr) s->tab_stop = stop;
  return *this;
}

int FocusHandle::get_tab_index() const {
  const auto* s = m_map ? std::as_const(*m_map).slot(m_id) : nullptr;
  return s != nullptr ? s->tab_index : 0;
}

bool FocusHandle::is_tab_stop() const {
  const auto* s = m_map ? std::as_const(*m_map).slot(m_id) : nullptr;
  return s != nullptr && s->tab_stop;
}

// Positive indices come first in ascending order, then all others in paint order. Stops painted
// with indices 0, 2, 0, 1 come out as fourth, second, first, third. An id painted more than once
// keeps its earliest place in the sorted list.
std::vector<FocusId> tab_order(std::span<const FocusableEntry> painted) {
  std::vector<const FocusableEntry*> stops;
  for (const FocusableEntry& e : painted) {
    if (e.tab_stop) stops.push_back(&e);
  }
  std::stable_sort(stops.begin(), stops.end(), [](const FocusableEntry* a, const FocusableEntry* b) {
    const bool pa = a->tab_index > 0;
    const bool pb = b->tab_index > 0;
    if (pa != pb) return pa;
    return pa && a->tab_index < b->tab_index;
  });
  std::vector<FocusId> order;
  for (const FocusableEntry* e : stops) {
    if (std::find(order.begin(), order.end(), e->id) == order.end()) order.push_back(e->id);
  }
  return order;
}

std::optional<FocusId> next_tab_stop(std::span<const FocusId> order, std::optional<FocusId> current, bool forward) {
  if (order.empty()) return std::nullopt;
  auto it = current ? std::find(order.begin(), order.end(), *current) : order.end();
  if (it == order.end()) return forward ? order.front() : order.back();
  const auto i = static_cast<std::size_t>(it - order.begin());
  const std::size_t n = order.size();
  // Adding n before subtracting keeps the unsigned sum from wrapping below zero: with three stops,
  // going back from 0 gives (0 + 3 - 1) % 3 = 2.
  return order[forward ? (i + 1) % n : (i + n - 1) % n];
}

// Ids on both paths are left out: from [A, B, C] to [A, D], B and C are focused out and D is
// focused in.
FocusTransition focus_transition(std::span<const FocusId> before, std::span<const FocusId> after) {
  FocusTransition t;
  auto on = [](std::span<const FocusId> path, FocusId id) { return std::find(path.begin(), path.end(), id) != path.end(); };
  for (FocusId id : before) {
    if (!on(after, id)) t.focused_out.push_back(id);
  }
  for (FocusId id : after) {
    if (!on(before, id)) t.focused_in.push_back(id);
  }
  return t;
}

namespace {

// Both edges share one subscriber set, so the key must tell them apart: {1, 2} gives
// 0x0000000100000002 for In and its complement, 0xFFFFFFFEFFFFFFFD, for Out.
std::uint64_t observer_key(FocusId id, FocusEdge edge) {
  const std::uint64_t key = (static_cast<std::uint64_t>(id.index) << 32) | id.generation;
  return edge == FocusEdge::Out ? ~key : key;
}

}  // namespace

Subscription FocusObservers::subscribe(const FocusHandle& handle, FocusEdge edge, Callback<void(App&)> fn) {
  const std::uint64_t key = observer_key(handle.id(), edge);
  const std::uint64_t id = m_set->insert(key, nullptr, [fn = std::move(fn)](App& app, const void*) {
    fn(app);
    return true;
  });
  return Subscription(m_set, key, id);
}

void FocusObservers::observe(std::vector<FocusId> path, App& app) {
  if (path == m_path) return;
  FocusTransition transition = focus_transition(m_path, path);
  m_path = std::move(path);
  // The same ids in a new order reach this point with nothing to report; the new path is stored
  // all the same.
  if (transition.focused_in.empty() && transition.focused_out.empty()) return;
  // After the update: a callback may focus elsewhere or drop its own subscription.
  app.defer([set = std::weak_ptr<detail::SubscriberSet>(m_set), transition = std::move(transition)](App& app) {
    for (FocusId id : transition.focused_out) {
      // Locked anew for each id, as an earlier callback may have let the set go; the weak pointer
      // keeps the deferred call from extending its life.
      if (auto live = set.lock()) live->call(observer_key(id, FocusEdge::Out), nullptr, app, nullptr);
    }
    for (FocusId id : transition.focused_in) {
      if (auto live = set.lock()) live->call(observer_key(id, FocusEdge::In), nullptr, app, nullptr);
    }
  });
}

}  // namespace veska::quirn
