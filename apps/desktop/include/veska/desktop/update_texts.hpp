#pragma once

/// The built-in Russian texts of the self-update interface, kept as one small
/// JSON document in the program and read once, on first use.

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/updates/release.hpp"

namespace veska::desktop {

struct UpdateTexts {
  std::string starting;
  std::string checking;
  std::string updating;
  std::string downloading;
  std::string installing;
  std::string network_error;
  std::string signature_error;
  std::string installation_error;

  /// The message of an installation outcome 0 to 2; none for Installed.
  [[nodiscard]] const std::string* message_for(updates::UpdateOutcome outcome) const noexcept;
};

/// The built-in document, byte for byte.
[[nodiscard]] std::string_view update_texts_document() noexcept;

/// Reads a texts document: the object member "update" (given once) with its
/// eight string members (each once); other members are skipped. The error
/// says what is wrong.
[[nodiscard]] std::expected<UpdateTexts, std::string> load_update_texts(std::string_view document);

/// The process-wide record, parsed from the built-in document on first use.
/// A built-in document that does not parse stops the program.
[[nodiscard]] const UpdateTexts& update_texts();

}  // namespace veska::desktop
