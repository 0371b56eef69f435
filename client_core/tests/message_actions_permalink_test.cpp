#include "veska/client_core/message_actions/permalink.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using test::k_a;
using test::k_b;

TEST(Permalink, RoundTripsThreadReferences) {
  const Uuid one = Uuid::parse(k_a).value();
  const Uuid two = Uuid::parse(k_b).value();
  const ForwardThread threads[] = {ForwardThread::dm(DmKey::create(two, one).value()), ForwardThread::room(one)};
  for (const auto& thread : threads) {
    const std::string url = message_link_url("https://veska.example/", thread, two);
    constexpr std::string_view k_base = "https://veska.example";
    ASSERT_TRUE(url.starts_with(k_base)) << url;
    EXPECT_EQ(parse_message_link(std::string_view(url).substr(k_base.size())), (MessagePermalink{thread, two})) << url;
  }
  EXPECT_EQ(message_link_url("https://veska.example", ForwardThread::room(one), two),
            "https://veska.example/m/room/" + std::string(k_a) + "/" + std::string(k_b));
  EXPECT_EQ(parse_message_link("/m/room/" + std::string(k_a) + "/" + std::string(test::k_nil)), std::nullopt);
}

}  // namespace
}  // namespace veska::client_core
