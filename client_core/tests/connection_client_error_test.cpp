/*
 * Compares the two renderings of client errors, the text for the user and the debug form, and the
 * table of HTTP reason phrases that both draw on. Each error is built through its factory function
 * and then read through text(), debug(), kind() and has_cause().
 */
#include <string>

#include <gtest/gtest.h>

#include "veska/client_core/connection/client_error.hpp"

namespace veska::client_core {
namespace {

TEST(ClientError, DisplayTexts) {
  const HttpError sending = HttpError(HttpError::Kind::Request, "refused").with_url("https://veska.invalid/api/v1/x");
  // All transport errors share one user text, and the address, status and reason appear only in
  // the debug form. A status outside the table still gets a text, with a placeholder for the
  // phrase. A parse error names its position only if it has one. The cooldown is shown in
  // nanoseconds, so 7 seconds give 7000000000ns.
  const struct {
    ClientError error;
    std::string text;
    std::string debug;
  } cases[] = {
      {ClientError::origin(),
       "Нужен HTTPS-адрес установки без логина, пути, параметров или фрагмента. Для локальной проверки допустим "
       "HTTP на loopback IP",
       "Origin"},
      {ClientError::transport(sending), "Ошибка подключения к Veska",
       "Transport(error sending request for url (https://veska.invalid/api/v1/x): refused)"},
      {ClientError::transport(HttpError(HttpError::Kind::Builder)), "Ошибка подключения к Veska",
       "Transport(builder error)"},
      {ClientError::transport(HttpError(HttpError::Kind::Status, {}, 404)),
       "Ошибка подключения к Veska", "Transport(HTTP status client error (404 Not Found))"},
      {ClientError::transport(HttpError(HttpError::Kind::Status, {}, 503)),
       "Ошибка подключения к Veska",
       "Transport(HTTP status server error (503 Service Unavailable))"},
      {ClientError::realtime_disconnected(), "Соединение для событий Veska прервано", "RealtimeDisconnected"},
      {ClientError::status(404), "Сервер вернул HTTP 404 Not Found", "Status(404)"},
      {ClientError::status(299), "Сервер вернул HTTP 299 <unknown status code>", "Status(299)"},
      {ClientError::mail_cooldown(runtime::Clock::SteadyTime(std::chrono::seconds(7))),
       "Сервер пока ограничивает отправку кода", "MailCooldown(7000000000ns)"},
      {ClientError::response_too_large(), "Ответ превышает допустимый размер", "ResponseTooLarge"},
      {ClientError::invalid_response({"EOF while parsing a value", {1, 0}}),
       "Некорректные данные Veska: EOF while parsing a value at line 1 column 0",
       "InvalidResponse(EOF while parsing a value at line 1 column 0)"},
      {ClientError::invalid_response({"missing field `mode`", {}}), "Некорректные данные Veska: missing field `mode`",
       "InvalidResponse(missing field `mode`)"},
      {ClientError::incompatible("Проверьте ссылку-приглашение"), "Проверьте ссылку-приглашение",
       "Incompatible(\"Проверьте ссылку-приглашение\")"},
      {ClientError::different_installation(), "По этому адресу изменились установка или источник аккаунтов",
       "DifferentInstallation"},
      {ClientError::invalid_saved_session(), "Не удалось прочитать сохранённый сеанс. Войдите снова.",
       "InvalidSavedSession"},
      {ClientError::file_io(std::make_error_code(std::errc::no_such_file_or_directory)),
       "Ошибка чтения или записи вложения", "FileIo(No such file or directory)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.text(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
    // These three kinds wrap another error: from HTTP, from the JSON parser or from the system.
    // The others stand alone and must report no cause, so a new kind that wraps an error has to be
    // added here.
    const bool cause = c.error.kind() == ClientError::Kind::Transport ||
                       c.error.kind() == ClientError::Kind::InvalidResponse || c.error.kind() == ClientError::Kind::FileIo;
    EXPECT_EQ(c.error.has_cause(), cause) << c.debug;
  }
}

TEST(ClientError, ReasonPhrasesFollowTheOlderRegistry) {
  std::size_t counted = 0;
  // Goes through every code of up to three digits and counts those with a phrase. Together with
  // the bounds and the total, this catches an entry that is added, dropped or out of range, though
  // not a changed wording.
  for (unsigned code = 0; code < 1000; ++code) {
    if (status_reason_phrase(static_cast<std::uint16_t>(code)) != "<unknown status code>") {
      ++counted;
      EXPECT_GE(code, 100U);
      EXPECT_LE(code, 511U);
    }
  }
  EXPECT_EQ(counted, 62U);
  // Wordings that are easily "corrected" by mistake: 203 has no hyphen here, and 413 and 422 keep
  // their older names, where the current HTTP standard says Content Too Large and Unprocessable
  // Content. They reach users through the status text, so the exact spelling matters.
  EXPECT_EQ(status_reason_phrase(203), "Non Authoritative Information");
  EXPECT_EQ(status_reason_phrase(413), "Payload Too Large");
  EXPECT_EQ(status_reason_phrase(418), "I'm a teapot");
  EXPECT_EQ(status_reason_phrase(422), "Unprocessable Entity");
  EXPECT_EQ(status_reason_phrase(429), "Too Many Requests");
  EXPECT_EQ(status_reason_phrase(511), "Network Authentication Required");
}

}  // namespace
}  // namespace veska::client_core
