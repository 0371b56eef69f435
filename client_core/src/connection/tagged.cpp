/*
 * Recursively zeroes the string values of a held JSON value, through a volatile pointer so the
 * writes are not optimised away.
 */
#include "connection/tagged.hpp"

namespace veska::client_core::detail {

void wipe_texts(json::Value& value) {
  volatile char* bytes = value.string.data();
  for (std::size_t i = 0; i < value.string.size(); ++i) bytes[i] = '\0';
  for (auto& element : value.elements) wipe_texts(element);
  for (auto& member : value.members) {
    wipe_texts(member.second);
  }
}

}  // namespace veska::client_core::detail
