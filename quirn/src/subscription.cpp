/*
 * Keeps callbacks in buckets by key and lets them add or remove subscriptions, or call the same
 * key again, while they run. During a call, removal only marks entries; the outermost call for
 * that key then compacts the bucket and drops it if empty.
 */
#include "veska/quirn/subscription.hpp"

#include <algorithm>

namespace veska::quirn::detail {

std::uint64_t SubscriberSet::insert(std::uint64_t key, TypeId filter, Handler callback) {
  const std::uint64_t id = m_next_id++;
  // Each entry has its own allocation, so the pointer held by call stays valid when an insert
  // makes the vector grow.
  m_buckets[key].entries.push_back(std::make_unique<Entry>(Entry{id, filter, std::move(callback)}));
  return id;
}

void SubscriberSet::remove(std::uint64_t key, std::uint64_t id) {
  auto bucket = m_buckets.find(key);
  if (bucket == m_buckets.end()) return;
  auto& entries = bucket->second.entries;
  auto entry = std::find_if(entries.begin(), entries.end(), [id](const auto& e) { return e->id == id; });
  if (entry == entries.end()) return;
  if (bucket->second.calling > 0) {
    // The callback may be running right now; it is released once the call is over.
    (*entry)->removed = true;
    bucket->second.needs_compaction = true;
  } else {
    entries.erase(entry);
    if (entries.empty()) m_buckets.erase(bucket);
  }
}

void SubscriberSet::remove_key(std::uint64_t key) {
  auto bucket = m_buckets.find(key);
  if (bucket == m_buckets.end()) return;
  if (bucket->second.calling > 0) {
    for (auto& entry : bucket->second.entries) entry->removed = true;
    bucket->second.needs_compaction = true;
  } else {
    m_buckets.erase(bucket);
  }
}

void SubscriberSet::compact(Bucket& bucket) {
  std::erase_if(bucket.entries, [](const auto& e) { return e->removed; });
  bucket.needs_compaction = false;
}

void SubscriberSet::call(std::uint64_t key, TypeId filter, App& app, const void* payload) {
  auto found = m_buckets.find(key);
  if (found == m_buckets.end()) return;
  // Buckets of an unordered_map keep their address while others are added,
  // and this one is not erased while `calling` is set.
  Bucket& bucket = found->second;
  // A counter, not a flag, because a callback may call the same key again.
  ++bucket.calling;
  // The count is taken first, so subscribers added by a callback wait for the next call.
  const std::size_t count = bucket.entries.size();
  for (std::size_t i = 0; i < count; ++i) {
    Entry* entry = bucket.entries[i].get();
    // A null filter accepts every type.
    if (entry->removed || (entry->filter != nullptr && entry->filter != filter)) continue;
    // Returning false ends the subscription.
    if (!entry->callback(app, payload)) {
      entry->removed = true;
      bucket.needs_compaction = true;
    }
  }
  --bucket.calling;
  if (bucket.calling == 0 && bucket.needs_compaction) {
    compact(bucket);
    if (bucket.entries.empty()) m_buckets.erase(key);
  }
}

bool SubscriberSet::has(std::uint64_t key) const { return m_buckets.contains(key); }

}  // namespace veska::quirn::detail
