#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "veska/client_core/dm/outgoing_message.hpp"

namespace veska::client_core::dm {
namespace {

TextFormat format(std::uint64_t start, std::uint64_t end, FormatStyle::Kind kind = FormatStyle::Kind::Bold,
                  std::string link = {}) {
  return TextFormat{start, end, FormatStyle{kind, std::move(link)}};
}

TEST(MessageExtrasRules, ChecksExtrasAgainstTheirText) {
  // "Привет " is 13 bytes; the link spans bytes 13 to 32.
  const std::string text = "Привет https://a.example/x, ok";
  struct Case {
    std::string_view name;
    std::function<void(MessageExtras&)> change;
    bool expected;
  };
  const Case cases[] = {
      {"empty", [](MessageExtras&) {}, true},
      {"quote start with excerpt", [](MessageExtras& e) { e.quote_excerpt = "q"; e.quote_excerpt_start = 16384; }, true},
      {"quote start above the limit", [](MessageExtras& e) { e.quote_excerpt = "q"; e.quote_excerpt_start = 16385; }, false},
      {"quote start without excerpt", [](MessageExtras& e) { e.quote_excerpt_start = 0; }, false},
      {"excerpt without start", [](MessageExtras& e) { e.quote_excerpt = "q"; }, true},
      {"32 formats", [](MessageExtras& e) { e.formats.assign(32, format(0, 2)); }, true},
      {"33 formats", [](MessageExtras& e) { e.formats.assign(33, format(0, 2)); }, false},
      {"whole text", [&](MessageExtras& e) { e.formats = {format(0, text.size())}; }, true},
      {"past the end", [&](MessageExtras& e) { e.formats = {format(0, text.size() + 1)}; }, false},
      {"start equal to end", [](MessageExtras& e) { e.formats = {format(2, 2)}; }, false},
      {"start after end", [](MessageExtras& e) { e.formats = {format(4, 2)}; }, false},
      {"huge offsets", [](MessageExtras& e) { e.formats = {format(~0ULL - 1, ~0ULL)}; }, false},
      {"start splits a letter", [](MessageExtras& e) { e.formats = {format(1, 4)}; }, false},
      {"end splits a letter", [](MessageExtras& e) { e.formats = {format(0, 3)}; }, false},
      {"link span",
       [](MessageExtras& e) { e.formats = {format(0, 12, FormatStyle::Kind::Link, "https://a.example/")}; }, true},
      {"link span with a bad address",
       [](MessageExtras& e) { e.formats = {format(0, 12, FormatStyle::Kind::Link, "https://a.example/.")}; }, false},
      {"link span without an address", [](MessageExtras& e) { e.formats = {format(0, 12, FormatStyle::Kind::Link)}; },
       false},
      {"preview among the links", [](MessageExtras& e) { e.preview_url = "https://a.example/x"; }, true},
      {"preview in another form", [](MessageExtras& e) { e.preview_url = "https://a.example/x,"; }, false},
      {"preview not in the text", [](MessageExtras& e) { e.preview_url = "https://b.example/"; }, false},
  };
  for (const auto& c : cases) {
    MessageExtras extras;
    c.change(extras);
    EXPECT_EQ(extras.is_valid_for(text), c.expected) << c.name;
  }
}

}  // namespace
}  // namespace veska::client_core::dm
