#pragma once

// A GError owned for one call, and its message.

#include <gio/gio.h>

#include <string>

namespace veska::linux_backend::detail {

struct ErrorText {
  GError* error = nullptr;
  ErrorText() = default;
  ErrorText(const ErrorText&) = delete;
  ErrorText& operator=(const ErrorText&) = delete;
  ~ErrorText() {
    if (error != nullptr) g_error_free(error);
  }
  [[nodiscard]] std::string text() const { return error != nullptr ? error->message : "unknown error"; }
};

}  // namespace veska::linux_backend::detail
