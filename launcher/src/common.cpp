#include <fstream>
#include <algorithm>
#include <iterator>

#include "veska/base/text.hpp"
#include "veska/launcher/launcher.hpp"
#include "veska/launcher/process.hpp"

namespace veska::launcher {

NativeString native_text(std::string_view ascii) { return NativeString(ascii.begin(), ascii.end()); }

std::wstring windows_command_line(std::wstring_view program, std::span<const std::wstring> arguments) {
  // The rules of the standard parser: an item without space, tab, newline
  // or quote goes as it is; otherwise it is quoted, a quote is escaped with a
  // backslash, and backslashes are doubled only where a quote follows them.
  const auto append = [](std::wstring& out, std::wstring_view item) {
    if (!item.empty() && item.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
      out += item;
      return;
    }
    out += L'"';
    std::size_t backslashes = 0;
    for (const wchar_t c : item) {
      if (c == L'\\') {
        ++backslashes;
        continue;
      }
      if (c == L'"') {
        out.append(backslashes * 2 + 1, L'\\');
      } else {
        out.append(backslashes, L'\\');
      }
      backslashes = 0;
      out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
  };
  std::wstring line;
  append(line, program);
  for (const auto& argument : arguments) {
    line += L' ';
    append(line, argument);
  }
  return line;
}

std::string launcher_file_name() { return "Veska" + std::string(k_program_suffix); }
std::string desktop_file_name() { return "veska-desktop" + std::string(k_program_suffix); }

std::optional<std::string> read_current_version_text(const std::filesystem::path& root) {
  std::ifstream file(root / k_current_file_name, std::ios::binary);
  if (!file) return std::nullopt;
  std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad() || !base::is_valid_utf8(bytes)) return std::nullopt;
  const std::string_view text = base::trim_white_space(bytes);
  if (!parse_release_version(text)) return std::nullopt;
  return std::string(text);
}

int run_launcher(std::span<const NativeString> arguments) {
  const auto own = own_executable_path();
  if (!own || !own->has_parent_path() || own->parent_path() == *own) return 1;
  const auto root = own->parent_path();
  const auto version = read_current_version_text(root);
  if (!version) return 1;
  const auto program = root / k_versions_folder_name / *version / desktop_file_name();
  NativeArguments forwarded;
  forwarded.reserve(arguments.size() + 1);
  forwarded.push_back(native_text("--veska-installed"));
  forwarded.insert(forwarded.end(), arguments.begin(), arguments.end());
  // Started normally: the messenger keeps the launcher's console, environment
  // and working folder.
  return start_process(program, forwarded, ConsoleWindow::Default) ? 0 : 1;
}

}  // namespace veska::launcher
