/*
 * Reads the account's saved drafts and stores a draft for one thread. Reading decodes the answer
 * through the descriptors here and passes it on only if `drafts_ok` accepts the whole list.
 * Storing writes the JSON body by hand and sends it as a PUT to the thread's draft path.
 */
#include "veska/client_core/drafts/drafts.hpp"

#include <algorithm>
#include <utility>

#include "message_actions/thread_paths.hpp"
#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/protocol/content_rules.hpp"

namespace veska::client_core::drafts {

using endpoint::Call;

const json::EnumDesc& json_enum(json::Tag<DraftScope>) {
  static const json::EnumDesc desc("DraftScope", {"dm", "room"});
  return desc;
}

const json::RecordDesc& DraftEntry::json_record() {
  static const json::RecordDesc desc("DraftEntry", {
      json::required("scope", &DraftEntry::scope),
      json::required("thread_id", &DraftEntry::thread_id),
      json::required("content", &DraftEntry::content),
      json::required("updated_at_ms", &DraftEntry::updated_at_ms),
  });
  return desc;
}

const json::RecordDesc& DraftList::json_record() {
  static const json::RecordDesc desc("DraftList", {json::required("drafts", &DraftList::drafts)});
  return desc;
}

// Any single bad entry refuses the list, and an empty list passes. The length is counted in bytes,
// and a draft of nothing but white space is refused.
bool drafts_ok(const std::vector<DraftEntry>& drafts) {
  if (drafts.size() > 200) return false;
  return std::all_of(drafts.begin(), drafts.end(), [](const DraftEntry& entry) {
    return entry.content.size() <= protocol::k_message_text_max_bytes &&
           !protocol::trim_white_space(entry.content).empty() && entry.updated_at_ms >= 0;
  });
}

runtime::Async<std::expected<std::vector<DraftEntry>, ClientError>> fetch_drafts(ApiClient api,
                                                                                session::Session session) {
  Call call{.path = "/api/v1/social/drafts", .limit = k_drafts_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  // The check sees the list before it is unwrapped, so a failed check returns the error and no
  // partial drafts.
  VESKA_CO_ASSIGN_OR_RETURN(DraftList list, endpoint::decode_checked<DraftList>(
                                                body, message_actions::k_bad_messaging_answer,
                                                [](const DraftList& l) { return drafts_ok(l.drafts); }));
  co_return std::move(list.drafts);
}

// `content` is sent as given; the rules of `drafts_ok` are applied to fetched drafts only.
runtime::Async<std::expected<void, ClientError>> put_draft(ApiClient api, session::Session session,
                                                           message_actions::ForwardThread thread, std::string content,
                                                           std::int64_t updated_at_ms) {
  std::string body;
  // The writer fills `body` through a reference, so `body` may be moved into the call only after
  // the object is closed.
  json::Writer writer(body);
  writer.begin_object();
  writer.key("content");
  writer.string(content);
  writer.key("updated_at_ms");
  writer.signed_integer(updated_at_ms);
  writer.end_object();
  Call call{.method = HttpMethod::Put,
            .path = message_actions::thread_suffix(thread, "/draft"),
            .json_body = std::move(body)};
  co_return co_await endpoint::send_write(std::move(api), std::move(session), std::move(call));
}

}  // namespace veska::client_core::drafts
