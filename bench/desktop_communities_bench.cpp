// The community list on the online root view (headless platform, test clock):
//   BM_ApplyCommunityList: one unchanged refresh result of 1,000 listed
//     communities applied by `apply_community_list` (the change check, the
//     upserts, the hidden and pin-key passes) with 200 pin keys held; target
//     at most 0.5 ms on one core. Building the result is left out of the timing.
//   BM_CommunityRoomOrder: a community of 500 rooms, 50 of them at the top
//     level and the rest in 50 categories: the top-level order, every
//     category's order and one no-op test of a drop; target at most 30 µs.
//   BM_SortChatList: 2,000 chats and 200 communities merged into the list
//     order (pins, drafts, activity); target at most 0.3 ms.
//   BM_RoomListFrame: the 1280×800 local example with a community of 300
//     rooms selected, 5 of its voice rooms in a call and a room drag armed
//     over the list, from render to paint with warm caches; target at most
//     2 ms of CPU.
//   BM_CommunityDialogFrame: the same window and community with two
//     management dialogs stacked over it (what to create, and a new voice
//     room with its user limit in front), from render to paint with warm
//     caches; target at most 2 ms of CPU, beside BM_RoomListFrame.
//   BM_PaintHeaderBand/<pattern>: a 300×120 window holding only a community
//     header band of each of the ten patterns, from render to paint; target
//     at most 50 µs a paint.
//   BM_RoomListFrameWithBand: BM_RoomListFrame with the community's header
//     band drawn over the list's title; target within BM_RoomListFrame's
//     figure + 10 %.
//   BM_CommunityInfoFrame: the same window with the information of that
//     community open (a band, 500 members), from render to paint with warm
//     caches; target at most 2 ms, within BM_RoomListFrame's figure + 10 %.
//   BM_CanPerformCommunityAction: the permission check of one view of each
//     of the 20 kinds on a local community of 500 members (the own one
//     last); target at most 2 µs for all 20.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/communities/header_style.hpp"
#include "veska/desktop/chat_preview/communities/room_order.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/desktop/chat_preview/message_tools/composer/composer.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"

namespace {

using veska::client_core::communities::Guild;
using veska::desktop::chat_preview::ChatPreview;
using veska::desktop::chat_preview::CommunityEntry;
using veska::desktop::chat_preview::RoomEntry;
using veska::desktop::chat_preview::ViewContext;
using veska::desktop::chat_preview::communities::CommunityListResult;
using veska::desktop_bench::numbered;

std::vector<Guild> listing(std::size_t count) {
  std::vector<Guild> out;
  out.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    Guild guild;
    guild.id = numbered(100'000 + n);
    guild.owner_id = numbered(1);
    guild.revision = veska::protocol::Position::create(3).value();
    guild.profile.name = "Сервер " + std::to_string(n);
    guild.summary = veska::client_core::communities::GuildSummary{12, 4, 0, std::nullopt};
    out.push_back(std::move(guild));
  }
  return out;
}

void BM_ApplyCommunityList(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  const std::vector<Guild> listed = listing(1000);
  const auto apply = [&](ChatPreview& view, ViewContext& cx) {
    CommunityListResult result;
    result.list = listed;
    view.online->community_sync->community_refresh_pending = true;
    veska::desktop::chat_preview::communities::apply_community_list(
        view, std::move(result), view.online->community_sync->communities_epoch,
        view.online->community_sync->community_refresh_generation, cx);
  };
  bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
    view.online->session = veska::desktop_bench::signed_in_session();
    view.online->community_session = view.online->session;
    for (std::size_t n = 0; n < 200; ++n) view.pinned_items.push_back("guild:" + numbered(100'000 + n * 5).to_string());
    // The first listing creates the entries; their details count as loaded
    // so the measured passes start no loads.
    for (CommunityEntry& entry : view.communities) entry.details_loaded = true;
    apply(view, cx);
    for (CommunityEntry& entry : view.communities) {
      entry.details_loaded = true;
      entry.details_loading = false;
      entry.loaded_revision = entry.revision;
      entry.notification_cursor = entry.revision;
    }
  });
  for (auto _ : state) {
    state.PauseTiming();
    CommunityListResult result;
    result.list = listed;
    state.ResumeTiming();
    bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext& cx) {
      view.online->community_sync->community_refresh_pending = true;
      veska::desktop::chat_preview::communities::apply_community_list(
          view, std::move(result), view.online->community_sync->communities_epoch,
          view.online->community_sync->community_refresh_generation, cx);
    });
  }
  benchmark::DoNotOptimize(bench.app->read(bench.view).communities.size());
}
BENCHMARK(BM_ApplyCommunityList)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

using veska::desktop::chat_preview::ChatEntry;
using veska::desktop::chat_preview::RoomLink;
using veska::desktop::chat_preview::RoomServer;
namespace communities = veska::desktop::chat_preview::communities;

/// 50 named categories and `rooms` rooms: every tenth at the top level, the
/// rest spread over the categories, positions shuffled so that sorting works.
CommunityEntry many_rooms(std::size_t rooms) {
  CommunityEntry community;
  community.server_key = veska::client_core::session::AccountKey{};
  community.own_role = veska::desktop::chat_preview::k_role_owner;
  for (std::size_t c = 0; c < 50; ++c) {
    community.categories.push_back("Категория " + std::to_string(c));
    community.category_ids.push_back(numbered(50'000 + c));
    community.category_positions.push_back(static_cast<std::int32_t>((c * 7) % 50));
  }
  for (std::size_t r = 0; r < rooms; ++r) {
    RoomEntry room;
    room.server = RoomServer::Text;
    room.room_id = numbered(60'000 + r);
    room.position = static_cast<std::int32_t>((r * 37) % 101);
    if (r % 10 != 0) room.category = r % 50;
    community.rooms.push_back(std::move(room));
  }
  return community;
}

void BM_CommunityRoomOrder(benchmark::State& state) {
  const CommunityEntry community = many_rooms(500);
  for (auto _ : state) {
    auto order = communities::community_room_order(community);
    std::size_t rooms = 0;
    for (const auto& category : communities::category_room_orders(community)) rooms += category.size();
    const bool noop = communities::room_drop_is_noop(community, veska::desktop::chat_preview::RoomDragKind::Room, 1,
                                                     communities::RoomDropTarget{1, 3});
    benchmark::DoNotOptimize(order.data());
    benchmark::DoNotOptimize(rooms);
    benchmark::DoNotOptimize(noop);
  }
}
BENCHMARK(BM_CommunityRoomOrder)->Unit(benchmark::kMicrosecond);

void BM_SortChatList(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  std::vector<std::size_t> chats;
  std::vector<std::size_t> guilds;
  bench.app->update_entity(bench.view, [&](ChatPreview& view, ViewContext&) {
    view.online->session = veska::desktop_bench::signed_in_session();
    for (std::size_t n = 0; n < 2000; ++n) {
      ChatEntry& chat = view.chats.emplace_back();
      chat.title = "Собеседник " + std::to_string(n);
      chat.direct.emplace();
      chat.direct->first_member = veska::desktop_bench::k_own;
      chat.direct->second_member = numbered(10'000 + n);
      chat.direct->last_activity_ms = static_cast<std::int64_t>((n * 7919) % 100'000);
      chats.push_back(n);
    }
    for (std::size_t n = 0; n < 200; ++n) {
      CommunityEntry& community = view.communities.emplace_back();
      community.server_key = view.online->session->account_key();
      community.community_id = numbered(100'000 + n);
      community.name = "Сервер " + std::to_string(n);
      community.last_message_at = static_cast<std::int64_t>((n * 104'729) % 100'000);
      guilds.push_back(n);
    }
    for (std::size_t n = 0; n < 20; ++n)
      view.pinned_items.push_back(veska::desktop::chat_preview::pins::item_pin_key(view, n % 2 == 1, n * 9));
  });
  const ChatPreview& view = bench.app->read(bench.view);
  for (auto _ : state) {
    auto order = veska::desktop::chat_preview::communities::sort_chat_list(view, chats, guilds);
    benchmark::DoNotOptimize(order.data());
  }
}
BENCHMARK(BM_SortChatList)->Unit(benchmark::kMicrosecond);

/// Community 1 of the local example as a server community of 300 rooms
/// the user owns, 5 of its voice rooms in a call.
void add_300_rooms(ChatPreview& view, veska::quirn::Instant now, ViewContext& cx) {
  CommunityEntry& community = view.communities[1];
  community.server_key = veska::client_core::session::AccountKey{};
  community.own_role = veska::desktop::chat_preview::k_role_owner;
  veska::desktop::chat_preview::VoiceSnapshot snapshot;
  snapshot.received = now;
  for (std::size_t n = 0; n < 300; ++n) {
    const std::size_t chat = view.chats.size();
    ChatEntry& entry = view.chats.emplace_back();
    entry.title = "канал-" + std::to_string(n);
    entry.room = RoomLink{1, community.rooms.size()};
    entry.composer =
        veska::desktop::chat_preview::message_tools::composer::new_composer_input(view, chat, false, true, cx);
    RoomEntry room;
    room.chat_index = chat;
    room.server = n % 20 == 0 ? RoomServer::Voice : RoomServer::Text;
    room.voice = room.server == RoomServer::Voice;
    room.room_id = numbered(70'000 + n);
    room.position = static_cast<std::int32_t>(n);
    room.unread = n % 7 == 0 ? 3 : 0;
    if (n % 3 != 0) room.category = n % 2;
    if (room.voice && snapshot.rooms.size() < 5) {
      veska::client_core::communities::ActiveRoom active;
      active.room_id = room.room_id;
      active.elapsed_seconds = 65;
      for (std::size_t p = 0; p < 3; ++p) {
        veska::client_core::calls::VoiceParticipant person;
        person.account_id = numbered(80'000 + n * 10 + p);
        person.display_name = "Участник " + std::to_string(p);
        active.participants.push_back(std::move(person));
      }
      snapshot.rooms.emplace(room.room_id, std::move(active));
    }
    community.rooms.push_back(std::move(room));
  }
  community.voice_snapshot = std::move(snapshot);
}

void BM_RoomListFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow root;
  const auto now = root.app->foreground_executor().now();
  root.app->update_entity(root.view, [&](ChatPreview& view, ViewContext& cx) {
    add_300_rooms(view, now, cx);
    veska::desktop::chat_preview::communities::select_community(view, 1, cx);
    veska::desktop::chat_preview::communities::press_room_entry(view, 1, 4, {150, 300}, cx);
    view.room_drag->started = true;
    veska::desktop::chat_preview::communities::target_top_slot(view, 1, 3, cx);
  });
  root.window->run_until_idle();
  for (int i = 0; i < 3; ++i) root.window->draw();
  for (auto _ : state) {
    root.app->update_entity(root.view, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    root.window->draw();
  }
}
BENCHMARK(BM_RoomListFrame)->Unit(benchmark::kMicrosecond);

namespace cv = veska::desktop::chat_preview::community_view;
using veska::desktop::chat_preview::CommunityTarget;
using veska::desktop::chat_preview::CommunityView;

void BM_CommunityDialogFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow root;
  const auto now = root.app->foreground_executor().now();
  root.app->update_entity(root.view, [&](ChatPreview& view, ViewContext& cx) {
    add_300_rooms(view, now, cx);
    communities::select_community(view, 1, cx);
    veska::desktop::chat_preview::open_community_form(view, cv::CreateContent{1}, true, cx);
    veska::desktop::chat_preview::open_community_form(view, cv::CreateRoom{1, 0}, false, cx);
    view.profile_stack.top_form()->voice = true;
  });
  root.window->run_until_idle();
  if (root.app->read(root.view).profile_stack.cards.size() != 2) {
    state.SkipWithError("the two dialogs did not open");
    return;
  }
  for (int i = 0; i < 3; ++i) root.window->draw();
  for (auto _ : state) {
    root.app->update_entity(root.view, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    root.window->draw();
  }
}
BENCHMARK(BM_CommunityDialogFrame)->Unit(benchmark::kMicrosecond);

void BM_CanPerformCommunityAction(benchmark::State& state) {
  ChatPreview view;
  CommunityEntry& community = view.communities.emplace_back();
  community.name = "Сервер";
  community.categories = {"Категория"};
  for (std::size_t n = 0; n < 500; ++n) {
    veska::desktop::chat_preview::MemberEntry member;
    member.account = "участник-" + std::to_string(n);
    member.display_name = member.account;
    member.is_self = n == 499;
    member.role = n == 499 ? veska::desktop::chat_preview::k_role_owner : veska::desktop::chat_preview::k_role_member;
    community.members.push_back(std::move(member));
  }
  community.index_own_member();
  RoomEntry text;
  RoomEntry voice;
  voice.voice = true;
  voice.is_private = true;
  community.rooms = {text, voice};
  using veska::desktop::chat_preview::LifecycleAction;
  using veska::desktop::chat_preview::MemberKey;
  using veska::desktop::chat_preview::RoomKey;
  const std::vector<CommunityView> views = {
      cv::CreateGuild{}, cv::JoinGuild{}, cv::CreateContent{0}, cv::CreateRoom{0, 0}, cv::CreateCategory{0},
      cv::RenameCategory{0, 0}, cv::RemoveCategory{0, 0}, cv::Invite{CommunityTarget::room(0, 1)}, cv::Leave{0},
      cv::Lifecycle{0, LifecycleAction::Delete}, cv::Info{CommunityTarget::room(0, 0)},
      cv::Edit{CommunityTarget::room(0, 1)}, cv::Header{0}, cv::Visibility{0}, cv::Invites{0}, cv::Members{0, true},
      cv::Member{0, MemberKey{MemberKey::Local{"участник-3"}}}, cv::Blocked{0}, cv::Access{RoomKey{0, 1}},
      cv::Remove{CommunityTarget::guild(0)}};
  if (views.size() != veska::desktop::chat_preview::k_community_view_count) {
    state.SkipWithError("one view of each kind");
    return;
  }
  for (auto _ : state) {
    std::size_t allowed = 0;
    for (const CommunityView& action : views) {
      allowed += veska::desktop::chat_preview::can_perform_community_action(view, action) ? 1 : 0;
    }
    benchmark::DoNotOptimize(allowed);
  }
}
BENCHMARK(BM_CanPerformCommunityAction)->Unit(benchmark::kNanosecond);

}  // namespace

namespace {

namespace chat = veska::desktop::chat_preview;

/// The "Лагуна" palette with pattern `pattern`.
veska::client_core::communities::GuildHeader banded_header(std::size_t pattern) {
  const std::optional<chat::HeaderSelection> lagoon = chat::color_block_selection(chat::palette_block(1, std::nullopt));
  return {chat::pattern_block(pattern, lagoon)};
}

void BM_PaintHeaderBand(benchmark::State& state) {
  const auto block = *banded_header(static_cast<std::size_t>(state.range(0))).color_block;
  veska::quirn::TestWindow window({300, 120}, 1, [block](veska::quirn::ElementContext&) -> veska::quirn::AnyElement {
    return veska::quirn::AnyElement(veska::quirn::div().size_full().child(chat::header_color_band(block)));
  });
  window.draw();
  for (auto _ : state) {
    window.draw();
  }
}
BENCHMARK(BM_PaintHeaderBand)->DenseRange(0, 9)->Unit(benchmark::kMicrosecond);

void BM_RoomListFrameWithBand(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow root;
  const auto now = root.app->foreground_executor().now();
  root.app->update_entity(root.view, [&](ChatPreview& view, ViewContext& cx) {
    add_300_rooms(view, now, cx);
    view.communities[1].header_style = banded_header(3);
    chat::communities::select_community(view, 1, cx);
    chat::communities::press_room_entry(view, 1, 4, {150, 300}, cx);
    view.room_drag->started = true;
    chat::communities::target_top_slot(view, 1, 3, cx);
  });
  root.window->run_until_idle();
  for (int i = 0; i < 3; ++i) root.window->draw();
  for (auto _ : state) {
    root.app->update_entity(root.view, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    root.window->draw();
  }
}
BENCHMARK(BM_RoomListFrameWithBand)->Unit(benchmark::kMicrosecond);

void BM_CommunityInfoFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow root;
  const auto now = root.app->foreground_executor().now();
  root.app->update_entity(root.view, [&](ChatPreview& view, ViewContext& cx) {
    add_300_rooms(view, now, cx);
    CommunityEntry& community = view.communities[1];
    community.header_style = banded_header(3);
    community.description = "Сервер для тех, кто любит долгие разговоры и короткие созвоны.";
    for (std::size_t n = 0; n < 500; ++n) {
      chat::MemberEntry member;
      member.display_name = "Участник " + std::to_string(n);
      member.account_id = numbered(90'000 + n);
      member.role = n == 0 ? chat::k_role_owner : chat::k_role_member;
      community.members.push_back(std::move(member));
    }
    community.index_own_member();
    chat::communities::select_community(view, 1, cx);
    chat::open_community_form(view, cv::Info{CommunityTarget::guild(1)}, true, cx);
  });
  root.window->run_until_idle();
  if (root.app->read(root.view).profile_stack.cards.size() != 1) {
    state.SkipWithError("the information did not open");
    return;
  }
  for (int i = 0; i < 3; ++i) root.window->draw();
  for (auto _ : state) {
    root.app->update_entity(root.view, [](ChatPreview&, ViewContext& cx) { cx.notify(); });
    root.window->draw();
  }
}
BENCHMARK(BM_CommunityInfoFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
