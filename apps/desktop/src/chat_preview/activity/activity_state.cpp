#include "veska/desktop/chat_preview/activity_state.hpp"
#include "veska/desktop/chat_preview/activity/activity_refresh.hpp"

#include <algorithm>
#include <span>
#include <utility>

#include "veska/base/text.hpp"
#include "veska/imaging/image.hpp"
#include "veska/protocol/base64.hpp"

namespace veska::desktop::activity {

namespace {

constexpr std::int64_t k_unix_epoch_file_time = 116'444'736'000'000'000;
constexpr std::int64_t k_file_ticks_per_ms = 10'000;

void drop_icon(const std::optional<quirn::ImageSource>& icon, const chat_rules::ImageDropper& drop_image) {
  if (icon && drop_image) drop_image(icon->id());
}

}  // namespace

void ActivityState::set_current(const OwnActivity* activity, std::int64_t now_ms,
                                const chat_rules::ImageDropper& drop_image) {
  std::optional<CurrentActivity> old = std::move(current);
  current.reset();
  const std::optional<std::string> text = activity != nullptr ? activity->icon_png : std::nullopt;
  std::optional<quirn::ImageSource> icon;
  if (text == shown_icon_text) {
    if (old) icon = std::move(old->icon);
  } else {
    if (old) drop_icon(old->icon, drop_image);
    shown_icon_text = text;
    // A text that is no 32 × 32 PNG stays remembered: it is not decoded again.
    if (text) icon = chat_rules::decode_activity_icon(*text);
  }
  if (activity == nullptr) {
    drop_icon(icon, drop_image);
    shown_icon_text.reset();
    return;
  }
  CurrentActivity shown{activity->name, activity->is_game, 0, std::move(icon), activity->abbreviation};
  if (activity->started_at) {
    const std::int64_t start_ms =
        (static_cast<std::int64_t>(*activity->started_at) - k_unix_epoch_file_time) / k_file_ticks_per_ms;
    // A start ahead of the clock has no elapsed time.
    if (start_ms <= now_ms) shown.started_at_ms = start_ms;
  }
  current = std::move(shown);
}

void release_scope_icons(ScopeActivities& scope, const chat_rules::ImageDropper& drop_image) {
  chat_rules::release_icon_images(scope.icons, drop_image);
  scope.icons_decoded_at.clear();
  scope.peers.clear();
  scope.presence.clear();
  scope.names_shown.clear();
}

void ActivityState::reset(const chat_rules::ImageDropper& drop_image) {
  set_current(nullptr, 0, drop_image);
  for (auto& [identity, scope] : scopes) release_scope_icons(scope, drop_image);
  *this = ActivityState{};
}

ScopeActivities* ActivityState::find_scope(const ScopeIdentity& identity) {
  for (auto& [key, scope] : scopes) {
    if (key == identity) return &scope;
  }
  return nullptr;
}

const ScopeActivities* ActivityState::scope_of(const client_core::session::Session& session) const {
  const ScopeIdentity identity = session.account_key();
  for (const auto& [key, scope] : scopes) {
    if (key != identity) continue;
    const protocol::Uuid& session_id = session.identity().session_id;
    return !scope.session_id.is_nil() && scope.session_id == session_id ? &scope : nullptr;
  }
  return nullptr;
}

void forget_published_activity(ActivityState& state, const PresencePublished& published) {
  if (!published.drops_activity || published.session == nullptr) return;
  ScopeActivities* scope = state.find_scope(published.session->account_key());
  if (scope == nullptr) return;
  const protocol::Uuid& session_id = published.session->identity().session_id;
  if (scope->session_id.is_nil() || scope->session_id != session_id) return;
  scope->published.reset();
  state.last_request_start.reset();
}

std::optional<std::string> own_icon_text(const platform::activity::IconBuffer& pixels) {
  if (!pixels) return std::nullopt;
  // The probe gives red, green, blue, alpha; the encoder takes blue first.
  std::vector<std::uint8_t> bgra(pixels->begin(), pixels->end());
  for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) std::swap(bgra[i], bgra[i + 2]);
  auto png = imaging::encode_png(bgra, 32, 32);
  if (!png || png->size() > k_own_icon_png_limit) return std::nullopt;
  return protocol::encode_base64(std::string_view(reinterpret_cast<const char*>(png->data()), png->size()));
}

std::shared_ptr<const OwnActivity> own_activity_of(const platform::activity::DetectedProgram& program) {
  if (base::trim_white_space(program.name).empty()) return nullptr;
  auto own = std::make_shared<OwnActivity>();
  own->name = program.name;
  own->abbreviation = program.short_name;
  own->icon_png = own_icon_text(program.icon);
  if (program.started_at && *program.started_at >= 0) own->started_at = static_cast<std::uint64_t>(*program.started_at);
  own->is_game = program.identity.kind != platform::activity::ProgramKind::Absent;
  return own;
}

}  // namespace veska::desktop::activity
