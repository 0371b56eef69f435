/*
 * Checks which texts count as web links, then drives one ProbeMessageLog through its limits. The
 * log steps share state and depend on their order, because the ids and the entry count carry over
 * from one append to the next.
 */
#include <string>

#include <gtest/gtest.h>

#include "veska/client_core/connection/probe_log.hpp"
#include "veska/protocol/url.hpp"

namespace veska::client_core {
namespace {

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
  for (const auto& c : cases) EXPECT_EQ(protocol::parse_web_link(c.text).has_value(), c.link) << c.text;
}

TEST(ProbeLog, Append) {
  ProbeMessageLog log;
  EXPECT_EQ(log.append(std::string(16384, 'a')).value(), 0U);
  // The 16385 characters would trim to an allowed 16384, so the length is measured before
  // trimming. Refused texts use up no id: the next success gets 1.
  EXPECT_EQ(log.append(" " + std::string(16384, 'a')).error(), ProbeLogError::TooLong);
  EXPECT_EQ(log.append(" \n \r\n").error(), ProbeLogError::Empty);
  EXPECT_EQ(log.append("  a  b \n").value(), 1U);
  EXPECT_EQ(log.entries().back().text, "a  b");
  EXPECT_TRUE(log.entries().back().flagged);
  // Ids 0 and 1 exist already, so the loop appends one entry more than fits. The oldest is
  // dropped, which leaves id 1 in front.
  for (std::size_t i = 2; i <= ProbeMessageLog::k_max_entries; ++i) ASSERT_TRUE(log.append("x").has_value());
  EXPECT_EQ(log.entries().size(), ProbeMessageLog::k_max_entries);
  EXPECT_EQ(log.entries().front().id, 1U);
  log.set_next_id(std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(log.append("x").error(), ProbeLogError::IdsExhausted);
  EXPECT_EQ(probe_log_error_text(ProbeLogError::HistoryFull), "Превышен предел тестовой истории");
  EXPECT_EQ(probe_log_error_text(ProbeLogError::Empty), "Введите сообщение");
}

}  // namespace
}  // namespace veska::client_core
