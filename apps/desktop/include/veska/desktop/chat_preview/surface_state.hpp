#pragma once

/// The holder of a surface's state record inside the root view or a record
/// the root keeps (the message tools, the online part). The holder's header
/// names the record's type only, so touching a surface's header rebuilds that
/// surface and the code that calls it, not everything that sees the root.

#include <utility>

namespace veska::desktop::chat_preview {

/// Owns one `T`, made empty with its holder and released with it; moving
/// hands the record over. The holder's constructor, which makes the record,
/// must see `T` complete; its other users need `T` only where they read it.
template <typename T>
class SurfaceState {
 public:
  SurfaceState() : m_record(new T()), m_release(&release) {}
  SurfaceState(const SurfaceState&) = delete;
  SurfaceState& operator=(const SurfaceState&) = delete;
  SurfaceState(SurfaceState&& other) noexcept
      : m_record(std::exchange(other.m_record, nullptr)), m_release(other.m_release) {}
  SurfaceState& operator=(SurfaceState&& other) noexcept {
    if (this != &other) {
      clear();
      m_record = std::exchange(other.m_record, nullptr);
      m_release = other.m_release;
    }
    return *this;
  }
  ~SurfaceState() { clear(); }

  [[nodiscard]] T* operator->() { return m_record; }
  [[nodiscard]] const T* operator->() const { return m_record; }
  [[nodiscard]] T& operator*() { return *m_record; }
  [[nodiscard]] const T& operator*() const { return *m_record; }

 private:
  // Made where `T` is complete, so that releasing needs no sight of it.
  static void release(void* record) { delete static_cast<T*>(record); }
  void clear() {
    if (m_record != nullptr) m_release(m_record);
    m_record = nullptr;
  }

  T* m_record;
  void (*m_release)(void*);
};

}  // namespace veska::desktop::chat_preview
