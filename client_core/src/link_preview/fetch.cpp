// The guarded fetcher of link previews (see fetch.hpp): the address rules,
// then one hop after another, each with its own lookup, its own pinned
// client and its own byte budget.

#include "veska/client_core/link_preview/fetch.hpp"

#include <algorithm>
#include <array>
#include <utility>

#include "veska/client_core/connection/http_client.hpp"
#include "veska/client_core/connection/server.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::client_core::link_preview {
namespace {

struct Ipv4Block {
  std::uint32_t first;
  int prefix;
};

// The IPv4 ranges that are not public.
constexpr std::array<Ipv4Block, 14> k_closed_ipv4{{
    {0x00000000, 8},   // this network
    {0x0A000000, 8},   // private
    {0x64400000, 10},  // shared address space
    {0x7F000000, 8},   // loopback
    {0xA9FE0000, 16},  // link-local
    {0xAC100000, 12},  // private
    {0xC0000000, 24},  // protocol assignments
    {0xC0000200, 24},  // documentation
    {0xC0A80000, 16},  // private
    {0xC6120000, 15},  // benchmarking
    {0xC6336400, 24},  // documentation
    {0xCB007100, 24},  // documentation
    {0xE0000000, 4},   // multicast
    {0xF0000000, 4},   // reserved, with the broadcast address
}};

bool is_public_ipv4(std::uint32_t address) noexcept {
  return std::none_of(k_closed_ipv4.begin(), k_closed_ipv4.end(), [&](const Ipv4Block& block) {
    const std::uint32_t mask = ~std::uint32_t{0} << (32 - block.prefix);
    return (address & mask) == block.first;
  });
}

bool is_public_ipv6(const std::array<std::uint16_t, 8>& g) noexcept {
  const auto last_32 = (std::uint32_t{g[6]} << 16) | g[7];
  const bool mapped = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0xFFFF;
  // The old IPv4-compatible form (::/96, "::127.0.0.1") reaches the IPv4
  // address it carries on hosts that still route it; the unspecified and
  // loopback addresses fall in 0.0.0.0/8 there.
  const bool compatible = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0;
  const bool nat64 = g[0] == 0x64 && g[1] == 0xFF9B && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0;
  const bool local_nat64 = g[0] == 0x64 && g[1] == 0xFF9B && g[2] == 1;
  if (mapped || compatible || nat64 || local_nat64) return is_public_ipv4(last_32);
  // A 6to4 address (2002::/16) is relayed to the IPv4 address in its second
  // and third groups.
  if (g[0] == 0x2002) return is_public_ipv4((std::uint32_t{g[1]} << 16) | g[2]);
  // The discard-only block 100::/64 leads nowhere a preview may go.
  if (g[0] == 0x0100 && g[1] == 0 && g[2] == 0 && g[3] == 0) return false;
  if (g[0] == 0x2001 && g[1] == 0x0DB8) return false;
  if (g[0] >= 0xFF00) return false;
  const bool leading_zeros = g[0] == 0 && g[1] == 0 && g[2] == 0 && g[3] == 0 && g[4] == 0 && g[5] == 0 && g[6] == 0;
  if (leading_zeros && (g[7] == 0 || g[7] == 1)) return false;
  if (g[0] >= 0xFE80 && g[0] <= 0xFEFF) return false;
  if ((g[0] & 0xFE00) == 0xFC00) return false;
  return true;
}

bool ends_with(std::string_view text, std::string_view tail) { return text.ends_with(tail); }

// A header value of visible ASCII and tabs only.
bool is_visible_ascii(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char c) { return c == '\t' || (c >= 0x20 && c <= 0x7E); });
}

std::string fetch_user_agent() {
  std::string out = "Veska/0.4 (+";
  out += site_origin();
  out += ')';
  return out;
}

// The hop's own client: pinned to the approved addresses, nothing kept.
std::expected<HttpClient, HttpError> hop_client(const std::string& host, std::vector<std::string> addresses,
                                                const FetchEnvironment& environment) {
  HttpClientOptions options;
  options.timeout = k_fetch_request_timeout;
  options.clock = environment.clock;
  options.limits_clock = environment.clock;
  options.user_agent = fetch_user_agent();
  options.extra_root_pem = environment.extra_root_pem;
  options.system_roots = environment.system_roots;
  options.pinned_addresses.emplace_back(host, std::move(addresses));
  options.max_idle_per_host = 0;
  return HttpClient::create(std::move(options));
}

// Whether the text read so far holds "</head>" in any letter case; only the
// bytes from `from` on (and the 6 before them) are new.
bool holds_head_end(std::string_view text, std::size_t from) {
  constexpr std::string_view k_tag = "</head>";
  std::size_t start = from >= k_tag.size() - 1 ? from - (k_tag.size() - 1) : 0;
  while (start + k_tag.size() <= text.size()) {
    const std::size_t open = text.find('<', start);
    if (open == std::string_view::npos || open + k_tag.size() > text.size()) return false;
    bool same = true;
    for (std::size_t i = 1; i < k_tag.size() && same; ++i) {
      char c = text[open + i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == k_tag[i];
    }
    if (same) return true;
    start = open + 1;
  }
  return false;
}

constexpr std::size_t k_read_piece = 16 * 1024;
constexpr std::size_t k_initial_capacity = 0x8000;

// The body under the limit, or nothing when it breaks the limit (strict) or
// the read fails.
runtime::Async<std::optional<std::string>> read_limited(HttpResponse& response, std::size_t limit, ReadMode mode) {
  std::string body;
  body.reserve(std::min(limit, k_initial_capacity));
  std::string piece;
  for (;;) {
    piece.clear();
    auto reading = response.read_some(piece, k_read_piece);
    auto read = co_await std::move(reading);
    if (!read) co_return std::nullopt;
    if (*read == 0) co_return body;
    if (mode == ReadMode::Strict) {
      if (piece.size() > limit - body.size()) co_return std::nullopt;
      body += piece;
      continue;
    }
    const std::size_t before = body.size();
    body.append(piece, 0, std::min(piece.size(), limit - body.size()));
    if (body.size() == limit || holds_head_end(body, before)) co_return body;
  }
}

}  // namespace

bool is_public_address(const runtime::IpAddress& address) noexcept {
  if (address.family == runtime::IpAddress::Family::V4) return is_public_ipv4(address.v4_number());
  return is_public_ipv6(address.v6_groups());
}

bool is_previewable_url(std::string_view text) {
  const auto url = protocol::Url::parse(text);
  if (!url) return false;
  if (url->scheme() != "http" && url->scheme() != "https") return false;
  if (!url->username().empty() || !url->password().empty()) return false;
  const protocol::Host& host = url->host();
  const std::string& name = host.serialized();
  if (name.empty()) return false;
  if (name == "localhost" || ends_with(name, ".localhost") || ends_with(name, ".local") ||
      ends_with(name, ".internal") || name.back() == '.') {
    return false;
  }
  switch (host.kind()) {
    case protocol::HostKind::Ipv4: return is_public_ipv4(host.ipv4());
    // A bracketed literal does not read as an address, and it has no dot.
    case protocol::HostKind::Ipv6: return false;
    case protocol::HostKind::Domain: return name.find('.') != std::string::npos;
  }
  return false;
}

FetchEnvironment production_fetch_environment(runtime::Runtime& network) {
  FetchEnvironment environment;
  runtime::Runtime* rt = &network;
  environment.resolve = [rt](std::string host, std::uint16_t port) {
    return runtime::resolve_host(*rt, std::move(host), port);
  };
  environment.admit = [](const runtime::IpAddress& address) { return is_public_address(address); };
  environment.clock = network.clock();
  return environment;
}

runtime::Async<std::optional<FetchedResource>> fetch_limited(protocol::Url url, std::string accept, std::size_t limit,
                                                             ReadMode mode, FetchEnvironment environment) {
  if (!environment.clock) environment.clock = runtime::real_clock();
  protocol::Url current = std::move(url);
  for (int hop = 0; hop <= k_max_redirects; ++hop) {
    // Redirect targets meet the same rules as the first address.
    const std::string href = current.without_fragment().href();
    if (!is_previewable_url(href)) co_return std::nullopt;
    const std::uint16_t port = current.port_or_default();
    const std::string& host = current.host().serialized();

    std::vector<std::string> addresses;
    if (current.host().kind() == protocol::HostKind::Ipv4) {
      addresses.push_back(host);
    } else {
      if (!environment.resolve) co_return std::nullopt;
      auto looking = environment.resolve(host, port);
      auto waiting = runtime::with_timeout(std::move(looking), environment.clock, environment.lookup_timeout);
      auto answer = co_await std::move(waiting);
      if (!answer || !*answer || (*answer)->empty()) co_return std::nullopt;
      // One answer that is not public refuses the name as a whole.
      for (const runtime::IpAddress& address : **answer) {
        const bool admitted = environment.admit ? environment.admit(address) : is_public_address(address);
        if (!admitted) co_return std::nullopt;
        addresses.push_back(address.to_string());
      }
    }

    if (environment.connect_port != 0) {
      for (std::string& address : addresses) {
        const bool v6 = address.find(':') != std::string::npos;
        address = (v6 ? "[" + address + "]" : address) + ":" + std::to_string(environment.connect_port);
      }
    }
    auto client = hop_client(host, std::move(addresses), environment);
    if (!client) co_return std::nullopt;
    HttpRequest request;
    request.method = HttpMethod::Get;
    request.url = href;
    request.headers.push_back({"Accept", accept});
    auto sending = client->send(std::move(request));
    auto response = co_await std::move(sending);
    if (!response) co_return std::nullopt;

    const std::uint16_t status = response->status();
    if (status >= 300 && status <= 399) {
      const auto location = response->header("Location");
      if (!location || !is_visible_ascii(*location)) co_return std::nullopt;
      auto next = protocol::Url::parse(*location, current);
      if (!next) co_return std::nullopt;
      current = std::move(*next);
      continue;
    }
    if (status < 200 || status > 299) co_return std::nullopt;

    std::optional<std::string> content_type = response->header("Content-Type");
    if (content_type && !is_visible_ascii(*content_type)) content_type.reset();
    const auto announced = response->content_length();
    if (mode == ReadMode::Strict && announced && *announced > limit) co_return std::nullopt;
    auto reading = read_limited(*response, limit, mode);
    auto body = co_await std::move(reading);
    if (!body) co_return std::nullopt;
    co_return FetchedResource{.final_url = std::move(current), .content_type = std::move(content_type),
                              .body = std::move(*body)};
  }
  co_return std::nullopt;
}

}  // namespace veska::client_core::link_preview
