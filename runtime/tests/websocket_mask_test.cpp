#include <gtest/gtest.h>

#include <cstdint>
#include <unordered_set>

#include <boost/beast/websocket/detail/prng.hpp>

namespace veska::runtime {
namespace {

// Every client frame is masked with a key of Beast's mask generator, which the
// compiled Beast of veska_asio takes from OpenSSL. Keys that repeat (Beast's
// own ChaCha generator gives each block 16 times) let a peer predict them.
TEST(WebSocketMasks, TenThousandMasksAreDistinct) {
  constexpr int k_masks = 10'000;
  for (const bool secure : {true, false}) {
    const auto generate = boost::beast::websocket::detail::make_prng(secure);
    std::unordered_set<std::uint32_t> seen;
    for (int i = 0; i < k_masks; ++i) seen.insert(generate());
    // Two of 10,000 random 32-bit words are equal with a chance of about 1 in
    // 86; two such pairs, about 1 in 15,000. Beast's own generator gives 625.
    EXPECT_GE(seen.size(), static_cast<std::size_t>(k_masks - 1)) << (secure ? "secure" : "fast");
  }
}

}  // namespace
}  // namespace veska::runtime
