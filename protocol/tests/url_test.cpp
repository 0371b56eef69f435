#include "veska/protocol/url.hpp"

#include <gtest/gtest.h>

#include <string>

#include "veska/protocol/origin.hpp"

namespace veska::protocol {
namespace {

// The serialised address, or "error: <reason>".
std::string outcome(std::string_view input) {
  auto url = Url::parse(input);
  if (!url) return "error: " + std::string(describe(url.error()));
  return url->href();
}

struct Case {
  std::string_view input;
  std::string_view expected;
};

TEST(UrlTest, ParsesAndSerialisesAddresses) {
  const Case cases[] = {
      {"http://example.com", "http://example.com/"},
      {"HTTPS://EXAMPLE.COM/A?B#C", "https://example.com/A?B#C"},
      {"http:example.com", "http://example.com/"},
      {"http:\\\\example.com\\a\\b", "http://example.com/a/b"},
      {"https:////example.com///", "https://example.com///"},
      {"  http://a/\n", "http://a/"},
      {"http://a\tb\r\n.c/", "http://ab.c/"},
      {"ws://a:80/x", "ws://a/x"},
      {"wss://a:443", "wss://a/"},
      // ports
      {"http://a:80/", "http://a/"},
      {"https://a:443/", "https://a/"},
      {"https://a:80/", "https://a:80/"},
      {"http://a:0080/", "http://a/"},
      {"http://a:/", "http://a/"},
      {"http://a:65535", "http://a:65535/"},
      {"http://a:65536/", "error: invalid port"},
      {"http://a:00000000000000000000081/", "http://a:81/"},
      {"http://a:8a/", "error: invalid port"},
      {"http://a:-1/", "error: invalid port"},
      // credentials
      {"http://u:p@a/", "http://u:p@a/"},
      {"http://u@v@a/", "http://u%40v@a/"},
      {"http://u:p:q@a/", "http://u:p%3Aq@a/"},
      {"http://@a/", "http://a/"},
      {"http://u:@a/", "http://u@a/"},
      {"http://u@/", "error: missing host"},
      {"http://u/p@a/", "http://u/p@a/"},
      // paths, queries and fragments
      {"http://a/b/../c/./d", "http://a/c/d"},
      {"http://a/b/..", "http://a/"},
      {"http://a/%2e%2E/x/.%2e/y/%2E", "http://a/y/"},
      {"http://a/../../x", "http://a/x"},
      {"http://a/ b\"<>`{}^", "http://a/%20b%22%3C%3E%60%7B%7D%5E"},
      {"http://a/%zz%41", "http://a/%zz%41"},
      {"http://a/путь", "http://a/%D0%BF%D1%83%D1%82%D1%8C"},
      {"http://a?x", "http://a/?x"},
      {"http://a/?q 'r\"#f g'`", "http://a/?q%20%27r%22#f%20g'%60"},
      {"http://a/?#", "http://a/?#"},
      {"http://a/#?x#y", "http://a/#?x#y"},
      // refusals
      {"", "error: no scheme"},
      {"example.com", "error: no scheme"},
      {"//example.com", "error: no scheme"},
      {"1http://a", "error: no scheme"},
      {"ftp://a/", "error: unsupported scheme"},
      {"mailto:a@b", "error: unsupported scheme"},
      {"http://", "error: missing host"},
      {"http:///?", "error: missing host"},
      {"http://:80/", "error: missing host"},
  };
  for (const auto& c : cases) EXPECT_EQ(outcome(c.input), c.expected) << c.input;
}

TEST(UrlTest, ParsesHostsOfEveryForm) {
  const Case cases[] = {
      // domains: lower case, IDNA, trailing dots kept, percent-decoded
      {"EXAMPLE.com", "example.com"},
      {"example.com.", "example.com."},
      {"a..b", "a..b"},
      {"ex%41mple.com", "example.com"},
      {"пример.рф", "xn--e1afmkfd.xn--p1ai"},
      {"ПРИМЕР.РФ", "xn--e1afmkfd.xn--p1ai"},
      {"xn--e1afmkfd.xn--p1ai", "xn--e1afmkfd.xn--p1ai"},
      {"%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84", "xn--e1afmkfd.xn--p1ai"},
      {"faß.de", "xn--fa-hia.de"},
      {"ｅｘａｍｐｌｅ。com", "example.com"},
      {"-a-.com", "-a-.com"},
      {"a_b.com", "a_b.com"},
      {"127.0.0.1.example.com", "127.0.0.1.example.com"},
      {"0x7f.example.com", "0x7f.example.com"},
      {"a b", "error"},
      {"a%20b", "error"},
      {"a%2Fb", "error"},
      {"a%00b", "error"},
      {"a%b", "error"},
      {"a<b", "error"},
      {"a^b", "error"},
      {"a|b", "error"},
      {"a\xE2\x80\x8D" "b.com", "error"},  // a zero-width joiner outside its context
      {"\xFF.com", "error"},                 // ill-formed UTF-8
      {"%FF.com", "error"},
      {"xn--zz-.com", "error"},              // bad punycode
      // IPv4 in every form
      {"127.0.0.1", "127.0.0.1"},
      {"127.0.0.1.", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"127.0.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7F000001", "127.0.0.1"},
      {"0x7f.1", "127.0.0.1"},
      {"017700000001", "127.0.0.1"},
      {"0177.0.0.01", "127.0.0.1"},
      {"0x7f.0X0.00.0x1", "127.0.0.1"},
      {"0x", "0.0.0.0"},
      {"0", "0.0.0.0"},
      {"4294967295", "255.255.255.255"},
      {"1.2.65535", "1.2.255.255"},
      {"1.16777215", "1.255.255.255"},
      {"%31%32%37.0.0.1", "127.0.0.1"},
      {"１２７.０.０.１", "127.0.0.1"},
      {"4294967296", "error"},
      {"1.2.65536", "error"},
      {"256.0.0.1", "error"},
      {"1.2.3.256", "error"},
      {"1.2.3.4.5", "error"},
      {"1..2", "error"},
      {"09.1", "error"},
      {"1.09", "error"},
      {"foo.09", "error"},
      {"foo.0x", "error"},
      {"0x100000000", "error"},
      {"99999999999999999999999", "error"},
      // IPv6
      {"[::1]", "[::1]"},
      {"[0:0:0:0:0:0:0:1]", "[::1]"},
      {"[::]", "[::]"},
      {"[2001:DB8::1]", "[2001:db8::1]"},
      {"[1:0:0:2:0:0:3:0]", "[1::2:0:0:3:0]"},
      {"[1:0:0:2:0:0:0:3]", "[1:0:0:2::3]"},
      {"[1:2:3:4:5:6:7:0]", "[1:2:3:4:5:6:7:0]"},
      {"[::ffff:127.0.0.1]", "[::ffff:7f00:1]"},
      {"[1:2:3:4:5:6:1.2.3.4]", "[1:2:3:4:5:6:102:304]"},
      {"[::1", "error"},
      {"[1::2::3]", "error"},
      {"[1:2:3:4:5:6:7:8:9]", "error"},
      {"[1:2:3:4:5:6:7]", "error"},
      {"[12345::]", "error"},
      {"[::1:]", "error"},
      {"[:1]", "error"},
      {"[::1.2.3]", "error"},
      {"[::01.2.3.4]", "error"},
      {"[::1.2.3.256]", "error"},
      {"[1:2:3:4:5:6:7:1.2.3.4]", "error"},
      {"[g::]", "error"},
      {"[]", "error"},
  };
  for (const auto& c : cases) {
    auto host = Host::parse(c.input);
    EXPECT_EQ(host ? host->serialized() : std::string("error"), c.expected) << c.input;
  }
  EXPECT_EQ(Host::parse("0x7f.1")->ipv4(), 0x7F000001u);
  EXPECT_EQ(Host::parse("0x7f.1")->kind(), HostKind::Ipv4);
  EXPECT_EQ(Host::parse("[::1]")->kind(), HostKind::Ipv6);
  EXPECT_EQ(Host::parse("a.b")->kind(), HostKind::Domain);
  EXPECT_EQ(Url::parse("http://[::1]:8080/")->port(), 8080);
  EXPECT_EQ(Url::parse("https://a.example:8443/x?y#z")->origin(), "https://a.example:8443");
  EXPECT_EQ(Url::parse("https://a/")->port_or_default(), 443);
}

TEST(OriginTest, AcceptsHttpsAndPlainHttpOnlyToALoopbackHost) {
  const Case accepted[] = {
      {"https://veska.example", "https://veska.example/"},
      {"https://veska.example:8443/", "https://veska.example:8443/"},
      {"HTTPS://Veska.Example", "https://veska.example/"},
      {" https://пример.рф ", "https://xn--e1afmkfd.xn--p1ai/"},
      {"https://10.0.0.1", "https://10.0.0.1/"},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/"},
      {"http://127.255.3.9:1/", "http://127.255.3.9:1/"},
      {"http://127.1", "http://127.0.0.1/"},
      {"http://2130706433", "http://127.0.0.1/"},
      {"http://0x7f.1:3000", "http://127.0.0.1:3000/"},
      {"http://0177.0.0.1", "http://127.0.0.1/"},
      {"http://[::1]:3000/", "http://[::1]:3000/"},
      {"http://[0:0::1]", "http://[::1]/"},
      {"http://LocalHost:80", "http://localhost/"},
      {"https://a/b/..", "https://a/"},
  };
  for (const auto& c : accepted) {
    auto url = parse_origin(c.input);
    EXPECT_EQ(url ? url->href() : std::string("refused"), c.expected) << c.input;
  }
  const std::pair<std::string_view, OriginError> refused[] = {
      {"http://127.0.0.1.example.com", OriginError::InsecureScheme},
      {"http://127.example.com", OriginError::InsecureScheme},
      {"http://localhost.", OriginError::InsecureScheme},
      {"http://localhost.example.com", OriginError::InsecureScheme},
      {"http://10.0.0.1", OriginError::InsecureScheme},
      {"http://192.168.1.10:8080", OriginError::InsecureScheme},
      {"http://128.0.0.1", OriginError::InsecureScheme},
      {"http://126.255.255.255", OriginError::InsecureScheme},
      {"http://[::2]", OriginError::InsecureScheme},
      {"http://[::ffff:127.0.0.1]", OriginError::InsecureScheme},
      {"http://veska.example", OriginError::InsecureScheme},
      {"ws://127.0.0.1", OriginError::InsecureScheme},
      {"wss://veska.example", OriginError::InsecureScheme},
      {"ftp://veska.example", OriginError::InvalidAddress},
      {"veska.example", OriginError::InvalidAddress},
      {"https://", OriginError::InvalidAddress},
      {"https://a:99999", OriginError::InvalidAddress},
      {"http://127.0.0.256", OriginError::InvalidAddress},
      {"https://user@veska.example", OriginError::Credentials},
      {"https://user:secret@veska.example", OriginError::Credentials},
      {"https://:secret@veska.example", OriginError::Credentials},
      {"http://u@127.0.0.1", OriginError::Credentials},
      {"https://veska.example/api", OriginError::Path},
      {"https://veska.example//", OriginError::Path},
      {"https://veska.example?x=1", OriginError::Query},
      {"https://veska.example/?", OriginError::Query},
      {"https://veska.example#top", OriginError::Fragment},
      {"https://veska.example/#", OriginError::Fragment},
  };
  for (const auto& [input, error] : refused) {
    auto url = parse_origin(input);
    ASSERT_FALSE(url.has_value()) << input;
    EXPECT_EQ(url.error(), error) << input;
  }
}

TEST(UrlTest, ResolvesReferencesAgainstABase) {
  const Url base = Url::parse("https://u:p@www.news.example:8443/a/b/c?q=1#f").value();
  const Case cases[] = {
      {"", "https://u:p@www.news.example:8443/a/b/c?q=1"},
      {"d", "https://u:p@www.news.example:8443/a/b/d"},
      {"./d/", "https://u:p@www.news.example:8443/a/b/d/"},
      {"../../../../x", "https://u:p@www.news.example:8443/x"},
      {"/next", "https://u:p@www.news.example:8443/next"},
      {"\\next", "https://u:p@www.news.example:8443/next"},
      {"?z", "https://u:p@www.news.example:8443/a/b/c?z"},
      {"#g", "https://u:p@www.news.example:8443/a/b/c?q=1#g"},
      {"//other.example/p", "https://other.example/p"},
      {"\\\\other.example", "https://other.example/"},
      {"https:d", "https://u:p@www.news.example:8443/a/b/d"},
      {"https://x.example/", "https://x.example/"},
      {"http:x.example", "http://x.example/"},
      {" /img/a b.png \n", "https://u:p@www.news.example:8443/img/a%20b.png"},
      {"javascript:alert(1)", "error: unsupported scheme"},
      {"mailto:a@b", "error: unsupported scheme"},
      {"//", "error: missing host"},
  };
  for (const auto& [input, expected] : cases) {
    auto url = Url::parse(input, base);
    EXPECT_EQ(url ? url->href() : "error: " + std::string(describe(url.error())), expected) << input;
  }
}

TEST(UrlTest, ChangesSchemeFragmentAndQuery) {
  const Url url = Url::parse("http://vimeo.example:443/1?a=b#t").value();
  EXPECT_EQ(url.with_scheme("https")->href(), "https://vimeo.example/1?a=b#t");
  EXPECT_EQ(url.with_scheme("ftp"), std::nullopt);
  EXPECT_EQ(url.without_fragment().href(), "http://vimeo.example:443/1?a=b");
  Url changed = url;
  changed.set_query("x=%41 \"");
  EXPECT_EQ(changed.href(), "http://vimeo.example:443/1?x=%41%20%22#t");
  changed.set_query(std::nullopt);
  EXPECT_EQ(changed.href(), "http://vimeo.example:443/1#t");
}

TEST(UrlTest, FormUrlencoded) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(parse_form_urlencoded("v=abc&&t=1+2%2B3&flag&=x&%FF=%E2%82"),
            (Pairs{{"v", "abc"}, {"t", "1 2+3"}, {"flag", ""}, {"", "x"}, {"\xEF\xBF\xBD", "\xEF\xBF\xBD"}}));
  std::string pairs;
  for (const auto& [name, value] : Pairs{{"url", "https://a.example/w?v=1&x=й"}, {"format", "json"}, {"s p", "*-._~"}}) {
    append_form_urlencoded(pairs, name, value);
  }
  EXPECT_EQ(pairs, "url=https%3A%2F%2Fa.example%2Fw%3Fv%3D1%26x%3D%D0%B9&format=json&s+p=*-._%7E");
  std::string out = "a=1";
  append_form_urlencoded(out, "b", "");
  EXPECT_EQ(out, "a=1&b=");
}

}  // namespace
}  // namespace veska::protocol
