// Invitations: which codes may be shown, the role chips, the contact rows'
// states, the invitation list's texts, and the dialog and the list in the
// window against the loopback chat service: a link issued at once, sent to
// a contact as one message, copied, reissued with other settings, revoked.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "communities/room_screen_support.hpp"
#include "dump_support.hpp"
#include "element_centre.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/quirn/clipboard.hpp"

// Its own namespace: the test programs compile as unity builds.
namespace veska::desktop::chat_preview::invitation_dialog_test {
namespace {

using namespace room_screen;
using veska::desktop::testing::click_element;
using Route = FakeChatService::CommunityRoute;

// Covers invitations at two levels. The first tests call the pure rules and the row walks with
// hand-built state; the later ones drive a signed-in window against the fake service. Those share
// InviteWindow, which fills the service before sign_in, opens forms through update and then waits
// for the answers before reading the dialog. Results are checked on both sides: in the dumped
// dialog or the clipboard, and in the messages and requests the service received.
const std::string k_invitation = "a0000000-0000-4000-8000-00000000000a";

TEST(InvitationCodes, OnlyPlainBoundedCodesAreShown) {
  struct Case {
    const char* name;
    std::string code;
    bool shown;
  };
  // The limit counts bytes, not characters: 64 pass and 65 fail. Non-ASCII text as such is
  // allowed, while controls, bidirectional marks and ill-formed UTF-8 are refused. The literal
  // after \x01 is split because a hex escape would otherwise swallow the letters "def" as further
  // digits.
  const Case cases[] = {
      {"a short code", "abcdefghij_-KLMNOP012A", true},
      {"64 bytes", std::string(64, 'a'), true},
      {"65 bytes", std::string(65, 'a'), false},
      {"empty", "", false},
      {"U+0001", "abc\x01" "def", false},
      {"DEL", "abc\x7f", false},
      {"U+0085, a C1 control", "abc\u0085" "def", false},
      {"U+009F", "abc\u009f", false},
      {"U+00A0 after the controls", "abc\u00a0" "def", true},
      {"a right-to-left override", "abc\u202e" "fed", false},
      {"a left-to-right isolate", "abc\u2066", false},
      {"ill-formed UTF-8", "abc\xff", false},
      {"Cyrillic", "код", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(invitation_code_shown(c.code), c.shown) << c.name;
  }
}

TEST(InvitationDialog, RoleChipsFollowTheOwnRole) {
  const std::uint8_t offered[] = {3, 2, 1};
  const auto chips = [&](GuildRole own, std::uint8_t chosen) {
    InviteRoleChipWalk walk{offered, own, chosen};
    std::vector<std::string> out;
    // The walk keeps its own position: each call yields the next chip, and an empty result ends
    // the list. A chip is flattened to label, star if selected, and id number, as in "Участник*3".
    while (const auto chip = next_invite_role_chip(walk)) {
      out.push_back(std::string(chip->label) + (chip->selected ? "*" : "") + std::to_string(chip->id_number));
    }
    return out;
  };
  EXPECT_EQ(chips(GuildRole::Owner, 3), (std::vector<std::string>{"Участник*3", "Модератор2", "Администратор1"}));
  // An admin is offered no chip for code 1, although it is in the offered list; the owner gets all
  // three.
  EXPECT_EQ(chips(GuildRole::Admin, 2), (std::vector<std::string>{"Участник3", "Модератор*2"}));
  // A code outside the roles reads as a member.
  const std::uint8_t odd[] = {9};
  InviteRoleChipWalk walk{odd, GuildRole::Owner, 9};
  const auto chip = next_invite_role_chip(walk);
  ASSERT_TRUE(chip.has_value());
  EXPECT_EQ(chip->label, "Участник");
  // The id number is normalised along with the label: 3, not the raw 9.
  EXPECT_EQ(chip->id_number, 3);
}

TEST(InvitationDialog, ContactRowsFollowTheSendAndTheLink) {
  const protocol::Uuid own = uuid(std::string(testing::k_account));
  const protocol::Uuid peer = uuid(testing::person_id(3));
  // Send marks are keyed by the conversation, so the key built here from the same two accounts is
  // what lets the walk find the contact's state.
  const protocol::DmKey key = protocol::DmKey::create(own, peer).value();
  ChatEntry chat;
  chat.title = "Вера";
  // The candidate holds a pointer to chat, which therefore has to outlive the walks below.
  const std::vector<chat_rules::InviteContact> candidates{{&chat, peer}};
  struct Case {
    const char* name;
    std::optional<InviteSendState> state;
    bool member, send_ready, link_usable;
    std::string_view label;
    bool enabled;
  };
  // No mark means never invited, whereas a mark in state Ready means a send was tried and failed,
  // hence the retry label. The button needs known members, a usable link and no send that is under
  // way or done. An expired link disables the button but keeps its label.
  const Case cases[] = {
      {"not invited", std::nullopt, false, true, true, "Пригласить", true},
      {"on its way", InviteSendState::Sending, false, true, true, "Отправляем…", false},
      {"sent", InviteSendState::Sent, false, true, true, "Отправлено", false},
      {"failed", InviteSendState::Ready, false, true, true, "Повторить", true},
      {"failed, the link expired", InviteSendState::Ready, false, true, false, "Повторить", false},
      {"members not known yet", std::nullopt, false, false, true, "Пригласить", false},
      {"a member", InviteSendState::Ready, true, true, true, "Повторить", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    InvitationContacts invitation;
    if (c.state) invitation.marked[key] = {protocol::Uuid{}, *c.state};
    const std::set<protocol::Uuid> members = c.member ? std::set<protocol::Uuid>{peer} : std::set<protocol::Uuid>{};
    InviteContactRowWalk walk{candidates, own, &invitation, &members, c.send_ready, c.link_usable};
    const auto row = next_invite_contact_row(walk);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->member, c.member);
    EXPECT_EQ(row->name, "Вера");
    // For a member only the flag and the name are compared, so the label and enabled columns of
    // the last row carry no meaning.
    if (!c.member) {
      EXPECT_EQ(row->label, c.label);
      EXPECT_EQ(row->enabled, c.enabled);
    }
    // One candidate gives exactly one row; the second call has to report the end.
    EXPECT_FALSE(next_invite_contact_row(walk).has_value());
  }
}

TEST(InvitationDialog, ALinkEndsStrictlyAfterNowAndAnEndOffTheCalendarIsExpired) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> expires;
    std::int64_t now;
    bool usable;
  };
  // 2^62 ms is roughly 146 million years, far outside the chrono calendar. A bare comparison with
  // now would call such a link usable, but it must count as expired.
  constexpr std::int64_t k_far = std::int64_t{1} << 62;
  const Case cases[] = {
      {"no end", std::nullopt, 5, true},
      {"ends later", 6, 5, true},
      {"ends now", 5, 5, false},
      {"2^62", k_far, 5, false},
      {"-2^62", -k_far, 5, false},
  };
  for (const Case& c : cases) {
    InvitationContacts invitation;
    // A mark is planted first so that the check below can see it go: storing a link clears the
    // marks, because nobody has been sent the new one.
    invitation.marked[protocol::DmKey{}] = {};
    store_invitation_link(invitation, "https://veska.example/i/x", c.expires, InvitationToken{1});
    EXPECT_EQ(invitation_link_usable(invitation, c.now), c.usable) << c.name;
    EXPECT_TRUE(invitation.marked.empty()) << c.name;
    EXPECT_EQ(invitation.identity_token, InvitationToken{1});
  }
}

TEST(InvitationList, RowsSayUsesAndEndInTheLocalZone) {
  using namespace std::chrono;
  // 31 January 2027, 23:30 UTC: 1 February 02:30 in Moscow (UTC+3).
  const sys_time<milliseconds> month_end = sys_days(2027y / January / 31) + 23h + 30min;
  // The fixed clock stands 48 hours before month_end, so that invitation is still open, and the
  // named zone keeps the texts independent of the machine's settings.
  const auto clock = LocalClock::fixed(LocalClock::TimePoint(month_end - 48h), "Europe/Moscow");
  const std::int64_t now = unix_millis(clock->now());
  std::vector<InvitationEntry> invitations;
  invitations.push_back({uuid(k_invitation), "abc", 10, 3, month_end});
  // Seven uses without a maximum: the row says there is no limit and does not show the count.
  invitations.push_back({uuid(k_club), std::nullopt, std::nullopt, 7, std::nullopt});
  // Ended, and ending this very millisecond: neither is listed.
  invitations.push_back({uuid(k_general), "old", std::nullopt, 0, sys_time<milliseconds>(milliseconds(now - 1))});
  invitations.push_back({uuid(k_voice), "now", std::nullopt, 0, sys_time<milliseconds>(milliseconds(now))});
  invitations.push_back({uuid(k_news), "abc\u202e", std::nullopt, 0, std::nullopt});
  for (const bool owner : {true, false}) {
    SCOPED_TRACE(owner);
    // Each pass needs a new walk, because a finished one stays at its end. The clock is handed
    // over as a raw pointer and must live as long as the walk.
    InvitationListWalk walk;
    walk.invitations = invitations;
    walk.now_ms = now;
    walk.owner = owner;
    walk.clock = clock.get();
    walk.link_of = [](std::string_view code) { return "https://veska.example/i/" + std::string(code); };
    std::vector<InvitationListRow> rows;
    while (auto row = next_invitation_list_row(walk)) rows.push_back(std::move(*row));
    // Two of the five entries have ended; the other three keep their order.
    ASSERT_EQ(rows.size(), 3U);
    EXPECT_EQ(rows[0].title, "https://veska.example/i/abc");
    EXPECT_EQ(rows[0].details, "3 / 10 · 01.02.2027 02:30");
    EXPECT_EQ(rows[0].link, std::optional<std::string>("https://veska.example/i/abc"));
    // Without a code there is no link to show, so the title falls back to the invitation's id.
    EXPECT_EQ(rows[1].title, "Приглашение " + k_club);
    EXPECT_EQ(rows[1].details, "Без ограничений · Бессрочное");
    EXPECT_FALSE(rows[1].link.has_value());
    // A code with a bidirectional override is neither shown nor copied.
    EXPECT_EQ(rows[2].title, "Приглашение " + k_news);
    EXPECT_FALSE(rows[2].link.has_value());
    // Ownership decides only whether a row can be revoked; the texts above are the same in both
    // passes.
    EXPECT_EQ(rows[0].revocable, owner);
  }
}

/// The owner of "Клуб" on a server with short links, with a direct
/// conversation with Вера (no member) and one with Ира (a member).
struct InviteWindow : RoomScreen {
  std::string vera = testing::person_id(3);
  std::string vera_key;
  std::string ira_key;
  InviteWindow() : RoomScreen({"messages.batch_details", "communities", "community.invitation_links"}) {
    service.put_community({.id = k_club, .name = "Клуб", .role = "owner", .members = 2});
    vera_key = service.add_conversation({.id = vera, .username = "vera", .display_name = "Вера"});
    ira_key = service.add_conversation({.id = testing::person_id(2), .username = "ira", .display_name = "Ира"});
    service.add_history(vera_key, 1);
    service.add_history(ira_key, 1);
  }
  void click(std::string_view id) {
    // Pending work is finished first so that the element is found in the current layout, and again
    // after the click so that its effects are in the next dump. A failed assertion leaves only
    // this helper, not the calling test.
    window->run_until_idle();
    ASSERT_TRUE(click_element(*window, id)) << id << "\n" << window->dump();
    window->run_until_idle();
  }
  [[nodiscard]] std::string dialog() {
    window->run_until_idle();
    // The trailing space ends the id, so an element whose id merely begins with the same words
    // does not match.
    return testing::dump_subtree(window->dump(), "div#community-dialog ", testing::SubtreeIndent::keep);
  }
  /// The dialog's elements and its accessibility subtree, numbered from their first node.
  void expect_dialog_golden(const std::string& name) {
    // The accessibility dump is searched by the dialog's quoted title, so the title is taken from
    // the current form instead of being written out here.
    const std::string title = community_view_title(read(), form());
    quirn::GoldenLog log;
    log.add("dialog", testing::renumbered_dump(dialog()));
    log.add("a11y", testing::renumbered_dump(testing::element_dump(window->dump_accessibility(), "\"" + title + "\"")));
    quirn::TestWindow::expect_golden(name, log.text());
  }
  // Needs an open form: the pointer is dereferenced unchecked. link() additionally needs the
  // form's invitation, so wait with linked() before calling it.
  [[nodiscard]] const CommunityForm& form() const { return *read().profile_stack.top_form(); }
  [[nodiscard]] std::string link() const { return form().invitation->link_text; }
  void linked(std::string_view what) {
    wait_view(
        [](const ChatPreview& v) {
          // The form may not be there yet while the wait polls. On a reissue the old link already
          // satisfies the state check, so a caller who needs the new link must also wait for its
          // text to change.
          const CommunityForm* f = v.profile_stack.top_form();
          return f != nullptr && f->invitation && f->invitation->link_state != InvitationLinkState::None &&
                 !v.online->community_sync->community_request_pending;
        },
        what);
  }
  [[nodiscard]] std::size_t messages_with(const std::string& text) const {
    std::size_t count = 0;
    // Compares the whole content, so a message with anything besides the link is not counted. Only
    // the conversation with Вера is looked at.
    for (const auto& message : service.messages(vera_key)) count += message.content == text ? 1 : 0;
    return count;
  }
};

TEST(InvitationDialog, IssuesALinkSendsItToAContactOnceAndReissuesWithOtherSettings) {
  InviteWindow screen;
  screen.sign_in();
  screen.wait_view([](const ChatPreview& v) { return invite_candidates(v, "").size() == 2; }, "the contacts");
  // The golden shows the dialog at rest, not on its way in.
  screen.update([](ChatPreview& v, ViewContext&) { v.animations_enabled = false; });
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    // Opening the form is enough to request a link; no button is pressed before the wait below.
    open_community_form(v, community_view::Invite{CommunityTarget::guild(screen.community())}, true, cx);
  });
  screen.linked("the first link");
  // Ира's row can say that she is already on the server only after the member list has come, and
  // invitations stay disabled until then.
  screen.wait_view([&](const ChatPreview& v) { return v.communities[0].details_loaded; }, "the members");
  const std::string first = screen.link();
  EXPECT_TRUE(first.starts_with("http")) << first;
  std::string page = screen.dialog();
  EXPECT_NE(page.find("\"" + first + "\""), std::string::npos) << page;
  EXPECT_NE(page.find("Действует до "), std::string::npos) << page;
  EXPECT_NE(page.find("\"Уже на сервере\""), std::string::npos) << page;
  EXPECT_NE(page.find("div#invite-link-qr"), std::string::npos) << page;
  const std::string invite = "invite-contact-" + screen.vera;
  EXPECT_NE(page.find(invite), std::string::npos) << page;

  // A second press while the first is on its way sends nothing more.
  screen.click(invite);
  screen.click(invite);
  screen.wait_view([&](const ChatPreview&) { return screen.messages_with(first) == 1; }, "the message");
  // The service stores the message before the view has its answer. Waiting for the row as well
  // makes the next click hit the sent state and not the sending one.
  screen.wait_view(
      [&](const ChatPreview&) { return screen.dialog().find("\"Отправлено\"") != std::string::npos; }, "the sent row");
  EXPECT_EQ(screen.service.messages(screen.vera_key).back().content, first);
  screen.click(invite);
  // The third press, on a row already marked as sent, adds no message either.
  EXPECT_EQ(screen.messages_with(first), 1U);

  screen.click("copy-invite-link");
  const auto copied = screen.platform->read_from_clipboard();
  ASSERT_TRUE(copied.has_value());
  const auto* copied_text = std::get_if<quirn::ClipboardText>(&copied->entries.front());
  ASSERT_NE(copied_text, nullptr);
  EXPECT_EQ(copied_text->text, first);
  EXPECT_NE(screen.dialog().find("\"Ссылка скопирована\""), std::string::npos);

  // The settings: 24 hours and moderators, then a new link with them.
  screen.click("invite-link-settings");
  page = screen.dialog();
  EXPECT_NE(page.find("div#invite-hours-720"), std::string::npos) << page;
  EXPECT_NE(page.find("div#invite-role-1"), std::string::npos) << page;
  screen.click("invite-hours-24");
  screen.click("invite-role-2");
  EXPECT_EQ(screen.form().invite_options->lifetime_hours, 24);
  EXPECT_EQ(screen.form().invitation_role, 2);
  // Taken while the settings page is still open with both choices made; creating the link leaves
  // that page.
  screen.expect_dialog_golden("invitation_dialog_settings");
  screen.click("create-new-invite");
  screen.linked("the second link");
  // The first link may already have satisfied the wait above, so only a different text proves the
  // reissue.
  screen.wait_view([&](const ChatPreview&) { return screen.link() != first; }, "the new link");
  EXPECT_FALSE(screen.form().sub_page);
  // The marks belong to the old link. With them gone, Вера's row offers the invitation again, as
  // the last check shows.
  EXPECT_TRUE(screen.form().invitation->marked.empty());
  // Time passes between issuing and this reading, so the remainder is at most 24 hours. The lower
  // bound of 23 hours leaves room for a slow run and still tells this lifetime from a shorter one.
  const std::int64_t left = screen.form().invitation->expiry_ms - unix_millis(std::chrono::system_clock::now());
  EXPECT_GT(left, 23 * 3'600'000);
  EXPECT_LE(left, 24 * 3'600'000);
  EXPECT_NE(screen.dialog().find("\"Пригласить\""), std::string::npos);
}

TEST(InvitationMessage, AConversationWithoutTheUserFailsBeforeAnyRequest) {
  InviteWindow screen;
  screen.sign_in();
  const auto posts = [&] {
    // Signing in sends requests of its own, so the test compares the count before and after
    // instead of expecting zero.
    std::size_t count = 0;
    for (const auto& request : screen.server->requests()) count += request.method == "POST" ? 1 : 0;
    return count;
  };
  const std::size_t before = posts();
  // A conversation between Ира and Вера: the signed-in account is neither of its two sides.
  const auto others = protocol::DmKey::create(protocol::Uuid::parse(testing::person_id(2)).value(),
                                              protocol::Uuid::parse(screen.vera).value())
                          .value();
  const OnlineState& online = *screen.read().online;
  const auto sent = online.runtime->block_on(communities::invite_message_task(
      online.http_client, *online.session, others, protocol::Uuid::parse(k_invitation).value(), "https://x.example/i/c"));
  // The outer result says that the task finished, the inner one whether the message was sent. Both
  // are checked, so a task that never ran cannot pass for a refusal.
  ASSERT_TRUE(sent.has_value()) << "the task ran to its end";
  EXPECT_FALSE(sent->has_value());
  // An unchanged count shows that the refusal comes before anything is posted.
  EXPECT_EQ(posts(), before);
}

TEST(InvitationList, CopiesALinkAndRevokesAnInvitation) {
  InviteWindow screen;
  // The entry is given no code, so the first page has to fall back to the id and offer no copy
  // button.
  screen.service.set_invitation_list(k_club, {{.id = k_invitation, .max_uses = 10, .uses = 3}});
  screen.sign_in();
  screen.update([&](ChatPreview& v, ViewContext& cx) {
    open_community_form(v, community_view::Invites{screen.community()}, true, cx);
  });
  screen.wait_view([](const ChatPreview& v) { return v.communities[0].invitations.size() == 1; }, "the list");
  std::string page = screen.dialog();
  EXPECT_NE(page.find("\"Приглашение " + k_invitation + "\""), std::string::npos) << page;
  EXPECT_NE(page.find("\"3 / 10 · Бессрочное\""), std::string::npos) << page;
  // The client holds no code of this invitation: nothing to copy.
  EXPECT_EQ(page.find("div#copy-" + k_invitation), std::string::npos) << page;
  screen.update([](ChatPreview& v, ViewContext& cx) {
    // Puts a code straight into the view's entry; the notify is needed for the row to be drawn
    // again with its copy button.
    v.communities[0].invitations[0].code = "abcdefghij_-KLMNOP012A";
    cx.notify();
  });
  screen.click("copy-" + k_invitation);
  const auto copied = screen.platform->read_from_clipboard();
  ASSERT_TRUE(copied.has_value());
  EXPECT_TRUE(std::get<quirn::ClipboardText>(copied->entries.front()).text.ends_with("abcdefghij_-KLMNOP012A"));
  EXPECT_NE(screen.dialog().find("\"Ссылка скопирована в буфер обмена\""), std::string::npos);

  screen.click("revoke-" + k_invitation);
  screen.wait_view([](const ChatPreview& v) { return v.communities[0].invitations.empty(); }, "the revoke");
  // One click, one revoke request; the row's disappearance alone would not show a repeated one.
  EXPECT_EQ(screen.service.community_requests(Route::InvitationRevoke), 1U);
  EXPECT_NE(screen.dialog().find("\"Активных приглашений нет\""), std::string::npos);
}

// The server card's QR code carries the newest invitation's link only where
// the invitation list would show and copy its code; else the server's name.
TEST(InvitationList, TheServersQrCardEncodesOnlyACodeTheListWouldShow) {
  struct Case {
    const char* name;
    std::string code;
    bool link;
  };
  const Case cases[] = {
      {"a plain code", "abcdefghij_-KLMNOP012A", true},
      {"a right-to-left override", "abcdefghij\u202e" "KLMNOP012A", false},
      {"U+0001", "abcdefghij\x01" "KLMNOP012A", false},
      {"U+0085, a C1 control", "abcdefghij\u0085" "KLMNOP012A", false},
      {"65 bytes", std::string(65, 'a'), false},
      {"empty", "", false},
  };
  InviteWindow screen;
  screen.service.set_invitation_list(k_club, {{.id = k_invitation, .max_uses = 10, .uses = 3}});
  screen.sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      open_community_form(v, community_view::Invites{screen.community()}, true, cx);
    });
    screen.wait_view([](const ChatPreview& v) { return v.communities[0].invitations.size() == 1; }, "the list");
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // The service's entry has no code, so each case writes its own into the view. The list and
      // the QR card then read the same entry.
      v.communities[0].invitations[0].code = c.code;
      cx.notify();
    });
    const std::string page = screen.dialog();
    EXPECT_EQ(page.find("div#copy-" + k_invitation) != std::string::npos, c.link) << page;

    screen.update([&](ChatPreview& v, ViewContext& cx) {
      // Moves from the list to the server card, whose QR button is clicked next.
      open_community_form(v, community_view::Info{CommunityTarget::guild(screen.community())}, true, cx);
    });
    screen.click("guild-profile-qr");
    const auto& dialog = screen.read().profiles->qr_dialog;
    ASSERT_TRUE(dialog.has_value());
    if (c.link) {
      // The start and the end are enough to recognise the link: its host part is not fixed by the
      // test. A refused code leaves the plain server name.
      EXPECT_TRUE(dialog->text.starts_with("http") && dialog->text.ends_with(c.code)) << dialog->text;
    } else {
      EXPECT_EQ(dialog->text, "Клуб");
    }
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      (void)profiles::close_qr_dialog(v, screen.window->window(), cx);
      // One window serves all the cases, so the QR dialog and the forms are both closed before the
      // next case opens the list.
      close_community_forms(v, cx);
    });
  }
}

TEST(InvitationDialog, TheRoomShortcutInvitesIntoAVoiceRoomOnlyWhereTheRoleMay) {
  struct Case {
    const char* name;
    std::string_view room;
    GuildRole own;
    bool is_private;
    bool into_room;
  };
  // A private room takes more than membership: the moderator is turned away and the owner is not.
  // A text room is never a target, even for the owner.
  const Case cases[] = {
      {"an open voice room, a member", k_voice, GuildRole::Member, false, true},
      {"a private voice room, a moderator", k_voice, GuildRole::Moderator, true, false},
      {"a private voice room, the owner", k_voice, GuildRole::Owner, true, true},
      {"a text room, the owner", k_general, GuildRole::Owner, false, false},
  };
  InviteWindow screen;
  screen.sign_in();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t room = screen.room_index(c.room);
    screen.update([&](ChatPreview& v, ViewContext& cx) {
      v.communities[0].own_role = c.own;
      // Inviting as such is allowed in all the cases, so the differences come from the room and
      // the role alone.
      v.communities[0].members_may_invite = true;
      v.communities[0].rooms[room].is_private = c.is_private;
      // A dialog open before is replaced.
      open_community_form(v, community_view::Invites{0}, true, cx);
      invite_to_room(v, 0, room, cx);
    });
    // One card means that the earlier form was replaced and not stacked beneath the new one.
    ASSERT_EQ(screen.read().profile_stack.cards.size(), 1U);
    const auto* invite = std::get_if<community_view::Invite>(&screen.form().view);
    ASSERT_NE(invite, nullptr);
    // Where the room is not allowed the shortcut still opens an invitation, but to the whole
    // server.
    EXPECT_EQ(invite->target, c.into_room ? CommunityTarget::room(0, room) : CommunityTarget::guild(0));
    // Lets the link request finish before the next case changes the role and opens its own form.
    screen.linked("the link");
  }
}

}  // namespace
}  // namespace veska::desktop::chat_preview::invitation_dialog_test
