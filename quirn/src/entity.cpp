/*
 * Keeps entity values in slots that are reused through a free list. An id pairs a slot index with
 * a generation, so it stops matching once its entity is released. A value is lent out for an
 * update and then given back; reading or lending it in between is fatal. Losing the last strong
 * handle only queues the id, and release_entity later destroys the value.
 */
#include "veska/quirn/entity.hpp"

#include "veska/quirn/app.hpp"

namespace veska::quirn::detail {

void EntityStore::release() noexcept {
  if (--m_refs == 0) delete this;
}

// The id is queued even while its value is lent out; release_entity then skips it and give_back
// queues it again. Of two queued copies, the second meets a newer generation and is ignored.
void EntityStore::dec_strong(EntityId id) noexcept {
  check_thread();
  Slot& slot = m_slots[id.index];
  if (slot.generation != id.generation || slot.strong == 0) return;
  if (--slot.strong != 0 || !slot.live) return;
  if (m_app == nullptr) return;
  m_dropped.push_back(id);
  m_app->entity_dropped();
}

bool EntityStore::try_upgrade(EntityId id) noexcept {
  check_thread();
  if (!alive(id)) return false;
  ++m_slots[id.index].strong;
  return true;
}

bool EntityStore::alive(EntityId id) const noexcept {
  if (id.index >= m_slots.size()) return false;
  const Slot& slot = m_slots[id.index];
  return slot.live && slot.generation == id.generation && slot.strong > 0;
}

EntityId EntityStore::reserve(TypeId type, std::string_view name) {
  std::uint32_t index;
  if (!m_free.empty()) {
    index = m_free.back();
    m_free.pop_back();
  } else {
    index = static_cast<std::uint32_t>(m_slots.size());
    m_slots.emplace_back();
  }
  Slot& slot = m_slots[index];
  slot.type = type;
  slot.name = name;
  slot.strong = 1;
  slot.live = true;
  slot.lent = true;  // until its value exists
  slot.notify_pending = false;
  return EntityId{index, slot.generation};
}

void EntityStore::finish_insert(EntityId id, void* value, void (*destroy)(void*)) {
  Slot& slot = m_slots[id.index];
  slot.value = value;
  slot.destroy = destroy;
  slot.lent = false;
  // The last handle may go before the value arrives, when release_entity still refuses the lent
  // slot, so the id is queued once more.
  if (slot.strong == 0) m_dropped.push_back(id);
}

void* EntityStore::lend(EntityId id, TypeId type) {
  if (id.index >= m_slots.size()) fatal("updated an entity that does not exist");
  Slot& slot = m_slots[id.index];
  if (!slot.live || slot.generation != id.generation) fatal("updated a released entity");
  if (slot.type != type) fatal("updated an entity as the wrong type: ", slot.name);
  if (slot.lent) fatal("cannot update an entity while it is already being updated: ", slot.name);
  slot.lent = true;
  return slot.value;
}

void EntityStore::give_back(EntityId id) {
  Slot& slot = m_slots[id.index];
  slot.lent = false;
  // Its last handle may have gone while it was lent out.
  if (slot.strong == 0) m_dropped.push_back(id);
}

const void* EntityStore::read(EntityId id, TypeId type) const {
  const Slot& slot = m_slots[id.index];
  if (!slot.live || slot.generation != id.generation) fatal("read a released entity");
  if (slot.type != type) fatal("read an entity as the wrong type: ", slot.name);
  if (slot.lent) fatal("cannot read an entity while it is being updated: ", slot.name);
  return slot.value;
}

std::vector<EntityId> EntityStore::take_dropped() { return std::exchange(m_dropped, {}); }

void EntityStore::release_entity(EntityId id) {
  Slot& slot = m_slots[id.index];
  if (!slot.live || slot.generation != id.generation || slot.strong != 0 || slot.lent) return;
  void* value = std::exchange(slot.value, nullptr);
  auto destroy = slot.destroy;
  // Done before destroy runs, so that a handle to this id used by the destructor no longer
  // matches.
  slot.live = false;
  ++slot.generation;
  // The value's destructor may drop further handles, and may even create
  // entities, which can reuse this slot only after it is on the free list.
  if (value != nullptr) destroy(value);
  m_free.push_back(id.index);
}

void EntityStore::shut_down() {
  // With no app, dec_strong still counts down but queues nothing.
  m_app = nullptr;
  // Walked by index, as a destructor may create entities and so grow the vector; slots added at
  // the end are visited too.
  for (std::size_t i = 0; i < m_slots.size(); ++i) {
    Slot& slot = m_slots[i];
    if (!slot.live) continue;
    slot.live = false;
    ++slot.generation;
    if (void* value = std::exchange(slot.value, nullptr)) slot.destroy(value);
  }
  m_dropped.clear();
}

}  // namespace veska::quirn::detail
