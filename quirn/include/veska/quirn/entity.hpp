#pragma once

/// Entities: values owned by the application and reached through handles.
/// Entity<T> is a strong handle (the entity lives while one exists),
/// WeakEntity<T> a weak one whose upgrade may fail. Handles are used on the
/// interface thread only. An entity whose last strong handle is dropped is
/// released at the end of the current update cycle.

#include <compare>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "veska/quirn/error.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::quirn {

class App;

struct EntityId {
  std::uint32_t index = 0;
  std::uint32_t generation = 0;
  [[nodiscard]] std::uint64_t key() const { return (std::uint64_t{generation} << 32) | index; }
  friend auto operator<=>(const EntityId&, const EntityId&) = default;
};

namespace detail {

/// The slots behind entity handles. Kept alive by the app and by every handle,
/// so a handle outliving the app stays harmless.
class EntityStore {
 public:
  struct Slot {
    void* value = nullptr;
    void (*destroy)(void*) = nullptr;
    TypeId type = nullptr;
    std::string_view name;
    std::uint32_t generation = 0;
    std::uint32_t strong = 0;
    bool live = false;
    bool lent = false;
    bool notify_pending = false;
  };

  explicit EntityStore(App* app) : m_app(app) {}

  void add_ref() noexcept { ++m_refs; }
  /// Out of line: inlined into a handle's destructor, the self-deletion
  /// trips the optimiser's use-after-free analysis in release builds.
  void release() noexcept;

  void inc_strong(EntityId id) noexcept {
    check_thread();
    ++m_slots[id.index].strong;
  }
  /// Entity handles count without atomics: in debug builds a handle copied,
  /// dropped or upgraded off the thread that made the store stops the program.
  void check_thread() const noexcept {
#ifndef NDEBUG
    if (std::this_thread::get_id() != m_thread) fatal("an entity handle was used off the interface thread");
#endif
  }
  void dec_strong(EntityId id) noexcept;
  /// Takes a strong claim when the entity is still alive.
  [[nodiscard]] bool try_upgrade(EntityId id) noexcept;
  [[nodiscard]] bool alive(EntityId id) const noexcept;

  /// A new live slot, lent out (its value is set by finish_insert).
  EntityId reserve(TypeId type, std::string_view name);
  void finish_insert(EntityId id, void* value, void (*destroy)(void*));
  /// Lends the value out; a slot already lent out is fatal, naming the type.
  void* lend(EntityId id, TypeId type);
  void give_back(EntityId id);
  [[nodiscard]] const void* read(EntityId id, TypeId type) const;

  Slot& slot(EntityId id) { return m_slots[id.index]; }
  /// Releases entities whose strong count fell to zero; returns their ids.
  std::vector<EntityId> take_dropped();
  /// Destroys the value of a dropped entity and frees its slot.
  void release_entity(EntityId id);
  /// The app is going away: destroys every live value.
  void shut_down();
  [[nodiscard]] App* app() const { return m_app; }

 private:
  ~EntityStore() = default;

  App* m_app;
  std::thread::id m_thread = std::this_thread::get_id();
  std::uint32_t m_refs = 1;
  std::vector<Slot> m_slots;
  std::vector<std::uint32_t> m_free;
  std::vector<EntityId> m_dropped;
};

}  // namespace detail

/// A strong handle of any entity type.
class AnyEntity {
 public:
  AnyEntity() = default;
  AnyEntity(detail::EntityStore* store, EntityId id) noexcept : m_store(store), m_id(id) {
    // Adopts a strong claim that the caller already holds.
    m_store->add_ref();
  }
  AnyEntity(const AnyEntity& other) noexcept : m_store(other.m_store), m_id(other.m_id) {
    if (m_store) {
      m_store->add_ref();
      m_store->inc_strong(m_id);
    }
  }
  AnyEntity(AnyEntity&& other) noexcept : m_store(std::exchange(other.m_store, nullptr)), m_id(other.m_id) {}
  AnyEntity& operator=(const AnyEntity& other) noexcept {
    if (this != &other) *this = AnyEntity(other);
    return *this;
  }
  AnyEntity& operator=(AnyEntity&& other) noexcept {
    if (this != &other) {
      reset();
      m_store = std::exchange(other.m_store, nullptr);
      m_id = other.m_id;
    }
    return *this;
  }
  ~AnyEntity() { reset(); }

  [[nodiscard]] EntityId id() const { return m_id; }
  [[nodiscard]] explicit operator bool() const { return m_store != nullptr; }
  [[nodiscard]] detail::EntityStore* store() const { return m_store; }
  friend bool operator==(const AnyEntity& a, const AnyEntity& b) { return a.m_id == b.m_id && a.m_store == b.m_store; }

 private:
  void reset() noexcept {
    if (auto* store = std::exchange(m_store, nullptr)) {
      store->dec_strong(m_id);
      store->release();
    }
  }

  detail::EntityStore* m_store = nullptr;
  EntityId m_id;
};

template <typename T>
class WeakEntity;

/// A strong handle of an entity of type T.
template <typename T>
class Entity {
 public:
  using Type = T;

  Entity() = default;
  explicit Entity(AnyEntity any) : m_any(std::move(any)) {}

  [[nodiscard]] EntityId id() const { return m_any.id(); }
  [[nodiscard]] WeakEntity<T> downgrade() const;
  [[nodiscard]] const AnyEntity& any() const { return m_any; }
  [[nodiscard]] explicit operator bool() const { return static_cast<bool>(m_any); }
  friend bool operator==(const Entity& a, const Entity& b) { return a.m_any == b.m_any; }

  /// Reads the entity; reading one that is lent out for an update is fatal.
  [[nodiscard]] const T& read(const App&) const {
    return *static_cast<const T*>(m_any.store()->read(id(), type_id<T>()));
  }

 private:
  AnyEntity m_any;
};

/// A weak handle: does not keep the entity alive.
template <typename T>
class WeakEntity {
 public:
  WeakEntity() = default;
  WeakEntity(detail::EntityStore* store, EntityId id) noexcept : m_store(store), m_id(id) {
    if (m_store) m_store->add_ref();
  }
  WeakEntity(const WeakEntity& other) noexcept : WeakEntity(other.m_store, other.m_id) {}
  WeakEntity(WeakEntity&& other) noexcept : m_store(std::exchange(other.m_store, nullptr)), m_id(other.m_id) {}
  WeakEntity& operator=(const WeakEntity& other) noexcept {
    if (this != &other) *this = WeakEntity(other);
    return *this;
  }
  WeakEntity& operator=(WeakEntity&& other) noexcept {
    if (this != &other) {
      if (m_store) m_store->release();
      m_store = std::exchange(other.m_store, nullptr);
      m_id = other.m_id;
    }
    return *this;
  }
  ~WeakEntity() {
    if (m_store) m_store->release();
  }

  [[nodiscard]] EntityId id() const { return m_id; }

  /// The strong handle, or the error "entity released".
  [[nodiscard]] std::expected<Entity<T>, Error> upgrade() const {
    if (m_store == nullptr || !m_store->try_upgrade(m_id)) return std::unexpected(Error::entity_released());
    return Entity<T>(AnyEntity(m_store, m_id));
  }
  /// Test seam: for the tests of entity lifetimes.
  [[nodiscard]] bool is_alive() const { return m_store != nullptr && m_store->alive(m_id); }

 private:
  detail::EntityStore* m_store = nullptr;
  EntityId m_id;
};

template <typename T>
WeakEntity<T> Entity<T>::downgrade() const {
  return WeakEntity<T>(m_any.store(), m_any.id());
}

/// The typed handle of `any` when its entity is a T.
template <typename T>
[[nodiscard]] std::optional<Entity<T>> downcast(const AnyEntity& any) {
  if (!any || any.store()->slot(any.id()).type != type_id<T>()) return std::nullopt;
  return Entity<T>(any);
}

}  // namespace veska::quirn
