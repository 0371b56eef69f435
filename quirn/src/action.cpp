/*
 * Maps action names to their types in one process-wide registry behind a mutex. Building an action
 * by name looks its type up there, then calls the type's build function once the lock is released.
 * The registry stores the address of a type, not a copy, so a registered type must outlive the
 * lookups.
 */
#include "veska/quirn/action.hpp"

#include <algorithm>
#include <map>
#include <mutex>

namespace veska::quirn {

namespace {

struct Registry {
  std::mutex mutex;
  std::map<std::string_view, const ActionType*, std::less<>> by_name;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

void register_action_type(const ActionType& type) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  // A repeat with the same id is accepted and the first pointer stays.
  auto [it, inserted] = r.by_name.emplace(type.name, &type);
  if (!inserted && it->second->id != type.id) fatal("two action types registered under one name: ", type.name);
}

const ActionType* find_action_type(std::string_view name) {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  auto it = r.by_name.find(name);
  return it == r.by_name.end() ? nullptr : it->second;
}

std::vector<std::string_view> registered_action_names() {
  Registry& r = registry();
  std::lock_guard lock(r.mutex);
  std::vector<std::string_view> names;
  for (const auto& [name, type] : r.by_name) names.push_back(name);
  return names;
}

std::optional<AnyAction> AnyAction::build(std::string_view name) {
  const ActionType* type = find_action_type(name);
  if (type == nullptr) return std::nullopt;
  return AnyAction(type, type->build());
}

}  // namespace veska::quirn
