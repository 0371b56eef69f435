#pragma once

// Clicks on the platform's system notifications, carried from the system's
// threads to the interface thread. Any thread sends; the interface thread
// hands each click to the stored callback once one is stored (clicks before
// that wait, the latest `k_waiting_activations` of them).

#include <deque>
#include <memory>
#include <mutex>

#include "veska/quirn/callback.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/platform.hpp"

namespace veska::windows_backend {

class NotificationActivations : public std::enable_shared_from_this<NotificationActivations> {
 public:
  explicit NotificationActivations(std::shared_ptr<quirn::PlatformDispatcher> dispatcher);

  /// Any thread. Dropped once closed.
  void send(quirn::NotificationActivation activation);
  /// Interface thread: replaces the callback; the first one starts the delivery.
  void set_callback(quirn::Callback<void(quirn::NotificationActivation)> callback);
  /// Interface thread, as the platform goes: later clicks are dropped.
  void close();

 private:
  void post_delivery();
  void deliver();

  std::shared_ptr<quirn::PlatformDispatcher> m_dispatcher;
  std::mutex m_mutex;
  std::deque<quirn::NotificationActivation> m_waiting;
  bool m_listening = false;
  bool m_delivery_posted = false;
  bool m_closed = false;
  /// Interface thread only; empty while the callback runs.
  quirn::Callback<void(quirn::NotificationActivation)> m_callback;
};

}  // namespace veska::windows_backend
