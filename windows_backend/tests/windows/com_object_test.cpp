// The COM object support on real COM (under Wine in the cross build), on a
// small drop target whose handlers the tests script: the queries, the shared
// count and the state's release, weak references, and what a failing or
// throwing handler answers.

#include "windows/com_object.hpp"

#include <windows.h>

#include <dwrite.h>
#include <oleidl.h>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/base/log.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/testing/gate.hpp"

namespace veska::windows_backend {
namespace {

using ::testing::HasSubstr;

// Exercises the COM object base through a drop target whose state holds a scripted handler and a
// pointer to a counter. Drop runs the handler through the shim that turns its result or exception
// into an HRESULT, and the state's destructor raises the counter, so a test can see when the
// object let go of its state. Objects start with one reference that the test must release, and the
// fixture's counter and log sink must outlive them.
struct TargetState {
  std::function<ComResult()> on_drop;
  std::atomic<int>* released = nullptr;

  TargetState(std::function<ComResult()> drop, std::atomic<int>* released_count)
      : on_drop(std::move(drop)), released(released_count) {}
  // The source gives up its counter, so the temporaries a state passes through on its way into the
  // object add nothing when they die. One object therefore counts as one release.
  TargetState(TargetState&& other) noexcept
      : on_drop(std::move(other.on_drop)), released(std::exchange(other.released, nullptr)) {}
  TargetState& operator=(TargetState&&) = delete;
  ~TargetState() {
    if (released != nullptr) released->fetch_add(1);
  }
};

// Reference counting and QueryInterface come from ComObject; of the drop handlers here, Drop alone
// reaches the script.
class ScriptedTarget final : public ComObject<TargetState, IDropTarget> {
 public:
  explicit ScriptedTarget(TargetState state) : ComObject(std::move(state)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject*, DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL, DWORD*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE DragLeave() override { return S_OK; }
  HRESULT STDMETHODCALLTYPE Drop(IDataObject*, DWORD, POINTL, DWORD* effect) override {
    if (effect == nullptr) return E_POINTER;
    // No C++ exception may cross a COM call, so the handler runs inside the shim, which answers
    // with a code instead.
    return com_shim([&] { return state().on_drop(); });
  }
};

// The caller receives the object's first reference and must release it. Without a handler
// argument, a drop succeeds.
ScriptedTarget* make_target(std::atomic<int>* released, std::function<ComResult()> drop = [] { return ComResult{}; }) {
  return make_com_object<ScriptedTarget>(TargetState(std::move(drop), released));
}

HRESULT drop_on(IDropTarget* target) {
  DWORD effect = DROPEFFECT_COPY;
  return target->Drop(nullptr, 0, POINTL{0, 0}, &effect);
}

/// What a C caller does: QueryInterface through the vtable with a null
/// identifier, which C++ callers cannot pass.
HRESULT query_with_null_identifier(IUnknown* object, void** out) {
  using Query = HRESULT(STDMETHODCALLTYPE*)(IUnknown*, const IID*, void**);
  // An interface pointer leads to its vtable pointer, and QueryInterface is slot 0 of every COM
  // vtable. The function taken from there has the object as an explicit first argument.
  Query query = (*reinterpret_cast<Query**>(object))[0];
  return query(object, nullptr, out);
}

class ComObjectTest : public ::testing::Test {
 protected:
  ComObjectTest() {
    m_previous_sink = log::set_sink([this](const log::Record& record) {
      if (record.level == log::Level::Error) m_errors.emplace_back(record.text);
    });
  }
  // The sink captures this fixture, so the previous one goes back before m_errors is destroyed.
  ~ComObjectTest() override { log::set_sink(std::move(m_previous_sink)); }

  std::vector<std::string> m_errors;
  // Atomic because the last release, and with it the state's destructor, may happen on any of the
  // test's threads.
  std::atomic<int> m_released = 0;

 private:
  log::Sink m_previous_sink;
};

TEST_F(ComObjectTest, QueriesAnswerTheIdentityTheInterfaceOrNothing) {
  ScriptedTarget* target = make_target(&m_released);
  IDropTarget* as_target = target;
  IUnknown* identity = target->identity();

  struct Row {
    const char* name;
    IID id;
    HRESULT answer;
    void* pointer;
  };
  // The first three interfaces share the identity pointer, while IDropTarget has the pointer of
  // its own base. An interface the object lacks must also null the output.
  const Row rows[] = {
      {"IUnknown", __uuidof(IUnknown), S_OK, identity},
      {"IInspectable", __uuidof(IInspectable), S_OK, identity},
      {"IAgileObject", __uuidof(IAgileObject), S_OK, identity},
      {"IDropTarget", __uuidof(IDropTarget), S_OK, as_target},
      {"IDWriteTextRenderer", __uuidof(IDWriteTextRenderer), E_NOINTERFACE, nullptr},
      {"IDropSource", __uuidof(IDropSource), E_NOINTERFACE, nullptr},
  };
  for (const Row& row : rows) {
    void* out = reinterpret_cast<void*>(0x1);  // a stale value must be cleared
    EXPECT_EQ(as_target->QueryInterface(row.id, &out), row.answer) << row.name;
    EXPECT_EQ(out, row.pointer) << row.name;
    // Each successful query added a reference; one left over would keep the final Release from
    // returning 0.
    if (out != nullptr) static_cast<IUnknown*>(out)->Release();
  }

  // Asked from another interface pointer, IUnknown is the same identity.
  void* from_identity = nullptr;
  ASSERT_EQ(identity->QueryInterface(__uuidof(IDropTarget), &from_identity), S_OK);
  void* back = nullptr;
  ASSERT_EQ(static_cast<IDropTarget*>(from_identity)->QueryInterface(__uuidof(IUnknown), &back), S_OK);
  EXPECT_EQ(back, identity);
  static_cast<IUnknown*>(back)->Release();
  static_cast<IUnknown*>(from_identity)->Release();

  EXPECT_EQ(as_target->QueryInterface(__uuidof(IDropTarget), nullptr), E_POINTER);
  void* out = reinterpret_cast<void*>(0x1);
  EXPECT_EQ(query_with_null_identifier(as_target, &out), E_POINTER);
  EXPECT_EQ(out, nullptr);

  EXPECT_EQ(target->Release(), 0U);
  EXPECT_EQ(m_released.load(), 1);
}

TEST_F(ComObjectTest, TheIdentityAnswersTheInspectableQueries) {
  ScriptedTarget* target = make_target(&m_released);
  // The outputs start with values that differ from the expected ones (7, 0x1, FullTrust), so a
  // method that returned S_OK without writing them would fail here.
  ULONG count = 7;
  IID* ids = reinterpret_cast<IID*>(0x1);
  EXPECT_EQ(target->GetIids(&count, &ids), S_OK);
  EXPECT_EQ(count, 0U);
  EXPECT_EQ(ids, nullptr);
  HSTRING name = reinterpret_cast<HSTRING>(0x1);
  EXPECT_EQ(target->GetRuntimeClassName(&name), S_OK);
  EXPECT_EQ(name, nullptr);
  TrustLevel level = FullTrust;
  EXPECT_EQ(target->GetTrustLevel(&level), S_OK);
  EXPECT_EQ(level, BaseTrust);
  EXPECT_EQ(target->GetIids(nullptr, &ids), E_POINTER);
  EXPECT_EQ(target->GetRuntimeClassName(nullptr), E_POINTER);
  EXPECT_EQ(target->GetTrustLevel(nullptr), E_POINTER);
  target->Release();
}

TEST_F(ComObjectTest, TheStateGoesWithTheLastReferenceOfAnyInterface) {
  // The count runs 1, 2, 3, 2, 1, 0 through different interface pointers. The state must still be
  // there at 1 and go at 0.
  ScriptedTarget* target = make_target(&m_released);
  IDropTarget* as_target = target;
  EXPECT_EQ(as_target->AddRef(), 2U);
  EXPECT_EQ(target->identity()->AddRef(), 3U) << "one count for every interface";
  EXPECT_EQ(target->identity()->Release(), 2U);
  EXPECT_EQ(target->Release(), 1U);
  EXPECT_EQ(m_released.load(), 0);
  EXPECT_EQ(as_target->Release(), 0U);
  EXPECT_EQ(m_released.load(), 1);
}

TEST_F(ComObjectTest, ASmartPointerHoldsTheOnlyReferenceAndFreesTheObject) {
  Microsoft::WRL::ComPtr<IDropTarget> made =
      make_com_pointer<IDropTarget, ScriptedTarget>(TargetState([] { return ComResult{}; }, &m_released));
  ASSERT_NE(made.Get(), nullptr);
  EXPECT_EQ(made->AddRef(), 2U) << "the pointer holds exactly one reference";
  EXPECT_EQ(made->Release(), 1U);
  Microsoft::WRL::ComPtr<IDropTarget> moved(std::move(made));
  EXPECT_EQ(made.Get(), nullptr);
  EXPECT_EQ(drop_on(moved.Get()), S_OK);
  EXPECT_EQ(m_released.load(), 0);
  moved.Reset();
  EXPECT_EQ(m_released.load(), 1) << "the object goes with the pointer's release";
}

TEST_F(ComObjectTest, AWeakReferenceResolvesUntilTheLastReferenceGoes) {
  ScriptedTarget* target = make_target(&m_released);
  void* source = nullptr;
  ASSERT_EQ(target->QueryInterface(k_weak_reference_source_id, &source), S_OK);
  WeakReference* weak = nullptr;
  ASSERT_EQ(static_cast<WeakReferenceSource*>(source)->GetWeakReference(&weak), S_OK);
  // The query's strong reference goes now; otherwise the target's release below would not be the
  // last one.
  static_cast<IUnknown*>(source)->Release();
  ASSERT_NE(weak, nullptr);

  IInspectable* resolved = nullptr;
  ASSERT_EQ(weak->Resolve(__uuidof(IDropTarget), &resolved), S_OK);
  // Resolve returns the requested interface through an IInspectable pointer, so the addresses are
  // compared as plain pointers, and only Release, which is in every COM vtable, is called on it.
  EXPECT_EQ(static_cast<void*>(resolved), static_cast<void*>(static_cast<IDropTarget*>(target)));
  resolved->Release();

  target->Release();
  EXPECT_EQ(m_released.load(), 1) << "a weak reference keeps only the block";
  resolved = reinterpret_cast<IInspectable*>(0x1);
  // A dead target still answers S_OK, with a null pointer: callers have to test the pointer as
  // well as the code.
  EXPECT_EQ(weak->Resolve(__uuidof(IDropTarget), &resolved), S_OK);
  EXPECT_EQ(resolved, nullptr);
  EXPECT_EQ(weak->Release(), 0U);
}

TEST_F(ComObjectTest, IMarshalIsTheFreeThreadedMarshalerAggregatedByTheObject) {
  ScriptedTarget* target = make_target(&m_released);
  void* marshal = nullptr;
  ASSERT_EQ(target->QueryInterface(__uuidof(IMarshal), &marshal), S_OK);
  ASSERT_NE(marshal, nullptr);
  void* identity = nullptr;
  ASSERT_EQ(static_cast<IMarshal*>(marshal)->QueryInterface(__uuidof(IUnknown), &identity), S_OK);
  EXPECT_EQ(identity, target->identity()) << "the marshaler answers for our identity";
  static_cast<IUnknown*>(identity)->Release();
  static_cast<IMarshal*>(marshal)->Release();
  // Reaching 0 shows that the aggregated marshaler keeps no counted reference to its owner, which
  // would hold the object alive for good.
  EXPECT_EQ(target->Release(), 0U);
  EXPECT_EQ(m_released.load(), 1);
}

TEST_F(ComObjectTest, AHandlerFailureOrExceptionBecomesAnHresult) {
  ICreateErrorInfo* creator = nullptr;
  ASSERT_EQ(CreateErrorInfo(&creator), S_OK);
  creator->SetDescription(const_cast<LPOLESTR>(L"the drop was refused"));
  IErrorInfo* info = nullptr;
  ASSERT_EQ(creator->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
  creator->Release();

  struct Row {
    const char* name;
    std::function<ComResult()> handler;
    HRESULT answer;
    const char* logged;  // the error record, or null for none
  };
  // S_FALSE is a success code, so a failure carrying it is answered with E_FAIL, or the caller
  // would take the drop as done. Returned failures leave no log record; thrown ones leave one
  // each.
  const Row rows[] = {
      {"success", [] { return ComResult{}; }, S_OK, nullptr},
      {"a failure with its code", [] { return ComResult(std::unexpected(ComFailure{DRAGDROP_E_INVALIDHWND})); },
       DRAGDROP_E_INVALIDHWND, nullptr},
      {"a failure claiming success", [] { return ComResult(std::unexpected(ComFailure{S_FALSE})); }, E_FAIL,
       nullptr},
      {"a thrown error", []() -> ComResult { throw std::runtime_error("the data object went away"); },
       E_UNEXPECTED, "a COM method failed: the data object went away"},
      {"a thrown allocation failure", []() -> ComResult { throw std::bad_alloc(); }, E_OUTOFMEMORY,
       "a COM method ran out of memory"},
      {"a thrown non-exception", []() -> ComResult { throw 42; }, E_UNEXPECTED,
       "a COM method failed with an unknown exception"},
  };
  for (const Row& row : rows) {
    m_errors.clear();
    ScriptedTarget* target = make_target(&m_released, row.handler);
    EXPECT_EQ(drop_on(target), row.answer) << row.name;
    if (row.logged == nullptr) {
      EXPECT_TRUE(m_errors.empty()) << row.name;
    } else {
      EXPECT_THAT(m_errors, ::testing::ElementsAre(HasSubstr(row.logged))) << row.name;
    }
    target->Release();
  }

  // The failure's error information becomes the thread's.
  SetErrorInfo(0, nullptr);
  info->AddRef();  // the failure owns one reference, the test keeps its own
  // The handler hands over the one reference added above, so it may run only once.
  ScriptedTarget* target =
      make_target(&m_released, [info] { return ComResult(std::unexpected(ComFailure{E_ACCESSDENIED, info})); });
  EXPECT_EQ(drop_on(target), E_ACCESSDENIED);
  target->Release();
  IErrorInfo* installed = nullptr;
  // GetErrorInfo passes its reference to the caller and answers S_FALSE when the thread has none.
  ASSERT_EQ(GetErrorInfo(0, &installed), S_OK);
  EXPECT_EQ(installed, info);
  if (installed != nullptr) installed->Release();
  info->Release();
}

// Threads add and drop references and resolve weak references while the
// creator lets go of its own: the state goes once, after the last strong
// reference, and a resolve after that gives nothing.
TEST_F(ComObjectTest, CountsAndWeakResolvesAcrossThreads) {
  testing::BusyCores busy;
  constexpr int k_threads = 8;
  constexpr int k_rounds = 20'000;
  for (int attempt = 0; attempt < 20; ++attempt) {
    // The counter is shared by the attempts, and each expects exactly one release.
    m_released = 0;
    ScriptedTarget* target = make_target(&m_released);
    WeakReference* weak = nullptr;
    ASSERT_EQ(target->GetWeakReference(&weak), S_OK);
    // Taken before any thread starts, so no thread can find the object gone: the count is 9 here,
    // the creator's and eight more.
    for (int t = 0; t < k_threads; ++t) target->AddRef();  // one per thread, dropped by it
    // Nine arrivals open the gate, the eight threads and this one, so that they start together.
    testing::Gate start(k_threads + 1);
    std::atomic<int> resolved_after_release = 0;
    std::atomic<bool> creator_let_go = false;
    std::vector<std::thread> threads;
    for (int t = 0; t < k_threads; ++t) {
      threads.emplace_back([&, t] {
        start.arrive_and_wait();
        // These 2,000 rounds are covered by the thread's own reference, which is still held.
        for (int i = 0; i < k_rounds / 10; ++i) {
          static_cast<IDropTarget*>(target)->AddRef();
          static_cast<IDropTarget*>(target)->Release();
        }
        // From here on the thread may reach the object only through the weak reference, which the
        // creator keeps until after the join.
        target->Release();  // this thread's own reference
        for (int i = 0; i < k_rounds; ++i) {
          IInspectable* resolved = nullptr;
          if (weak->Resolve(__uuidof(IDropTarget), &resolved) == S_OK && resolved != nullptr) {
            // A resolved pointer is a strong reference, so the state must not have been released
            // while it is held.
            if (m_released.load() != 0) resolved_after_release.fetch_add(1);
            resolved->Release();
          }
          // The first thread gives the signal at round 10,000 of its 20,000 resolves, so the
          // creator's release falls among resolves still running.
          if (t == 0 && i == k_rounds / 2) creator_let_go = true;
        }
      });
    }
    start.arrive_and_wait();
    while (!creator_let_go.load()) std::this_thread::yield();
    target->Release();
    for (std::thread& thread : threads) thread.join();
    // Checked after the join because a resolve in flight may hold the last strong reference when
    // the creator releases its own.
    EXPECT_EQ(m_released.load(), 1);
    EXPECT_EQ(resolved_after_release.load(), 0);
    IInspectable* resolved = nullptr;
    EXPECT_EQ(weak->Resolve(__uuidof(IDropTarget), &resolved), S_OK);
    EXPECT_EQ(resolved, nullptr);
    weak->Release();
  }
}

}  // namespace
}  // namespace veska::windows_backend
