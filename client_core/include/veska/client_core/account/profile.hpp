#pragma once

/// The signed-in account's own profile, its e-mail change, and other
/// people's profiles with their featured communities.

#include <expected>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "veska/client_core/connection/client_error.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/client_core/session/session.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"
#include "veska/runtime/awaitable.hpp"

namespace veska::client_core::account {

/// A community an account shows on its profile.
struct FeaturedServer {
  Uuid id;
  std::string name;
  std::string description;
  std::optional<Uuid> avatar_id;

  static const protocol::json::RecordDesc& json_record();
  [[nodiscard]] static std::expected<std::vector<FeaturedServer>, protocol::json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const FeaturedServer&, const FeaturedServer&) = default;
};


struct AccountProfile {
  Uuid account_id;
  std::string username;
  std::optional<std::string> email;
  std::string first_name;
  std::string last_name;
  std::string bio;
  std::optional<std::string> birthday;
  bool has_avatar = false;
  bool has_password = false;
  bool totp_enabled = false;
  std::vector<FeaturedServer> featured_servers;

  static const json::RecordDesc& json_record();
  friend bool operator==(const AccountProfile&, const AccountProfile&) = default;
};

/// The changes of a profile save; unset text fields are sent as null,
/// `birthday` and `featured_servers` only when set.
struct ProfileUpdate {
  std::optional<std::string> username;
  std::optional<std::string> first_name;
  std::optional<std::string> last_name;
  std::optional<std::string> bio;
  std::optional<std::string> birthday;
  std::optional<std::vector<Uuid>> featured_servers;
};

struct EmailChange {
  std::string new_email;
  /// The current password, or a current two-factor or backup code.
  std::optional<SecretText> current;
};

/// The own profile; another account's profile is refused (DifferentInstallation).
runtime::Async<std::expected<AccountProfile, ClientError>> fetch_profile(ApiClient api, session::Session session);
runtime::Async<std::expected<AccountProfile, ClientError>> update_profile(ApiClient api, session::Session session,
                                                                          ProfileUpdate update);
runtime::Async<std::expected<runtime::Clock::SteadyTime, ClientError>> change_email(ApiClient api, session::Session session,
                                                                                    EmailChange change);
/// Confirms the change with the mailed code. The answer must be the own
/// account's profile, as for fetch and update.
runtime::Async<std::expected<AccountProfile, ClientError>> confirm_email(ApiClient api, session::Session session,
                                                                         SecretText code);

/// The own profile and, when it has one, the own picture's bytes (a missing
/// picture, HTTP 404, gives none).
struct OwnProfile {
  AccountProfile profile;
  std::optional<std::string> picture;
};
runtime::Async<std::expected<OwnProfile, ClientError>> own_profile_load_task(ApiClient api, session::Session session);

/// Another account's public profile.
struct PeerProfile {
  std::optional<std::string> bio;
  std::optional<std::string> birthday;
  std::vector<Uuid> common_servers;

  static const json::RecordDesc& json_record();
  friend bool operator==(const PeerProfile&, const PeerProfile&) = default;
};

runtime::Async<std::expected<PeerProfile, ClientError>> fetch_peer_profile(ApiClient api, session::Session session,
                                                                           Uuid account_id);
/// At most three featured communities (Incompatible beyond).
runtime::Async<std::expected<std::vector<FeaturedServer>, ClientError>> fetch_profile_servers(ApiClient api,
                                                                                              session::Session session,
                                                                                              Uuid account_id);
/// Each featured community with its picture's bytes where one could be fetched.
using FeaturedWithPicture = std::pair<FeaturedServer, std::optional<std::string>>;
runtime::Async<std::expected<std::vector<FeaturedWithPicture>, ClientError>> profile_servers_task(ApiClient api,
                                                                                                 session::Session session,
                                                                                                 Uuid account_id);

}  // namespace veska::client_core::account
