#pragma once

// The COM objects this backend implements itself (a window's drop target, the
// touchpad viewport handler, the DirectWrite text renderer) are built on
// `ComObject`: one heap block with an identity interface, one interface
// pointer per implemented interface, the object's state and one atomic
// reference count shared by all of them. Windows calls the methods on any
// thread and never expects a C++ exception, so every method body runs
// through `com_shim`, which turns the handler's answer, or anything it
// throws, into an HRESULT.

#include <windows.h>

#include <inspectable.h>
#include <objidl.h>
#include <wrl/client.h>

#include <atomic>
#include <expected>
#include <optional>
#include <tuple>
#include <utility>

namespace veska::windows_backend {

// Windows' weak-reference interfaces (the system's SDK declares them in a
// header mingw-w64 does not ship); their identifiers are Windows' own.
struct WeakReference : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Resolve(REFIID interface_id, IInspectable** object) = 0;
};
struct WeakReferenceSource : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetWeakReference(WeakReference** reference) = 0;
};
inline constexpr GUID k_weak_reference_id{0x00000037, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr GUID k_weak_reference_source_id{0x00000038, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

/// A handler's failure: its code and, when it has any, the COM error
/// information to install as the thread's (one reference, owned).
struct ComFailure {
  HRESULT code = E_FAIL;
  IErrorInfo* info = nullptr;
};
using ComResult = std::expected<void, ComFailure>;

/// Answers a failure to Windows: installs its error information, if any, as
/// the thread's and gives its code.
HRESULT answer_failure(ComFailure failure) noexcept;
/// What a body that threw gives instead of unwinding into Windows: the
/// failure is logged, an allocation failure answers E_OUTOFMEMORY, anything
/// else E_UNEXPECTED.
HRESULT answer_current_exception() noexcept;

/// Runs one COM method's handler: success gives S_OK, a failure its own code
/// (with its error information), a thrown exception an HRESULT.
template <typename Handler>
HRESULT com_shim(Handler&& handler) noexcept {
  try {
    ComResult result = std::forward<Handler>(handler)();
    if (result) return S_OK;
    return answer_failure(result.error());
  } catch (...) {
    return answer_current_exception();
  }
}

/// The base interfaces an implemented interface answers for besides itself
/// and IUnknown (IDWriteTextRenderer: IDWritePixelSnapping), specialised
/// beside the object that needs it.
template <typename Interface>
struct ComBases {
  using type = std::tuple<>;
};

/// Whether an identifier a caller passed by address is missing. Kept out of
/// line: C callers pass a null identifier where C++ sees a reference, which
/// the compiler would otherwise assume is never null.
bool is_missing(const void* address) noexcept;

template <typename State, typename... Interfaces>
class ComWeakReferenceOf;

/// The counts of one object: strong references and the holders of its block.
class ComWeakCounts {
 public:
  /// One strong reference added unless the count already reached 0.
  bool try_add_strong() noexcept;
  std::atomic<ULONG> strong{1};
  /// The object's own hold (while strong references remain) plus one per
  /// weak reference; the block is freed at 0.
  std::atomic<ULONG> holders{1};
};

/// The support every backend COM object derives from. `Derived` implements
/// the methods of `Interfaces`, each through `com_shim`; its state is the
/// `State` given at creation, dropped when the last reference goes even while
/// weak references still hold the block.
template <typename State, typename... Interfaces>
class ComObject : public IInspectable, public WeakReferenceSource, public Interfaces... {
 public:
  ComObject(const ComObject&) = delete;
  ComObject& operator=(const ComObject&) = delete;

  // IUnknown, for the identity and every implemented interface.
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interface_id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (is_missing(&interface_id)) return E_POINTER;
    void* found = nullptr;
    if (interface_id == __uuidof(IUnknown) || interface_id == __uuidof(IInspectable) ||
        interface_id == __uuidof(IAgileObject)) {
      found = identity();
    } else if (interface_id == k_weak_reference_source_id) {
      found = static_cast<WeakReferenceSource*>(this);
    } else if (interface_id == __uuidof(IMarshal)) {
      return query_marshaler(out);
    } else {
      found = find_interface<Interfaces...>(interface_id);
    }
    if (found == nullptr) return E_NOINTERFACE;
    AddRef();
    *out = found;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_counts.strong.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = m_counts.strong.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      // The state goes in field order, then the free-threaded marshaler;
      // the block stays while a weak reference still holds it.
      m_state.reset();
      if (IUnknown* marshaler = m_marshaler.exchange(nullptr)) marshaler->Release();
      release_hold();
    }
    return left;
  }

  // The identity's IInspectable queries: no interfaces listed, no class name,
  // base trust.
  HRESULT STDMETHODCALLTYPE GetIids(ULONG* count, IID** ids) override {
    if (count == nullptr || ids == nullptr) return E_POINTER;
    *count = 0;
    *ids = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetRuntimeClassName(HSTRING* name) override {
    if (name == nullptr) return E_POINTER;
    *name = nullptr;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTrustLevel(TrustLevel* level) override {
    if (level == nullptr) return E_POINTER;
    *level = BaseTrust;
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetWeakReference(WeakReference** reference) override;

  /// The object's identity (its IUnknown), with no reference added.
  IUnknown* identity() noexcept { return static_cast<IInspectable*>(this); }

 protected:
  explicit ComObject(State state) : m_state(std::move(state)) {}
  virtual ~ComObject() = default;

  /// The state, present from creation until the last reference goes (no
  /// method runs after that).
  State& state() noexcept { return *m_state; }

 private:
  template <typename... Rest>
  void* find_interface(REFIID interface_id) noexcept {
    void* found = nullptr;
    ((found == nullptr ? (found = match<Rest>(interface_id)) : found), ...);
    return found;
  }
  template <typename Interface>
  void* match(REFIID interface_id) noexcept {
    if (interface_id == __uuidof(Interface)) return static_cast<Interface*>(this);
    return match_bases<Interface>(interface_id, static_cast<typename ComBases<Interface>::type*>(nullptr));
  }
  template <typename Interface, typename... Bases>
  void* match_bases(REFIID interface_id, std::tuple<Bases...>*) noexcept {
    void* found = nullptr;
    ((found == nullptr && interface_id == __uuidof(Bases)
          ? (found = static_cast<Bases*>(static_cast<Interface*>(this)))
          : found),
     ...);
    return found;
  }

  HRESULT query_marshaler(void** out) {
    IUnknown* marshaler = m_marshaler.load(std::memory_order_acquire);
    if (marshaler == nullptr) {
      IUnknown* made = nullptr;
      const HRESULT created = CoCreateFreeThreadedMarshaler(identity(), &made);
      if (FAILED(created)) return created;
      if (m_marshaler.compare_exchange_strong(marshaler, made, std::memory_order_acq_rel)) {
        marshaler = made;
      } else {
        made->Release();  // another thread made it first
      }
    }
    return marshaler->QueryInterface(__uuidof(IMarshal), out);
  }

  void release_hold() noexcept {
    if (m_counts.holders.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }

  template <typename S, typename... I>
  friend class ComWeakReferenceOf;

  std::optional<State> m_state;
  /// The aggregated free-threaded marshaler (its inner IUnknown), made on
  /// the first IMarshal query.
  std::atomic<IUnknown*> m_marshaler{nullptr};
  ComWeakCounts m_counts;
};

/// The weak reference handed out by GetWeakReference: holds the object's
/// block, resolves while a strong reference remains.
template <typename State, typename... Interfaces>
class ComWeakReferenceOf final : public WeakReference {
 public:
  explicit ComWeakReferenceOf(ComObject<State, Interfaces...>* target) noexcept : m_target(target) {
    m_target->m_counts.holders.fetch_add(1, std::memory_order_relaxed);
  }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID interface_id, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (is_missing(&interface_id)) return E_POINTER;
    if (interface_id != __uuidof(IUnknown) && interface_id != k_weak_reference_id) return E_NOINTERFACE;
    AddRef();
    *out = static_cast<WeakReference*>(this);
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = m_count.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
      m_target->release_hold();
      delete this;
    }
    return left;
  }
  /// The object's interface, or null (and S_OK) once its last reference went.
  HRESULT STDMETHODCALLTYPE Resolve(REFIID interface_id, IInspectable** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (is_missing(&interface_id)) return E_POINTER;
    if (!m_target->m_counts.try_add_strong()) return S_OK;
    const HRESULT found = m_target->QueryInterface(interface_id, reinterpret_cast<void**>(object));
    m_target->Release();
    return found;
  }

 private:
  ComObject<State, Interfaces...>* m_target;
  std::atomic<ULONG> m_count{1};
};

template <typename State, typename... Interfaces>
HRESULT STDMETHODCALLTYPE ComObject<State, Interfaces...>::GetWeakReference(WeakReference** reference) {
  if (reference == nullptr) return E_POINTER;
  *reference = nullptr;
  return com_shim([&]() -> ComResult {
    *reference = new ComWeakReferenceOf<State, Interfaces...>(this);
    return {};
  });
}

/// Makes a `Derived` object; the caller owns the first reference.
template <typename Derived, typename... Arguments>
Derived* make_com_object(Arguments&&... arguments) {
  return new Derived(std::forward<Arguments>(arguments)...);
}

/// Makes a `Derived` object and hands its first reference to a smart pointer
/// as `Interface`. The toolchain's ComPtr adds a reference in `Attach` (the
/// system SDK's does not), so the pointer is written in place: the object is
/// freed with the pointer's last release.
template <typename Interface, typename Derived, typename... Arguments>
Microsoft::WRL::ComPtr<Interface> make_com_pointer(Arguments&&... arguments) {
  Microsoft::WRL::ComPtr<Interface> made;
  *made.GetAddressOf() = static_cast<Interface*>(make_com_object<Derived>(std::forward<Arguments>(arguments)...));
  return made;
}

}  // namespace veska::windows_backend
