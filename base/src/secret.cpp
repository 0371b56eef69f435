#include "veska/base/secret.hpp"

namespace veska {

void Secret::wipe() noexcept {
  // Writes through a volatile pointer so the compiler cannot drop the stores
  // as dead before the buffer is freed.
  volatile char* bytes = m_value.data();
  for (std::size_t i = 0; i < m_value.size(); ++i) bytes[i] = '\0';
  m_value.clear();
}

}  // namespace veska
