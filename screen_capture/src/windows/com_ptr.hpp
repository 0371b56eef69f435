#pragma once

// The COM pointer of the module's Windows code (the toolchain's own adds a
// reference in `Attach` and copies on a move), and the display of an error
// code every Windows failure text ends with.

#include <windows.h>

#include <cstddef>
#include <string>
#include <utility>

namespace veska::screen_capture::windows {

/// One counted reference to a COM object. `&p` releases what `p` holds and
/// gives the slot an out-parameter fills; `Attach` takes over a reference
/// without adding one.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(std::nullptr_t) {}
  ComPtr(T* object) : m_object(object) {
    if (m_object != nullptr) m_object->AddRef();
  }
  ComPtr(const ComPtr& other) : ComPtr(other.m_object) {}
  ComPtr(ComPtr&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
  ComPtr& operator=(ComPtr other) noexcept {
    std::swap(m_object, other.m_object);
    return *this;
  }
  ~ComPtr() { Reset(); }

  [[nodiscard]] T* Get() const { return m_object; }
  T* operator->() const { return m_object; }
  explicit operator bool() const { return m_object != nullptr; }
  T** operator&() {
    Reset();
    return &m_object;
  }
  void Reset() {
    if (T* object = std::exchange(m_object, nullptr)) object->Release();
  }
  void Attach(T* object) {
    Reset();
    m_object = object;
  }
  [[nodiscard]] T* Detach() { return std::exchange(m_object, nullptr); }
  template <typename U>
  HRESULT As(U** out) const {
    return m_object->QueryInterface(__uuidof(U), reinterpret_cast<void**>(out));
  }

 private:
  T* m_object = nullptr;
};

/// The system's description of `code` and the code as "(0x8000FFFF)", or
/// the code alone when the system has no description.
[[nodiscard]] std::string error_display(HRESULT code);  // mf_transform.cpp

}  // namespace veska::screen_capture::windows
