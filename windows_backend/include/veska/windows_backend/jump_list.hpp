#pragma once

/// The taskbar's jump list: the dock menu's actions as its tasks, and the
/// recently opened folder sets as its "Recent Folders" category. Each write
/// replaces the whole list and answers the entries the user removed from it
/// since the last one. The system's destination list sits behind
/// `DestinationList`, so the links the program makes are tested where the
/// system refuses to begin a list (as Wine does). No Windows type appears
/// here.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/error.hpp"
#include "veska/quirn/platform.hpp"

namespace veska::windows_backend {

/// The category of the recent folder sets.
inline constexpr std::wstring_view k_recent_folders_category = L"Recent Folders";
/// What a task link's arguments start with; the task's index follows.
inline constexpr std::string_view k_dock_action_flag = "--dock-action";
/// The most UTF-16 units of a removed link's description read back, the
/// terminator included.
inline constexpr std::size_t k_removed_description_units = 1024;

/// A task of the jump list: what it reads and its tooltip.
struct JumpListTask {
  std::string title;
  std::string description;
  friend bool operator==(const JumpListTask&, const JumpListTask&) = default;
};

/// A dock-menu action converted for the jump list: the task and what it runs.
struct DockMenuTask {
  JumpListTask task;
  quirn::AnyAction action;
};

/// One shell link of the list. Its target is always the running program.
struct ShellLinkSpec {
  std::wstring arguments;
  std::wstring description;
  /// Where the link's icon comes from (index 0); none: the program's own.
  std::optional<std::wstring> icon;
  std::wstring title;
  friend bool operator==(const ShellLinkSpec&, const ShellLinkSpec&) = default;
};

/// The system's custom destination list, one write at a time. Failures
/// carry the system's HRESULT.
class DestinationList {
 public:
  virtual ~DestinationList() = default;
  /// Begins a new list; answers the descriptions of the links the user
  /// removed, each read up to `k_removed_description_units` and cut at its
  /// first NUL.
  [[nodiscard]] virtual std::expected<std::vector<std::wstring>, std::int32_t> begin() = 0;
  [[nodiscard]] virtual std::expected<void, std::int32_t> append_category(std::wstring_view name,
                                                                           const std::vector<ShellLinkSpec>& links) = 0;
  [[nodiscard]] virtual std::expected<void, std::int32_t> add_user_tasks(const std::vector<ShellLinkSpec>& links) = 0;
  [[nodiscard]] virtual std::expected<void, std::int32_t> commit() = 0;
};

/// Makes a destination list for one write (the system's: a new
/// ICustomDestinationList on the calling thread).
using DestinationListFactory = std::function<std::expected<std::unique_ptr<DestinationList>, std::int32_t>()>;
[[nodiscard]] DestinationListFactory system_destination_list();

/// The dock menu's item as a task: an action item with its name and action,
/// described as "Opens a new window" when its name is exactly "New Window",
/// else by its name; any other kind of item is refused.
[[nodiscard]] std::expected<DockMenuTask, quirn::Error> dock_menu_to_jump_list_tasks(const quirn::MenuItem& item);

/// The link of a recent folder set: its paths each in double quotes, joined
/// by spaces, as arguments; the paths joined by line feeds as description;
/// Explorer's icon; their last components joined by ", " as title (a path
/// with none, such as a drive root, by itself).
[[nodiscard]] ShellLinkSpec recent_folder_link(const quirn::RecentFolderEntry& entry);
/// The link of task `index`: "--dock-action <index>".
[[nodiscard]] ShellLinkSpec task_link(const JumpListTask& task, std::size_t index);
/// Whether two entries name the same folders in the same order, each pair of
/// paths compared component by component (a trailing separator does not count).
[[nodiscard]] bool same_entry(const quirn::RecentFolderEntry& a, const quirn::RecentFolderEntry& b);

/// Rewrites the whole list: the recent entries the user has not removed as
/// "Recent Folders" (no category when none is left), then the tasks, then
/// the commit. Answers the removed entries, or the first failure's HRESULT
/// (nothing is committed then).
[[nodiscard]] std::expected<std::vector<quirn::RecentFolderEntry>, std::int32_t> write_jump_list(
    DestinationList& list, const std::vector<quirn::RecentFolderEntry>& entries,
    const std::vector<JumpListTask>& tasks);

}  // namespace veska::windows_backend
