/*
 * Checks that a link to a message can be built and read back for both direct and room threads.
 * `message_link_url` takes the site's base address, while `parse_message_link` takes only the
 * path, so the test cuts the base off in between.
 */
#include "veska/client_core/message_actions/permalink.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using protocol::DmKey;
using protocol::Uuid;

using test::k_a;
using test::k_b;

TEST(Permalink, RoundTripsThreadReferences) {
  const Uuid one = Uuid::parse(k_a).value();
  const Uuid two = Uuid::parse(k_b).value();
  const message_actions::ForwardThread threads[] = {message_actions::ForwardThread::dm(DmKey::create(two, one).value()), message_actions::ForwardThread::room(one)};
  for (const auto& thread : threads) {
    // The base ends in a slash here and has none in the check further down; both must be accepted.
    const std::string url = message_actions::message_link_url("https://veska.example/", thread, two);
    constexpr std::string_view k_base = "https://veska.example";
    // Has to stop the test on failure: the `substr` below throws if the link is shorter than the
    // base.
    ASSERT_TRUE(url.starts_with(k_base)) << url;
    EXPECT_EQ(message_actions::parse_message_link(std::string_view(url).substr(k_base.size())), (message_actions::MessagePermalink{thread, two})) << url;
  }
  EXPECT_EQ(message_actions::message_link_url("https://veska.example", message_actions::ForwardThread::room(one), two),
            "https://veska.example/m/room/" + std::string(k_a) + "/" + std::string(k_b));
  // A nil message id makes the whole link unreadable, even though the room part is valid.
  EXPECT_EQ(message_actions::parse_message_link("/m/room/" + std::string(k_a) + "/" + std::string(test::k_nil)), std::nullopt);
}

}  // namespace
}  // namespace veska::client_core
