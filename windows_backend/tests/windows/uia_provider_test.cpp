// The UI Automation provider of a real window under Wine: the tree a client
// gets through WM_GETOBJECT, walked through the providers' own interfaces
// (Wine's client side cannot), its events, its patterns, nodes removed since
// the last frame, and reads while frames replace the tree.

#include "windows/accessibility/uia_provider.hpp"

#include <windows.h>
#include <oleauto.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "veska/quirn/test_window.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/windows_backend/shared_resources.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

using quirn::AccessibilityAction;
using quirn::AccessibilityNode;
using quirn::AccessibilityRole;

/// The core's side as a test sees it: what went to the client, the events.
class RecordingUiaHost final : public UiaHost {
 public:
  // The recorder owns one reference to the last provider it was given, and this is where that one
  // is dropped; the tests release only the pointers they queried themselves.
  ~RecordingUiaHost() override {
    if (returned) returned->Release();
  }
  // Keeps a reference of its own, because the caller may release the provider as soon as this
  // returns. A later WM_GETOBJECT replaces the earlier provider. The odd result is a marker:
  // root() expects it back from SendMessageW, which shows that the window procedure returned this
  // call's result and not an answer of its own.
  LRESULT return_raw_element_provider(HWND, WPARAM, LPARAM, IRawElementProviderSimple* provider) override {
    if (returned) returned->Release();
    returned = provider;
    provider->AddRef();
    return 0x5EED;
  }
  // Success with a null provider: the system contributes nothing here, so whatever a test sees
  // comes from the provider under test.
  HRESULT host_provider_from_hwnd(HWND, IRawElementProviderSimple** provider) override {
    *provider = nullptr;
    return S_OK;
  }
  // Stores the node's id and not the provider, so the record holds no reference and stays readable
  // after the node is gone. The provider is called back while the mutex is held, so GetRuntimeId
  // must not raise an event in turn: std::mutex is not recursive.
  HRESULT raise_automation_event(IRawElementProviderSimple* provider, EVENTID event) override {
    std::lock_guard lock(mutex);
    events.push_back({event, runtime_id_of(provider)});
    return S_OK;
  }
  HRESULT raise_structure_changed(IRawElementProviderSimple* provider, int change, int*, int) override {
    std::lock_guard lock(mutex);
    // Structure changes go into the same list as the automation events. The change type is negated
    // to keep it apart from the positive event ids, so a test must negate the constant it compares
    // with.
    events.push_back({static_cast<EVENTID>(-change), runtime_id_of(provider)});
    return S_OK;
  }
  // No real client has subscribed in these tests, so the answer is a fixed yes; code that asks
  // first then still raises the events the tests count.
  bool clients_listening() override { return true; }

  // Reads the second element of the runtime id array, which the tests compare with the tree's node
  // ids: the provider of node 5 gives 5. Gives -1 when the object is no fragment or returns no
  // ids. Any of its interfaces will do as the argument, and the caller's reference is left alone.
  static long runtime_id_of(IUnknown* provider) {
    IRawElementProviderFragment* fragment = nullptr;
    provider->QueryInterface(__uuidof(IRawElementProviderFragment), reinterpret_cast<void**>(&fragment));
    SAFEARRAY* ids = nullptr;
    long id = -1;
    if (fragment && SUCCEEDED(fragment->GetRuntimeId(&ids)) && ids) {
      LONG index = 1;
      SafeArrayGetElement(ids, &index, &id);
      // The array belongs to the caller of GetRuntimeId, so it is freed here once the element is
      // copied out.
      SafeArrayDestroy(ids);
    }
    if (fragment) fragment->Release();
    return id;
  }

  struct Event {
    EVENTID id;
    long node;
  };
  std::mutex mutex;
  std::vector<Event> events;
  IRawElementProviderSimple* returned = nullptr;
};

// Children are given by id, and their order is the sibling order that Navigate is expected to
// follow. States, value and actions keep their defaults until the caller fills them in.
AccessibilityNode node(std::uint64_t id, AccessibilityRole role, std::string name, quirn::AccessibleRect bounds,
                       std::vector<std::uint64_t> children = {}) {
  AccessibilityNode made;
  made.id = id;
  made.role = role;
  made.name = std::move(name);
  made.bounds = bounds;
  made.children = std::move(children);
  return made;
}

/// The dialog of deleting a message, as the framework would describe it.
quirn::AccessibilityTree dialog_tree() {
  quirn::AccessibilityTree tree;
  tree.root = 1;
  // Bounds are edges and not sizes: {10, 150, 140, 190} is a button 130 wide and 40 high. The
  // tests rely on this child order: 2 comes first, 3 right after it, and 6 last.
  tree.nodes[1] = node(1, AccessibilityRole::Dialog, "Удалить сообщение?", {0, 0, 300, 200}, {2, 3, 4, 5, 6});
  tree.nodes[2] = node(2, AccessibilityRole::Label, "Сообщение удалится у всех.", {10, 10, 290, 30});
  tree.nodes[3] = node(3, AccessibilityRole::CheckBox, "Больше не спрашивать", {10, 40, 290, 60});
  tree.nodes[3].states.checked = false;
  tree.nodes[3].actions = {AccessibilityAction::Click, AccessibilityAction::Focus};
  tree.nodes[4] = node(4, AccessibilityRole::TextInput, "Причина", {10, 70, 290, 100});
  tree.nodes[4].value = "спам";
  tree.nodes[4].actions = {AccessibilityAction::Focus, AccessibilityAction::SetValue};
  tree.nodes[5] = node(5, AccessibilityRole::Button, "Удалить", {10, 150, 140, 190});
  tree.nodes[5].actions = {AccessibilityAction::Click, AccessibilityAction::Focus};
  tree.nodes[6] = node(6, AccessibilityRole::Button, "Отмена", {160, 150, 290, 190});
  tree.nodes[6].actions = {AccessibilityAction::Click, AccessibilityAction::Focus};
  // The focus starts on the text field, so a later update that names the button, node 5, is a real
  // change.
  tree.focus = 4;
  return tree;
}

// A null BSTR counts as an empty string by convention. The length comes from SysStringLen because
// a BSTR may hold embedded nulls. Text that does not convert becomes "?", which then shows up in
// the comparison.
std::string bstr_text(BSTR text) {
  if (text == nullptr) return "";
  return from_wide(std::wstring_view(text, SysStringLen(text))).value_or("?");
}

// A failed call gives "<failed>", while a value of a type not handled below, an empty one
// included, gives "". The two therefore stay distinct in the golden text. The string is copied
// before VariantClear frees it.
std::string property_text(IRawElementProviderSimple* provider, PROPERTYID property) {
  VARIANT value;
  VariantInit(&value);
  if (FAILED(provider->GetPropertyValue(property, &value))) return "<failed>";
  std::string text;
  if (value.vt == VT_BSTR) text = bstr_text(value.bstrVal);
  if (value.vt == VT_I4) text = std::to_string(value.lVal);
  if (value.vt == VT_BOOL) text = value.boolVal ? "true" : "false";
  VariantClear(&value);
  return text;
}

/// Walks the providers from `fragment` by Navigate, one line per node.
void dump(IRawElementProviderFragment* fragment, int depth, POINT origin, std::string& out) {
  IRawElementProviderSimple* simple = nullptr;
  fragment->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&simple));
  UiaRect rect{};
  fragment->get_BoundingRectangle(&rect);
  // The rectangle is in screen coordinates; taking off the client area's origin keeps the golden
  // text the same wherever the window stands and however wide its frame is.
  out += std::string(depth * 2, ' ') + property_text(simple, 30003) + " \"" + property_text(simple, 30005) + "\" [" +
         std::to_string(static_cast<int>(rect.left) - origin.x) + "," + std::to_string(static_cast<int>(rect.top) - origin.y) +
         " " + std::to_string(static_cast<int>(rect.width)) + "x" + std::to_string(static_cast<int>(rect.height)) + "]";
  for (const auto& [pattern, name] : {std::pair{10000, "invoke"}, {10002, "value"}, {10015, "toggle"}}) {
    IUnknown* found = nullptr;
    // The pointer decides and not the result code, because a provider may answer S_OK with null
    // for a pattern it lacks.
    simple->GetPatternProvider(pattern, &found);
    if (found) {
      out += std::string(" ") + name;
      found->Release();
    }
  }
  if (property_text(simple, 30008) == "true") out += " focused";
  out += "\n";
  simple->Release();
  IRawElementProviderFragment* child = nullptr;
  fragment->Navigate(NavigateDirection_FirstChild, &child);
  while (child) {
    dump(child, depth + 1, origin, out);
    IRawElementProviderFragment* next = nullptr;
    // The next sibling has to be fetched before the child is released, since the navigation starts
    // from the child. Each Navigate hands out a new reference, and a null one ends the loop.
    child->Navigate(NavigateDirection_NextSibling, &next);
    child->Release();
    child = next;
  }
}

// A real window wired to the recording host. The constructor can return early and leave `state`
// null, so a test asserts `state` before anything else. The handlers capture `this`, so the object
// must stay where it was built.
struct AccessibleWindow {
  HWND hwnd = nullptr;
  std::shared_ptr<WindowsWindowState> state;
  std::shared_ptr<RecordingUiaHost> host = std::make_shared<RecordingUiaHost>();
  std::shared_ptr<AccessibilityShare> share;
  std::vector<quirn::AccessibilityActionRequest> requests;
  std::mutex requests_mutex;

  AccessibleWindow() {
    register_window_class(&window_procedure, nullptr);
    WindowCreationContext context;
    context.prototype.cursor = std::make_shared<TypingCursor>();
    context.prototype.drawing = std::make_shared<bool>(false);
    hwnd = CreateWindowExW(0, k_ui_window_class.data(), L"a11y", WS_OVERLAPPEDWINDOW, 60, 60, 400, 300, nullptr,
                           nullptr, GetModuleHandleW(nullptr), &context);
    // The state is created while CreateWindowExW runs and comes back through the context, whose
    // address was passed as the creation parameter. Both levels are checked: that a result was
    // set, and that it holds a state.
    if (context.result && *context.result) state = **context.result;
    if (!state) return;
    share = std::make_shared<AccessibilityShare>();
    share->host = host;
    share->hwnd = hwnd;
    state->input.accessibility = share;
    quirn::AccessibilityHandlers handlers;
    // As the framework does: the activation draws a frame, whose update
    // reaches the window on this thread before the tree is the answer.
    handlers.activation = [this] {
      // This arrives while the activation is still running, on the same thread.
      // update_accessibility therefore has to bear re-entry here; a plain mutex held across the
      // activation would deadlock.
      update_accessibility(share, quirn::AccessibilityUpdate{});
      return std::optional<quirn::AccessibilityTree>(dialog_tree());
    };
    // Requests are only recorded and nothing acts on them. After Invoke or SetFocus the tree stays
    // as it was until the test sends an update itself.
    handlers.action = [this](const quirn::AccessibilityActionRequest& request) {
      std::lock_guard lock(requests_mutex);
      requests.push_back(request);
    };
    share->adapter.install(std::move(handlers), false);
  }
  ~AccessibleWindow() {
    // The link is cut before DestroyWindow, which sends messages straight to the window procedure;
    // those must not find the share through the state any more.
    if (state) state->input.accessibility = nullptr;
    state.reset();
    if (hwnd) DestroyWindow(hwnd);
  }
  /// The root the client got from WM_GETOBJECT.
  IRawElementProviderFragment* root() {
    // The window belongs to this thread, so SendMessageW calls its procedure directly and
    // `returned` is filled by the next statement. The fragment handed back carries a new reference
    // that the test must release.
    EXPECT_EQ(SendMessageW(hwnd, WM_GETOBJECT, 0, static_cast<LPARAM>(-25)), 0x5EED);
    IRawElementProviderFragment* fragment = nullptr;
    if (host->returned) {
      host->returned->QueryInterface(__uuidof(IRawElementProviderFragment), reinterpret_cast<void**>(&fragment));
    }
    return fragment;
  }
};

TEST(UiaProvider, TheDialogsTreeIsWalkedFromTheProviderWmGetObjectHandsOut) {
  AccessibleWindow window;
  ASSERT_TRUE(window.state);
  // Other object ids are the system's.
  EXPECT_EQ(SendMessageW(window.hwnd, WM_GETOBJECT, 0, OBJID_CLIENT),
            DefWindowProcW(window.hwnd, WM_GETOBJECT, 0, OBJID_CLIENT));
  IRawElementProviderFragment* root = window.root();
  ASSERT_NE(root, nullptr);
  POINT origin{0, 0};
  ClientToScreen(window.hwnd, &origin);
  std::string tree;
  dump(root, 0, origin, tree);
  quirn::TestWindow::expect_golden("uia_delete_dialog", tree);

  // Back up from a leaf, and the root's own answers.
  IRawElementProviderFragment* leaf = nullptr;
  root->Navigate(NavigateDirection_LastChild, &leaf);
  ASSERT_NE(leaf, nullptr);
  IRawElementProviderFragment* parent = nullptr;
  leaf->Navigate(NavigateDirection_Parent, &parent);
  ASSERT_NE(parent, nullptr);
  EXPECT_EQ(RecordingUiaHost::runtime_id_of(window.host->returned), 1);
  IRawElementProviderFragmentRoot* fragment_root = nullptr;
  root->QueryInterface(__uuidof(IRawElementProviderFragmentRoot), reinterpret_cast<void**>(&fragment_root));
  ASSERT_NE(fragment_root, nullptr);
  IRawElementProviderFragment* hit = nullptr;
  // The point (20, 160) lies inside the delete button, x 10 to 140 and y 150 to 190, but also
  // inside the dialog itself. The answer must be the child and not the root.
  fragment_root->ElementProviderFromPoint(origin.x + 20, origin.y + 160, &hit);
  ASSERT_NE(hit, nullptr);
  IRawElementProviderSimple* hit_simple = nullptr;
  hit->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&hit_simple));
  EXPECT_EQ(property_text(hit_simple, 30005), "Удалить");
  IRawElementProviderFragment* focus = nullptr;
  fragment_root->GetFocus(&focus);
  ASSERT_NE(focus, nullptr);
  // Every pointer in the list came with its own reference. The host's `returned` is left out
  // because the recorder releases that one.
  for (IUnknown* each : std::initializer_list<IUnknown*>{leaf, parent, fragment_root, hit, hit_simple, focus, root}) {
    each->Release();
  }
}

TEST(UiaProvider, PatternsAskTheFrameworkAndFocusChangesAreRaised) {
  AccessibleWindow window;
  ASSERT_TRUE(window.state);
  IRawElementProviderFragment* root = window.root();
  ASSERT_NE(root, nullptr);
  IRawElementProviderFragment* child = nullptr;
  root->Navigate(NavigateDirection_LastChild, &child);  // "Отмена"
  IRawElementProviderFragment* button = nullptr;
  child->Navigate(NavigateDirection_PreviousSibling, &button);  // "Удалить"
  IRawElementProviderSimple* simple = nullptr;
  button->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&simple));
  IUnknown* pattern = nullptr;
  ASSERT_EQ(simple->GetPatternProvider(10000, &pattern), S_OK);
  ASSERT_NE(pattern, nullptr);
  VeskaUiaInvokeProvider* invoke = nullptr;
  pattern->QueryInterface(__uuidof(VeskaUiaInvokeProvider), reinterpret_cast<void**>(&invoke));
  ASSERT_NE(invoke, nullptr);
  EXPECT_EQ(invoke->Invoke(), S_OK);
  // Invoke runs on this thread and the handler is called before it returns, so the request is
  // there without pumping messages.
  ASSERT_EQ(window.requests.size(), 1u);
  EXPECT_EQ(window.requests[0].action, AccessibilityAction::Click);
  EXPECT_EQ(window.requests[0].target, 5u);
  EXPECT_EQ(button->SetFocus(), S_OK);
  EXPECT_EQ(window.requests.back().action, AccessibilityAction::Focus);

  // The framework moved the focus to the button: one event, on it.
  quirn::AccessibilityUpdate update;
  update.focus = 5;
  update_accessibility(window.share, update);
  // The same update again: the focus is already on 5, so the count of one below covers both calls,
  // and also the empty update sent during activation.
  update_accessibility(window.share, update);
  ASSERT_EQ(window.host->events.size(), 1u);
  EXPECT_EQ(window.host->events[0].id, k_uia_focus_changed_event);
  EXPECT_EQ(window.host->events[0].node, 5);

  // A new tree without the check box: its provider is no longer available,
  // and the new structure is announced.
  quirn::AccessibilityTree tree = dialog_tree();
  quirn::AccessibilityUpdate replaced;
  replaced.tree_root = 1;
  // Node 3 leaves both the child list and the map, so no child id is left pointing at a node that
  // the update does not carry.
  tree.nodes[1].children = {2, 4, 5, 6};
  tree.nodes.erase(3);
  for (const auto& [id, each] : tree.nodes) replaced.nodes.push_back(each);
  // The focus stays on 5, so no focus event is due and the last event recorded can be the
  // structure change.
  replaced.focus = 5;
  IRawElementProviderFragment* check = nullptr;
  IRawElementProviderFragment* label = nullptr;
  // Both providers are taken before the update: `check` then outlives its node, while the node of
  // `label` survives the replacement.
  root->Navigate(NavigateDirection_FirstChild, &label);
  label->Navigate(NavigateDirection_NextSibling, &check);
  update_accessibility(window.share, replaced);
  IRawElementProviderSimple* gone = nullptr;
  check->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&gone));
  VARIANT value;
  VariantInit(&value);
  // QueryInterface still works on a provider whose node is gone; reading from the tree is what
  // fails. The exact code matters, since the reading test below accepts this one failure and no
  // other.
  EXPECT_EQ(gone->GetPropertyValue(30005, &value), static_cast<HRESULT>(0x80040201));
  UiaRect rect{};
  EXPECT_EQ(check->get_BoundingRectangle(&rect), static_cast<HRESULT>(0x80040201));
  EXPECT_EQ(window.host->events.back().id, static_cast<EVENTID>(-k_uia_children_invalidated));
  IRawElementProviderFragment* next = nullptr;
  label->Navigate(NavigateDirection_NextSibling, &next);
  ASSERT_NE(next, nullptr);
  // The list closed up: after the label comes the text field.
  EXPECT_EQ(RecordingUiaHost::runtime_id_of(next), 4);
  for (IUnknown* each :
       std::initializer_list<IUnknown*>{next, gone, check, label, invoke, pattern, simple, button, child, root}) {
    each->Release();
  }
}

TEST(UiaProvider, ReadsWhileFramesReplaceTheTreeNeverSeeAStaleNode) {
  AccessibleWindow window;
  ASSERT_TRUE(window.state);
  IRawElementProviderFragment* root = window.root();
  ASSERT_NE(root, nullptr);
  veska::testing::BusyCores busy;
  std::atomic<bool> stop = false;
  std::atomic<int> wrong = 0;
  std::atomic<int> reads = 0;
  // A client thread reads the dialog's second child over and over; the
  // frames take it away and bring it back under another name.
  std::thread client([&] {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    while (!stop.load()) {
      IRawElementProviderFragment* first = nullptr;
      // A pass that finds no first child starts over and is not counted, so `reads` holds
      // completed passes only.
      if (FAILED(root->Navigate(NavigateDirection_FirstChild, &first)) || first == nullptr) continue;
      IRawElementProviderFragment* second = nullptr;
      first->Navigate(NavigateDirection_NextSibling, &second);
      if (second != nullptr) {
        IRawElementProviderSimple* simple = nullptr;
        second->QueryInterface(__uuidof(IRawElementProviderSimple), reinterpret_cast<void**>(&simple));
        VARIANT name;
        VariantInit(&name);
        // A frame may remove the node between Navigate and this read. Both outcomes are right: the
        // node's name, or the code for an element that is gone. Any other failure counts as wrong.
        const HRESULT read = simple->GetPropertyValue(30005, &name);
        if (SUCCEEDED(read)) {
          const std::string text = name.vt == VT_BSTR ? bstr_text(name.bstrVal) : "";
          // Node 3 is only ever the check box.
          if (RecordingUiaHost::runtime_id_of(simple) == 3 && text != "Больше не спрашивать") wrong.fetch_add(1);
        } else if (read != static_cast<HRESULT>(0x80040201)) {
          wrong.fetch_add(1);
        }
        VariantClear(&name);
        simple->Release();
        second->Release();
      }
      first->Release();
      reads.fetch_add(1);
    }
    CoUninitialize();
  });
  for (int frame = 0; frame < 400; ++frame) {
    quirn::AccessibilityTree tree = dialog_tree();
    quirn::AccessibilityUpdate update;
    update.tree_root = 1;
    // Odd frames put node 7 in the place of node 3, and even frames bring node 3 back. Frame 1 has
    // the children 2, 7, 4, 5, 6 with node 7 named "Другая строка 1". The replacement has a new
    // id, so a provider for node 3 that returns this text has read the wrong node.
    if (frame % 2 == 1) {
      tree.nodes.erase(3);
      tree.nodes[7] = node(7, AccessibilityRole::Label, "Другая строка " + std::to_string(frame), {10, 40, 290, 60});
      tree.nodes[1].children = {2, 7, 4, 5, 6};
    }
    for (const auto& [id, each] : tree.nodes) update.nodes.push_back(each);
    update_accessibility(window.share, update);
  }
  // The 400 frames may be over before the client thread has read much. The wait lasts until 100
  // passes are done, but gives up after 20 s so that a starved thread fails the test and does not
  // hang it.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (reads.load() < 100 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  stop = true;
  // The client uses `root` without a reference of its own, so it must have ended before the
  // release below. Nothing between the thread's start and this join may return early, because
  // destroying a joinable std::thread terminates the process.
  client.join();
  EXPECT_GE(reads.load(), 100) << "the client thread did not get to read within 20 s";
  EXPECT_EQ(wrong.load(), 0);
  root->Release();
}

}  // namespace
}  // namespace veska::windows_backend
