/*
 * Carries out sign-in over HTTP, from a typed identifier to a Session. sign_in_start_task obtains
 * a challenge and returns a PendingCode, which resend_code can use to ask for another mail and
 * verify_sign_in uses to check what the user typed. That check ends in a session, a registration
 * ticket or a demand for another factor; in the last case verify_sign_in is called again with the
 * updated PendingCode. Password sign-in on a private installation takes a single request instead.
 * The session-producing paths finish in attach_session, so an answer for another installation is
 * refused.
 */
#include "veska/client_core/session/sign_in.hpp"

#include <utility>

#include "veska/base/try.hpp"
#include "veska/client_core/connection/exchange.hpp"
#include "veska/client_core/session/request.hpp"

namespace veska::client_core::session {

namespace {

// Bounds the answers that carry a body; resend_code expects none and passes no limit.
constexpr std::size_t k_sign_in_answer_limit = 8192;

constexpr std::string_view k_mail_check_in_cloud = "Почтовая проверка выполняется в облаке Veska";
constexpr std::string_view k_password_on_private = "Локальный пароль вводится только на автономной установке";
constexpr std::string_view k_mail_code_confirmed = "Почтовый код уже подтверждён";
constexpr std::string_view k_bad_entry_sequence = "Некорректная последовательность входа";
constexpr std::string_view k_bad_factor_sequence = "Некорректная последовательность факторов входа";

std::string identifier_body(std::string_view identifier, std::string_view device) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  json::serialize_field(writer, "identifier", std::string(identifier));
  json::serialize_field(writer, "device", std::string(device));
  writer.end_object();
  return out;
}

std::string challenge_body(std::string_view challenge) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  writer.key("challenge");
  writer.string(challenge);
  writer.end_object();
  return out;
}

// Uses the enumerator's number as an index into the texts, which holds only while both are in the
// same order.
std::string_view factor_text(SignInMethod factor) {
  return json_enum(json::Tag<SignInMethod>{}).variants()[static_cast<std::size_t>(factor)];
}

}  // namespace

const json::RecordDesc& Challenge::json_record() {
  static const json::RecordDesc desc("Challenge", {json::required("challenge", &Challenge::challenge)});
  return desc;
}

// The parameters are taken by value because a coroutine may resume after the caller's own objects
// are gone; copies in its frame outlive each suspension.
runtime::Async<std::expected<WithResendAfter<EntryStart>, ClientError>> start_entry(ApiClient api,
                                                                                     Connection connection,
                                                                                     std::string identifier,
                                                                                     std::string device) {
  VESKA_CO_ASSIGN_OR_RETURN(
      auto request, co_await build_request(api, std::move(connection), HttpMethod::Post, "/api/v1/auth/entry"));
  request.json_body(identifier_body(identifier, device));
  co_return co_await send_json_with_cooldown<EntryStart>(std::move(request), k_sign_in_answer_limit);
}

runtime::Async<std::expected<WithResendAfter<Challenge>, ClientError>> start_email_challenge(ApiClient api,
                                                                                             Connection connection,
                                                                                             std::string identifier,
                                                                                             std::string device) {
  // Refused before a request is built, so a private installation sees no traffic from this call.
  // start_entry has no such test and leaves the hosting mode alone.
  if (connection.info.hosting.mode != HostingMode::Cloud) {
    co_return std::unexpected(ClientError::incompatible(k_mail_check_in_cloud));
  }
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await build_request(api, std::move(connection), HttpMethod::Post,
                                                                 "/api/v1/auth/challenges"));
  request.json_body(identifier_body(identifier, device));
  co_return co_await send_json_with_cooldown<Challenge>(std::move(request), k_sign_in_answer_limit);
}

runtime::Async<std::expected<SignInStart, ClientError>> sign_in_start_task(ApiClient api, Connection connection,
                                                                           std::string identifier, EntryForm form) {
  PendingCode pending;
  // Must stay a copy and come first: connection is moved into the start call below, and the later
  // steps need it again.
  pending.connection = connection;
  pending.factor = SignInMethod::EmailCode;
  if (form == EntryForm::Guided) {
    VESKA_CO_ASSIGN_OR_RETURN(auto started,
                              co_await start_entry(api, std::move(connection), identifier, std::string(k_device_label)));
    // A registration answer has no challenge, so the half-filled pending is dropped. This test
    // also guards the std::get on the next line, which would throw on the other alternative.
    if (std::holds_alternative<EntryStart::Registration>(started.value.step)) co_return RegistrationFollows{};
    pending.challenge = std::move(std::get<EntryStart::EmailCode>(started.value.step).challenge);
    // The flag later selects the endpoints: the entry ones when true, the challenge ones when
    // false. The identifier was passed on as a copy, so its text is still intact here.
    pending.entry_by_mail = identifier.find('@') != std::string::npos;
    pending.resend_after = started.resend_after;
  } else {
    VESKA_CO_ASSIGN_OR_RETURN(auto started, co_await start_email_challenge(api, std::move(connection), identifier,
                                                                          std::string(k_device_label)));
    pending.challenge = std::move(started.value.challenge);
    // Stays false even if the identifier has an '@', because this challenge came from the
    // challenges endpoint and has to be verified there.
    pending.entry_by_mail = false;
    pending.resend_after = started.resend_after;
  }
  co_return SignInStart(std::move(pending));
}

runtime::Async<std::expected<Session, ClientError>> sign_in_with_password(ApiClient api, Connection connection,
                                                                          std::string identifier,
                                                                          SecretText password, std::string device) {
  if (connection.info.hosting.mode != HostingMode::Private) {
    co_return std::unexpected(ClientError::incompatible(k_password_on_private));
  }
  // The connection is copied, not moved, since attach_session compares the answer with it at the
  // end.
  VESKA_CO_ASSIGN_OR_RETURN(auto request,
                            co_await build_request(api, connection, HttpMethod::Post, "/api/v1/auth/password"));
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "identifier", identifier);
  json::serialize_field(writer, "password", password);
  json::serialize_field(writer, "device", device);
  writer.end_object();
  // Once the body holds the password, this copy has no further use; without the wipe it would stay
  // in the coroutine frame during the whole network wait.
  password.wipe();
  request.json_body(std::move(body));
  VESKA_CO_ASSIGN_OR_RETURN(auto answer, co_await send_for_secret_body(std::move(request), k_sign_in_answer_limit));
  VESKA_CO_ASSIGN_OR_RETURN(auto issued, decode_secret_answer<IssuedSession>(answer));
  // A decoded answer is not yet a session: the ids in it must first match this installation.
  co_return attach_session(connection, std::move(issued));
}

runtime::Async<std::expected<Session, ClientError>> password_sign_in_task(ApiClient api, Connection connection,
                                                                          std::string identifier,
                                                                          SecretText password) {
  co_return co_await sign_in_with_password(std::move(api), std::move(connection), std::move(identifier),
                                           std::move(password), std::string(k_device_label));
}

runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> resend_code(ApiClient api, PendingCode step) {
  // Only a mailed code can be sent again. Once verification has moved pending on to a password or
  // TOTP, this returns an error without a request.
  if (step.factor != SignInMethod::EmailCode) co_return std::unexpected(ClientError::incompatible(k_mail_code_confirmed));
  // Must agree with the endpoint that issued the challenge, which entry_by_mail records.
  std::string path = step.entry_by_mail ? "/api/v1/auth/account-mail/resend" : "/api/v1/auth/challenges/resend";
  VESKA_CO_ASSIGN_OR_RETURN(auto request,
                            co_await build_request(api, step.connection, HttpMethod::Post, std::move(path)));
  request.json_body(challenge_body(step.challenge));
  co_return co_await send_no_content_with_cooldown(std::move(request));
}

runtime::Async<ResendResult> resend_code_task(ApiClient api, PendingCode step) {
  // Passes a copy of step, because the original goes back to the caller with the result, on
  // failure too, so that the code can still be entered.
  auto result = co_await resend_code(std::move(api), step);
  co_return ResendResult{std::move(step), std::move(result)};
}

namespace {

// The steps of verify_sign_in, which owns the pending code they update.
runtime::Async<std::expected<VerifyOutcome, ClientError>> verify_entry(ApiClient api, PendingCode& pending,
                                                                       const SecretText& code, std::string device) {
  // pending is a reference into the frame of verify_sign_in, which awaits this coroutine, so it
  // stays alive over the suspensions here.
  VESKA_CO_ASSIGN_OR_RETURN(
      auto request, co_await build_request(api, pending.connection, HttpMethod::Post, "/api/v1/auth/entry/verify"));
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "challenge", pending.challenge);
  json::serialize_field(writer, "code", code);
  json::serialize_field(writer, "device", device);
  writer.end_object();
  request.json_body(std::move(body));
  VESKA_CO_ASSIGN_OR_RETURN(auto answer_body, co_await send_for_secret_body(std::move(request), k_sign_in_answer_limit));
  VESKA_CO_ASSIGN_OR_RETURN(auto answer, decode_secret_answer<EntryVerified>(answer_body));

  if (auto* done = std::get_if<EntryAuthenticated>(&answer.step)) {
    VESKA_CO_ASSIGN_OR_RETURN(auto session, attach_session(pending.connection, std::move(done->session)));
    co_return VerifyOutcome{VerifyOutcome::Authenticated{std::move(session)}};
  }
  if (auto* next = std::get_if<EntryContinue>(&answer.step)) {
    // The mailed code was just accepted; asking for it again leads nowhere.
    if (next->next == SignInMethod::EmailCode) co_return std::unexpected(ClientError::incompatible(k_bad_entry_sequence));
    // Changed only after the sequence test above, so a refused answer leaves pending as it was.
    pending.challenge = std::move(next->challenge);
    pending.factor = next->next;
    // Sends the next call of verify_sign_in to verify_challenge, where the new challenge is
    // checked together with a factor name.
    pending.entry_by_mail = false;
    co_return VerifyOutcome{VerifyOutcome::NextFactor{}};
  }
  // The two other alternatives have returned above, so only the registration is left for std::get.
  auto& registration = std::get<EntryRegistration>(answer.step);
  co_return VerifyOutcome{
      VerifyOutcome::Registration{PendingRegistration{pending.connection, std::move(registration.ticket), true}}};
}

runtime::Async<std::expected<VerifyOutcome, ClientError>> verify_challenge(ApiClient api, PendingCode& pending,
                                                                           const SecretText& value) {
  VESKA_CO_ASSIGN_OR_RETURN(auto request, co_await build_request(api, pending.connection, HttpMethod::Post,
                                                                 "/api/v1/auth/challenges/verify"));
  std::string body = secret_body_buffer();
  json::Writer writer(body);
  writer.begin_object();
  json::serialize_field(writer, "challenge", pending.challenge);
  writer.key("factor");
  // The name comes from pending.factor; the factor argument of verify_sign_in decides only whether
  // the value is trimmed.
  writer.string(factor_text(pending.factor));
  json::serialize_field(writer, "value", value);
  writer.end_object();
  request.json_body(std::move(body));
  VESKA_CO_ASSIGN_OR_RETURN(auto answer_body, co_await send_for_secret_body(std::move(request), k_sign_in_answer_limit));
  VESKA_CO_ASSIGN_OR_RETURN(auto answer, decode_secret_answer<LoginProgress>(answer_body));

  if (auto* done = std::get_if<LoginProgress::Authenticated>(&answer.status)) {
    VESKA_CO_ASSIGN_OR_RETURN(auto session, attach_session(pending.connection, std::move(done->session)));
    co_return VerifyOutcome{VerifyOutcome::Authenticated{std::move(session)}};
  }
  const auto next = std::get<LoginProgress::Continue>(answer.status).next;
  // Only the mailed code may be followed by one password or TOTP check.
  if (pending.factor != SignInMethod::EmailCode || next == SignInMethod::EmailCode) {
    co_return std::unexpected(ClientError::incompatible(k_bad_factor_sequence));
  }
  // Only the factor changes: this answer brings no new challenge, so the next check sends the same
  // one.
  pending.factor = next;
  co_return VerifyOutcome{VerifyOutcome::NextFactor{}};
}

}  // namespace

// Takes over the pending code and returns it with the result whatever the outcome, so after a
// mistyped code the caller can try again with the same challenge.
runtime::Async<VerifyResult> verify_sign_in(ApiClient api, PendingCode pending, SecretText value,
                                            SignInMethod factor) {
  // A password is sent exactly as typed; codes lose surrounding white space.
  SecretText prepared = factor == SignInMethod::Password ? std::move(value)
                                                          : SecretText::copy_of(trim_unicode_space(value.view()));
  // Has to follow the line above: trim_unicode_space returns a view into value, which must be
  // copied out before the bytes go.
  value.wipe();
  // The variable needs some state before the branches; both assign it, so this error is not what
  // the caller gets.
  std::expected<VerifyOutcome, ClientError> result = std::unexpected(ClientError::response_too_large());
  if (pending.entry_by_mail) {
    result = co_await verify_entry(api, pending, prepared, std::string(k_device_label));
  } else {
    result = co_await verify_challenge(api, pending, prepared);
  }
  // The verify coroutines hold prepared by reference, so it may be wiped only once they have
  // finished.
  prepared.wipe();
  co_return VerifyResult{std::move(pending), std::move(result)};
}

namespace {

/// The length of the White_Space character that `text` starts with, or 0.
std::size_t leading_space(std::string_view text) noexcept {
  if (text.empty()) return 0;
  // Plain char may be signed, and 0xC2 would then be negative and never equal the constants below.
  const auto b0 = static_cast<unsigned char>(text[0]);
  // Tab to carriage return, and the space.
  if ((b0 >= 0x09 && b0 <= 0x0D) || b0 == 0x20) return 1;
  if (b0 == 0xC2 && text.size() >= 2) {
    // U+0085 and U+00A0, the two-byte cases. With C2 as the first byte no three-byte case can
    // match, so 0 is final.
    const auto b1 = static_cast<unsigned char>(text[1]);
    return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  }
  // Guards the reads of the second and third byte, so text cut off inside a character counts as no
  // space.
  if (text.size() < 3) return 0;
  const auto b1 = static_cast<unsigned char>(text[1]);
  const auto b2 = static_cast<unsigned char>(text[2]);
  if (b0 == 0xE1 && b1 == 0x9A && b2 == 0x80) return 3;  // U+1680
  // U+2000 to U+200A, U+2028, U+2029 and U+202F. The zero-width U+200B, with last byte 8B, is not
  // among them.
  if (b0 == 0xE2 && b1 == 0x80 && ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF)) return 3;
  if (b0 == 0xE2 && b1 == 0x81 && b2 == 0x9F) return 3;  // U+205F
  if (b0 == 0xE3 && b1 == 0x80 && b2 == 0x80) return 3;  // U+3000
  return 0;
}

/// The length of the White_Space character that `text` ends with, or 0.
std::size_t trailing_space(std::string_view text) noexcept {
  // Tries the last one, two and three bytes and accepts a tail only if the space fills it
  // entirely. For text ending in C2 A0, the tail A0 gives 0 and the tail C2 A0 gives 2, so 2 is
  // returned. A tail such as " ab" gives 1 for length 3 and does not count.
  for (std::size_t length = 1; length <= 3 && length <= text.size(); ++length) {
    const std::string_view tail = text.substr(text.size() - length);
    if (leading_space(tail) == length) return length;
  }
  return 0;
}

}  // namespace

std::string_view trim_unicode_space(std::string_view text) noexcept {
  while (const std::size_t n = leading_space(text)) text.remove_prefix(n);
  while (const std::size_t n = trailing_space(text)) text.remove_suffix(n);
  // A view into the caller's text, valid only as long as that text. White space inside is kept, so
  // " 12 34\n" gives "12 34"; text of nothing but white space ends up empty, where both helpers
  // return 0 and stop the loops.
  return text;
}

}  // namespace veska::client_core::session
