/*
 * Turns failures of the client into text, in a form for the user and a fuller one for the log.
 * HttpError describes a fault of the HTTP layer, and ClientError wraps it or another cause, with
 * its kind choosing the wording and a variant payload holding the detail. In both classes text()
 * is the shorter form and debug() adds what a maintainer needs, so a transport failure shows the
 * user one fixed sentence while the log gets the nested HttpError::debug(). The accessors read the
 * payload by type and give a neutral value when it holds something else, so they can be called for
 * any kind.
 */
#include "veska/client_core/connection/client_error.hpp"

#include <algorithm>
#include <array>
#include <ostream>
#include <utility>

namespace veska::client_core {

namespace {

struct Phrase {
  std::uint16_t code;
  std::string_view text;
};

// The registered phrases, in the wording the service's own HTTP stack prints
// (the older registry entries), sorted by code.
constexpr std::array k_phrases = {
    Phrase{100, "Continue"},
    Phrase{101, "Switching Protocols"},
    Phrase{102, "Processing"},
    Phrase{103, "Early Hints"},
    Phrase{200, "OK"},
    Phrase{201, "Created"},
    Phrase{202, "Accepted"},
    Phrase{203, "Non Authoritative Information"},
    Phrase{204, "No Content"},
    Phrase{205, "Reset Content"},
    Phrase{206, "Partial Content"},
    Phrase{207, "Multi-Status"},
    Phrase{208, "Already Reported"},
    Phrase{226, "IM Used"},
    Phrase{300, "Multiple Choices"},
    Phrase{301, "Moved Permanently"},
    Phrase{302, "Found"},
    Phrase{303, "See Other"},
    Phrase{304, "Not Modified"},
    Phrase{305, "Use Proxy"},
    Phrase{307, "Temporary Redirect"},
    Phrase{308, "Permanent Redirect"},
    Phrase{400, "Bad Request"},
    Phrase{401, "Unauthorized"},
    Phrase{402, "Payment Required"},
    Phrase{403, "Forbidden"},
    Phrase{404, "Not Found"},
    Phrase{405, "Method Not Allowed"},
    Phrase{406, "Not Acceptable"},
    Phrase{407, "Proxy Authentication Required"},
    Phrase{408, "Request Timeout"},
    Phrase{409, "Conflict"},
    Phrase{410, "Gone"},
    Phrase{411, "Length Required"},
    Phrase{412, "Precondition Failed"},
    Phrase{413, "Payload Too Large"},
    Phrase{414, "URI Too Long"},
    Phrase{415, "Unsupported Media Type"},
    Phrase{416, "Range Not Satisfiable"},
    Phrase{417, "Expectation Failed"},
    Phrase{418, "I'm a teapot"},
    Phrase{421, "Misdirected Request"},
    Phrase{422, "Unprocessable Entity"},
    Phrase{423, "Locked"},
    Phrase{424, "Failed Dependency"},
    Phrase{425, "Too Early"},
    Phrase{426, "Upgrade Required"},
    Phrase{428, "Precondition Required"},
    Phrase{429, "Too Many Requests"},
    Phrase{431, "Request Header Fields Too Large"},
    Phrase{451, "Unavailable For Legal Reasons"},
    Phrase{500, "Internal Server Error"},
    Phrase{501, "Not Implemented"},
    Phrase{502, "Bad Gateway"},
    Phrase{503, "Service Unavailable"},
    Phrase{504, "Gateway Timeout"},
    Phrase{505, "HTTP Version Not Supported"},
    Phrase{506, "Variant Also Negotiates"},
    Phrase{507, "Insufficient Storage"},
    Phrase{508, "Loop Detected"},
    Phrase{510, "Not Extended"},
    Phrase{511, "Network Authentication Required"},
};

// Indexed by the numeric value of ClientError::Kind in debug(), so the names must stay in the
// enum's order, with one for each kind. A kind added without a name here would shift the later
// names or read past the end.
constexpr std::string_view k_names[] = {
    "Origin",           "Transport",         "RealtimeDisconnected",  "Status",
    "MailCooldown",     "ResponseTooLarge",  "InvalidResponse",       "Incompatible",
    "DifferentInstallation", "InvalidSavedSession", "FileIo",
};

}  // namespace

// A binary search, which is right only while k_phrases stays sorted by code. The view returned
// refers to a string literal, so it stays valid for the whole run of the program.
std::string_view status_reason_phrase(std::uint16_t code) noexcept {
  const auto found = std::lower_bound(k_phrases.begin(), k_phrases.end(), code,
                                      [](const Phrase& p, std::uint16_t c) { return p.code < c; });
  // lower_bound gives the first entry not below the code, which need not be the code itself: 306
  // lands on 307 and is unknown, while 600 lands on the end, which must not be dereferenced.
  if (found != k_phrases.end() && found->code == code) return found->text;
  return "<unknown status code>";
}

// Leaves out the time-out flag and the detail, which debug() appends. The URL is part of this
// text, so it also appears wherever the text is shown.
std::string HttpError::text() const {
  std::string out;
  switch (m_kind) {
    case Kind::Builder: out = "builder error"; break;
    case Kind::Request: out = "error sending request"; break;
    case Kind::Redirect: out = "error following redirect"; break;
    case Kind::Body: out = "request or response body error"; break;
    case Kind::Decode: out = "error decoding response body"; break;
    case Kind::Upgrade: out = "error upgrading connection"; break;
    case Kind::Status:
      // For example, 404 gives "HTTP status client error (404 Not Found)" and 503 gives "HTTP
      // status server error (503 Service Unavailable)".
      out = m_status >= 400 && m_status <= 499 ? "HTTP status client error (" : "HTTP status server error (";
      out += std::to_string(m_status);
      out += ' ';
      out += status_reason_phrase(m_status);
      out += ')';
      break;
  }
  if (!m_url.empty()) {
    out += " for url (";
    out += m_url;
    out += ')';
  }
  return out;
}

std::string HttpError::debug() const {
  std::string out = text();
  // The additions follow text() in a fixed order, time-out first and then detail, each after a
  // colon: "error sending request: operation timed out: connect: ...".
  if (m_timeout) out += ": operation timed out";
  if (!m_detail.empty()) {
    out += ": ";
    out += m_detail;
  }
  return out;
}

std::uint16_t ClientError::status_code() const noexcept {
  // get_if picks the alternative by its type, which compiles only while that type occurs once in
  // the variant. Another payload that is also a 16-bit number would need a type of its own.
  const auto* code = std::get_if<std::uint16_t>(&m_payload);
  return code != nullptr ? *code : 0;
}

runtime::Clock::SteadyTime ClientError::resend_after() const noexcept {
  const auto* at = std::get_if<runtime::Clock::SteadyTime>(&m_payload);
  // Without a stored time this is the clock's epoch, not "now", so the kind has to be checked
  // before the value is used as a moment to wait for.
  return at != nullptr ? *at : runtime::Clock::SteadyTime{};
}

// The payload holds a view and not a string, so the characters belong to someone else and must
// outlive the error. text() and debug() copy them into strings of their own.
std::string_view ClientError::incompatible_text() const noexcept {
  const auto* text = std::get_if<std::string_view>(&m_payload);
  return text != nullptr ? *text : std::string_view{};
}

std::error_code ClientError::file_error() const noexcept {
  const auto* code = std::get_if<std::error_code>(&m_payload);
  // A default error_code has the value 0 and reads as success, so it means "no file error here".
  return code != nullptr ? *code : std::error_code{};
}

bool ClientError::has_cause() const noexcept {
  // These are the kinds for which debug() prints a nested error: an HttpError, a ReadError or an
  // error_code.
  return m_kind == Kind::Transport || m_kind == Kind::InvalidResponse || m_kind == Kind::FileIo;
}

std::string ClientError::text() const {
  switch (m_kind) {
    case Kind::Origin:
      return "Нужен HTTPS-адрес установки без логина, пути, параметров или фрагмента. Для локальной проверки "
             "допустим HTTP на loopback IP";
    // Every transport failure reads the same to the user; the HTTP client's
    // own (English) description stays in `debug()`, for the log.
    case Kind::Transport: return "Ошибка подключения к Veska";
    case Kind::RealtimeDisconnected: return "Соединение для событий Veska прервано";
    case Kind::Status: {
      std::string out = "Сервер вернул HTTP ";
      out += std::to_string(status_code());
      out += ' ';
      out += status_reason_phrase(status_code());
      return out;
    }
    case Kind::MailCooldown: return "Сервер пока ограничивает отправку кода";
    case Kind::ResponseTooLarge: return "Ответ превышает допустимый размер";
    case Kind::InvalidResponse: {
      std::string out = "Некорректные данные Veska: ";
      // The pointer is checked because the payload may hold no ReadError, and then the sentence
      // ends after its prefix.
      if (const auto* error = read_error()) out += error->text();
      return out;
    }
    case Kind::Incompatible: return std::string(incompatible_text());
    case Kind::DifferentInstallation: return "По этому адресу изменились установка или источник аккаунтов";
    case Kind::InvalidSavedSession: return "Не удалось прочитать сохранённый сеанс. Войдите снова.";
    case Kind::FileIo: return "Ошибка чтения или записи вложения";
  }
  // Reached only by a kind the switch does not name. As there is no default branch, a compiler
  // that warns about unhandled enumerators will point to a newly added kind.
  return {};
}

std::string ClientError::debug() const {
  // Starts with the bare kind name and adds the payload in brackets where the kind has one, as in
  // "Status(503)". Kinds without a payload to print stay a single word through the default branch.
  std::string out(k_names[static_cast<std::size_t>(m_kind)]);
  switch (m_kind) {
    case Kind::Transport:
      if (const auto* error = transport_error()) out += "(" + error->debug() + ")";
      break;
    case Kind::Status: out += "(" + std::to_string(status_code()) + ")"; break;
    case Kind::MailCooldown:
      out += "(" + std::to_string(resend_after().time_since_epoch().count()) + "ns)";
      break;
    case Kind::InvalidResponse:
      if (const auto* error = read_error()) out += "(" + error->text() + ")";
      break;
    case Kind::Incompatible: out += "(\"" + std::string(incompatible_text()) + "\")"; break;
    case Kind::FileIo: out += "(" + file_error().message() + ")"; break;
    default: break;
  }
  return out;
}

// GoogleTest calls this function when it prints a value in a failed assertion, so test output
// shows the log form and not the user's sentence.
void PrintTo(const ClientError& error, std::ostream* out) { *out << error.debug(); }

// The two stream operators differ: a ClientError streams its user text, while an HttpError streams
// its debug form. Log code that wants the cause of a ClientError has to call debug() itself.
std::ostream& operator<<(std::ostream& out, const ClientError& error) { return out << error.text(); }
std::ostream& operator<<(std::ostream& out, const HttpError& error) { return out << error.debug(); }

}  // namespace veska::client_core
