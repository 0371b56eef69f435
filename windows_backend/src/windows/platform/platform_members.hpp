#pragma once

// What the platform object owns, shared by the sources of its steps
// (construction and the run loop, power, restart). Interface thread only.

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "directx/directx_devices.hpp"
#include "directx/frame_clock.hpp"
#include "veska/quirn/executor.hpp"
#include "veska/quirn/text_system.hpp"
#include "veska/windows_backend/directwrite_text_system.hpp"
#include "veska/windows_backend/typing_cursor.hpp"
#include "windows/platform/notification_activations.hpp"
#include "veska/windows_backend/windows_platform.hpp"

namespace veska::windows_backend {

struct WindowsPlatform::Members {
  Headless headless = Headless::No;
  WindowsPlatformSystem system;
  std::shared_ptr<quirn::GpuAdapterSelection> gpu_adapters;
  bool ole_initialized = false;
  PlatformMessageWindow message_window;
  std::optional<quirn::BackgroundExecutor> background;
  std::optional<quirn::ForegroundExecutor> foreground;
  std::shared_ptr<DirectWriteTextSystem> text_system;
  /// Set by set_initial_windowing_mode, taken by run.
  std::optional<quirn::WindowingMode> initial_mode;
  /// The windowed services, the GPU devices every window renders with: the
  /// platform counts as windowed exactly while they exist.
  std::optional<DirectXDevices> windowed_services;
  /// The "VSyncProvider" thread of the windowed period, joined when it stops.
  std::unique_ptr<FrameClock> frame_clock;
  /// The COM drag-and-drop helper (IDropTargetHelper*), windowed only.
  void* drop_target_helper = nullptr;
  /// The program icon (HICON), null when headless or not loadable.
  void* icon = nullptr;
  /// HPOWERNOTIFY of the two broadcast registrations.
  void* suspend_resume_registration = nullptr;
  void* power_setting_registration = nullptr;
  bool direct_composition_disabled = false;
  bool has_package_identity = false;
  /// The jump list's tasks (their actions are the state's dock-menu
  /// actions, index for index) and the recent folders last stored; each
  /// write copies the tasks and shares the entries, never changed in place.
  std::vector<JumpListTask> jump_list_tasks;
  std::shared_ptr<const std::vector<quirn::RecentFolderEntry>> recent_folders =
      std::make_shared<const std::vector<quirn::RecentFolderEntry>>();
  /// The system notifications: the notification centre, its notifier of the
  /// program's identity (made with the first toast), the toasts shown by id,
  /// and the clicks on their way to the interface thread.
  std::shared_ptr<ToastCenter> toast_center;
  std::unique_ptr<ToastNotifierPort> toast_notifier;
  std::map<std::string, std::shared_ptr<ShownToast>> shown_toasts;
  std::shared_ptr<NotificationActivations> activations;
  /// The AppUserModelID and display name the program gave itself.
  std::optional<std::pair<std::string, std::string>> app_identity;
  /// Shared with every window: the pointer hidden while typing, and whether
  /// some window is drawing.
  std::shared_ptr<TypingCursor> cursor = std::make_shared<TypingCursor>();
  std::shared_ptr<bool> drawing = std::make_shared<bool>(false);
  /// The PowerShell search, made once.
  std::optional<std::optional<std::string>> powershell;

  ~Members();
};

/// The release steps of the platform, in order; each logs its name at debug
/// level (tests read the order back from the log).
void stop_frame_clock(WindowsPlatform::Members& members);
void unregister_suspend_resume(WindowsPlatform::Members& members);
void unregister_power_setting(WindowsPlatform::Members& members);
void release_drop_target_helper(WindowsPlatform::Members& members);
void destroy_platform_window(WindowsPlatform::Members& members);
void uninitialize_ole(WindowsPlatform::Members& members);

}  // namespace veska::windows_backend
