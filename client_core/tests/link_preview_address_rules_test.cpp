/*
 * Checks two judgements against tables of inputs and expected answers: is_public_address for
 * numeric addresses and is_previewable_url for URL text. The address tables go through address_of,
 * which borrows the URL host parser to turn text into a runtime::IpAddress, so these cases depend
 * on that parser too. The URL table passes its text straight in. No server, clock or resolver is
 * involved, and the tests share no state, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <string_view>

#include "veska/client_core/link_preview/fetch.hpp"

namespace veska::client_core::link_preview {
namespace {

// An address written in the form the URL parser reads ("1.2.3.4", "::1").
runtime::IpAddress address_of(std::string_view text) {
  const bool v6 = text.find(':') != std::string_view::npos;
  // The host parser wants IPv6 in brackets, as in a URL: "::1" is parsed as "[::1]". value()
  // presumes success, so a table entry must be a well-formed literal.
  const auto host = protocol::Host::parse(v6 ? "[" + std::string(text) + "]" : std::string(text)).value();
  return v6 ? runtime::IpAddress::v6(host.ipv6()) : runtime::IpAddress::v4(host.ipv4());
}

TEST(LinkPreviewAddressRules, PublicAddresses) {
  const struct {
    std::string_view address;
    bool open;
  } cases[] = {
      // Each closed IPv4 block, at both of its edges, and the addresses just outside.
      {"0.0.0.0", false}, {"0.255.255.255", false}, {"1.0.0.0", true}, {"1.2.3.4", true},
      {"9.255.255.255", true}, {"10.0.0.0", false}, {"10.255.255.255", false}, {"11.0.0.0", true},
      {"100.63.255.255", true}, {"100.64.0.0", false}, {"100.127.255.255", false}, {"100.128.0.0", true},
      {"126.255.255.255", true}, {"127.0.0.0", false}, {"127.255.255.255", false}, {"128.0.0.0", true},
      {"169.253.255.255", true}, {"169.254.0.0", false}, {"169.254.255.255", false}, {"169.255.0.0", true},
      {"172.15.255.255", true}, {"172.16.0.0", false}, {"172.31.255.255", false}, {"172.32.0.0", true},
      {"191.255.255.255", true}, {"192.0.0.0", false}, {"192.0.0.255", false}, {"192.0.1.0", true},
      {"192.0.2.0", false}, {"192.0.2.255", false}, {"192.0.3.0", true},
      {"192.167.255.255", true}, {"192.168.0.0", false}, {"192.168.255.255", false}, {"192.169.0.0", true},
      {"198.17.255.255", true}, {"198.18.0.0", false}, {"198.19.255.255", false}, {"198.20.0.0", true},
      {"198.51.99.255", true}, {"198.51.100.0", false}, {"198.51.100.255", false}, {"198.51.101.0", true},
      {"203.0.112.255", true}, {"203.0.113.0", false}, {"203.0.113.255", false}, {"203.0.114.0", true},
      {"223.255.255.255", true}, {"224.0.0.0", false}, {"239.255.255.255", false},
      {"240.0.0.0", false}, {"255.255.255.255", false},
      // IPv6, mapped and NAT64 forms judged as IPv4.
      {"::ffff:127.0.0.1", false}, {"::ffff:1.2.3.4", true},
      {"64:ff9b::a00:1", false}, {"64:ff9b::102:304", true},
      {"64:ff9b:1::a00:1", false}, {"64:ff9b:1::102:304", true},
      {"2001:db8::1", false}, {"2001:db9::1", true}, {"ff02::1", false}, {"feff::1", false},
      {"::", false}, {"::1", false}, {"::2", false}, {"fe80::1", false}, {"fe7f::1", true},
      {"fc00::1", false}, {"fdff::1", false}, {"fe00::1", true}, {"2002:7f00::1", false},
      {"::7f00:1", false}, {"2a00:1450::1", true},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the streamed address tells which row
  // failed.
  for (const auto& c : cases) EXPECT_EQ(is_public_address(address_of(c.address)), c.open) << c.address;
}

// Forms that carry an IPv4 address are judged by it, whichever address they
// wrap; the discard block is closed at both edges and open just past them.
TEST(LinkPreviewAddressRules, EmbeddedIpv4AndDiscardAddresses) {
  const struct {
    std::string_view address;
    bool open;
  } cases[] = {
      // IPv4-compatible (::/96).
      {"::127.0.0.1", false}, {"::10.1.2.3", false}, {"::192.168.0.1", false}, {"::169.254.169.254", false},
      {"::1.2.3.4", true}, {"::8.8.8.8", true}, {"::1:0:0", true},
      // 6to4 (2002::/16): the IPv4 address is in the second and third groups.
      {"2002:7f00:1::", false}, {"2002:a00:1::1", false}, {"2002:c0a8:101::1", false},
      {"2002:a9fe:a9fe::1", false}, {"2002:e000:1::", false}, {"2002:102:304::1", true},
      {"2002:808:808:1::1", true}, {"2003:7f00:1::", true},
      // Discard-only (100::/64).
      {"100::", false}, {"100::1", false}, {"100::ffff:ffff:ffff:ffff", false}, {"100:0:0:1::", true},
      {"101::1", true}, {"ff::1", true},
  };
  for (const auto& c : cases) EXPECT_EQ(is_public_address(address_of(c.address)), c.open) << c.address;
}

TEST(LinkPreviewAddressRules, PreviewableUrls) {
  // The judgement rests on the text alone; news.example passes without a lookup. Numeric hosts are
  // judged after parsing: 0x7f.1 and 2130706433 (127 * 2^24 + 1) both mean 127.0.0.1. IPv6
  // literals are refused even when public, as with [2a00:1450::1], which the address table above
  // calls open.
  const struct {
    std::string_view url;
    bool previewable;
  } cases[] = {
      {"https://news.example/a", true},
      {"HTTP://News.Example/", true},
      {"https://news.example:8443/", true},
      {"http://1.2.3.4/x", true},
      {"https://новости.example/", true},
      {"ftp://news.example/", false},
      {"wss://news.example/", false},
      {"news.example/a", false},
      {"https://user@news.example/", false},
      {"https://:secret@news.example/", false},
      {"https://localhost/", false},
      {"https://LOCALHOST:8080/", false},
      {"https://a.localhost/", false},
      {"http://printer.local/", false},
      {"https://a.b.internal/", false},
      {"https://news.example./", false},
      {"https://intranet/", false},
      {"https://127.0.0.1/x", false},
      {"https://0x7f.1/", false},
      {"https://2130706433/", false},
      {"https://10.1.2.3/", false},
      {"https://192.168.0.10/", false},
      {"https://169.254.169.254/latest", false},
      {"https://100.64.0.1/", false},
      {"https://[::1]/", false},
      {"https://[2a00:1450::1]/", false},
      {"https://[::ffff:1.2.3.4]/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_previewable_url(c.url), c.previewable) << c.url;
}

}  // namespace
}  // namespace veska::client_core::link_preview
