// Sending through the server against the kit's fake chat service: which
// submissions the server-side send takes, declines or refuses, the 60 ms hold
// of a message while its conversation's outbox is written, and the
// attachment upload with its reports and its 600 s reuse rule.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "composer_error_support.hpp"
#include "direct_client_support.hpp"
#include "veska/client_core/dm/attachment.hpp"
#include "veska/client_core/message_actions/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/message_tools/upload_marks.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/testing/busy_cores.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace message_tools_send_test {

using namespace std::chrono_literals;
using client_core::message_actions::UploadEvent;
using client_core::message_actions::UploadJob;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

// The explicit cast lets this compile whatever tick quirn::Duration has. A tick coarser than a
// millisecond would truncate the value, and the 59 ms and 1 ms steps of the hold test rely on
// their exact length.
quirn::Duration clock_step(std::chrono::milliseconds value) {
  return std::chrono::duration_cast<quirn::Duration>(value);
}

/// Which message features the chat's server announced.
struct Features {
  // Both features start switched off, so a test names just the one it depends on: `{.gif_catalog =
  // true}` leaves delivery modes off, and `{}` gives a server with neither.
  bool delivery_modes = false;
  bool gif_catalog = false;
};

/// One direct chat (chat 0, open) with the peer, on a server with the batch
/// details and `features`.
struct SendFixture {
  explicit SendFixture(Features features = {}) {
    // The client member already exists here, because members are built before the constructor body
    // runs; the conversation is added to a service the client was constructed with.
    conversation = service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    client.update([&](ChatPreview& view, ViewContext& cx) {
      // The sets are keyed by account, so the key has to come from the session that is signed in.
      // Writing them directly fixes the features for the test before the chat is selected, without
      // an announcement from the service.
      const auto key = view.online->session->account_key();
      auto& sets = view.message_tools->capability_sets;
      sets.batch_details.insert(key);
      if (features.delivery_modes) sets.delivery_modes.insert(key);
      if (features.gif_catalog) sets.gif_catalog.insert(key);
      reading::select_chat(view, 0, cx);
    });
    // Tests begin with the newest page already loaded, so its request cannot overlap with the
    // sends and edits they make.
    testing::wait_newest_page(client);
  }

  // Must stay declared before `client`, which is built from it: members are constructed in
  // declaration order and destroyed in reverse, so the service outlives the client.
  DirectService service;
  std::string conversation;
  DirectClient client{service, {ClientChat{.peer = 1}}};

  /// Puts `text` into chat 0's composer input.
  void type(const std::string& text, std::optional<quirn::Entity<ui::TextInput>> input = std::nullopt) {
    // Without `input` the text goes to the chat's regular composer. Edit tests have to pass the
    // edit's own input, since that is the field a save reads while an edit is open.
    client.update([&](ChatPreview& view, ViewContext& cx) {
      cx.update_entity(input ? *input : view.chats[0].composer, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
  }
  /// Runs `send_message` on chat 0.
  bool send(std::uint8_t mode = 2) {
    // Mode 2 is the normal send and 3 the silent one. The result says whether the server-side send
    // dealt with the submission, not whether anything was sent: refused, held and dropped
    // submissions also give true. False means that the submission is left to the ordinary paths.
    bool taken = false;
    client.update(
        [&](ChatPreview& view, ViewContext& cx) { taken = message_tools::server::send_message(view, 0, mode, 0, cx); });
    return taken;
  }
  // Gives mutable access for setting up a test. Checks on a read-only view reach the same state
  // through `composer_states.at(0)`.
  ConversationTools& tools(ChatPreview& view) { return view.message_tools->conversation(0); }
  [[nodiscard]] std::optional<std::string> error() const { return composer_error(client.read(), 0); }
  /// Waits until the client rests: no outbox write, no send and no upload in flight.
  void settle() {
    // All three conditions must hold together, because a send with files passes from the upload to
    // the outbox write to the request. A message held for the outbox is not waited for here, so
    // the hold tests advance the clock past the hold before they call this. A failed send counts
    // as rested too.
    client.wait_for(
        [](const ChatPreview& v) {
          return v.online->pending_queue_writes.empty() && !v.online->sending_key &&
                 v.message_tools->attachment_sends.empty();
        },
        "the sends to rest");
  }
  // Counts the upload requests over the fixture's whole life, refused ones included. Tests with
  // two sends therefore compare running totals: 2 after the second send can mean either a repeated
  // upload of one file or two files uploaded once.
  [[nodiscard]] std::size_t uploads() const { return service.requests("PUT", "/api/v1/files/"); }
};

/// A local file prepared for sending, with its client-chosen id.
AttachmentItem local_file(const std::filesystem::path& folder, const std::string& name, bool inline_media) {
  const std::filesystem::path path = folder / name;
  std::filesystem::create_directories(folder);
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file. PreparedFile and `file_size` below depend on that to see all the bytes; in UTF-8,
  // "a.txt" gets 21 bytes of prefix and 5 of name, 26 in all.
  std::ofstream(path, std::ios::binary) << "содержимое " << name;
  AttachmentItem item;
  // The id is chosen before the upload, so a test can set the service's answer for exactly this
  // file in advance and later look for the same id in the stored message.
  item.client_id = client_core::message_actions::random_uuid();
  item.name = name;
  item.file = std::make_shared<PreparedFile>(path);
  item.size = std::filesystem::file_size(path);
  item.inline_media = inline_media;
  return item;
}

/// The service's stored record for an upload of `name` under `id`.
std::string stored_record(const protocol::Uuid& id, const std::string& name, std::int64_t size) {
  // The record says text/plain whatever the name is, so a test that needs another media type in
  // the answer builds its own record. The digest has 64 characters because SHA-256 gives 32 bytes,
  // written as two hex digits each.
  client_core::dm::Attachment record;
  record.id = id;
  record.name = name;
  record.size = size;
  record.media_type = "text/plain";
  record.sha256 = std::string(64, 'a');
  return protocol::json::serialize(record);
}

/// Answers the upload of `item` as the service stores it.
void accept_upload(DirectService& service, const AttachmentItem& item) {
  // Needs an item with a `client_id`, as `local_file` makes them; the id is dereferenced
  // unchecked. The answer stays in place for repeated uploads of the file, and it replaces an
  // earlier one set for the same path, which the failed upload test uses to let its second try
  // succeed.
  service.server->route("PUT", "/api/v1/files/" + item.client_id->to_string(),
                        {.chunks = {stored_record(*item.client_id, item.name, static_cast<std::int64_t>(item.size))}});
}

TEST(ServerSend, SubmissionsAreTakenDeclinedOrRefused) {
  const ReplyTarget without_id{.message_id = std::nullopt, .position = 7, .author = "peer1", .excerpt = "привет"};
  const ReplyTarget with_id{
      .message_id = client_core::message_actions::random_uuid(), .position = 7, .author = "peer1", .excerpt = "привет"};
  struct Case {
    const char* name;
    Features features;
    std::uint8_t mode;
    std::optional<ReplyTarget> reply;
    // True covers both a queued and a refused submission; `error` and `queued` tell them apart. A
    // refusal has to return true, or the ordinary path would send the text without its quote.
    bool taken;
    std::optional<std::string> error;
    std::size_t queued;
  };
  // What decides is whether the message needs something the ordinary paths do not carry. Plain
  // text in mode 2 is declined even with delivery modes on; mode 3 is taken only with them; a
  // reply is taken in mode 2 on a server without them, provided that the quoted message has an id.
  const Case cases[] = {
      {"plain text in normal mode takes the ordinary paths", {.delivery_modes = true}, 2, std::nullopt, false,
       std::nullopt, 0},
      {"silent without delivery modes takes the ordinary paths", {}, 3, std::nullopt, false, std::nullopt, 0},
      {"silent with delivery modes is queued here", {.delivery_modes = true}, 3, std::nullopt, true, std::nullopt, 1},
      {"a reply without id is refused", {}, 2, without_id, true, "Цитируемое сообщение недоступно", 0},
      {"a reply with id is queued here", {}, 2, with_id, true, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendFixture f(c.features);
    f.client.update([&](ChatPreview& view, ViewContext&) { f.tools(view).reply_target = c.reply; });
    f.type("ответ");
    EXPECT_EQ(f.send(c.mode), c.taken);
    EXPECT_EQ(f.error(), c.error);
    f.settle();
    // Declined rows expect 0 because the test calls only the server-side send: after it returns
    // false, nothing here runs the ordinary path.
    EXPECT_EQ(f.service.chats.messages(f.conversation).size(), c.queued);
    if (c.queued != 0) {
      const auto stored = f.service.chats.messages(f.conversation).front();
      EXPECT_EQ(stored.content, "ответ");
      // Both queued rows are checked: the silent one came with mode 3, the reply with mode 2, so
      // the flag has to follow the mode and not the mere fact of being queued here.
      EXPECT_EQ(stored.silent, c.mode == 3);
    }
  }
}

TEST(ServerSend, AnEditSendsOnlyWhatChanged) {
  struct Case {
    const char* name;
    std::uint8_t kind;
    std::string typed;
    bool edit_left;
    // The number of edit requests the row must cause. The return value cannot show it, since the
    // send returns true for all four rows.
    std::size_t puts;
  };
  // The typed text is compared without its surrounding spaces, so "  старый текст " equals "старый
  // текст" and counts as no change. Three spaces count as empty, which a text-only message (kind
  // 2) may not become, while a message with attachments (kind 0) can lose its caption and still
  // have content.
  const Case cases[] = {
      {"back to the original text: nothing sent, edit mode left", 2, "  старый текст ", true, 0},
      {"a text-only message emptied: nothing sent, still editing", 2, "   ", false, 0},
      {"a caption emptied: the edit goes out", 0, "", false, 1},
      {"a changed text: the edit goes out", 2, "новый текст", false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendFixture f;
    std::optional<quirn::Entity<ui::TextInput>> edit_input;
    // The edit state is put together by hand instead of through `begin_message_edit`, so that a
    // row can choose the attachment kind without loading any attachments.
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      edit_input = message_tools::composer::new_composer_input(view, 0, false, true, cx);
      ConversationTools& tools = f.tools(view);
      MessageEditState& edit = tools.edit_state.emplace();
      edit.position = 5;
      edit.message_id = client_core::message_actions::random_uuid();
      // The edit acts on the loaded message on the server.
      view.chats[0].messages.push_back(
          ChatMessage{.id = 5, .text = "старый текст", .outgoing = true, .server_id = edit.message_id});
      edit.original_text = "старый текст";
      edit.attachment_kind = c.kind;
      // The same input goes into the edit state and, below, into `override_input`, which puts it
      // in the composer's place. Both have to name one field, or the typed text and the text being
      // saved would come from different inputs.
      edit.input = *edit_input;
      tools.edit_target = 5;
      tools.override_input = *edit_input;
    });
    f.type(c.typed, edit_input);
    EXPECT_TRUE(f.send());
    if (c.puts != 0) {
      // Waits for the request to reach the service, which happens outside the interface's own
      // queue. The exact count is compared only after the idle run that follows, so a surplus
      // request made in that run fails the row as well.
      f.client.wait_for([&](const ChatPreview&) { return f.service.requests("PUT", "/messages/") >= c.puts; },
                        "the edit request");
    }
    f.client.fx.platform->run_until_idle();
    EXPECT_EQ(f.service.requests("PUT", "/messages/"), c.puts);
    const ChatPreview& view = f.client.read();
    const auto& tools = view.message_tools->composer_states.at(0);
    // Rows that send a request check no edit state: only the arrival of the request has been
    // waited for, not its answer, so the state at this moment is not settled.
    if (c.edit_left) {
      EXPECT_FALSE(tools.edit_state.has_value());
      EXPECT_FALSE(tools.override_input.has_value());
    } else if (c.puts == 0) {
      EXPECT_TRUE(tools.edit_state.has_value());
    }
  }
}

TEST(ServerSend, AHeldMessageGoesOutWithinOneStepAfterTheOutboxWrite) {
  SendFixture f;
  const auto conversation = [&](const ChatPreview& view) {
    // Outbox writes are tracked by the key of the conversation, not by the chat's index, so the
    // key is built from the chat's two members in the order the chat stores them.
    return protocol::DmKey::create(view.chats[0].direct->first_member, view.chats[0].direct->second_member).value();
  };
  const ReplyTarget reply{
      .message_id = client_core::message_actions::random_uuid(), .position = 3, .author = "peer1", .excerpt = "привет"};
  // An outbox write of the conversation runs (as the ordinary path's write would).
  f.client.update([&](ChatPreview& view, ViewContext&) {
    // The entry is inserted by hand and no real write stands behind it, so it stays until the test
    // clears it. That gives the test full control over when the write ends.
    view.online->pending_queue_writes.insert(conversation(view));
    f.tools(view).reply_target = reply;
  });
  f.type("первое");
  EXPECT_TRUE(f.send());
  EXPECT_TRUE(f.client.read().message_tools->server->deferred_send_chats.contains(0));
  // A second message while the first is held is dropped; the composer keeps its text.
  f.type("второе");
  // The dropped submission still returns true. With false it would fall through to the ordinary
  // path and could overtake the held message.
  EXPECT_TRUE(f.send());
  EXPECT_EQ(f.client.fx.app->read(f.client.read().chats[0].composer).text(), "второе");
  // The write still runs after one step: the message is held again.
  f.client.fx.platform->advance_clock(clock_step(60ms));
  // At 60 ms the first check finds the write still running and waits for another full step, so the
  // next check is due at 120 ms.
  EXPECT_TRUE(f.client.read().message_tools->server->deferred_send_chats.contains(0));
  EXPECT_TRUE(f.client.read().online->outgoing_queue.empty());
  // Ending the write does not release the message by itself; the release comes with the next check
  // of the clock.
  f.client.update([&](ChatPreview& view, ViewContext&) { view.online->pending_queue_writes.clear(); });
  // This brings the clock to 119 ms, one short of the check. The set being empty shows that the
  // held message has not started an outbox write of its own yet.
  f.client.fx.platform->advance_clock(clock_step(59ms));
  EXPECT_TRUE(f.client.read().online->pending_queue_writes.empty());
  // At 120 ms the check runs and finds the outbox free. The hold and the stored request must both
  // be gone, since a leftover of either would affect the chat's later sends.
  f.client.fx.platform->advance_clock(clock_step(1ms));
  EXPECT_FALSE(f.client.read().message_tools->server->deferred_send_chats.contains(0));
  EXPECT_TRUE(f.client.read().message_tools->server->held_sends.empty());
  f.settle();
  const auto stored = f.service.chats.messages(f.conversation);
  // Exactly one message arrives: the second text was dropped, not queued behind the first.
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].content, "первое");
}

TEST(ServerSend, AHeldMessageIsDroppedWhenItsReplyOrChatChangedAndTheChatStillSends) {
  struct Case {
    const char* name;
    // `change` alters the chat while the message is held; `restore` undoes it before the next send
    // wherever that send would otherwise go to a different conversation. A changed reply target
    // needs no undoing, as it is a valid quote itself.
    std::function<void(ChatPreview&)> change;
    std::function<void(ChatPreview&)> restore;
  };
  // The release compares the held request with the chat as it is at that moment. Another quoted id
  // fails the comparison through the reply. Swapped members fail it through the conversation,
  // because the key is made from the members in order.
  const Case cases[] = {
      {"another reply target",
       [](ChatPreview& view) {
         view.message_tools->conversation(0).reply_target->message_id = client_core::message_actions::random_uuid();
       },
       [](ChatPreview&) {}},
      {"the chat now names another conversation",
       [](ChatPreview& view) { std::swap(view.chats[0].direct->first_member, view.chats[0].direct->second_member); },
       [](ChatPreview& view) { std::swap(view.chats[0].direct->first_member, view.chats[0].direct->second_member); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendFixture f;
    f.client.update([&](ChatPreview& view, ViewContext&) {
      view.online->pending_queue_writes.insert(
          protocol::DmKey::create(view.chats[0].direct->first_member, view.chats[0].direct->second_member).value());
      f.tools(view).reply_target = ReplyTarget{
          .message_id = client_core::message_actions::random_uuid(), .position = 3, .author = "", .excerpt = ""};
    });
    f.type("удержанное");
    EXPECT_TRUE(f.send());
    f.client.update([&](ChatPreview& view, ViewContext&) {
      // The write ends in the same update as the change, so the check at 60 ms finds the outbox
      // free and only the change can stop the message.
      view.online->pending_queue_writes.clear();
      c.change(view);
    });
    f.client.fx.platform->advance_clock(clock_step(60ms));
    // The dropped message released its hold: the chat sends again at once.
    EXPECT_TRUE(f.client.read().message_tools->server->deferred_send_chats.empty());
    f.client.update([&](ChatPreview& view, ViewContext&) { c.restore(view); });
    f.type("следующее");
    // The outbox is free and no hold is left, so this send goes out without waiting for a step. A
    // hold that survived the drop would make the chat swallow this text, as happens to a second
    // submission during a hold.
    EXPECT_TRUE(f.send());
    f.settle();
    const auto stored = f.service.chats.messages(f.conversation);
    // Just the later text is stored: the held one was dropped for good and did not go out along
    // with it.
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(stored[0].content, "следующее");
  }
}

TEST(ServerSend, AHeldRequestMatchesOnlyItselfUnderItsOwnKey) {
  SendFixture f;
  f.client.update([&](ChatPreview& view, ViewContext&) {
    view.online->pending_queue_writes.insert(
        protocol::DmKey::create(view.chats[0].direct->first_member, view.chats[0].direct->second_member).value());
    // A reply: a plain text would take the ordinary path.
    f.tools(view).reply_target = ReplyTarget{
        .message_id = client_core::message_actions::random_uuid(), .position = 3, .author = "", .excerpt = ""};
  });
  f.type("удержанное");
  EXPECT_TRUE(f.send());
  const ChatPreview& view = f.client.read();
  ASSERT_EQ(view.message_tools->server->held_sends.size(), 1U);
  const auto& [key, held] = *view.message_tools->server->held_sends.begin();
  // The key is the chat's index and the mode, here chat 0 and the normal mode 2. The other fields
  // of the message are compared separately.
  EXPECT_EQ(key, (HeldSendKey{0, 2}));
  EXPECT_EQ(held.content, "удержанное");
  struct Case {
    const char* name;
    HeldSendKey key;
    std::function<void(client_core::dm::OutgoingMessage&)> change;
    bool matches;
  };
  // Each row after the first differs from the held request in one respect, so a field left out of
  // the comparison fails its own row. Rows with the key {1, 2} or {0, 3} look under a key that
  // holds nothing and must not match although the message is identical. The "silent" row keeps
  // mode 2 in its key, which shows that the flag itself is compared too.
  const Case cases[] = {
      {"the same request", {0, 2}, [](auto&) {}, true},
      {"another chat", {1, 2}, [](auto&) {}, false},
      {"another mode", {0, 3}, [](auto&) {}, false},
      {"another text", {0, 2}, [](auto& m) { m.content += "!"; }, false},
      {"another reply", {0, 2}, [](auto& m) { m.reply_to = client_core::message_actions::random_uuid(); }, false},
      {"an attachment", {0, 2}, [](auto& m) { m.attachments.push_back(client_core::message_actions::random_uuid()); },
       false},
      {"another preview choice", {0, 2}, [](auto& m) { m.link_preview = !m.link_preview; }, false},
      {"silent", {0, 2}, [](auto& m) { m.silent = true; }, false},
      {"extras", {0, 2}, [](auto& m) { m.extras.formats.emplace_back(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, because `held` refers to the stored entry: changing it in place would make every
    // later row compare against an already altered request.
    client_core::dm::OutgoingMessage message = held;
    c.change(message);
    EXPECT_EQ(message_tools::server::held_send_matches(view, c.key, message), c.matches);
  }
}

TEST(ServerSend, ASubmissionQuotingAnotherMessageDuringAHoldDropsBoth) {
  SendFixture f;
  const auto quoted = client_core::message_actions::random_uuid();
  f.client.update([&](ChatPreview& view, ViewContext&) {
    view.online->pending_queue_writes.insert(
        protocol::DmKey::create(view.chats[0].direct->first_member, view.chats[0].direct->second_member).value());
    f.tools(view).reply_target = ReplyTarget{.message_id = quoted, .position = 3, .author = "", .excerpt = ""};
  });
  f.type("первое");
  EXPECT_TRUE(f.send());
  // The user quotes another message and submits again while the first is held.
  f.client.update([&](ChatPreview& view, ViewContext&) {
    // This is what differs from the earlier hold test, where the second submission quoted the same
    // message and the first one still went out. With another quote, the held request no longer
    // describes what the user is writing.
    f.tools(view).reply_target->message_id = client_core::message_actions::random_uuid();
  });
  f.type("второе");
  EXPECT_TRUE(f.send());
  EXPECT_EQ(f.client.fx.app->read(f.client.read().chats[0].composer).text(), "второе");
  // Even with the first quote back when the write ends, the held message no longer goes.
  f.client.update([&](ChatPreview& view, ViewContext&) {
    // Putting the first quote back would make the comparison at release succeed if the request
    // were still held. That nothing is sent shows that the second submission itself cancelled it.
    f.tools(view).reply_target->message_id = quoted;
    view.online->pending_queue_writes.clear();
  });
  f.client.fx.platform->advance_clock(clock_step(60ms));
  EXPECT_TRUE(f.client.read().message_tools->server->deferred_send_chats.empty());
  EXPECT_TRUE(f.client.read().message_tools->server->held_sends.empty());
  f.settle();
  EXPECT_TRUE(f.service.chats.messages(f.conversation).empty());
}

TEST(ServerSend, AnUploadResultDroppedForAChangedChatStillReleasesTheChat) {
  SendFixture f;
  const AttachmentItem file = local_file(f.service.folders.root() / "files", "отчёт.txt", false);
  accept_upload(f.service, file);
  // The swap is its own inverse: the first call makes the chat name a different conversation, the
  // second brings the former one back.
  const auto swap_members = [](ChatPreview& view) {
    std::swap(view.chats[0].direct->first_member, view.chats[0].direct->second_member);
  };
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    f.tools(view).pending_attachments = {file};
    // Calls the function directly and not through `f.send()`, which opens an update of its own:
    // the send and the swap have to share one update, so no upload result can be applied between
    // them. A failing ASSERT leaves only this lambda, not the test, and compiles here because the
    // lambda returns nothing.
    ASSERT_TRUE(message_tools::server::send_message(view, 0, 2, 0, cx));
    // The chat names the conversation another way while the file uploads:
    // the result is dropped.
    swap_members(view);
  });
  f.client.wait_for([](const ChatPreview& v) { return v.message_tools->attachment_sends.empty(); },
                    "the dropped upload result to release the chat");
  EXPECT_TRUE(f.service.chats.messages(f.conversation).empty());
  f.client.update([&](ChatPreview& view, ViewContext&) { swap_members(view); });
  // The file is still attached in the composer, so it is not set again. If the dropped result had
  // left the chat marked as sending, this submission could not start.
  EXPECT_TRUE(f.send());
  f.settle();
  // The file goes up a second time: the dropped result left no finished mark, so there is nothing
  // the 600 s rule could reuse.
  EXPECT_EQ(f.uploads(), 2U);
  EXPECT_EQ(f.service.chats.messages(f.conversation).size(), 1U);
}

TEST(ServerSend, TwoFilesGoOutInOneMessageAndAreNotUploadedAgainWithin600s) {
  SendFixture f;
  const auto folder = f.service.folders.root() / "files";
  const AttachmentItem first = local_file(folder, "отчёт.txt", false);
  const AttachmentItem second = local_file(folder, "план.txt", false);
  accept_upload(f.service, first);
  accept_upload(f.service, second);
  f.client.update([&](ChatPreview& view, ViewContext&) { f.tools(view).pending_attachments = {first, second}; });
  f.type("файлы");
  EXPECT_TRUE(f.send());
  f.settle();
  EXPECT_EQ(f.uploads(), 2U);
  auto stored = f.service.chats.messages(f.conversation);
  ASSERT_EQ(stored.size(), 1U);
  // The ids must follow the order of the files in the composer, whichever upload ended first.
  EXPECT_EQ(stored[0].attachments,
            (std::vector<std::string>{first.client_id->to_string(), second.client_id->to_string()}));
  // Both uploads were reported finished.
  const auto& marks = f.client.read().message_tools->composer_states.at(0).upload_marks;
  ASSERT_EQ(marks.size(), 2U);
  for (const auto& [key, mark] : marks) EXPECT_EQ(mark.status, UploadMark::Status::Finished);

  // The same files sent again (say the message itself failed) upload nothing.
  f.client.update([&](ChatPreview& view, ViewContext&) { f.tools(view).pending_attachments = {first, second}; });
  f.type("файлы ещё раз");
  EXPECT_TRUE(f.send());
  f.settle();
  // The total stays at 2, so the second message was made from the finished marks alone, with the
  // same ids as the first.
  EXPECT_EQ(f.uploads(), 2U);
  stored = f.service.chats.messages(f.conversation);
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[1].attachments, stored[0].attachments);
}

TEST(ServerSend, AttachmentsTheServiceHoldsGoOutWithoutAnUpload) {
  SendFixture f;
  const AttachmentItem file = local_file(f.service.folders.root() / "files", "отчёт.txt", false);
  accept_upload(f.service, file);
  client_core::dm::Attachment record;
  record.id = protocol::Uuid::parse("00000000-0000-4000-8000-00000000abcd").value();
  record.name = "кот.gif";
  record.media_type = "image/gif";
  // An item made from a server record has an id the service already knows and no local file, so it
  // skips the upload and contributes only its id.
  const AttachmentItem held = AttachmentItem::from_attachment(record);
  // Only held ones: the message goes out with them alone.
  f.client.update([&](ChatPreview& view, ViewContext&) { f.tools(view).pending_attachments = {held}; });
  // No text was typed: an attachment is enough for a message.
  EXPECT_TRUE(f.send());
  f.settle();
  EXPECT_EQ(f.uploads(), 0U);
  auto stored = f.service.chats.messages(f.conversation);
  ASSERT_EQ(stored.size(), 1U);
  EXPECT_EQ(stored[0].attachments, (std::vector<std::string>{record.id.to_string()}));
  // Beside a local file: the upload's id first, then the held one.
  f.client.update([&](ChatPreview& view, ViewContext&) { f.tools(view).pending_attachments = {held, file}; });
  EXPECT_TRUE(f.send());
  f.settle();
  EXPECT_EQ(f.uploads(), 1U);
  stored = f.service.chats.messages(f.conversation);
  ASSERT_EQ(stored.size(), 2U);
  EXPECT_EQ(stored[1].attachments, (std::vector<std::string>{file.client_id->to_string(), record.id.to_string()}));
}

TEST(ServerSend, AFailedUploadShowsItsErrorAndTheSameFileIsUploadedAgain) {
  SendFixture f;
  const AttachmentItem file = local_file(f.service.folders.root() / "files", "отчёт.txt", false);
  // The upload itself is refused, so the send ends before there is any message to queue.
  f.service.server->route("PUT", "/api/v1/files/" + file.client_id->to_string(), {.status = 500});
  f.client.update([&](ChatPreview& view, ViewContext&) { f.tools(view).pending_attachments = {file}; });
  EXPECT_TRUE(f.send());
  f.settle();
  EXPECT_EQ(f.uploads(), 1U);
  EXPECT_TRUE(f.error().has_value());
  EXPECT_TRUE(f.service.chats.messages(f.conversation).empty());
  accept_upload(f.service, file);
  // Neither the file nor the route of the send is set up anew: the failed send left the attachment
  // in the composer. Its failed mark does not count as an upload, which brings the total to 2.
  EXPECT_TRUE(f.send());
  f.settle();
  EXPECT_EQ(f.uploads(), 2U);
  EXPECT_EQ(f.service.chats.messages(f.conversation).size(), 1U);
}

TEST(ServerSend, AnInlineGifNameInCapitalsGoesOutAsGifOnlyWhereTheServerKeepsGifs) {
  struct Case {
    const char* name;
    bool gif_catalog;
    bool inline_media;
    bool animation;
  };
  // The animation flag needs both conditions, an inline item and a server with the catalogue; each
  // of the last two rows takes one of them away.
  const Case cases[] = {
      {"inline picture, GIF catalogue", true, true, true},
      {"inline picture, no GIF catalogue", false, true, false},
      {"as a document, GIF catalogue", true, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendFixture f({.gif_catalog = c.gif_catalog});
    // The extension is in capitals, so the first row passes only if the name is compared without
    // regard to case. No answer is set for the upload, because the request's target is all that is
    // checked.
    const AttachmentItem file = local_file(f.service.folders.root() / "files", "КОТ.GIF", c.inline_media);
    f.client.update([&](ChatPreview& view, ViewContext&) { f.tools(view).pending_attachments = {file}; });
    EXPECT_TRUE(f.send());
    f.settle();
    ASSERT_EQ(f.uploads(), 1U);
    for (const auto& request : f.service.server->requests()) {
      if (request.method != "PUT") continue;
      // Compares the presence of the parameter with the expected value, so a row fails both when
      // the parameter is absent and when it is there without cause.
      EXPECT_EQ(request.target.find("animation=true") != std::string::npos, c.animation) << request.target;
    }
  }
}

TEST(ServerSend, ReportsAfterTheComposerChangedLeaveNoMark) {
  SendFixture f;
  const AttachmentItem file = local_file(f.service.folders.root() / "files", "отчёт.txt", false);
  accept_upload(f.service, file);
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    f.tools(view).pending_attachments = {file};
    ASSERT_TRUE(message_tools::server::send_message(view, 0, 2, 0, cx));
    // The attachments go from the composer before any report is applied.
    f.tools(view).pending_attachments.clear();
  });
  f.settle();
  // Removing the file from the composer does not cancel an upload that has begun; only its effects
  // on the composer and the message are dropped.
  EXPECT_EQ(f.uploads(), 1U);
  const ChatPreview& view = f.client.read();
  EXPECT_TRUE(view.message_tools->composer_states.at(0).upload_marks.empty());
  // The message no longer matches the composer: nothing was sent.
  EXPECT_TRUE(f.service.chats.messages(f.conversation).empty());
}

TEST(UploadMarks, AFinishedUploadIsReusedForLessThan600WholeSeconds) {
  using Status = UploadMark::Status;
  // Ten hours after the clock's zero leaves room for the times 600 s in the past that the rows
  // subtract.
  const runtime::Clock::SteadyTime now{std::chrono::hours(10)};
  struct Case {
    const char* name;
    std::optional<UploadMark> mark;
    // The inline flag in the mark's key. The job keeps its default flag, so a row with true has a
    // mark for the same id that must not be found.
    bool inline_mark;
    // Whether the job is still in the list after pruning, which means that the file has to be
    // uploaded.
    bool uploaded;
  };
  // The age is cut to whole seconds: 599.9 s becomes 599, below 600, and is reused, while exactly
  // 600 s is not. A finish time later than now counts as recent. Running and failed marks never
  // spare an upload, whatever their time.
  const Case cases[] = {
      {"no mark", std::nullopt, false, true},
      {"finished 599.9 s ago", UploadMark{Status::Finished, now - 599900ms}, false, false},
      {"finished 600 s ago", UploadMark{Status::Finished, now - 600s}, false, true},
      {"finished later than now (the clock went back)", UploadMark{Status::Finished, now + 1s}, false, false},
      {"running", UploadMark{Status::Running, {}}, false, true},
      {"failed", UploadMark{Status::Failed, {}}, false, true},
      {"finished as another inline flag", UploadMark{Status::Finished, now - 1s}, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const protocol::Uuid id = client_core::message_actions::random_uuid();
    UploadJob job;
    job.attachment_id = id;
    std::vector<UploadJob> jobs{job};
    std::map<UploadMarkKey, UploadMark> marks;
    if (c.mark) marks.emplace(UploadMarkKey{id, c.inline_mark}, *c.mark);
    prune_recent_uploads(jobs, marks, now);
    EXPECT_EQ(jobs.size(), c.uploaded ? 1U : 0U);
  }
}

// --- The edit of a sent message and its replacement files ---

/// A server attachment record of `media_type`.
AttachmentItem server_file(const std::string& name, const std::string& media_type, bool inline_media) {
  client_core::dm::Attachment record;
  record.id = client_core::message_actions::random_uuid();
  record.name = name;
  record.size = 10;
  record.media_type = media_type;
  record.sha256 = std::string(64, 'a');
  AttachmentItem item = AttachmentItem::from_attachment(std::move(record));
  // The record does not decide whether the item is shown inline, so the flag is set on the item
  // afterwards. An edit's kind depends on it together with the media type.
  item.inline_media = inline_media;
  return item;
}

/// Puts the own message `text` at position 5 of chat 0, loaded with `attachments`.
void add_own_message(SendFixture& f, const std::string& text, const std::vector<AttachmentItem>& attachments) {
  f.client.update([&](ChatPreview& view, ViewContext&) {
    // The id 5 is the position the edit tests pass to `begin_message_edit`, and the second half of
    // the key of the loaded attachments below. The server id is what an edit request addresses.
    view.chats[0].messages.push_back(ChatMessage{.id = 5,
                                                 .text = text,
                                                 .outgoing = true,
                                                 .server_id = client_core::message_actions::random_uuid()});
    // A text message gets no loaded entry at all, which is how its edit ends up as kind 2. The
    // return also guards `front()` and `begin() + 1` below, which need at least one attachment.
    if (attachments.empty()) return;
    LoadedMessage loaded;
    loaded.first_attachment = attachments.front();
    // The first attachment is stored apart from the rest, so an album of three has one in
    // `first_attachment` and two here; a single picture leaves this list empty.
    loaded.more_attachments.assign(attachments.begin() + 1, attachments.end());
    view.message_tools->loaded_messages.insert_or_assign(std::pair<std::size_t, std::uint64_t>{0, 5},
                                                         std::move(loaded));
  });
}

TEST(MessageEdit, AnEditStartsWithTheCaptionAndPlaceholderOfItsKind) {
  const AttachmentItem picture = server_file("фото.png", "image/png", true);
  const AttachmentItem document = server_file("отчёт.pdf", "application/pdf", false);
  const AttachmentItem mp4 = server_file("клип.mp4", "video/mp4", true);
  struct Case {
    const char* name;
    std::string text;
    std::vector<AttachmentItem> attachments;
    bool starts;
    std::string edit_text;
    std::string placeholder;
    // Kind 1 stands for pictures alone, 2 for text without attachments, and 0 for other
    // attachments, such as a picture beside a document. It decides the placeholder, the
    // replacement dialog and whether an empty text may be saved.
    std::uint8_t kind;
  };
  // "Вложение" is the text shown for a message without a caption, so the edit starts empty instead
  // of offering that word as a caption. Blank text starts empty too. For the refused MP4 the last
  // three values are not looked at.
  const Case cases[] = {
      {"a picture with the placeholder text", "Вложение", {picture}, true, "", "Добавить подпись…", 1},
      {"a picture with a caption", "на море", {picture}, true, "на море", "Добавить подпись…", 1},
      {"a picture and a document", "  ", {picture, document}, true, "", "Добавить подпись…", 0},
      {"a text", "привет", {}, true, "привет", "Редактировать сообщение", 2},
      {"an MP4 video is refused", "клип", {mp4}, false, "", "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendFixture f;
    add_own_message(f, c.text, c.attachments);
    f.client.update(
        [&](ChatPreview& view, ViewContext& cx) { message_tools::composer::begin_message_edit(view, 0, 5, cx); });
    const ChatPreview& view = f.client.read();
    const auto found = view.message_tools->composer_states.find(0);
    // A refused edit may leave no composer state for the chat at all, so the entry is searched for
    // and not fetched with `at`, which would throw.
    const bool started = found != view.message_tools->composer_states.end() && found->second.edit_state;
    ASSERT_EQ(started, c.starts);
    if (!started) continue;
    const MessageEditState& edit = *found->second.edit_state;
    EXPECT_EQ(edit.attachment_kind, c.kind);
    EXPECT_EQ(edit.original_text, c.edit_text);
    const ui::TextInput& input = f.client.fx.app->read(edit.input);
    EXPECT_EQ(input.text(), c.edit_text);
    EXPECT_EQ(input.placeholder(), c.placeholder);
    // The edit input stands in for the composer and takes the focus.
    EXPECT_EQ(message_tools::composer::chat_composer_input(view, 0).id(), edit.input.id());
    EXPECT_EQ(view.pending_focus.id(), edit.input.id());
  }
}

TEST(MessageEdit, TheReplacementDialogFollowsTheKindAndOnlyTheNewestAnswerCounts) {
  const AttachmentItem picture = server_file("фото.png", "image/png", true);
  const AttachmentItem document = server_file("отчёт.pdf", "application/pdf", false);
  struct Case {
    const char* name;
    std::vector<AttachmentItem> attachments;
    std::string title;
    std::vector<std::string> filter_names;
    bool multiple;
  };
  // One picture can be replaced by one file only, an album by several, both from the image filter
  // alone. A document offers five filters, the first of which covers all supported files.
  const Case cases[] = {
      {"one picture", {picture}, "Заменить фото", {"Изображения"}, false},
      {"an album", {picture, picture, picture}, "Заменить фото", {"Изображения"}, true},
      {"a file",
       {document},
       "Заменить файл",
       {"Поддерживаемые файлы", "Изображения", "Видео", "Документы и архивы", "Аудио"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendFixture f;
    add_own_message(f, "подпись", c.attachments);
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::composer::begin_message_edit(view, 0, 5, cx);
      message_tools::composer::pick_replacement_files(view, 0, cx);
      // The second call starts a new request and makes the first outdated, although both dialogs
      // remain open and can still be answered.
      message_tools::composer::pick_replacement_files(view, 0, cx);
    });
    auto& prompts = f.client.fx.platform->path_prompts();
    ASSERT_EQ(prompts.size(), 2U);
    // Refers into the first prompt, so it must not be used after the `pop_front()` below.
    const quirn::PathPromptOptions& options = prompts.front().options;
    EXPECT_EQ(options.title, c.title);
    EXPECT_EQ(options.multiple, c.multiple);
    std::vector<std::string> names;
    for (const auto& filter : options.filters) names.push_back(filter.name);
    EXPECT_EQ(names, c.filter_names);
    // The image filter is the only one for pictures and comes second for files, behind the
    // combined filter; the patterns must be the same in both places.
    EXPECT_EQ(options.filters.at(names.size() == 1 ? 0 : 1).patterns,
              (std::vector<std::string>{"*.jpg", "*.jpeg", "*.png", "*.gif", "*.webp"}));

    // The first dialog's answer is stale: it changes nothing.
    prompts.front().answer.send(std::vector<std::string>{"/home/u/a.png"});
    prompts.pop_front();
    f.client.fx.platform->run_until_idle();
    // Had the outdated answer been applied, its path, which does not exist either, would have
    // shown the error expected further down.
    EXPECT_EQ(f.error(), std::nullopt);
    // The request is still set, so the edit goes on waiting for the second dialog.
    EXPECT_FALSE(f.client.read().message_tools->composer_states.at(0).edit_state->replacement_request.is_nil());
    // The second one's reaches the edit: a path that is not there is refused.
    prompts.front().answer.send(std::vector<std::string>{"/home/u/b.png"});
    prompts.pop_front();
    // The request turns nil once the answer has been dealt with, also when the file is refused.
    // Leaving it set would keep the edit waiting for files that never come.
    f.client.wait_for(
        [](const ChatPreview& v) {
          return v.message_tools->composer_states.at(0).edit_state->replacement_request.is_nil();
        },
        "the replacement's answer");
    EXPECT_EQ(f.error(), "Не удалось открыть выбранный файл.");
    EXPECT_TRUE(f.client.read().message_tools->composer_states.at(0).edit_state->replacement_request.is_nil());
  }
}

TEST(MessageEdit, PreparedReplacementFilesAreKeptUpToTheKindsCount) {
  const AttachmentItem picture = server_file("фото.png", "image/png", true);
  struct Case {
    const char* name;
    std::size_t current;
    std::size_t given;
    std::size_t kept;
  };
  // The current attachments decide the limit, not the number of files given: one picture takes 1
  // of 3, an album of two takes 10 of 12.
  const Case cases[] = {
      {"one picture keeps the first of three", 1, 3, 1},
      {"an album keeps up to ten", 2, 12, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendFixture f;
    add_own_message(f, "подпись", std::vector<AttachmentItem>(c.current, picture));
    std::vector<AttachmentItem> files;
    for (std::size_t i = 0; i < c.given; ++i) {
      // Each file gets its own name, since the same name would overwrite the earlier file. The
      // inline flag is false here so that the check below can show that applying the files turns
      // it on for pictures.
      files.push_back(local_file(f.service.folders.root() / "files", "новое" + std::to_string(i) + ".png", false));
    }
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::composer::begin_message_edit(view, 0, 5, cx);
      message_tools::composer::pick_replacement_files(view, 0, cx);
      // Files are accepted only under the id of the newest request, so the dialog has to be opened
      // first even though its answer is bypassed and the files are handed over directly.
      const protocol::Uuid request = view.message_tools->conversation(0).edit_state->replacement_request;
      message_tools::composer::apply_replacement_files(view, 0, 5, request, true, files, cx);
    });
    const auto& edit = *f.client.read().message_tools->composer_states.at(0).edit_state;
    ASSERT_TRUE(edit.replacement_attachments.has_value());
    EXPECT_EQ(edit.replacement_attachments->size(), c.kept);
    EXPECT_TRUE(edit.replacement_attachments->front().inline_media);
    EXPECT_TRUE(edit.replacement_request.is_nil());
  }
}

TEST(MessageEdit, AnEditWithReplacementFilesUploadsThemAndSendsOnePut) {
  SendFixture f;
  const AttachmentItem picture = server_file("фото.png", "image/png", true);
  add_own_message(f, "подпись", {picture});
  const AttachmentItem replacement = local_file(f.service.folders.root() / "files", "новое.png", true);
  // Built here because `accept_upload` always answers with text/plain, while this replacement is
  // to be stored as a picture.
  client_core::dm::Attachment stored;
  stored.id = *replacement.client_id;
  stored.name = replacement.name;
  stored.size = static_cast<std::int64_t>(replacement.size);
  stored.media_type = "image/png";
  stored.sha256 = std::string(64, 'a');
  f.service.server->route("PUT", "/api/v1/files/" + replacement.client_id->to_string(),
                          {.chunks = {protocol::json::serialize(stored)}});
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::composer::begin_message_edit(view, 0, 5, cx);
    message_tools::composer::pick_replacement_files(view, 0, cx);
    const protocol::Uuid request = view.message_tools->conversation(0).edit_state->replacement_request;
    message_tools::composer::apply_replacement_files(view, 0, 5, request, true,
                                                     std::vector<AttachmentItem>{replacement}, cx);
    // The caption was not touched, yet the save goes out: replacement files are a change by
    // themselves, unlike the unchanged text that sends nothing in the earlier edit test.
    ASSERT_TRUE(message_tools::server::send_message(view, 0, 2, 0, cx));
  });
  f.client.wait_for([&](const ChatPreview&) { return f.service.requests("PUT", "/messages/") >= 1; },
                    "the edit request");
  EXPECT_EQ(f.uploads(), 1U);
  // The wait above guarantees that at least one edit request is in this list, so the check inside
  // the loop does run. The body has to name the id of the uploaded file, which is known to the
  // service only after the upload.
  for (const auto& request : f.service.server->requests()) {
    if (request.method == "PUT" && request.target.find("/messages/") != std::string::npos) {
      EXPECT_NE(request.body.find(replacement.client_id->to_string()), std::string::npos) << request.body;
    }
  }
}

TEST(MessageEdit, ASavedEditsFailureShowsTheActionsLine) {
  struct Case {
    const char* name;
    bool replacement_files;
  };
  // The same status 413 comes at two different stages, from the edit request or from the upload
  // before it, and both must lead to the same line for the user.
  const Case cases[] = {{"the edit request refused", false}, {"the replacement upload refused", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SendFixture f;
    add_own_message(f, "подпись", {server_file("фото.png", "image/png", true)});
    const AttachmentItem replacement = local_file(f.service.folders.root() / "files", "новое.png", true);
    if (c.replacement_files) {
      f.service.server->route("PUT", "/api/v1/files/" + replacement.client_id->to_string(), {.status = 413});
    } else {
      f.service.chats.fail(veska::testing::ChatRoute::MessageAction,
                           veska::testing::ChatFault{.kind = veska::testing::ChatFault::Kind::Status, .status = 413});
    }
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      message_tools::composer::begin_message_edit(view, 0, 5, cx);
      if (c.replacement_files) {
        message_tools::composer::pick_replacement_files(view, 0, cx);
        const protocol::Uuid request = view.message_tools->conversation(0).edit_state->replacement_request;
        message_tools::composer::apply_replacement_files(view, 0, 5, request, true,
                                                         std::vector<AttachmentItem>{replacement}, cx);
      }
    });
    // The new caption makes the save count as a change in the row without files, which otherwise
    // would send no request to refuse.
    f.type("новая подпись", f.client.read().message_tools->composer_states.at(0).edit_state->input);
    EXPECT_TRUE(f.send());
    f.client.wait_for([](const ChatPreview& v) { return composer_error(v, 0).has_value(); }, "the refusal's line");
    EXPECT_EQ(f.error(), k_file_too_large_text);
    // The edit stays open for another try.
    EXPECT_TRUE(f.client.read().message_tools->composer_states.at(0).edit_state.has_value());
  }
}

TEST(MessageEdit, ReplacementFilesWaitForARunningActionOfTheMessage) {
  SendFixture f;
  add_own_message(f, "подпись", {server_file("фото.png", "image/png", true)});
  const AttachmentItem replacement = local_file(f.service.folders.root() / "files", "новое.png", true);
  accept_upload(f.service, replacement);
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    message_tools::composer::begin_message_edit(view, 0, 5, cx);
    message_tools::composer::pick_replacement_files(view, 0, cx);
    const protocol::Uuid request = view.message_tools->conversation(0).edit_state->replacement_request;
    message_tools::composer::apply_replacement_files(view, 0, 5, request, true,
                                                     std::vector<AttachmentItem>{replacement}, cx);
    // A reaction of the same message is on its way.
    view.message_tools->server->pending_message_actions.insert(MessageRef{0, 5});
    // The save is answered with true but starts nothing, not even the upload, so no file is sent
    // for an edit that cannot go out yet.
    EXPECT_TRUE(message_tools::server::send_message(view, 0, 2, 0, cx));
    EXPECT_TRUE(view.message_tools->attachment_sends.empty());
  });
  f.client.fx.platform->run_until_idle();
  EXPECT_EQ(f.uploads(), 0U);
  EXPECT_EQ(f.service.requests("PUT", "/messages/"), 0U);
  // Once the action ended, the same save goes out.
  f.client.update([&](ChatPreview& view, ViewContext& cx) {
    view.message_tools->server->pending_message_actions.clear();
    EXPECT_TRUE(message_tools::server::send_message(view, 0, 2, 0, cx));
  });
  f.client.wait_for([&](const ChatPreview&) { return f.service.requests("PUT", "/messages/") >= 1; },
                    "the edit request");
  // One upload in all, which confirms that the blocked attempt did not leave one behind.
  EXPECT_EQ(f.uploads(), 1U);
}

TEST(ServerSendStress, AttachmentSendsWhoseComposerChangesAtRandomPointsLeaveNoHoldOrStrayMark) {
  veska::testing::BusyCores busy;
  SendFixture f;
  // The generator's sequence for a given seed is fixed by the C++ standard, and `% 5` is used on
  // its raw output, so the removal points are the same in every run. Only the timing of the
  // uploads varies.
  std::mt19937 random(53);
  constexpr int k_rounds = 24;
  std::size_t kept_rounds = 0;
  std::size_t changed_rounds = 0;
  for (int round = 0; round < k_rounds; ++round) {
    SCOPED_TRACE(round);
    // New files with new ids each round, one of them inline, so no mark of an earlier round could
    // spare an upload.
    const auto folder = f.service.folders.root() / ("round" + std::to_string(round));
    std::vector<AttachmentItem> files{local_file(folder, "a.txt", false), local_file(folder, "b.txt", true)};
    for (const AttachmentItem& file : files) accept_upload(f.service, file);
    // 0: the attachments go in the same update; 1..3: after that many idle
    // runs of the interface; 4: they stay.
    const int removal = static_cast<int>(random() % 5);
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      f.tools(view).pending_attachments = files;
      ASSERT_TRUE(message_tools::server::send_message(view, 0, 2, 0, cx));
      if (removal == 0) f.tools(view).pending_attachments.clear();
    });
    // Runs for removals 1 to 3 only. With 2, the interface is run idle twice, the attachments are
    // cleared, and a third idle run follows with the composer already empty.
    for (int step = 1; step < 4 && removal != 0 && removal != 4; ++step) {
      f.client.fx.platform->run_until_idle();
      if (step == removal) {
        f.client.update([&](ChatPreview& view, ViewContext&) { f.tools(view).pending_attachments.clear(); });
      }
    }
    f.settle();
    const ChatPreview& view = f.client.read();
    EXPECT_TRUE(view.message_tools->attachment_sends.empty());
    const auto& marks = view.message_tools->composer_states.at(0).upload_marks;
    // The marks are certain only at the two ends: none when the files went at once, two finished
    // ones when they stayed. In between, timing decides how many reports were applied before the
    // change, so those rounds are merely counted.
    if (removal == 0) {
      // Every report came after the attachments went: none left a mark.
      EXPECT_TRUE(marks.empty());
    } else if (removal == 4) {
      ++kept_rounds;
      ASSERT_EQ(marks.size(), 2U);
      for (const auto& [key, mark] : marks) EXPECT_EQ(mark.status, UploadMark::Status::Finished);
    } else {
      ++changed_rounds;
    }
    // Clears what the round left in the composer, so that the next round's counts of marks begin
    // at zero.
    f.client.update([&](ChatPreview& view, ViewContext&) {
      f.tools(view).pending_attachments.clear();
      f.tools(view).upload_marks.clear();
    });
  }
  // A kept round's message went out once; a changed one's only when its
  // upload ended before the change.
  const std::size_t sent = f.service.chats.messages(f.conversation).size();
  // Rounds cleared in the sending update are in neither count and must send nothing. With 5 of
  // those, 5 kept and 14 changed rounds, for example, between 5 and 19 messages would be accepted.
  EXPECT_GE(sent, kept_rounds);
  EXPECT_LE(sent, kept_rounds + changed_rounds);
}

}  // namespace message_tools_send_test
}  // namespace
}  // namespace veska::desktop::chat_preview
