/*
 * Checks, through tables and short sequences, the rules for input that the client tests locally:
 * invite links, active room lists, web links, attachments and the probe log. No server is
 * involved; each check is called directly on values built in the test. Most cases sit on either
 * side of a limit, so changing a limit means changing both neighbours. Only the probe log keeps
 * state, and its steps must run in the order written.
 */
#include <string>

#include <gtest/gtest.h>

#include "veska/client_core/connection/input_checks.hpp"
#include "veska/client_core/connection/probe_log.hpp"
#include "veska/client_core/dm/attachment.hpp"

namespace veska::client_core {
namespace {

const std::string k_code = "abcdefghij_-KLMNOP012A";  // 22 characters

// Only the base URL differs between the connections; the instance details stay at their defaults.
Connection at(std::string_view base_url) { return Connection{InstanceInfo{}, std::string(base_url)}; }

// A bare code is trimmed and must have exactly 22 allowed characters. A full link must also be
// https and belong to the connection's installation; scheme and host ignore case, while a trailing
// slash or a query is refused.
TEST(InviteLinks, Parse) {
  const std::string own = "https://chat.example.org/";
  // The cloud is reached at its API origin, but its invite links carry the site origin. The match
  // works one way only: a cloud connection accepts a site link, while a connection to the site
  // refuses a link with the API origin.
  const std::string cloud(default_cloud_api_origin());
  const std::string site(site_origin());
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
      // The whole error is compared, so a malformed code, a wrong origin and another installation
      // must stay distinct.
      EXPECT_EQ(got.error(), *c.error) << c.text;
    } else {
      ASSERT_TRUE(got.has_value()) << c.text << " " << got.error().debug();
      EXPECT_EQ(*got, k_code) << c.text;
    }
  }
  // Links are built by the same mapping: a cloud connection gives out the site origin, any other
  // one here its own base URL.
  EXPECT_EQ(invite_link(at(cloud), k_code), site + "i/" + k_code);
  EXPECT_EQ(invite_link(at(own), k_code), own + "i/" + k_code);
}

TEST(ActiveRooms, Limits) {
  // Pads the number to the 12 digits of the last UUID group, so 17 becomes ten zeros and `17`.
  // Different numbers give different room ids.
  const auto room = [](int id, std::size_t people) {
    ActiveRoom out;
    out.room_id = Uuid::parse("00000000-0000-4000-8000-" + std::string(12 - std::to_string(id).size(), '0') +
                              std::to_string(id)).value();
    out.participants.resize(people);
    return out;
  };
  const ClientError bad = ClientError::incompatible("Некорректный ответ сервера сообщества");
  std::vector<ActiveRoom> full;
  for (int i = 1; i <= 16; ++i) full.push_back(room(i, 256));
  EXPECT_TRUE(check_active_rooms(full).has_value());  // 4096 in all
  // Adds one person in a 17th room, which takes the list to 17 rooms and 4097 people.
  full.push_back(room(17, 1));
  EXPECT_EQ(check_active_rooms(full).error(), bad);
  // A listed room must have between 1 and 256 people and an id not seen before. An empty list is
  // fine, but an empty room is not.
  EXPECT_EQ(check_active_rooms({room(1, 0)}).error(), bad);
  EXPECT_EQ(check_active_rooms({room(1, 257)}).error(), bad);
  EXPECT_EQ(check_active_rooms({room(1, 1), room(1, 1)}).error(), bad);
  EXPECT_TRUE(check_active_rooms({}).has_value());
}

TEST(WebLinks, Recognised) {
  const struct {
    std::string text;
    bool link;
  } cases[] = {
      {"https://example.com/a?b#c", true}, {"HTTPS://example.com", true}, {"http://[::1]:8080/", true},
      {"http://", false},                  {"https:///x", false},          {"http://?x", false},
      {"http://#x", false},                {"ftp://example.com", false},   {"https://exa mple.com", false},
      {"https://example.com/\tx", false},  {"https://example.com/\xC2\xA0", false},
      {"https://example.com\\x", false},   {"example.com", false},         {"https://exa\xC2\x85mple.com", false},
  };
  // A link needs http or https in any case and a host that is not empty. Whitespace, control
  // characters and backslashes are refused anywhere, including the UTF-8 forms of U+00A0 (`C2 A0`)
  // and U+0085 (`C2 85`).
  for (const auto& c : cases) EXPECT_EQ(parse_web_link(c.text).has_value(), c.link) << c.text;
}

// The size may be up to 1073741824 bytes, 1 GiB. Names are limited to 240 bytes, not characters:
// 120 two-byte letters fit, while 239 plus one such letter makes 241. A waveform needs 48 samples
// and the voice media type, and an inline image needs a thumbnail.
TEST(AttachmentChecks, Rules) {
  const auto base = [] {
    Attachment a;
    a.name = "file.txt";
    a.size = 10;
    a.media_type = "text/plain";
    a.sha256 = std::string(64, 'A');
    return a;
  };
  const struct {
    void (*change)(Attachment&);
    bool valid;
  } cases[] = {
      {[](Attachment&) {}, true},
      {[](Attachment& a) { a.size = 1073741824; }, true},
      {[](Attachment& a) { a.size = 1073741825; }, false},
      {[](Attachment& a) { a.name.clear(); for (int i = 0; i < 120; ++i) a.name += "ж"; }, true},
      {[](Attachment& a) { a.name = std::string(239, 'x') + "ж"; }, false},
      {[](Attachment& a) { a.name = "..."; }, true},
      {[](Attachment& a) { a.name = ".."; }, false},
      {[](Attachment& a) { a.name = "a\xC2\xA0" "b"; }, true},
      {[](Attachment& a) { a.name = "a\xC2\x85" "b"; }, false},
      {[](Attachment& a) { a.name = "a/b"; }, false},
      {[](Attachment& a) { a.sha256 = std::string(63, 'a') + "g"; }, false},
      {[](Attachment& a) { a.waveform = std::vector<std::uint8_t>(48); a.media_type = "audio/vnd.veska.voice"; }, true},
      {[](Attachment& a) { a.waveform = std::vector<std::uint8_t>(48); a.media_type = "audio/ogg"; }, false},
      {[](Attachment& a) { a.waveform = std::vector<std::uint8_t>(47); a.media_type = "audio/vnd.veska.voice"; }, false},
      {[](Attachment& a) { a.inline_image = true; }, false},
      {[](Attachment& a) { a.inline_image = true; a.thumbnail = true; }, true},
      {[](Attachment& a) { a.inline_image = false; }, true},
  };
  int index = 0;
  for (const auto& c : cases) {
    // Each case changes a fresh valid attachment, so a refusal comes from that one change.
    Attachment a = base();
    c.change(a);
    EXPECT_EQ(a.is_valid(), c.valid) << "case " << index++;
  }
}

TEST(ProbeLog, Append) {
  ProbeMessageLog log;
  EXPECT_EQ(log.append(std::string(16384, 'a')).value(), 0U);
  // The length is checked before trimming: with the leading space the text has 16385 bytes and is
  // refused, although the trimmed text would fit.
  EXPECT_EQ(log.append(" " + std::string(16384, 'a')).error(), ProbeLogError::TooLong);
  EXPECT_EQ(log.append(" \n \r\n").error(), ProbeLogError::Empty);
  // The two refused texts used up no id, so this one gets 1. Only the ends are trimmed; the two
  // inner spaces stay.
  EXPECT_EQ(log.append("  a  b \n").value(), 1U);
  EXPECT_EQ(log.entries().back().text, "a  b");
  EXPECT_TRUE(log.entries().back().flagged);
  // Adds `k_max_entries` - 1 messages to the two already held, one more than fits. The oldest, id
  // 0, is dropped, which leaves id 1 in front.
  for (std::size_t i = 2; i <= ProbeMessageLog::k_max_entries; ++i) ASSERT_TRUE(log.append("x").has_value());
  EXPECT_EQ(log.entries().size(), ProbeMessageLog::k_max_entries);
  EXPECT_EQ(log.entries().front().id, 1U);
  // Ids must not wrap round to 0, so with the next id at the largest value the log refuses to
  // append.
  log.set_next_id(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(log.append("x").error(), ProbeLogError::IdsExhausted);
  EXPECT_EQ(probe_log_error_text(ProbeLogError::HistoryFull), "Превышен предел тестовой истории");
  EXPECT_EQ(probe_log_error_text(ProbeLogError::Empty), "Введите сообщение");
}

}  // namespace
}  // namespace veska::client_core
