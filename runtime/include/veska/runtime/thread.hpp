#pragma once

/// Named threads for long-lived workers ("veska-…").
///
/// The full name is kept in our own records (current_thread_name, logs). The
/// operating system gets the name too: on Linux cut to its limit (15 bytes, at
/// a UTF-8 character boundary), on Windows whole through SetThreadDescription
/// where kernel32 has it (Windows 10 1607 and later); failing to set it is not
/// an error.

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace veska::runtime {

/// The name Linux is given for `name`.
[[nodiscard]] std::string os_thread_name(std::string_view name);

/// The full name of the calling thread if it is a NamedThread (or was named
/// with name_current_thread), else empty.
[[nodiscard]] const std::string& current_thread_name() noexcept;

/// Names the calling thread (our records and, best effort, the OS).
void name_current_thread(std::string_view name);

/// A thread with a name. Joined when destroyed.
class NamedThread {
 public:
  NamedThread() = default;
  NamedThread(std::string name, std::move_only_function<void()> body);
  NamedThread(NamedThread&&) noexcept = default;
  NamedThread& operator=(NamedThread&& other) noexcept;
  ~NamedThread();

  void join();
  [[nodiscard]] bool joinable() const noexcept { return m_thread.joinable(); }
  [[nodiscard]] const std::string& name() const noexcept { return m_name; }

 private:
  std::string m_name;
  std::thread m_thread;
};

}  // namespace veska::runtime
