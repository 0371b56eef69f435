// The GIF picker's catalog against the kit's loopback server: what a tab
// and the search text ask for, pages of 60 and their checks, the request
// generation that drops superseded answers, and sending a catalog GIF.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "../composer_error_support.hpp"
#include "direct_client_support.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/gifs/gifs.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview {
namespace {
// Its own namespace: the test programs compile as unity builds.
namespace gif_catalog_test {

using namespace std::chrono_literals;
using gifs::GifTab;
using testing::ClientChat;
using testing::DirectClient;
using testing::DirectService;

// The field's text is trimmed, no-break spaces included, and a mood puts its own word in front:
// "смех" with "кот" gives "смех кот", while a blank field leaves the mood's word alone. Only the
// saved and recent tabs name a view; a mood is purely a matter of the query.
TEST(GifCatalog, TabsAndSearchTextMakeTheQuery) {
  struct Case {
    GifTab tab;
    std::string field;
    std::string query;
    std::string view;
  };
  const Case cases[] = {
      {{GifTab::Kind::All, ""}, "", "", ""},
      {{GifTab::Kind::Saved, ""}, "", "", "saved"},
      {{GifTab::Kind::Recent, ""}, "  кот ", "кот", "recent"},
      {{GifTab::Kind::Mood, "сердце"}, "   ", "сердце", ""},
      {{GifTab::Kind::Mood, "смех"}, "\u00a0кот\t", "смех кот", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(gifs::gif_query_of(c.tab, c.field), c.query) << c.field;
    EXPECT_EQ(gifs::gif_view_of(c.tab), c.view);
  }
}

/// Catalog entry `n` as the service sends it.
std::string entry_json(int n, std::string_view media_type = "video/mp4") {
  // The text takes 36 characters and a terminating zero: 24 for the fixed part and 12 for the
  // number. `n` is padded in decimal, so entry 500 ends in 000000000500.
  char id[40];
  std::snprintf(id, sizeof id, "00000000-0000-4000-8000-%012d", n);
  return std::string(R"({"file":{"id":")") + id + R"(","name":"g.mp4","size":100,"media_type":")" +
         std::string(media_type) + R"(","sha256":")" + std::string(64, 'a') +
         R"(","thumbnail":true},"public":true,"saved":false})";
}

// Makes a page of `count` entries numbered upwards from `first`. A given `odd_type` goes to the
// last entry alone, so that a page is right up to its end.
std::string page_json(int first, int count, std::string_view odd_type = {}) {
  std::string out = "[";
  for (int i = 0; i < count; ++i) {
    if (i != 0) out += ',';
    out += entry_json(first + i, i == count - 1 && !odd_type.empty() ? odd_type : "video/mp4");
  }
  return out + "]";
}

/// A signed-in client with one direct chat on a server with the GIF
/// catalog, its GIF tab shown.
struct CatalogFixture {
  // Marks the signed-in account's server as having the catalog. The tests set up their routes
  // after this and before `open_gif_tab`, which sends the first request.
  CatalogFixture() {
    service.chats.add_conversation({.id = testing::peer_id(1), .username = "peer1"});
    client.update([](ChatPreview& view, ViewContext&) {
      view.message_tools->capability_sets.gif_catalog.insert(view.online->session->account_key());
    });
  }
  // `query` is written as the client sends it, with `q`, `view` and `offset` in this order and
  // empty values kept.
  void route(const std::string& query, std::string body, bool stall = false) {
    service.server->route("GET", "/api/v1/gifs?" + query, {.chunks = {std::move(body)}, .stall = stall});
  }
  void open_gif_tab() {
    client.update([](ChatPreview& view, ViewContext& cx) { gifs::select_popover_tab(view, true, 0, cx); });
  }
  // Waits only for the loading flag to clear, so a failed load ends it too. It has to follow a
  // call that starts a load; the flag is set within that call, so the wait cannot end too early.
  void wait_idle(std::string_view what) {
    client.wait_for([](const ChatPreview& v) { return !v.message_tools->gif_popover->loading; }, what);
  }
  [[nodiscard]] const gifs::EmojiGifPopover& popover() const { return *client.read().message_tools->gif_popover; }
  // The question mark limits the count to list requests; registering or reporting a GIF uses
  // longer paths without it.
  [[nodiscard]] std::size_t catalog_requests() const { return service.requests("GET", "/api/v1/gifs?"); }

  // Declared before the client, which is built from it and must be destroyed first.
  DirectService service;
  DirectClient client{service, {ClientChat{.peer = 1}}};
};

// A page of exactly 60 is the only sign that more may follow; 59 already ends the list. A page
// that breaks a rule is dropped whole, so the two good entries in front of the wrong one do not
// show either.
TEST(GifCatalog, PagesOfSixtyAndTheirChecks) {
  struct Case {
    const char* what;
    std::string first_page;
    std::size_t results;
    bool failed;
    bool more;
  };
  const Case cases[] = {
      {"60 entries: more may follow", page_json(0, 60), 60, false, true},
      {"59 entries: the last page", page_json(0, 59), 59, false, false},
      {"61 entries: refused whole", page_json(0, 61), 0, true, false},
      {"an entry that is not an MP4: refused whole", page_json(0, 3, "image/gif"), 0, true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CatalogFixture f;
    f.route("q=&view=&offset=0", c.first_page);
    f.open_gif_tab();
    // Read straight after the tab opens, before any answer can have been handled: the flag is set
    // with the request, not later.
    EXPECT_TRUE(f.popover().loading);
    f.wait_idle("the first page");
    EXPECT_EQ(f.popover().results.size(), c.results);
    EXPECT_EQ(f.popover().load_failed, c.failed);
    EXPECT_EQ(f.popover().has_more, c.more);
  }
}

// A full second page would normally promise a third. Here it repeats the first page's ids, so
// nothing is added and the list ends; otherwise the client would keep asking for pages that bring
// nothing new.
TEST(GifCatalog, ANextPageOfKnownEntriesEndsTheList) {
  CatalogFixture f;
  f.route("q=&view=&offset=0", page_json(0, 60));
  f.route("q=&view=&offset=60", page_json(0, 60));
  f.open_gif_tab();
  f.wait_idle("the first page");
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    // Only this call sends a request. The next one finds the load running, and the last names an
    // offset other than the 60 entries held.
    gifs::load_gifs(view, 0, 60, false, cx);
    gifs::load_gifs(view, 0, 60, false, cx);   // a second paint of the sentinel
    gifs::load_gifs(view, 0, 120, false, cx);  // not the next offset
  });
  f.wait_idle("the next page");
  EXPECT_EQ(f.popover().results.size(), 60U);
  EXPECT_FALSE(f.popover().has_more);
  // One request for the first page and one for the next, out of four attempts to load.
  EXPECT_EQ(f.catalog_requests(), 2U);
  // Without more to come, the sentinel asks for nothing.
  f.client.update([](ChatPreview& view, ViewContext& cx) { gifs::load_gifs(view, 0, 120, false, cx); });
  EXPECT_EQ(f.catalog_requests(), 2U);
}

// The stalled page belongs to the tab that was left. Its answer comes after the saved GIFs are
// shown and must neither be added to them nor replace them.
TEST(GifCatalog, ATabChangeDropsTheRunningNextPage) {
  CatalogFixture f;
  f.route("q=&view=&offset=0", page_json(0, 60));
  // The three pages use separate id ranges, so the check at the end can tell where an entry came
  // from.
  f.route("q=&view=&offset=60", page_json(100, 60), true);
  f.route("q=&view=saved&offset=0", page_json(500, 2));
  f.open_gif_tab();
  f.wait_idle("the first page");
  f.client.update([](ChatPreview& view, ViewContext& cx) { gifs::load_gifs(view, 0, 60, false, cx); });
  // The request must have reached the server before the tab changes, so that there is an old
  // answer to drop.
  f.client.wait_for([&](const ChatPreview&) { return f.service.requests("GET", "offset=60") == 1; }, "the next page's request");
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    gifs::select_gif_tab(view, {GifTab::Kind::Saved, ""}, 0, cx);
  });
  f.wait_idle("the saved page");
  f.service.server->release_stalls();
  const std::uint64_t handled = f.client.read().online->results_handled;
  // Waits until the client has handled one more result, the late page. Without this the checks
  // could pass simply because the answer was not there yet.
  f.client.wait_results(handled, 1, "the dropped next page");
  ASSERT_EQ(f.popover().results.size(), 2U);
  EXPECT_EQ(f.popover().results[0].file.id.to_string(), "00000000-0000-4000-8000-000000000500");
}

// Every edit leads to a request of its own after its pause, but only the answer to the last text
// may fill the list. The pages hold 1, 2 and 3 entries, so the number of results tells which
// search is shown.
TEST(GifCatalog, OnlyTheLastSearchEditIsShown) {
  CatalogFixture f;
  f.route("q=&view=&offset=0", page_json(0, 5));
  f.route("q=c&view=&offset=0", page_json(10, 1));
  f.route("q=ca&view=&offset=0", page_json(20, 2));
  f.route("q=cat&view=&offset=0", page_json(30, 3));
  f.open_gif_tab();
  f.wait_idle("the first page");
  for (const char* text : {"c", "ca", "cat"}) {
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      cx.update_entity(*view.message_tools->gif_popover->search, [&](ui::TextInput& field, ui::TextInput::Cx& icx) {
        field.set_text(text, ui::InputWindow{}, icx);
      });
    });
    // Lets the edit's work run before the clock moves, so that edits do not merge into one.
    f.client.fx.platform->run_until_idle();
    f.client.fx.clock->advance(50ms);
  }
  EXPECT_EQ(f.catalog_requests(), 1U);  // each edit still waits its pause
  // The pauses start when their tasks first run, which may be after the
  // edits' clock steps: the clock moves on to each pause's end once it is
  // armed, and never further (1 s in all at most), so that no request's own
  // time limit (5 s) runs out while a loaded machine is slow to answer it.
  quirn::Duration moved{};
  f.client.wait_for(
      [&](const ChatPreview& v) {
        const auto now = f.client.fx.clock->now();
        const auto next = f.client.fx.clock->next_deadline();
        // A step is taken only if the next deadline is no further away than one search pause. That
        // leaves the longer request limits alone, and `moved` bounds the sum of all steps.
        if (next && *next > now && *next - now <= client_core::message_actions::k_gif_search_pause &&
            moved < 1s) {
          moved += *next - now;
          f.client.fx.clock->advance(*next - now);
        }
        // Four requests are the first page and the three searches. The loading flag is checked as
        // well, since the last request may be out but not yet answered.
        return f.catalog_requests() >= 4 && !v.message_tools->gif_popover->loading;
      },
      "the three searches");
  // Collects the catalog requests only to explain a failed expectation.
  std::string targets;
  for (const auto& request : f.service.server->requests()) {
    if (request.target.find("/api/v1/gifs?") != std::string::npos) targets += request.target + "\n";
  }
  EXPECT_EQ(f.catalog_requests(), 4U) << targets;
  EXPECT_EQ(f.popover().results.size(), 3U) << targets << "failed: " << f.popover().load_failed;
}

// The GIF must be registered before its message goes out, and only a 204 counts as registered. A
// 200 is treated as a failure: the composer shows an error and no message is sent.
TEST(GifSending, RegistersTheGifThenQueuesItsMessage) {
  struct Case {
    int status;
    bool sent;
  };
  for (const Case c : {Case{204, true}, Case{200, false}}) {
    SCOPED_TRACE(c.status);
    CatalogFixture f;
    // Entry 7 is the GIF sent below. It has to be in the shown results, as an id that is not among
    // them is ignored.
    f.route("q=&view=&offset=0", page_json(7, 1));
    const std::string gif = "00000000-0000-4000-8000-000000000007";
    f.service.server->route("POST", "/api/v1/gifs/" + gif, {.status = c.status, .chunks = {c.status == 204 ? "" : "{}"}});
    f.client.update([](ChatPreview& view, ViewContext& cx) { reading::select_chat(view, 0, cx); });
    f.open_gif_tab();
    f.wait_idle("the first page");
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      gifs::send_gif(view, 0, protocol::Uuid::parse(gif).value(), cx);
      gifs::send_gif(view, 0, protocol::Uuid::parse("00000000-0000-4000-8000-000000000099").value(), cx);  // not shown
    });
    // Set as soon as the sending starts, without waiting for the server, and so in both cases.
    EXPECT_TRUE(f.popover().stale);
    if (c.sent) {
      f.client.wait_for([&](const ChatPreview&) { return f.service.requests("POST", "/messages") == 1; },
                        "the GIF's direct message");
      const auto& requests = f.service.server->requests();
      const auto post = std::ranges::find_if(requests, [](const auto& r) {
        return r.method == "POST" && r.target.find("/messages") != std::string::npos;
      });
      EXPECT_NE(post->body.find(R"("attachments":[")"), std::string::npos) << post->body;
    } else {
      // Waiting for the error first gives the check below its meaning: by then the registration
      // has been answered, so a message could have followed.
      f.client.wait_for(
          [&](const ChatPreview& v) { return composer_error(v, 0).has_value(); },
          "the error under the composer");
      EXPECT_EQ(f.service.requests("POST", "/messages"), 0U);
    }
    // One registration only, so the id that was not shown caused no request.
    EXPECT_EQ(f.service.requests("POST", "/api/v1/gifs/"), 1U);
  }
}

// Both answers end in a status text, with a message of its own for a 403. The dialog closes on
// submitting, before the answer is known.
TEST(GifReport, SendsTheTrimmedCommentAndShowsTheAnswer) {
  struct Case {
    int status;
    const char* status_text;
  };
  for (const Case c : {Case{204, "Жалоба отправлена"}, Case{403, "Пожаловаться можно на GIF из общего каталога"}}) {
    SCOPED_TRACE(c.status);
    CatalogFixture f;
    const protocol::Uuid gif = protocol::Uuid::parse("00000000-0000-4000-8000-000000000007").value();
    const protocol::Uuid other = protocol::Uuid::parse("00000000-0000-4000-8000-000000000008").value();
    f.service.server->route("POST", "/api/v1/gifs/" + gif.to_string() + "/report", {.status = c.status, .chunks = {"{}"}});
    f.client.update([&](ChatPreview& view, ViewContext& cx) {
      gifs::open_gif_report(view, 0, other, cx);
      const quirn::Entity<ui::TextInput> first = view.message_tools->gif_popover->report->comment;
      gifs::open_gif_report(view, 0, gif, cx);  // replaces the first dialog
      // The new dialog has a comment field of its own, so text typed about one GIF cannot end up
      // in the report on another.
      EXPECT_FALSE(view.message_tools->gif_popover->report->comment == first);
      cx.update_entity(view.message_tools->gif_popover->report->comment,
                       [](ui::TextInput& field, ui::TextInput::Cx& icx) {
                         // The comment is trimmed first and then cut to 500 characters. Cutting
                         // first would keep the three spaces, and trimming would leave 497 letters
                         // instead of the 500 expected below.
                         field.set_text("   " + std::string(600, 'x'), ui::InputWindow{}, icx);
                       });
      gifs::submit_gif_report(view, 0, gif, client_core::message_actions::GifReportReason::Inappropriate, cx);
      EXPECT_FALSE(view.message_tools->gif_popover->report.has_value());
    });
    f.client.wait_for([](const ChatPreview& v) { return v.message_tools->gif_popover->status.has_value(); },
                      "the report's answer");
    EXPECT_EQ(*f.popover().status, c.status_text);
    const auto& requests = f.service.server->requests();
    const auto post = std::ranges::find_if(requests, [](const auto& r) { return r.target.ends_with("/report"); });
    ASSERT_NE(post, requests.end());
    EXPECT_EQ(post->body, R"({"reason":"inappropriate","comment":")" + std::string(500, 'x') + "\"}");
  }
}

// Closing goes one layer at a time: the report dialog lies on top of the popover, so the first
// dismissal takes only the dialog.
TEST(GifReport, EscapeClosesTheDialogAndKeepsTheResults) {
  CatalogFixture f;
  f.route("q=&view=&offset=0", page_json(0, 3));
  f.open_gif_tab();
  f.wait_idle("the first page");
  f.client.update([](ChatPreview& view, ViewContext& cx) {
    gifs::open_gif_report(view, 0, view.message_tools->gif_popover->results[0].file.id, cx);
    EXPECT_TRUE(message_tools::menus::dismiss_topmost_overlay(view, cx));
    EXPECT_FALSE(view.message_tools->gif_popover->report.has_value());
    // Returns false because the dialog is already gone, which lets a caller pass the key on to the
    // next layer.
    EXPECT_FALSE(gifs::close_gif_report(view, cx));
  });
  EXPECT_EQ(f.popover().results.size(), 3U);
}

}  // namespace gif_catalog_test
}  // namespace
}  // namespace veska::desktop::chat_preview
