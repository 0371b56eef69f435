#pragma once

/// A runnable is the framework's owned handle to one scheduled piece of work:
/// one poll of a spawned task, or a plain one-shot callable. A dispatcher treats
/// it as opaque and does exactly one thing with it: run it. A runnable that is
/// released without having run cancels its work (a task's frame is destroyed).

#include <type_traits>
#include <utility>

namespace veska::quirn {

/// What a runnable points at. Exactly one of run() and drop_unrun() is called
/// per runnable; each consumes the runnable's claim on the target.
class RunnableTarget {
 public:
  virtual void run() = 0;
  virtual void drop_unrun() noexcept = 0;

 protected:
  ~RunnableTarget() = default;
};

class Runnable {
 public:
  Runnable() = default;
  /// Takes over one claim on the target.
  explicit Runnable(RunnableTarget* target) noexcept : m_target(target) {}
  Runnable(Runnable&& other) noexcept : m_target(std::exchange(other.m_target, nullptr)) {}
  Runnable& operator=(Runnable&& other) noexcept {
    if (this != &other) {
      reset();
      m_target = std::exchange(other.m_target, nullptr);
    }
    return *this;
  }
  Runnable(const Runnable&) = delete;
  Runnable& operator=(const Runnable&) = delete;
  ~Runnable() { reset(); }

  /// A runnable around a one-shot callable; releasing it unrun destroys the callable.
  template <typename F>
  static Runnable from_fn(F&& fn);

  /// Runs the work once. The runnable is empty afterwards.
  void run();
  /// Runs the work once at a pool thread's boundary: an exception the work
  /// lets out (a job that could not allocate, say) is logged and ends there,
  /// since one leaving a pool thread would end the program. False then.
  bool run_catching() noexcept;

  [[nodiscard]] explicit operator bool() const { return m_target != nullptr; }

  /// Hands the claim over as a raw pointer (to pass it through a C callback's
  /// context argument); from_raw() takes it back. Null for an empty runnable.
  [[nodiscard]] void* into_raw() && { return std::exchange(m_target, nullptr); }
  [[nodiscard]] static Runnable from_raw(void* raw) noexcept {
    return Runnable(static_cast<RunnableTarget*>(raw));
  }

 private:
  void reset() noexcept {
    if (auto* target = std::exchange(m_target, nullptr)) target->drop_unrun();
  }

  RunnableTarget* m_target = nullptr;
};

namespace detail {
template <typename F>
class FnRunnable final : public RunnableTarget {
 public:
  explicit FnRunnable(F&& fn) : m_fn(std::move(fn)) {}
  void run() override {
    // Deleted also when the callable throws.
    struct Release {
      FnRunnable* self;
      ~Release() { delete self; }
    } release{this};
    m_fn();
  }
  void drop_unrun() noexcept override { delete this; }

 private:
  F m_fn;
};
}  // namespace detail

template <typename F>
Runnable Runnable::from_fn(F&& fn) {
  using Fn = std::decay_t<F>;
  Fn copy(std::forward<F>(fn));
  return Runnable(new detail::FnRunnable<Fn>(std::move(copy)));
}

}  // namespace veska::quirn
