#pragma once

/// The holder of a surface's state record inside the root view or a record
/// the root keeps (the message tools, the online part). The holder's header
/// names the record's type only, so touching a surface's header rebuilds that
/// surface and the code that calls it, not everything that sees the root.

#include <memory>

namespace veska::desktop::chat_preview {

/// Owns one `T`, made empty with its holder and released with it; moving
/// hands the record over. The holder's constructor, which makes the record,
/// must see `T` complete; its other users need `T` only where they read it.
template <typename T>
class SurfaceState {
 public:
  SurfaceState() : m_record(new T(), &release) {}

  [[nodiscard]] T* operator->() { return m_record.get(); }
  [[nodiscard]] const T* operator->() const { return m_record.get(); }
  [[nodiscard]] T& operator*() { return *m_record; }
  [[nodiscard]] const T& operator*() const { return *m_record; }

 private:
  // Taken where `T` is complete, so that releasing needs no sight of it.
  static void release(T* record) { delete record; }

  std::unique_ptr<T, void (*)(T*)> m_record;
};

}  // namespace veska::desktop::chat_preview
