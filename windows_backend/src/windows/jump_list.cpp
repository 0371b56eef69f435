/*
 * Writes the program's taskbar jump list, a category of recent folders and a set of tasks, and
 * reports the folders the user took off it. The write runs against an abstract list in a fixed
 * order: begin, append the folders, add the tasks, commit. Every entry becomes a shell link back
 * to this program. A folder link's description holds its paths, one per line, and that text is how
 * a removed link is recognised on the next write. Failures travel as plain HRESULT numbers and end
 * the write at the step that failed.
 */
#include "veska/windows_backend/jump_list.hpp"

#include <windows.h>
#include <objbase.h>
#include <objectarray.h>
#include <propsys.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <algorithm>
#include <utility>

#include "veska/windows_backend/restart_script.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

/// A COM reference (the name the Direct3D sources use is theirs).
template <typename T>
using ComRef = Microsoft::WRL::ComPtr<T>;

/// The most removed links read back from one write; the system keeps far
/// fewer, and a list claiming more is not read past this.
constexpr UINT k_removed_links_limit = 4096;

/// The shell's title property, PKEY_Title.
constexpr PROPERTYKEY k_title_property{{0xF29F85E0, 0x4FF9, 0x1068, {0xAB, 0x91, 0x08, 0x00, 0x2B, 0x27, 0xB3, 0xD9}},
                                       2};

bool is_separator(char c) { return c == '\\' || c == '/'; }

/// A path as its parts: the prefix (drive "C:" or "\\server\share"), whether
/// a root separator follows it, and the names after it (empty names and "."
/// past the first dropped), which is how two spellings of one path compare
/// equal.
struct PathParts {
  std::string prefix;
  bool rooted = false;
  std::vector<std::string> names;
  friend bool operator==(const PathParts&, const PathParts&) = default;
};

// "C:\work\.\src/" gives the prefix "C:", rooted, and the names "work" and "src", the same as
// "C:/work/src". "C:work" has the same prefix but is not rooted, so it stays different from
// "C:\work". ".." is kept as a name and not resolved.
PathParts path_parts(std::string_view path) {
  PathParts parts;
  std::size_t at = 0;
  if (path.size() >= 2 && is_separator(path[0]) && is_separator(path[1])) {
    // "\\server\share": both names belong to the prefix.
    at = 2;
    for (int name = 0; name < 2 && at < path.size(); ++name) {
      // find_first_of gives npos when no separator is left; min turns that into the end of the
      // path.
      const std::size_t end = std::min(path.size(), path.find_first_of("\\/", at));
      parts.prefix += '\\';
      parts.prefix += path.substr(at, end - at);
      at = end == path.size() ? end : end + 1;
      if (name == 0 && end == path.size()) break;
    }
    // A share counts as rooted with or without a separator behind it, so "\\server\share" and
    // "\\server\share\" compare equal.
    parts.rooted = true;
  } else if (path.size() >= 2 && path[1] == ':' &&
             ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z'))) {
    parts.prefix = path.substr(0, 2);
    at = 2;
  }
  if (!parts.rooted && at < path.size() && is_separator(path[at])) parts.rooted = true;
  while (at < path.size()) {
    const std::size_t end = std::min(path.size(), path.find_first_of("\\/", at));
    std::string_view name = path.substr(at, end - at);
    // Empty names come from doubled or trailing separators. A "." stays only as the first name of
    // a path with neither prefix nor root: ".\a" keeps it, "a\.\b" becomes "a", "b".
    if (!name.empty() && (name != "." || (parts.names.empty() && !parts.rooted && parts.prefix.empty()))) {
      parts.names.emplace_back(name);
    }
    // After the last name this is one past the path's size; the loop condition stops before substr
    // could be given that position.
    at = end + 1;
  }
  return parts;
}

/// The last name of a path; none for a drive root, a share, or a path
/// ending in "..".
std::optional<std::string> last_name(std::string_view path) {
  PathParts parts = path_parts(path);
  // A "." can be the last name only when it is the sole one, since path_parts drops the later
  // ones.
  if (parts.names.empty() || parts.names.back() == ".." || parts.names.back() == ".") return std::nullopt;
  return std::move(parts.names.back());
}

// The separator goes only between items: one path gives its own text alone, and no paths give an
// empty string.
template <typename Item>
std::string joined(const std::vector<std::string>& paths, std::string_view separator, Item item) {
  std::string out;
  for (std::size_t i = 0; i < paths.size(); ++i) {
    if (i > 0) out += separator;
    out += item(paths[i]);
  }
  return out;
}

// The reverse of the description that recent_folder_link writes: "C:\a", a newline and "C:\b" give
// two paths. An empty description gives one empty path, not an entry without paths.
quirn::RecentFolderEntry entry_of_description(std::wstring_view description) {
  quirn::RecentFolderEntry entry;
  const std::string text = from_wide_lossy(description);
  std::size_t at = 0;
  while (true) {
    const std::size_t end = text.find('\n', at);
    entry.paths.push_back(text.substr(at, end == std::string::npos ? std::string::npos : end - at));
    if (end == std::string::npos) break;
    at = end + 1;
  }
  return entry;
}

std::int32_t code(HRESULT result) { return static_cast<std::int32_t>(result); }

/// The running program's own path, however long.
std::optional<std::wstring> own_program_path() {
  std::wstring path(MAX_PATH, L'\0');
  while (path.size() <= 32768) {
    const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (length == 0) return std::nullopt;
    // A path that does not fit fills the buffer and reports the buffer's full size, so only a
    // smaller length means a whole path. A result of 260 in the first buffer leads to another try
    // with 520.
    if (length < path.size()) {
      path.resize(length);
      return path;
    }
    path.resize(path.size() * 2);
  }
  return std::nullopt;
}

// The link's target is this very program, so what tells one link from another at launch is its
// arguments. The first step that fails gives the error, and the ComRef releases the half-built
// link.
std::expected<ComRef<IShellLinkW>, std::int32_t> create_shell_link(const ShellLinkSpec& spec) {
  ComRef<IShellLinkW> link;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&link));
  if (FAILED(hr)) return std::unexpected(code(hr));
  const std::optional<std::wstring> program = own_program_path();
  if (!program) return std::unexpected(code(HRESULT_FROM_WIN32(GetLastError())));
  if (hr = link->SetPath(program->c_str()); FAILED(hr)) return std::unexpected(code(hr));
  if (hr = link->SetArguments(spec.arguments.c_str()); FAILED(hr)) return std::unexpected(code(hr));
  if (hr = link->SetDescription(spec.description.c_str()); FAILED(hr)) return std::unexpected(code(hr));
  if (spec.icon) {
    if (hr = link->SetIconLocation(spec.icon->c_str(), 0); FAILED(hr)) return std::unexpected(code(hr));
  }
  // IShellLinkW has no setter for the title; it is written through the property store of the same
  // object.
  ComRef<IPropertyStore> store;
  if (hr = link.As(&store); FAILED(hr)) return std::unexpected(code(hr));
  PROPVARIANT title;
  PropVariantInit(&title);
  title.vt = VT_BSTR;
  title.bstrVal = SysAllocString(spec.title.c_str());
  // SysAllocString reports a failed allocation only by returning null.
  if (title.bstrVal == nullptr) return std::unexpected(code(E_OUTOFMEMORY));
  hr = store->SetValue(k_title_property, title);
  // Cleared before the result is looked at, so the title's string is freed when SetValue fails
  // too.
  PropVariantClear(&title);
  if (FAILED(hr)) return std::unexpected(code(hr));
  if (hr = store->Commit(); FAILED(hr)) return std::unexpected(code(hr));
  return link;
}

// All or nothing: one link that cannot be made fails the whole collection. No specs give an empty
// array, not an error.
std::expected<ComRef<IObjectArray>, std::int32_t> link_collection(const std::vector<ShellLinkSpec>& links) {
  ComRef<IObjectCollection> collection;
  HRESULT hr = CoCreateInstance(CLSID_EnumerableObjectCollection, nullptr, CLSCTX_INPROC_SERVER,
                                IID_PPV_ARGS(&collection));
  if (FAILED(hr)) return std::unexpected(code(hr));
  for (const ShellLinkSpec& spec : links) {
    auto link = create_shell_link(spec);
    if (!link) return std::unexpected(link.error());
    if (hr = collection->AddObject(link->Get()); FAILED(hr)) return std::unexpected(code(hr));
  }
  ComRef<IObjectArray> array;
  // The list's calls take the read-only array interface, which the same collection object also
  // offers.
  if (hr = collection.As(&array); FAILED(hr)) return std::unexpected(code(hr));
  return array;
}

/// COM on the writing thread for as long as the list lives: a thread of the
/// pool has no apartment of its own; one that has one keeps it.
class ComApartment {
 public:
  // CoInitializeEx also succeeds, with S_FALSE, on a thread already in such an apartment, and that
  // call needs its CoUninitialize as well. On a thread with another kind of apartment it fails;
  // nothing is then undone at the end, and the thread's own apartment serves the calls.
  ComApartment() : m_joined(SUCCEEDED(CoInitializeEx(nullptr, COINIT_MULTITHREADED))) {}
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;
  ~ComApartment() {
    if (m_joined) CoUninitialize();
  }

 private:
  bool m_joined;
};

// The list as the shell keeps it; one object carries one write from begin to commit. It has to be
// used and destroyed on the thread that made it, because the apartment it holds is undone on the
// destroying thread.
class SystemDestinationList final : public DestinationList {
 public:
  SystemDestinationList(std::unique_ptr<ComApartment> apartment, ComRef<ICustomDestinationList> list)
      : m_apartment(std::move(apartment)), m_list(std::move(list)) {}

  // Opens the write and returns the descriptions of the links the user removed since the last one.
  // A link that cannot be read fails the call, so the caller never works with a partial set of
  // removals. The slot count is required by BeginList but not used here.
  std::expected<std::vector<std::wstring>, std::int32_t> begin() override {
    UINT slots = 0;
    ComRef<IObjectArray> removed;
    HRESULT hr = m_list->BeginList(&slots, IID_PPV_ARGS(&removed));
    if (FAILED(hr)) return std::unexpected(code(hr));
    // A success without an array is turned into an error, since the next call goes through that
    // pointer.
    if (removed == nullptr) return std::unexpected(code(E_UNEXPECTED));
    UINT count = 0;
    if (hr = removed->GetCount(&count); FAILED(hr)) return std::unexpected(code(hr));
    std::vector<std::wstring> descriptions;
    for (UINT i = 0; i < std::min(count, k_removed_links_limit); ++i) {
      ComRef<IShellLinkW> link;
      if (hr = removed->GetAt(i, IID_PPV_ARGS(&link)); FAILED(hr)) return std::unexpected(code(hr));
      wchar_t description[k_removed_description_units] = {};
      if (hr = link->GetDescription(description, static_cast<int>(k_removed_description_units)); FAILED(hr)) {
        return std::unexpected(code(hr));
      }
      // Whatever the link says, the read ends inside the buffer.
      description[k_removed_description_units - 1] = L'\0';
      descriptions.emplace_back(description);
    }
    return descriptions;
  }

  std::expected<void, std::int32_t> append_category(std::wstring_view name,
                                                    const std::vector<ShellLinkSpec>& links) override {
    auto array = link_collection(links);
    if (!array) return std::unexpected(array.error());
    // A string_view need not end in a zero, which the shell's call requires, so the name is
    // copied.
    const std::wstring category(name);
    if (const HRESULT hr = m_list->AppendCategory(category.c_str(), array->Get()); FAILED(hr)) {
      return std::unexpected(code(hr));
    }
    return {};
  }

  std::expected<void, std::int32_t> add_user_tasks(const std::vector<ShellLinkSpec>& links) override {
    auto array = link_collection(links);
    if (!array) return std::unexpected(array.error());
    if (const HRESULT hr = m_list->AddUserTasks(array->Get()); FAILED(hr)) return std::unexpected(code(hr));
    return {};
  }

  // Ends what begin opened. The new list is shown only after this, so an error in an earlier step
  // leaves the old one in place.
  std::expected<void, std::int32_t> commit() override {
    if (const HRESULT hr = m_list->CommitList(); FAILED(hr)) return std::unexpected(code(hr));
    return {};
  }

 private:
  // Released after the list.
  std::unique_ptr<ComApartment> m_apartment;
  ComRef<ICustomDestinationList> m_list;
};

}  // namespace

DestinationListFactory system_destination_list() {
  return []() -> std::expected<std::unique_ptr<DestinationList>, std::int32_t> {
    // Made inside the callable, so COM is joined on the thread that asks for a list and not on the
    // one that fetched the factory. It has to come before CoCreateInstance, and being declared
    // first it also outlives the list pointer when that call fails.
    auto apartment = std::make_unique<ComApartment>();
    ComRef<ICustomDestinationList> list;
    const HRESULT hr =
        CoCreateInstance(CLSID_DestinationList, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&list));
    if (FAILED(hr)) return std::unexpected(code(hr));
    return std::make_unique<SystemDestinationList>(std::move(apartment), std::move(list));
  };
}

// Any other kind of menu item is an error, not skipped. The action is returned beside the task,
// because the link made from a task carries only its number.
std::expected<DockMenuTask, quirn::Error> dock_menu_to_jump_list_tasks(const quirn::MenuItem& item) {
  if (item.kind != quirn::MenuItem::Kind::Action) {
    return std::unexpected(quirn::Error("Only action menu items are supported for the dock menu on Windows"));
  }
  DockMenuTask converted;
  converted.task.title = item.name;
  // Only this exact name gets a sentence of its own; other items repeat their name as the
  // description.
  converted.task.description = item.name == "New Window" ? std::string("Opens a new window") : item.name;
  converted.action = item.action;
  return converted;
}

ShellLinkSpec recent_folder_link(const quirn::RecentFolderEntry& entry) {
  ShellLinkSpec link;
  // Quoted by the command line's own rules, so a quote or a trailing
  // backslash in a path cannot end its argument early or add another.
  link.arguments = to_wide(joined(entry.paths, " ", [](const std::string& path) {
    return quote_command_line_argument(path);
  }));
  // This must stay in step with entry_of_description, which splits at the newlines to recover the
  // paths. With another format a removed folder would no longer match its entry and would be
  // offered again.
  link.description = to_wide(joined(entry.paths, "\n", [](const std::string& path) { return path; }));
  link.icon = L"explorer.exe";
  link.title = to_wide(joined(entry.paths, ", ", [](const std::string& path) {
    // A path without a last name shows whole: "C:\work\app" and "D:\" give the title "app, D:\".
    return last_name(path).value_or(path);
  }));
  return link;
}

// The index is the task's place in the vector given to write_jump_list, counted from 0, so the
// third task's arguments end in 2. Reordering the tasks changes what a link's number refers to.
ShellLinkSpec task_link(const JumpListTask& task, std::size_t index) {
  ShellLinkSpec link;
  link.arguments = to_wide(std::string(k_dock_action_flag) + " " + std::to_string(index));
  link.description = to_wide(task.description);
  link.title = to_wide(task.title);
  return link;
}

// Paths are compared by parts and in order: "C:/a/" matches "C:\a", but the same two folders in
// another order make a different entry.
bool same_entry(const quirn::RecentFolderEntry& a, const quirn::RecentFolderEntry& b) {
  if (a.paths.size() != b.paths.size()) return false;
  for (std::size_t i = 0; i < a.paths.size(); ++i) {
    if (path_parts(a.paths[i]) != path_parts(b.paths[i])) return false;
  }
  return true;
}

// Returns the removed entries, so the caller can drop them from its own record; they are returned
// only once the commit has succeeded.
std::expected<std::vector<quirn::RecentFolderEntry>, std::int32_t> write_jump_list(
    DestinationList& list, const std::vector<quirn::RecentFolderEntry>& entries,
    const std::vector<JumpListTask>& tasks) {
  auto descriptions = list.begin();
  if (!descriptions) return std::unexpected(descriptions.error());
  std::vector<quirn::RecentFolderEntry> removed;
  removed.reserve(descriptions->size());
  for (const std::wstring& description : *descriptions) removed.push_back(entry_of_description(description));

  std::vector<ShellLinkSpec> folders;
  for (const quirn::RecentFolderEntry& entry : entries) {
    // The shell refuses a category that holds an item the user has just removed, so those entries
    // are filtered out before any link is made.
    const bool was_removed =
        std::any_of(removed.begin(), removed.end(), [&](const auto& gone) { return same_entry(gone, entry); });
    if (!was_removed) folders.push_back(recent_folder_link(entry));
  }
  // With no folders left the category is not appended at all, while the tasks are handed over even
  // when there are none.
  if (!folders.empty()) {
    if (auto appended = list.append_category(k_recent_folders_category, folders); !appended) {
      return std::unexpected(appended.error());
    }
  }
  std::vector<ShellLinkSpec> task_links;
  for (std::size_t i = 0; i < tasks.size(); ++i) task_links.push_back(task_link(tasks[i], i));
  if (auto added = list.add_user_tasks(task_links); !added) return std::unexpected(added.error());
  if (auto committed = list.commit(); !committed) return std::unexpected(committed.error());
  return removed;
}

}  // namespace veska::windows_backend
