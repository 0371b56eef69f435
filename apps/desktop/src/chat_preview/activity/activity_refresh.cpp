/*
 * Keeps the activities of the people on screen current and publishes the user's own.
 * `refresh_peer_activities` runs on the view: it decides which accounts matter for each session,
 * copies what the request needs and starts one background request at a time. That request detects
 * the running program and syncs the scopes side by side. `apply_desktop_activity` then takes the
 * result back into the view, matched by account and session, since either may have changed
 * meanwhile. The `in_flight` flag joins the two halves: set before the start, cleared by the
 * result or by its drop.
 */
#include "veska/desktop/chat_preview/activity/activity_refresh.hpp"

#include <algorithm>
#include <iterator>
#include <set>
#include <tuple>
#include <utility>

#include "veska/desktop/chat_preview/activity/activity_choices.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/chat_rules/activity_lookups.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/communities/community_rules.hpp"
#include "veska/desktop/chat_preview/records/community_form.hpp"
#include "veska/desktop/chat_preview/community_pages.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/peer_profile.hpp"
#include "veska/runtime/join_set.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::desktop::activity {

// The probe pointer is built with an empty owner, so it refers to the system's object without
// counting references or freeing it.
SharedCatalog::SharedCatalog()
    : catalog(platform::activity::system_catalog_sources()),
      // The system's probe lives as long as the process.
      probe(std::shared_ptr<const platform::activity::DesktopProbe>(std::shared_ptr<void>(),
                                                                    &platform::activity::system_desktop_probe())) {}

// Here the caller chooses the sources and the probe, and the catalog shares the ownership of the
// probe.
SharedCatalog::SharedCatalog(platform::activity::CatalogSources sources,
                             std::shared_ptr<const platform::activity::DesktopProbe> probe)
    : catalog(std::move(sources)), probe(std::move(probe)) {}

namespace {

using chat_preview::ChatPreview;
using chat_preview::ViewContext;
using client_core::message_actions::DesktopActivitySync;
using client_core::message_actions::DesktopActivitySyncResult;
using client_core::session::Session;
using platform::activity::DetectedProgram;

/// One scope of a request: its session and whom it asks for.
struct ScopeWant {
  std::shared_ptr<const Session> session;
  std::set<protocol::Uuid> accounts;
};

// All that the background request needs, gathered on the view's side, so that the request itself
// does not touch `ChatPreview`.
struct RequestInput {
  // Null while sharing is off; detection is then skipped and the scopes are synced with no
  // activity of the user's own.
  std::shared_ptr<SharedCatalog> catalog;
  Exclusions exclusions;
  bool sharing = false;
  std::optional<runtime::Watch<Preferences>::Receiver> preferences;
  std::vector<DesktopActivitySync> scopes;
};

/// Chat synchronisation holds an applied update: live updates arrive, so
/// scopes do not expire.
bool live_updates(const ChatPreview& view) {
  const chat_preview::ChatSyncRun* run = view.online->chat_sync.run();
  return run != nullptr && run->last_snapshot.has_value();
}

/// The community of chat `chat` when it is a community room.
std::optional<std::size_t> room_community(const ChatPreview& view, std::size_t chat) {
  // A chat index past the end is treated like a chat that is no room.
  if (chat < view.chats.size() && view.chats[chat].room) return view.chats[chat].room->community;
  return std::nullopt;
}

/// The chat of the running call, while there is one.
std::optional<std::size_t> call_chat(const ChatPreview& view) {
  if (!view.call_surface_state || !view.call_surface_state->call_view) return std::nullopt;
  return static_cast<std::size_t>(view.call_surface_state->call_view->chat_index);
}

/// The communities whose people the view shows, at most three, in order:
/// the open one (or the selected room's), the one whose information card
/// is on top of the profile stack (a community the user cannot enter yet),
/// and the call's room's.
std::vector<std::size_t> shown_communities(const ChatPreview& view) {
  // Order is kept and repeats are left out. With community 2 open, the card of 5 on top and a call
  // in a room of 2, the result is {2, 5}.
  std::vector<std::size_t> found;
  auto add = [&](std::optional<std::size_t> community) {
    if (community && std::ranges::find(found, *community) == found.end()) found.push_back(*community);
  };
  // An open community takes precedence: the selected chat's room counts just when no community is
  // open.
  if (view.selected_community) {
    add(view.selected_community);
  } else if (view.selected_chat) {
    add(room_community(view, *view.selected_chat));
  }
  if (!view.profile_stack.cards.empty()) {
    if (const chat_preview::CommunityForm* form = view.profile_stack.cards.back().form();
        form != nullptr && chat_preview::is_community_info(form->view)) {
      add(chat_preview::view_community(form->view));
    }
  }
  if (auto chat = call_chat(view)) add(room_community(view, *chat));
  return found;
}

void add_community_people(const ChatPreview& view, std::size_t index, const Session& session, quirn::Instant now,
                          std::set<protocol::Uuid>& accounts) {
  if (index >= view.communities.size()) return;
  const chat_preview::CommunityEntry& community = view.communities[index];
  // A community of another account or server is skipped, because this session is the wrong one to
  // ask about its members.
  if (community.hidden || !community.server_key || *community.server_key != session.account_key()) return;
  for (const chat_preview::MemberEntry& member : community.members) {
    // Members without an account, or with a nil one, cannot be asked about. The set also removes
    // people who are both members and voice participants.
    if (member.account_id && !member.account_id->is_nil()) accounts.insert(*member.account_id);
  }
  // Who is in its voice rooms counts while the list is at most 7 s old.
  if (community.voice_snapshot && chat_preview::communities::voice_snapshot_fresh(*community.voice_snapshot, now)) {
    for (const auto& [room_id, room] : community.voice_snapshot->rooms) {
      for (const auto& person : room.participants) {
        if (!person.account_id.is_nil()) accounts.insert(person.account_id);
      }
    }
  }
}

/// The profiles the running chat synchronisation watches already (sorted).
std::vector<protocol::Uuid> watched_profiles(const ChatPreview& view) {
  // An empty list means that nobody is watched, so the caller asks about all the people it wants.
  const chat_preview::ChatSyncRun* run = view.online->chat_sync.run();
  if (run == nullptr || !run->interest) return {};
  return run->interest->inspect([](const client_core::chat_sync::SyncInterest& interest) { return interest.profiles; });
}

// An unset flag counts as off, exactly as when `refresh_peer_activities` takes its snapshot. A
// different default here would make an unchanged preference look changed.
bool same_choices(const Preferences& preferences, bool sharing, const Exclusions& exclusions) {
  return preferences.desktop_activity_enabled.value_or(false) == sharing &&
         preferences.desktop_activity_exclusions == exclusions;
}

std::optional<DetectedProgram> detect_under_lock(const std::shared_ptr<SharedCatalog>& shared,
                                                 const platform::activity::ActivityChoices& choices) {
  // The lock is held for the whole detection because the catalog is shared between requests. It
  // can wait and do slow work, so it belongs on a blocking thread.
  std::lock_guard lock(shared->mutex);
  try {
    return platform::activity::detect_current_program(shared->catalog, choices, *shared->probe);
  } catch (...) {
    // What the desktop gives is outside input: a detection that fails is none.
    return std::nullopt;
  }
}

// Detects the program, confirms a Steam game, then syncs the scopes concurrently and collects
// their results. The parameters are taken by value because the coroutine outlives the call that
// started it.
runtime::Async<ActivityResult> run_activity_request(std::shared_ptr<runtime::Clock> clock,
                                                    client_core::ApiClient api, RequestInput input) {
  // The result carries the sharing flag and the exclusions it was made under, so that
  // `apply_desktop_activity` can tell whether the user has changed them since.
  ActivityResult result{nullptr, input.sharing, input.exclusions, {}};
  if (input.catalog) {
    // Detection queries the desktop and may block, so it runs off the async threads. The job
    // shares ownership of the catalog, which keeps it alive even if the view drops it.
    auto job = runtime::Runtime::spawn_blocking_here(
        [shared = input.catalog, choices = activity_choices(input.exclusions)] {
          return detect_under_lock(shared, choices);
        });
    auto waiting = runtime::wait(job);
    auto outcome = co_await std::move(waiting);
    // A job that failed to finish counts as no program found, so the sync goes on.
    std::optional<DetectedProgram> detected = outcome ? std::move(*outcome) : std::nullopt;
    // A Steam game counts only while the Steam account's mini-profile shows it.
    if (detected && detected->identity.kind == platform::activity::ProgramKind::SteamApp) {
      // A check set on the catalog takes precedence over the process-wide one. With neither, the
      // game stays unconfirmed and is not shown.
      const std::optional<SteamCheck>& check = input.catalog->steam ? input.catalog->steam : process_steam_check();
      bool confirmed = false;
      if (check) confirmed = co_await confirm_steam_activity(*check, input.catalog->probe, detected->identity.steam_app);
      if (!confirmed) detected.reset();
    }
    if (detected) result.own = own_activity_of(*detected);
  }
  runtime::JoinSet<DesktopActivitySyncResult> set;
  for (DesktopActivitySync& sync : input.scopes) {
    // Every scope gets the same own activity. It is null when sharing is off or nothing was found,
    // and the scope is synced all the same.
    sync.activity = result.own;
    if (input.preferences) {
      // Compares the preferences at the moment of the call with the snapshot this request was
      // built from. Each scope has its own copy of the receiver, since reading marks a value as
      // seen and the scopes run side by side.
      sync.privacy_unchanged = [receiver = *input.preferences, sharing = input.sharing,
                                exclusions = input.exclusions]() mutable {
        return receiver.get_part_and_mark_seen(
            [&](const Preferences& preferences) { return same_choices(preferences, sharing, exclusions); });
      };
    }
    set.spawn(client_core::message_actions::sync_desktop_activity(clock, api, std::move(sync)));
  }
  // Results come in the order in which the scopes finish, so they must be matched by account and
  // not by position. A task that failed adds nothing, and its scope keeps what it had.
  while (auto outcome = co_await runtime::wait(set.join_next())) {
    if (*outcome) result.scopes.push_back(std::move(**outcome));
  }
  co_return result;
}

/// Expires the scopes whose last page is 12 whole seconds old or older.
void expire_scopes(ChatPreview& view, quirn::Instant now, ViewContext& cx) {
  bool emptied = false;
  const chat_rules::ImageDropper drop = chat_preview::chat_rules::window_image_dropper(view, cx);
  for (auto& [identity, scope] : view.activity.scopes) {
    // A scope that has had no page yet has nothing that could grow old.
    if (!scope.updated_at) continue;
    // A clock that reads earlier than the update counts as fresh.
    if (now < *scope.updated_at ||
        std::chrono::duration_cast<std::chrono::seconds>(now - *scope.updated_at) < k_scope_expiry) {
      // The age is cut to whole seconds before it is compared: 11.9 s counts as 11 and is still
      // fresh, 12.0 s expires.
      continue;
    }
    // A scope with nothing to show is passed over, so it does not cause a redraw each time.
    if (scope.peers.empty() && scope.presence.empty() && scope.icons.empty()) continue;
    release_scope_icons(scope, drop);
    emptied = true;
  }
  if (emptied) cx.notify();
}

// The main session's scope comes first and is there even with nobody to ask about, so the user's
// own activity is still synced. The main session must not be null.
std::vector<ScopeWant> wanted_scopes(const ChatPreview& view, quirn::Instant now) {
  std::vector<ScopeWant> wants;
  const std::shared_ptr<const Session>& session = view.online->session;
  ScopeWant main{session, {}};
  if (view.selected_chat) {
    if (auto peer = chat_preview::profiles::chat_peer(view, *view.selected_chat)) main.accounts.insert(*peer);
  }
  if (auto chat = call_chat(view)) {
    if (auto peer = chat_preview::profiles::chat_peer(view, *chat)) main.accounts.insert(*peer);
  }
  wants.push_back(std::move(main));
  const std::shared_ptr<const Session>& community_session = view.online->community_session;
  if (community_session) {
    ScopeWant community{community_session, {}};
    for (std::size_t index : shown_communities(view)) {
      add_community_people(view, index, *community_session, now, community.accounts);
    }
    // When both sessions belong to the same account and server, the people are joined into the
    // main scope, so one account does not get two scopes. `merge` leaves out those already in it.
    if (community_session->account_key() == session->account_key()) {
      wants.front().accounts.merge(community.accounts);
    } else {
      wants.push_back(std::move(community));
    }
  }
  return wants;
}

// The icons a page leaves decoded: those its entries name that come with
// their picture or are decoded already, at most k_scope_icon_limit of them
// (the decoded ones first, the most recent first, then by id); the others
// are dropped with their pictures, and the new ones kept are decoded.
void keep_page_icons(ScopeActivities& scope, const std::vector<client_core::dm::DesktopActivityEntry>& entries,
                     quirn::Instant now, const chat_rules::ImageDropper& drop) {
  // These are views into the ids held by `entries`, which therefore must stay unchanged until the
  // function returns.
  std::vector<std::string_view> named;
  named.reserve(entries.size());
  for (const client_core::dm::DesktopActivityEntry& entry : entries) {
    // An icon that has neither a picture in this page nor a decoded image cannot be drawn, so it
    // does not take up a place under the limit.
    if (entry.icon_id && (entry.icon_png || scope.icons.contains(*entry.icon_id))) named.push_back(*entry.icon_id);
  }
  // `unique` removes neighbours only, hence the sort. Many people running one program thus count
  // as one icon.
  std::ranges::sort(named);
  named.erase(std::unique(named.begin(), named.end()), named.end());
  if (named.size() > k_scope_icon_limit) {
    const auto decoded_at = [&](std::string_view id) -> std::optional<quirn::Instant> {
      auto found = scope.icons_decoded_at.find(std::string(id));
      // A decoding time counts just while its image is still there; otherwise the icon ranks with
      // the new ones.
      if (found == scope.icons_decoded_at.end() || !scope.icons.contains(found->first)) return std::nullopt;
      return found->second;
    };
    // If the limit were 2, with a decoded at 10 s, b at 20 s and c new, the order would be b, a,
    // c, and c would be cut. Preferring decoded icons avoids dropping one picture just to decode
    // another.
    std::ranges::stable_sort(named, [&](std::string_view a, std::string_view b) {
      const auto at_a = decoded_at(a);
      const auto at_b = decoded_at(b);
      if (at_a.has_value() != at_b.has_value()) return at_a.has_value();
      if (at_a && *at_a != *at_b) return *at_a > *at_b;
      return a < b;
    });
    named.resize(k_scope_icon_limit);
  }
  const std::set<std::string_view> kept(named.begin(), named.end());
  // Collected before anything is erased, so that the loop below knows which images are still shown
  // under another id.
  std::set<std::uint64_t> kept_images;
  for (const auto& [id, image] : scope.icons) {
    if (kept.contains(id)) kept_images.insert(image.id());
  }
  for (auto entry = scope.icons.begin(); entry != scope.icons.end();) {
    if (kept.contains(entry->first)) {
      ++entry;
      continue;
    }
    // Equal pictures share one image: it goes only with the last icon showing it.
    if (drop && !kept_images.contains(entry->second.id())) drop(entry->second.id());
    scope.icons_decoded_at.erase(entry->first);
    // `erase` returns the next position; stepping on from the erased entry would be invalid.
    entry = scope.icons.erase(entry);
  }
  for (const client_core::dm::DesktopActivityEntry& entry : entries) {
    if (!entry.icon_id || !entry.icon_png || !kept.contains(*entry.icon_id) || scope.icons.contains(*entry.icon_id)) {
      continue;
    }
    // A picture that fails to decode leaves no entry, so its id is not reported as cached by the
    // next request.
    if (auto icon = chat_rules::decode_activity_icon(*entry.icon_png)) {
      scope.icons.emplace(*entry.icon_id, *icon);
      scope.icons_decoded_at.insert_or_assign(*entry.icon_id, now);
    }
  }
}

// The names of the programs the scope's people run now, each with the time
// it was last shown when it was known before: a name nobody runs goes, so
// the map is never larger than the scope's people.
void keep_running_names(ScopeActivities& scope) {
  std::unordered_map<std::string, std::optional<std::int64_t>> running;
  running.reserve(scope.peers.size());
  for (const auto& [account, peer] : scope.peers) {
    if (peer.name.empty()) continue;
    const auto known = scope.names_shown.find(peer.name);
    // If several people run the same program, the first one adds the name and the others change
    // nothing. A name not known before starts without a time.
    running.try_emplace(peer.name, known == scope.names_shown.end() ? std::nullopt : known->second);
  }
  scope.names_shown = std::move(running);
}

}  // namespace

// Can be called often: it returns early without a session, while a request runs, or within the
// spacing after the last start. Otherwise it lines the scopes up with what the view shows and
// starts one request.
void refresh_peer_activities(ChatPreview& view, ViewContext& cx) {
  if (!view.online || !view.online->session) return;
  ActivityState& state = view.activity;
  const ScopeIdentity identity = view.online->session->account_key();
  // Another account has signed in, so everything kept for the old one is dropped before any of it
  // can be shown or sent.
  if (state.session_identity != identity) {
    state.reset(chat_preview::chat_rules::window_image_dropper(view, cx));
    state.session_identity = identity;
  }
  const quirn::Instant now = cx.app().foreground_executor().now();
  // Done before the early returns below, so that old activities disappear even while a request
  // hangs or there is no runtime to start one.
  if (!live_updates(view)) expire_scopes(view, now, cx);
  if (state.in_flight || view.online->runtime == nullptr) return;
  // A clock that reads earlier than the last start is treated as too soon.
  if (state.last_request_start &&
      (now < *state.last_request_start || now - *state.last_request_start < k_request_spacing)) {
    return;
  }

  RequestInput input;
  if (view.shared_preferences) {
    // Both values are read in one `inspect`, so they belong to the same state of the preferences.
    // `apply_desktop_activity` later compares them as a pair.
    std::tie(input.exclusions, input.sharing) = view.shared_preferences->inspect([](const Preferences& preferences) {
      return std::pair{preferences.desktop_activity_exclusions, preferences.desktop_activity_enabled.value_or(false)};
    });
    input.preferences = view.shared_preferences->subscribe();
  }

  std::vector<ScopeWant> wants = wanted_scopes(view, now);
  const chat_rules::ImageDropper drop = chat_preview::chat_rules::window_image_dropper(view, cx);
  // Scopes nobody wants any more are removed, and their pictures are released first, while the
  // entry still exists to name them.
  std::erase_if(state.scopes, [&](auto& entry) {
    const bool named = std::ranges::any_of(wants, [&](const ScopeWant& want) {
      return want.session->account_key() == entry.first;
    });
    if (!named) release_scope_icons(entry.second, drop);
    return !named;
  });
  // Read and cleared in one step, so a forced refresh makes one request ask about everyone and the
  // next one goes back to the short list.
  const bool again = std::exchange(state.refresh_again, false);
  for (ScopeWant& want : wants) {
    const ScopeIdentity key = want.session->account_key();
    ScopeActivities* scope = state.find_scope(key);
    // The pointer is looked up anew on every pass, as adding a scope may move the ones before it.
    if (scope == nullptr) scope = &state.scopes.emplace_back(key, ScopeActivities{}).second;
    const protocol::Uuid& session_id = want.session->identity().session_id;
    if (scope->session_id != session_id) {
      // Another session of the same account and server: nothing of the old one stays.
      release_scope_icons(*scope, drop);
      *scope = ScopeActivities{};
      scope->session_id = session_id;
    }
    // The user's own activity is kept through `set_current`, not among the peers. It is taken out
    // before the comparison below, because `wanted` is stored without it too.
    want.accounts.erase(want.session->account_id());
    // Covered means that live updates run, no full refresh was asked for, the people are the same
    // as last time and a page has been applied. This must be worked out before `wanted` is
    // overwritten on the next line, or the sets would always match.
    const bool covered = live_updates(view) && !again && want.accounts == scope->wanted && scope->updated_at;
    scope->wanted = want.accounts;
    DesktopActivitySync sync{.session = *want.session};
    if (covered) {
      // Chat synchronisation keeps the profiles it watches current itself.
      const std::vector<protocol::Uuid> watched = watched_profiles(view);
      // Both ranges have to be sorted for this. With A, B and C wanted and B and C watched, the
      // request asks about A alone.
      std::ranges::set_difference(want.accounts, watched, std::back_inserter(sync.people));
    } else {
      sync.people.assign(want.accounts.begin(), want.accounts.end());
    }
    // Names decoded icons up to the limit, so that their pictures need not be sent again;
    // `keep_page_icons` accepts an entry without a picture for these.
    for (const auto& [icon_id, image] : scope->icons) {
      if (sync.cached_icons.size() == k_cached_icons_reported) break;
      sync.cached_icons.push_back(icon_id);
    }
    sync.features = scope->features;
    sync.published = scope->published;
    // Skipped just when the scope is covered and nobody is left to ask about. An uncovered scope
    // fetches even with an empty list, so that it gets a page and a fresh time.
    sync.fetch_people = !covered || !sync.people.empty();
    // A covered request asks about some of the people, so the reply must say whom it answers for.
    // Without that, `apply_desktop_activity` would take it for a full page and clear the others.
    sync.return_people_set = covered;
    input.scopes.push_back(std::move(sync));
  }
  if (input.sharing) {
    // Created with the first request that shares and reused afterwards, so whatever the catalog
    // holds is kept between requests.
    if (!state.catalog) state.catalog = std::make_shared<SharedCatalog>();
    input.catalog = state.catalog;
  }
  // Set before the start, so a second call cannot slip in. Both callbacks below clear it for the
  // same account.
  state.in_flight = true;
  state.last_request_start = now;
  ++state.requests_started;
  auto clock = view.online->runtime->clock();
  // The request belongs to its account: a result or a drop that comes
  // after another account signed in leaves that account's request alone.
  chat_preview::spawn_background(
      view, cx, run_activity_request(std::move(clock), view.online->http_client, std::move(input)),
      [identity](ChatPreview& target, ActivityResult result, ViewContext& context) {
        if (target.activity.session_identity != identity) return;
        apply_desktop_activity(target, std::move(result), context);
      },
      // A result of an ended session is dropped, but the request is over:
      // a new session of the same account must not wait on it for good.
      [identity](ChatPreview& target, ActivityResult, ViewContext&) {
        if (target.activity.session_identity == identity) target.activity.in_flight = false;
      });
}

// Applies in a fixed order: the request is marked as over, the user's own activity is set, the
// scopes are updated, and follow-up work starts last, when the state is complete.
void apply_desktop_activity(ChatPreview& view, ActivityResult result, ViewContext& cx) {
  if (!view.online || !view.online->session) return;
  ActivityState& state = view.activity;
  // Cleared first, because the refresh near the end would otherwise return at once.
  state.in_flight = false;
  ++state.results_applied;
  const quirn::Instant now = cx.app().foreground_executor().now();
  const std::int64_t now_ms = chat_preview::chat_rules::wall_clock_ms(view);
  const chat_rules::ImageDropper drop = chat_preview::chat_rules::window_image_dropper(view, cx);

  // If the user changed the sharing flag or the exclusions while the request ran, the own activity
  // found under the old choices is not shown. What was learned about other people does not depend
  // on those choices and is still applied.
  bool discarded = false;
  if (view.shared_preferences) {
    discarded = !view.shared_preferences->inspect(
        [&](const Preferences& preferences) { return same_choices(preferences, result.sharing, result.exclusions); });
  }
  if (!discarded) state.set_current(result.own.get(), now_ms, drop);

  bool peers_missing = false;
  std::optional<chat_preview::ChatSocket> chat_sync_request;
  for (DesktopActivitySyncResult& record : result.scopes) {
    ScopeActivities* scope = state.find_scope(record.account);
    // The scope may have been removed or restarted with another session since the request began.
    // Its result is then ignored, so data of one session does not land in another.
    if (scope == nullptr || scope->session_id.is_nil() || scope->session_id != record.session_id) continue;
    scope->features = record.features;
    scope->published = record.published;
    peers_missing = peers_missing || record.people_failed;
    // The main server's features say whether and how chat synchronisation runs.
    if (record.account == state.session_identity && record.features &&
        record.features->has(client_core::message_actions::ActivityFeature::ChatUiWatch)) {
      chat_sync_request = record.features->has(client_core::message_actions::ActivityFeature::ChatWebsocket)
                              ? chat_preview::ChatSocket::On
                              : chat_preview::ChatSocket::Off;
    }
    if (!discarded) {
      chat_preview::OwnActivityEntry own{record.account.account_id, now, result.own != nullptr, std::nullopt};
      // One entry is kept per account: an existing one is overwritten, a new account is appended.
      auto found = std::ranges::find(state.own_activities, record.account,
                                     &std::pair<client_core::session::AccountKey, chat_preview::OwnActivityEntry>::first);
      if (found == state.own_activities.end()) {
        state.own_activities.emplace_back(record.account, own);
      } else {
        found->second = own;
      }
    }
    // Without a page the old people stay, and so does the old `updated_at`, which lets them expire
    // in time if no live updates arrive.
    if (!record.people) continue;
    auto& [activities, presence] = *record.people;
    // With a people set the page is partial. If it covers A and B but holds an entry for A alone,
    // B's old activity goes and C's stays. Without a set the page is complete and replaces
    // everything.
    if (record.people_set) {
      for (const protocol::Uuid& account : *record.people_set) {
        scope->peers.erase(account);
        scope->presence.erase(account);
      }
    } else {
      scope->peers.clear();
      scope->presence.clear();
    }
    keep_page_icons(*scope, activities, now, drop);
    for (client_core::dm::DesktopActivityEntry& entry : activities) {
      // A game time is a game's: the elapsed time and the kind follow it.
      const std::optional<std::uint32_t> elapsed =
          entry.game_elapsed_seconds.or_else([&] { return entry.app_elapsed_seconds; });
      const bool game = entry.is_game || entry.game_elapsed_seconds.has_value();
      PeerActivity peer{std::move(entry.name), std::move(entry.abbreviation), entry.icon_id, game, 0};
      // Turned into a start time, so the elapsed time can be counted on without new data: at
      // 1,000,000 ms with 90 s elapsed it is 910,000. Widening to 64 bits first keeps the product
      // from overflowing. Without an elapsed time it stays 0.
      if (elapsed) peer.started_at_ms = now_ms - std::int64_t{*elapsed} * 1000;
      scope->peers.insert_or_assign(entry.account_id, std::move(peer));
    }
    for (client_core::dm::AccountPresence& entry : presence) scope->presence.insert_or_assign(entry.account_id, entry);
    // Has to follow the loop above, since it gathers the names from the updated peers.
    keep_running_names(*scope);
    scope->updated_at = now;
    scope->updated_at_ms = now_ms;
  }
  cx.notify();
  // Clearing the last start lifts the spacing, so the repeat begins at once. After changed choices
  // it detects again under the new ones; `refresh_again` is used up inside that call.
  if (discarded || state.refresh_again) {
    state.last_request_start.reset();
    refresh_peer_activities(view, cx);
  }
  // Collected over the scopes and reported once, however many of them failed to get their people.
  if (peers_missing) chat_preview::online::mark_sync_area_stale(view, cx, client_core::chat_sync::SyncArea::PeerActivities);
  if (chat_sync_request) chat_preview::online::start_chat_sync(view, cx, *chat_sync_request);
  if (view.hooks.publish_presence) view.hooks.publish_presence(view, cx);
}

}  // namespace veska::desktop::activity

namespace veska::desktop::chat_preview {

// Forwards to the function of the same name in `activity`, so that callers of `direct_chats` reach
// the same refresh.
void direct_chats::refresh_peer_activities(ChatPreview& view, ViewContext& cx) {
  activity::refresh_peer_activities(view, cx);
}

}  // namespace veska::desktop::chat_preview
