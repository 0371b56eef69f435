/*
 * Turns sign-in and server results into the texts a person reads, and prepares what the person
 * typed for comparison or sending. The functions keep no state: the current time and the deadline
 * are passed in. For a repeated code request, sign_in_wait_seconds matches the typed account to
 * the waiting one, takes the time left from seconds_until, and cooldown_label turns the number
 * into the button's text.
 */
#include "veska/desktop/chat_preview/sign_in_texts.hpp"

#include <chrono>

#include "veska/client_core/session/sign_in.hpp"
#include "veska/desktop/chat_preview/account_preview/model.hpp"

namespace veska::desktop::chat_preview {

using client_core::ClientError;

// The status code is read only after the other kinds have returned, so an error without an HTTP
// status never reaches the switch.
std::string client_error_text(const ClientError& error) {
  if (error.kind() == ClientError::Kind::Transport) return "Не удалось подключиться к серверу.";
  if (error.kind() != ClientError::Kind::Status) return error.text();
  switch (error.status_code()) {
    case 401:
      return "Проверьте данные для входа или запросите новый код.";
    case 404:
      return "Собеседник или диалог не найден.";
    case 409:
      return "Сервер отклонил повтор с изменёнными данными.";
    case 422:
      return "Сервер не принял текст сообщения.";
    case 429:
      return "Слишком много попыток. Попробуйте позже.";
    default:
      return "Сервер вернул HTTP " + std::to_string(error.status_code()) + ".";
  }
}

bool is_six_digit_code(std::string_view text) {
  return account_preview::model::is_six_digits(client_core::session::trim_unicode_space(text));
}

// Only the bytes A to Z change, so Cyrillic and other multi-byte UTF-8 text passes through intact.
std::string fold_ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string normalise_identifier(std::string_view typed) {
  const std::string_view trimmed = client_core::session::trim_unicode_space(typed);
  if (!trimmed.empty() && trimmed.front() == '@' && trimmed.find('@', 1) == std::string_view::npos) {
    return std::string(trimmed.substr(1));
  }
  return std::string(trimmed);
}

std::uint64_t seconds_until(std::optional<quirn::Instant> deadline, quirn::Instant now) {
  if (!deadline || *deadline <= now) return 0;
  const auto left = *deadline - now;
  // One nanosecond left still counts as a whole second.
  return static_cast<std::uint64_t>(std::chrono::ceil<std::chrono::seconds>(left).count());
}

// The wait applies only to the account it was set for, so typing another one gives 0 at once. All
// leading @ signs are skipped and ASCII case is ignored: "@@Anna" still matches "anna".
std::uint64_t sign_in_wait_seconds(const std::optional<std::string>& wait_account,
                                   std::optional<quirn::Instant> deadline, std::string_view typed,
                                   quirn::Instant now) {
  if (!wait_account) return 0;
  std::string_view account = client_core::session::trim_unicode_space(typed);
  while (!account.empty() && account.front() == '@') account.remove_prefix(1);
  if (!account_preview::model::equals_ignoring_ascii_case(account, *wait_account)) return 0;
  return seconds_until(deadline, now);
}

std::string cooldown_label(std::string_view text, std::uint64_t seconds) {
  if (seconds == 0) return std::string(text);
  return "Повторить через " + std::to_string(seconds) + " с";
}

}  // namespace veska::desktop::chat_preview
