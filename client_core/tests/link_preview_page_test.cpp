/*
 * Checks how a page becomes a PreviewDraft, from the small text helpers up to the full fetch.
 * tag_attribute reads values out of a tag, the entity, white space and truncation helpers tidy
 * them, and extract_page_meta picks among the candidates and falls back to the host name. Those
 * parts are tested on plain strings; the last test sends pages through fetch_page_preview and the
 * kit's server to check which content types are read and how undecodable bytes come out.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/link_preview_kit.hpp"
#include "veska/client_core/link_preview/page_preview.hpp"

namespace veska::client_core::link_preview {
namespace {

using test::LinkPreviewKit;

// The base against which relative image links resolve and from which the fallback title and site
// name come. The text must parse, as value() presumes success.
protocol::Url page(std::string_view text = "https://www.news.example/x/y") { return protocol::Url::parse(text).value(); }

TEST(LinkPreviewPage, TagAttributes) {
  // The expected values describe a text scan, not an HTML parser. A name counts after white space,
  // so xcontent is passed over, yet the content= inside the data value is taken; being unquoted,
  // it runs to the next space and keeps the stray quote, giving inner". An empty optional means no
  // usable value, while content="" yields an empty string.
  const struct {
    std::string_view tag;
    std::string_view name;
    std::optional<std::string_view> value;
  } cases[] = {
      {R"(<meta property="og:title" content="A">)", "content", "A"},
      {R"(<META PROPERTY=og:title CONTENT=Big>)", "content", "Big"},
      {R"(<meta content='x > y'>)", "content", "x > y"},
      {"<meta\tcontent = \"spaced\">", "content", "spaced"},
      {R"(<meta content="unclosed>)", "content", std::nullopt},
      {R"(<meta content=)", "content", std::nullopt},
      {"<meta content= \t", "content", std::nullopt},
      {R"(<meta xcontent="no" content="yes">)", "content", "yes"},
      {R"(<meta content name="n">)", "content", std::nullopt},
      {R"(<meta content="" >)", "content", ""},
      // The first counting candidate decides, even when broken.
      {R"(<meta content=' content="late">)", "content", std::nullopt},
      // Names inside another value after a space count.
      {R"(<meta data="a content=inner" content="outer">)", "content", "inner\""},
      {R"(<meta name="description">)", "content", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(tag_attribute(c.tag, c.name), c.value) << c.tag;
}

TEST(LinkPreviewPage, EntitiesWhiteSpaceAndTruncation) {
  // Numeric references may carry a plus sign: &#X+41; and &#+65; both give "A". A surrogate
  // (D800), a number past the last code point (110000), an unknown name or the wrong case leaves
  // the text as it was. A bare ampersand must not swallow what follows, so in "a & b &amp; c" the
  // later entity is still decoded.
  const struct {
    std::string_view in;
    std::string_view out;
  } entities[] = {
      {"Tom &amp; Jerry&nbsp;&hellip;", "Tom & Jerry \u2026"},
      {"Smith & Sons", "Smith & Sons"},
      {"&#65;&#x41;&#X+41;&#+65;", "AAAA"},
      {"&AMP; &#xD800; &#x110000; &a; &toolongentityname;", "&AMP; &#xD800; &#x110000; &a; &toolongentityname;"},
      {"&laquo;&mdash;&ndash;&raquo;&apos;&#39;&#x27;&quot;&lt;&gt;", "\u00AB\u2014\u2013\u00BB'''\"<>"},
      {"a & b &amp; c", "a & b & c"},
  };
  for (const auto& c : entities) EXPECT_EQ(decode_html_entities(c.in), c.out) << c.in;
  // Unicode spaces and the line separator count as white space too. Runs shrink to one space and
  // the ends are trimmed, so a text of nothing but spaces becomes empty.
  EXPECT_EQ(collapse_whitespace(" \t a \u00A0\u3000 b\n\u2028"), "a b");
  EXPECT_EQ(collapse_whitespace("\u2003"), "");
  EXPECT_EQ(truncate_with_ellipsis(std::string(140, 'a'), 140), std::string(140, 'a'));
  // The text is 139 + 2 + 9 = 150 characters. Cutting at 140 leaves one trailing space, which is
  // dropped before the ellipsis is added. The ellipsis comes on top of the limit.
  EXPECT_EQ(truncate_with_ellipsis(std::string(139, 'a') + "  " + std::string(9, 'b'), 140),
            std::string(139, 'a') + "\u2026");
  // The limit counts characters, not bytes: these four letters take eight bytes in UTF-8, and a
  // limit of 2 keeps two whole letters.
  EXPECT_EQ(truncate_with_ellipsis("ёжик", 2), "ёж\u2026");
}

TEST(LinkPreviewPage, ExtractsByPrecedence) {
  // Images differ from titles: an unusable og:image ends the search, and twitter:image does not
  // step in. A relative link resolves against the page, so t.png on /a/b becomes /a/t.png. A
  // description equal to the title apart from case is dropped. Tags inside HTML comments count,
  // but <metadata> is not taken for <meta>. The video type is matched with its case, and an ftp
  // video link does not count.
  const struct {
    std::string_view html;
    std::string_view url;
    PreviewDraft draft;
  } cases[] = {
      {R"(<meta property="og:title" content="OG"><meta name="twitter:title" content="TW"><title>T</title>)",
       "https://www.news.example/x/y", {.site_name = "News", .title = "OG"}},
      {"<title> Only \n title </title>", "https://www.news.example/", {.site_name = "News", .title = "Only title"}},
      {"<p>nothing</p>", "https://www.www.news.example/", {.site_name = "News", .title = "news.example"}},
      {"", "http://1.2.3.4/", {.site_name = "1", .title = "1.2.3.4"}},
      {R"(<meta property="og:title" content="first"><meta property="og:title" content="second">)",
       "https://news.example/", {.site_name = "News", .title = "first"}},
      {R"(<meta property="og:title" content=" "><meta property="og:title" content="second">)",
       "https://news.example/", {.site_name = "News", .title = "second"}},
      {R"(<meta property="og:image" content="/img/a.png"><meta property="og:site_name" content="Вести">)",
       "https://www.news.example/x/y",
       {.site_name = "Вести", .title = "news.example", .image_url = "https://www.news.example/img/a.png"}},
      {R"(<meta property="og:image" content="javascript:x"><meta name="twitter:image" content="https://i.example/t.png">)",
       "https://news.example/", {.site_name = "News", .title = "news.example"}},
      {R"(<meta name="twitter:image" content="t.png">)", "https://news.example/a/b",
       {.site_name = "News", .title = "news.example", .image_url = "https://news.example/a/t.png"}},
      {R"(<meta property="og:image:secure_url" content="https://s.example/1"><meta property="og:image" content="http://s.example/2">)",
       "https://news.example/", {.site_name = "News", .title = "news.example", .image_url = "https://s.example/1"}},
      {R"(<title>Same Title</title><meta name="description" content="same TITLE">)", "https://news.example/",
       {.site_name = "News", .title = "Same Title"}},
      {R"(<title>Same Title</title><meta name="description" content="Same  Title!">)", "https://news.example/",
       {.site_name = "News", .title = "Same Title", .description = "Same Title!"}},
      {R"(<meta name="description" content="plain"><meta name="twitter:description" content="tw">)",
       "https://news.example/", {.site_name = "News", .title = "news.example", .description = "tw"}},
      {R"(<META PROPERTY=og:title CONTENT=Caps><meta property="og:description" content="a > b">)",
       "https://news.example/", {.site_name = "News", .title = "Caps", .description = "a > b"}},
      {R"(<!-- <meta property="og:title" content="In a comment"> --><metadata property="og:title" content="no">)",
       "https://news.example/", {.site_name = "News", .title = "In a comment"}},
      {R"(<meta property="og:type" content="video.other">)", "https://news.example/",
       {.site_name = "News", .title = "news.example", .is_video = true}},
      {R"(<meta name="twitter:card" content="player">)", "https://news.example/",
       {.site_name = "News", .title = "news.example", .is_video = true}},
      {R"(<meta property="og:video" content="https://v.example/1.mp4">)", "https://news.example/",
       {.site_name = "News", .title = "news.example", .is_video = true}},
      {R"(<meta property="og:type" content="Video"><meta property="og:video" content="ftp://v.example/1">)",
       "https://news.example/", {.site_name = "News", .title = "news.example"}},
      {"<title>\xEF\xBF\xBD\xEF\xBF\xBD</title>", "https://news.example/", {.site_name = "News", .title = "\uFFFD\uFFFD"}},
  };
  // Whole drafts are compared, so a field left out of a row is also an expectation: no image, no
  // description, not a video.
  for (const auto& c : cases) EXPECT_EQ(extract_page_meta(c.html, page(c.url)), c.draft) << c.html;
  const std::string long_title = "<title>" + std::string(150, 'x') + "</title>";
  // Titles are cut at 140 characters, here from 150, with the ellipsis added after them.
  EXPECT_EQ(extract_page_meta(long_title, page()).title, std::string(140, 'x') + "\u2026");
}

class LinkPreviewPageFetch : public LinkPreviewKit {};

TEST_F(LinkPreviewPageFetch, ReadsHtmlAnswersOnly) {
  // The six title bytes are not valid UTF-8. Each becomes one U+FFFD, even on the route that
  // declares another charset, because the declared charset is not used for decoding.
  const std::string head = "<html><head><title>\xCF\xF0\xE8\xE2\xE5\xF2</title></head>";
  server->route("GET", "/html", {.headers = {{"Content-Type", "text/html; charset=windows-1251"}}, .chunks = {head}});
  server->route("GET", "/xhtml", {.headers = {{"Content-Type", "Application/XHTML+xml"}}, .chunks = {head}});
  server->route("GET", "/untyped", {.chunks = {head}});
  // The body is the same as on the accepted routes, so the content type alone accounts for the
  // refusal. A missing type is accepted, and neither letter case nor a charset parameter matters.
  server->route("GET", "/text", {.headers = {{"Content-Type", "text/plain"}}, .chunks = {head}});
  const std::string replaced = "\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD\uFFFD";
  for (const std::string_view path : {"/html", "/xhtml", "/untyped"}) {
    auto draft = run(fetch_page_preview(url("www.news.example", path), environment()));
    ASSERT_TRUE(draft.has_value()) << path;
    EXPECT_EQ(draft->title, replaced);
    EXPECT_EQ(draft->site_name, "News");
  }
  EXPECT_FALSE(run(fetch_page_preview(url("news.example", "/text"), environment())).has_value());
  EXPECT_FALSE(run(fetch_page_preview(url("news.example", "/missing"), environment())).has_value());
}

}  // namespace
}  // namespace veska::client_core::link_preview
