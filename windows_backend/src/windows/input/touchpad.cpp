/*
 * Uses a Direct Manipulation viewport to turn touchpad contacts into scroll and pinch events.
 * start_direct_manipulation builds the viewport and its handler, handle_pointer_hit_test gives it
 * new contacts, and run_touchpad_frame advances it by hand. During an update the handler compares
 * each content transform with the last one and only queues events; they are sent after the update
 * has returned. The queue and the display scale are shared by pointer between the handler and the
 * window's touchpad object.
 */
#include "windows/input/touchpad.hpp"

#include <cmath>
#include <utility>

#include "logs.hpp"
#include "windows/com_object.hpp"
#include "windows/input/keyboard_input.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

constexpr GUID k_direct_manipulation_manager{0x54e211b6, 0x3650, 0x4f75, {0x83, 0x34, 0xfa, 0x35, 0x95, 0x98, 0xe1, 0xc5}};
constexpr UINT k_dm_pointer_hit_test = 0x0250;
/// Interaction, both translations, scaling, translation inertia and both rails.
constexpr DWORD k_configuration = 0x337;
/// Manual update, no pixel snapping.
constexpr DWORD k_viewport_options = 0x12;
// Must agree with the viewport rectangle set in start_direct_manipulation, or the reset would not
// return to scale 1.
constexpr float k_viewport_side = 1000.0f;

// The tolerance grows with the values: 1000 and 1000.005 count as equal, 1 and 1.005 do not. The
// floor of 1e-5 keeps it above zero when both are zero.
bool approximately(float a, float b) {
  float largest = std::max({std::fabs(a), std::fabs(b), 1e-5f});
  if (std::isnan(std::fabs(b))) largest = std::fabs(a);
  return std::fabs(a - b) < 1e-5f * largest;
}

// The gesture in progress. A pan may turn into a pinch, but a pinch stays one until finish_gesture
// ends it.
enum class Gesture : std::uint8_t { None, Pan, Pinch };

// What the handler remembers between callbacks. The last scale and translation are the baseline
// for the next event, which reports only the difference; scale and queue must not be null.
struct HandlerState {
  std::shared_ptr<float> scale;
  std::shared_ptr<TouchpadQueue> queue;
  HWND window = nullptr;
  float last_scale = 1.0f;
  quirn::Point last_translation{};
  Gesture gesture = Gesture::None;
  bool started = false;
};

class DirectManipulationHandler final : public ComObject<HandlerState, IDirectManipulationViewportEventHandler> {
 public:
  explicit DirectManipulationHandler(HandlerState state) : ComObject(std::move(state)) {}

  HRESULT STDMETHODCALLTYPE OnViewportStatusChanged(IDirectManipulationViewport* viewport,
                                                    DIRECTMANIPULATION_STATUS current,
                                                    DIRECTMANIPULATION_STATUS previous) override {
    return com_shim([&]() -> ComResult {
      if (current == previous) return {};
      // New contact during inertia ends the old gesture, so the next update opens a new one with
      // its own Started phase.
      if (current == DIRECTMANIPULATION_RUNNING && previous == DIRECTMANIPULATION_INERTIA) finish_gesture();
      if (current != DIRECTMANIPULATION_READY) return {};
      finish_gesture();
      HandlerState& s = state();
      const bool moved = s.last_scale != 1.0f || s.last_translation.x != 0.0f || s.last_translation.y != 0.0f;
      if (moved && viewport != nullptr) {
        // Back to identity, so the next gesture starts from there.
        const HRESULT reset = viewport->ZoomToRect(0, 0, k_viewport_side, k_viewport_side, FALSE);
        if (FAILED(reset)) k_events_log.error("resetting the touchpad viewport: ", describe_error(reset));
      }
      // The baseline must follow the viewport back to identity. If it stayed at 120 after a pan, a
      // next gesture starting at 5 would report a jump of -115.
      s.last_scale = 1.0f;
      s.last_translation = {};
      return {};
    });
  }
  HRESULT STDMETHODCALLTYPE OnViewportUpdated(IDirectManipulationViewport*) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnContentUpdated(IDirectManipulationViewport*, IDirectManipulationContent* content) override {
    if (content == nullptr) return E_POINTER;
    HRESULT failed = S_OK;
    const HRESULT shim = com_shim([&]() -> ComResult {
      float matrix[6] = {};
      const HRESULT read = content->GetContentTransform(matrix, 6);
      if (FAILED(read)) {
        // The code is carried out of the lambda and returned at the end, unless the shim itself
        // reports a failure.
        failed = read;
        return {};
      }
      HandlerState& s = state();
      const float scale = matrix[0];
      const float cell = *s.scale;
      // Elements 4 and 5 are the translation in physical pixels: 30 pixels at a display scale of
      // 1.5 become 20.
      const quirn::Point translation{matrix[4] / cell, matrix[5] / cell};
      // A zero scale must not become last_scale, which later divides the new scale.
      if (scale == 0.0f) return {};
      // Returning without touching the baseline lets tiny movements add up until they are large
      // enough to report.
      if (approximately(scale, s.last_scale) && approximately(translation.x, s.last_translation.x) &&
          approximately(translation.y, s.last_translation.y)) {
        return {};
      }
      const bool zooming = !(std::fabs(scale - 1.0f) < 1e-5f * std::max(std::fabs(scale), 1.0f));
      // Once a pinch has begun, passing through scale 1 again does not turn it back into a pan.
      if (!zooming && s.gesture != Gesture::Pinch) {
        quirn::TouchPhase phase = quirn::TouchPhase::Moved;
        if (s.gesture == Gesture::None) {
          s.gesture = Gesture::Pan;
          s.started = false;
        }
        // The first event of a pan has the Started phase and already carries its movement.
        if (!s.started) {
          phase = quirn::TouchPhase::Started;
          s.started = true;
        }
        const quirn::Point delta{translation.x - s.last_translation.x, translation.y - s.last_translation.y};
        s.queue->push_back(quirn::ScrollWheelEvent{pointer(), quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, delta},
                                                   current_modifiers(), phase});
      } else {
        // A pan in progress gets its Ended event before the pinch starts, so the two never
        // overlap.
        if (s.gesture != Gesture::Pinch) {
          finish_gesture();
          s.gesture = Gesture::Pinch;
          s.queue->push_back(quirn::PinchEvent{pointer(), 0.0f, current_modifiers(), quirn::TouchPhase::Started});
        }
        // The change is relative to the last scale: going from 1.0 to 1.1 and then to 1.21 reports
        // about 0.1 both times.
        s.queue->push_back(
            quirn::PinchEvent{pointer(), scale / s.last_scale - 1.0f, current_modifiers(), quirn::TouchPhase::Moved});
      }
      s.last_scale = scale;
      s.last_translation = translation;
      return {};
    });
    return FAILED(shim) ? shim : failed;
  }

 private:
  // Closes the current gesture with an Ended event of zero movement. With no gesture it queues
  // nothing, so calling it twice in a row is harmless.
  void finish_gesture() {
    HandlerState& s = state();
    if (s.gesture == Gesture::Pan) {
      s.queue->push_back(quirn::ScrollWheelEvent{pointer(), quirn::ScrollDelta{quirn::ScrollDelta::Unit::Pixels, {0, 0}},
                                                 current_modifiers(), quirn::TouchPhase::Ended});
    } else if (s.gesture == Gesture::Pinch) {
      s.queue->push_back(quirn::PinchEvent{pointer(), 0.0f, current_modifiers(), quirn::TouchPhase::Ended});
    }
    s.gesture = Gesture::None;
  }
  quirn::Point pointer() {
    HandlerState& s = state();
    POINT at{};
    GetCursorPos(&at);
    ScreenToClient(s.window, &at);
    return {static_cast<float>(at.x) / *s.scale, static_cast<float>(at.y) / *s.scale};
  }
};

template <typename Interface>
void release(Interface*& pointer) {
  // The pointer is emptied before Release runs, so a second call finds null and does nothing.
  if (pointer != nullptr) std::exchange(pointer, nullptr)->Release();
}

std::expected<void, std::string> step(HRESULT result, const char* what) {
  if (SUCCEEDED(result)) return {};
  return std::unexpected(std::string("initializing Direct Manipulation: ") + what + ": " + describe_error(result));
}

}  // namespace

IDirectManipulationViewportEventHandler* make_direct_manipulation_handler(std::shared_ptr<float> scale,
                                                                          std::shared_ptr<TouchpadQueue> queue,
                                                                          HWND window) {
  // The caller owns the returned reference; the DirectManipulation destructor releases it.
  return make_com_object<DirectManipulationHandler>(HandlerState{std::move(scale), std::move(queue), window});
}

// Also cleans up after a start that failed halfway, hence the null tests. The viewport is stopped,
// detached from its handler and abandoned before the manager is deactivated and the references are
// dropped.
DirectManipulation::~DirectManipulation() {
  if (viewport != nullptr) {
    (void)viewport->Stop();
    // A nonzero cookie means the handler was registered.
    if (cookie != 0) (void)viewport->RemoveEventHandler(cookie);
    (void)viewport->Abandon();
  }
  if (manager != nullptr && window != nullptr) (void)manager->Deactivate(window);
  release(handler);
  release(viewport);
  release(updates);
  release(manager);
}

std::expected<void, std::string> start_direct_manipulation(WindowsWindowState& state) {
  // Held locally until every step has succeeded: an early return destroys the partial object, and
  // the window's state never sees it.
  auto dm = std::make_shared<DirectManipulation>();
  dm->window = state.hwnd;
  *dm->scale = state.scale_factor;
  if (auto made = step(CoCreateInstance(k_direct_manipulation_manager, nullptr, CLSCTX_INPROC_SERVER,
                                        __uuidof(IDirectManipulationManager), reinterpret_cast<void**>(&dm->manager)),
                       "the manager");
      !made) {
    return made;
  }
  if (auto got = step(dm->manager->GetUpdateManager(__uuidof(IDirectManipulationUpdateManager),
                                                    reinterpret_cast<void**>(&dm->updates)),
                      "the update manager");
      !got) {
    return got;
  }
  if (auto made = step(dm->manager->CreateViewport(nullptr, state.hwnd, __uuidof(IDirectManipulationViewport),
                                                   reinterpret_cast<void**>(&dm->viewport)),
                       "the viewport");
      !made) {
    return made;
  }
  const RECT rect{0, 0, 1000, 1000};
  // The list is evaluated in order and in full before the loop starts, so all five calls are made
  // and the first failure among them is returned.
  for (const auto& [result, what] :
       {std::pair{dm->viewport->ActivateConfiguration(static_cast<DIRECTMANIPULATION_CONFIGURATION>(k_configuration)),
                  "the configuration"},
        std::pair{dm->viewport->SetViewportOptions(static_cast<DIRECTMANIPULATION_VIEWPORT_OPTIONS>(k_viewport_options)),
                  "the options"},
        std::pair{dm->viewport->SetViewportRect(&rect), "the rectangle"},
        std::pair{dm->manager->Activate(state.hwnd), "activating"}, std::pair{dm->viewport->Enable(), "enabling"}}) {
    if (auto done = step(result, what); !done) return done;
  }
  dm->handler = make_direct_manipulation_handler(dm->scale, dm->queue, state.hwnd);
  if (auto added = step(dm->viewport->AddEventHandler(state.hwnd, dm->handler, &dm->cookie), "the handler"); !added) {
    return added;
  }
  if (auto updated = step(dm->updates->Update(nullptr), "the first update"); !updated) return updated;
  state.input.touchpad = std::move(dm);
  return {};
}

void handle_pointer_hit_test(WindowsWindowState& state, WPARAM wparam) {
  if (!state.input.touchpad) return;
  const UINT32 pointer = LOWORD(wparam);
  POINTER_INPUT_TYPE type{};
  // Touch, pen and mouse pointers are left alone; only touchpad contacts go to the viewport.
  if (!GetPointerType(pointer, &type) || type != PT_TOUCHPAD) return;
  const HRESULT contact = state.input.touchpad->viewport->SetContact(pointer);
  if (FAILED(contact)) k_events_log.error("giving the touchpad contact to the viewport: ", describe_error(contact));
}

void run_touchpad_frame(WindowsWindowState& state) {
  // This copy keeps the touchpad object alive if a callback below drops it from the window's
  // state.
  const auto touchpad = state.input.touchpad;
  if (!touchpad) return;
  if (touchpad->updates != nullptr) {
    const HRESULT updated = touchpad->updates->Update(nullptr);
    if (FAILED(updated)) k_events_log.error("updating the touchpad viewport: ", describe_error(updated));
  }
  // The queue is emptied before sending, so the loop walks a list that nothing else can change,
  // and events queued meanwhile wait for the next frame.
  TouchpadQueue events = std::exchange(*touchpad->queue, {});
  for (const quirn::PlatformInput& event : events) (void)send_input(state, event);
}

void touchpad_scale_changed(WindowsWindowState& state, float scale) {
  // Written through the shared pointer, so the handler uses the new scale from its next callback
  // on.
  if (state.input.touchpad) *state.input.touchpad->scale = scale;
}

}  // namespace veska::windows_backend
