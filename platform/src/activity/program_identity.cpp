/*
 * Turns program paths and names into the text that is compared, used as a key or shown to the
 * user. Paths first become UTF-8 through path_text, and the lower-casing, extension test and name
 * building work on that text. A display name comes from the probe's version text or else from the
 * file name, and both go through clean_display_name, so the same limits hold for either. Nothing
 * here keeps state or opens a file itself.
 */
#include "veska/platform/activity/program_identity.hpp"

#include <string>

#include "veska/base/text.hpp"
#include "veska/platform/activity/probes.hpp"
#include "veska/protocol/unicode.hpp"

namespace veska::platform::activity {

namespace {

bool is_control(char32_t c) { return c <= 0x1F || (c >= 0x7F && c <= 0x9F); }

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

#ifdef _WIN32
// Windows keeps paths in UTF-16; an unpaired surrogate becomes U+FFFD.
std::string utf16_lossy(std::wstring_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto unit = static_cast<char32_t>(static_cast<std::uint16_t>(text[i]));
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      const auto low = static_cast<char32_t>(static_cast<std::uint16_t>(text[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        // Each half carries ten bits: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200, which is
        // U+1F600.
        base::append_utf8(out, 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    base::append_utf8(out, unit >= 0xD800 && unit <= 0xDFFF ? char32_t{0xFFFD} : unit);
  }
  return out;
}
#endif

}  // namespace

std::string path_text(const std::filesystem::path& path) {
#ifdef _WIN32
  return utf16_lossy(path.native());
#else
  return protocol::utf8_lossy(path.native());
#endif
}

std::string normalize_windows_path_text(std::string_view text) {
  std::string slashed(text);
  for (char& c : slashed) {
    if (c == '/') c = '\\';
  }
  std::string lowered = protocol::to_lower_full(slashed);
  constexpr std::string_view verbatim = R"(\\?\)";
  // The slashes are already turned, so "//?/C:/Games" loses its prefix too and gives "c:\games".
  if (lowered.size() > 3 && lowered.starts_with(verbatim)) lowered.erase(0, verbatim.size());
  return lowered;
}

// Case and slashes are folded on Windows alone; elsewhere paths that differ in case stay different
// programs.
std::string normalize_program_path(const std::filesystem::path& path) {
#ifdef _WIN32
  return normalize_windows_path_text(path_text(path));
#else
  return path_text(path);
#endif
}

std::string clean_display_name(std::string_view text) {
  const std::string valid = protocol::utf8_lossy(base::trim_white_space(text));
  std::string kept;
  kept.reserve(valid.size());
  std::size_t characters = 0;
  // The limit counts kept code points, not bytes, and dropped control characters do not use it up.
  for (std::size_t i = 0; i < valid.size() && characters < k_display_name_limit;) {
    const base::CodePoint c = base::decode_utf8(valid, i);
    if (!is_control(c.value)) {
      kept.append(valid, i, c.length);
      ++characters;
    }
    i += c.length;
  }
  // Trimmed again, since dropping a control character or stopping at the limit can leave a space
  // at an end.
  return std::string(base::trim_white_space(kept));
}

std::string activity_program_id(std::string_view name, ProgramIdentity identity) {
  switch (identity.kind) {
    case ProgramKind::SteamApp:
      // The name plays no part here, so a Steam game keeps its id when its title changes.
      return "steam:" + std::to_string(identity.steam_app);
    case ProgramKind::Named:
      return "game:" + protocol::to_lower_full(name);
    case ProgramKind::Absent:
      break;
  }
  return {};
}

std::string lower_file_name(const std::filesystem::path& path) {
  std::string name = path_text(path.filename());
  // Only A to Z change, which leaves the bytes of longer UTF-8 characters intact.
  for (char& c : name) c = ascii_lower(c);
  return name;
}

bool has_extension(const std::filesystem::path& path, std::string_view extension) {
  const std::string name = lower_file_name(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot belongs to the name, so ".exe" has no extension, while "Game.EXE" matches "exe".
  // The wanted extension is passed without its dot.
  if (dot == std::string::npos || dot == 0 || name == "..") return false;
  const std::string_view found = std::string_view(name).substr(dot + 1);
  if (found.size() != extension.size()) return false;
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (found[i] != ascii_lower(extension[i])) return false;
  }
  return true;
}

std::string display_name_from_exe(const std::filesystem::path& exe, const DesktopProbe& probe) {
  if (const std::optional<std::string> version = probe.version_display_name(exe)) {
    std::string cleaned = clean_display_name(*version);
    if (!cleaned.empty()) return cleaned;
  }
  // The stem without its last extension; a name whose only '.' leads counts whole.
  std::string name = path_text(exe.filename());
  if (name == "." || name == "..") return {};
  // "my-cool_game.exe" becomes "my cool game"; only the last extension goes, so "tool.v2.exe"
  // keeps "tool.v2".
  const std::size_t dot = name.rfind('.');
  if (dot != std::string::npos && dot != 0) name.resize(dot);
  for (char& c : name) {
    if (c == '-' || c == '_') c = ' ';
  }
  return clean_display_name(name);
}

}  // namespace veska::platform::activity
