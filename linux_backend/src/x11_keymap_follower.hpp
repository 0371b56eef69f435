#pragma once

// Reads the server's keymap the moment it changes, on a connection and a
// thread of its own. Input tools type characters the layout lacks by giving a
// spare key each character in turn, a few milliseconds apart; the window's
// connection sees a change only when its event loop reaches it, and by then
// the tool may have bound the next character. The follower keeps what it read
// under each change's server time, and the window's loop takes it when it
// handles the same change in order with the key events around it.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct xkb_context;
struct xkb_keymap;

namespace veska::linux_backend {

/// A keymap read by the follower, with a context of its own: xkbcommon's
/// reference counts are not shared across threads, so once it is handed over
/// only the taking thread touches it.
class FollowedKeymap {
 public:
  FollowedKeymap(xkb_context* context, xkb_keymap* keymap) : m_context(context), m_keymap(keymap) {}
  FollowedKeymap(const FollowedKeymap&) = delete;
  FollowedKeymap& operator=(const FollowedKeymap&) = delete;
  ~FollowedKeymap();
  [[nodiscard]] xkb_keymap* keymap() const { return m_keymap; }

 private:
  xkb_context* m_context;
  xkb_keymap* m_keymap;
};

class KeymapFollower {
 public:
  /// The most keymaps kept for changes the window has not reached yet; the
  /// oldest go first.
  static constexpr std::size_t k_max_kept = 256;

  /// Nothing when the display cannot be opened or has no XKB: the window
  /// then reads the keymap itself when it handles a change.
  static std::unique_ptr<KeymapFollower> start(const std::string& display_name);
  KeymapFollower(const KeymapFollower&) = delete;
  KeymapFollower& operator=(const KeymapFollower&) = delete;
  /// Stops the thread and waits for it.
  ~KeymapFollower();

  /// What the follower holds for a change the window handles now.
  struct Taken {
    enum class Kind : std::uint8_t {
      /// Not seen (yet): the window reads the keymap itself.
      Missing,
      /// Seen together with an earlier change whose keymap was taken: that
      /// keymap stays.
      Same,
      /// The keymap read when the change arrived; null if it could not be read.
      Keymap,
    };
    Kind kind = Kind::Missing;
    std::unique_ptr<FollowedKeymap> keymap;
  };
  /// The keymap of the window's next keymap change (an XKB map or
  /// new-keyboard notice), which carries server time `time`. Changes are
  /// taken in the order the server sent them; those the follower kept
  /// before this one are dropped. Called on the window's thread only.
  Taken take(std::uint32_t time);

  struct Connection;

 private:
  KeymapFollower() = default;
  void run() noexcept;
  void follow();
  /// Adds the keymap read for notices that arrived together.
  void keep(std::vector<std::pair<std::uint32_t, std::uint32_t>> notices, std::unique_ptr<FollowedKeymap> keymap);

  /// A notice by its server time and its place among notices of that time.
  using Notice = std::pair<std::uint32_t, std::uint32_t>;
  struct Batch {
    std::deque<Notice> notices;
    std::unique_ptr<FollowedKeymap> keymap;
    bool taken = false;
  };

  std::unique_ptr<Connection> m_connection;
  int m_stop_fd = -1;
  std::mutex m_mutex;
  std::deque<Batch> m_batches;
  // The follower thread's own count of notices at one time.
  std::uint32_t m_follow_time = 0;
  std::uint32_t m_follow_place = 0;
  bool m_follow_any = false;
  // The window's side of the same count.
  std::uint32_t m_take_time = 0;
  std::uint32_t m_take_place = 0;
  bool m_take_any = false;
  std::thread m_thread;
};

}  // namespace veska::linux_backend
