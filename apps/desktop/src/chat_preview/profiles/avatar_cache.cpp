// Other accounts' pictures: the bounded cache that follows their versions,
// the throttled batch that asks for the versions, the single fetches with
// their answers, and the own photo's download.
//
// A service that keeps failing is asked ever more rarely: a failed batch or
// fetch waits 30 s, doubled with each further failure up to 5 min, and a
// 404 stops the question (that account list, that picture version) until it
// changes, so no stale round of the synchronisation hammers the service.

#include <algorithm>
#include <utility>

#include "veska/base/retry_pace.hpp"
#include "veska/client_core/account/avatars.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/imaging/image.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/window.hpp"

namespace veska::desktop::chat_preview::profiles {
namespace {

// Counted from the start of a batch, not from its answer.
constexpr std::chrono::seconds k_refresh_interval{30};
constexpr std::chrono::seconds k_first_retry{30};

bool avatar_signed_in(const ChatPreview& view) { return view.online && view.online->session != nullptr; }

quirn::Instant now_of(ViewContext& cx) { return cx.app().foreground_executor().now(); }

/// 30 s after the first failure in a row, doubled after each further one, at most 5 min.
quirn::Instant retry_after(std::uint32_t failures, quirn::Instant now) {
  // Replays the sequence from its start, so only the failure count has to be stored: a count of 1
  // gives 30 s, 2 gives 60 s, 3 gives 120 s. The loop stops once the cap is reached, so a large
  // count costs no extra rounds.
  Backoff backoff(k_first_retry, k_retry_cap);
  Backoff::Duration delay = backoff.next();
  for (std::uint32_t n = 1; n < failures && delay < k_retry_cap; ++n) delay = backoff.next();
  return now + std::chrono::duration_cast<quirn::Duration>(delay);
}

/// Drops the picture's decoded frames from the main window, then the handle.
void release_picture(ChatPreview& view, std::optional<std::pair<protocol::Uuid, quirn::ImageSource>>& loaded,
                     ViewContext& cx) {
  if (!loaded) return;
  // The window is told first because the image id is read from the handle that the reset destroys.
  // Without a main window only the handle goes.
  if (view.main_window) {
    if (quirn::Window* window = cx.app().window(*view.main_window)) window->drop_image(loaded->second.id());
  }
  loaded.reset();
}

bool is_own(const ChatPreview& view, const protocol::Uuid& account) {
  return avatar_signed_in(view) && view.online->session->account_id() == account;
}

// Frees one slot by erasing the entry with the smallest last_use. Entries with a running fetch are
// passed over, since the answer looks its entry up again and would be dropped without it. If every
// entry is fetching, nothing is erased and the caller inserts all the same. The victim's retry
// wait and absent version are forgotten with it.
void evict_one(ChatPreview& view, ViewContext& cx) {
  auto& entries = view.profiles->avatars.entries;
  auto victim = entries.end();
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (!it->second.fetching_version.is_nil()) continue;
    if (victim == entries.end() || it->second.last_use < victim->second.last_use) victim = it;
  }
  if (victim == entries.end()) return;
  release_picture(view, victim->second.loaded, cx);
  entries.erase(victim);
}

// Starts the download unless something holds it back. A refused start is not queued:
// wanted_version stays set, and a later batch that reports the same version comes back here
// through load_missing_avatars.
void start_fetch(ChatPreview& view, const protocol::Uuid& account, CachedAvatar& entry, const protocol::Uuid& version,
                 ViewContext& cx) {
  // A version the service has no picture for, or one failing lately, waits.
  if (entry.absent_version == version) return;
  // The wait belongs to the account's entry, not to one version, so a newer version waits it out
  // too.
  if (entry.retry_at && now_of(cx) < *entry.retry_at) return;
  if (view.profiles->avatars.fetches_running() >= AvatarImageCache::k_fetch_limit) return;
  // Marks the entry as busy: this value counts towards the fetch limit, protects the entry from
  // eviction and lets the answer recognise its own request.
  entry.fetching_version = version;
  auto task = client_core::account::fetch_avatar(view.online->http_client, *view.online->session, account);
  spawn_background(view, cx, std::move(task),
                   [account, version](ChatPreview& root_view, std::expected<std::string, client_core::ClientError> bytes,
                                      ViewContext& vcx) { apply_avatar_fetch(root_view, std::move(bytes), account, version, vcx); });
}

}  // namespace

std::optional<quirn::ImageSource> account_picture(const std::string& bytes) {
  const std::span<const std::uint8_t> view(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
  // A header announcing more than the limits is refused before anything is
  // decoded; the rest decodes lazily within the same limits.
  const auto size = imaging::read_size(view);
  // The sides are checked first, then the decoded size at four bytes a pixel: 1000 by 1000 counts
  // as 4,000,000 bytes. The product is taken in 64 bits.
  if (!size || size->first > k_avatar_limits.max_side || size->second > k_avatar_limits.max_side ||
      std::uint64_t{size->first} * size->second * 4 > k_avatar_limits.max_decoded_bytes) {
    return std::nullopt;
  }
  // The bytes are copied, so the source does not depend on the caller's string.
  return quirn::ImageSource::from_bytes(std::vector<std::uint8_t>(view.begin(), view.end()), k_avatar_limits);
}

// Looking a picture up counts as a use and postpones its eviction, even when the entry has no
// picture yet. The returned pointer refers into the entry, so do not keep it past a change to the
// cache.
const quirn::ImageSource* AvatarImageCache::get(const protocol::Uuid& account) const {
  const auto found = entries.find(account);
  if (found == entries.end()) return nullptr;
  found->second.last_use = ++uses;
  return found->second.loaded ? &found->second.loaded->second : nullptr;
}

// Counted from the entries themselves, so there is no separate counter to keep in step when
// entries are erased or the cache is replaced.
std::size_t AvatarImageCache::fetches_running() const {
  return static_cast<std::size_t>(
      std::ranges::count_if(entries, [](const auto& item) { return !item.second.fetching_version.is_nil(); }));
}

// The oversized radius turns the square into a circle, and Cover fills it by cropping pictures
// that are not square.
quirn::AnyElement avatar_image_element(const quirn::ImageSource& picture, float size) {
  return quirn::div()
      .w(size)
      .h(size)
      .flex_none()
      .rounded(9999)
      .bg(quirn::rgb(0x161821))
      .overflow_hidden()
      .child(quirn::img(picture).size_full().rounded(9999).object_fit(quirn::ObjectFit::Cover));
}

// Brings one account's entry in line with the version the service reports; a nil version means the
// account has no photo. The cache is changed here even if no fetch can start yet.
void load_missing_avatars(ChatPreview& view, const protocol::Uuid& account, const protocol::Uuid& version,
                          ViewContext& cx) {
  if (!avatar_signed_in(view) || account.is_nil()) return;
  auto& entries = view.profiles->avatars.entries;
  auto found = entries.find(account);
  if (version.is_nil()) {
    if (found == entries.end()) return;
    CachedAvatar& entry = found->second;
    // Only a real change redraws or reloads the own profile; otherwise each batch would do so
    // again for every account without a photo.
    const bool had = !entry.wanted_version.is_nil() || entry.loaded.has_value();
    // A fetch still running then finds that its version is no longer wanted and drops its bytes.
    entry.wanted_version = protocol::Uuid{};
    release_picture(view, entry.loaded, cx);
    if (!had) return;
    if (is_own(view, account)) reload_own_profile(view, cx);
    cx.notify();
    return;
  }
  if (found == entries.end()) {
    if (entries.size() >= AvatarImageCache::k_capacity) evict_one(view, cx);
    found = entries.emplace(account, CachedAvatar{}).first;
    // Stamped as just used, so that the next eviction prefers entries left alone for longer.
    found->second.last_use = ++view.profiles->avatars.uses;
  }
  CachedAvatar& entry = found->second;
  if (entry.wanted_version == version) {
    const bool current = entry.loaded && entry.loaded->first == version;
    // Past this check the version is known but neither loaded nor on its way, for example because
    // the fetch limit or a retry wait held it back, so the start is tried again.
    if (current || !entry.fetching_version.is_nil()) return;
    start_fetch(view, account, entry, version, cx);
    return;
  }
  // The older picture stays loaded and get keeps returning it until the new one arrives.
  entry.wanted_version = version;
  // A running fetch notices the newer version when it answers.
  if (entry.fetching_version.is_nil()) start_fetch(view, account, entry, version, cx);
  // The own photo changed elsewhere (another device): the profile follows.
  if (is_own(view, account)) reload_own_profile(view, cx);
}

// Asks for the versions of all watched accounts in one request, unless a batch is running, the
// last one started under 30 s ago, a failure wait is open or this same list got a 404.
void refresh_missing_avatars(ChatPreview& view, ViewContext& cx) {
  if (!avatar_signed_in(view)) return;
  AvatarImageCache& cache = view.profiles->avatars;
  const quirn::Instant now = now_of(cx);
  if (cache.batch_running || (cache.next_refresh && now < *cache.next_refresh)) return;
  if (cache.batch_retry_at && now < *cache.batch_retry_at) return;
  std::vector<protocol::Uuid> accounts = direct_chats::watch_interest(view).profiles;
  // Returns before next_refresh is set, so an empty list does not delay the first real batch.
  if (accounts.empty()) return;
  std::string asked;
  for (const protocol::Uuid& account : accounts) asked += account.to_string();
  // The key stands for the joined account ids, so a 404 can be remembered for this list without
  // storing it.
  const std::uint64_t list = retry_key(asked);
  if (cache.absent_list == list) return;
  cache.batch_running = true;
  cache.next_refresh = now + std::chrono::duration_cast<quirn::Duration>(k_refresh_interval);
  const std::uint64_t epoch = view.online->session_epoch;
  auto task = client_core::account::fetch_avatar_versions(view.online->http_client, *view.online->session,
                                                          std::move(accounts));
  spawn_background(
      view, cx, std::move(task),
      [epoch, list](ChatPreview& root_view,
                    std::expected<std::vector<client_core::account::AccountAvatarVersion>, client_core::ClientError> result,
                    ViewContext& vcx) { apply_avatar_batch(root_view, std::move(result), epoch, list, vcx); });
}

// Lifts only the 30 s spacing; the wait after a failure and the 404 mark still apply. Requests
// made during a batch collapse into one flag, so three of them lead to a single further batch.
void request_avatar_refresh(ChatPreview& view, ViewContext& cx) {
  if (!avatar_signed_in(view)) return;
  view.profiles->avatars.next_refresh.reset();
  if (view.profiles->avatars.batch_running) {
    view.profiles->avatars.refresh_again = true;
  } else {
    refresh_missing_avatars(view, cx);
  }
}

void apply_avatar_batch(ChatPreview& view,
                        std::expected<std::vector<client_core::account::AccountAvatarVersion>, client_core::ClientError> result,
                        std::uint64_t epoch, std::uint64_t list, ViewContext& cx) {
  // An answer from an earlier session leaves the cache alone, because batch_running may by now
  // belong to the new session's batch.
  if (!view.online || view.online->session_epoch != epoch) return;
  AvatarImageCache& cache = view.profiles->avatars;
  const bool again = std::exchange(cache.refresh_again, false);
  cache.batch_running = false;
  if (!result) {
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    const client_core::ClientError& error = result.error();
    if (error.kind() == client_core::ClientError::Kind::Status && error.status_code() == 404) {
      // A 404 does not count as a failure and sets no wait: a changed list may be asked as soon as
      // the spacing allows.
      cache.absent_list = list;
    } else {
      cache.batch_retry_at = retry_after(++cache.batch_failures, now_of(cx));
    }
    online::mark_sync_area_stale(view, cx, SyncArea::Avatars);
  } else {
    cache.batch_failures = 0;
    cache.batch_retry_at.reset();
    cache.absent_list.reset();
    // Accounts the answer leaves out keep their entries as they are; one listed without an avatar
    // id has its picture removed.
    for (const client_core::account::AccountAvatarVersion& version : *result) {
      load_missing_avatars(view, version.account_id, version.avatar_id.value_or(protocol::Uuid{}), cx);
    }
  }
  // After a failure this does not repeat the request at once, as the retry wait just set stops it.
  if (again) request_avatar_refresh(view, cx);
}

void apply_avatar_fetch(ChatPreview& view, std::expected<std::string, client_core::ClientError> result,
                        const protocol::Uuid& account, const protocol::Uuid& version, ViewContext& cx) {
  if (!view.online) return;
  const auto found = view.profiles->avatars.entries.find(account);
  // The entry may have been evicted, cleared or given another fetch since the request, and then
  // this answer has no owner.
  if (found == view.profiles->avatars.entries.end() || found->second.fetching_version != version) return;
  CachedAvatar& entry = found->second;
  // Cleared before any branch, which frees the fetch slot and lets load_missing_avatars start the
  // next download.
  entry.fetching_version = protocol::Uuid{};
  // If version A was being fetched when B became wanted, A's result is dropped here and the call
  // below starts B, or does nothing more if the photo was removed.
  if (entry.wanted_version != version) {
    load_missing_avatars(view, account, entry.wanted_version, cx);
    return;
  }
  if (!result) {
    if (online::end_session_on_auth_error(view, result.error(), cx)) return;
    const client_core::ClientError& error = result.error();
    if (error.kind() == client_core::ClientError::Kind::Status && error.status_code() == 404) {
      // No photo for this version: it is not asked again, a new one is.
      entry.absent_version = version;
      // With nothing wanted or loaded, a later report of no photo counts as no change.
      entry.wanted_version = protocol::Uuid{};
      release_picture(view, entry.loaded, cx);
      cx.notify();
    } else {
      // The older picture, if there is one, stays on show while the retry waits.
      entry.retry_at = retry_after(++entry.failures, now_of(cx));
    }
    return;
  }
  entry.failures = 0;
  entry.retry_at.reset();
  entry.absent_version = protocol::Uuid{};
  release_picture(view, entry.loaded, cx);
  // Bytes that are no picture within the limits leave the placeholder.
  if (auto picture = account_picture(*result)) entry.loaded.emplace(version, std::move(*picture));
  cx.notify();
}

namespace {

/// The own photo's download with its pictures built; a 404 is no photo.
runtime::Async<std::expected<std::optional<OwnPhotoPictures>, client_core::ClientError>> own_avatar_task(
    client_core::ApiClient api, client_core::session::Session session) {
  // Both parameters are taken by value, so the coroutine owns them while it is suspended.
  auto bytes = co_await client_core::account::fetch_own_avatar(std::move(api), std::move(session));
  if (!bytes) {
    const client_core::ClientError& error = bytes.error();
    if (error.kind() == client_core::ClientError::Kind::Status && error.status_code() == 404) co_return std::nullopt;
    co_return std::unexpected(std::move(bytes).error());
  }
  // g++12: the operand is a named local.
  auto pictures_task = own_photo_pictures_task(std::move(*bytes));
  co_return co_await std::move(pictures_task);
}

}  // namespace

void load_own_avatar(ChatPreview& view, ViewContext& cx) {
  // The callers run only while signed in.
  if (!avatar_signed_in(view)) return;
  // Numbers the downloads so that the latest wins: with 1 and 2 both running, only the answer to 2
  // is used, whichever arrives first.
  const std::uint64_t request = ++view.profiles->own_avatar_request;
  spawn_background(view, cx, own_avatar_task(view.online->http_client, *view.online->session),
                   [request](ChatPreview& root_view,
                             std::expected<std::optional<OwnPhotoPictures>, client_core::ClientError> pictures,
                             ViewContext& vcx) {
                     if (root_view.profiles->own_avatar_request != request) return;
                     if (!pictures) {
                       (void)online::end_session_on_auth_error(root_view, pictures.error(), vcx);
                       // Any failure leaves the photo now shown in place; only a successful answer
                       // without a photo can remove it.
                       return;
                     }
                     // No photo and nothing shown yet: nothing to remove.
                     if (!*pictures && !root_view.profiles->preview_profile) return;
                     show_own_photo(root_view, std::move(*pictures), vcx);
                   });
}

void clear_avatars(ChatPreview& view, ViewContext& cx) {
  AvatarImageCache& cache = view.profiles->avatars;
  // Each picture is released first, because replacing the cache alone would not tell the window to
  // drop the decoded frames. Fetches still running find no entry when they answer and are ignored.
  for (auto& [account, entry] : cache.entries) release_picture(view, entry.loaded, cx);
  cache = AvatarImageCache{};
}

}  // namespace veska::desktop::chat_preview::profiles
