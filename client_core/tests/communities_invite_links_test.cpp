/*
 * Checks the parsing and writing of invitation links, and the limits on a list of active rooms,
 * all without a server. The link cases pair a connection with pasted text, because one and the
 * same link can be right for one installation and refused for another. A good link comes back as
 * its bare code, and writing that code for a connection gives a full link again. The room cases
 * build lists in memory that sit on a limit or just past it.
 */
#include "veska/client_core/communities/invite_links.hpp"

#include <string>

#include <gtest/gtest.h>

#include "veska/client_core/communities/voice_occupancy.hpp"

namespace veska::client_core::communities {
namespace {

const std::string k_code = "abcdefghij_-KLMNOP012A";  // 22 characters

Connection at(std::string_view base_url) { return Connection{InstanceInfo{}, std::string(base_url)}; }

TEST(InviteLinks, Parse) {
  const std::string own = "https://chat.example.org/";
  const std::string cloud(default_cloud_api_origin());
  const std::string site(site_origin());
  // A bare code is trimmed of white space and then needs exactly 22 characters of the right kind:
  // 21, 23 or a `!` are refused. Scheme and host ignore case, but a trailing slash or a query is
  // not stripped.
  const struct {
    std::string connection;
    std::string text;
    std::optional<ClientError> error;
  } cases[] = {
      {own, " \n" + k_code + "\t", std::nullopt},
      {own, k_code.substr(1), ClientError::incompatible("Проверьте ссылку-приглашение")},
      {own, k_code + "x", ClientError::incompatible("Проверьте ссылку-приглашение")},
      {own, k_code.substr(1) + "!", ClientError::incompatible("Проверьте ссылку-приглашение")},
      {own, "HTTPS://Chat.Example.org/i/" + k_code, std::nullopt},
      {own, own + "i/" + k_code + "/", ClientError::incompatible("Проверьте ссылку-приглашение")},
      {own, own + "i/" + k_code + "?x=1", ClientError::incompatible("Проверьте ссылку-приглашение")},
      {own, "chat.example.org/i/" + k_code, ClientError::origin()},
      {own, "http://chat.example.org/i/" + k_code, ClientError::origin()},
      {own, "https://other.example.org/i/" + k_code, ClientError::different_installation()},
      {cloud, site + "i/" + k_code, std::nullopt},
      {own, site + "i/" + k_code, ClientError::different_installation()},
      {site, cloud + "i/" + k_code, ClientError::different_installation()},
  };
  for (const auto& c : cases) {
    auto got = parse_invite_link(at(c.connection), c.text);
    if (c.error) {
      ASSERT_FALSE(got.has_value()) << c.text;
      EXPECT_EQ(got.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << " " << got.error().debug();
      EXPECT_EQ(*got, k_code) << c.text;
    }
  }
  // A cloud connection uses the API origin, yet its links carry the site origin.
  EXPECT_EQ(invite_link(at(cloud), k_code), site + "i/" + k_code);
  EXPECT_EQ(invite_link(at(own), k_code), own + "i/" + k_code);
}

TEST(ActiveRooms, Limits) {
  const auto room = [](int id, std::size_t people) {
    communities::ActiveRoom out;
    // Zeros pad the number to the 12 digits of the last UUID group: 17 gives ten zeros and `17`.
    out.room_id = Uuid::parse("00000000-0000-4000-8000-" + std::string(12 - std::to_string(id).size(), '0') +
                              std::to_string(id)).value();
    out.participants.resize(people);
    return out;
  };
  const ClientError bad = ClientError::incompatible("Некорректный ответ сервера сообщества");
  std::vector<communities::ActiveRoom> full;
  for (int i = 1; i <= 16; ++i) full.push_back(room(i, 256));
  EXPECT_TRUE(check_active_rooms(full).has_value());  // 4096 in all
  // One more person makes 4097, in a 17th room.
  full.push_back(room(17, 1));
  EXPECT_EQ(check_active_rooms(full).error(), bad);
  // A listed room needs at least one participant, while a list of no rooms is fine.
  EXPECT_EQ(check_active_rooms({room(1, 0)}).error(), bad);
  EXPECT_EQ(check_active_rooms({room(1, 257)}).error(), bad);
  EXPECT_EQ(check_active_rooms({room(1, 1), room(1, 1)}).error(), bad);
  EXPECT_TRUE(check_active_rooms({}).has_value());
}

}  // namespace
}  // namespace veska::client_core::communities
