#pragma once

/// The holder of a surface's state record inside the root view or a record
/// the root keeps (the message tools, the online part). The holder's header
/// names the record's type only, so touching a surface's header rebuilds that
/// surface and the code that calls it, not everything that sees the root.

#include <memory>
#include <optional>
#include <utility>

namespace veska::desktop::chat_preview {

/// Owns one `T`, made empty with its holder and released with it; moving
/// hands the record over. The holder's constructor, which makes the record,
/// must see `T` complete; its other users need `T` only where they read it.
template <typename T>
class SurfaceState {
 public:
  SurfaceState() : m_record(new T(), &release) {}
  /// Holds `record` (a record made elsewhere, moved in); implicit, so that a
  /// variant holding the holder takes the record as it took the record itself.
  SurfaceState(T record)  // NOLINT(google-explicit-constructor)
      : m_record(new T(std::move(record)), &release) {}
  // A copy holds a copy of the record, as a record held by value would;
  // copying must see `T` complete.
  SurfaceState(const SurfaceState& other) : m_record(new T(*other.m_record), &release) {}
  SurfaceState(SurfaceState&&) noexcept = default;
  SurfaceState& operator=(const SurfaceState& other) {
    if (this != &other) *m_record = *other.m_record;
    return *this;
  }
  SurfaceState& operator=(SurfaceState&&) noexcept = default;
  ~SurfaceState() = default;

  [[nodiscard]] T* operator->() { return m_record.get(); }
  [[nodiscard]] const T* operator->() const { return m_record.get(); }
  [[nodiscard]] T& operator*() { return *m_record; }
  [[nodiscard]] const T& operator*() const { return *m_record; }

 private:
  // Taken where `T` is complete, so that releasing needs no sight of it.
  static void release(T* record) { delete record; }

  std::unique_ptr<T, void (*)(T*)> m_record;
};

/// Owns one `T` or none, as `std::optional<T>` would, with the record kept
/// apart so that the holder's header names `T` only. Making a record
/// (`emplace`, assigning one) must see `T` complete; testing, resetting,
/// moving and releasing the holder need no sight of it.
template <typename T>
class SurfaceSlot {
 public:
  SurfaceSlot() = default;
  SurfaceSlot(std::nullopt_t) {}  // NOLINT(google-explicit-constructor): as std::optional
  // A copy holds a copy of the record, if any; copying must see `T` complete.
  SurfaceSlot(const SurfaceSlot& other) {
    if (other.m_record) m_record = Record(new T(*other.m_record), &release);
  }
  SurfaceSlot(SurfaceSlot&&) noexcept = default;
  SurfaceSlot& operator=(const SurfaceSlot& other) {
    if (this == &other) return *this;
    if (!other.m_record) {
      reset();
    } else if (m_record) {
      *m_record = *other.m_record;
    } else {
      m_record = Record(new T(*other.m_record), &release);
    }
    return *this;
  }
  SurfaceSlot& operator=(SurfaceSlot&&) noexcept = default;
  ~SurfaceSlot() = default;

  SurfaceSlot& operator=(std::nullopt_t) noexcept {
    reset();
    return *this;
  }
  SurfaceSlot& operator=(T record) {
    if (m_record) {
      *m_record = std::move(record);
    } else {
      m_record = Record(new T(std::move(record)), &release);
    }
    return *this;
  }

  template <typename... Args>
  T& emplace(Args&&... args) {
    // The old record goes first, as std::optional's emplace does.
    m_record.reset();
    m_record = Record(new T(std::forward<Args>(args)...), &release);
    return *m_record;
  }
  void reset() noexcept { m_record.reset(); }

  [[nodiscard]] bool has_value() const noexcept { return m_record != nullptr; }
  [[nodiscard]] explicit operator bool() const noexcept { return m_record != nullptr; }

  [[nodiscard]] T* operator->() { return m_record.get(); }
  [[nodiscard]] const T* operator->() const { return m_record.get(); }
  [[nodiscard]] T& operator*() { return *m_record; }
  [[nodiscard]] const T& operator*() const { return *m_record; }

 private:
  using Record = std::unique_ptr<T, void (*)(T*)>;
  // Taken where `T` is complete, so that releasing needs no sight of it.
  static void release(T* record) { delete record; }

  Record m_record{nullptr, nullptr};
};

}  // namespace veska::desktop::chat_preview
