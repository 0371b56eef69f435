/*
 * Gives each prompt level its title; a value outside the enumerators falls back to "Info".
 */
#include "veska/quirn/dialogs.hpp"

namespace veska::quirn {

std::string_view prompt_title(PromptLevel level) {
  switch (level) {
    case PromptLevel::Info: return "Info";
    case PromptLevel::Warning: return "Warning";
    case PromptLevel::Critical: return "Critical";
  }
  return "Info";
}

}  // namespace veska::quirn
