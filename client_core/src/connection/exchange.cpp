/*
 * Builds requests, sends them and reads their answers within a size limit. A PreparedRequest holds
 * either a request or the error that spoiled it, so calls can be chained unchecked and the error
 * comes out when send_prepared takes the request. The URL helpers encode text before it enters a
 * URL. Answers pass through one reading loop, which accepts status 200 only; the variant for
 * secrets also reserves its buffer in advance and wipes it on failure.
 */
#include "veska/client_core/connection/exchange.hpp"

#include "connection/ascii.hpp"
#include "veska/client_core/connection/secret_text.hpp"

#include <vector>

namespace veska::client_core {

namespace {

constexpr char k_hex[] = "0123456789ABCDEF";

// Takes an unsigned char because a negative char would give a negative index into k_hex. For
// example, 0x2F gives "%2F".
void percent_encode_byte(std::string& out, unsigned char c) {
  out += '%';
  out += k_hex[c >> 4];
  out += k_hex[c & 0xF];
}

// The percent sign is not in the set, so a path that is already encoded passes through unchanged.
// A question mark is, which keeps path text from starting a query.
bool in_path_set(unsigned char c) {
  if (c < 0x20 || c > 0x7E) return true;
  switch (c) {
    case ' ': case '"': case '#': case '<': case '>': case '?': case '`': case '{': case '}': return true;
    default: return false;
  }
}


// The encoded spellings count as dots too, since URL parsers treat "%2e" in a segment like "."
// when they resolve a path.
bool is_single_dot(std::string_view s) { return s == "." || detail::ascii_iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || detail::ascii_iequals(s, ".%2e") || detail::ascii_iequals(s, "%2e.") || detail::ascii_iequals(s, "%2e%2e");
}

/// The origin part of an absolute URL: everything before its path.
std::string_view origin_part(std::string_view url) {
  const auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return url;
  // Starts 3 characters on, behind "://", or the scheme's own slashes would end the search.
  const auto path_start = url.find_first_of("/?#", scheme_end + 3);
  return path_start == std::string_view::npos ? url : url.substr(0, path_start);
}

}  // namespace

// Replaces the base's path instead of extending it: only the origin of base_url is kept. Dot
// segments are resolved here, so "/a/../b" gives "/b", and ".." at the root has nothing to remove
// and stays there.
std::string with_path(std::string_view base_url, std::string_view path) {
  // Tabs and line breaks are dropped before parsing, as the URL parser does.
  std::string input;
  input.reserve(path.size());
  for (const char c : path) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  std::vector<std::string> segments;
  std::string buffer;
  std::size_t i = 0;
  // One leading separator is skipped, because the output loop puts a slash before each segment;
  // otherwise "/a" would come out as "//a".
  if (!input.empty() && (input[0] == '/' || input[0] == '\\')) i = 1;
  for (;; ++i) {
    const bool at_end = i >= input.size();
    const char c = at_end ? '\0' : input[i];
    if (at_end || c == '/' || c == '\\') {
      if (is_double_dot(buffer)) {
        if (!segments.empty()) segments.pop_back();
        // A path ending in a dot segment names a folder, so an empty last segment keeps its
        // closing slash: "/a/b/.." becomes "/a/".
        if (at_end) segments.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (at_end) segments.emplace_back();
      } else {
        segments.push_back(std::move(buffer));
      }
      // A moved-from string has an unspecified value, so it is cleared before the next segment is
      // collected.
      buffer.clear();
      if (at_end) break;
      continue;
    }
    const auto byte = static_cast<unsigned char>(c);
    if (in_path_set(byte)) {
      percent_encode_byte(buffer, byte);
    } else {
      buffer += c;
    }
  }
  std::string out(origin_part(base_url));
  for (const auto& segment : segments) {
    out += '/';
    out += segment;
  }
  if (segments.empty()) out += '/';
  return out;
}

namespace {

// Form encoding differs from the path's: a space becomes "+", and bytes other than ASCII letters,
// digits and * - . _ are escaped. "é" in UTF-8 becomes "%C3%A9".
void form_encode(std::string& out, std::string_view text) {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '*' || c == '-' ||
        c == '.' || c == '_') {
      out += c;
    } else if (c == ' ') {
      out += '+';
    } else {
      percent_encode_byte(out, byte);
    }
  }
}

}  // namespace

void append_query_pair(std::string& url, std::string_view key, std::string_view value) {
  const auto question = url.find('?');
  if (question == std::string::npos) {
    url += '?';
  } else if (question + 1 != url.size()) {
    url += '&';
  }
  form_encode(url, key);
  url += '=';
  form_encode(url, value);
}

PreparedRequest& PreparedRequest::query(std::string_view key, std::string_view value) {
  if (auto* r = request()) append_query_pair(r->url, key, value);
  return *this;
}

PreparedRequest& PreparedRequest::header(std::string name, std::string value, Sensitivity sensitivity) {
  auto* r = request();
  // Once the builder has failed, further calls change nothing, so the first error is the one
  // reported.
  if (r == nullptr) return *this;
  if (!is_usable_header_value(value)) {
    // Only the header's name is kept: its value may be a secret.
    return fail(HttpError(HttpError::Kind::Builder, "invalid value of header " + name));
  }
  r->headers.push_back(HttpHeader{std::move(name), std::move(value), sensitivity});
  return *this;
}

PreparedRequest& PreparedRequest::timeout(runtime::Clock::Duration limit) {
  if (auto* r = request()) r->timeout = limit;
  return *this;
}

PreparedRequest& PreparedRequest::json_body(std::string json) {
  auto* r = request();
  if (r == nullptr) return *this;
  bool has_type = false;
  for (const auto& header : r->headers) {
    if (detail::ascii_iequals(header.name, "content-type")) has_type = true;
  }
  // A content-type set earlier is kept. header() appends without looking for duplicates, so a
  // caller's own type has to be set before this call.
  if (!has_type) r->headers.push_back(HttpHeader{"content-type", "application/json", Sensitivity::Plain});
  r->body = std::move(json);
  return *this;
}

PreparedRequest::~PreparedRequest() {
  // Covers a request that is dropped without being sent. An error state has nothing to wipe here,
  // as fail() did that when it replaced the request.
  if (auto* r = request()) wipe(*r);
}

PreparedRequest& PreparedRequest::body(std::string bytes, std::string content_type) {
  auto* r = request();
  if (r == nullptr) return *this;
  // Unlike json_body, this replaces every content-type set so far, so that exactly one describes
  // the new bytes.
  std::erase_if(r->headers, [](const HttpHeader& h) { return detail::ascii_iequals(h.name, "content-type"); });
  r->headers.push_back(HttpHeader{"content-type", std::move(content_type), Sensitivity::Plain});
  r->body = std::move(bytes);
  return *this;
}

PreparedRequest& PreparedRequest::streamed_body(StreamedBody body) {
  auto* r = request();
  if (r == nullptr) return *this;
  // Drops a body set before, so that the stream takes its place. No content-type is added; the
  // caller sets one with header().
  r->body.reset();
  r->streamed_body = std::make_shared<StreamedBody>(std::move(body));
  return *this;
}

PreparedRequest& PreparedRequest::fail(HttpError error) {
  if (auto* r = request()) {
    wipe(*r);
    // Moved to a local first: assigning m_state destroys the request that r points to, and its URL
    // with it.
    std::string url = std::move(r->url);
    m_state = std::move(error).with_url(std::move(url));
  }
  return *this;
}

// Callable only on an rvalue, since it moves the request or the error out; the builder is not
// meant to be used again afterwards.
std::expected<HttpRequest, HttpError> PreparedRequest::take() && {
  if (auto* error = std::get_if<HttpError>(&m_state)) return std::unexpected(std::move(*error));
  return std::move(std::get<HttpRequest>(m_state));
}

runtime::Async<std::expected<HttpResponse, ClientError>> send_prepared(PreparedRequest request) {
  HttpClient client = request.client();
  auto ready = std::move(request).take();
  // A fault made while building is reported as a transport error too, and nothing is sent.
  if (!ready) co_return std::unexpected(ClientError::transport(std::move(ready).error()));
  auto response = co_await client.send(std::move(*ready));
  if (!response) co_return std::unexpected(ClientError::transport(std::move(response).error()));
  co_return std::move(*response);
}

namespace {

/// Reads the body of a 200 answer into `body` (see read_limited_body); on
/// failure `body` keeps what was read, for the caller to wipe or drop.
runtime::Async<std::expected<void, ClientError>> read_body_into(HttpResponse response, std::size_t limit,
                                                                AnnouncedLength check, std::string& body) {
  if (response.status() != 200) co_return std::unexpected(ClientError::status(response.status()));
  if (const auto announced = response.content_length();
      check == AnnouncedLength::Checked && announced && *announced > limit) {
    co_return std::unexpected(ClientError::response_too_large());
  }
  for (;;) {
    // Asking for one byte more than the room left is enough to see a body
    // cross the limit, without ever holding more than limit + 1 bytes.
    const std::size_t room = limit - body.size();
    // One read asks for at most 1 MiB. With a limit of 10 and 10 bytes read, room is 0 and ask is
    // 1: a read of 0 bytes ends the body within the limit, while 1 more byte makes 11 and fails.
    const std::size_t ask = room >= (std::size_t{1} << 20) ? (std::size_t{1} << 20) : room + 1;
    auto got = co_await response.read_some(body, ask);
    if (!got) co_return std::unexpected(ClientError::transport(std::move(got).error()));
    if (*got == 0) break;
    if (body.size() > limit) co_return std::unexpected(ClientError::response_too_large());
  }
  co_return std::expected<void, ClientError>();
}

}  // namespace

runtime::Async<std::expected<std::string, ClientError>> read_limited_body(HttpResponse response, std::size_t limit,
                                                                         AnnouncedLength check) {
  // Grows as the body arrives and is not wiped on failure, so answers carrying tokens go through
  // send_for_secret_body instead.
  std::string body;
  auto read = co_await read_body_into(std::move(response), limit, check, body);
  if (!read) co_return std::unexpected(std::move(read).error());
  co_return body;
}

runtime::Async<std::expected<std::string, ClientError>> send_for_secret_body(PreparedRequest request,
                                                                            std::size_t limit) {
  auto response = co_await send_prepared(std::move(request));
  if (!response) co_return std::unexpected(std::move(response).error());
  // Sized once for the whole limit (never more than limit + 1 bytes are
  // held), so the body is never moved to a larger buffer, leaving the old
  // one with a token in it unwiped.
  std::string body = secret_body_buffer(limit + 1);
  auto read = co_await read_body_into(std::move(*response), limit, AnnouncedLength::Checked, body);
  if (!read) {
    // Even a partial answer may hold part of a token. On success the body passes to the caller,
    // and wiping it becomes the caller's task.
    wipe_string(body);
    co_return std::unexpected(std::move(read).error());
  }
  co_return body;
}

// The reader's own message is not copied, so anything it quotes from a secret answer stays out of
// the user text and the log. Only the record's name and the location remain.
ClientError secret_answer_fault(const protocol::json::ReadError& error, std::string_view record) {
  protocol::json::ReadError named;
  named.message = "invalid ";
  named.message += record;
  named.location = error.location;
  return ClientError::invalid_response(std::move(named));
}

runtime::Async<std::expected<std::string, ClientError>> send_for_body(PreparedRequest request, std::size_t limit) {
  auto response = co_await send_prepared(std::move(request));
  if (!response) co_return std::unexpected(std::move(response).error());
  co_return co_await read_limited_body(std::move(*response), limit);
}

}  // namespace veska::client_core
