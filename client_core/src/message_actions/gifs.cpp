/*
 * Builds the requests for the server's GIF endpoints and checks the pages that come back. Listing
 * may wait first in load_gif_catalog, then goes through list_gifs, where gif_page_ok must accept
 * the decoded page before a caller sees it. The writes put an address from gif_path into a Call
 * and hand it to endpoint::send_write. Sending a GIF to a room takes two requests in a fixed
 * order: the GIF is attached under an id made here, then a message carrying that id goes out.
 */
#include "veska/client_core/message_actions/gifs.hpp"

#include <openssl/rand.h>

#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/base/verify.hpp"
#include "veska/client_core/communities/community_operations.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/protocol/url.hpp"

namespace veska::client_core::message_actions {

namespace json = protocol::json;
using endpoint::Call;

namespace {

// The suffix is appended as it stands, so it must bring its own slash: "/report" ends the path in
// the id followed by /report, and an empty suffix addresses the GIF itself.
std::string gif_path(const protocol::Uuid& gif, std::string_view suffix) {
  std::string path = "/api/v1/gifs/";
  gif.append_to(path);
  path += suffix;
  return path;
}

bool is_https_with_host(std::string_view text) {
  const auto url = protocol::Url::parse(text);
  return url && url->scheme() == "https" && !url->host().serialized().empty();
}

// Other and a value outside the enumerators both reach the last return, so a name always comes
// back. With no default label, a compiler that warns about switches can point out a newly added
// reason.
std::string_view reason_name(GifReportReason reason) {
  switch (reason) {
    case GifReportReason::Spam: return "spam";
    case GifReportReason::Inappropriate: return "inappropriate";
    case GifReportReason::Other: break;
  }
  return "other";
}

}  // namespace

// The table is built on the first call and lives until the program ends, so the returned reference
// stays valid. The JSON key "public" maps to is_public because public is a C++ keyword.
const json::RecordDesc& GifEntry::json_record() {
  static const json::RecordDesc desc("Entry", {
      json::required("file", &GifEntry::file),
      json::required("public", &GifEntry::is_public),
      json::required("saved", &GifEntry::saved),
      json::defaulted("attribution", &GifEntry::attribution, json::WhenEmpty::Skip),
  });
  return desc;
}

// One bad entry rejects the whole page rather than being dropped from it. An empty page passes,
// and so does one of exactly k_gif_page_max entries.
bool gif_page_ok(const std::vector<GifEntry>& page) {
  if (page.size() > k_gif_page_max) return false;
  for (const auto& entry : page) {
    if (!entry.file.is_valid() || entry.file.media_type != "video/mp4") return false;
    // Attribution may be missing, but once present both of its links must be https with a host;
    // one good link is not enough.
    if (entry.attribution &&
        (!is_https_with_host(entry.attribution->source_url) || !is_https_with_host(entry.attribution->license_url))) {
      return false;
    }
  }
  return true;
}

runtime::Async<std::expected<std::vector<GifEntry>, ClientError>> list_gifs(ApiClient api, session::Session session,
                                                                           std::string q, std::string view,
                                                                           std::uint32_t offset) {
  // No method is set, so the Call's default applies. The offset travels as decimal text, so 40 is
  // sent as "40".
  Call call{.path = "/api/v1/gifs",
            .query = {{"q", std::move(q)}, {"view", std::move(view)}, {"offset", std::to_string(offset)}},
            .limit = k_gif_page_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  co_return endpoint::decode_checked<std::vector<GifEntry>>(body, k_bad_messaging_answer, gif_page_ok);
}

// Debounce::No goes straight to the request; the result and any error are those of list_gifs.
runtime::Async<std::expected<std::vector<GifEntry>, ClientError>> load_gif_catalog(
    std::shared_ptr<runtime::Clock> clock, ApiClient api, session::Session session, std::string q, std::string view,
    std::uint32_t offset, Debounce debounce) {
  if (debounce == Debounce::Yes) {
    // The deadline is taken from the same clock that delay_until waits on, so a substituted clock
    // governs both. The wait comes before the request, so a task dropped during it has sent
    // nothing.
    const auto until = clock->now() + k_gif_search_pause;
    co_await runtime::delay_until(clock, until);
  }
  co_return co_await list_gifs(std::move(api), std::move(session), std::move(q), std::move(view), offset);
}

// The caller chooses the attachment id and sends it along, so it knows the id without reading it
// from the answer; success carries no value.
runtime::Async<std::expected<void, ClientError>> attach_gif(ApiClient api, session::Session session, protocol::Uuid gif,
                                                           protocol::Uuid attachment) {
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  writer.key("id");
  writer.string(attachment.to_string());
  writer.end_object();
  // The writer appends into body, so the object has to be closed before the string is moved into
  // the call.
  Call call{.method = HttpMethod::Post, .path = gif_path(gif, ""), .json_body = std::move(body)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

// Uses the same path as attach_gif, and only the method tells the two apart: PUT here, POST there.
// The body states the wanted value instead of toggling, so repeating a call asks for the same
// state again.
runtime::Async<std::expected<void, ClientError>> save_gif(ApiClient api, session::Session session, protocol::Uuid gif,
                                                         bool saved) {
  Call call{.method = HttpMethod::Put,
            .path = gif_path(gif, ""),
            .json_body = saved ? std::string(R"({"saved":true})") : std::string(R"({"saved":false})")};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

runtime::Async<std::expected<void, ClientError>> report_gif(ApiClient api, session::Session session, protocol::Uuid gif,
                                                           GifReportReason reason, std::string comment) {
  std::string body;
  json::Writer writer(body);
  writer.begin_object();
  writer.key("reason");
  writer.string(reason_name(reason));
  // The key is written even when the comment is empty, so the body has the same two keys for each
  // report.
  writer.key("comment");
  writer.string(comment);
  writer.end_object();
  Call call{.method = HttpMethod::Post, .path = gif_path(gif, "/report"), .json_body = std::move(body)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

protocol::Uuid random_uuid() {
  protocol::Uuid::Bytes bytes{};
  // Without random bytes no identifier can be trusted to be unique.
  VESKA_VERIFY(RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) == 1);
  // Keeps the low four bits random and sets the high four to UUID version 4: 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);
  // Keeps the low six bits random and sets the top two to binary 10, the standard UUID variant:
  // 0xFF becomes 0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);
  return protocol::Uuid(bytes);
}

runtime::Async<std::expected<protocol::Uuid, ClientError>> send_gif(ApiClient api, session::Session session,
                                                                    protocol::Uuid gif, GifTarget target) {
  const protocol::Uuid attachment = random_uuid();
  // The api and session are passed without a move because the room message below needs them again.
  // An error ends the function here, so no message is sent for an attachment that failed.
  VESKA_CO_TRY(co_await attach_gif(api, session, gif, attachment));
  const auto* room = std::get_if<GifTarget::Room>(&target.value);
  // For a target other than a room no message is sent here; the caller gets the attachment id
  // back. The pointer stays valid across the later wait because target lives in the coroutine's
  // own frame.
  if (room == nullptr) co_return attachment;
  communities::OutgoingRoomMessage message;
  // The message gets its own random id, separate from the attachment's.
  message.client_message_id = random_uuid();
  message.attachments = {attachment};
  message.link_preview = false;
  // A failure here is returned in place of the id, and a repeated call starts over with two new
  // ids.
  VESKA_CO_TRY(co_await communities::send_room_message(std::move(api), std::move(session), room->id,
                                                       std::move(message)));
  co_return attachment;
}

}  // namespace veska::client_core::message_actions
