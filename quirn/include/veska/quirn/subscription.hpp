#pragma once

/// Subscriptions: callbacks registered under a key (an entity, a global's
/// type, the app) that stay registered while their RAII Subscription lives.

#include <cstdint>
#include <functional>
#include <memory>
#include <unordered_map>
#include <vector>

#include "veska/quirn/callback.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::quirn {

class App;

namespace detail {

/// Callbacks per key. A callback returns false to unregister itself (its
/// subscriber is gone). Callbacks added while the key is being called are
/// first called for the next call; callbacks removed meanwhile are not called.
class SubscriberSet {
 public:
  using Handler = Callback<bool(App&, const void* payload)>;

  std::uint64_t insert(std::uint64_t key, TypeId filter, Handler callback);
  void remove(std::uint64_t key, std::uint64_t id);
  void remove_key(std::uint64_t key);
  /// Calls the key's callbacks whose filter is `filter` (or that have none).
  void call(std::uint64_t key, TypeId filter, App& app, const void* payload);
  [[nodiscard]] bool has(std::uint64_t key) const;

 private:
  struct Entry {
    std::uint64_t id;
    TypeId filter;
    Handler callback;
    bool removed = false;
  };
  struct Bucket {
    std::vector<std::unique_ptr<Entry>> entries;
    int calling = 0;
    bool needs_compaction = false;
  };
  static void compact(Bucket& bucket);

  std::unordered_map<std::uint64_t, Bucket> m_buckets;
  std::uint64_t m_next_id = 1;
};

}  // namespace detail

/// Keeps a callback registered; dropping it unregisters the callback.
class [[nodiscard]] Subscription {
 public:
  Subscription() = default;
  Subscription(std::weak_ptr<detail::SubscriberSet> set, std::uint64_t key, std::uint64_t id)
      : m_set(std::move(set)), m_key(key), m_id(id) {}
  Subscription(Subscription&& other) noexcept = default;
  Subscription& operator=(Subscription&& other) noexcept {
    if (this != &other) {
      reset();
      m_set = std::move(other.m_set);
      m_key = other.m_key;
      m_id = other.m_id;
    }
    return *this;
  }
  ~Subscription() { reset(); }

  /// Keeps the callback registered for as long as its key lives.
  void detach() && { m_set.reset(); }

 private:
  void reset() {
    if (auto set = m_set.lock()) set->remove(m_key, m_id);
    m_set.reset();
  }

  std::weak_ptr<detail::SubscriberSet> m_set;
  std::uint64_t m_key = 0;
  std::uint64_t m_id = 0;
};

}  // namespace veska::quirn
