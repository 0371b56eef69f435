#pragma once

/// The records of joining a community, of its deletion lifecycle and of a
/// room's read report.

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "veska/client_core/communities/guild.hpp"
#include "veska/client_core/connection/secret_text.hpp"
#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json_record.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::client_core::communities {

/// The answer of a join by invitation: the joined community and the room the
/// invitation leads to, if any. The key "room_id" belongs to this record
/// (twice is refused); every other key is kept, in order, and read as a
/// `Guild` with that record's own rules.
struct JoinedGuild {
  Guild guild;
  std::optional<protocol::Uuid> room_id;

  [[nodiscard]] static std::expected<JoinedGuild, protocol::json::ReadError> deserialize(std::string_view text);
  friend bool operator==(const JoinedGuild&, const JoinedGuild&) = default;
};

/// Which lifecycle step: written "delete" or "restore" in paths.
enum class GuildLifecycleAction : std::uint8_t { Delete, Restore };

[[nodiscard]] std::string_view lifecycle_word(GuildLifecycleAction action) noexcept;

/// The proof of the acting user's identity that confirms a lifecycle step.
/// Its texts are secrets: they go into the request body only, and that body
/// is wiped once sent.
struct LifecycleProof {
  enum class Method : std::uint8_t { Authenticator, Email, Password };

  static LifecycleProof authenticator(SecretText code);
  /// `challenge` is the one the code request answered.
  static LifecycleProof email(std::string challenge, SecretText code, std::optional<SecretText> password);
  static LifecycleProof password_only(SecretText password);

  /// The compact body, members in their fixed order, written into a buffer
  /// that never moves; the proof's own texts are wiped.
  [[nodiscard]] std::string take_body();

  Method method = Method::Password;
  std::string challenge;
  SecretText code;
  std::optional<SecretText> password;
};

/// The answer of a lifecycle step: when the community goes (none when no
/// deletion is scheduled) and its revision after the step (required,
/// canonical decimal text). Other keys are ignored.
struct GuildLifecycleState {
  std::optional<std::int64_t> delete_at_ms;
  protocol::Position revision;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const GuildLifecycleState&, const GuildLifecycleState&) = default;
};

/// A room's read report, sent and answered: {"position":"…"}.
struct MarkRead {
  protocol::Position position;

  static const protocol::json::RecordDesc& json_record();
  friend bool operator==(const MarkRead&, const MarkRead&) = default;
};

}  // namespace veska::client_core::communities
