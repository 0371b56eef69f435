/*
 * Turns a game folder's MicrosoftGame.config into a map from normalized program path to an
 * optional display name. The whole text goes through a single XML_Parse call, and the Expat
 * handlers fill a ConfigReader on the caller's stack through the user-data pointer. The start and
 * end handlers keep the depth in step, which tells whether an Executable lies inside the first
 * ExecutableList. Missing names take the ShellVisuals default only after the parse, so the order
 * of those elements in the file does not matter.
 */
#include <expat.h>

#include <string>
#include <utility>
#include <vector>

#include "veska/platform/activity/catalog_readers.hpp"
#include "veska/platform/activity/installed_catalog.hpp"

namespace veska::platform::activity {

namespace {

// Namespace processing joins a namespace and a local name with this byte.
constexpr char k_namespace_separator = '\x01';

// A name without a namespace has no separator and is returned whole. The view points into Expat's
// string, so it must not outlive the callback.
std::string_view local_name(const XML_Char* name) {
  const std::string_view text(name);
  const std::size_t at = text.rfind(k_namespace_separator);
  return at == std::string_view::npos ? text : text.substr(at + 1);
}

const XML_Char* attribute(const XML_Char** attributes, std::string_view wanted) {
  for (std::size_t i = 0; attributes[i] != nullptr; i += 2) {
    if (local_name(attributes[i]) == wanted) return attributes[i + 1];
  }
  return nullptr;
}

struct ConfigReader {
  XML_Parser parser = nullptr;
  bool failed = false;
  int depth = 0;
  bool root_is_game = false;
  bool shell_visuals_seen = false;
  std::optional<std::string> default_name;
  // The depth of the first ExecutableList while inside it; whether one was seen.
  std::optional<int> list_depth;
  bool list_seen = false;
  std::vector<std::pair<std::string, std::optional<std::string>>> executables;
};

void XMLCALL on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& reader = *static_cast<ConfigReader*>(data);
  const std::string_view local = local_name(name);
  // Only the root element meets depth zero, so this test has to come before the increment.
  if (reader.depth == 0) reader.root_is_game = local == "Game";
  ++reader.depth;
  if (local == "ShellVisuals" && !reader.shell_visuals_seen) {
    reader.shell_visuals_seen = true;
    if (const XML_Char* value = attribute(attributes, "DefaultDisplayName")) {
      reader.default_name = store_config_display_name(value);
    }
  }
  if (reader.list_depth && local == "Executable") {
    const XML_Char* executable = attribute(attributes, "Name");
    const auto components = executable != nullptr ? relative_path_components(executable) : std::nullopt;
    if (components) {
      std::filesystem::path relative;
      bool leading = true;
      for (const std::string& component : *components) {
        // Leading dots are dropped, so ./bin/game.exe and bin/game.exe reach
        // normalize_program_path as the same path.
        if (leading && component == ".") continue;
        leading = false;
        relative /= std::filesystem::path(std::u8string(component.begin(), component.end()));
      }
      if (!relative.empty()) {
        const XML_Char* override_name = attribute(attributes, "OverrideDisplayName");
        reader.executables.emplace_back(normalize_program_path(relative),
                                        override_name != nullptr ? store_config_display_name(override_name)
                                                                 : std::nullopt);
      }
    }
  }
  // The depth already counts this element: a list directly under Game stores 2, and on_end clears
  // it by comparing before it decrements.
  if (local == "ExecutableList" && !reader.list_seen) {
    reader.list_seen = true;
    reader.list_depth = reader.depth;
  }
}

void XMLCALL on_end(void* data, const XML_Char*) {
  auto& reader = *static_cast<ConfigReader*>(data);
  if (reader.list_depth && *reader.list_depth == reader.depth) reader.list_depth.reset();
  --reader.depth;
}

// A document type may declare entities: such a file is refused outright.
void XMLCALL on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& reader = *static_cast<ConfigReader*>(data);
  reader.failed = true;
  XML_StopParser(reader.parser, XML_FALSE);
}

}  // namespace

std::optional<std::string> store_config_display_name(std::string_view value) {
  std::string name = clean_display_name(value);
  if (name.empty()) return std::nullopt;
  // A name starting with this prefix in any letter case points to a package resource and is no
  // text to show, so it counts as absent.
  constexpr std::string_view k_resource = "ms-resource:";
  if (name.size() >= k_resource.size()) {
    bool reference = true;
    for (std::size_t i = 0; i < k_resource.size(); ++i) {
      const char c = name[i] >= 'A' && name[i] <= 'Z' ? static_cast<char>(name[i] - 'A' + 'a') : name[i];
      if (c != k_resource[i]) reference = false;
    }
    if (reference) return std::nullopt;
  }
  return name;
}

std::optional<StoreGameConfig> read_store_game_config(const std::filesystem::path& folder) {
  const auto text = read_text_file_limited(folder / "MicrosoftGame.config");
  if (!text) return std::nullopt;
  ConfigReader reader;
  reader.parser = XML_ParserCreateNS("UTF-8", k_namespace_separator);
  if (reader.parser == nullptr) return std::nullopt;
  XML_SetUserData(reader.parser, &reader);
  XML_SetElementHandler(reader.parser, on_start, on_end);
  XML_SetStartDoctypeDeclHandler(reader.parser, on_doctype);
  const bool parsed = XML_Parse(reader.parser, text->data(), static_cast<int>(text->size()), XML_TRUE) == XML_STATUS_OK;
  XML_ParserFree(reader.parser);
  // A list without usable entries still gives an empty map; nullopt is left for a file that is
  // unreadable, refused or of another shape.
  if (!parsed || reader.failed || !reader.root_is_game || !reader.list_seen) return std::nullopt;
  StoreGameConfig config;
  // A program listed twice keeps its last name. The default is copied, not moved, because several
  // entries may need it.
  for (auto& [key, name] : reader.executables) config.insert_or_assign(std::move(key), name ? std::move(name) : reader.default_name);
  return config;
}

}  // namespace veska::platform::activity
