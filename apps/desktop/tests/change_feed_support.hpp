#pragma once

// The change feed and the message details against the loopback service: a
// scripted answerer of /api/v1/social/dm-changes (pages in order, held while
// a test wants a page in flight) and of the thread's /message-details (one
// record per asked id that the test gave a position), and the sign-in with
// a direct chat open.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "account_files_support.hpp"
#include "online_support.hpp"
#include "veska/desktop/chat_preview/installation.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"

namespace veska::desktop::chat_preview::testing {

inline constexpr std::string_view k_feed_path = "/api/v1/social/dm-changes";
inline constexpr std::string_view k_feed_peer = "cccccccc-dddd-4eee-8fff-000000000001";

inline quirn::Duration feed_clock_step(std::chrono::milliseconds value) {
  return std::chrono::duration_cast<quirn::Duration>(value);
}

/// The answers of the two routes, shared with the server's thread.
struct FeedScript {
  std::mutex mutex;
  /// Change pages, answered in order (an empty page at position 0 when none is left).
  std::deque<std::string> pages;
  bool hold_pages = false;
  std::vector<veska::testing::PendingAnswer> held_pages;
  std::vector<std::string> page_targets;
  /// Message id text → its position; ids without one are left out of the answer.
  std::map<std::string, std::int64_t> positions;
  /// A status answered by the next details request instead of the records.
  std::optional<int> details_status;
  bool hold_details = false;
  std::vector<veska::testing::PendingAnswer> held_details;
  std::vector<std::size_t> details_sizes;

  [[nodiscard]] std::size_t page_requests() {
    const std::lock_guard lock(mutex);
    return page_targets.size();
  }
  [[nodiscard]] std::size_t details_requests() {
    const std::lock_guard lock(mutex);
    return details_sizes.size();
  }
  /// Answers the held requests of `held` with `response`.
  void release(std::vector<veska::testing::PendingAnswer> FeedScript::*held, const veska::testing::Response& response) {
    const std::lock_guard lock(mutex);
    for (const auto& answer : this->*held) (void)answer.answer(response);
    (this->*held).clear();
  }

  [[nodiscard]] std::string details_body(const std::string& request_body) {
    static const std::regex k_uuid("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
    std::string body = "[";
    std::size_t asked = 0;
    for (std::sregex_iterator it(request_body.begin(), request_body.end(), k_uuid), end; it != end; ++it) {
      ++asked;
      const auto found = positions.find(it->str());
      if (found == positions.end()) continue;
      if (body.size() > 1) body += ',';
      body += R"({"id":")" + found->first + R"(","position":")" + std::to_string(found->second) +
              R"(","edited":true,"reactions":[{"emoji":"👍","count":1,"mine":false}],"attachments":[]})";
    }
    details_sizes.push_back(asked);
    return body + "]";
  }
};

/// Routes the feed and the details of `fx`'s service to `script`; every
/// other unrouted request gets 404.
inline void serve_feed(ChainFixture& fx, const std::shared_ptr<FeedScript>& script) {
  fx.server->handle_unrouted([script](const veska::testing::RecordedRequest& request,
                                      veska::testing::PendingAnswer answer) {
    const std::lock_guard lock(script->mutex);
    if (request.method == "GET" && request.target.starts_with(k_feed_path)) {
      script->page_targets.push_back(request.target);
      if (script->hold_pages) {
        script->held_pages.push_back(answer);
        return;
      }
      std::string page = R"({"events":[],"next_after":"0","has_more":false})";
      if (!script->pages.empty()) {
        page = script->pages.front();
        script->pages.pop_front();
      }
      (void)answer.answer({.chunks = {page}});
      return;
    }
    if (request.method == "POST" && request.target.ends_with("/message-details")) {
      std::string body = script->details_body(request.body);
      if (script->details_status) {
        (void)answer.answer({.status = *std::exchange(script->details_status, std::nullopt), .chunks = {"{}"}});
        return;
      }
      if (script->hold_details) {
        script->held_details.push_back(answer);
        return;
      }
      (void)answer.answer({.chunks = {body}});
      return;
    }
    (void)answer.answer({.status = 404, .chunks = {"{}"}});
  });
}

/// Signs in with a service announcing the batch details, then puts direct
/// chats with the peers `peers` in place of the list (chat 0 first) and
/// opens chat 0 with the start's results all in.
inline void sign_in_with_direct_chats(ChainFixture& fx, const std::vector<std::string>& peers) {
  // The session's local files are read and written under the test protection.
  (void)veska::desktop::testing::scramble_protection();
  fx.server->route("GET", "/api/v1/capabilities", {.chunks = {capabilities_json({"messages.batch_details"})}});
  fx.write_last_origin_file(fx.origin());
  fx.open_online();
  fx.save_sign_in(std::string(k_session_target_prefix) +
                  session_key(fx.folders.installations(), fx.connection()).value());
  fx.begin();
  // The last origin, the binding, the restore, the session's files, the
  // account preferences, the conversation list, the features, the blocked
  // accounts and the drafts list.
  fx.run_until([](const OnlineState& s) { return s.session != nullptr && s.results_handled >= 9; });
  // The features answer may come after the other session-start answers.
  wait_real(
      [&] {
        fx.platform->run_until_idle();
        return fx.read().message_tools && fx.read().message_tools->capability_sets.batch_details.size() > 0;
      },
      "the server's features");
  fx.update([&](ChatPreview& view, ViewContext& cx) {
    view.chats.clear();
    view.direct_chats = {};
    for (std::size_t i = 0; i < peers.size(); ++i) {
      ChatEntry entry;
      entry.composer = message_tools::composer::new_composer_input(view, i, false, true, cx);
      entry.direct.emplace();
      entry.direct->first_member = view.online->session->account_id();
      entry.direct->second_member = protocol::Uuid::parse(peers[i]).value();
      view.chats.push_back(std::move(entry));
    }
  });
}

/// The id text of row `position` of a test chat.
inline std::string feed_row_id(std::size_t chat, std::uint64_t position) {
  char text[40];
  std::snprintf(text, sizeof text, "%08zx-0000-4000-8000-%012llx", chat + 1,
                static_cast<unsigned long long>(position));
  return text;
}

/// Gives chat `chat` the rows at `positions` (ids from `feed_row_id`) and
/// its row summary.
inline void put_rows(ChatPreview& view, std::size_t chat, const std::vector<std::uint64_t>& positions) {
  ChatEntry& entry = view.chats[chat];
  entry.messages.clear();
  for (const std::uint64_t position : positions) {
    ChatMessage row;
    row.id = position;
    row.text = "сообщение " + std::to_string(position);
    row.server_id = protocol::Uuid::parse(feed_row_id(chat, position)).value();
    entry.messages.push_back(std::move(row));
  }
  entry.message_list.reset(entry.messages.size() + 1);
  if (!positions.empty()) entry.direct->last_message_id = static_cast<std::int64_t>(positions.back());
}

/// A change page of `events` (JSON objects) continuing after `next_after`.
inline std::string change_page(const std::vector<std::string>& events, std::int64_t next_after, bool has_more,
                               bool requires_snapshot = false) {
  std::string list;
  for (const auto& event : events) list += (list.empty() ? "" : ",") + event;
  return R"({"events":[)" + list + R"(],"next_after":")" + std::to_string(next_after) +
         R"(","has_more":)" + (has_more ? "true" : "false") + R"(,"requires_snapshot":)" +
         (requires_snapshot ? "true" : "false") + "}";
}

/// One change of the conversation with `peer`.
inline std::string change_event(std::int64_t position, std::string_view peer, std::string_view kind,
                                std::string_view message = "00000000-0000-4000-8000-000000000000",
                                std::optional<std::int64_t> through = std::nullopt) {
  std::string event = R"({"position":")" + std::to_string(position) + R"(","peer_id":")" + std::string(peer) +
                      R"(","message_id":")" + std::string(message) + R"(","actor_id":")" + std::string(peer) +
                      R"(","kind":")" + std::string(kind) + "\"";
  if (through) event += R"(,"through":")" + std::to_string(*through) + "\"";
  return event + "}";
}

/// Runs the interface until `done` holds (a few real seconds at most).
inline void run_feed_until(ChainFixture& fx, const std::function<bool()>& done, std::string_view what) {
  wait_real(
      [&] {
        fx.platform->run_until_idle();
        return done();
      },
      what);
}

}  // namespace veska::desktop::chat_preview::testing
