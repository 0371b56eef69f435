// The single translation unit that compiles Boost.Asio (with its TLS layer)
// and Boost.Beast. Every user is built with BOOST_ASIO_SEPARATE_COMPILATION
// and BOOST_BEAST_SEPARATE_COMPILATION (public definitions of veska_asio), so
// the heavy implementation is compiled here once instead of in every source.

#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <random>

#include <boost/asio/impl/src.hpp>
#include <boost/asio/ssl/impl/src.hpp>

// Beast's own generator of the WebSocket frame masks is replaced below: in
// this Boost its ChaCha generator advances its block counter once per 16
// blocks, so each block of output comes 16 times over (256 masks hold 32
// distinct values), and a peer or a proxy could predict the masks a client
// uses. Defining the guard of its implementation file keeps it out, and the
// two functions it declares are defined here instead.
#define BOOST_BEAST_WEBSOCKET_DETAIL_PRNG_IPP
#include <boost/beast/src.hpp>

namespace boost::beast::websocket::detail {
namespace {

/// The masks of one thread, drawn from OpenSSL's cryptographically secure
/// generator a batch at a time (a call per mask would cost a lock each).
class MaskBatch {
 public:
  std::uint32_t next() {
    if (m_next == m_masks.size()) refill();
    return m_masks[m_next++];
  }

 private:
  void refill() {
    unsigned char bytes[sizeof m_masks];
    if (RAND_bytes(bytes, static_cast<int>(sizeof bytes)) != 1) {
      // OpenSSL could not seed itself: the system's own source (getrandom
      // on Linux) still gives unpredictable words, one call per mask.
      std::random_device device;
      for (auto& mask : m_masks) mask = device();
    } else {
      std::memcpy(m_masks.data(), bytes, sizeof bytes);
    }
    m_next = 0;
  }

  std::array<std::uint32_t, 256> m_masks{};
  std::size_t m_next = m_masks.size();
};

std::uint32_t next_mask() {
  thread_local MaskBatch batch;
  return batch.next();
}

}  // namespace

// Beast calls this only for seed_prng, which no code of the client uses: the
// masks above need no seed. Kept so the declaration stays defined.
std::uint32_t const* prng_seed(std::seed_seq* ss) {
  static const std::array<std::uint32_t, 8> seed = [ss] {
    std::array<std::uint32_t, 8> out{};
    if (ss != nullptr) ss->generate(out.begin(), out.end());
    return out;
  }();
  return seed.data();
}

// Both of Beast's choices (secure_prng true or false) get the secure masks.
generator make_prng(bool /*secure*/) { return &next_mask; }

}  // namespace boost::beast::websocket::detail
