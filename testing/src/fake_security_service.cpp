/*
 * Answers the account security requests of a loopback server: mailed and authenticator proofs, the
 * grants they earn, password changes and switching two-factor codes on and off. The constructor
 * puts a handler in front of the server's unrouted one; its own paths go to State::serve, the rest
 * to the handler before. The public methods set up and inspect the account, sharing State with the
 * handler under one mutex. A client trades a proof at verify for a ticket, which then authorises
 * one request for its action; setup must come before enable, which proves the pending key.
 */
#include "veska/testing/fake_security_service.hpp"

#include <openssl/hmac.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <map>
#include <mutex>
#include <utility>

#include "fake_json.hpp"
#include "veska/testing/loopback.hpp"

namespace veska::testing {
namespace fake_security {
namespace {

constexpr std::string_view k_base32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

std::string lowered(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::optional<std::string> header(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    if (lowered(key) == name) return value;
  }
  return std::nullopt;
}

// Gathers five bits per character and emits a byte when eight are there. "ME" is 12 and 4: 12 << 5
// | 4 = 388, and 388 >> 2 = 97 is the one byte, with two bits left over and dropped.
std::vector<std::uint8_t> base32_decode(std::string_view text) {
  std::vector<std::uint8_t> out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const char c : text) {
    const std::size_t at = k_base32.find(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    if (at == std::string_view::npos) continue;
    buffer = (buffer << 5) | static_cast<std::uint32_t>(at);
    bits += 5;
    if (bits >= 8) {
      out.push_back(static_cast<std::uint8_t>(buffer >> (bits - 8)));
      bits -= 8;
    }
  }
  return out;
}

std::string random_base32(std::size_t characters) {
  std::vector<unsigned char> bytes(characters);
  RAND_bytes(bytes.data(), static_cast<int>(bytes.size()));
  std::string out;
  for (const unsigned char byte : bytes) out.push_back(k_base32[byte % 32]);
  return out;
}

// The six-digit code of RFC 4226 (HOTP) for one counter value: HMAC-SHA1 over the counter, cut
// down to a number.
std::string code_at(std::string_view key, std::uint64_t counter) {
  const std::vector<std::uint8_t> secret = base32_decode(key);
  std::array<unsigned char, 8> message{};
  // Fills the eight bytes from the last to the first, giving the counter in big-endian order.
  for (int i = 7; i >= 0; --i) {
    message[static_cast<std::size_t>(i)] = static_cast<unsigned char>(counter & 0xFF);
    counter >>= 8;
  }
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha1(), secret.data(), static_cast<int>(secret.size()), message.data(), message.size(), digest, &length);
  // The low four bits pick 0 to 15, so the four bytes read stay inside the 20 of a SHA-1 digest.
  // The mask 0x7F drops the top bit.
  const std::size_t offset = digest[length - 1] & 0x0F;
  const std::uint32_t value = ((digest[offset] & 0x7FU) << 24) | (digest[offset + 1] << 16) |
                              (digest[offset + 2] << 8) | digest[offset + 3];
  std::string code = std::to_string(value % 1'000'000);
  // Leading zeros must be put back: a value of 1000042 leaves 42 and becomes "000042".
  return std::string(6 - code.size(), '0') + code;
}

Response empty(int status) { return Response{.status = status}; }
Response json_answer(std::string body, HeaderList headers = {}) {
  return Response{.status = 200, .headers = std::move(headers), .chunks = {std::move(body)}};
}

std::optional<std::string> string_member(const fake_json::Json& body, std::string_view key) {
  const fake_json::Json* value = body.find(key);
  if (value == nullptr || value->kind != fake_json::Json::Kind::String) return std::nullopt;
  return value->text;
}

}  // namespace
}  // namespace fake_security

// The account and the log of its requests. Its methods take no lock; the handler and the public
// methods hold mutex around each use.
struct FakeSecurityService::State {
  mutable std::mutex mutex;
  WallClock clock;
  std::optional<std::string> password;
  std::optional<std::string> totp_key;
  bool totp_on = false;
  // Key handed out by setup and waiting for enable; totp_key keeps its value until then.
  std::optional<std::string> pending_key;
  std::optional<std::string> next_setup_key;
  std::optional<std::vector<std::string>> next_codes;
  std::vector<std::string> codes;
  std::vector<std::string> used_codes;
  std::string mail_code = "246810";
  std::uint32_t mail_wait = 60;
  // Just the latest mailed challenge can be answered; a new one replaces it.
  std::optional<std::string> challenge;
  std::uint64_t counter = 0;
  /// Issued grants by ticket, with their action; each is spent once.
  std::map<std::string, std::string> grants;
  std::vector<std::string> grants_seen;
  std::vector<std::string> bearers;
  std::map<std::string, std::size_t> served;
  struct Fault {
    std::string method;
    std::string path;
    int status = 0;
    std::size_t left = 0;
  };
  std::vector<Fault> faults;

  std::chrono::system_clock::time_point now() const { return clock ? clock() : std::chrono::system_clock::now(); }

  bool authenticator_code(std::string_view code, const std::optional<std::string>& key) const {
    if (!key) return false;
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now().time_since_epoch()).count();
    const std::uint64_t step = static_cast<std::uint64_t>(seconds) / 30;
    // Accepts the step before and after the current one, which tolerates a clock slightly off. At
    // 95 seconds step is 3, so the codes of counters 2, 3 and 4 pass. Step 0 has no step before
    // it, and subtracting would wrap.
    for (std::uint64_t probe = step == 0 ? 0 : step - 1; probe <= step + 1; ++probe) {
      if (fake_security::code_at(*key, probe) == code) return true;
    }
    return false;
  }

  /// An authenticator code, or a backup code spent by this check.
  bool second_factor(std::string_view code) {
    if (!totp_on) return false;
    if (authenticator_code(code, totp_key)) return true;
    auto found = std::find(codes.begin(), codes.end(), code);
    if (found == codes.end()) return false;
    used_codes.push_back(*found);
    codes.erase(found);
    return true;
  }

  /// The request's authorisation for `action`: a grant for it (spent), a
  /// current credential, or nothing to prove on an unprotected account.
  bool authorised(const RecordedRequest& request, const fake_json::Json& body, std::string_view action) {
    // A ticket header decides alone: if it is unknown or for another action, the request fails
    // without trying "current", and a ticket for another action stays unspent.
    if (const auto ticket = fake_security::header(request, "x-veska-security-grant")) {
      grants_seen.push_back(*ticket);
      auto found = grants.find(*ticket);
      if (found == grants.end() || found->second != action) return false;
      grants.erase(found);
      return true;
    }
    const std::optional<std::string> current = fake_security::string_member(body, "current");
    if (!current) return !password && !totp_on;
    if (password && *current == *password) return true;
    // The credential may also be an authenticator or backup code, and a backup code is used up by
    // this.
    return second_factor(*current);
  }

  Response serve(const RecordedRequest& request) {
    const std::string path(fake_json::path_of(request.target));
    // Counting and faults come before parsing, so a scripted failure answers any body and leaves
    // the account as it was.
    ++served[path];
    if (const auto bearer = fake_security::header(request, "authorization")) bearers.push_back(*bearer);
    for (Fault& fault : faults) {
      // The first matching script with requests left is used, so several scripts for one path run
      // one after another.
      if (fault.left > 0 && fault.method == request.method && fault.path == path) {
        --fault.left;
        return fake_security::empty(fault.status);
      }
    }
    const std::optional<fake_json::Json> parsed = fake_json::JsonReader(request.body).read_document();
    // Each route needs a JSON object; a request with an empty body gets 400, even on a path that
    // would give 404.
    if (!parsed || parsed->kind != fake_json::Json::Kind::Object) return fake_security::empty(400);
    const fake_json::Json& body = *parsed;
    if (path == "/api/v1/account/security/email") {
      challenge = "challenge-" + std::to_string(++counter);
      std::string out = "{";
      fake_json::write_field(out, "challenge", *challenge);
      out += "}";
      return fake_security::json_answer(std::move(out), {{"Retry-After", std::to_string(mail_wait)}});
    }
    if (path == "/api/v1/account/security/verify") {
      const std::optional<std::string> action = fake_security::string_member(body, "action");
      const fake_json::Json* proof = body.find("proof");
      if (!action || proof == nullptr) return fake_security::empty(400);
      const std::optional<std::string> method = fake_security::string_member(*proof, "method");
      const std::optional<std::string> code = fake_security::string_member(*proof, "code");
      if (!method || !code) return fake_security::empty(400);
      bool valid = false;
      if (*method == "email_code") {
        // The leading test of challenge is needed: two empty optionals compare equal, so a proof
        // without a challenge would match when none was mailed.
        valid = challenge && fake_security::string_member(*proof, "challenge") == challenge && *code == mail_code;
        // Cleared on success alone, so a mistyped code can be tried again with the same challenge.
        if (valid) challenge.reset();
      } else if (*method == "authenticator") {
        valid = second_factor(*code);
      }
      if (!valid) return fake_security::empty(401);
      const std::string ticket = "grant-" + std::to_string(++counter);
      grants[ticket] = *action;
      std::string out = "{";
      fake_json::write_field(out, "ticket", ticket);
      out += "}";
      return fake_security::json_answer(std::move(out));
    }
    if (path == "/api/v1/account/password" && request.method == "PUT") {
      if (!authorised(request, body, "password")) return fake_security::empty(401);
      // Without a string "new_password" the optional is empty and the account has no password
      // afterwards.
      password = fake_security::string_member(body, "new_password");
      return fake_security::empty(204);
    }
    if (path == "/api/v1/account/totp/setup") {
      if (!authorised(request, body, "totp_setup")) return fake_security::empty(401);
      // A queued key is used once; after that, keys are random. Calling setup again replaces the
      // pending key.
      pending_key = next_setup_key ? *std::exchange(next_setup_key, std::nullopt) : fake_security::random_base32(32);
      std::string out = "{";
      fake_json::write_field(out, "secret", *pending_key);
      out += "}";
      return fake_security::json_answer(std::move(out));
    }
    if (path == "/api/v1/account/totp/enable") {
      const std::optional<std::string> code = fake_security::string_member(body, "code");
      // Without a setup before it pending_key is empty, the check fails and the answer is 401.
      if (!code || !authenticator_code(*code, pending_key)) return fake_security::empty(401);
      // Activates the key and empties pending_key in one step, so a second enable needs a new
      // setup.
      totp_key = std::exchange(pending_key, std::nullopt);
      totp_on = true;
      if (next_codes) {
        codes = *std::exchange(next_codes, std::nullopt);
      } else {
        codes.clear();
        for (int i = 0; i < 10; ++i) codes.push_back(fake_security::lowered(fake_security::random_base32(10)));
      }
      std::string out = "{\"codes\":[";
      for (std::size_t i = 0; i < codes.size(); ++i) {
        if (i > 0) out += ",";
        fake_json::write_string(out, codes[i]);
      }
      out += "]}";
      return fake_security::json_answer(std::move(out));
    }
    if (path == "/api/v1/account/totp/disable") {
      const std::optional<std::string> current = fake_security::string_member(body, "current");
      // Neither the password nor a ticket helps here: it takes a second factor, which also fails
      // while two-factor codes are off.
      if (!current || !second_factor(*current)) return fake_security::empty(401);
      totp_on = false;
      totp_key.reset();
      codes.clear();
      return fake_security::empty(204);
    }
    return fake_security::empty(404);
  }
};

FakeSecurityService::FakeSecurityService(LoopbackServer& server)
    : m_server(&server), m_state(std::make_shared<State>()) {
  // Fetched before the handler is replaced, for passing requests on and for the destructor. With
  // several such objects on one server, destroy them in reverse order; otherwise an older handler
  // is put back over a newer one.
  RequestHandler before = server.unrouted_handler();
  m_restore = [this, before] { m_server->handle_unrouted(before); };
  // Captures the shared state and not this, so the handler itself keeps the state alive.
  server.handle_unrouted([state = m_state, before](const RecordedRequest& request, PendingAnswer answer) {
    const std::string_view path = fake_json::path_of(request.target);
    const bool ours = path.starts_with("/api/v1/account/security/") || path == "/api/v1/account/password" ||
                      path.starts_with("/api/v1/account/totp/");
    if (ours || !before) {
      Response response = [&] {
        std::lock_guard lock(state->mutex);
        return ours ? state->serve(request) : fake_security::empty(404);
      }();
      (void)answer.answer(std::move(response));
    } else {
      before(request, std::move(answer));
    }
  });
}

FakeSecurityService::~FakeSecurityService() { m_restore(); }

void FakeSecurityService::set_password(std::optional<std::string> password) {
  std::lock_guard lock(m_state->mutex);
  m_state->password = std::move(password);
}
std::optional<std::string> FakeSecurityService::password() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->password;
}
void FakeSecurityService::enable_totp(std::string base32_key, std::vector<std::string> backup_codes) {
  std::lock_guard lock(m_state->mutex);
  m_state->totp_key = std::move(base32_key);
  m_state->codes = std::move(backup_codes);
  m_state->totp_on = true;
}
bool FakeSecurityService::totp_enabled() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->totp_on;
}
void FakeSecurityService::set_next_setup_key(std::string key) {
  std::lock_guard lock(m_state->mutex);
  m_state->next_setup_key = std::move(key);
}
void FakeSecurityService::set_next_backup_codes(std::vector<std::string> codes) {
  std::lock_guard lock(m_state->mutex);
  m_state->next_codes = std::move(codes);
}
std::optional<std::string> FakeSecurityService::totp_key() const {
  std::lock_guard lock(m_state->mutex);
  // A key still waiting for enable comes first, so a test can compute the code that enable
  // expects.
  return m_state->pending_key ? m_state->pending_key : m_state->totp_key;
}
std::vector<std::string> FakeSecurityService::backup_codes() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->codes;
}
std::vector<std::string> FakeSecurityService::used_backup_codes() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->used_codes;
}
void FakeSecurityService::set_mail_code(std::string code) {
  std::lock_guard lock(m_state->mutex);
  m_state->mail_code = std::move(code);
}
void FakeSecurityService::set_mail_wait(std::uint32_t seconds) {
  std::lock_guard lock(m_state->mutex);
  m_state->mail_wait = seconds;
}
void FakeSecurityService::set_clock(WallClock clock) {
  std::lock_guard lock(m_state->mutex);
  m_state->clock = std::move(clock);
}
// Adds to the scripts instead of replacing them. The path must equal the request's path exactly,
// without the query.
void FakeSecurityService::fail_next(std::string method, std::string path, int status, std::size_t count) {
  std::lock_guard lock(m_state->mutex);
  m_state->faults.push_back({std::move(method), std::move(path), status, count});
}
std::vector<std::string> FakeSecurityService::grants_received() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->grants_seen;
}
std::vector<std::string> FakeSecurityService::bearer_tokens() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->bearers;
}
std::size_t FakeSecurityService::requests(std::string_view path) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->served.find(std::string(path));
  return found == m_state->served.end() ? 0 : found->second;
}

// Shares code_at and the 30-second step with the check, so both agree. Second 59 falls in step 1.
std::string FakeSecurityService::totp_code(std::string_view base32_key, std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time.time_since_epoch()).count();
  return fake_security::code_at(base32_key, static_cast<std::uint64_t>(seconds) / 30);
}

}  // namespace veska::testing
