#pragma once

/// The account security routes of the loopback service kit, stateful: the
/// mailed confirmation code and the authenticator proof that give a
/// security grant, the password change, and turning two-factor sign-in on
/// (a new key, checked by its first code, ten backup codes) and off. Codes
/// are checked as the service would: TOTP codes of the current step or one
/// either side, backup codes once each. It serves in front of the server's
/// other unrouted requests.
///
///   FakeSecurityService security(*server);
///   security.set_password("старый пароль");
///   … the client changes the password …
///   EXPECT_EQ(security.password(), "новый пароль");

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veska::testing {

class LoopbackServer;

class FakeSecurityService {
 public:
  /// The wall clock the codes are checked at (the system's when empty).
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  /// Serves the routes on `server` in front of the unrouted handler it had,
  /// which is given back when this is destroyed.
  explicit FakeSecurityService(LoopbackServer& server);
  ~FakeSecurityService();
  FakeSecurityService(const FakeSecurityService&) = delete;
  FakeSecurityService& operator=(const FakeSecurityService&) = delete;

  /// The account's password (none: no password).
  void set_password(std::optional<std::string> password);
  [[nodiscard]] std::optional<std::string> password() const;
  /// Two-factor sign-in on with this base32 key and these backup codes.
  void enable_totp(std::string base32_key, std::vector<std::string> backup_codes);
  [[nodiscard]] bool totp_enabled() const;
  /// The key the next set-up hands out (base32 or anything a test wants the
  /// client to face); a fresh random base32 key when none is set.
  void set_next_setup_key(std::string key);
  /// The backup codes the next enabling hands out (ten fresh ones when none are set).
  void set_next_backup_codes(std::vector<std::string> codes);
  /// The key of the set-up in progress or of the enabled authenticator.
  [[nodiscard]] std::optional<std::string> totp_key() const;
  [[nodiscard]] std::vector<std::string> backup_codes() const;
  /// The backup codes spent so far, in the order they were spent.
  [[nodiscard]] std::vector<std::string> used_backup_codes() const;
  /// The code the next mailed message carries (default "246810").
  void set_mail_code(std::string code);
  /// The wait the mail route asks for after each code, in seconds (default 60).
  void set_mail_wait(std::uint32_t seconds);
  void set_clock(WallClock clock);

  /// The next `count` requests of `method` `path` answer `status` before doing anything.
  void fail_next(std::string method, std::string path, int status, std::size_t count = 1);
  /// The grant tickets the client sent in "x-veska-security-grant", in order.
  [[nodiscard]] std::vector<std::string> grants_received() const;
  /// The bearer tokens of the security requests, in order.
  [[nodiscard]] std::vector<std::string> bearer_tokens() const;
  /// Security requests served, by path (the target without its query).
  [[nodiscard]] std::size_t requests(std::string_view path) const;

  /// The TOTP code (SHA-1, six digits, 30 s) of the base32 `key` at `time`.
  [[nodiscard]] static std::string totp_code(std::string_view base32_key, std::chrono::system_clock::time_point time);

  struct State;

 private:
  LoopbackServer* m_server;
  std::function<void()> m_restore;
  std::shared_ptr<State> m_state;
};

}  // namespace veska::testing
