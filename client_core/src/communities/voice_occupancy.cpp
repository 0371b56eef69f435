/*
 * Asks the server who is in the voice rooms of a guild, either once or as an endless poll that
 * feeds a channel. Both ways send a request under the same path and pass the decoded rooms through
 * the same checks before anyone sees them. The poll hands the last version it saw back to the
 * server with each request and drops it after a failure. It ends when its channel no longer
 * accepts updates.
 */
#include "veska/client_core/communities/voice_occupancy.hpp"

#include <unordered_set>
#include <utility>

#include "session/endpoint_call.hpp"
#include "veska/base/try.hpp"
#include "veska/client_core/communities/community_answers.hpp"
#include "veska/client_core/session/request.hpp"
#include "veska/runtime/clock.hpp"

namespace veska::client_core::communities {

namespace json = protocol::json;
using protocol::Uuid;

namespace {

std::string voice_path(const Uuid& guild) {
  std::string path = "/api/v1/communities/";
  guild.append_to(path);
  path += "/voice";
  return path;
}

constexpr std::size_t k_max_participants_total = 4096;
constexpr std::size_t k_max_participants_per_room = 256;

bool is_hex_digit(char c) noexcept {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

const json::RecordDesc& ActiveVoice::json_record() {
  static const json::RecordDesc desc("ActiveVoice",
                                     {
                                         json::required("version", &ActiveVoice::version),
                                         json::required("rooms", &ActiveVoice::rooms),
                                     },
                                     json::Openness::Open, json::ArrayForm::Refused);
  return desc;
}

// Accepts an answer only as a whole: one bad room refuses all of them. Participants are summed
// first, so 16 rooms of 256 pass with exactly 4096, while 17 such rooms give 4352 and are refused
// although each room is within its own limit. A repeated room id or a room without participants is
// refused too; an empty list is valid.
std::expected<void, ClientError> check_active_rooms(const std::vector<ActiveRoom>& rooms) {
  std::size_t total = 0;
  for (const auto& room : rooms) total += room.participants.size();
  if (total > k_max_participants_total) return std::unexpected(ClientError::incompatible(k_bad_community_answer));
  std::unordered_set<std::string> seen;
  for (const auto& room : rooms) {
    if (!seen.insert(room.room_id.to_string()).second) {
      return std::unexpected(ClientError::incompatible(k_bad_community_answer));
    }
    const std::size_t count = room.participants.size();
    if (count < 1 || count > k_max_participants_per_room) {
      return std::unexpected(ClientError::incompatible(k_bad_community_answer));
    }
  }
  return {};
}

// The length must match exactly, so an empty version fails; hex digits of either case pass.
bool voice_version_ok(std::string_view version) noexcept {
  if (version.size() != k_voice_version_length) return false;
  for (const char c : version) {
    if (!is_hex_digit(c)) return false;
  }
  return true;
}

runtime::Async<std::expected<std::vector<ActiveRoom>, ClientError>> watch_voice(ApiClient api, session::Session session,
                                                                              Uuid guild) {
  endpoint::Call call{.path = voice_path(guild), .limit = k_voice_limit};
  VESKA_CO_ASSIGN_OR_RETURN(const std::string body,
                            co_await endpoint::fetch_body(std::move(api), std::move(session), std::move(call)));
  VESKA_CO_ASSIGN_OR_RETURN(auto rooms, decode_answer<std::vector<ActiveRoom>>(body));
  VESKA_CO_TRY(check_active_rooms(rooms));
  co_return rooms;
}

// The tag comes back untouched, also on failure, so the caller can match the result to its
// request. Without a guild nothing is sent and second stays empty, which differs from a request
// that failed.
runtime::Async<std::pair<std::uint64_t, std::optional<std::expected<std::vector<ActiveRoom>, ClientError>>>>
watch_voice_step(ApiClient api, session::Session session, std::uint64_t tag, std::optional<Uuid> guild) {
  // g++12: the result is built as a named local, never as a braced temporary
  // in the co_return.
  std::pair<std::uint64_t, std::optional<std::expected<std::vector<ActiveRoom>, ClientError>>> out;
  out.first = tag;
  if (guild) out.second = co_await watch_voice(std::move(api), std::move(session), *guild);
  co_return out;
}

// Without after, the request carries no version, as on the first poll. The version is checked
// before the rooms because voice_occupancy_task sends it back as after in the next request.
runtime::Async<std::expected<ActiveVoice, ClientError>> wait_voice(ApiClient api, session::Session session, Uuid guild,
                                                                  std::optional<std::string> after) {
  endpoint::Call call{.method = HttpMethod::Get, .path = voice_path(guild) + "/wait", .limit = k_voice_limit,
                      .timeout = k_voice_wait_timeout};
  if (after) call.query.push_back({"after", std::move(*after)});
  VESKA_CO_ASSIGN_OR_RETURN(ActiveVoice answer, co_await endpoint::fetch_json<ActiveVoice>(
                                                    std::move(api), std::move(session), std::move(call)));
  if (!voice_version_ok(answer.version)) co_return std::unexpected(ClientError::incompatible(k_bad_community_answer));
  VESKA_CO_TRY(check_active_rooms(answer.rooms));
  co_return answer;
}

// After a success the next request goes out at once; only a failure is followed by a pause.
// Arguments are copied into each wait_voice call because the loop needs them again.
runtime::Async<void> voice_occupancy_task(ApiClient api, session::Session session, Uuid guild,
                                          VoiceOccupancyChannel::Sender updates) {
  const std::shared_ptr<runtime::Clock> clock = api.http.clock();
  std::optional<std::string> remembered;
  for (;;) {
    auto answer = co_await wait_voice(api, session, guild, remembered);
    if (answer) {
      // Must be computed before the version is moved out on the next line. Versions A, A, B give
      // true, false, true; after a failure remembered is empty, so the next answer counts as
      // changed even if its version is B again.
      const bool changed = !remembered || *remembered != answer->version;
      remembered = std::move(answer->version);
      VoiceOccupancyUpdate item = VoiceOccupancy{std::move(answer->rooms), changed};
      auto send = updates.send(std::move(item));
      if (!co_await runtime::wait(send)) co_return;
      continue;
    }
    // Every failure, a refused answer included, only makes the occupancy
    // unknown; the poll starts over without a version after the pause.
    remembered.reset();
    auto send = updates.send(VoiceOccupancyUpdate{});
    if (!co_await runtime::wait(send)) co_return;
    // Keeps a server that fails immediately from being asked in a tight loop. The clock is the
    // HTTP client's own, so both follow the same time.
    auto pause = runtime::sleep_for(clock, k_voice_failure_pause);
    co_await runtime::wait(pause);
  }
}

}  // namespace veska::client_core::communities
