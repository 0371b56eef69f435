// The fake chat service: request routing, the state behind the routes, and
// the JSON it reads and writes, by hand (the kit uses no JSON library).

#include "veska/testing/fake_chat_service.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <utility>

#include <openssl/evp.h>

#include "veska/testing/loopback.hpp"
#include "fake_community_routes.hpp"
#include "fake_gif_routes.hpp"
#include "fake_json.hpp"

namespace veska::testing::fake_json {

// EVP_Digest reports how many bytes it wrote, 32 for SHA-256, and each becomes two lower-case
// digits with the high half first: the byte 0x0F gives "0f". The array has room for the largest
// digest the library knows, so only the reported length may be read.
std::string sha256_hex(std::string_view bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  constexpr std::string_view k_digits = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(k_digits[digest[i] >> 4]);
    out.push_back(k_digits[digest[i] & 0x0F]);
  }
  return out;
}

}  // namespace veska::testing::fake_json

namespace veska::testing {
namespace {

constexpr std::string_view k_conversations = "/api/v1/dm/conversations";
constexpr std::string_view k_blocks = "/api/v1/social/blocks";
/// The thread path of a direct conversation, which message actions use.
constexpr std::string_view k_social_dm = "/api/v1/social/dm/";
// The page size shared by the conversation list, history, events, blocks and the change feed. The
// reading state derives its window from it as well, so changing it moves that arithmetic too.
constexpr std::size_t k_page_rows = 50;
constexpr std::size_t k_preview_chars = 120;

using namespace fake_json;

// ---- requests ----

/// A position of the client's queries: decimal digits, no sign; none otherwise.
std::optional<std::int64_t> parse_position(std::string_view text) {
  // At most 18 digits are accepted, because 999999999999999999 still fits in 64 signed bits; the
  // multiplication below therefore cannot overflow. An empty text is refused here, since the loop
  // alone would turn it into 0.
  if (text.empty() || text.size() > 18) return std::nullopt;
  std::int64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<std::string> header_value(const RecordedRequest& request, std::string_view name) {
  for (const auto& [key, value] : request.headers) {
    // Only the header's own letters are lowered, so callers must pass the name in lower case, as
    // send does with "x-idempotency-key". The first header that matches wins.
    if (key.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < key.size() && same; ++i) {
      const char a = key[i] >= 'A' && key[i] <= 'Z' ? static_cast<char>(key[i] - 'A' + 'a') : key[i];
      same = a == name[i];
    }
    if (same) return value;
  }
  return std::nullopt;
}

Response json_answer(int status, std::string body) {
  return Response{.status = status, .headers = {{"Content-Type", "application/json"}}, .chunks = {std::move(body)}};
}
Response empty_answer(int status) { return Response{.status = status}; }

std::string_view contact_name(ChatContact contact) {
  switch (contact) {
    case ChatContact::Ready: return "ready";
    case ChatContact::Pending: return "pending";
    case ChatContact::BlockedByYou: return "blocked_by_you";
    case ChatContact::BlockedByPeer: return "blocked_by_peer";
  }
  return "ready";
}

/// The first `limit` Unicode scalar values of a UTF-8 text.
std::string first_chars(std::string_view text, std::size_t limit) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on the
    // first byte of a character and never inside one. With a limit of 2, "añb" is four bytes long
    // and is cut at index 3, which leaves "añ".
    if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
    if (count++ == limit) return std::string(text.substr(0, i));
  }
  return std::string(text);
}

// Strips spaces, tabs and line feeds and lowers the ASCII letters. Letters outside ASCII stay as
// written, so a search for them has to match their case.
std::string lowered_trimmed(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n')) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

// ---- the state ----

struct FakeChatService::State {
  struct Conversation {
    std::string peer;
    ChatContact contact = ChatContact::Ready;
  };
  struct Faults {
    // Faults are used from the front. Each entry serves as many requests as its times says and is
    // then removed, after which the next entry applies.
    std::deque<ChatFault> script;
  };

  LoopbackServer* server = nullptr;
  std::string own;

  // Guards the fields that requests and tests share. It is not recursive: the serve functions and
  // the public methods lock it, while helpers such as store, store_upload, changed and shown
  // expect it to be held already. The server pointer and the own account are set before the
  // handlers are installed and are read without it.
  mutable std::mutex mutex;
  // The history search's requests and page size.
  std::vector<FakeChatService::SearchRequest> search_asked;
  std::size_t search_page_size = 50;
  // The library's counts and thumbnails.
  bool material_voices = true;
  std::size_t material_asked = 0;
  std::size_t thumbnail_asked = 0;
  // Keyed by account id. The peer of every conversation and every blocked account must have an
  // entry, because the writers dereference the lookup without a test.
  std::map<std::string, ChatPerson, std::less<>> people;
  std::map<std::string, Conversation, std::less<>> conversations;
  // --- People and public server search ---
  std::vector<std::pair<std::string, std::string>> public_guilds;
  std::size_t people_asked = 0;
  // --- Call privacy ---
  FakeChatService::CallPrivacyRecord call_privacy;
  // Bodies as they arrived, including those that were refused with 400.
  std::vector<std::string> call_privacy_writes;
  std::vector<std::string> call_contact_queries;
  std::size_t discover_asked = 0;
  /// Every message, in position order: the message at index i has position i + 1.
  std::vector<StoredChatMessage> messages;
  // Maps an idempotency key to the position of the message it created, so that a repeated send
  // finds that message again.
  std::map<std::string, std::int64_t, std::less<>> sent_keys;
  /// In id order, as the list's `after` cursor moves.
  std::set<std::string, std::less<>> blocked;
  // Chat waits that were held. Each also has a timeout answer armed, so an entry may have been
  // answered already; held_waits counts the others.
  std::vector<PendingAnswer> waits;
  std::map<ChatRoute, Faults> faults;
  // -- link and invitation previews: answers by link or code, requests counted --
  std::map<std::string, std::string, std::less<>> link_previews;
  std::map<std::string, std::string, std::less<>> invitation_previews;
  std::map<std::string, std::size_t, std::less<>> link_preview_asked;
  std::map<std::string, std::size_t, std::less<>> invitation_preview_asked;
  // The one number behind the direct version. changed() raises it, and direct_digest turns it into
  // the text clients compare.
  std::uint64_t revision = 1;
  // The clock of the stored messages, not the real time. Every stored message takes the present
  // value and moves it on by one second, so the second message is stamped 1000 ms after the first
  // and the stamps are the same in each run.
  std::int64_t now_ms = 1'760'000'000'000;
  std::chrono::milliseconds wait_timeout{20000};
  std::size_t frames_pushed = 0;
  // -- typing and presence recorders --
  std::vector<FakeChatService::PresenceSignal> presence_signals;
  std::vector<FakeChatService::TypingSignal> typing_signals;
  int signal_refusal_status = 0;
  // How many further signals are refused with the status above; it counts down to 0.
  std::size_t signal_refusals = 0;
  // -- message actions and history deletion --
  std::map<std::string, std::int64_t, std::less<>> hidden_through;
  // -- message pins --
  std::map<std::string, std::vector<FakeChatService::StoredPin>, std::less<>> pins;
  std::size_t pin_requests = 0;
  // Who reacted: (message id, emoji) → the answer's JSON; requests received.
  std::map<std::pair<std::string, std::string>, std::string> reaction_people;
  std::size_t reaction_people_requests = 0;
  bool can_share_pin = true;
  // -- reading state: per conversation while a test set one --
  struct Reading {
    // Without a record for a conversation, its reading state is answered as entirely read, by
    // reading_state. With one, reading_answer computes the unread messages from this position.
    std::int64_t read_through = 0;
    std::optional<std::int64_t> marked;
  };
  std::map<std::string, Reading, std::less<>> readings;
  std::vector<FakeChatService::ReadPut> read_puts;
  std::vector<FakeChatService::MarkPut> mark_puts;
  std::size_t reading_gets = 0;
  std::vector<std::string> reaction_acknowledgements;
  // -- forwarding --
  std::vector<FakeChatService::ForwardRecord> forwards;
  // Keyed by "kind:id" of the destination, the form that forward() builds from the request body.
  std::map<std::string, int, std::less<>> forward_statuses;
  std::map<std::string, bool, std::less<>> forward_bans;
  int forward_policy_refusal = 0;
  std::size_t forward_policy_refusals = 0;
  std::size_t forward_policy_requests = 0;

  /// POST {thread}/messages/{id}/forward and GET or PUT {thread}/forward-policy;
  /// false for any other request.
  // The account's preferences record and the session's end.
  std::optional<std::string> account_record;
  std::size_t account_gets = 0;
  std::size_t account_puts = 0;
  std::size_t session_deletes = 0;

  // Ends a session or serves the account's preferences, and leaves any other request to the
  // caller. The answers are sent after the mutex is released.
  bool serve_account(const RecordedRequest& request, const PendingAnswer& answer) {
    const std::string_view target = request.target;
    const std::string_view path = target.substr(0, target.find('?'));
    if (path == "/api/v1/session" && request.method == "DELETE") {
      {
        std::lock_guard lock(mutex);
        ++session_deletes;
      }
      answer.answer(empty_answer(204));
      return true;
    }
    if (path != "/api/v1/account/preferences" || (request.method != "GET" && request.method != "PUT")) return false;
    const bool put = request.method == "PUT";
    Response response;
    {
      std::lock_guard lock(mutex);
      ++(put ? account_puts : account_gets);
      // Until a test supplies a record, both methods get 404, so a PUT does not create one. The
      // request is counted all the same.
      if (!account_record) {
        response = empty_answer(404);
      } else if (put) {
        // The body is stored as it came, unparsed, and the next GET returns it byte for byte.
        account_record = request.body;
        response = empty_answer(204);
      } else {
        response = json_answer(200, *account_record);
      }
    }
    answer.answer(std::move(response));
    return true;
  }

  bool serve_forwarding(const RecordedRequest& request, const PendingAnswer& answer) {
    constexpr std::string_view k_social = "/api/v1/social/";
    const std::string_view path = path_of(request.target);
    if (!path.starts_with(k_social)) return false;
    const std::string_view rest = path.substr(k_social.size());
    if (!rest.starts_with("dm/") && !rest.starts_with("room/")) return false;
    // Splits the path after its second segment. "dm/a:b/messages/7/forward" gives the thread
    // "dm/a:b" and the tail "/messages/7/forward"; the thread keeps its kind, and that is the form
    // in which the bans and records are keyed.
    const std::size_t kind_end = rest.find('/');
    const std::size_t thread_end = rest.find('/', kind_end + 1);
    if (thread_end == std::string_view::npos) return false;
    const std::string_view thread = rest.substr(0, thread_end);
    const std::string_view tail = rest.substr(thread_end);
    constexpr std::string_view k_messages = "/messages/";
    constexpr std::string_view k_forward = "/forward";
    if (tail == "/forward-policy" && (request.method == "GET" || request.method == "PUT")) {
      answer.answer(forward_policy(request, thread));
      return true;
    }
    // The length test needs at least one character of id between the two parts.
    // "/messages/forward" begins and ends as required because the parts overlap, but its 17
    // characters are fewer than the 10 and 8 of the parts together, and the subtraction below
    // would wrap around.
    if (request.method != "POST" || !tail.starts_with(k_messages) || !tail.ends_with(k_forward) ||
        tail.size() <= k_messages.size() + k_forward.size()) {
      return false;
    }
    const std::string_view message = tail.substr(k_messages.size(), tail.size() - k_messages.size() - k_forward.size());
    answer.answer(forward(request, thread, message));
    return true;
  }

  Response forward(const RecordedRequest& request, std::string_view thread, std::string_view message) {
    const auto body = JsonReader(request.body).read_document();
    const Json* destination = body && body->kind == Json::Kind::Object ? body->find("destination") : nullptr;
    // Each lookup depends on the one before it: a body that is no object, or a destination that is
    // none, leaves the later pointers null, and one check below then turns every such case into a
    // 400.
    const Json* kind = destination != nullptr && destination->kind == Json::Kind::Object ? destination->find("kind")
                                                                                         : nullptr;
    const Json* id = kind != nullptr ? destination->find("id") : nullptr;
    const Json* client_id = body ? body->find("id") : nullptr;
    if (kind == nullptr || kind->kind != Json::Kind::String || id == nullptr || id->kind != Json::Kind::String ||
        client_id == nullptr || client_id->kind != Json::Kind::String) {
      return empty_answer(400);
    }
    // Flags are optional: a missing member, or one that is not a boolean, counts as false.
    const auto flag = [&](std::string_view key) {
      const Json* value = body->find(key);
      return value != nullptr && value->kind == Json::Kind::Bool && value->flag;
    };
    const Json* comment = body->find("comment");
    FakeChatService::ForwardRecord record{std::string(thread), std::string(message), kind->text + ":" + id->text,
                                          client_id->text, comment != nullptr ? comment->text : std::string(),
                                          flag("hide_author"), flag("hide_caption"), flag("save")};
    std::lock_guard lock(mutex);
    // The status is looked up before the record is moved into the list, since the record holds the
    // key. A refused forward is recorded too, so a test can see the attempt.
    const auto status = forward_statuses.find(record.destination);
    forwards.push_back(std::move(record));
    if (status != forward_statuses.end() && status->second != 200) return json_answer(status->second, "{}");
    std::array<char, 40> copy{};
    // The id of the copy is made from the number of forwards so far: the third one ends in
    // 000000000003. Refused ones count as well, so ids may skip numbers. The text is 36 characters
    // long, which the 40-byte buffer holds with its NUL.
    std::snprintf(copy.data(), copy.size(), "00000000-0000-4000-c000-%012llx",
                  static_cast<unsigned long long>(forwards.size()));
    return json_answer(200, "\"" + std::string(copy.data()) + "\"");
  }

  Response forward_policy(const RecordedRequest& request, std::string_view thread) {
    std::lock_guard lock(mutex);
    ++forward_policy_requests;
    // Scripted refusals come before everything else, so a refused PUT leaves the ban as it was.
    // The request has been counted by then.
    if (forward_policy_refusals > 0) {
      --forward_policy_refusals;
      return json_answer(forward_policy_refusal, "{}");
    }
    if (request.method == "PUT") {
      const auto body = JsonReader(request.body).read_document();
      // The body must be an object with exactly one member, so a client that sends anything beside
      // "blocked" gets a 400. A valid PUT goes on to the common answer below and returns the state
      // it has just set.
      const Json* blocked = body && body->kind == Json::Kind::Object && body->members.size() == 1
                                ? body->find("blocked")
                                : nullptr;
      if (blocked == nullptr || blocked->kind != Json::Kind::Bool) return empty_answer(400);
      forward_bans.insert_or_assign(std::string(thread), blocked->flag);
    }
    const auto found = forward_bans.find(thread);
    const bool blocked = found != forward_bans.end() && found->second;
    return json_answer(200, blocked ? R"({"blocked":true})" : R"({"blocked":false})");
  }
  // -- scheduled messages: by thread, in order; the requests per route --
  std::map<std::string, std::vector<FakeChatService::ScheduledRecord>, std::less<>> scheduled;
  std::map<ChatRoute, std::size_t> scheduled_requests;

  // -- drafts: by "scope:thread", the PUTs as they came, the lists asked for --
  std::map<std::string, FakeChatService::DraftRecord, std::less<>> drafts;
  std::vector<FakeChatService::DraftRecord> draft_puts;
  std::size_t draft_lists = 0;


  /// Records a presence or typing signal and answers it (204, or the
  /// scripted refusal); false for any other request.
  bool serve_signal(const RecordedRequest& request, const PendingAnswer& answer) {
    // The first test lets everything but PUT through to the later handlers. What remains is told
    // apart by path: one fixed path for presence, and any thread path ending in "/typing".
    if (request.method != "PUT") return false;
    const std::string_view path = path_of(request.target);
    constexpr std::string_view k_typing = "/typing";
    const bool presence = path == "/api/v1/social/presence";
    // A conversation's thread path ends with its key; rooms' paths too.
    const bool typing = path.ends_with(k_typing) && path.size() > k_typing.size() + 1;
    if (!presence && !typing) return false;
    const auto body = JsonReader(request.body).read_document();
    const Json* object = body && body->kind == Json::Kind::Object ? &*body : nullptr;
    // A missing body, a body that is no object and a member of another type all read as false; the
    // signal is recorded and answered in each of these cases.
    auto flag = [&](std::string_view key) {
      const Json* value = object != nullptr ? object->find(key) : nullptr;
      return value != nullptr && value->kind == Json::Kind::Bool && value->flag;
    };
    Response response = empty_answer(204);
    {
      std::lock_guard lock(mutex);
      if (presence) {
        const Json* state = object != nullptr ? object->find("state") : nullptr;
        presence_signals.push_back({state != nullptr && state->kind == Json::Kind::String ? state->text : std::string(),
                                    flag("preserve_desktop_activity")});
      } else {
        // Cuts off "/typing" and keeps what follows the last slash: "/api/v1/social/dm/a:b/typing"
        // is recorded as "a:b". The kind of the thread is not kept.
        const std::string_view thread = path.substr(0, path.size() - k_typing.size());
        typing_signals.push_back({std::string(thread.substr(thread.rfind('/') + 1)), flag("typing")});
      }
      // The refusal is decided after the signal was recorded, so refused signals show up in the
      // lists that tests read.
      if (signal_refusals > 0) {
        --signal_refusals;
        response = json_answer(signal_refusal_status, "{}");
      }
    }
    answer.answer(std::move(response));
    return true;
  }

  // -- attachment uploads (PUT /api/v1/files/{id}) --
  struct HeldUpload {
    // A file waiting here is not yet among the uploads, so downloads and message records do not
    // find it until release_upload stores it.
    FakeChatService::StoredUpload upload;
    PendingAnswer answer;
  };
  std::vector<FakeChatService::StoredUpload> uploads;
  std::deque<ChatFault> upload_faults;
  std::size_t upload_requests = 0;
  bool holding_uploads = false;
  bool holding_previews = false;
  std::vector<std::pair<PendingAnswer, Response>> held_previews;
  std::vector<HeldUpload> held_uploads;
  // The largest number held at the same moment. Releasing uploads does not lower it, so a test can
  // check afterwards how many a client sent in parallel.
  std::size_t most_uploads_held = 0;

  /// A query value percent-decoded, "+" as a space; none when malformed.
  static std::optional<std::string> decoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text[i] == '+') {
        out.push_back(' ');
      } else if (text[i] != '%') {
        out.push_back(text[i]);
      } else {
        // A percent sign needs two more characters: in "a%2" the index is 1 and the size 3, so the
        // text is refused, while "a%20b" becomes "a b". decoded_query, in contrast, keeps
        // malformed escapes as they are.
        if (i + 2 >= text.size()) return std::nullopt;
        auto digit = [](char c) -> int {
          if (c >= '0' && c <= '9') return c - '0';
          if (c >= 'a' && c <= 'f') return c - 'a' + 10;
          if (c >= 'A' && c <= 'F') return c - 'A' + 10;
          return -1;
        };
        const int high = digit(text[i + 1]);
        const int low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
      }
    }
    return out;
  }

  /// The media type the service gives a stored file, by its kind or name.
  static std::string_view upload_media_type(const FakeChatService::StoredUpload& upload) {
    // The flags of the upload win over its name, so an animation called "cat.gif" is still
    // reported as video/mp4.
    if (upload.voice) return "audio/vnd.veska.voice";
    if (upload.animation) return "video/mp4";
    // For a name without a dot rfind gives the largest size value. Taking the smaller of that and
    // the length yields an empty extension, where substr would otherwise throw; the file then gets
    // the general type at the end.
    const std::string extension = lowered_trimmed(upload.name.substr(std::min(upload.name.rfind('.'), upload.name.size())));
    if (extension == ".png") return "image/png";
    if (extension == ".jpg" || extension == ".jpeg") return "image/jpeg";
    if (extension == ".gif") return "image/gif";
    if (extension == ".webp") return "image/webp";
    if (extension == ".mp4") return "video/mp4";
    return "application/octet-stream";
  }

  /// Stores the file (replacing an earlier one of its id) and gives its record.
  Response store_upload(FakeChatService::StoredUpload upload) {
    const std::string_view media_type = upload_media_type(upload);
    // Animations and images have a thumbnail. The media type is a view of a literal, so it does
    // not depend on the upload, which is moved away further down.
    const bool thumbnail = upload.animation || media_type.starts_with("image/");
    std::string out = "{";
    write_field(out, "id", upload.id);
    write_field(out, "name", upload.name);
    out += R"(,"size":)" + std::to_string(upload.body.size());
    write_field(out, "media_type", media_type);
    write_field(out, "sha256", sha256_hex(upload.body));
    out += thumbnail ? R"(,"thumbnail":true)" : R"(,"thumbnail":false)";
    // The member appears when the client asked for an inline image, and it is true only if the
    // file can be shown as one: "notes.pdf" sent that way is answered with false.
    if (upload.inline_image) out += thumbnail ? R"(,"inline_image":true)" : R"(,"inline_image":false)";
    out += '}';
    // Ids stay unique: a repeated upload takes the place of the earlier file, in the same
    // position. The record above must be complete by now, since the upload is moved here.
    const auto same = std::find_if(uploads.begin(), uploads.end(), [&](const auto& u) { return u.id == upload.id; });
    if (same != uploads.end()) *same = std::move(upload);
    else uploads.push_back(std::move(upload));
    return json_answer(200, std::move(out));
  }

  /// Serves an upload (stored, refused by the script, or held); false for
  /// any other request.
  bool serve_upload(const RecordedRequest& request, const PendingAnswer& answer) {
    constexpr std::string_view k_files = "/api/v1/files/";
    constexpr std::size_t k_uuid_text = 36;
    const std::string_view path = path_of(request.target);
    if (request.method != "PUT" || !path.starts_with(k_files)) return false;
    const std::string_view id = path.substr(k_files.size());
    Response response;
    {
      std::lock_guard lock(mutex);
      // Counts every PUT under the files path, whether it is stored, held or refused.
      ++upload_requests;
      std::optional<ChatFault> fault;
      // Takes a copy of the first fault and uses up one of its turns. With times 2, two requests
      // meet the fault and the third is served normally.
      if (!upload_faults.empty()) {
        fault = upload_faults.front();
        if (--upload_faults.front().times == 0) upload_faults.pop_front();
      }
      const auto name = query_value(request.target, "name");
      const auto decoded_name = name ? decoded(*name) : std::nullopt;
      // A status or a drop is applied before the request is even checked, so such an upload leaves
      // nothing stored and a retry starts afresh.
      if (fault && fault->kind == ChatFault::Kind::Status) {
        response = json_answer(fault->status, "{}");
      } else if (fault && fault->kind == ChatFault::Kind::Drop) {
        response = Response{.drop = true};
      } else if (id.size() != k_uuid_text || !decoded_name || decoded_name->empty()) {
        // The id is checked by its length alone, and a name must be present, decode properly and
        // not be empty.
        response = json_answer(400, "{}");
      } else {
        FakeChatService::StoredUpload upload{.id = std::string(id),
                                             .name = *decoded_name,
                                             .body = request.body,
                                             .inline_image = query_value(request.target, "inline_image") == "true",
                                             .animation = query_value(request.target, "animation") == "true",
                                             .voice = query_value(request.target, "voice") == "true"};
        // Returning without an answer leaves the client waiting. The copy of the pending answer
        // kept here is what release_upload later uses to finish the request.
        if (holding_uploads) {
          held_uploads.push_back({std::move(upload), answer});
          most_uploads_held = std::max(most_uploads_held, held_uploads.size());
          return true;
        }
        response = store_upload(std::move(upload));
        // The file is already stored when the connection is dropped, so the client sees a failure
        // although the upload succeeded. Its retry replaces the file instead of adding a second
        // one.
        if (fault && fault->kind == ChatFault::Kind::DropAfter) response = Response{.drop = true};
        if (fault && fault->kind == ChatFault::Kind::Delay) response.delay = fault->delay;
        if (fault && fault->kind == ChatFault::Kind::Stall) response.stall = true;
      }
    }
    answer.answer(std::move(response));
    return true;
  }

  // -- attachment downloads (GET /api/v1/files/{id}/content and /api/v1/files/{id}) --
  std::deque<ChatFault> download_faults;
  std::size_t download_requests = 0;

  /// The record JSON of a stored file, as its upload answered it.
  std::string record_of(const FakeChatService::StoredUpload& upload) {
    // store_upload gets a copy and assigns it over the entry with the same id. For a file that is
    // already stored the list therefore keeps its size, and pointers into it stay valid; a file
    // that is new is added by this call.
    Response answered = store_upload(upload);
    std::string out;
    for (const std::string& chunk : answered.chunks) out += chunk;
    return out;
  }

  /// Serves a download of a stored file or its record; false for any other request.
  bool serve_download(const RecordedRequest& request, const PendingAnswer& answer) {
    constexpr std::string_view k_files = "/api/v1/files/";
    constexpr std::string_view k_content = "/content";
    const std::string_view path = path_of(request.target);
    if (request.method != "GET" || !path.starts_with(k_files)) return false;
    std::string_view id = path.substr(k_files.size());
    constexpr std::string_view k_thumbnail = "/thumbnail";
    if (id.ends_with(k_thumbnail)) {
      id.remove_suffix(k_thumbnail.size());
      Response response = json_answer(404, "{}");
      {
        std::lock_guard lock(mutex);
        ++thumbnail_asked;
        const FakeChatService::StoredUpload* stored = stored_file(id);
        // There is no scaling: a body that starts with these three bytes is sent whole as the
        // thumbnail. Any other file, and an unknown id, gets the 404 prepared above.
        if (stored != nullptr && stored->body.starts_with("\xff\xd8\xff")) {
          response = Response{.headers = {{"Content-Type", "image/jpeg"}}, .chunks = {stored->body}};
        }
      }
      answer.answer(std::move(response));
      return true;
    }
    const bool content = id.ends_with(k_content);
    if (content) id.remove_suffix(k_content.size());
    Response response;
    {
      std::lock_guard lock(mutex);
      const auto stored = std::find_if(uploads.begin(), uploads.end(), [&](const auto& u) { return u.id == id; });
      std::optional<ChatFault> fault;
      // Only requests for the content are counted and use up faults. Asking for a file's record
      // leaves the script untouched.
      if (content) {
        ++download_requests;
        if (!download_faults.empty()) {
          fault = download_faults.front();
          if (--download_faults.front().times == 0) download_faults.pop_front();
        }
      }
      // A scripted status or drop is chosen before the file is looked for, so it also applies to
      // an id that was never stored.
      if (fault && fault->kind == ChatFault::Kind::Status) {
        response = json_answer(fault->status, "{}");
      } else if (fault && fault->kind == ChatFault::Kind::Drop) {
        response = Response{.drop = true};
      } else if (stored == uploads.end()) {
        response = json_answer(404, "{}");
      } else if (!content) {
        response = json_answer(200, record_of(*stored));
      } else {
        const std::string& body = stored->body;
        // The body goes out in two chunks so that it can break off in the middle: 5 bytes are
        // split into 2 and 3. A DropAfter fault then aborts after the first chunk, and the client
        // is left with 2 of the 5 bytes.
        const std::size_t half = body.size() / 2;
        response.headers = {{"Content-Type", "application/octet-stream"}};
        response.chunks = {body.substr(0, half), body.substr(half)};
        if (fault && fault->kind == ChatFault::Kind::DropAfter) {
          response.abort = true;
          response.abort_after_chunks = 1;
        }
        if (fault && fault->kind == ChatFault::Kind::Delay) response.delay = fault->delay;
        if (fault && fault->kind == ChatFault::Kind::Stall) response.stall = true;
      }
    }
    answer.answer(std::move(response));
    return true;
  }

  // -- interface versions, change feed, details, activity --
  std::array<std::int64_t, 9> interface_counters{};
  std::map<std::string, FakeChatService::PeerLive, std::less<>> peer_live;
  /// Held interface waits with the peers and rooms their interest watches.
  struct HeldInterfaceWait {
    PendingAnswer answer;
    std::vector<std::string> peers;
    std::vector<std::string> rooms;
  };
  std::vector<HeldInterfaceWait> interface_waits;
  std::vector<FakeChatService::MessageChange> changes;
  std::map<std::int64_t, std::vector<std::pair<std::string, std::uint32_t>>> reactions;
  bool snapshot_required = false;
  std::vector<std::size_t> details_sizes;
  std::vector<std::string> change_targets;
  std::size_t activity_requests = 0;
  std::size_t interface_wait_requests = 0;
  std::size_t interface_pushes = 0;
  /// The latest subscription pushed to: its connection and message count.
  std::optional<std::pair<std::size_t, std::size_t>> pushed_subscription;
  // Off until a test calls serve_interface_routes. While off, serve_interface claims nothing, and
  // its paths fall through to the later handlers, down to the 404.
  bool interface_routes = false;

  [[nodiscard]] static std::string digest_of(std::int64_t counter) {
    // Sixteen padded digits and a NUL fill the 17 bytes; with 48 zeros in front the text is 64
    // characters long. A counter of 10 ends in "000a".
    std::array<char, 17> digits{};
    std::snprintf(digits.data(), digits.size(), "%016llx", static_cast<unsigned long long>(counter));
    return std::string(48, '0') + digits.data();
  }

  /// The interface version: five counters and four digests.
  [[nodiscard]] std::string interface_version_json() const {
    // The order of the names has to match the first five counters, since the loop uses one index
    // for both. The members after them take the counters 5 to 8 by number.
    constexpr std::array<std::string_view, 5> k_counted = {"changes", "drafts", "reactions", "reading", "scheduled"};
    std::string out = "{";
    for (std::size_t i = 0; i < k_counted.size(); ++i) {
      write_key(out, k_counted[i]);
      out += std::to_string(interface_counters[i]);
    }
    out += R"(,"room_pin":null)";
    write_field(out, "calls", digest_of(interface_counters[5]));
    out += R"(,"voice_blocked":null)";
    write_field(out, "activity", digest_of(interface_counters[6]));
    write_field(out, "profiles", digest_of(interface_counters[7]));
    write_field(out, "avatars", digest_of(interface_counters[8]));
    return out + '}';
  }

  /// The peer activity of the conversation with `peer`: `[]` when the fake
  /// knows no live state of it.
  [[nodiscard]] std::string peer_activity_json(std::string_view key, std::string_view peer) const {
    // Live state is stored by conversation key, while the entry names the peer's account id, so
    // callers pass both.
    const auto live = peer_live.find(key);
    if (live == peer_live.end()) return "[]";
    std::string out = "[{";
    write_field(out, "account_id", peer);
    write_field(out, "presence", live->second.presence);
    out += live->second.typing ? R"(,"typing":true)" : R"(,"typing":false)";
    return out + "}]";
  }

  /// An interface update for an interest: one activity entry per watched
  /// peer (the own account's is the favourites conversation) and room.
  [[nodiscard]] std::string interface_update_json(const std::vector<std::string>& peers,
                                                  const std::vector<std::string>& rooms) const {
    std::string out = R"({"version":)" + interface_version_json() + R"(,"activity":[)";
    bool first = true;
    for (const std::string& peer : peers) {
      // The interest names accounts, so the conversation key is built from the own account and the
      // peer: with own "b" and peer "a" it is "a:b". Such an entry is written even for a
      // conversation that does not exist; its peers are then empty.
      const std::string key = FakeChatService::conversation_key(own, peer);
      out += first ? "" : ",";
      first = false;
      out += R"({"thread":{"kind":"dm","id":)";
      write_string(out, key);
      out += R"(},"page":{"peers":)" + peer_activity_json(key, peer) + "}}";
    }
    for (const std::string& room : rooms) {
      out += first ? "" : ",";
      first = false;
      out += R"({"thread":{"kind":"room","id":)";
      write_string(out, room);
      out += R"(},"page":{"peers":[]}})";
    }
    return out + "]}";
  }

  /// The peers and rooms of a request's or subscription's "interest".
  static void read_interest(const Json& body, std::vector<std::string>& peers, std::vector<std::string>& rooms) {
    // A missing or malformed interest is not an error; it leaves the lists as they are, and the
    // update then has no activity entries.
    const Json* interest = body.find("interest");
    if (interest == nullptr || interest->kind != Json::Kind::Object) return;
    // The same steps fill both lists. Entries that are not strings are skipped, and the pair's
    // pointer decides which of the two vectors receives the rest.
    for (auto [name, out] : {std::pair{"peers", &peers}, std::pair{"rooms", &rooms}}) {
      const Json* list = interest->find(name);
      if (list == nullptr || list->kind != Json::Kind::Array) continue;
      for (const Json& item : list->items) {
        if (item.kind == Json::Kind::String) out->push_back(item.text);
      }
    }
  }

  /// Whether the wait's "after" is the current version (then it is held).
  [[nodiscard]] bool knows_current(const Json& body) const {
    const Json* after = body.find("after");
    if (after == nullptr || after->kind != Json::Kind::Object) return false;
    // The own version is written and parsed again so that both sides are compared in the reader's
    // form, by kind and text. Every member has to be present and equal, including the null ones; a
    // client that leaves one out is answered at once and not held. Additional members are ignored.
    const auto current = JsonReader(interface_version_json()).read_document();
    for (const auto& [name, value] : current->members) {
      const Json* sent = after->find(name);
      if (sent == nullptr || sent->kind != value.kind || sent->text != value.text) return false;
    }
    return true;
  }

  /// Announces the interface version: held waits answered, the socket's
  /// latest subscription pushed to (under the mutex, so versions go out in order).
  void interface_changed() {
    // Each wait gets an update made for its own interest, so two clients may receive different
    // activity for the same version. The counters must have been raised before this call.
    for (const auto& wait : interface_waits) {
      wait.answer.answer(json_answer(200, interface_update_json(wait.peers, wait.rooms)));
    }
    interface_waits.clear();
    (void)push_interface_locked();
  }

  bool push_interface_locked() {
    // Looks at the newest connection alone and takes the last message it received as the
    // subscription. Without a connection, a message or a numeric serial there is nothing to push,
    // and the result is false.
    const std::size_t connections = server->websocket_connections();
    if (connections == 0) return false;
    const std::vector<std::string> received = server->websocket_messages(connections - 1);
    if (received.empty()) return false;
    const auto subscription = JsonReader(received.back()).read_document();
    if (!subscription || subscription->kind != Json::Kind::Object) return false;
    const Json* serial = subscription->find("serial");
    if (serial == nullptr || serial->kind != Json::Kind::Number) return false;
    std::vector<std::string> peers;
    std::vector<std::string> rooms;
    read_interest(*subscription, peers, rooms);
    // The serial goes back as the client wrote it, which lets the client tell which of its
    // subscriptions the frame belongs to.
    const std::string text = R"({"serial":)" + serial->text + R"(,"ui":)" + interface_update_json(peers, rooms) + "}";
    const std::size_t reached = server->push_websocket(k_socket_path, Frame{Frame::Kind::Text, text});
    interface_pushes += reached;
    // A subscription is identified by its connection's index and the number of messages received
    // up to it. The pair is remembered only if the frame reached somebody.
    if (reached > 0) pushed_subscription = std::pair{connections - 1, received.size()};
    return reached > 0;
  }

  /// Whether the latest subscription of the socket already had a push.
  [[nodiscard]] bool latest_subscription_pushed() const {
    const std::size_t connections = server->websocket_connections();
    if (connections == 0 || !pushed_subscription) return false;
    // After a push for {0, 2} a third message on that connection makes the present pair {0, 3}.
    // They differ, so the new subscription counts as not yet served; a new connection has the same
    // effect through the first number.
    return *pushed_subscription == std::pair{connections - 1, server->websocket_messages(connections - 1).size()};
  }

  /// Answers the interface wait, the change feed, the message details and
  /// the thread activity; false for any other request.
  /// POST /api/v1/social/link-preview {"url"} and POST
  /// /api/v1/community-invitation/preview {"invitation"}: the scripted
  /// answer, or 404 for a link or code without one.
  bool serve_previews(const RecordedRequest& request, const PendingAnswer& answer) {
    const std::string_view path = path_of(request.target);
    // One flag picks the body member, the request counter and the table of answers, so both routes
    // share the code below.
    const bool link = path == "/api/v1/social/link-preview";
    if ((!link && path != "/api/v1/community-invitation/preview") || request.method != "POST") return false;
    const auto body = JsonReader(request.body).read_document();
    const Json* field = body && body->kind == Json::Kind::Object ? body->find(link ? "url" : "invitation") : nullptr;
    if (field == nullptr || field->kind != Json::Kind::String) {
      answer.answer(empty_answer(400));
      return true;
    }
    std::lock_guard lock(mutex);
    auto& asked = link ? link_preview_asked : invitation_preview_asked;
    // Counted before the lookup, so a request for something unscripted is visible to the test as
    // well.
    ++asked[field->text];
    const auto& answers = link ? link_previews : invitation_previews;
    const auto found = answers.find(field->text);
    Response response = found == answers.end() ? empty_answer(404) : json_answer(200, found->second);
    // The response is fixed at this point. If the test changes the scripted preview while requests
    // are held, release_previews still sends the earlier one.
    if (holding_previews) {
      held_previews.emplace_back(answer, std::move(response));
      return true;
    }
    answer.answer(std::move(response));
    return true;
  }

  /// GET {dm}/messages/{id}/reaction-people?emoji=…; false for any other request.
  bool serve_reaction_people(const RecordedRequest& request, const PendingAnswer& answer) {
    const std::string_view path = path_of(request.target);
    constexpr std::string_view k_tail = "/reaction-people";
    if (request.method != "GET" || !path.starts_with(k_social_dm) || !path.ends_with(k_tail)) return false;
    std::string_view rest = path.substr(k_social_dm.size());
    rest.remove_suffix(k_tail.size());
    // Separates the conversation key from the message id: "a:b/messages/7" gives "a:b" and "7".
    const std::size_t messages_at = rest.find("/messages/");
    if (messages_at == std::string_view::npos) return false;
    const std::string_view key = rest.substr(0, messages_at);
    const std::string message(rest.substr(messages_at + std::string_view("/messages/").size()));
    const auto emoji = query_value(request.target, "emoji");
    const auto decoded_emoji = emoji ? decoded(*emoji) : std::nullopt;
    std::lock_guard lock(mutex);
    ++reaction_people_requests;
    // An emoji that is missing or malformed leads to the same 404 as one nobody scripted. It has
    // to be percent-decoded first, because set_reaction_people stores it as plain text.
    const auto found = decoded_emoji ? reaction_people.find({message, *decoded_emoji}) : reaction_people.end();
    if (!conversations.contains(key) || found == reaction_people.end()) {
      answer.answer(empty_answer(404));
      return true;
    }
    answer.answer(json_answer(200, found->second));
    return true;
  }

  /// A position member: a decimal string, or null (none); false: neither.
  static bool read_position(const Json* member, std::optional<std::int64_t>& out) {
    if (member == nullptr) return false;
    // Null is a valid value meaning no position, whereas a missing member is an error. Callers
    // that need a position therefore have to test the optional as well.
    if (member->kind == Json::Kind::Null) {
      out.reset();
      return true;
    }
    // Positions travel as strings. The limit of 18 digits keeps the sum below within 64 bits, as
    // in parse_position.
    if (member->kind != Json::Kind::String || member->text.empty() || member->text.size() > 18) return false;
    std::int64_t value = 0;
    for (const char c : member->text) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + (c - '0');
    }
    out = value;
    return true;
  }

  /// GET and PUT {dm}/reading, PUT {dm}/read of a conversation whose reading
  /// state the test set, and PUT of the reaction inbox; false otherwise.
  bool serve_reading(const RecordedRequest& request, const PendingAnswer& answer) {
    const std::string_view path = path_of(request.target);
    if (path == "/api/v1/social/reaction-inbox" && request.method == "PUT") {
      std::lock_guard lock(mutex);
      reaction_acknowledgements.push_back(request.body);
      answer.answer(empty_answer(204));
      return true;
    }
    if (!path.starts_with(k_social_dm)) return false;
    const std::string_view rest = path.substr(k_social_dm.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view key = rest.substr(0, slash);
    const std::string_view tail = rest.substr(slash);
    std::lock_guard lock(mutex);
    auto found = readings.find(key);
    // The service keeps every conversation's read position: the first one
    // sent starts the record of a conversation whose state no test set.
    if (found == readings.end() && tail == "/read" && request.method == "PUT" && conversations.contains(key)) {
      found = readings.emplace(std::string(key), Reading{}).first;
    }
    // Declining here matters: serve_pins is tried next and answers GET "/reading" of a
    // conversation that has no record. The record is thus what decides which of the two describes
    // the reading state.
    if (found == readings.end()) return false;
    Reading& reading = found->second;
    const auto body = JsonReader(request.body).read_document();
    const Json* object = body && body->kind == Json::Kind::Object ? &*body : nullptr;
    if (tail == "/read" && request.method == "PUT") {
      std::optional<std::int64_t> position;
      // A read position must be a real one, so null is refused here, unlike in the "/reading"
      // request below.
      if (object == nullptr || !read_position(object->find("position"), position) || !position) {
        answer.answer(empty_answer(400));
        return true;
      }
      read_puts.push_back({std::string(key), *position});
      // The position only moves forward: after 10, a late PUT of 7 is recorded in read_puts but
      // leaves 10 in place.
      reading.read_through = std::max(reading.read_through, *position);
      answer.answer(empty_answer(204));
      return true;
    }
    if (tail == "/reading" && request.method == "PUT") {
      std::optional<std::int64_t> position;
      std::optional<std::int64_t> expected;
      if (object == nullptr || !read_position(object->find("position"), position) ||
          !read_position(object->find("expected"), expected)) {
        answer.answer(empty_answer(400));
        return true;
      }
      mark_puts.push_back({std::string(key), position, expected});
      // The mark is replaced only if the client knows the present one. With 5 stored, an expected
      // value of null gives 409 and the mark stays 5; the attempt has been recorded by then.
      if (expected != reading.marked) {
        answer.answer(empty_answer(409));
        return true;
      }
      reading.marked = position;
      answer.answer(empty_answer(204));
      return true;
    }
    if (tail == "/reading" && request.method == "GET") {
      ++reading_gets;
      std::optional<std::int64_t> from;
      // Without the parameter the anchor is the first unread message; a parameter that is no
      // position is refused.
      if (const auto text = query_value(request.target, "from")) {
        from = parse_position(*text);
        if (!from) {
          answer.answer(empty_answer(400));
          return true;
        }
      }
      answer.answer(reading_answer(key, reading, from));
      return true;
    }
    return false;
  }

  /// The reading state, the user's own messages never unread; when its
  /// anchor (`from`, else the first unread message) lies before the newest
  /// page, the history window around it as "window_before": the page before
  /// that position holds the anchor with half a page of newer messages.
  Response reading_answer(std::string_view key, const Reading& reading, std::optional<std::int64_t> from) const {
    std::optional<std::int64_t> first_unread;
    std::uint64_t unread = 0;
    // The positions are collected in ascending order, as the messages are stored, which the binary
    // search further down depends on. Hidden and deleted messages are left out, so the window is
    // counted in messages the client can see.
    std::vector<std::int64_t> shown_positions;
    for (const auto& message : messages) {
      if (message.conversation != key || !shown(message)) continue;
      shown_positions.push_back(message.position);
      // What the user wrote is never unread to the user, as a real service
      // counts it: an answer sent while a read position was on its way
      // would otherwise be a badge on the next start.
      if (message.position <= reading.read_through || message.author == own) continue;
      if (!first_unread) first_unread = message.position;
      ++unread;
    }
    std::optional<std::int64_t> window_before;
    if (const auto anchor = from ? from : first_unread) {
      // Take 100 visible messages at positions 1 to 100 and the anchor 30. Its index is 29 and end
      // is 54, so window_before becomes 55, and the page before that holds 5 to 54 with the anchor
      // near its middle. For the anchor 60 the index 59 is already within the newest 50, and no
      // window is given.
      const auto at = static_cast<std::size_t>(std::lower_bound(shown_positions.begin(), shown_positions.end(), *anchor) -
                                               shown_positions.begin());
      const std::size_t end = at + k_page_rows / 2;
      if (shown_positions.size() > k_page_rows && at < shown_positions.size() - k_page_rows &&
          end < shown_positions.size()) {
        window_before = shown_positions[end];
      }
    }
    std::string out = "{";
    write_key(out, "read_through");
    write_string(out, std::to_string(reading.read_through));
    // Optional members are left out instead of being sent as null. Positions are written as
    // strings, the unread count as a number.
    if (first_unread) {
      write_key(out, "first_unread");
      write_string(out, std::to_string(*first_unread));
    }
    if (window_before) {
      write_key(out, "window_before");
      write_string(out, std::to_string(*window_before));
    }
    out += R"(,"unread_count":)" + std::to_string(unread);
    if (reading.marked) {
      write_key(out, "marked");
      write_string(out, std::to_string(*reading.marked));
    }
    out += std::string(R"(,"pins":[],"can_share_pin":)") + (can_share_pin ? "true" : "false") + '}';
    return json_answer(200, out);
  }

  /// PUT {dm}/message-pins and GET {dm}/reading; false for any other request.
  bool serve_pins(const RecordedRequest& request, const PendingAnswer& answer) {
    const std::string_view path = path_of(request.target);
    if (!path.starts_with(k_social_dm)) return false;
    const std::string_view rest = path.substr(k_social_dm.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view key = rest.substr(0, slash);
    const std::string_view tail = rest.substr(slash);
    // The path and the method together select the action. Anything else under the same thread goes
    // back to the caller for the next handler.
    const bool pin = tail == "/message-pins" && request.method == "PUT";
    const bool reading = tail == "/reading" && request.method == "GET";
    if (!pin && !reading) return false;
    std::lock_guard lock(mutex);
    // Counted before the conversation is checked, so pins for an unknown one are included.
    if (pin) ++pin_requests;
    if (!conversations.contains(key)) {
      answer.answer(empty_answer(404));
      return true;
    }
    answer.answer(pin ? change_pin(request, key) : reading_state(key));
    return true;
  }

  Response change_pin(const RecordedRequest& request, std::string_view key) {
    const auto body = JsonReader(request.body).read_document();
    const Json* message = body && body->kind == Json::Kind::Object ? body->find("message") : nullptr;
    const Json* shared = message != nullptr ? body->find("shared") : nullptr;
    const Json* enabled = message != nullptr ? body->find("enabled") : nullptr;
    if (message == nullptr || message->kind != Json::Kind::String || shared == nullptr ||
        shared->kind != Json::Kind::Bool || enabled == nullptr || enabled->kind != Json::Kind::Bool) {
      return empty_answer(400);
    }
    const auto found = std::find_if(messages.begin(), messages.end(), [&](const StoredChatMessage& stored) {
      return stored.conversation == key && stored.id == message->text;
    });
    if (found == messages.end() || !shown(*found)) return empty_answer(404);
    // Only setting a shared pin needs the permission. Taking one back, and pins of the user alone,
    // work without it.
    if (shared->flag && enabled->flag && !can_share_pin) return empty_answer(403);
    // A pin consists of the message and its scope, so one message can be held twice, once shared
    // and once not.
    auto& held = pins[std::string(key)];
    const FakeChatService::StoredPin wanted{message->text, shared->flag};
    // A pin set again keeps its place; one taken back leaves the other scope's.
    const bool present = std::find(held.begin(), held.end(), wanted) != held.end();
    if (!enabled->flag) std::erase(held, wanted);
    if (enabled->flag && !present) held.push_back(wanted);
    // Announced for every accepted request, even one that left the list as it was.
    changed();
    return empty_answer(204);
  }

  /// Everything read; the pins with their messages' previews.
  Response reading_state(std::string_view key) const {
    // The messages are in position order, so the last visible one leaves its position here; a
    // conversation without any gives 0.
    std::int64_t last = 0;
    for (const auto& message : messages) {
      if (message.conversation == key && shown(message)) last = message.position;
    }
    std::string out = "{";
    write_key(out, "read_through");
    write_string(out, std::to_string(last));
    out += R"(,"unread_count":0,"pins":[)";
    bool first = true;
    if (const auto held = pins.find(key); held != pins.end()) {
      for (const auto& pin : held->second) {
        const auto found = std::find_if(messages.begin(), messages.end(), [&](const StoredChatMessage& stored) {
          return stored.conversation == key && stored.id == pin.message;
        });
        // A pin whose message was deleted or hidden is passed over but stays in the stored list,
        // which pins() still returns.
        if (found == messages.end() || !shown(*found)) continue;
        if (!first) out += ',';
        first = false;
        out += R"({"message":{)";
        write_field(out, "id", found->id);
        write_field(out, "author_id", found->author);
        write_field(out, "content", found->content);
        write_field(out, "position", std::to_string(found->position));
        out += R"(,"created_at_ms":)" + std::to_string(found->created_at_ms) + '}';
        out += std::string(R"(,"shared":)") + (pin.shared ? "true" : "false") + '}';
      }
    }
    out += std::string(R"(],"can_share_pin":)") + (can_share_pin ? "true" : "false") + '}';
    return json_answer(200, out);
  }

  bool serve_interface(const RecordedRequest& request, const PendingAnswer& answer) {
    const std::string_view path = path_of(request.target);
    constexpr std::string_view k_dm_threads = "/api/v1/social/dm/";
    std::lock_guard lock(mutex);
    // The switch is read under the mutex, as a test may turn the routes on while requests arrive.
    if (!interface_routes) return false;
    if (path == "/api/v1/chat/ui/wait" && request.method == "POST") {
      ++interface_wait_requests;
      const auto body = JsonReader(request.body).read_document();
      if (!body || body->kind != Json::Kind::Object) {
        answer.answer(empty_answer(400));
        return true;
      }
      HeldInterfaceWait wait{answer, {}, {}};
      read_interest(*body, wait.peers, wait.rooms);
      // A client that is behind gets the present state immediately. Only one that already has it
      // is held, until a change or the timeout.
      if (!knows_current(*body)) {
        answer.answer(json_answer(200, interface_update_json(wait.peers, wait.rooms)));
        return true;
      }
      // The text for the timeout is built now. If nothing changes in the meantime, the client
      // simply receives the version it already knew and asks again.
      answer.answer_after(wait_timeout, json_answer(200, interface_update_json(wait.peers, wait.rooms)));
      // Waits that ended by their timeout are still listed. Clearing them out before adding one
      // keeps the list from growing with each round.
      std::erase_if(interface_waits, [](const HeldInterfaceWait& held) { return held.answer.answered(); });
      interface_waits.push_back(std::move(wait));
      return true;
    }
    if (path == "/api/v1/social/dm-changes" && request.method == "GET") {
      // The whole target is kept with its query, so that tests can check the cursors a client
      // sent.
      change_targets.emplace_back(request.target);
      answer.answer(change_page(request));
      return true;
    }
    if (!path.starts_with(k_dm_threads)) return false;
    const std::string_view rest = path.substr(k_dm_threads.size());
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view key = rest.substr(0, slash);
    const std::string_view tail = rest.substr(slash);
    if (tail == "/message-details" && request.method == "POST") {
      answer.answer(details(request, key));
      return true;
    }
    if (tail == "/activity" && request.method == "GET") {
      ++activity_requests;
      const auto conversation = conversations.find(key);
      // The peer's account id comes from the conversation, which is why an unknown key cannot be
      // answered and gets 404.
      if (conversation == conversations.end()) {
        answer.answer(empty_answer(404));
        return true;
      }
      answer.answer(json_answer(200, R"({"peers":)" + peer_activity_json(key, conversation->second.peer) + "}"));
      return true;
    }
    return false;
  }

  /// A page of at most 50 changes after the query's cursor; with `latest`
  /// instead, no changes and the newest position as the cursor.
  Response change_page(const RecordedRequest& request) {
    // The cursor counts the changes already seen, and the change at index i has position i + 1.
    // With 60 changes, after=0 sends positions 1 to 50 with next_after 50 and has_more true;
    // after=50 sends the remaining ten.
    const std::int64_t last = std::ssize(changes);
    std::int64_t after = last;
    if (query_value(request.target, "latest") != "true") {
      const auto text = query_value(request.target, "after");
      const auto parsed = text ? parse_position(*text) : std::nullopt;
      if (!parsed) return empty_answer(400);
      // A cursor beyond the end is brought back to the newest position. That gives an empty page
      // and keeps the loop's indexes inside the list.
      after = std::min(*parsed, last);
    }
    const std::int64_t end = std::min<std::int64_t>(after + static_cast<std::int64_t>(k_page_rows), last);
    std::string out = R"({"events":[)";
    for (std::int64_t at = after; at < end; ++at) {
      const FakeChatService::MessageChange& change = changes[static_cast<std::size_t>(at)];
      // Both lookups go unchecked because add_change has verified the conversation and the message
      // before it stored the change.
      const Conversation& conversation = conversations.find(change.conversation)->second;
      const StoredChatMessage& message = messages[static_cast<std::size_t>(change.message - 1)];
      out += at > after ? ",{" : "{";
      write_field(out, "position", std::to_string(at + 1));
      write_field(out, "peer_id", conversation.peer);
      write_field(out, "message_id", message.id);
      write_field(out, "actor_id", conversation.peer);
      write_field(out, "kind", change.kind);
      if (change.through) write_field(out, "through", std::to_string(*change.through));
      out += '}';
    }
    out += ']';
    write_field(out, "next_after", std::to_string(end));
    out += end < last ? R"(,"has_more":true)" : R"(,"has_more":false)";
    // The flag is read and cleared in one step, so a single page carries the demand for a
    // snapshot. A request refused above does not use it up.
    if (std::exchange(snapshot_required, false)) out += R"(,"requires_snapshot":true)";
    return json_answer(200, out + '}');
  }

  /// One record per asked id of a stored, not removed message of the
  /// conversation, in the asked order.
  Response details(const RecordedRequest& request, std::string_view key) {
    if (!conversations.contains(key)) return empty_answer(404);
    const auto body = JsonReader(request.body).read_document();
    const Json* ids = body && body->kind == Json::Kind::Object ? body->find("ids") : nullptr;
    if (ids == nullptr || ids->kind != Json::Kind::Array) return empty_answer(400);
    // Records how many ids each request asked for, before any are looked up; tests see from it how
    // a client groups them.
    details_sizes.push_back(ids->items.size());
    std::string out = "[";
    for (const Json& id : ids->items) {
      const auto found = std::find_if(messages.begin(), messages.end(), [&](const StoredChatMessage& message) {
        return message.id == id.text && message.conversation == key;
      });
      // Ids that are unknown, belong to another conversation or are no longer shown get no entry,
      // so the answer can be shorter than the question and has to be matched by id.
      if (found == messages.end() || !shown(*found)) continue;
      out += out.size() > 1 ? ",{" : "{";
      write_field(out, "id", found->id);
      write_field(out, "position", std::to_string(found->position));
      out += R"(,"edited":false,"reactions":[)";
      // These counts are the ones given to set_reactions, keyed by the message's position. What
      // message_action stores in the message itself is not read here.
      const auto listed = reactions.find(found->position);
      if (listed != reactions.end()) {
        for (std::size_t i = 0; i < listed->second.size(); ++i) {
          out += i > 0 ? ",{" : "{";
          write_field(out, "emoji", listed->second[i].first);
          out += R"(,"count":)" + std::to_string(listed->second[i].second) + R"(,"mine":false})";
        }
      }
      out += R"(],"attachments":[)";
      bool first_file = true;
      for (const std::string& file_id : found->attachments) {
        const FakeChatService::StoredUpload* file = stored_file(file_id);
        // An attachment id without a stored file is left out. send accepts any string as an
        // attachment, so this can occur.
        if (file == nullptr) continue;
        if (!first_file) out += ',';
        first_file = false;
        out += record_of(*file);
      }
      out += "]}";
    }
    return json_answer(200, out + ']');
  }

  // -- writing answers (under the mutex) --

  /// 64 hexadecimal digits that change with every change of the direct state.
  [[nodiscard]] std::string direct_digest() const {
    // Sixteen digits of the revision after 48 zeros; the first version thus ends in 1. A waiting
    // client compares the whole text, so any raise of the revision is seen as a change.
    std::array<char, 17> digits{};
    std::snprintf(digits.data(), digits.size(), "%016llx", static_cast<unsigned long long>(revision));
    return std::string(48, '0') + digits.data();
  }

  [[nodiscard]] std::string version_json() const {
    // The guilds part is the same in each answer; what moves this version is the direct part.
    return R"({"direct":")" + direct_digest() + R"(","guilds":")" + std::string(64, '0') + "\"}";
  }

  /// The conversation a test names; a test that names none it made is wrong.
  Conversation& known(std::string_view key) {
    const auto it = conversations.find(key);
    // The exception surfaces in the test that passed the wrong key, at the call itself. Lock
    // guards release the mutex on the way out.
    if (it == conversations.end()) throw std::logic_error("FakeChatService: no conversation " + std::string(key));
    return it->second;
  }

  void write_conversation(std::string& out, std::string_view key, const Conversation& conversation) const {
    out += '{';
    write_field(out, "id", key);
    write_field(out, "peer_id", conversation.peer);
    // Relies on the peer being known. add_conversation stores both under one lock, and open starts
    // from a known person.
    const ChatPerson& peer = people.find(conversation.peer)->second;
    write_field(out, "peer_username", peer.username);
    if (peer.display_name) write_field(out, "peer_display_name", *peer.display_name);
    write_field(out, "contact", contact_name(conversation.contact));
    out += '}';
  }

  /// `,"preview_media":{…}`: which media a message's stored files are, as a
  /// server tells them beside a message and a conversation row so that the
  /// list can name a file or a picture without fetching anything. Nothing
  /// for a message without stored files.
  void write_preview_media(std::string& out, const StoredChatMessage& message) const {
    bool stored = false;
    bool image = false;
    bool file = false;
    bool voice = false;
    for (const std::string& id : message.attachments) {
      const FakeChatService::StoredUpload* upload = stored_file(id);
      if (upload == nullptr) continue;
      // Set for the first attachment that is really stored. If all are unknown, the member is
      // omitted entirely.
      stored = true;
      const std::string_view type = upload_media_type(*upload);
      // Shown as a picture in the message: an image sent to be shown inline.
      const bool picture = upload->inline_image && type.starts_with("image/");
      // The flags add up over the attachments. An inline image sets image, the same image sent as
      // a file sets file, and a voice recording sets both file and voice.
      image = image || picture;
      file = file || !picture;
      voice = voice || upload->voice;
    }
    if (!stored) return;
    out += R"(,"preview_media":{"image":)";
    out += image ? "true" : "false";
    out += R"(,"file":)";
    out += file ? "true" : "false";
    if (voice) out += R"(,"voice":true)";
    out += '}';
  }

  void write_message(std::string& out, const StoredChatMessage& message) const {
    out += '{';
    write_field(out, "id", message.id);
    write_field(out, "conversation_id", message.conversation);
    write_field(out, "author_id", message.author);
    write_field(out, "client_message_id", message.client_message_id);
    write_field(out, "content", message.content);
    // Spoiler, attachments and silent are written only when they apply, so a plain message carries
    // none of these members.
    if (message.has_spoiler) out += R"(,"has_spoiler":true)";
    out += R"(,"created_at_ms":)" + std::to_string(message.created_at_ms);
    if (!message.attachments.empty()) {
      out += R"(,"attachments":[)";
      for (std::size_t i = 0; i < message.attachments.size(); ++i) {
        if (i > 0) out += ',';
        write_string(out, message.attachments[i]);
      }
      out += ']';
    }
    write_preview_media(out, message);
    if (message.silent) out += R"(,"silent":true)";
    out += '}';
  }

  /// `{"position":"…","message":{…}}`, with `prefix` members first.
  void write_mailbox(std::string& out, const StoredChatMessage& message, std::string_view prefix = {}) const {
    out += '{';
    out += prefix;
    write_field(out, "position", std::to_string(message.position));
    write_key(out, "message");
    write_message(out, message);
    out += '}';
  }

  // -- changing the state (under the mutex) --

  StoredChatMessage& store(std::string_view key, std::string_view author, std::string content,
                           std::string client_message_id) {
    StoredChatMessage message;
    // Messages are not erased, only flagged, so the position stays one above the index for good.
    // Lookups such as the one in send count on that when they use position - 1 as the index.
    message.position = static_cast<std::int64_t>(messages.size()) + 1;
    std::array<char, 40> id{};
    std::snprintf(id.data(), id.size(), "00000000-0000-4000-a000-%012llx",
                  static_cast<unsigned long long>(message.position));
    message.id = id.data();
    // A message made by the test has no client id, so one is derived from its position. It differs
    // from the message id in its fourth group, "b000" against "a000", so the two are not mixed up.
    if (client_message_id.empty()) {
      std::snprintf(id.data(), id.size(), "00000000-0000-4000-b000-%012llx",
                    static_cast<unsigned long long>(message.position));
      client_message_id = id.data();
    }
    message.conversation = std::string(key);
    message.author = std::string(author);
    message.client_message_id = std::move(client_message_id);
    message.content = std::move(content);
    message.created_at_ms = now_ms;
    now_ms += 1000;
    messages.push_back(std::move(message));
    // The reference is valid until the next message is stored, as the vector may then move its
    // contents. Callers finish the message right after this call.
    return messages.back();
  }

  /// Announces a change: a new version, the held chat waits answered with
  /// it and a frame on every open chat socket. Under the mutex, so the
  /// frames of two changes go out in the order of their versions (the
  /// server never takes the fake's mutex while it holds one of its own).
  void changed() {
    // The revision is raised first, so the waits and the frames carry the new version. Callers
    // alter the state before they call this; otherwise a client could fetch the old content under
    // the new version.
    ++revision;
    const std::string version = version_json();
    for (const auto& wait : waits) wait.answer(json_answer(200, version));
    waits.clear();
    frames_pushed +=
        server->push_websocket(k_socket_path, Frame{Frame::Kind::Text, R"({"serial":1,"chat":)" + version + "}"});
  }

  // -- the routes: an answer, or none when the request is held --

  struct Outcome {
    std::optional<Response> response;
  };

  Outcome open(const RecordedRequest& request) {
    const auto body = JsonReader(request.body).read_document();
    if (!body || body->kind != Json::Kind::Object) return {empty_answer(400)};
    const Json* id = body->find("id");
    const Json* username = body->find("username");
    const ChatPerson* person = nullptr;
    // The id takes precedence. If it is given but unknown, the result is 404, and the user name is
    // not tried instead.
    if (id != nullptr && id->kind == Json::Kind::String) {
      if (auto it = people.find(id->text); it != people.end()) person = &it->second;
    } else if (username != nullptr && username->kind == Json::Kind::String) {
      // The typed name is trimmed and lowered, the stored one is compared as it is. A person is
      // therefore found by name only if the test stored that name in lower case.
      const std::string wanted = lowered_trimmed(username->text);
      for (const auto& [key, candidate] : people) {
        if (candidate.username == wanted) person = &candidate;
      }
    } else {
      return {empty_answer(400)};
    }
    if (person == nullptr) return {empty_answer(404)};
    const std::string key = conversation_key(own, person->id);
    // A new conversation starts as pending. If there is one already, it is returned unchanged with
    // its own contact state, and no new version is announced.
    auto [it, added] = conversations.try_emplace(key, Conversation{person->id, ChatContact::Pending});
    std::string out;
    write_conversation(out, key, it->second);
    if (added) changed();
    return {json_answer(200, std::move(out))};
  }

  Outcome list(const RecordedRequest& request) {
    std::optional<std::int64_t> before;
    if (auto text = query_value(request.target, "before")) {
      before = parse_position(*text);
      if (!before) return {empty_answer(400)};
    }
    // The newest message of each conversation, newest conversation first.
    std::map<std::string_view, const StoredChatMessage*> last;
    // The loop runs from the oldest message to the newest, and each overwrites the one before it
    // under the same key. A conversation without messages gets no entry, so it is missing from the
    // list.
    for (const auto& message : messages) last[message.conversation] = &message;
    std::vector<const StoredChatMessage*> rows;
    for (const auto& [key, message] : last) {
      if (!before || message->position < *before) rows.push_back(message);
    }
    std::sort(rows.begin(), rows.end(), [](auto* a, auto* b) { return a->position > b->position; });
    // The rows are cut after sorting, so the 50 most recent conversations remain. more has to be
    // worked out before the cut.
    const bool more = rows.size() > k_page_rows;
    if (more) rows.resize(k_page_rows);
    std::string out = R"({"conversations":[)";
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const StoredChatMessage& message = *rows[i];
      if (i > 0) out += ',';
      out += R"({"conversation":)";
      write_conversation(out, message.conversation, conversations.find(message.conversation)->second);
      write_field(out, "last_position", std::to_string(message.position));
      write_field(out, "last_message_id", message.id);
      write_field(out, "last_author_id", message.author);
      write_field(out, "preview", first_chars(message.content, k_preview_chars));
      out += R"(,"updated_at_ms":)" + std::to_string(message.created_at_ms);
      write_preview_media(out, message);
      out += '}';
    }
    out += ']';
    // The position of the last row sent is the cursor; the next request returns conversations
    // whose newest message lies before it.
    if (more) write_field(out, "next_before", std::to_string(rows.back()->position));
    out += '}';
    return {json_answer(200, std::move(out))};
  }

  Outcome history(const RecordedRequest& request, std::string_view key) {
    if (!conversations.contains(key)) return {empty_answer(404)};
    std::optional<std::int64_t> before;
    if (auto text = query_value(request.target, "before")) {
      before = parse_position(*text);
      if (!before) return {empty_answer(400)};
    }
    std::vector<const StoredChatMessage*> page;
    bool more = false;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      // Walks backwards from the newest message. The position in before is itself excluded, so the
      // cursor's message does not appear on two pages.
      if (it->conversation != key || (before && it->position >= *before) || !shown(*it)) continue;
      // The page is full and yet another message fits, which proves there is a next page. With 51
      // messages the page holds 51 down to 2 and the cursor is 2; with exactly 50 no cursor is
      // sent.
      if (page.size() == k_page_rows) {
        more = true;
        break;
      }
      page.push_back(&*it);
    }
    std::string out = R"({"messages":[)";
    for (std::size_t i = 0; i < page.size(); ++i) {
      if (i > 0) out += ',';
      write_mailbox(out, *page[i]);
    }
    out += ']';
    if (more) write_field(out, "next_before", std::to_string(page.back()->position));
    out += '}';
    return {json_answer(200, std::move(out))};
  }

  Outcome send(const RecordedRequest& request, std::string_view key) {
    const auto idempotency = header_value(request, "x-idempotency-key");
    if (!idempotency || idempotency->empty()) return {empty_answer(400)};
    std::string out;
    // A known key returns the message it created before anything else is checked, so a retry after
    // a lost answer makes no second message. This holds even if the conversation was blocked in
    // between.
    if (auto it = sent_keys.find(*idempotency); it != sent_keys.end()) {
      write_mailbox(out, messages[static_cast<std::size_t>(it->second - 1)]);
      return {json_answer(200, std::move(out))};
    }
    const auto conversation = conversations.find(key);
    if (conversation == conversations.end()) return {empty_answer(404)};
    // Either kind of block refuses the message. A pending contact does not.
    if (conversation->second.contact == ChatContact::BlockedByYou ||
        conversation->second.contact == ChatContact::BlockedByPeer) {
      return {empty_answer(403)};
    }
    const auto body = JsonReader(request.body).read_document();
    if (!body || body->kind != Json::Kind::Object) return {empty_answer(400)};
    const Json* content = body->find("content");
    const Json* attachments = body->find("attachments");
    const Json* silent = body->find("silent");
    if (content == nullptr || content->kind != Json::Kind::String) return {empty_answer(400)};
    // The limit is measured in bytes of UTF-8, not in characters, and a text of exactly that size
    // is still accepted.
    if (content->text.size() > k_content_limit) return {empty_answer(422)};
    std::vector<std::string> attached;
    if (attachments != nullptr) {
      if (attachments->kind != Json::Kind::Array) return {empty_answer(400)};
      // The ids are taken over as they are; whether such files are stored shows only when the
      // message is written out.
      for (const Json& item : attachments->items) {
        if (item.kind != Json::Kind::String) return {empty_answer(400)};
        attached.push_back(item.text);
      }
    }
    // Everything has been checked by now, so a refused request leaves neither a message nor a key
    // behind, and the client may use the key again after correcting it.
    StoredChatMessage& message = store(key, own, content->text, *idempotency);
    message.attachments = std::move(attached);
    message.silent = silent != nullptr && silent->kind == Json::Kind::Bool && silent->flag;
    sent_keys.emplace(*idempotency, message.position);
    write_mailbox(out, message);
    changed();
    return {json_answer(200, std::move(out))};
  }

  Outcome contact_kept(std::string_view key) {
    const auto conversation = conversations.find(key);
    if (conversation == conversations.end()) return {empty_answer(404)};
    // Whatever the contact state was, the conversation becomes ready.
    conversation->second.contact = ChatContact::Ready;
    changed();
    return {empty_answer(204)};
  }

  Outcome wait(const RecordedRequest& request, const PendingAnswer& answer) {
    const std::string version = version_json();
    // Held while the client already knows the current version.
    if (query_value(request.target, "direct") == direct_digest()) {
      // Arms the answer for the timeout with the version the client already has. Should changed()
      // come first, it answers the same wait with the new version.
      answer.answer_after(wait_timeout, json_answer(200, version));
      // Drops the waits that have run into their timeout, as they would otherwise pile up while
      // nothing changes.
      std::erase_if(waits, [](const PendingAnswer& held) { return held.answered(); });
      waits.push_back(answer);
      // An empty outcome tells serve() to send nothing, since the wait is now held.
      return {};
    }
    return {json_answer(200, version)};
  }

  Outcome events(const RecordedRequest& request) {
    const auto after_text = query_value(request.target, "after");
    const auto after = after_text ? parse_position(*after_text) : std::nullopt;
    if (!after) return {empty_answer(400)};
    const bool include_unread = query_value(request.target, "include_unread") == "true";
    // The cursor doubles as an index: after=3 starts at index 3, which is position 4. It is
    // limited to the number of messages, so the subtraction in the next line cannot wrap around.
    const std::size_t first = static_cast<std::size_t>(std::min<std::int64_t>(*after, std::ssize(messages)));
    const std::size_t count = std::min(k_page_rows, messages.size() - first);
    std::string out = R"({"events":[)";
    for (std::size_t i = first; i < first + count; ++i) {
      if (i > first) out += ',';
      // The feed covers all conversations, in the order of the positions.
      write_mailbox(out, messages[i], R"("type":"dm.message.received")");
    }
    out += R"(],"has_more":)";
    out += first + count < messages.size() ? "true" : "false";
    if (include_unread) {
      // Counts everything after the cursor, not just this page, and leaves out what the user
      // wrote. With 120 incoming messages and after=0 the page has 50 events and the count says
      // 120.
      const auto unread = std::count_if(messages.begin() + static_cast<std::ptrdiff_t>(first), messages.end(),
                                        [&](const StoredChatMessage& message) { return message.author != own; });
      out += R"(,"unread_count":)" + std::to_string(unread);
    }
    out += '}';
    return {json_answer(200, std::move(out))};
  }

  Outcome blocks(const RecordedRequest& request, std::string_view account) {
    // Without an account in the path this is the list of blocked people, which can only be read.
    if (account.empty()) {
      if (request.method != "GET") return {empty_answer(405)};
      const auto after = query_value(request.target, "after");
      // The search starts strictly behind the cursor, and the set is ordered by id. An account
      // unblocked between two pages therefore does not disturb the paging, even if it was the
      // cursor itself.
      auto it = after ? blocked.upper_bound(*after) : blocked.begin();
      std::string out = R"({"blocked":[)";
      std::string last;
      for (std::size_t count = 0; it != blocked.end() && count < k_page_rows; ++it, ++count) {
        const ChatPerson& person = people.find(*it)->second;
        out += count > 0 ? ",{" : "{";
        write_field(out, "account_id", person.id);
        write_field(out, "username", person.username);
        if (person.display_name) write_field(out, "display_name", *person.display_name);
        out += '}';
        last = *it;
      }
      out += ']';
      // The loop ended early only if something is left, and last then holds the id most recently
      // written.
      if (it != blocked.end()) write_field(out, "next_after", last);
      out += '}';
      return {json_answer(200, std::move(out))};
    }
    // One can block neither an unknown person nor oneself.
    if (!people.contains(account) || account == own) return {empty_answer(404)};
    const bool block = request.method == "PUT";
    if (!block && request.method != "DELETE") return {empty_answer(405)};
    if (block) {
      blocked.emplace(account);
    } else if (auto listed = blocked.find(account); listed != blocked.end()) {
      // Unblocking somebody who was not blocked is no error: it is answered with 204 and announced
      // like any other change.
      blocked.erase(listed);
    }
    if (auto conversation = conversations.find(conversation_key(own, account)); conversation != conversations.end()) {
      // Unblocking lifts only a block of one's own. If the peer has blocked the user, the
      // conversation stays as it is.
      if (block) conversation->second.contact = ChatContact::BlockedByYou;
      else if (conversation->second.contact == ChatContact::BlockedByYou) conversation->second.contact = ChatContact::Ready;
    }
    changed();
    return {empty_answer(204)};
  }

  // -- message actions and history deletion --

  /// Whether a stored message still shows in its conversation's history.
  [[nodiscard]] bool shown(const StoredChatMessage& message) const {
    // Three things hide a message: deletion for everybody, hiding for the user, and a hidden
    // history up to and including a position. History, search, pins, details and the reading state
    // ask here, so they agree on what is visible.
    if (message.deleted || message.hidden_for_me) return false;
    const auto hidden = hidden_through.find(message.conversation);
    return hidden == hidden_through.end() || message.position > hidden->second;
  }

  /// `subject` is "{key}/{id}" or "{key}/{id}/reaction".
  Outcome message_action(const RecordedRequest& request, std::string_view subject) {
    // The key has no slash, so the first one separates it from the id. The reaction ending is then
    // taken off the id, which tells the two kinds of request apart.
    const std::size_t slash = subject.find('/');
    const std::string_view key = subject.substr(0, slash);
    std::string_view id = subject.substr(slash + 1);
    const bool reaction = id.ends_with("/reaction");
    if (reaction) id.remove_suffix(std::string_view("/reaction").size());
    if (!conversations.contains(key)) return {empty_answer(404)};
    const auto found = std::find_if(messages.begin(), messages.end(), [&](const StoredChatMessage& message) {
      return message.conversation == key && message.id == id;
    });
    if (found == messages.end() || found->deleted || found->hidden_for_me) return {empty_answer(404)};
    StoredChatMessage& message = *found;
    if (request.method == "DELETE" && !reaction) {
      const auto only_for_me = query_value(request.target, "only_for_me");
      // The parameter has to be spelled out: if it is missing, or is anything but these two words,
      // the request is refused and nothing is deleted.
      if (only_for_me != "true" && only_for_me != "false") return {empty_answer(400)};
      if (*only_for_me == "true") {
        message.hidden_for_me = true;
      } else {
        // Deleting for everybody is reserved for the author, while hiding a message for oneself
        // works with any message.
        if (message.author != own) return {empty_answer(403)};
        message.deleted = true;
      }
      changed();
      return {empty_answer(204)};
    }
    if (request.method != "PUT") return {empty_answer(405)};
    const auto body = JsonReader(request.body).read_document();
    if (!body || body->kind != Json::Kind::Object) return {empty_answer(400)};
    if (reaction) {
      const Json* emoji = body->find("emoji");
      const Json* enabled = body->find("enabled");
      if (emoji == nullptr || emoji->kind != Json::Kind::String || emoji->text.empty() || enabled == nullptr ||
          enabled->kind != Json::Kind::Bool) {
        return {empty_answer(400)};
      }
      // Removing the emoji first makes a repeated request harmless: it is listed once, however
      // often it is switched on. Switching it on again moves it to the end.
      std::erase(message.reactions, emoji->text);
      if (enabled->flag) message.reactions.push_back(emoji->text);
      changed();
      return {empty_answer(204)};
    }
    const Json* content = body->find("content");
    if (content == nullptr || content->kind != Json::Kind::String) return {empty_answer(400)};
    if (content->text.size() > k_content_limit) return {empty_answer(422)};
    // The authorship is tested after the body, so a malformed or overlong edit of somebody else's
    // message gives 400 or 422, not 403.
    if (message.author != own) return {empty_answer(403)};
    message.content = content->text;
    message.edited = true;
    changed();
    return {empty_answer(204)};
  }

  Outcome hide_history(const RecordedRequest& request, std::string_view key) {
    const auto through_text = query_value(request.target, "through");
    const auto through = through_text ? parse_position(*through_text) : std::nullopt;
    // Positions start at 1, so hiding through 0 would hide nothing and is refused.
    if (!through || *through == 0) return {empty_answer(400)};
    if (!conversations.contains(key)) return {empty_answer(404)};
    auto [it, added] = hidden_through.try_emplace(std::string(key), *through);
    // The limit only grows: after hiding through 10, a request for 4 leaves it at 10. Messages
    // that arrive later have higher positions and are shown.
    if (!added) it->second = std::max(it->second, *through);
    changed();
    return {empty_answer(204)};
  }

  // --- People and public server search ---

  /// The query parameter `name`, form-decoded ("+" is a space).
  static std::string decoded_query(const RecordedRequest& request, std::string_view name) {
    // A parameter that is absent gives an empty text, which the callers cannot tell from one that
    // was sent empty.
    const std::string raw = query_value(request.target, name).value_or(std::string());
    std::string out;
    for (std::size_t i = 0; i < raw.size(); ++i) {
      auto hex = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
      };
      // An escape is decoded only if two hexadecimal digits follow. A stray percent sign is kept,
      // so "100%" stays "100%" here, where decoded() would refuse it.
      if (raw[i] == '%' && i + 2 < raw.size() && hex(raw[i + 1]) >= 0 && hex(raw[i + 2]) >= 0) {
        out += static_cast<char>(hex(raw[i + 1]) * 16 + hex(raw[i + 2]));
        i += 2;
      } else if (raw[i] == '+') {
        // Form encoding writes a space as "+".
        out += ' ';
      } else {
        out += raw[i];
      }
    }
    return out;
  }

  Outcome find_people(const RecordedRequest& request) {
    ++people_asked;
    // Trimming comes before the "@" test, so " @Ann" is searched as "ann". A query of "@" alone is
    // empty afterwards and gets a 400.
    std::string query = lowered_trimmed(decoded_query(request, "q"));
    if (query.starts_with('@')) query.erase(0, 1);
    if (query.empty()) return {empty_answer(400)};
    std::string out = "[";
    std::size_t found = 0;
    for (const auto& [id, person] : people) {
      // The own account is left out, and 15 people are the most that is sent. They come in the
      // order of their ids, not by how well they match.
      if (id == own || found == 15) continue;
      const std::string name = lowered_trimmed(person.display_name.value_or(std::string()));
      // The text may occur anywhere in the user name or the display name. A person without a
      // display name is compared by the user name alone, since nothing but an empty query would
      // match an empty name.
      if (lowered_trimmed(person.username).find(query) == std::string::npos && name.find(query) == std::string::npos) {
        continue;
      }
      if (found++ > 0) out += ',';
      out += '{';
      write_field(out, "account_id", id);
      write_field(out, "username", person.username);
      write_field(out, "display_name", person.display_name.value_or(person.username));
      out += '}';
    }
    out += ']';
    return {json_answer(200, std::move(out))};
  }

  /// One person as the call privacy answers them.
  void write_call_person(std::string& out, const ChatPerson& person) const {
    out += '{';
    write_field(out, "account_id", person.id);
    write_field(out, "username", person.username);
    write_field(out, "display_name", person.display_name.value_or(person.username));
    out += '}';
  }

  Outcome call_privacy_route(const RecordedRequest& request) {
    if (request.method == "PUT") {
      // Recorded before it is checked, so that refused writes can be inspected too.
      call_privacy_writes.push_back(request.body);
      const auto body = JsonReader(request.body).read_document();
      const Json* all = body ? body->find("allow_all") : nullptr;
      const Json* ids = body ? body->find("exceptions") : nullptr;
      if (all == nullptr || all->kind != Json::Kind::Bool || ids == nullptr || ids->kind != Json::Kind::Array ||
          ids->items.size() > 128) {
        return {empty_answer(400)};
      }
      FakeChatService::CallPrivacyRecord stored{.allow_all = all->flag, .exceptions = {}};
      for (const Json& id : ids->items) {
        // The new record is still a local one at this point, so a bad entry refuses the whole
        // write and the stored privacy stays untouched.
        if (id.kind != Json::Kind::String) return {empty_answer(400)};
        // Unknown people, the own account and repeated ids are dropped without an error. The
        // client learns from the answer which exceptions were kept.
        if (people.contains(id.text) && id.text != own && std::ranges::find(stored.exceptions, id.text) == stored.exceptions.end()) {
          stored.exceptions.push_back(id.text);
        }
      }
      call_privacy = std::move(stored);
    } else if (request.method != "GET") {
      return {empty_answer(405)};
    }
    // Both methods end here: a PUT is answered with the record it has just stored, in the same
    // form as a GET.
    std::string out = std::string(R"({"allow_all":)") + (call_privacy.allow_all ? "true" : "false") + R"(,"exceptions":[)";
    bool first = true;
    for (const std::string& id : call_privacy.exceptions) {
      const auto person = people.find(id);
      if (person == people.end()) continue;
      if (!std::exchange(first, false)) out += ',';
      write_call_person(out, person->second);
    }
    out += "]}";
    return {json_answer(200, std::move(out))};
  }

  Outcome call_contacts(const RecordedRequest& request) {
    const std::string raw = decoded_query(request, "q");
    // The text is recorded as the user typed it, decoded but neither trimmed nor lowered; the
    // comparison uses the other form.
    call_contact_queries.push_back(raw);
    const std::string query = lowered_trimmed(raw);
    std::string out = "[";
    std::size_t found = 0;
    for (const auto& [key, conversation] : conversations) {
      const auto person = people.find(conversation.peer);
      // Walks the conversations, so only people the user has one with are offered, and the
      // favourites conversation with oneself is left out. At most 50 are sent.
      if (found == 50 || person == people.end() || person->first == own) continue;
      const std::string name = lowered_trimmed(person->second.display_name.value_or(std::string()));
      // With an empty query nobody is filtered out, so opening the list without typing shows all
      // contacts.
      if (!query.empty() && lowered_trimmed(person->second.username).find(query) == std::string::npos &&
          name.find(query) == std::string::npos) {
        continue;
      }
      if (found++ > 0) out += ',';
      write_call_person(out, person->second);
    }
    out += ']';
    return {json_answer(200, std::move(out))};
  }

  Outcome discover(const RecordedRequest& request) {
    ++discover_asked;
    const std::string query = lowered_trimmed(decoded_query(request, "query"));
    std::string out = "[";
    std::size_t found = 0;
    for (const auto& [id, name] : public_guilds) {
      // An empty query is found at the start of every name and lists the first 20 servers in the
      // order they were added.
      if (found == 20 || lowered_trimmed(name).find(query) == std::string::npos) continue;
      if (found++ > 0) out += ',';
      out += '{';
      write_field(out, "id", id);
      write_field(out, "name", name);
      out += '}';
    }
    out += ']';
    return {json_answer(200, std::move(out))};
  }

  // -- scheduled messages --
  static void write_when(std::string& out, const FakeChatService::ScheduledRecord& record) {
    write_key(out, "when");
    if (record.at_ms) {
      out += R"({"kind":"at","at_ms":)" + std::to_string(*record.at_ms) + "}";
    } else {
      out += R"({"kind":"when_online"})";
    }
  }
  /// Reads a "when" object into `record`; false when it is none.
  static bool read_when(const Json* when, FakeChatService::ScheduledRecord& record) {
    if (when == nullptr || when->kind != Json::Kind::Object) return false;
    const Json* kind = when->find("kind");
    if (kind == nullptr || kind->kind != Json::Kind::String) return false;
    // This form has no time, and clearing at_ms is what marks it: write_when chooses the form to
    // write by that optional alone.
    if (kind->text == "when_online") {
      record.at_ms.reset();
      return true;
    }
    const Json* at = when->find("at_ms");
    if (kind->text != "at" || at == nullptr || at->kind != Json::Kind::Number) return false;
    record.at_ms = std::stoll(at->text);
    return true;
  }
  /// `subject` is "{thread}" or "{thread}/{id}" for the single message.
  Outcome scheduled_route(ChatRoute route, const RecordedRequest& request, std::string_view subject) {
    if (route == ChatRoute::ScheduledMessage) {
      // The thread contains a slash itself, as in "dm/a:b/17", so the id is what follows the last
      // one.
      const std::size_t slash = subject.rfind('/');
      const std::string_view thread = subject.substr(0, slash);
      const std::string_view id = subject.substr(slash + 1);
      auto queue = scheduled.find(thread);
      if (queue == scheduled.end()) return {empty_answer(404)};
      auto& records = queue->second;
      const auto record = std::find_if(records.begin(), records.end(), [&](const auto& r) { return r.id == id; });
      if (record == records.end()) return {empty_answer(404)};
      if (request.method == "DELETE") {
        records.erase(record);
        return {empty_answer(204)};
      }
      if (request.method == "PATCH") {
        const auto body = JsonReader(request.body).read_document();
        const Json* content = body && body->kind == Json::Kind::Object ? body->find("content") : nullptr;
        // The changes are made on a copy. A PATCH with a bad text or time therefore leaves the
        // stored message as it was.
        FakeChatService::ScheduledRecord changed = *record;
        if (content == nullptr || content->kind != Json::Kind::String ||
            !read_when(body->find("when"), changed)) {
          return {empty_answer(400)};
        }
        changed.content = content->text;
        *record = std::move(changed);
        return {empty_answer(204)};
      }
      std::string out = "{";
      write_field(out, "content", record->content);
      write_when(out, *record);
      out += '}';
      return {json_answer(200, std::move(out))};
    }
    // Looking up a thread creates an empty queue for it, so a thread without scheduled messages
    // answers with the count 0 or an empty list instead of 404.
    auto& records = scheduled[std::string(subject)];
    // The body is the bare number, with no object around it.
    if (route == ChatRoute::ScheduledCount) return {json_answer(200, std::to_string(records.size()))};
    if (route == ChatRoute::ScheduledList) {
      std::string out = "[";
      for (const auto& record : records) {
        out += out.size() == 1 ? "{" : ",{";
        write_field(out, "id", record.id);
        write_when(out, record);
        write_field(out, "preview", record.content);
        write_key(out, "failed");
        out += record.failed ? "true" : "false";
        out += '}';
      }
      out += ']';
      return {json_answer(200, std::move(out))};
    }
    const auto body = JsonReader(request.body).read_document();
    // Each pointer is taken only if the one before it was found. The long test below depends on
    // this: it reaches the body again only after it has seen that id is not null, which implies a
    // parsed object.
    const Json* id = body && body->kind == Json::Kind::Object ? body->find("id") : nullptr;
    const Json* message = id != nullptr ? body->find("message") : nullptr;
    const Json* content = message != nullptr && message->kind == Json::Kind::Object ? message->find("content") : nullptr;
    FakeChatService::ScheduledRecord record;
    // A message of attachments alone may leave its text out.
    if (id == nullptr || id->kind != Json::Kind::String || message == nullptr || message->kind != Json::Kind::Object ||
        (content != nullptr && content->kind != Json::Kind::String) || !read_when(body->find("when"), record)) {
      return {empty_answer(400)};
    }
    record.id = id->text;
    if (content != nullptr) record.content = content->text;
    // The client id makes a repeat the same message.
    const bool known = std::any_of(records.begin(), records.end(), [&](const auto& r) { return r.id == record.id; });
    // A repeated request is answered with 204 as the first was, but the stored record stays as
    // first sent, even if the repeat has another text.
    if (!known) records.push_back(std::move(record));
    return {empty_answer(204)};
  }

  // -- drafts --
  void keep_draft(FakeChatService::DraftRecord draft) {
    // The scope belongs to the key, because a room and a person are kept apart by it even if their
    // ids were equal.
    std::string key = draft.scope + ":" + draft.thread_id;
    // The service keeps no blank draft: an emptied one is deleted.
    if (draft.content.find_first_not_of(" \t\r\n") == std::string::npos) {
      drafts.erase(key);
    } else {
      // The draft that arrives last wins. The time stamps are stored but not compared.
      drafts.insert_or_assign(std::move(key), std::move(draft));
    }
  }

  Outcome draft_list() {
    std::string out = R"({"drafts":[)";
    bool first = true;
    for (const auto& [key, draft] : drafts) {
      out += first ? "{" : ",{";
      first = false;
      write_field(out, "scope", draft.scope);
      write_field(out, "thread_id", draft.thread_id);
      write_field(out, "content", draft.content);
      write_key(out, "updated_at_ms");
      out += std::to_string(draft.updated_at_ms);
      out += '}';
    }
    out += "]}";
    return {json_answer(200, std::move(out))};
  }

  /// `subject` is "dm/{low:high}" or "room/{id}".
  Outcome draft_put(const RecordedRequest& request, std::string_view subject) {
    FakeChatService::DraftRecord record;
    const bool dm = subject.starts_with("dm/");
    record.scope = dm ? "dm" : "room";
    const std::string_view thread = subject.substr(subject.find('/') + 1);
    if (dm) {
      const std::size_t colon = thread.find(':');
      if (colon == std::string_view::npos) return {empty_answer(400)};
      const std::string_view low = thread.substr(0, colon);
      const std::string_view high = thread.substr(colon + 1);
      // The key must name the own account on one side; a conversation between two others is
      // treated as unknown.
      if (low != own && high != own) return {empty_answer(404)};
      // A direct draft is stored under the peer's account id, not under the conversation key. If
      // the own account is "a", then "a:b" is kept as "b".
      record.thread_id = std::string(low == own ? high : low);
    } else {
      record.thread_id = std::string(thread);
    }
    const auto body = JsonReader(request.body).read_document();
    const Json* content = body && body->kind == Json::Kind::Object ? body->find("content") : nullptr;
    const Json* stamp = body && body->kind == Json::Kind::Object ? body->find("updated_at_ms") : nullptr;
    if (content == nullptr || content->kind != Json::Kind::String || stamp == nullptr ||
        stamp->kind != Json::Kind::Number) {
      return {empty_answer(400)};
    }
    record.content = content->text;
    record.updated_at_ms = std::stoll(stamp->text);
    // Recorded before keep_draft, so a blank one that deletes the stored draft also appears among
    // the PUTs.
    draft_puts.push_back(record);
    keep_draft(std::move(record));
    return {empty_answer(204)};
  }

  // -- voice messages: the peers' policies and the neighbours of a voice message --
  std::map<std::string, bool, std::less<>> voice_blocked;
  std::size_t voice_policy_asked = 0;
  std::size_t voice_neighbors_asked = 0;

  Outcome voice_policy(std::string_view key) {
    if (!conversations.contains(key)) return {empty_answer(404)};
    // A conversation the test has not configured allows voice messages.
    const auto found = voice_blocked.find(key);
    const bool blocked = found != voice_blocked.end() && found->second;
    return {json_answer(200, blocked ? R"({"blocked":true})" : R"({"blocked":false})")};
  }

  /// The first voice file a message holds; none for other messages.
  [[nodiscard]] const FakeChatService::StoredUpload* voice_file_of(const StoredChatMessage& message) const {
    // The attachments are searched in their order. An id without a stored file is skipped, so a
    // message whose voice file is missing is treated as one without.
    for (const std::string& id : message.attachments) {
      const auto file = std::find_if(uploads.begin(), uploads.end(), [&](const auto& u) { return u.id == id; });
      if (file != uploads.end() && file->voice) return &*file;
    }
    return nullptr;
  }

  void write_voice_neighbor(std::string& out, std::string_view key, const StoredChatMessage* message) {
    write_key(out, key);
    // At either end of the conversation there is no neighbour, and the member is then written as
    // null, not omitted.
    if (message == nullptr) {
      out += "null";
      return;
    }
    out += '{';
    write_field(out, "position", std::to_string(message->position));
    write_field(out, "author_id", message->author);
    out += R"(,"created_at_ms":)" + std::to_string(message->created_at_ms);
    write_key(out, "attachment");
    // Requires a message with a stored voice file, which voice_neighbors guarantees by skipping
    // all others.
    out += record_of(*voice_file_of(*message));
    out += '}';
  }

  Outcome voice_neighbors(const RecordedRequest& request, std::string_view key) {
    if (!conversations.contains(key)) return {empty_answer(404)};
    // A missing parameter becomes an empty text, which parse_position refuses, so it ends in the
    // same 400 as a malformed one.
    const auto position = parse_position(query_value(request.target, "position").value_or(""));
    if (!position) return {empty_answer(400)};
    const StoredChatMessage* previous = nullptr;
    const StoredChatMessage* next = nullptr;
    for (const StoredChatMessage& message : messages) {
      if (message.conversation != key || !shown(message) || voice_file_of(message) == nullptr) continue;
      // Overwritten by each earlier voice message in turn, so the nearest one before the position
      // remains. The first one behind it is the next neighbour and ends the loop. A message at the
      // position itself is neither, and there need not be one.
      if (message.position < *position) previous = &message;
      if (message.position > *position) {
        next = &message;
        break;
      }
    }
    std::string out = "{";
    write_voice_neighbor(out, "previous", previous);
    write_voice_neighbor(out, "next", next);
    out += '}';
    return {json_answer(200, std::move(out))};
  }

  /// The route of a request and the conversation key or account in its path.
  static std::optional<std::pair<ChatRoute, std::string>> route_of(const RecordedRequest& request) {
    // Exact paths are tested before the prefixes that contain them. The text returned beside the
    // route is the part of the path the handler needs: a key, an account or a thread.
    const std::string_view path = path_of(request.target);
    const std::string_view method = request.method;
    if (path == "/api/v1/chat/wait" && method == "GET") return std::pair(ChatRoute::Wait, std::string());
    if (path == "/api/v1/dm/events" && method == "GET") return std::pair(ChatRoute::Events, std::string());
    if (path == "/api/v1/dm/people" && method == "GET") return std::pair(ChatRoute::People, std::string());
    if (path == "/api/v1/communities/discover" && method == "GET") return std::pair(ChatRoute::Discover, std::string());
    if (path == "/api/v1/calls/privacy") return std::pair(ChatRoute::CallPrivacy, std::string());
    if (path == "/api/v1/calls/privacy/contacts" && method == "GET") {
      return std::pair(ChatRoute::CallContacts, std::string());
    }
    if (path == k_blocks) return std::pair(ChatRoute::Blocks, std::string());
    // Equality was ruled out in the line above, so a path with this prefix has at least one more
    // character, and the index is valid.
    if (path.starts_with(k_blocks) && path[k_blocks.size()] == '/') {
      return std::pair(ChatRoute::Blocks, std::string(path.substr(k_blocks.size() + 1)));
    }
    if (path == "/api/v1/social/drafts" && method == "GET") return std::pair(ChatRoute::DraftList, std::string());
    if (method == "PUT" && path.ends_with("/draft") && path.starts_with("/api/v1/social/")) {
      // 15 is the length of "/api/v1/social/" and 6 that of "/draft", so
      // "/api/v1/social/dm/a:b/draft" leaves "dm/a:b".
      const std::string_view thread = path.substr(15, path.size() - 15 - 6);
      if (thread.starts_with("dm/") || thread.starts_with("room/")) {
        return std::pair(ChatRoute::DraftPut, std::string(thread));
      }
    }
    if (path.starts_with("/api/v1/social/dm/") || path.starts_with("/api/v1/social/room/")) {
      const std::string_view thread_path = path.substr(15);
      const std::size_t at = thread_path.find("/scheduled");
      // The word has to start at the second slash, directly after the thread: it does in
      // "dm/a:b/scheduled", but not in a deeper path that merely contains it.
      if (at != std::string_view::npos && thread_path.find('/', thread_path.find('/') + 1) == at) {
        const std::string thread(thread_path.substr(0, at));
        const std::string_view tail = thread_path.substr(at);
        if (tail == "/scheduled" && method == "GET") return std::pair(ChatRoute::ScheduledList, thread);
        if (tail == "/scheduled" && method == "POST") return std::pair(ChatRoute::ScheduledCreate, thread);
        if (tail == "/scheduled-count" && method == "GET") return std::pair(ChatRoute::ScheduledCount, thread);
        constexpr std::string_view k_one = "/scheduled/";
        if (tail.starts_with(k_one) && tail.size() > k_one.size() && tail.find('/', k_one.size()) == std::string_view::npos &&
            (method == "GET" || method == "PATCH" || method == "DELETE")) {
          // The id is appended to the thread, and scheduled_route splits the two again at the last
          // slash.
          return std::pair(ChatRoute::ScheduledMessage, thread + "/" + std::string(tail.substr(k_one.size())));
        }
      }
    }
    // Every path in this block ends in a route or in none, without reaching the code below. Drafts
    // and scheduled messages, which share the prefix, must therefore be recognised before it.
    if (path.starts_with(k_social_dm)) {
      const std::string_view rest = path.substr(k_social_dm.size());
      const std::size_t slash = rest.find('/');
      if (slash == std::string_view::npos) return std::nullopt;
      const std::string_view key = rest.substr(0, slash);
      const std::string_view tail = rest.substr(slash);
      if (tail == "/history" && method == "DELETE") return std::pair(ChatRoute::HistoryHide, std::string(key));
      if (tail == "/search" && method == "GET") return std::pair(ChatRoute::Search, std::string(key));
      if (tail == "/voice-message-policy" && method == "GET") return std::pair(ChatRoute::VoicePolicy, std::string(key));
      if (tail == "/voice-neighbors" && method == "GET") return std::pair(ChatRoute::VoiceNeighbors, std::string(key));
      if (tail == "/materials" && method == "GET") return std::pair(ChatRoute::Materials, std::string(key));
      constexpr std::string_view k_messages = "/messages/";
      if (tail.starts_with(k_messages) && tail.size() > k_messages.size() && (method == "PUT" || method == "DELETE")) {
        // What follows the key is passed on whole, so the subject may still end in "/reaction";
        // message_action takes it apart.
        return std::pair(ChatRoute::MessageAction, std::string(key) + "/" + std::string(tail.substr(k_messages.size())));
      }
      return std::nullopt;
    }
    if (path == k_conversations) {
      if (method == "POST") return std::pair(ChatRoute::Open, std::string());
      if (method == "GET") return std::pair(ChatRoute::List, std::string());
      return std::nullopt;
    }
    // The slash after the prefix keeps out paths that merely begin with the same word. The index
    // is valid, since the exact path was handled above.
    if (!path.starts_with(k_conversations) || path[k_conversations.size()] != '/') return std::nullopt;
    const std::string_view rest = path.substr(k_conversations.size() + 1);
    const std::size_t slash = rest.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string key(rest.substr(0, slash));
    const std::string_view tail = rest.substr(slash);
    if (tail == "/messages" && method == "GET") return std::pair(ChatRoute::History, std::move(key));
    if (tail == "/messages" && method == "POST") return std::pair(ChatRoute::Send, std::move(key));
    if (tail == "/contact" && method == "PUT") return std::pair(ChatRoute::Contact, std::move(key));
    return std::nullopt;
  }

  std::optional<ChatFault> next_fault(ChatRoute route) {
    auto it = faults.find(route);
    if (it == faults.end() || it->second.script.empty()) return std::nullopt;
    ChatFault& front = it->second.script.front();
    // The copy is made before the countdown, because the entry may be removed in the next line
    // while the caller still needs it.
    ChatFault fault = front;
    if (--front.times == 0) it->second.script.pop_front();
    return fault;
  }

  /// The community routes (`fake_community_service.cpp`); false for other requests.
  std::function<bool(const RecordedRequest&, const PendingAnswer&)> community_routes;
  /// The GIF catalog and animated-emoji routes (`fake_gif_routes.cpp`).
  std::function<bool(const RecordedRequest&, const PendingAnswer&)> gif_routes;

  void serve(const RecordedRequest& request, const PendingAnswer& answer) {
    // The handlers are asked in turn, and the first that returns true has taken the request,
    // whether it answered or holds it. No lock is held in between, as each takes the mutex itself.
    if (community_routes && community_routes(request, answer)) return;
    if (gif_routes && gif_routes(request, answer)) return;
    if (serve_signal(request, answer)) return;
    if (serve_upload(request, answer)) return;
    if (serve_download(request, answer)) return;
    if (serve_reaction_people(request, answer)) return;
    if (serve_interface(request, answer)) return;
    if (serve_previews(request, answer)) return;
    // Has to come before serve_pins: both know GET "/reading", and this one declines conversations
    // that have no reading record.
    if (serve_reading(request, answer)) return;
    if (serve_pins(request, answer)) return;
    if (serve_forwarding(request, answer)) return;
    if (serve_account(request, answer)) return;
    const auto route = route_of(request);
    if (!route) {
      answer.answer(empty_answer(404));
      return;
    }
    Outcome outcome;
    {
      // Held for the choice of the fault and the whole route, so a request sees one consistent
      // state. The answer is sent after the block, when the mutex is free.
      std::lock_guard lock(mutex);
      if (route->first == ChatRoute::DraftList) ++draft_lists;
      if (route->first == ChatRoute::VoicePolicy) ++voice_policy_asked;
      if (route->first == ChatRoute::VoiceNeighbors) ++voice_neighbors_asked;
      // Depends on the order of the enumeration: every route from ScheduledList on is counted
      // here, so a value added after it would be counted as well.
      if (route->first >= ChatRoute::ScheduledList) ++scheduled_requests[route->first];
      const auto fault = next_fault(route->first);
      // A status or a drop replaces the route altogether, and the state stays as it was.
      if (fault && fault->kind == ChatFault::Kind::Status) {
        outcome.response = json_answer(fault->status, "{}");
      } else if (fault && fault->kind == ChatFault::Kind::Drop) {
        outcome.response = Response{.drop = true};
      } else {
        outcome = dispatch(route->first, route->second, request, answer);
        // These faults come after the route has done its work. With DropAfter a sent message is
        // stored although its answer is lost; the repeat with the same key then gets that message.
        // A request that is held has no response to alter.
        if (fault && outcome.response) {
          if (fault->kind == ChatFault::Kind::DropAfter) outcome.response = Response{.drop = true};
          if (fault->kind == ChatFault::Kind::Delay) outcome.response->delay = fault->delay;
          if (fault->kind == ChatFault::Kind::Stall) outcome.response->stall = true;
        }
      }
    }
    // Nothing to send means that wait() has kept the pending answer and will use it later.
    if (outcome.response) answer.answer(std::move(*outcome.response));
  }

  // -- the history search --


  static std::string ascii_lowered(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }

  static std::optional<std::int64_t> signed_number(std::string_view text) {
    const bool negative = text.starts_with('-');
    // The sign is taken off before the digits are read, so "-5" is accepted while "-" and "--5"
    // are not.
    const auto magnitude = parse_position(negative ? text.substr(1) : text);
    if (!magnitude) return std::nullopt;
    return negative ? -*magnitude : *magnitude;
  }

  [[nodiscard]] const FakeChatService::StoredUpload* stored_file(std::string_view id) const {
    // The pointer refers into the list of uploads and may dangle once another file is added, so it
    // is used up under the same lock.
    const auto found = std::find_if(uploads.begin(), uploads.end(), [&](const auto& u) { return u.id == id; });
    return found == uploads.end() ? nullptr : &*found;
  }

  /// The message's first stored file whose name holds `wanted` (lower-cased),
  /// among its animations only with `animations`.
  [[nodiscard]] const FakeChatService::StoredUpload* matched_file(const StoredChatMessage& message,
                                                                  std::string_view wanted, bool animations) const {
    for (const std::string& id : message.attachments) {
      const FakeChatService::StoredUpload* file = stored_file(id);
      if (file == nullptr || (animations && !file->animation)) continue;
      // The text to look for must already be lowered by the caller. An empty one is contained in
      // any name and so yields the first file that qualifies.
      if (ascii_lowered(file->name).find(wanted) != std::string::npos) return file;
    }
    return nullptr;
  }

  /// The thread's counts of files by kind and of words that are links.
  Outcome materials(std::string_view key) {
    if (!conversations.contains(key)) return {empty_answer(404)};
    ++material_asked;
    std::uint64_t photos = 0, videos = 0, files = 0, links = 0, voices = 0, gifs = 0, audio = 0;
    for (const StoredChatMessage& message : messages) {
      if (message.conversation != key || !shown(message)) continue;
      std::size_t at = 0;
      while ((at = message.content.find("http", at)) != std::string::npos) {
        const std::string_view rest = std::string_view(message.content).substr(at);
        if ((at == 0 || message.content[at - 1] == ' ') && (rest.starts_with("https://") || rest.starts_with("http://"))) {
          ++links;
        }
        at += 4;
      }
      for (const std::string& id : message.attachments) {
        const FakeChatService::StoredUpload* file = stored_file(id);
        if (file == nullptr) continue;
        const std::string_view type = upload_media_type(*file);
        // The flags are tested before the media type, because an animation is reported as
        // video/mp4 and would otherwise be counted as a video. A voice message adds to both voices
        // and audio.
        if (file->voice) {
          ++voices;
          ++audio;
        } else if (file->animation) {
          ++gifs;
        } else if (type.starts_with("image/")) {
          ++photos;
        } else if (type.starts_with("video/")) {
          ++videos;
        } else {
          ++files;
        }
      }
    }
    std::string out = R"({"photos":)" + std::to_string(photos) + R"(,"videos":)" + std::to_string(videos) +
                      R"(,"files":)" + std::to_string(files) + R"(,"links":)" + std::to_string(links) +
                      R"(,"gifs":)" + std::to_string(gifs) + R"(,"audio":)" + std::to_string(audio);
    // Left out altogether when switched off, so that a test can show the client a service that
    // does not report this count.
    if (material_voices) out += R"(,"voices":)" + std::to_string(voices);
    return {json_answer(200, out + "}")};
  }

  Outcome search(const RecordedRequest& request, std::string_view key) {
    if (!conversations.contains(key)) return {empty_answer(404)};
    FakeChatService::SearchRequest asked;
    asked.conversation = std::string(key);
    asked.query = percent_decoded(query_value(request.target, "q").value_or(""));
    if (auto author = query_value(request.target, "author")) asked.author = percent_decoded(*author);
    asked.kind = query_value(request.target, "kind");
    // Pairs each parameter with the field it fills, so one loop handles all three. The pointers
    // lead into asked, which must stay in place until the loop is over.
    const std::pair<const char*, std::optional<std::int64_t>*> bounds[] = {
        {"before", &asked.before}, {"from_ms", &asked.from_ms}, {"until_ms", &asked.until_ms}};
    for (const auto& [name, slot] : bounds) {
      if (auto text = query_value(request.target, name)) {
        *slot = signed_number(*text);
        if (!*slot) return {empty_answer(400)};
      }
    }
    // Recorded once the bounds are valid; a request refused with 400 does not appear in
    // search_requests.
    search_asked.push_back(asked);
    const std::string wanted = ascii_lowered(asked.query);
    std::vector<const StoredChatMessage*> page;
    std::vector<const FakeChatService::StoredUpload*> matched;
    bool more = false;
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
      if (it->conversation != key || !shown(*it)) continue;
      if (asked.before && it->position >= *asked.before) continue;
      // The lower bound is included and the upper one is not, so two adjoining time ranges share
      // no message.
      if (asked.from_ms && it->created_at_ms < *asked.from_ms) continue;
      if (asked.until_ms && it->created_at_ms >= *asked.until_ms) continue;
      const FakeChatService::StoredUpload* file = matched_file(*it, wanted, asked.kind == "gif");
      // With these kinds a message is found by a file name alone. Otherwise either its text or a
      // file name may match, and the file is then reported beside the text.
      if (asked.kind == "file" || asked.kind == "gif") {
        if (file == nullptr) continue;
      } else if (file == nullptr && ascii_lowered(it->content).find(wanted) == std::string::npos) {
        continue;
      }
      if (page.size() == search_page_size) {
        more = true;
        break;
      }
      page.push_back(&*it);
      // Runs parallel to the page, with null for a message found by its text only; the writer
      // below uses one index for both.
      matched.push_back(file);
    }
    std::string out = R"({"messages":[)";
    for (std::size_t i = 0; i < page.size(); ++i) {
      const StoredChatMessage& message = *page[i];
      if (i > 0) out += ',';
      out += '{';
      write_field(out, "id", message.id);
      write_field(out, "author_id", message.author);
      write_field(out, "content", message.content);
      write_field(out, "position", std::to_string(message.position));
      out += R"(,"created_at_ms":)" + std::to_string(message.created_at_ms);
      if (matched[i] != nullptr) write_field(out, "matched_file", matched[i]->name);
      out += '}';
    }
    out += ']';
    if (more) write_field(out, "next_before", std::to_string(page.back()->position));
    out += '}';
    return {json_answer(200, std::move(out))};
  }

  Outcome dispatch(ChatRoute route, const std::string& subject, const RecordedRequest& request,
                   const PendingAnswer& answer) {
    // Called with the mutex held, so none of the routes may lock it again. The four scheduled
    // routes share one function, which needs the route to tell them apart.
    switch (route) {
      case ChatRoute::Open: return open(request);
      case ChatRoute::List: return list(request);
      case ChatRoute::History: return history(request, subject);
      case ChatRoute::Send: return send(request, subject);
      case ChatRoute::Contact: return contact_kept(subject);
      case ChatRoute::Wait: return wait(request, answer);
      case ChatRoute::Events: return events(request);
      case ChatRoute::Blocks: return blocks(request, subject);
      case ChatRoute::MessageAction: return message_action(request, subject);
      case ChatRoute::HistoryHide: return hide_history(request, subject);
      case ChatRoute::People: return find_people(request);
      case ChatRoute::Discover: return discover(request);
      case ChatRoute::CallPrivacy: return call_privacy_route(request);
      case ChatRoute::CallContacts: return call_contacts(request);
      case ChatRoute::Search: return search(request, subject);
      case ChatRoute::Materials: return materials(subject);
      case ChatRoute::DraftList: return draft_list();
      case ChatRoute::DraftPut: return draft_put(request, subject);
      case ChatRoute::VoicePolicy: return voice_policy(subject);
      case ChatRoute::VoiceNeighbors: return voice_neighbors(request, subject);
      case ChatRoute::ScheduledList:
      case ChatRoute::ScheduledCount:
      case ChatRoute::ScheduledCreate:
      case ChatRoute::ScheduledMessage: return scheduled_route(route, request, subject);
    }
    return {empty_answer(404)};
  }
};

FakeChatService::FakeChatService(LoopbackServer& server, std::string own_account)
    : m_state(std::make_shared<State>()) {
  // The state keeps a plain pointer to the server for pushing frames, so the server must outlive
  // its use.
  m_state->server = &server;
  m_state->own = std::move(own_account);
  m_communities = make_community_routes(m_state->own);
  // A room message's files are the uploads the direct-chat side keeps.
  set_community_file_records(*m_communities, [weak = std::weak_ptr<State>(m_state)](std::string_view id) -> std::optional<std::string> {
    // The state owns the community routes through the handler set below. A weak pointer here
    // avoids a cycle in which neither would be freed; once the state is gone, a file is simply
    // reported as missing.
    const auto state = weak.lock();
    if (!state) return std::nullopt;
    // This can lock because serve() calls the community routes before it takes the mutex itself.
    std::lock_guard lock(state->mutex);
    const StoredUpload* file = state->stored_file(id);
    if (file == nullptr) return std::nullopt;
    return state->record_of(*file);
  });
  m_state->community_routes = [communities = m_communities](const RecordedRequest& request,
                                                            const PendingAnswer& answer) {
    return serve_community_route(*communities, request, answer);
  };
  // The routes store attached GIFs as files; they must not keep the state alive.
  m_gifs = make_gif_routes([weak = std::weak_ptr<State>(m_state)](StoredUpload upload) {
    // Storing happens as a side effect of making the record, whose text is not needed here.
    if (const auto state = weak.lock()) {
      std::lock_guard lock(state->mutex);
      (void)state->record_of(upload);
    }
  });
  m_state->gif_routes = [gifs = m_gifs](const RecordedRequest& request, const PendingAnswer& answer) {
    return serve_gif_route(*gifs, request, answer);
  };
  // The socket path is registered before the HTTP handler, with an empty script: the frames come
  // from changed() and push_interface_locked.
  server.route_websocket(std::string(k_socket_path), WebSocketScript{});
  // The handler shares ownership of the state and is not taken off the server again, so the state
  // lives on with it after this object is destroyed.
  server.handle_unrouted([state = m_state](const RecordedRequest& request, PendingAnswer answer) {
    state->serve(request, answer);
  });
}

FakeChatService::~FakeChatService() = default;

void FakeChatService::add_scheduled(std::string thread, ScheduledRecord record) {
  std::lock_guard lock(m_state->mutex);
  // Appended as it is; repeated ids are filtered only for messages that arrive by request.
  m_state->scheduled[std::move(thread)].push_back(std::move(record));
}

std::vector<FakeChatService::ScheduledRecord> FakeChatService::scheduled(std::string_view thread) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->scheduled.find(thread);
  // Returns a copy, so the caller can go on using it after the lock is released. An unknown thread
  // gives an empty list and, unlike a request, creates no queue.
  return found == m_state->scheduled.end() ? std::vector<ScheduledRecord>{} : found->second;
}

std::size_t FakeChatService::scheduled_requests(ChatRoute route) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->scheduled_requests.find(route);
  return found == m_state->scheduled_requests.end() ? 0 : found->second;
}

void FakeChatService::add_public_guild(std::string id, std::string name) {
  std::lock_guard lock(m_state->mutex);
  m_state->public_guilds.emplace_back(std::move(id), std::move(name));
}

std::size_t FakeChatService::people_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->people_asked;
}

std::size_t FakeChatService::discover_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->discover_asked;
}

// The smaller id comes first, so both orders of the arguments give one key: "b" and "a" make
// "a:b". Equal ids are allowed and name the conversation with oneself.
std::string FakeChatService::conversation_key(std::string_view a, std::string_view b) {
  // Lower-case hyphenated UUID texts order as their bytes do.
  return a < b ? std::string(a) + ":" + std::string(b) : std::string(b) + ":" + std::string(a);
}

void FakeChatService::add_blocked(ChatPerson person) {
  const std::string id = person.id;
  // add_person takes the mutex itself, so it must run before the lock below. It also has to come
  // first because the list of blocked accounts looks each person up unchecked.
  add_person(std::move(person));
  std::lock_guard lock(m_state->mutex);
  m_state->blocked.emplace(id);
}

void FakeChatService::add_person(ChatPerson person) {
  std::lock_guard lock(m_state->mutex);
  // The id is copied beforehand, since the person is moved away in the same call that needs the
  // key.
  const std::string id = person.id;
  m_state->people.insert_or_assign(id, std::move(person));
}

std::string FakeChatService::add_conversation(ChatPerson peer, ChatContact contact) {
  const std::string key = conversation_key(m_state->own, peer.id);
  {
    std::lock_guard lock(m_state->mutex);
    // An existing conversation gets the new contact state and keeps its messages, as those are
    // stored apart under the key.
    m_state->conversations.insert_or_assign(key, State::Conversation{peer.id, contact});
    const std::string id = peer.id;
    m_state->people.insert_or_assign(id, std::move(peer));
    m_state->changed();
  }
  return key;
}

std::int64_t FakeChatService::deliver(std::string_view conversation, std::string_view author, std::string content,
                                      ChatMessageFlags flags) {
  std::int64_t position = 0;
  {
    std::lock_guard lock(m_state->mutex);
    (void)m_state->known(conversation);
    // The empty client id makes store() derive one from the position. The flags are set before the
    // change is announced, all under one lock, so no request sees the message without them.
    StoredChatMessage& message = m_state->store(conversation, author, std::move(content), {});
    message.silent = flags.silent;
    message.has_spoiler = flags.has_spoiler;
    position = message.position;
    m_state->changed();
  }
  return position;
}

void FakeChatService::set_voice_blocked(std::string_view conversation, bool blocked) {
  std::lock_guard lock(m_state->mutex);
  (void)m_state->known(conversation);
  // Kept for the next request of the policy; no new version is announced.
  m_state->voice_blocked.insert_or_assign(std::string(conversation), blocked);
}

std::int64_t FakeChatService::deliver_voice(std::string_view conversation, std::string_view author, StoredUpload file) {
  std::lock_guard lock(m_state->mutex);
  (void)m_state->known(conversation);
  file.voice = true;
  // The id is copied before the file is moved into the store, as the message needs it afterwards.
  // The voice flag is forced, so the caller need not set it.
  std::string id = file.id;
  (void)m_state->store_upload(std::move(file));
  StoredChatMessage& message = m_state->store(conversation, author, {}, {});
  message.attachments = {std::move(id)};
  const std::int64_t position = message.position;
  m_state->changed();
  return position;
}

std::int64_t FakeChatService::deliver_files(std::string_view conversation, std::string_view author, std::string content,
                                            std::vector<StoredUpload> files) {
  std::lock_guard lock(m_state->mutex);
  (void)m_state->known(conversation);
  std::vector<std::string> ids;
  // The files are stored before the message that refers to them, and their ids keep the order in
  // which they were given.
  for (StoredUpload& file : files) {
    ids.push_back(file.id);
    (void)m_state->store_upload(std::move(file));
  }
  StoredChatMessage& message = m_state->store(conversation, author, std::move(content), {});
  message.attachments = std::move(ids);
  const std::int64_t position = message.position;
  m_state->changed();
  return position;
}

std::size_t FakeChatService::voice_policy_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->voice_policy_asked;
}

std::size_t FakeChatService::voice_neighbor_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->voice_neighbors_asked;
}

void FakeChatService::set_material_voices(bool reported) {
  std::lock_guard lock(m_state->mutex);
  m_state->material_voices = reported;
}

std::size_t FakeChatService::material_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->material_asked;
}

std::size_t FakeChatService::thumbnail_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->thumbnail_asked;
}

void FakeChatService::add_history(std::string_view conversation, std::size_t count) {
  {
    std::lock_guard lock(m_state->mutex);
    const std::string peer = m_state->known(conversation).peer;
    for (std::size_t i = 1; i <= count; ++i) {
      // Odd numbers are written by the peer and even ones by the user: a count of 3 gives peer,
      // own, peer. The whole batch is announced as a single change.
      m_state->store(conversation, i % 2 == 1 ? peer : m_state->own, "сообщение " + std::to_string(i), {});
    }
    m_state->changed();
  }
}

void FakeChatService::set_contact(std::string_view conversation, ChatContact contact) {
  {
    std::lock_guard lock(m_state->mutex);
    m_state->known(conversation).contact = contact;
    m_state->changed();
  }
}

void FakeChatService::set_time_ms(std::int64_t now_ms) {
  std::lock_guard lock(m_state->mutex);
  // Applies to messages stored from now on; the ones already there keep their stamps.
  m_state->now_ms = now_ms;
}

void FakeChatService::set_wait_timeout(std::chrono::milliseconds timeout) {
  std::lock_guard lock(m_state->mutex);
  m_state->wait_timeout = timeout;
}

void FakeChatService::answer_waits() {
  std::vector<PendingAnswer> waits;
  std::string version;
  {
    std::lock_guard lock(m_state->mutex);
    // Takes the waits out under the lock and answers them outside it, with the version unchanged.
    // To the client this looks like a timeout that came early.
    waits.swap(m_state->waits);
    version = m_state->version_json();
  }
  for (const auto& wait : waits) wait.answer(json_answer(200, version));
}

std::size_t FakeChatService::held_waits() const {
  std::lock_guard lock(m_state->mutex);
  // Waits that ran into their timeout remain in the list until the next one arrives, so the
  // unanswered ones have to be counted.
  return static_cast<std::size_t>(std::count_if(m_state->waits.begin(), m_state->waits.end(),
                                                [](const PendingAnswer& wait) { return !wait.answered(); }));
}

void FakeChatService::set_link_preview(std::string url, std::string answer_json) {
  std::lock_guard lock(m_state->mutex);
  m_state->link_previews.insert_or_assign(std::move(url), std::move(answer_json));
}

void FakeChatService::set_invitation_preview(std::string code, std::string answer_json) {
  std::lock_guard lock(m_state->mutex);
  m_state->invitation_previews.insert_or_assign(std::move(code), std::move(answer_json));
}

std::size_t FakeChatService::link_preview_requests(std::string_view url) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->link_preview_asked.find(url);
  return found == m_state->link_preview_asked.end() ? 0 : found->second;
}

std::size_t FakeChatService::link_preview_requests() const {
  std::lock_guard lock(m_state->mutex);
  std::size_t total = 0;
  for (const auto& [url, count] : m_state->link_preview_asked) total += count;
  return total;
}

std::size_t FakeChatService::invitation_preview_requests(std::string_view code) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->invitation_preview_asked.find(code);
  return found == m_state->invitation_preview_asked.end() ? 0 : found->second;
}

void FakeChatService::fail(ChatRoute route, ChatFault fault) {
  // next_fault counts down and removes an entry when it reaches 0. One that starts at 0 would step
  // past that and stay, so it is not accepted.
  if (fault.times == 0) return;
  std::lock_guard lock(m_state->mutex);
  // Appended to the route's script: it takes effect once the faults given earlier for the same
  // route are used up.
  m_state->faults[route].script.push_back(fault);
}

std::vector<StoredChatMessage> FakeChatService::messages(std::string_view conversation) const {
  std::lock_guard lock(m_state->mutex);
  std::vector<StoredChatMessage> out;
  for (const auto& message : m_state->messages) {
    // Returns deleted and hidden messages too, with their flags, unlike the history route. Tests
    // can thus check what became of a message.
    if (message.conversation == conversation) out.push_back(message);
  }
  return out;
}

std::size_t FakeChatService::message_count() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->messages.size();
}

void FakeChatService::set_call_privacy(CallPrivacyRecord privacy) {
  std::lock_guard lock(m_state->mutex);
  m_state->call_privacy = std::move(privacy);
}

FakeChatService::CallPrivacyRecord FakeChatService::call_privacy() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->call_privacy;
}

std::vector<std::string> FakeChatService::call_privacy_writes() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->call_privacy_writes;
}

std::vector<std::string> FakeChatService::call_contact_queries() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->call_contact_queries;
}

std::vector<std::string> FakeChatService::blocked() const {
  std::lock_guard lock(m_state->mutex);
  return {m_state->blocked.begin(), m_state->blocked.end()};
}

std::optional<ChatContact> FakeChatService::contact(std::string_view conversation) const {
  std::lock_guard lock(m_state->mutex);
  const auto it = m_state->conversations.find(conversation);
  if (it == m_state->conversations.end()) return std::nullopt;
  return it->second.contact;
}

std::string FakeChatService::direct_version() const {
  std::lock_guard lock(m_state->mutex);
  // The same text that a client sends as "direct" in a chat wait, so a test can compare the two.
  return m_state->direct_digest();
}

std::size_t FakeChatService::frames_pushed() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->frames_pushed;
}

// --- Typing and presence recorders ---

std::vector<FakeChatService::PresenceSignal> FakeChatService::presence_signals() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->presence_signals;
}

std::vector<FakeChatService::TypingSignal> FakeChatService::typing_signals() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->typing_signals;
}

void FakeChatService::refuse_signals(int status, std::size_t times) {
  std::lock_guard lock(m_state->mutex);
  // Replaces an earlier setting instead of adding to it, so a count of 0 ends the refusals.
  m_state->signal_refusal_status = status;
  m_state->signal_refusals = times;
}

// --- Message actions and history deletion ---

std::int64_t FakeChatService::hidden_through(std::string_view conversation) const {
  std::lock_guard lock(m_state->mutex);
  const auto it = m_state->hidden_through.find(conversation);
  // 0 stands for no hidden history, which is unambiguous because hide_history does not accept 0.
  return it == m_state->hidden_through.end() ? 0 : it->second;
}

std::vector<FakeChatService::StoredPin> FakeChatService::pins(std::string_view conversation) const {
  std::lock_guard lock(m_state->mutex);
  const auto it = m_state->pins.find(conversation);
  return it == m_state->pins.end() ? std::vector<StoredPin>{} : it->second;
}

void FakeChatService::set_reaction_people(std::string message, std::string emoji, std::vector<std::string> names,
                                          bool more) {
  // The whole answer is composed here, before the lock, and later sent unchanged to each request
  // for this message and emoji.
  std::string out = R"({"names":[)";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ',';
    write_string(out, names[i]);
  }
  out += std::string(R"(],"more":)") + (more ? "true" : "false") + '}';
  std::lock_guard lock(m_state->mutex);
  m_state->reaction_people.insert_or_assign({std::move(message), std::move(emoji)}, std::move(out));
}

std::size_t FakeChatService::reaction_people_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->reaction_people_requests;
}

std::size_t FakeChatService::pin_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->pin_requests;
}

void FakeChatService::set_reading(std::string_view conversation, std::int64_t read_through,
                                  std::optional<std::int64_t> marked) {
  std::lock_guard lock(m_state->mutex);
  // Creating the record is what moves the conversation from reading_state, where everything is
  // read, to reading_answer. A second call replaces both values, even with a lower position.
  m_state->readings[std::string(conversation)] = State::Reading{read_through, marked};
}

std::vector<FakeChatService::ReadPut> FakeChatService::read_puts() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->read_puts;
}

std::vector<FakeChatService::MarkPut> FakeChatService::mark_puts() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->mark_puts;
}

std::size_t FakeChatService::reading_gets() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->reading_gets;
}

std::vector<std::string> FakeChatService::reaction_acknowledgements() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->reaction_acknowledgements;
}

void FakeChatService::set_can_share_pin(bool allowed) {
  std::lock_guard lock(m_state->mutex);
  m_state->can_share_pin = allowed;
}

// --- Attachment uploads ---

std::string FakeChatService::store_file(StoredUpload upload) {
  std::lock_guard lock(m_state->mutex);
  return m_state->record_of(upload);
}

void FakeChatService::fail_downloads(ChatFault fault) {
  std::lock_guard lock(m_state->mutex);
  m_state->download_faults.push_back(fault);
}

std::size_t FakeChatService::download_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->download_requests;
}

std::vector<FakeChatService::StoredUpload> FakeChatService::uploads() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->uploads;
}

std::size_t FakeChatService::upload_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->upload_requests;
}

void FakeChatService::fail_uploads(ChatFault fault) {
  std::lock_guard lock(m_state->mutex);
  if (fault.times > 0) m_state->upload_faults.push_back(fault);
}

void FakeChatService::hold_uploads(bool hold) {
  std::lock_guard lock(m_state->mutex);
  // Ending the hold concerns later uploads only. Those already held wait on until release_upload
  // names them, whereas release_previews lets all of its requests go.
  m_state->holding_uploads = hold;
}

std::vector<std::string> FakeChatService::held_uploads() const {
  std::lock_guard lock(m_state->mutex);
  std::vector<std::string> out;
  for (const auto& held : m_state->held_uploads) out.push_back(held.upload.id);
  return out;
}

bool FakeChatService::release_upload(std::string_view id, std::optional<int> status) {
  std::optional<PendingAnswer> answer;
  Response response;
  {
    std::lock_guard lock(m_state->mutex);
    auto& held = m_state->held_uploads;
    const auto it = std::find_if(held.begin(), held.end(), [&](const auto& h) { return h.upload.id == id; });
    if (it == held.end()) return false;
    // The pending answer is copied out because the entry is erased before the lock ends; it is
    // used afterwards, outside the mutex.
    answer = it->answer;
    // With a status the request is refused and the file is discarded. Without one the file is
    // stored now and thereby becomes visible to downloads.
    response = status ? json_answer(*status, "{}") : m_state->store_upload(std::move(it->upload));
    held.erase(it);
  }
  answer->answer(std::move(response));
  return true;
}

void FakeChatService::hold_previews(bool hold) {
  std::lock_guard lock(m_state->mutex);
  m_state->holding_previews = hold;
}

void FakeChatService::release_previews() {
  std::vector<std::pair<PendingAnswer, Response>> held;
  {
    std::lock_guard lock(m_state->mutex);
    // Turned off in the same locked step that takes out the held requests, so none can be held in
    // between and left behind.
    m_state->holding_previews = false;
    held.swap(m_state->held_previews);
  }
  for (auto& [answer, response] : held) answer.answer(std::move(response));
}

std::size_t FakeChatService::most_uploads_held() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->most_uploads_held;
}

// --- Interface versions, change feed, details, activity ---

void FakeChatService::serve_interface_routes() {
  std::lock_guard lock(m_state->mutex);
  m_state->interface_routes = true;
}

void FakeChatService::bump_interface(InterfaceCounter counter) {
  std::lock_guard lock(m_state->mutex);
  // The enumeration's value is the index, so its order has to agree with the one in which
  // interface_version_json reads the counters.
  ++m_state->interface_counters[static_cast<std::size_t>(counter)];
  m_state->interface_changed();
}

void FakeChatService::set_peer_live(std::string_view conversation, PeerLive live) {
  std::lock_guard lock(m_state->mutex);
  (void)m_state->known(conversation);
  m_state->peer_live.insert_or_assign(std::string(conversation), std::move(live));
  // Changing the live state raises the activity counter and announces it, so held waits return
  // with the new presence.
  ++m_state->interface_counters[static_cast<std::size_t>(InterfaceCounter::Activity)];
  m_state->interface_changed();
}

bool FakeChatService::push_interface() {
  std::lock_guard lock(m_state->mutex);
  return m_state->push_interface_locked();
}

bool FakeChatService::push_interface_to_new_subscription() {
  std::lock_guard lock(m_state->mutex);
  // Check and push happen under one lock. A test may call this repeatedly while it waits for a
  // client: false means that there is no new subscription yet, and one that was served is not
  // pushed to twice.
  return !m_state->latest_subscription_pushed() && m_state->push_interface_locked();
}

std::int64_t FakeChatService::add_change(MessageChange change) {
  std::lock_guard lock(m_state->mutex);
  (void)m_state->known(change.conversation);
  auto& messages = m_state->messages;
  // The message is given by its position, counted from 1. The check matters beyond this call,
  // because change_page later uses the stored values without looking.
  if (change.message < 1 || change.message > std::ssize(messages) ||
      messages[static_cast<std::size_t>(change.message - 1)].conversation != change.conversation) {
    throw std::logic_error("FakeChatService: no message " + std::to_string(change.message) + " in " + change.conversation);
  }
  // The change applies to the stored state as the message actions do, so
  // every route shows the same history.
  StoredChatMessage& target = messages[static_cast<std::size_t>(change.message - 1)];
  if (change.kind == "message_deleted") target.deleted = true;
  if (change.kind == "message_hidden") target.hidden_for_me = true;
  if (change.kind == "history_hidden" && change.through) {
    // A conversation without an entry starts at 0, and the larger value wins, so this change
    // cannot bring hidden messages back.
    std::int64_t& through = m_state->hidden_through[change.conversation];
    through = std::max(through, *change.through);
  }
  m_state->changes.push_back(std::move(change));
  // Raises the interface version alone. The direct version stays the same, so chat waits are not
  // answered by this change.
  ++m_state->interface_counters[static_cast<std::size_t>(InterfaceCounter::Changes)];
  m_state->interface_changed();
  // The new size is also the position of the change just added, and so the cursor of a client that
  // has seen it.
  return std::ssize(m_state->changes);
}

void FakeChatService::require_snapshot() {
  std::lock_guard lock(m_state->mutex);
  m_state->snapshot_required = true;
}

void FakeChatService::set_reactions(std::int64_t position, std::vector<std::pair<std::string, std::uint32_t>> reactions) {
  std::lock_guard lock(m_state->mutex);
  // Replaces the whole list for this position, without a check of the message and without an
  // announcement; a test follows it with bump_interface or a change.
  m_state->reactions.insert_or_assign(position, std::move(reactions));
}

std::vector<std::size_t> FakeChatService::details_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->details_sizes;
}

std::vector<std::string> FakeChatService::change_targets() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->change_targets;
}

std::size_t FakeChatService::activity_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->activity_requests;
}

std::size_t FakeChatService::interface_waits() const {
  std::lock_guard lock(m_state->mutex);
  // The number of wait requests received so far, including those answered at once. For the ones
  // still open there is held_interface_waits.
  return m_state->interface_wait_requests;
}

void FakeChatService::answer_interface_waits() {
  std::lock_guard lock(m_state->mutex);
  for (const auto& wait : m_state->interface_waits) {
    // Answered with counters that have not moved, as if the timeout had come. Each wait gets the
    // update for its own interest.
    wait.answer.answer(json_answer(200, m_state->interface_update_json(wait.peers, wait.rooms)));
  }
  m_state->interface_waits.clear();
}

std::size_t FakeChatService::held_interface_waits() const {
  std::lock_guard lock(m_state->mutex);
  return static_cast<std::size_t>(std::ranges::count_if(
      m_state->interface_waits, [](const auto& held) { return !held.answer.answered(); }));
}

std::size_t FakeChatService::interface_pushes() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->interface_pushes;
}

// --- Forwarding ---

std::vector<FakeChatService::ForwardRecord> FakeChatService::forwards() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->forwards;
}

void FakeChatService::set_forward_status(std::string destination, int status) {
  std::lock_guard lock(m_state->mutex);
  // The destination is written as "kind:id", for example "dm:" and the id. A status of 200 has the
  // same effect as none, which allows a test to lift a refusal again.
  m_state->forward_statuses.insert_or_assign(std::move(destination), status);
}

void FakeChatService::set_forward_blocked(std::string thread, bool blocked) {
  std::lock_guard lock(m_state->mutex);
  // The thread takes the form it has in the path, "dm/" or "room/" and the key, without a leading
  // slash.
  m_state->forward_bans.insert_or_assign(std::move(thread), blocked);
}

bool FakeChatService::forward_blocked(std::string_view thread) const {
  std::lock_guard lock(m_state->mutex);
  const auto found = m_state->forward_bans.find(thread);
  return found != m_state->forward_bans.end() && found->second;
}

void FakeChatService::fail_forward_policy(int status, std::size_t times) {
  std::lock_guard lock(m_state->mutex);
  m_state->forward_policy_refusal = status;
  // Applies to reads and writes of the policy alike. The count is replaced, not added to.
  m_state->forward_policy_refusals = times;
}

std::size_t FakeChatService::forward_policy_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->forward_policy_requests;
}

// --- The history search ---

std::vector<FakeChatService::SearchRequest> FakeChatService::search_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->search_asked;
}

void FakeChatService::set_search_page_size(std::size_t size) {
  std::lock_guard lock(m_state->mutex);
  // Separate from the page size of the other routes, so a test can reach a second page of results
  // with few messages.
  m_state->search_page_size = size;
}

void FakeChatService::set_created_at(std::int64_t position, std::int64_t created_at_ms) {
  std::lock_guard lock(m_state->mutex);
  for (auto& message : m_state->messages) {
    // Alters the stamp and leaves the position, which alone decides the order. Search by time is
    // affected, paging is not.
    if (message.position == position) message.created_at_ms = created_at_ms;
  }
}

// ---- drafts ----

void FakeChatService::set_draft(DraftRecord draft) {
  std::lock_guard lock(m_state->mutex);
  // Follows the rules of a PUT, so blank content deletes the stored draft, but it is not listed
  // among the PUTs.
  m_state->keep_draft(std::move(draft));
}

std::vector<FakeChatService::DraftRecord> FakeChatService::drafts() const {
  std::lock_guard lock(m_state->mutex);
  std::vector<DraftRecord> out;
  for (const auto& [key, draft] : m_state->drafts) out.push_back(draft);
  return out;
}

std::vector<FakeChatService::DraftRecord> FakeChatService::draft_puts() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->draft_puts;
}

std::size_t FakeChatService::draft_list_requests() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->draft_lists;
}

void FakeChatService::serve_account_preferences(std::string record) {
  std::lock_guard lock(m_state->mutex);
  // The first call is also what makes the route exist for clients, since without a record it
  // answers 404.
  m_state->account_record = std::move(record);
}

std::optional<std::string> FakeChatService::account_preferences() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->account_record;
}

std::size_t FakeChatService::account_preference_requests(std::string_view method) const {
  std::lock_guard lock(m_state->mutex);
  // Methods other than these two are not counted by the route and give 0.
  return method == "PUT" ? m_state->account_puts : method == "GET" ? m_state->account_gets : 0;
}

std::size_t FakeChatService::session_deletes() const {
  std::lock_guard lock(m_state->mutex);
  return m_state->session_deletes;
}

}  // namespace veska::testing
