/*
 * Tracks which graphics adapter is wanted and which is in use, with one mutex over both. A
 * creation attempt takes a snapshot from begin_creation, tries adapters in the order
 * creation_order gives, and reports the one that worked to record_created. The generation in the
 * snapshot shows whether the preference changed in the meantime.
 */
#include "veska/quirn/gpu_adapter.hpp"

#include <utility>

namespace veska::quirn {

GpuAdapterSelection::GpuAdapterSelection(std::optional<std::string> preferred,
                                         std::function<void(const std::string&)> on_fallback)
    : m_on_fallback(std::move(on_fallback)), m_preferred(std::move(preferred)) {}

void GpuAdapterSelection::set_preferred(std::optional<std::string> identity) {
  std::lock_guard lock(m_mutex);
  if (m_preferred == identity) return;
  // With A active, choosing B and then A again still asks for a recreation, because the pending
  // change to B rules out the shortcut.
  const bool same_as_active = !m_change_pending && m_active && m_active->identity && identity &&
                              *m_active->identity == *identity;
  ++m_generation;
  m_preferred = std::move(identity);
  m_fell_back = false;
  m_change_pending = !same_as_active;
  if (!same_as_active) m_recreate->store(true);
}

GpuAdapterStatus GpuAdapterSelection::status() const {
  std::lock_guard lock(m_mutex);
  return {m_preferred, m_active, m_change_pending, m_fell_back};
}

GpuAdapterSelection::Attempt GpuAdapterSelection::begin_creation() const {
  std::lock_guard lock(m_mutex);
  return {m_preferred, m_generation};
}

std::vector<std::size_t> GpuAdapterSelection::creation_order(std::span<const GpuAdapterInfo> adapters,
                                                             const Attempt& attempt) {
  std::vector<std::size_t> order;
  order.reserve(adapters.size());
  std::optional<std::size_t> first;
  if (attempt.preferred) {
    for (std::size_t i = 0; i < adapters.size() && !first; ++i) {
      if (adapters[i].identity == attempt.preferred) first = i;
    }
  }
  if (first) order.push_back(*first);
  for (std::size_t i = 0; i < adapters.size(); ++i) {
    // An empty `first` equals no index, so nothing is skipped. With three adapters and the
    // preferred one at 2, the order is 2, 0, 1.
    if (i != first) order.push_back(i);
  }
  return order;
}

void GpuAdapterSelection::record_created(const Attempt& attempt, const GpuAdapterInfo& adapter) {
  std::optional<std::string> dropped;
  {
    std::lock_guard lock(m_mutex);
    m_active = adapter;
    // An outdated attempt still updates the active adapter, but the newer preference stays
    // pending.
    if (m_generation != attempt.generation) return;
    m_change_pending = false;
    if (m_preferred && m_preferred != adapter.identity) {
      dropped = std::exchange(m_preferred, std::nullopt);
      m_fell_back = true;
    }
  }
  // Runs after the lock is released, so the callback can call back into this object without
  // deadlocking.
  if (dropped && m_on_fallback) m_on_fallback(*dropped);
}

}  // namespace veska::quirn
