#pragma once

/// The local example data: the chats and communities a view built without a
/// server shows, compiled into the program, and the two builders that turn
/// it into records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/records.hpp"

namespace veska::desktop::chat_preview {

/// The user's own name in the example data.
inline constexpr std::string_view k_own_example_name = "Вы";
/// The four sample contacts, A to D.
inline constexpr std::string_view k_contact_a = "Алексей";
inline constexpr std::string_view k_contact_b = "Мария";
/// Always shown inactive.
inline constexpr std::string_view k_contact_c = "Дмитрий";
inline constexpr std::string_view k_contact_d = "Ольга";
inline constexpr std::string_view k_saved_messages_title = "Избранное";

struct ExampleMessage {
  std::string author;
  bool outgoing = false;
  std::string text;
};

enum class ExampleChatKind : std::uint8_t { Chat = 0, Room = 1 };

/// One chat of the example data, in the order of `ChatPreview::chats`.
struct ExampleChat {
  ExampleChatKind kind = ExampleChatKind::Chat;
  std::optional<RoomLink> room;
  std::string title;
  std::vector<ExampleMessage> messages;
  bool favourites = false;
  bool may_write = true;
};

struct ExampleData {
  std::vector<ExampleChat> chats;
  std::vector<CommunityEntry> communities;
};

/// A local community: members named by display name, the owner by name, the
/// user ("Вы") marked as self, categories in order.
[[nodiscard]] CommunityEntry build_local_community(std::string name, std::string description,
                                                   const std::vector<std::string>& members, std::string_view owner,
                                                   std::vector<std::string> categories);

/// Appends room N of `community` and its chat record, linked both ways.
void add_example_room(ExampleData& data, std::size_t community, std::optional<std::size_t> category,
                    std::string name, bool voice, std::string topic, std::vector<ExampleMessage> messages);

/// The full example (`full`) or only the empty saved-messages chat.
[[nodiscard]] ExampleData example_data(bool full);
/// The profile the own-profile view starts from before the signed-in
/// account's arrives: "veska_demo", everything else empty, an address that
/// can never be delivered to. A fresh record every call.
[[nodiscard]] PreviewProfile local_example_account();

}  // namespace veska::desktop::chat_preview
