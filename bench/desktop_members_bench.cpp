// A community's members:
//   BM_MemberFilter: 10,000 members whose names were folded when the list
//     came, walked for one typed character ("а") as the members page does;
//     target at most 1 ms.
//   BM_MembersPageFrame: the 1280×800 local example with the members page
//     of a community of 10,000 members open, only the rows in view drawn;
//     target at most 2 ms of CPU.
//   BM_ApplyMemberList: a community's details with 10,000 members applied
//     on the online root view (each record bounded, both names folded once,
//     duplicates dropped, the own entry indexed); target at most 20 ms.
//     Copying the answer is left out of the timing.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "desktop_bench_session.hpp"
#include "veska/client_core/communities/community_answers.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/community_management/community_management.hpp"
#include "veska/protocol/unicode.hpp"

namespace {

namespace chat = veska::desktop::chat_preview;
namespace cv = chat::community_view;
using veska::client_core::communities::Guild;
using veska::client_core::communities::LoadedCommunity;
using veska::client_core::communities::Member;
using veska::desktop_bench::numbered;

constexpr std::size_t k_members = 10'000;

/// Names of both alphabets, so the folding and the walk see what a real
/// list holds: Cyrillic display names and Latin user names.
std::vector<chat::MemberEntry> member_list(bool folded) {
  static const char* const k_first[] = {"Анна", "Борис", "Вера", "Глеб", "Дарья", "Егор", "Жанна", "Зоя"};
  std::vector<chat::MemberEntry> out;
  out.reserve(k_members);
  for (std::size_t n = 0; n < k_members; ++n) {
    chat::MemberEntry member;
    member.display_name = std::string(k_first[n % 8]) + " Участник " + std::to_string(n);
    member.account = member.display_name;
    member.user_name = "member_" + std::to_string(n);
    member.account_id = numbered(200'000 + n);
    member.role = n % 50 == 0 ? chat::GuildRole::Moderator : chat::k_role_member;
    if (folded) {
      member.mention_names = chat::chat_rules::SharedMentionNames(
          chat::chat_rules::MentionNames::fold(member.display_name, member.user_name));
    }
    out.push_back(std::move(member));
  }
  return out;
}

void BM_MemberFilter(benchmark::State& state) {
  const std::vector<chat::MemberEntry> members = member_list(true);
  const std::string query = veska::protocol::to_lower_full("а");
  for (auto _ : state) {
    chat::chat_rules::MemberMatchWalk walk{members, query, "Вы", false};
    std::size_t found = 0;
    while (chat::chat_rules::next_member_match(walk) != nullptr) ++found;
    benchmark::DoNotOptimize(found);
  }
}
BENCHMARK(BM_MemberFilter)->Unit(benchmark::kMicrosecond);

/// A community's details with 10,000 members of both alphabets (no
/// pictures, so no avatar loads start).
LoadedCommunity member_details(const Guild& guild) {
  LoadedCommunity details{.guild = guild, .categories = {}, .rooms = {}, .members = std::vector<Member>{}};
  details.members->reserve(k_members);
  for (const chat::MemberEntry& entry : member_list(false)) {
    Member member;
    member.account_id = *entry.account_id;
    member.role = entry.role;
    member.display_name = entry.display_name;
    member.username = entry.user_name;
    details.members->push_back(std::move(member));
  }
  return details;
}

void BM_ApplyMemberList(benchmark::State& state) {
  veska::desktop_bench::OnlineBenchView bench;
  Guild guild;
  guild.id = numbered(100'000);
  guild.owner_id = veska::desktop_bench::k_own;
  guild.revision = veska::protocol::Position::create(3).value();
  guild.profile.name = "Сервер";
  guild.summary = veska::client_core::communities::GuildSummary{k_members, 0, 0, std::nullopt};
  std::size_t community = 0;
  bench.app->update_entity(bench.view, [&](chat::ChatPreview& view, chat::ViewContext& cx) {
    view.online->session = veska::desktop_bench::signed_in_session();
    view.online->community_session = view.online->session;
    chat::communities::CommunityListResult result;
    result.list = {guild};
    view.online->community_sync->community_refresh_pending = true;
    chat::communities::apply_community_list(view, std::move(result), view.online->community_sync->communities_epoch,
                                            view.online->community_sync->community_refresh_generation, cx);
    community = view.communities.size() - 1;
  });
  const LoadedCommunity details = member_details(guild);
  std::size_t applied = 0;
  for (auto _ : state) {
    state.PauseTiming();
    LoadedCommunity copy = details;
    state.ResumeTiming();
    bench.app->update_entity(bench.view, [&](chat::ChatPreview& view, chat::ViewContext& cx) {
      chat::communities::apply_community_details(view, community, std::move(copy), cx);
      applied = view.communities[community].members.size();
    });
  }
  if (applied != k_members) state.SkipWithError("the member list was not applied");
}
BENCHMARK(BM_ApplyMemberList)->Unit(benchmark::kMillisecond);

void BM_MembersPageFrame(benchmark::State& state) {
  veska::desktop_bench::LocalExampleWindow root;
  std::size_t community = 0;
  root.app->update_entity(root.view, [&](chat::ChatPreview& view, chat::ViewContext& cx) {
    for (std::size_t n = 0; n < view.communities.size(); ++n) {
      if (view.communities[n].name == "Мастерская") community = n;
    }
    chat::CommunityEntry& entry = view.communities[community];
    chat::MemberEntry self;
    for (const chat::MemberEntry& member : entry.members) {
      if (member.is_self) self = member;
    }
    entry.members = member_list(true);
    entry.members.insert(entry.members.begin(), std::move(self));
    entry.index_own_member();
    chat::open_community_form(view, cv::Members{community, false}, true, cx);
  });
  root.window->run_until_idle();
  const chat::CommunityForm* form = root.app->read(root.view).profile_stack.top_form();
  if (form == nullptr || !std::holds_alternative<cv::Members>(form->view)) {
    state.SkipWithError("the members page did not open");
    return;
  }
  for (int i = 0; i < 3; ++i) root.window->draw();
  // The test window's element dump is no part of the program's frame.
  if (root.window->dump().find("#manage-member-list ") == std::string::npos) {
    state.SkipWithError("the member list is not drawn");
    return;
  }
  root.window->window().element_context().set_recording(false);
  for (auto _ : state) {
    root.app->update_entity(root.view, [](chat::ChatPreview&, chat::ViewContext& cx) { cx.notify(); });
    root.window->draw();
  }
}
BENCHMARK(BM_MembersPageFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
