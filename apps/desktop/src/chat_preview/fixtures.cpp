/*
 * Builds the example chats, communities and rooms shown by the preview, as plain in-memory data.
 * Direct chats go in first, then communities, then rooms, because a room is added to an existing
 * community and also appends a chat of its own. A room and its chat refer to each other by index,
 * so the order of insertion fixes those links.
 */
#include "veska/desktop/chat_preview/fixtures.hpp"

#include <utility>

#include "veska/base/verify.hpp"

namespace veska::desktop::chat_preview {
namespace {

// Authorship is decided by name alone: a message is the user's own exactly when its author equals
// k_own_example_name.
ExampleMessage from(std::string_view author, std::string_view text) {
  return ExampleMessage{std::string(author), author == k_own_example_name, std::string(text)};
}

ExampleMessage own(std::string_view text) { return from(k_own_example_name, text); }

ExampleChat conversation(std::string_view title, std::vector<ExampleMessage> messages) {
  ExampleChat chat;
  chat.title = std::string(title);
  chat.messages = std::move(messages);
  return chat;
}

ExampleChat saved_messages(std::vector<ExampleMessage> messages) {
  ExampleChat chat = conversation(k_saved_messages_title, std::move(messages));
  chat.favourites = true;
  return chat;
}

}  // namespace

// The member's name fills both of the first two fields of its entry, and the owner role goes to
// whichever member equals the owner argument. If that name is not among the members, nobody gets
// the role.
CommunityEntry build_local_community(std::string name, std::string description,
                                     const std::vector<std::string>& members, std::string_view owner,
                                     std::vector<std::string> categories) {
  CommunityEntry community;
  community.name = std::move(name);
  community.description = std::move(description);
  for (const auto& member : members) {
    community.members.push_back(MemberEntry{member, member, member == k_own_example_name,
                                            member == owner ? k_role_owner : k_role_member, std::nullopt, {}});
  }
  // Runs after the member list is filled, since it works on the members already present.
  community.index_own_member();
  // Positions follow the order given: three categories get 0, 1 and 2. The ids are only default
  // values, one per category, so the three vectors keep equal length. Both sizes are read before
  // the names are moved away.
  for (std::size_t i = 0; i < categories.size(); ++i) community.category_positions.push_back(static_cast<std::int32_t>(i));
  community.category_ids.resize(categories.size());
  community.categories = std::move(categories);
  return community;
}

// The community argument must be a valid index, which is verified. The category is an index into
// that community's categories, or empty for a room outside them, and is not checked here.
void add_example_room(ExampleData& data, std::size_t community, std::optional<std::size_t> category,
                    std::string name, bool voice, std::string topic, std::vector<ExampleMessage> messages) {
  VESKA_VERIFY(community < data.communities.size());
  CommunityEntry& owner = data.communities[community];
  // Both indexes are taken before anything is appended, so they name the slots the new room and
  // chat are about to fill. With four chats present and no rooms yet, the room gets index 0 and
  // its chat index 4.
  const std::size_t room_index = owner.rooms.size();
  const std::size_t chat_index = data.chats.size();

  ExampleChat chat;
  chat.kind = ExampleChatKind::Room;
  chat.room = RoomLink{community, room_index};
  chat.title = name;
  chat.messages = std::move(messages);
  // A voice room is closed for writing on both sides: here in the chat and below in the room
  // entry. The two flags have to agree.
  chat.may_write = !voice;
  data.chats.push_back(std::move(chat));

  RoomEntry room;
  room.category = category;
  room.chat_index = chat_index;
  room.voice = voice;
  room.kind = voice ? k_room_voice : k_room_text;
  room.topic = std::move(topic);
  room.writable = !voice;
  owner.rooms.push_back(std::move(room));
}

ExampleData example_data(bool full) {
  ExampleData data;
  // The short form holds just an empty saved-messages chat, with no contacts or communities.
  if (!full) {
    data.chats.push_back(saved_messages({}));
    return data;
  }
  const std::string a(k_contact_a), b(k_contact_b), c(k_contact_c), d(k_contact_d), me(k_own_example_name);

  data.chats.push_back(saved_messages({
      own("Идеи и заметки для себя."),
      own("Сохранить ссылку, записать мысль, вернуться позже."),
  }));
  data.chats.push_back(conversation(a, {
      from(a, "Привет! Как прошёл день?"),
      own("Привет! Всё хорошо. Заканчиваю дела."),
      from(a, "Давай вечером созвонимся?"),
      from(a, "Может, позовём ещё Марию и Дмитрия?"),
      own("Да, буду после семи. Напиши, когда соберётесь."),
      from(a, "Договорились. We can discuss everything then."),
  }));
  data.chats.push_back(conversation(b, {
      from(b, "Привет! Я подготовила список вопросов."),
      own("Отлично, обсудим вечером."),
      from(b, "Первое — расписание.\nВторое — материалы для встречи.\nТретье — кто сможет участвовать."),
  }));
  data.chats.push_back(conversation(c, {
      from(c, "Я немного задержусь, но обязательно подключусь."),
      own("Хорошо, будем на связи."),
  }));

  // The user is an ordinary member here, while in the next community the user is the owner, so
  // both roles are represented. The third category stays without rooms.
  data.communities.push_back(build_local_community("Вечерний клуб", "Игры, встречи и разговоры", {me, a, b, c}, a,
                                                   {"Общение", "Голосовые", "Архив"}));
  data.communities.push_back(
      build_local_community("Мастерская", "Идеи и совместные проекты", {me, b, d}, me, {"Проекты", "Голосовые"}));
  // Covers the empty case: no categories and no rooms, and the user is the only member.
  data.communities.push_back(build_local_community("Новая команда", "Сервер без каналов", {me}, me, {}));

  add_example_room(data, 0, std::nullopt, "объявления", false, "Важные новости клуба",
                 {from(a, "В субботу собираемся в семь. Расписание обсудим в общем канале.")});
  // The announcements are read by everyone and written by nobody here.
  data.chats.back().may_write = false;
  // Both back() calls reach the room added just above, so they must stay directly after it and
  // before the next room.
  data.communities[0].rooms.back().writable = false;
  add_example_room(data, 0, 0, "общий", false, "Для повседневных разговоров",
                 {
                     from(a, "Всем привет! Кто сегодня с нами?"),
                     from(b, "Я буду к семи. Давайте выберем игру заранее."),
                     own("Отлично, я тоже присоединюсь."),
                     from(c, "Можно начать с пары коротких матчей."),
                     from(c, "А потом обсудим планы на выходные."),
                 });
  add_example_room(data, 0, 0, "планы-на-выходные-и-совместные-встречи", false, "Предложения и расписание встреч", {});
  add_example_room(data, 0, 1, "Гостиная", true, "Свободное общение", {});
  add_example_room(data, 0, 1, "Командная", true, "Для игры своей командой", {});
  // Room indexes start again at 0 in this community, while chat indexes run on: four direct chats
  // and five rooms precede it, so this room's chat has index 9.
  add_example_room(data, 1, std::nullopt, "общий", false, "Новости мастерской",
                 {
                     from(b, "Привет! Здесь обсудим идеи для нового проекта."),
                     from(d, "Подготовлю материалы к завтрашней встрече."),
                 });
  add_example_room(data, 1, 0, "идеи", false, "Идеи, ссылки и заметки", {});
  add_example_room(data, 1, 1, "Обсуждение", true, "Встречи команды", {});
  return data;
}

PreviewProfile local_example_account() {
  // "example.invalid" is reserved: mail to it can never leave the machine.
  return PreviewProfile{.username = "veska_demo", .email = "veska_demo@example.invalid"};
}

}  // namespace veska::desktop::chat_preview
