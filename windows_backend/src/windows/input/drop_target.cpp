#include "windows/input/drop_target.hpp"

#include <utility>
#include <vector>

#include "logs.hpp"
#include "windows/clipboard.hpp"
#include "windows/com_object.hpp"
#include "windows/input/keyboard_input.hpp"
#include "windows/wide_text.hpp"
#include "windows/window/window_state.hpp"

namespace veska::windows_backend {
namespace {

struct DropTargetState {
  std::weak_ptr<WindowsWindowState> window;
  IDropTargetHelper* helper = nullptr;

  DropTargetState(std::weak_ptr<WindowsWindowState> owner, IDropTargetHelper* drag_image)
      : window(std::move(owner)), helper(drag_image) {
    if (helper != nullptr) helper->AddRef();
  }
  DropTargetState(DropTargetState&& other) noexcept
      : window(std::move(other.window)), helper(std::exchange(other.helper, nullptr)) {}
  DropTargetState& operator=(DropTargetState&&) = delete;
  ~DropTargetState() {
    if (helper != nullptr) helper->Release();
  }
};

void log_failure(const char* what, HRESULT result) {
  if (FAILED(result)) k_events_log.error(what, " failed: ", describe_error(result));
}

class WindowDropTarget final : public ComObject<DropTargetState, IDropTarget> {
 public:
  explicit WindowDropTarget(DropTargetState state) : ComObject(std::move(state)) {}

  HRESULT STDMETHODCALLTYPE DragEnter(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    if (data == nullptr || effect == nullptr) return E_POINTER;
    return com_shim([&]() -> ComResult {
      FORMATETC format{CF_HDROP, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
      const auto window = state().window.lock();
      if (data->QueryGetData(&format) != S_OK) {
        *effect = DROPEFFECT_NONE;
      } else {
        *effect = DROPEFFECT_COPY;
        STGMEDIUM medium{};
        const HRESULT got = data->GetData(&format, &medium);
        if (FAILED(got)) {
          log_failure("reading the dragged files", got);
          return {};
        }
        if (medium.hGlobal == nullptr || medium.hGlobal == INVALID_HANDLE_VALUE) return {};
        std::vector<std::string> paths;
        // Another program's list: read inside its block only.
        const SIZE_T size = GlobalSize(medium.hGlobal);
        if (const void* locked = GlobalLock(medium.hGlobal); locked != nullptr && size <= k_clipboard_block_limit) {
          paths = read_drop_file_names({static_cast<const std::byte*>(locked), size});
        }
        if (size != 0) GlobalUnlock(medium.hGlobal);
        ReleaseStgMedium(&medium);
        if (window) send(*window, quirn::FileDropEvent::Phase::Entered, point, std::move(paths));
      }
      if (state().helper != nullptr && window) {
        POINT screen{point.x, point.y};
        log_failure("the drag image's enter", state().helper->DragEnter(window->hwnd, data, &screen, *effect));
      }
      return {};
    });
  }

  HRESULT STDMETHODCALLTYPE DragOver(DWORD, POINTL point, DWORD* effect) override {
    if (effect == nullptr) return E_POINTER;
    return com_shim([&]() -> ComResult {
      *effect = DROPEFFECT_COPY;
      if (state().helper != nullptr) {
        POINT screen{point.x, point.y};
        log_failure("the drag image's move", state().helper->DragOver(&screen, DROPEFFECT_COPY));
      }
      if (const auto window = state().window.lock()) send(*window, quirn::FileDropEvent::Phase::Pending, point, {});
      return {};
    });
  }

  HRESULT STDMETHODCALLTYPE DragLeave() override {
    return com_shim([&]() -> ComResult {
      if (state().helper != nullptr) log_failure("the drag image's leave", state().helper->DragLeave());
      if (const auto window = state().window.lock()) {
        (void)send_input(*window, quirn::FileDropEvent{quirn::FileDropEvent::Phase::Exited, {}, {}});
      }
      return {};
    });
  }

  HRESULT STDMETHODCALLTYPE Drop(IDataObject* data, DWORD, POINTL point, DWORD* effect) override {
    if (data == nullptr || effect == nullptr) return E_POINTER;
    return com_shim([&]() -> ComResult {
      *effect = DROPEFFECT_COPY;
      if (state().helper != nullptr) {
        POINT screen{point.x, point.y};
        log_failure("the drag image's drop", state().helper->Drop(data, &screen, DROPEFFECT_COPY));
      }
      if (const auto window = state().window.lock()) send(*window, quirn::FileDropEvent::Phase::Submit, point, {});
      return {};
    });
  }

 private:
  static void send(WindowsWindowState& window, quirn::FileDropEvent::Phase phase, POINTL point,
                   std::vector<std::string> paths) {
    POINT client{point.x, point.y};
    if (!ScreenToClient(window.hwnd, &client)) k_events_log.error("ScreenToClient failed: ", describe_last_error());
    const quirn::Point position{static_cast<float>(client.x) / window.scale_factor,
                                static_cast<float>(client.y) / window.scale_factor};
    (void)send_input(window, quirn::FileDropEvent{phase, position, std::move(paths)});
  }
};

}  // namespace

IDropTarget* make_window_drop_target(const std::shared_ptr<WindowsWindowState>& state, IDropTargetHelper* helper) {
  return make_com_object<WindowDropTarget>(DropTargetState(state, helper));
}

void register_window_drop_target(const std::shared_ptr<WindowsWindowState>& state, IDropTargetHelper* helper) {
  IDropTarget* target = make_window_drop_target(state, helper);
  const HRESULT registered = RegisterDragDrop(state->hwnd, target);
  // OLE keeps its own reference while the window is registered.
  target->Release();
  if (FAILED(registered)) {
    k_window_log.error("unable to register the window as a drop target: ", describe_error(registered));
    return;
  }
  state->input.drop_target_registered = true;
}

void revoke_window_drop_target(WindowsWindowState& state) {
  if (!std::exchange(state.input.drop_target_registered, false)) return;
  log_failure("revoking the window's drop target", RevokeDragDrop(state.hwnd));
}

}  // namespace veska::windows_backend
