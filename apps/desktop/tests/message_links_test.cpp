// Message links: the link grammar (bare paths and the site's own address),
// the text of a favourites copy and reading it back, copying a message's
// text, the guards of an opened link's answer, an unavailable link, the
// reading-state jump, and who reacted.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "composer_error_support.hpp"
#include "online_support.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/view_rules.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
namespace message_links_test {

using protocol::Uuid;

// Follows a message link from its text to the chat view that opens it, and checks the copy,
// favourites and reaction actions that work on the same view. The first tests call the parsing and
// text functions directly with a fixed origin. The later ones build a LinkView, set its state by
// hand and pass answers straight to the apply functions, as if a request had just ended. They read
// back composer hints, the clipboard, the selected chat and the popup. A request or query has to
// be filled from the view before its answer is applied, because the guards compare it with the
// view's state at that moment.
const Uuid k_low = Uuid::parse("11111111-0000-4000-8000-000000000001").value();
const Uuid k_high = Uuid::parse("22222222-0000-4000-8000-000000000002").value();
const Uuid k_room = Uuid::parse("33333333-0000-4000-8000-000000000003").value();
const Uuid k_message = Uuid::parse("44444444-0000-4000-8000-000000000004").value();
constexpr std::string_view k_origin = "https://veska.example";

// The key names the smaller id first: k_low starts with 1 and k_high with 2. The ids stand above
// this string because globals of one source file are initialized in the order they are written,
// and this one reads three of them.
const std::string k_dm_path = "/m/dm/" + k_low.to_string() + ":" + k_high.to_string() + "/" + k_message.to_string();

TEST(MessageLinkGrammar, BarePathsAndTheSiteOriginOnly) {
  const protocol::MessageLink dm{protocol::DmKey::create(k_low, k_high).value(), k_message};
  const protocol::MessageLink room{k_room, k_message};
  const std::string room_path = "/m/room/" + k_room.to_string() + "/" + k_message.to_string();
  // The text form of a default-constructed id. The two nil cases put it into an otherwise accepted
  // path, once as the room and once as the message.
  const std::string nil = Uuid{}.to_string();
  struct Case {
    const char* name;
    std::string text;
    std::optional<protocol::MessageLink> expected;
  };
  // The refused cases differ from an accepted text in one respect, so a failure points at a single
  // rule. "another host" begins with the whole origin; what follows it is ".org/m/room/…", which
  // is no path, so a matching start is not enough.
  const Case cases[] = {
      {"bare dm path", k_dm_path, dm},
      {"origin and room path", std::string(k_origin) + room_path, room},
      {"swapped key", "/m/dm/" + k_high.to_string() + ":" + k_low.to_string() + "/" + k_message.to_string(),
       std::nullopt},
      {"trailing slash", room_path + "/", std::nullopt},
      {"capital kind", "/m/Room/" + k_room.to_string() + "/" + k_message.to_string(), std::nullopt},
      {"nil room", "/m/room/" + nil + "/" + k_message.to_string(), std::nullopt},
      {"nil message", "/m/room/" + k_room.to_string() + "/" + nil, std::nullopt},
      {"other scheme", "http://veska.example" + room_path, std::nullopt},
      {"upper-case host", "https://VESKA.example" + room_path, std::nullopt},
      {"another host", "https://veska.example.org" + room_path, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing optionals lets one check serve both outcomes: an accepted text must give exactly
    // this target, and a refused one must give std::nullopt.
    EXPECT_EQ(parse_site_message_link(c.text, k_origin), c.expected);
  }
  // The link built for the site reads back.
  EXPECT_EQ(parse_site_message_link(site_message_link(room, k_origin), k_origin), room);
  // An origin configured with a trailing "/" matches the links built from it.
  const std::string slashed = std::string(k_origin) + "/";
  // Together with the next check this shows that the builder joins origin and path with a single
  // slash. Plain joining would give the text that is refused there, and the link would not read
  // back.
  EXPECT_EQ(parse_site_message_link(site_message_link(room, slashed), slashed), room);
  EXPECT_EQ(parse_site_message_link(slashed + room_path, slashed), std::nullopt);
  // The chat search's Enter reads links through the same rule.
  EXPECT_EQ(search_submit_target("  " + std::string(k_origin) + k_dm_path + " ", k_origin).link, dm);
  // The search trims the blanks around its input, as the check above shows, but it does not relax
  // the host rule: an upper-case host still gives no link.
  EXPECT_EQ(search_submit_target("https://VESKA.example" + room_path, k_origin).link, std::nullopt);
}

// Covers both directions of a favourites copy. The writer puts the trimmed text, a blank line and
// the link together; the reader splits at the last blank line, and the part behind it has to be a
// message link for the text to count as a saved copy.
TEST(SavedMessageText, TextBlankLineAndLinkOrTheLinkAlone) {
  // The link has 137 bytes: 21 for the origin, 6 for "/m/dm/", 108 for three ids and 2 separators.
  // With 16,380 bytes of text and two line breaks the copy would take 16,519 bytes, so the text is
  // dropped whole instead of being cut.
  const std::string link = std::string(k_origin) + k_dm_path;
  EXPECT_EQ(saved_message_text("  привет \n", link), "привет\n\n" + link);
  // Text made of blanks trims to nothing, and then the blank line is left out too: the copy starts
  // with the link.
  EXPECT_EQ(saved_message_text(" \n ", link), link);
  // 16,380 bytes and the link would pass 16,384: the link alone.
  EXPECT_EQ(saved_message_text(std::string(16380, 'a'), link), link);

  // The excerpt is what stands before the last blank line.
  const std::string two_blank_lines = "привет\n\nещё\n\n" + link;
  const auto read = parse_saved_message_text(two_blank_lines, k_origin);
  ASSERT_TRUE(read.has_value());
  // The text has two blank lines. Splitting at the first one would leave "ещё" in front of the
  // link and lose it from the excerpt.
  EXPECT_EQ(read->excerpt, "привет\n\nещё");
  const std::string attachment_text = "Вложение\n\n" + link;
  const auto attachment = parse_saved_message_text(attachment_text, k_origin);
  ASSERT_TRUE(attachment.has_value());
  // "Вложение" standing alone before the link reads as an empty excerpt, so it is not shown as if
  // somebody had written it.
  EXPECT_EQ(attachment->excerpt, "");
  const auto alone = parse_saved_message_text(link, k_origin);
  // A link alone is still a saved copy, with an empty excerpt. That differs from std::nullopt,
  // which means the text is not a saved copy; the assertion also has to pass before the value is
  // dereferenced.
  ASSERT_TRUE(alone.has_value());
  EXPECT_EQ(alone->excerpt, "");
  // The layout is right but the last part is an ordinary web address, so the message stays a plain
  // text.
  EXPECT_EQ(parse_saved_message_text("привет\n\nhttps://example.org/", k_origin), std::nullopt);
}

// --- On the chat view ---

constexpr std::size_t k_favourites = 0;
// These two constants are indexes into view.chats and also the chat half of the keys in
// loaded_messages and composer_states. They must agree with the order in which LinkView pushes its
// chats.
constexpr std::size_t k_peer_chat = 1;

/// A signed-in view: chat 0 the favourites conversation (the own account
/// twice), chat 1 a direct conversation with person 2; two messages each.
struct LinkView {
  // Builds the view in two steps: the chats inside the entity's constructor, where the composer
  // inputs can use its context, and then the message tools in a separate update. The fixture fx is
  // the one data member, so it is ready before this body starts.
  LinkView() {
    NewViewArgs args;
    args.online = true;
    args.online_setup = fx.setup();
    fx.view = fx.app->new_entity<ChatPreview>([&](ViewContext& cx) {
      ChatPreview view = ChatPreview::new_view(std::move(args), cx);
      // The session is put in place directly, with no sign-in step. The tests take account keys
      // from it, both for requests and for the capability sets.
      view.online->session = testing::test_session();
      // The loop index becomes the chat's index in view.chats, which relies on new_view having
      // left the list empty. The composer input gets the same number before its entry is pushed.
      for (std::size_t chat = 0; chat < 2; ++chat) {
        ChatEntry entry;
        entry.composer = message_tools::composer::new_composer_input(view, chat, chat == k_favourites, true, cx);
        entry.may_write = true;
        entry.favourites = chat == k_favourites;
        entry.direct.emplace();
        entry.direct->first_member = own();
        // Naming the own account twice is what makes chat 0 a conversation with oneself. A link
        // whose key has the own id on both sides therefore leads back into this chat.
        entry.direct->second_member = chat == k_favourites ? own() : peer();
        for (std::uint64_t id = 1; id <= 2; ++id) {
          ChatMessage message;
          message.id = id;
          message.text = "сообщение " + std::to_string(id);
          // Server ids are distinct across both chats: person 101 and 102 in chat 0, 111 and 112
          // in chat 1. They also stay clear of person 2, the peer, and of 77 and 78, which serve
          // as request ids.
          message.server_id = Uuid::parse(testing::person_id(100 + 10 * chat + id)).value();
          entry.messages.push_back(std::move(message));
        }
        // Three list items for two messages: the list counts one more than the messages.
        entry.message_list = quirn::ListState(3, quirn::ListAlignment::Bottom, 300, {});
        view.chats.push_back(std::move(entry));
      }
      return view;
    });
    fx.update([](ChatPreview& view, ViewContext& cx) {
      // Tools that already exist are kept. They must be there in any case, since hint() and the
      // tests dereference message_tools without checking it.
      if (!view.message_tools) view.message_tools = MessageTools::create(cx);
    });
  }
  // Static, like peer(), so that link texts can be built before or without a view.
  static Uuid own() { return Uuid::parse(testing::k_account).value(); }
  static Uuid peer() { return Uuid::parse(testing::person_id(2)).value(); }
  // Gives std::nullopt both when the chat has no composer state yet and when it has one without a
  // hint, so a test for "no hint" need not know which it is.
  [[nodiscard]] std::optional<std::string> hint(std::size_t chat) const {
    const auto& tools = fx.read().message_tools;
    const auto found = tools->composer_states.find(chat);
    return found == tools->composer_states.end() ? std::nullopt : found->second.hint;
  }
  // Positions count from 1, so position 1 is messages[0]. The text is captured by reference and
  // moved, which works because the update runs the step once, before this call returns.
  void set_text(std::size_t chat, std::uint64_t position, std::string text) {
    fx.update([&](ChatPreview& view, ViewContext&) { view.chats[chat].messages[position - 1].text = std::move(text); });
  }
  [[nodiscard]] std::optional<std::string> clipboard() const {
    const auto item = fx.platform->read_from_clipboard();
    if (!item) return std::nullopt;
    return ui::clipboard_paste_text(*item);
  }

  testing::OnlineFixture fx;
};


/// The bare link of message `message` of the direct conversation of `a` and `b`.
std::string dm_link(const Uuid& a, const Uuid& b, const Uuid& message) {
  // Passing an empty origin gives the bare path form. The key may name the same id twice, which
  // the case about a link into the favourites chat relies on.
  return site_message_link(protocol::MessageLink{protocol::DmKey::create(a, b).value(), message}, "");
}

TEST(ResolveSavedMessageSource, OnlyPlainFavouritesTextsWithAForeignLink) {
  const std::string peer_link = dm_link(LinkView::own(), LinkView::peer(), k_message);
  struct Case {
    const char* name;
    std::size_t chat;
    std::string text;
    std::function<void(LoadedMessage&)> loaded;
    // std::nullopt means that no source is found at all, while "" means a source whose excerpt is
    // empty, as for "Вложение".
    std::optional<std::string> excerpt;
  };
  // The case for the program's own site builds its link with site_origin() rather than k_origin,
  // because the resolver takes no origin argument. The refused cases reuse the accepted text and
  // change the chat, the target or the loaded entry, except the last, which has no message link.
  const Case cases[] = {
      {"excerpt and link", k_favourites, "привет\n\n" + peer_link, [](LoadedMessage&) {}, "привет"},
      {"attachment excerpt", k_favourites, "Вложение\n\n" + peer_link, [](LoadedMessage&) {}, ""},
      {"a link on the program's own site", k_favourites,
       saved_message_text("привет", site_message_link(protocol::MessageLink{protocol::DmKey::create(
                                                                                 LinkView::own(), LinkView::peer())
                                                                                 .value(),
                                                                             k_message},
                                                        client_core::site_origin())),
       [](LoadedMessage&) {}, "привет"},
      {"not the favourites chat", k_peer_chat, "привет\n\n" + peer_link, [](LoadedMessage&) {}, std::nullopt},
      {"a link into the favourites chat itself", k_favourites,
       "привет\n\n" + dm_link(LinkView::own(), LinkView::own(), k_message), [](LoadedMessage&) {}, std::nullopt},
      {"a reply is no plain text", k_favourites, "привет\n\n" + peer_link,
       [](LoadedMessage& l) { l.reply_target = ReplyTarget{}; }, std::nullopt},
      {"an attachment is no plain text", k_favourites, "привет\n\n" + peer_link,
       [](LoadedMessage& l) { l.first_attachment = AttachmentItem{}; }, std::nullopt},
      {"no link", k_favourites, "привет\n\nhttps://example.org/", [](LoadedMessage&) {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkView view;
    view.set_text(c.chat, 1, c.text);
    // Indexing the map creates the loaded entry even when the case changes nothing in it. That
    // matters because a message without an entry has no source, as the end of this test shows.
    view.fx.update([&](ChatPreview& v, ViewContext&) { c.loaded(v.message_tools->loaded_messages[{c.chat, 1}]); });
    const ChatPreview& v = view.fx.read();
    const auto source = message_list::resolve_saved_message_source(v, c.chat, v.chats[c.chat].messages[0]);
    // Once both sides agree on having a value, leaving the loop on an empty source also protects
    // the dereference of the expected excerpt below.
    ASSERT_EQ(source.has_value(), c.excerpt.has_value());
    if (!source) continue;
    EXPECT_EQ(source->display_text, *c.excerpt);
    EXPECT_EQ(source->target.message, k_message);
  }
  // Without a loaded entry there is no source.
  LinkView view;
  // This is the text of the first accepted case in the same chat; the missing loaded entry is the
  // one thing that makes the answer differ.
  view.set_text(k_favourites, 1, "привет\n\n" + peer_link);
  const ChatPreview& v = view.fx.read();
  EXPECT_EQ(message_list::resolve_saved_message_source(v, k_favourites, v.chats[k_favourites].messages[0]),
            std::nullopt);
}

TEST(CopyMessageText, TheTextOrTheSavedExcerptAndAHint) {
  LinkView view;
  view.fx.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::forwarding::copy_message_text(v, k_peer_chat, 2, cx); });
  // Text without a link in it is copied as it stands. The hint appears in the chat the message was
  // copied from.
  EXPECT_EQ(view.clipboard(), "сообщение 2");
  EXPECT_EQ(view.hint(k_peer_chat), "Текст скопирован");

  // A saved message is copied without its link.
  view.set_text(k_favourites, 1, "цитата\n\n" + dm_link(LinkView::own(), LinkView::peer(), k_message));
  view.fx.update([](ChatPreview& v, ViewContext& cx) {
    // A default entry is enough to make this a plain loaded text, and without one the saved copy
    // would not be recognized as such.
    v.message_tools->loaded_messages[{k_favourites, 1}] = LoadedMessage{};
    message_tools::forwarding::copy_message_text(v, k_favourites, 1, cx);
  });
  EXPECT_EQ(view.clipboard(), "цитата");

  // A message no longer loaded: nothing copied, no hint.
  LinkView missing;
  // The seeded messages have the ids 1 and 2, so 9 matches none. A new view is used because the
  // clipboard of the first one still holds "цитата".
  missing.fx.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::forwarding::copy_message_text(v, k_peer_chat, 9, cx); });
  EXPECT_EQ(missing.clipboard(), std::nullopt);
  EXPECT_EQ(missing.hint(k_peer_chat), std::nullopt);
}

TEST(SaveToFavourites, SavedOnTheServerOrSentAsALinkMessage) {
  // Without messages.saved the copy goes out as a new message: the hint shows at once.
  LinkView fallback;
  fallback.fx.update(
      [](ChatPreview& v, ViewContext& cx) { message_tools::forwarding::save_to_favourites(v, k_peer_chat, 1, cx); });
  EXPECT_EQ(fallback.hint(k_peer_chat), "Сохраняем в Избранное");

  // With it the server saves the copy; only its answer shows the hint.
  LinkView saved;
  saved.fx.update([](ChatPreview& v, ViewContext& cx) {
    // Marks the server as able to save, under the session's account key. This entry alone moves
    // save_to_favourites from sending a new message to asking the server.
    v.message_tools->capability_sets.saved.insert(v.online->session->account_key());
    message_tools::forwarding::save_to_favourites(v, k_peer_chat, 1, cx);
  });
  EXPECT_EQ(saved.hint(k_peer_chat), std::nullopt);
  saved.fx.update([](ChatPreview& v, ViewContext& cx) {
    // The answer is applied with the key and target of the chat's present context, so it counts as
    // belonging to this chat and session.
    const auto context = message_tools::server::chat_server_context(v, k_peer_chat);
    message_tools::forwarding::apply_saved_to_favourites(v, k_peer_chat, context->session->account_key(),
                                                         context->target, Uuid{}, cx);
  });
  EXPECT_EQ(saved.hint(k_peer_chat), "Сохранено в Избранное");
  // A refused save shows the message action's error.
  saved.fx.update([](ChatPreview& v, ViewContext& cx) {
    // The same view is used again, now with status 403. The refusal is read through composer_error
    // instead of hint(), and its text names the lost access.
    const auto context = message_tools::server::chat_server_context(v, k_peer_chat);
    message_tools::forwarding::apply_saved_to_favourites(v, k_peer_chat, context->session->account_key(),
                                                         context->target,
                                                         std::unexpected(client_core::ClientError::status(403)), cx);
  });
  EXPECT_EQ(composer_error(saved.fx.read(), k_peer_chat), "Доступ к сообщению закрыт.");

  // The favourites chat itself and a message without a server id save nothing.
  for (const auto& [chat, position] : {std::pair<std::size_t, std::uint64_t>{k_favourites, 1}, {k_peer_chat, 9}}) {
    LinkView none;
    none.fx.update(
        [&](ChatPreview& v, ViewContext& cx) { message_tools::forwarding::save_to_favourites(v, chat, position, cx); });
    EXPECT_EQ(none.hint(k_peer_chat), std::nullopt);
    EXPECT_EQ(none.hint(k_favourites), std::nullopt);
  }
}

// A request remembers the session epoch, the selection generation and the server it was made
// under. If one of them no longer matches, the answer changes nothing and the favourites chat
// stays selected. A matching answer selects the chat of its target, or reports that the message is
// unavailable.
TEST(OpenedMessageLink, GuardsDropStaleAnswersAndAFoundMessageIsSelected) {
  const protocol::MessageLink target{protocol::DmKey::create(LinkView::own(), LinkView::peer()).value(), k_message};
  const Uuid pending_id = Uuid::parse(testing::person_id(77)).value();
  struct Case {
    const char* name;
    // Runs after the request is filled in and before the answer is applied, so a case can make
    // either side the outdated one.
    std::function<void(ChatPreview&, LinkedMessageRequest&)> change;
    bool fetched;
    std::optional<std::size_t> selected;
    std::optional<std::string> hint;
    // std::nullopt means that no pending open exists afterwards; false and true give the failed
    // flag of one that does.
    std::optional<bool> pending_failed;
  };
  // The three outdated cases carry a successful answer, so it is the guard, and not an error, that
  // keeps the selection. In the two pending cases no hint is expected: the failure belongs to the
  // pending open, and is recorded there when the ids match.
  const Case cases[] = {
      {"found: its chat is selected", [](ChatPreview&, LinkedMessageRequest&) {}, true, k_peer_chat, std::nullopt,
       std::nullopt},
      {"selection moved meanwhile", [](ChatPreview& v, LinkedMessageRequest&) { ++v.selection_generation; }, true,
       k_favourites, std::nullopt, std::nullopt},
      {"another session", [](ChatPreview& v, LinkedMessageRequest&) { ++v.online->session_epoch; }, true, k_favourites,
       std::nullopt, std::nullopt},
      {"another server session",
       [](ChatPreview&, LinkedMessageRequest& r) { r.server.base_url = "https://other.example"; }, true, k_favourites,
       std::nullopt, std::nullopt},
      {"unavailable with a chat selected", [](ChatPreview&, LinkedMessageRequest&) {}, false, k_favourites,
       "Сообщение по ссылке недоступно", std::nullopt},
      {"pending request of another id",
       [&](ChatPreview& v, LinkedMessageRequest& r) {
         // The view waits for request 78 while the answer belongs to 77. Marking the newer open as
         // failed would be wrong, so its flag has to stay false.
         v.message_tools->forwarding->pending_link_open =
             PendingLinkOpen{Uuid::parse(testing::person_id(78)).value(), false};
         r.origin = k_pending_open_link;
         r.request = pending_id;
       },
       false, k_favourites, std::nullopt, false},
      {"pending request of this id fails",
       [&](ChatPreview& v, LinkedMessageRequest& r) {
         v.message_tools->forwarding->pending_link_open = PendingLinkOpen{pending_id, false};
         r.origin = k_pending_open_link;
         r.request = pending_id;
       },
       false, k_favourites, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkView view;
    view.fx.update([&](ChatPreview& v, ViewContext& cx) {
      // Selecting comes first, so that the generation copied into the request is the one still in
      // force when the answer is applied.
      reading::select_chat(v, k_favourites, cx);
      LinkedMessageRequest request;
      request.session_epoch = v.online->session_epoch;
      request.selection_generation = v.selection_generation;
      request.server = v.online->session->account_key();
      request.target = target;
      c.change(v, request);
      // The result starts as an error and is replaced for the cases where the message was fetched.
      std::expected<LinkedMessage, client_core::ClientError> result =
          std::unexpected(client_core::ClientError::incompatible("нет"));
      if (c.fetched) result = LinkedMessage{2, std::nullopt};
      message_tools::forwarding::apply_opened_message_link(v, std::move(request), std::move(result), cx);
    });
    EXPECT_EQ(view.fx.read().selected_chat, c.selected);
    EXPECT_EQ(view.hint(k_favourites), c.hint);
    const auto& pending = view.fx.read().message_tools->forwarding->pending_link_open;
    EXPECT_EQ(pending ? std::optional(pending->failed) : std::nullopt, c.pending_failed);
  }

  // With no chat selected the notice slot says it.
  LinkView none;
  none.fx.update([&](ChatPreview& v, ViewContext& cx) {
    LinkedMessageRequest request;
    request.session_epoch = v.online->session_epoch;
    request.selection_generation = v.selection_generation;
    request.server = v.online->session->account_key();
    // The answer itself succeeds, but the target is a room and both seeded chats are direct
    // conversations, so there is no chat to select. With no composer to carry the hint, the text
    // goes to sign_in_message.
    request.target = protocol::MessageLink{k_room, k_message};
    message_tools::forwarding::apply_opened_message_link(v, std::move(request), LinkedMessage{1, std::nullopt}, cx);
  });
  EXPECT_EQ(none.fx.read().online->sign_in_message, "Сообщение по ссылке недоступно");
}

TEST(LinkedReadPosition, TheAnswersOrTheNextStoppingAtTheLargest) {
  // The top of the signed 64-bit range, held in an unsigned type. Adding one would not wrap here,
  // but it would leave the signed range, so the next position stops at this value: from largest -
  // 1 it reaches largest, and from largest it stays.
  constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(linked_read_position(5, std::nullopt), 6U);
  // A position given with the answer wins over the computed one: 9 is returned, not 5 + 1 = 6.
  EXPECT_EQ(linked_read_position(5, 9), 9U);
  EXPECT_EQ(linked_read_position(largest, std::nullopt), largest);
  EXPECT_EQ(linked_read_position(largest - 1, std::nullopt), largest);
}

TEST(ReactionPeople, OnlyTheNewestAnswerFillsTheOpenPopup) {
  using client_core::message_actions::ReactionPeople;
  struct Case {
    const char* name;
    // Runs between opening the popup and the arrival of its answer.
    std::function<void(ChatPreview&, ViewContext&)> meanwhile;
    bool stale;
  };
  const Case cases[] = {
      {"current", [](ChatPreview&, ViewContext&) {}, false},
      {"an older generation",
       [](ChatPreview& v, ViewContext& cx) {
         message_tools::forwarding::open_reaction_people(v, k_peer_chat, 2, "🔥", cx);
       },
       true},
      {"the popup closed", [](ChatPreview& v, ViewContext&) { v.message_tools->chat_popup.reset(); }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkView view;
    view.fx.update([&](ChatPreview& v, ViewContext& cx) {
      // The popup opens on the selected chat of a server that tells message details.
      v.selected_chat = k_peer_chat;
      v.message_tools->capability_sets.batch_details.insert(v.online->session->account_key());
      message_tools::forwarding::open_reaction_people(v, k_peer_chat, 1, "👍", cx);
      // An assertion that fails here leaves the lambda, not the test, so the checks after the
      // update still run.
      ASSERT_TRUE(v.message_tools->forwarding->reaction_people.has_value());
      // A copy, because the following step may replace the stored query by opening another popup.
      // The answer must arrive with the query it was asked for.
      const ReactionPeopleQuery query = *v.message_tools->forwarding->reaction_people;
      c.meanwhile(v, cx);
      message_tools::forwarding::on_reaction_people_loaded(v, query, ReactionPeople{{"Анна", "Борис"}, true}, cx);
    });
    const auto& list = view.fx.read().reaction_people;
    if (c.stale) {
      // Two outcomes are right for an outdated answer: no list at all, or the newer popup's list
      // still waiting for its names.
      EXPECT_TRUE(!list || !list->names);
    } else {
      ASSERT_TRUE(list && list->names);
      EXPECT_EQ(*list->names, (std::vector<std::string>{"Анна", "Борис"}));
      EXPECT_TRUE(list->cut);
      // The answer carries names and the cut flag but no emoji, so this value comes from the
      // opening call.
      EXPECT_EQ(list->emoji, "👍");
    }
  }
  // A failed answer leaves the popup's "not available" state.
  LinkView failed;
  failed.fx.update([](ChatPreview& v, ViewContext& cx) {
    v.selected_chat = k_peer_chat;
    v.message_tools->capability_sets.batch_details.insert(v.online->session->account_key());
    message_tools::forwarding::open_reaction_people(v, k_peer_chat, 1, "👍", cx);
    message_tools::forwarding::on_reaction_people_loaded(v, *v.message_tools->forwarding->reaction_people,
                                                         std::unexpected(client_core::ClientError::incompatible("нет")),
                                                         cx);
  });
  EXPECT_FALSE(failed.fx.read().reaction_people.has_value());
  // A message no longer loaded opens nothing.
  LinkView unloaded;
  unloaded.fx.update([](ChatPreview& v, ViewContext& cx) {
    message_tools::forwarding::open_reaction_people(v, k_peer_chat, 9, "👍", cx);
  });
  EXPECT_FALSE(unloaded.fx.read().message_tools->chat_popup.has_value());
}

}  // namespace message_links_test
}  // namespace
}  // namespace veska::desktop::chat_preview
