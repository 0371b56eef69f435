/*
 * Follows a video link from recognition to finished card: parsing the link, deriving the service
 * addresses, reading the metadata record and merging it with the page. The first tests call these
 * steps directly with tables of cases. The last ones run the whole fetch against a TLS loopback
 * server on a test clock, so the deadline can be checked to the millisecond. Hosts come from the
 * table the library itself exports, which keeps links and expectations in step with it.
 */
#include <gtest/gtest.h>

#include <string>

#include "support/link_preview_kit.hpp"
#include "veska/client_core/link_preview/local_preview.hpp"
#include "veska/imaging/image.hpp"

namespace veska::client_core::link_preview {
namespace {

using namespace std::chrono_literals;
using test::LinkPreviewKit;

// Tests index this table instead of spelling hosts out, so the order of the entries within a
// service matters to them.
const auto& hosts = k_video_hosts;

// Joins the parts without adding a slash, so the rest may begin with a port, as in ":8443/watch".
std::string address(std::string_view host, std::string_view rest, std::string_view scheme = "https") {
  return std::string(scheme) + "://" + std::string(host) + std::string(rest);
}

// Eleven characters; the cases below drop or add one to show that the length is exact.
constexpr std::string_view k_id = "dQw4w9WgXcQ";
// Thirty-two hexadecimal digits in both cases of letter, to show that either is accepted.
constexpr std::string_view k_rutube = "0123456789abcdefABCDEF0123456789";

// The link has to parse as a URL before it can be judged, so a missing result in the table means
// "not a video" and not "not a URL".
std::optional<VideoLink> video_of(const std::string& link) { return parse_video_link(protocol::Url::parse(link).value()); }

TEST(LinkPreviewVideo, RecognisesVideoLinks) {
  const std::string id(k_id);
  const std::string rutube(k_rutube);
  // Hosts match exactly, so a subdomain of a listed host is refused. A port is allowed only where
  // it is the default one: ":443" on https passes, ":8443" does not. For YouTube the first v
  // parameter decides, even when a later one is good, and paths are case-sensitive. A doubled
  // slash is tolerated at the start of the path but not inside it. Vimeo keeps the page address
  // with its query, while the fragment goes and http turns into https. For Rutube a p parameter
  // rules the link out even when empty, yet an unknown parameter does no harm.
  const struct {
    std::string link;
    std::optional<VideoLink> video;
  } cases[] = {
      {address(hosts.youtube_main[0], "/watch?v=" + id), YouTubeVideo{id}},
      {address(hosts.youtube_main[1], "/watch?a=1&v=" + id + "&t=2"), YouTubeVideo{id}},
      {address(hosts.youtube_main[2], "/watch?v=" + id, "http"), YouTubeVideo{id}},
      {address(hosts.youtube_music[0], "/watch?v=" + id), YouTubeVideo{id}},
      {address(hosts.youtube_main[0], "/watch?v=bad&v=" + id), std::nullopt},
      {address(hosts.youtube_main[0], "/watch?v=" + id.substr(1)), std::nullopt},
      {address(hosts.youtube_main[0], "/watch?v=" + id + "x"), std::nullopt},
      {address(hosts.youtube_main[0], "/watch?v=dQw4w9WgX.Q"), std::nullopt},
      {address(hosts.youtube_main[0], "/watch?v=dQw4w9WgX%C3%A9"), std::nullopt},
      {address(hosts.youtube_main[0], "/Watch?v=" + id), std::nullopt},
      {address(hosts.youtube_short[0], "/" + id + "?t=42"), YouTubeVideo{id}},
      {address(hosts.youtube_short[1], "/watch"), std::nullopt},
      {address(hosts.youtube_main[0], "/shorts/" + id + "/"), YouTubeVideo{id}},
      {address(hosts.youtube_main[0], "//live/" + id), YouTubeVideo{id}},
      {address(hosts.youtube_main[0], "/embed/" + id), YouTubeVideo{id}},
      {address(hosts.youtube_main[0], "/shorts//" + id), std::nullopt},
      {address(hosts.youtube_main[0], "/shorts/" + id + "/extra"), std::nullopt},
      {address(hosts.youtube_main[0], "/watch/" + id), std::nullopt},
      {address(hosts.youtube_music[0], "/embed/" + id), std::nullopt},
      {address(hosts.youtube_embed[1], "/embed/" + id), YouTubeVideo{id}},
      {address(hosts.youtube_main[0], ":8443/watch?v=" + id), std::nullopt},
      {address(hosts.youtube_main[0], ":443/watch?v=" + id), YouTubeVideo{id}},
      {"https://sub." + std::string(hosts.youtube_main[0]) + "/watch?v=" + id, std::nullopt},
      {address(hosts.vimeo_main[0], "/123/abc?h=1#t=5", "http"),
       VimeoVideo{protocol::Url::parse(address(hosts.vimeo_main[0], "/123/abc?h=1")).value()}},
      {address(hosts.vimeo_main[1], "/12a"), std::nullopt},
      {address(hosts.vimeo_main[1], "/"), std::nullopt},
      {address(hosts.vimeo_player[0], "/video/77"),
       VimeoVideo{protocol::Url::parse(address(hosts.vimeo_player[0], "/video/77")).value()}},
      {address(hosts.rutube_main[0], "/video/" + rutube + "/"), RutubeVideo{rutube}},
      {address(hosts.rutube_main[1], "/play/embed/" + rutube), RutubeVideo{rutube}},
      {address(hosts.rutube_main[0], "/shorts/" + rutube + "?x=1"), RutubeVideo{rutube}},
      {address(hosts.rutube_main[0], "/video/" + rutube + "/?p="), std::nullopt},
      {address(hosts.rutube_main[0], "/video/" + rutube.substr(1) + "/"), std::nullopt},
      {address(hosts.rutube_main[0], "/video/" + rutube + "0/"), std::nullopt},
      {address(hosts.rutube_main[0], "/video/private/" + rutube + "/"), std::nullopt},
  };
  // EXPECT and not ASSERT, so one wrong link does not hide the rest of the table.
  for (const auto& c : cases) EXPECT_EQ(video_of(c.link), c.video) << c.link;
}

// An image address passes only if it is https, on the default port and on a host listed for the
// same service as the video. Path, query and fragment play no part. The refusals break one
// condition at a time: scheme, another service's host, a subdomain, a port, and text that does not
// parse.
TEST(LinkPreviewVideo, ThumbnailsOnlyFromTheServicesImageHosts) {
  const VideoLink youtube = YouTubeVideo{std::string(k_id)};
  const VideoLink vimeo = VimeoVideo{protocol::Url::parse(address(hosts.vimeo_main[0], "/1")).value()};
  const VideoLink rutube = RutubeVideo{std::string(k_rutube)};
  EXPECT_TRUE(video_thumbnail_allowed(youtube, address(hosts.youtube_thumbnail[0], "/vi/x/0.jpg")));
  EXPECT_TRUE(video_thumbnail_allowed(youtube, address(hosts.youtube_thumbnail[1], "/vi/x/0.jpg?a#b")));
  EXPECT_TRUE(video_thumbnail_allowed(vimeo, address(hosts.vimeo_thumbnail[0], "/v/1.jpg")));
  EXPECT_TRUE(video_thumbnail_allowed(rutube, address(hosts.rutube_thumbnail[1], "/p.jpg")));
  EXPECT_FALSE(video_thumbnail_allowed(youtube, address(hosts.youtube_thumbnail[0], "/x.jpg", "http")));
  EXPECT_FALSE(video_thumbnail_allowed(youtube, address(hosts.vimeo_thumbnail[0], "/v/1.jpg")));
  EXPECT_FALSE(video_thumbnail_allowed(youtube, "https://a." + std::string(hosts.youtube_thumbnail[1]) + "/x.jpg"));
  EXPECT_FALSE(video_thumbnail_allowed(youtube, address(hosts.youtube_thumbnail[1], ":8443/x.jpg")));
  EXPECT_FALSE(video_thumbnail_allowed(rutube, "not a url"));
}

TEST(LinkPreviewVideo, OembedRequestsAndRecords) {
  const auto page = protocol::Url::parse("https://video.example/watch?v=abc&t=1").value();
  // The page address travels as one parameter, so its own "?", "=" and "&" must be escaped;
  // otherwise "t=1" would be read as a parameter of the endpoint.
  EXPECT_EQ(oembed_request_url("https://video.example/oembed", page)->href(),
            "https://video.example/oembed?url=https%3A%2F%2Fvideo.example%2Fwatch%3Fv%3Dabc%26t%3D1&format=json");
  // An endpoint that already has a query keeps it, and the new parameters are joined with "&".
  EXPECT_EQ(oembed_request_url("https://video.example/o?maxwidth=1", page)->query(),
            "maxwidth=1&url=https%3A%2F%2Fvideo.example%2Fwatch%3Fv%3Dabc%26t%3D1&format=json");
  EXPECT_FALSE(oembed_request_url("not a url", page).has_value());

  // A record is read from an object, or from an array of exactly five strings in the order type,
  // title, author, description, thumbnail. Unknown keys are skipped whatever their value, and null
  // counts as absent. A known key of the wrong type, a repeated key, text after the closing brace
  // or a cut document drops the whole record instead of leaving a partly filled one.
  const struct {
    std::string_view body;
    std::optional<VideoRecord> record;
  } cases[] = {
      {R"( {"type":"video","title":"T","extra":[1,{"a":2}],"thumbnail_url":null} )",
       VideoRecord{.type = "video", .title = "T", .author_name = {}, .description = {}, .thumbnail_url = {}}},
      {R"(["video","T","A","D","U"])", VideoRecord{"video", "T", "A", "D", "U"}},
      {R"(["video","T","A","D"])", std::nullopt},
      {R"({"title":1})", std::nullopt},
      {R"({"title":"a","title":"b"})", std::nullopt},
      {R"({"title":"a"} x)", std::nullopt},
      {R"([1,2,3,4,5])", std::nullopt},
      {"{", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(read_video_record(c.body), c.record) << c.body;
}

// The merge has a fixed order of preference. The title comes from the record first and the
// description from the page first; the author stands in when neither has a description. Pictures
// are tried in the order page, fixed, record: the first allowed one becomes the image and the
// second the fallback. The site name is that of the service, so the "Site" given by the page
// drafts never shows.
TEST(LinkPreviewVideo, ComposesTheCard) {
  const VideoLink youtube = YouTubeVideo{std::string(k_id)};
  const VideoLink vimeo = VimeoVideo{protocol::Url::parse(address(hosts.vimeo_main[0], "/1")).value()};
  const auto youtube_addresses = video_addresses(youtube).value();
  const auto vimeo_addresses = video_addresses(vimeo).value();
  // Dereferencing is fine for YouTube, whose picture address follows from the video id. Vimeo has
  // none, which is why its cards below have a picture only when the record brings one.
  const std::string fixed = *youtube_addresses.fixed_thumbnail;
  const std::string own_image = address(hosts.youtube_thumbnail[0], "/vi/p.jpg");
  const std::string record_image = address(hosts.youtube_thumbnail[0], "/vi/r.jpg");
  const std::string vimeo_image = address(hosts.vimeo_thumbnail[0], "/r.jpg");
  // Builds what reading the page would have given; the fallback stays empty because the merge has
  // to fill it.
  const auto page_draft = [](std::string title, std::optional<std::string> description,
                             std::optional<std::string> image) {
    return PreviewDraft{.site_name = "Site", .title = std::move(title), .description = std::move(description),
                        .image_url = std::move(image), .fallback_image_url = {}, .is_video = true};
  };
  const auto record = [](std::optional<std::string> title, std::optional<std::string> description,
                         std::optional<std::string> author, std::optional<std::string> thumbnail) {
    return VideoRecord{.type = "video", .title = std::move(title), .author_name = std::move(author),
                       .description = std::move(description), .thumbnail_url = std::move(thumbnail)};
  };
  // Ten characters over the limit: the card is expected to keep 120 of them and add an ellipsis.
  const std::string long_author(130, 'a');
  const struct {
    std::string name;
    // Points at the locals above, which outlive the table.
    const VideoLink* video;
    const VideoAddresses* addresses;
    std::optional<VideoRecord> record;
    std::optional<PreviewDraft> page;
    // Fields left out of a card are expected to be empty. In "both answers" the record picture is
    // gone, since page and fixed picture already fill the two places. In "a foreign page picture"
    // the page's host is not allowed, so the fixed one moves up and the record's becomes the
    // fallback. The generic title belongs to the case with neither record nor page; blank titles
    // from both leave the title empty. A description that repeats the title is dropped.
    PreviewDraft card;
  } cases[] = {
      {"nothing but the fixed picture", &youtube, &youtube_addresses, std::nullopt, std::nullopt,
       {.site_name = "YouTube", .title = "Видео на YouTube", .image_url = fixed, .is_video = true}},
      {"both answers", &youtube, &youtube_addresses, record(" Record \n title ", "rd", std::nullopt, record_image),
       page_draft("Page", "Page description", own_image),
       {.site_name = "YouTube", .title = "Record title", .description = "Page description", .image_url = own_image,
        .fallback_image_url = fixed, .is_video = true}},
      {"a foreign page picture", &youtube, &youtube_addresses, record("T", std::nullopt, std::nullopt, record_image),
       page_draft("Page", std::nullopt, "https://cdn.example/p.jpg"),
       {.site_name = "YouTube", .title = "T", .image_url = fixed, .fallback_image_url = record_image, .is_video = true}},
      {"a blank record title", &youtube, &youtube_addresses, record("  ", std::nullopt, std::nullopt, std::nullopt),
       page_draft("", std::nullopt, std::nullopt),
       {.site_name = "YouTube", .title = "", .image_url = fixed, .is_video = true}},
      {"the author as description", &vimeo, &vimeo_addresses, record("T", std::nullopt, long_author, vimeo_image),
       std::nullopt,
       {.site_name = "Vimeo", .title = "T", .description = std::string(120, 'a') + "\u2026", .image_url = vimeo_image,
        .is_video = true}},
      {"a description equal to the title", &vimeo, &vimeo_addresses, record("Same", "Same", std::nullopt, std::nullopt),
       std::nullopt, {.site_name = "Vimeo", .title = "Same", .is_video = true}},
      {"a page without picture", &vimeo, &vimeo_addresses, std::nullopt, page_draft("P", "D", std::nullopt),
       {.site_name = "Vimeo", .title = "P", .description = "D", .is_video = true}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compose_video_draft(*c.video, *c.addresses, c.record, c.page), c.card) << c.name;
  }
}

// The addresses are built anew from the video and the host table, so an http link still leads to
// https requests. A YouTube short link becomes a watch page, and a Vimeo link loses its fragment.
TEST(LinkPreviewVideo, AddressesAreHttpsWhateverTheLink) {
  const auto youtube = video_addresses(*video_of(address(hosts.youtube_short[0], "/" + std::string(k_id), "http")));
  ASSERT_TRUE(youtube.has_value());
  EXPECT_EQ(youtube->page.href(), address(hosts.youtube_main[1], "/watch?v=" + std::string(k_id)));
  EXPECT_EQ(youtube->metadata.href(),
            oembed_request_url(address(hosts.youtube_main[1], "/oembed"), youtube->page)->href());
  EXPECT_EQ(youtube->fixed_thumbnail,
            address(hosts.youtube_thumbnail[1], "/vi/" + std::string(k_id) + "/mqdefault.jpg"));
  const auto rutube = video_addresses(RutubeVideo{std::string(k_rutube)}).value();
  EXPECT_EQ(rutube.page.href(), address(hosts.rutube_main[0], "/video/" + std::string(k_rutube) + "/"));
  EXPECT_EQ(rutube.metadata.href(), address(hosts.rutube_main[0], "/api/video/" + std::string(k_rutube) + "/"));
  // Rutube's id gives no picture address; a thumbnail has to come from the record or the page.
  EXPECT_EQ(rutube.fixed_thumbnail, std::nullopt);
  const auto vimeo = video_addresses(*video_of(address(hosts.vimeo_main[1], "/5#x", "http"))).value();
  EXPECT_EQ(vimeo.page.href(), address(hosts.vimeo_main[1], "/5"));
  // The metadata host is the first Vimeo entry although the link used the second. Only the start
  // is compared, as the escaping is covered by the oEmbed test.
  EXPECT_TRUE(vimeo.metadata.href().starts_with(address(hosts.vimeo_main[0], "/api/oembed.json?url=")));
}

// The services' hosts answered by the loopback kit over TLS.
class LinkPreviewLocal : public LinkPreviewKit {
 protected:
  // These names are the hosts that requests are expected to reach. The short-link host is not
  // listed although a test starts from it, because the fetch goes to the watch page instead.
  LinkPreviewLocal()
      : LinkPreviewKit(veska::testing::LoopbackServer::Tls::On,
                       {std::string(hosts.youtube_main[1]), std::string(hosts.youtube_thumbnail[1]),
                        std::string(hosts.vimeo_main[0]), std::string(hosts.vimeo_main[1]), "news.example"}) {}

  // The addresses carry no port, and a video link with an unusual one would not be recognised. The
  // loopback port is therefore set for the connection only, leaving the URLs as they are in real
  // use.
  FetchEnvironment services() {
    auto out = environment();
    out.connect_port = server->port();
    return out;
  }
};

// A plain single-colour JPEG; the tests look only at its size.
std::string picture(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> bgra(std::size_t{width} * height * 4, 200);
  const auto bytes = imaging::encode_jpeg(bgra, width, height, 90).value();
  return std::string(bytes.begin(), bytes.end());
}

// Neither source of text is usable here: the record request fails and the page stalls. The card
// must still appear once two seconds have passed, with the generic title and the picture whose
// address needs no answer from the service.
TEST_F(LinkPreviewLocal, AYouTubeCardAfterTwoSecondsFromTheFixedPicture) {
  const std::string id(k_id);
  server->route("GET", "/oembed", {.status = 500});
  // If the fetch waited for the page or used its partial text, "late" would show up as the title.
  server->route("GET", "/watch", {.chunks = {"<title>late</title>"}, .stall = true});
  server->route("GET", "/vi/" + id + "/mqdefault.jpg", {.chunks = {picture(320, 180)}});
  auto handle = rt.spawn(fetch_local_link_preview(address(hosts.youtube_short[0], "/" + id), services()));
  // The clock moves only when told to. Both requests must have arrived before it is advanced, or
  // the two seconds could be counted from the wrong moment.
  veska::testing::require(clock->wait_until([&] { return server->hits("GET", "/watch") == 1; }));
  veska::testing::require(clock->wait_until([&] { return server->hits("GET", "/oembed") == 1; }));
  // One millisecond short of the deadline the task must still be waiting; the next millisecond
  // completes 2000 and releases it.
  clock->advance(1999ms);
  EXPECT_FALSE(handle.is_finished());
  clock->advance(1ms);
  auto card = finish(handle);
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->site_name, "YouTube");
  EXPECT_EQ(card->title, "Видео на YouTube");
  EXPECT_EQ(card->description, std::nullopt);
  EXPECT_TRUE(card->is_video);
  ASSERT_TRUE(card->thumbnail.has_value());
  EXPECT_EQ(std::pair(card->thumbnail->width, card->thumbnail->height), std::pair(320U, 180U));
  // Every request went to the https addresses of the table.
  for (const auto& request : server->requests()) {
    EXPECT_FALSE(request.target.starts_with("/" + id)) << request.target;
  }
}

// A good record does not end the search when it lacks a picture: the page is read too. The title
// stays the record's and the description comes from the page. Neither names a picture, so the card
// is returned without a thumbnail and is not dropped.
TEST_F(LinkPreviewLocal, AVimeoRecordWithoutPictureAsksThePage) {
  server->route("GET", "/api/oembed.json", {.chunks = {R"({"type":"video","title":"From oEmbed"})"}});
  server->route("GET", "/5", {.headers = {{"Content-Type", "text/html"}},
                              .chunks = {R"(<meta property="og:type" content="video"><meta name="description" content="D">)"}});
  auto card = run(fetch_local_link_preview(address(hosts.vimeo_main[1], "/5"), services()));
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->title, "From oEmbed");
  EXPECT_EQ(card->description, "D");
  EXPECT_EQ(card->thumbnail, std::nullopt);
  EXPECT_EQ(server->hits("GET", "/5"), 1U);
}

TEST_F(LinkPreviewLocal, AnOrdinaryPageGetsItsCardAndPicture) {
  // The image address is relative and has to be resolved against the page before it can be
  // fetched.
  server->route("GET", "/a", {.headers = {{"Content-Type", "text/html"}},
                              .chunks = {R"(<meta property="og:title" content="News"><meta property="og:image" content="/p.jpg">)"}});
  server->route("GET", "/p.jpg", {.chunks = {picture(1920, 1080)}});
  auto card = run(fetch_local_link_preview("https://news.example/a", services()));
  ASSERT_TRUE(card.has_value());
  EXPECT_EQ(card->title, "News");
  // The page states no site name, yet the card has one.
  EXPECT_EQ(card->site_name, "News");
  EXPECT_FALSE(card->is_video);
  ASSERT_TRUE(card->thumbnail.has_value());
  // 1920x1080 is reduced by 3 to fit the width of 640.
  EXPECT_EQ(std::pair(card->thumbnail->width, card->thumbnail->height), std::pair(640U, 360U));
  // The card is moved from here, so its own fields are checked before this line.
  const auto preview = to_link_preview(std::move(*card));
  EXPECT_EQ(*preview.title, "News");
  EXPECT_EQ(preview.image_size, std::pair(640U, 360U));
  // A literal loopback address is refused even though a server is listening, and so is a .local
  // name. The hit count below shows that the first never reached the server.
  EXPECT_FALSE(run(fetch_local_link_preview("https://127.0.0.1/x", services())).has_value());
  EXPECT_FALSE(run(fetch_local_link_preview("http://printer.local/", services())).has_value());
  EXPECT_EQ(server->hits("GET", "/x"), 0U);
}

}  // namespace
}  // namespace veska::client_core::link_preview
