/*
 * Builds and sends the requests that change messages, reading positions, pins, scheduled messages,
 * presence and typing. Most functions fill a Call with a path and often a JSON body from
 * json_object, then leave sending and error handling to send_write. acknowledge_reaction instead
 * prepares the request and judges the HTTP status itself. The reading mark and pin tasks run their
 * write first and then fetch the reading state, so the caller gets the state as read after the
 * change.
 */
#include "veska/client_core/message_actions/message_writes.hpp"

#include <utility>

#include "session/endpoint_call.hpp"
#include "thread_paths.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/message_actions/thread_operations.hpp"

namespace veska::client_core::message_actions {

using endpoint::Call;
using endpoint::send_write;
namespace json = protocol::json;

namespace {

// Addresses one scheduled message below its thread, for editing and deleting; creating one posts
// to the thread's "/scheduled" path without an id.
std::string scheduled_path(const ForwardThread& thread, const Uuid& scheduled) {
  std::string path = thread_path(thread);
  path += "/scheduled/";
  scheduled.append_to(path);
  return path;
}

/// A compact JSON object written by `fill` between its braces.
template <class Fill>
std::string json_object(Fill fill) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  // The callback runs to its end before this function returns, so the lambdas passed in may
  // capture a coroutine's locals by reference.
  fill(writer);
  writer.end_object();
  return out;
}

// An absent position is written as an explicit null and the key is never left out. A present one
// goes out as a JSON string, not as a number.
void write_position(json::Writer& writer, std::string_view key, const std::optional<Position>& position) {
  writer.key(key);
  if (position) {
    writer.string(position->to_string());
  } else {
    writer.null();
  }
}

void write_uuid(json::Writer& writer, std::string_view key, const Uuid& id) {
  writer.key(key);
  writer.string(id.to_string());
}

void write_flag(json::Writer& writer, std::string_view key, bool value) {
  writer.key(key);
  writer.boolean(value);
}

// The content is always written, the other three only when set. For link_preview unset and false
// are different: false gives {"content":"hi","link_preview":false}, unset gives {"content":"hi"}.
std::string edit_body(const MessageAction::Edit& edit) {
  return json_object([&](json::Writer& writer) {
    writer.key("content");
    writer.string(edit.content);
    if (edit.attachments) json::serialize_field(writer, "attachments", *edit.attachments);
    if (edit.link_preview) write_flag(writer, "link_preview", *edit.link_preview);
    if (edit.extras) json::serialize_field(writer, "extras", *edit.extras);
  });
}

// Maps each action to its own request: an edit puts a body on the message path, a removal uses the
// same path with DELETE and a query, and a reaction goes to the "/reaction" path below the
// message.
Call message_action_call(const ForwardThread& thread, const Uuid& message, const MessageAction& action) {
  if (const auto* edit = std::get_if<MessageAction::Edit>(&action.value)) {
    return Call{.method = HttpMethod::Put, .path = message_path(thread, message, ""), .json_body = edit_body(*edit)};
  }
  if (const auto* removal = std::get_if<MessageAction::Delete>(&action.value)) {
    // The pair is always sent, also for a deletion for everyone.
    return Call{.method = HttpMethod::Delete,
                .path = message_path(thread, message, ""),
                .query = {{"only_for_me", removal->only_for_me ? "true" : "false"}}};
  }
  // Edit and Delete are ruled out above, so React is expected here. std::get throws for anything
  // else, so a new kind of action needs its own branch before this line.
  const auto& react = std::get<MessageAction::React>(action.value);
  return Call{.method = HttpMethod::Put,
              .path = message_path(thread, message, "/reaction"),
              .json_body = json_object([&](json::Writer& writer) {
                writer.key("emoji");
                writer.string(react.emoji);
                // Adding and taking back a reaction are the same PUT and differ only in this flag.
                write_flag(writer, "enabled", react.enabled);
              })};
}

}  // namespace

Write apply_message_action(ApiClient api, session::Session session, ForwardThread thread, Uuid message, MessageAction action) {
  Call call = message_action_call(thread, message, action);
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// The end of the range travels in the query string, and the DELETE is given no body.
Write clear_dm_history(ApiClient api, session::Session session, DmKey conversation, Position through) {
  std::string path = "/api/v1/social/dm/" + conversation.to_string() + "/history";
  Call call{.method = HttpMethod::Delete, .path = std::move(path), .query = {{"through", through.to_string()}}};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// Both keys are always in the body, each null when its position is empty. Nothing here compares
// position with expected; both are passed on as given.
Write set_reading_mark(ApiClient api, session::Session session, ForwardThread thread, std::optional<Position> position,
                       std::optional<Position> expected) {
  Call call{.method = HttpMethod::Put,
            .path = thread_suffix(thread, "/reading"),
            .json_body = json_object([&](json::Writer& writer) {
              write_position(writer, "position", position);
              write_position(writer, "expected", expected);
            })};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// The message id goes into the body and not into the path. Pinning and unpinning use the same
// request with enabled true or false.
Write set_message_pin(ApiClient api, session::Session session, ForwardThread thread, Uuid message, bool shared, bool enabled) {
  Call call{.method = HttpMethod::Put,
            .path = thread_suffix(thread, "/message-pins"),
            .json_body = json_object([&](json::Writer& writer) {
              write_uuid(writer, "message", message);
              write_flag(writer, "shared", shared);
              write_flag(writer, "enabled", enabled);
            })};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// The position is mandatory here, so although write_position takes an optional, its null branch is
// not reached. The path is "/read", while the reading mark uses "/reading".
Write mark_read(ApiClient api, session::Session session, ForwardThread thread, Position position) {
  Call call{.method = HttpMethod::Put,
            .path = thread_suffix(thread, "/read"),
            .json_body = json_object([&](json::Writer& writer) { write_position(writer, "position", position); })};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

Write acknowledge_reaction(ApiClient api, session::Session session, ReactionTarget target) {
  // serialize_fields writes keys and values without braces, which is why it can run inside
  // json_object.
  Call call{.method = HttpMethod::Put,
            .path = "/api/v1/social/reaction-inbox",
            .json_body = json_object([&](json::Writer& writer) { ReactionTarget::serialize_fields(target, writer); })};
  VESKA_CO_ASSIGN_OR_RETURN(PreparedRequest request,
                            co_await endpoint::prepare(std::move(api), std::move(session), std::move(call)));
  // The address has to be copied before the request is moved into the send below, since the error
  // further down names it. Without an underlying request it stays empty.
  std::string url = request.request() != nullptr ? request.request()->url : std::string();
  VESKA_CO_ASSIGN_OR_RETURN(const std::uint16_t status, co_await session::send_for_status(std::move(request)));
  // The acknowledgement counts anything but a client or server error as
  // done; those are the HTTP client's own status error, not a Status.
  if (status >= 400 && status <= 599) {
    co_return std::unexpected(
        ClientError::transport(HttpError(HttpError::Kind::Status, {}, status).with_url(std::move(url))));
  }
  co_return std::expected<void, ClientError>();
}

runtime::Async<std::expected<ReadingState, ClientError>> reading_mark_task(ApiClient api, session::Session session,
                                                                           ForwardThread thread,
                                                                           std::optional<Position> position,
                                                                           std::optional<Position> expected) {
  // The arguments are copied here because the fetch needs them again. A failed write returns its
  // error and skips the fetch.
  VESKA_CO_TRY(co_await set_reading_mark(api, session, thread, position, expected));
  // An error from this fetch is returned as well, although the write has already succeeded, so an
  // error from the task does not prove that the mark is unchanged.
  co_return co_await fetch_reading_state(std::move(api), std::move(session), std::move(thread), std::nullopt);
}

// Follows the same order as reading_mark_task: the state is fetched only after the pin request
// succeeded, and an error can come from either step.
runtime::Async<std::expected<ReadingState, ClientError>> message_pin_task(ApiClient api, session::Session session,
                                                                          ForwardThread thread, Uuid message,
                                                                          bool shared, bool enabled) {
  VESKA_CO_TRY(co_await set_message_pin(api, session, thread, message, shared, enabled));
  co_return co_await fetch_reading_state(std::move(api), std::move(session), std::move(thread), std::nullopt);
}

Write set_presence(ApiClient api, session::Session session, dm::Presence state, PreserveDesktopActivity preserve) {
  Call call{.method = HttpMethod::Put,
            .path = "/api/v1/social/presence",
            .json_body = json_object([&](json::Writer& writer) {
              writer.key("state");
              // The trait writes only the value, so the key must come first.
              json::Traits<dm::Presence>::write(writer, state);
              // The key is sent only as true; for No it is left out rather than written as false.
              if (preserve == PreserveDesktopActivity::Yes) write_flag(writer, "preserve_desktop_activity", true);
            })};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// Reduces the outcome to true or false, so a caller that needs the reason for a failure must use
// set_presence.
runtime::Async<bool> presence_task(ApiClient api, session::Session session, dm::Presence state, PreserveDesktopActivity preserve) {
  const auto result = co_await set_presence(std::move(api), std::move(session), state, preserve);
  co_return result.has_value();
}

// Starting and stopping share one request; a stop is sent as {"typing":false}.
Write send_typing(ApiClient api, session::Session session, ForwardThread thread, bool typing) {
  Call call{.method = HttpMethod::Put,
            .path = thread_suffix(thread, "/typing"),
            .json_body = json_object([&](json::Writer& writer) { write_flag(writer, "typing", typing); })};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// The caller picks the id, which is sent as "id" next to the time and the message.
Write schedule_message(ApiClient api, session::Session session, ForwardThread thread, Uuid client_id, ScheduleTime when,
                       dm::OutgoingMessage message) {
  Call call{.method = HttpMethod::Post,
            .path = thread_suffix(thread, "/scheduled"),
            .json_body = json_object([&](json::Writer& writer) {
              write_uuid(writer, "id", client_id);
              // This call writes its own "when" key, unlike the message below, whose key has to be
              // written by hand first.
              ScheduleTime::serialize_field(writer, when);
              writer.key("message");
              dm::OutgoingMessage::serialize(message, writer);
            })};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// Text and time are both sent on each edit, so a caller that changes only the time must pass the
// current text again.
Write edit_scheduled_message(ApiClient api, session::Session session, ForwardThread thread, Uuid scheduled_id,
                             std::string content, ScheduleTime when) {
  Call call{.method = HttpMethod::Patch,
            .path = scheduled_path(thread, scheduled_id),
            .json_body = json_object([&](json::Writer& writer) {
              writer.key("content");
              writer.string(content);
              ScheduleTime::serialize_field(writer, when);
            })};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

// The path alone names what is deleted; there is neither query nor body.
Write delete_scheduled_message(ApiClient api, session::Session session, ForwardThread thread, Uuid scheduled_id) {
  Call call{.method = HttpMethod::Delete, .path = scheduled_path(thread, scheduled_id)};
  co_return co_await send_write(std::move(api), std::move(session), std::move(call));
}

}  // namespace veska::client_core::message_actions
