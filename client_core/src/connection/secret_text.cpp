/*
 * Holds secrets in owned buffers that are overwritten before release. Taking a string by rvalue
 * copies it and then wipes it, while `copy_of` leaves its source to the caller.
 */
#include "veska/client_core/connection/secret_text.hpp"

#include <cstring>
#include <utility>

#include <openssl/crypto.h>

namespace veska::client_core {

void wipe_string(std::string& text) noexcept {
  // The bytes between size and capacity may hold an earlier, longer value.
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
  text.shrink_to_fit();
}

std::string secret_body_buffer(std::size_t capacity) {
  std::string out;
  // Appends within the reserved capacity do not reallocate; a reallocation would free the old
  // buffer with the secret still in it.
  out.reserve(capacity);
  return out;
}

SecretText::SecretText(std::string&& text) : SecretText(copy_of(text)) { wipe_string(text); }

SecretText SecretText::copy_of(std::string_view text) {
  SecretText out;
  if (!text.empty()) {
    out.m_data = std::make_unique_for_overwrite<char[]>(text.size());
    std::memcpy(out.m_data.get(), text.data(), text.size());
    out.m_size = text.size();
  }
  return out;
}

SecretText::SecretText(SecretText&& other) noexcept
    : m_data(std::move(other.m_data)), m_size(std::exchange(other.m_size, 0)) {}

SecretText& SecretText::operator=(SecretText&& other) noexcept {
  if (this != &other) {
    // The old secret is wiped before its buffer is replaced; without the self check this would
    // destroy the value being assigned.
    wipe();
    m_data = std::move(other.m_data);
    m_size = std::exchange(other.m_size, 0);
  }
  return *this;
}

void SecretText::wipe() noexcept {
  if (m_data) OPENSSL_cleanse(m_data.get(), m_size);
  m_data.reset();
  m_size = 0;
}

}  // namespace veska::client_core
