// Reading a long unread conversation in the real window under Xvfb against
// the kit's fake chat service, as a user does: 300 messages from Надя,
// none read, written while the client runs or before it signs in (the
// conversation list carries no unread counts, so the row's badge then comes
// from the chat's reading state); the chat opens at the first of them, the wheel reads down to
// the newest, an answer is sent, and the row's badge is gone after a handful
// of read positions; started again on the same files, no badge comes back
// (screenshots/long_chat_read*.png show the list after the reading).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server_queries.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/window.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "x11_online_chat.hpp"
#include "x11_screenshot.hpp"

// Xlib last: its macros would rewrite the framework's names.
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the window test program compiles as unity builds.
namespace reading_xtest {

using x11_testing::OnlineChatOnX11;

constexpr std::int64_t k_unread = 300;

struct LongUnreadChat : OnlineChatOnX11 {
  std::string nadya;
  std::int64_t first = 0;

  LongUnreadChat() {
    server->route("GET", "/api/v1/capabilities",
                  {.chunks = {testing::capabilities_json({"messages.batch_details", "messages.reading_state"})}});
    // What the features announce, the kit answers: the message details of
    // the rows the chat loads.
    chats.serve_interface_routes();
    nadya = chats.add_conversation({.id = testing::person_id(7), .username = "nadya", .display_name = "Надя"});
    const std::int64_t hello = chats.deliver(nadya, std::string(testing::k_account), "Привет, Надя");
    chats.set_reading(nadya, hello);
  }
  /// Надя writes 300 messages while the client runs; none of them is read.
  void receive_letters() {
    for (std::int64_t i = 1; i <= k_unread; ++i) {
      const std::int64_t position = chats.deliver(nadya, testing::person_id(7), "письмо " + std::to_string(i));
      if (i == 1) first = position;
    }
  }

  void start() {
    app->update_entity(*view, [](ChatPreview& v, ViewContext& cx) { online::begin_resume(v, cx); });
    // The change feed's first page too: it reloads the newest page of a chat
    // opened before it came, which would move the reader off the first unread.
    ASSERT_TRUE(wait_for("the conversation list, the server's features and the first changes", [&] {
      const auto at = chat();
      return at && root().online->account_files.has_value() &&
             message_tools::server::chat_server_supports_reading_state(root(), *at) && root().message_tools &&
             root().message_tools->server->dm_changes_cursor.has_value() && !window->is_dirty();
    }));
  }
  [[nodiscard]] std::optional<std::size_t> chat() const {
    for (std::size_t i = 0; i < root().chats.size(); ++i) {
      if (root().chats[i].title == "Надя") return i;
    }
    return std::nullopt;
  }
  [[nodiscard]] std::string badge() const { return "chat-unread-" + std::to_string(*chat()); }
  /// The chat's reading step and page loads are done.
  [[nodiscard]] bool settled() const {
    const std::size_t at = *chat();
    const auto found = root().reading.find(at);
    const ChatEntry& entry = root().chats[at];
    return root().selected_chat == at && found != root().reading.end() && found->second.phase == 0 &&
           !found->second.fetch_in_flight && !found->second.read_request_in_flight && !entry.direct->latest_loading &&
           !entry.direct->older_loading && !entry.messages.empty() && !window->is_dirty();
  }
  [[nodiscard]] std::vector<std::int64_t> reads() const {
    std::vector<std::int64_t> positions;
    for (const auto& put : chats.read_puts()) {
      if (put.conversation == nadya) positions.push_back(put.position);
    }
    return positions;
  }
  [[nodiscard]] std::string state() const {
    const std::size_t at = *chat();
    const ChatEntry& entry = root().chats[at];
    const auto found = root().reading.find(at);
    std::string out = "top " + std::to_string(top()) + " loaded " + std::to_string(entry.messages.front().id) + ".." +
                      std::to_string(entry.messages.back().id) + " newest " + std::to_string(entry.history_at_newest) +
                      " end " + std::to_string(entry.message_list.shows_end()) + " latest_loading " +
                      std::to_string(entry.direct->latest_loading) + " older_loading " +
                      std::to_string(entry.direct->older_loading);
    if (found != root().reading.end()) {
      out += " phase " + std::to_string(found->second.phase) + " fetch " + std::to_string(found->second.fetch_in_flight) +
             " read " + std::to_string(found->second.read_request_in_flight) + " newer " +
             std::to_string(found->second.loading_newer) + " pending " +
             (found->second.read_through_seen ? found->second.read_through_seen->to_string() : "-") + " armed " +
             std::to_string(found->second.read_through_flush_armed) + " rt " +
             (found->second.state ? found->second.state->read_through.to_string() : "-") + " fu " +
             (found->second.state && found->second.state->first_unread ? found->second.state->first_unread->to_string() : "-");
    }
    out += " reads " + std::to_string(reads().size()) + " dirty " + std::to_string(window->is_dirty());
    return out;
  }
  /// The loaded message the list shows first.
  [[nodiscard]] std::int64_t top() const {
    const ChatEntry& entry = root().chats[*chat()];
    const quirn::ListOffset shown = entry.message_list.logical_scroll_top();
    if (shown.item_ix == 0 || shown.item_ix > entry.messages.size()) return 0;
    return static_cast<std::int64_t>(entry.messages[shown.item_ix - 1].id);
  }
};

/// When Надя's letters were written: while the client runs, or before it signed in.
enum class Written { WhileSignedIn, BeforeSignIn };

class ReadingOnX11 : public ::testing::TestWithParam<Written> {};

TEST_P(ReadingOnX11, ThreeHundredUnreadOpenAtTheFirstAndAreReadWithAHandfulOfRequests) {
  LongUnreadChat f;
  f.open();
  if (::testing::Test::HasFatalFailure()) return;
  if (GetParam() == Written::BeforeSignIn) f.receive_letters();
  ASSERT_NO_FATAL_FAILURE(f.start());
  if (GetParam() == Written::WhileSignedIn) f.receive_letters();
  ASSERT_TRUE(f.wait_for("the badge", [&] { return !f.window->is_dirty() && f.drawn_inside(f.badge(), "\"99+\""); }))
      << f.dump();
  if (GetParam() == Written::BeforeSignIn) {
    desktop::testing::save_x11_screenshot(
        f.display, f.xid, std::filesystem::path(VESKA_SCREENSHOT_DIR) / "long_chat_unread_at_sign_in.png");
  }

  f.click("chat-" + std::to_string(*f.chat()));
  ASSERT_TRUE(f.wait_for("the opened chat", [&] { return f.settled(); })) << f.dump();
  // It opens where the reading stopped: the first unread message on top,
  // under the unread divider.
  EXPECT_EQ(f.top(), f.first);
  EXPECT_TRUE(f.line_of("unread-divider").has_value()) << f.dump();

  // Down with the wheel to the newest message.
  const std::size_t at = *f.chat();
  for (int step = 0; step < 400; ++step) {
    const ChatEntry& entry = f.root().chats[at];
    if (entry.history_at_newest && entry.message_list.shows_end()) break;
    const std::int64_t before = f.top();
    const std::uint64_t loaded = entry.messages.back().id;
    f.wheel_down("messages", 3);
    if (::testing::Test::HasFatalFailure()) return;
    ASSERT_TRUE(f.wait_for("the rows below", [&] {
      const ChatEntry& now = f.root().chats[at];
      return (f.top() != before || now.messages.back().id != loaded || now.message_list.shows_end()) && f.settled();
    })) << f.state();
  }
  ASSERT_TRUE(f.root().chats[at].history_at_newest);
  ASSERT_TRUE(f.root().chats[at].message_list.shows_end());

  // An answer; then the reading settles within seconds.
  f.type_privet(f.root().chats[at].composer);
  if (::testing::Test::HasFatalFailure()) return;
  f.press(XKeysymToKeycode(f.display, XK_Return), false);
  ASSERT_TRUE(f.wait_for("the answer sent and the badge gone", [&] {
    return f.root().online->outgoing_queue.empty() && f.settled() && !f.line_of(f.badge()).has_value() &&
           !f.reads().empty() && f.reads().back() >= f.first + k_unread - 1;
  })) << f.state() << "\n" << f.dump();
  const std::vector<std::int64_t> reads = f.reads();
  EXPECT_LE(reads.size(), 10U) << ::testing::PrintToString(reads);
  EXPECT_TRUE(std::ranges::is_sorted(reads));
  EXPECT_EQ(f.root().chats[at].direct->unread_count, 0U);
  // Every request of the chat was answered: no error under the composer.
  EXPECT_EQ(f.dump().find("Сервер вернул"), std::string::npos) << f.dump();
  desktop::testing::save_x11_screenshot(
      f.display, f.xid,
      std::filesystem::path(VESKA_SCREENSHOT_DIR) /
          (GetParam() == Written::WhileSignedIn ? "long_chat_read.png" : "long_chat_read_written_before.png"));

  // Started again on the same files: still no badge.
  f.close();
  f.open_window();
  if (::testing::Test::HasFatalFailure()) return;
  ASSERT_NO_FATAL_FAILURE(f.start());
  // Its reading state is what would bring a badge back: none once it is in.
  ASSERT_TRUE(f.wait_for("the chat's reading state after the restart", [&] {
    const auto found = f.root().reading.find(*f.chat());
    return found != f.root().reading.end() && found->second.state.has_value() && !f.window->is_dirty();
  })) << f.dump();
  ASSERT_TRUE(f.drawn("the list after the restart"));
  EXPECT_FALSE(f.line_of(f.badge()).has_value()) << f.dump();
  EXPECT_EQ(f.reads(), reads);
}

INSTANTIATE_TEST_SUITE_P(Letters, ReadingOnX11, ::testing::Values(Written::WhileSignedIn, Written::BeforeSignIn),
                         [](const ::testing::TestParamInfo<Written>& info) {
                           return info.param == Written::WhileSignedIn ? std::string("WhileSignedIn")
                                                                       : std::string("BeforeSignIn");
                         });

}  // namespace reading_xtest
}  // namespace
}  // namespace veska::desktop::chat_preview
