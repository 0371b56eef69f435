// Thumbnails against the loopback service: size limit, picture signatures,
// the accept header, and the media cache seam with an in-memory fake.

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <string>
#include <tuple>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/message_actions/thread_answers.hpp"
#include "veska/client_core/message_actions/thumbnails.hpp"

namespace veska::client_core {
namespace {

using namespace message_actions;
using veska::testing::RecordedRequest;
using veska::testing::Response;

const Uuid k_file = Uuid::parse("00000000-0000-4000-8000-0000000000d1").value();
const std::string k_path = "/api/v1/files/00000000-0000-4000-8000-0000000000d1/thumbnail";
const std::string k_jpeg = std::string("\xFF\xD8\xFF", 3) + "jpeg";
// The size field of the RIFF header holds zero bytes, so the length is given explicitly; without
// it the string would end after the fifth byte. The 16 bytes are RIFF, the size, WEBP and the
// chunk name with its trailing space.
const std::string k_webp = std::string("RIFF\x10\0\0\0WEBPVP8 ", 16);

/// The media cache in memory, counting its calls.
class FakeMediaCache final : public MediaCache {
 public:
  std::optional<std::string> read_cached_thumbnail(std::string_view scope, const Uuid& id,
                                                   std::string_view tag) override {
    // One lock covers the map and the counters. Lookups that find nothing count as reads too, so
    // an unchanged counter proves that the cache was not asked at all.
    std::lock_guard lock(m_mutex);
    ++reads;
    // The key is the file name the client's own rule gives, so scope, id and tag all separate
    // entries here as they do in file names.
    const auto found = files.find(media_cache_file_name(scope, id, tag, MediaCacheEntry::Thumbnail));
    if (found == files.end()) return std::nullopt;
    return found->second;
  }
  bool store_cached_thumbnail(std::string_view scope, const Uuid& id, std::string_view tag,
                              std::string_view bytes) override {
    std::lock_guard lock(m_mutex);
    ++stores;
    files[media_cache_file_name(scope, id, tag, MediaCacheEntry::Thumbnail)] = std::string(bytes);
    return true;
  }

  std::map<std::string, std::string> files;
  int reads = 0;
  int stores = 0;

 private:
  std::mutex m_mutex;
};

TEST(ThumbnailRulesTest, SignaturesAndTags) {
  struct Case {
    std::string bytes;
    bool jpeg_only;
    bool any;
  };
  // Signatures are tried one byte short and then complete: JPEG needs 3 bytes, PNG 8 and WebP 12.
  // For WebP the four size bytes are skipped, but bytes 8 to 11 must spell WEBP, so a WAVE file in
  // the same container fails.
  const Case cases[] = {
      {std::string("\xFF\xD8", 2), false, false},
      {std::string("\xFF\xD8\xFF", 3), true, true},
      {std::string("\x89PNG\r\n\x1A\n", 8), false, true},
      {std::string("\x89PNG\r\n\x1A", 7), false, false},
      {std::string("RIFF\x10\0\0\0WEB", 11), false, false},
      {std::string("RIFF\x10\0\0\0WEBP", 12), false, true},
      {std::string("RIFF\x10\0\0\0WAVE", 12), false, false},
      {"", false, false},
      {"GIF89a", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_thumbnail_picture(c.bytes, AnyImageFormat::No), c.jpeg_only) << c.bytes.size();
    EXPECT_EQ(is_thumbnail_picture(c.bytes, AnyImageFormat::Yes), c.any) << c.bytes.size();
  }
  // A tag keeps the hexadecimal digits of the hash, in lower case and at most 16 of them. "x-1Z2b"
  // therefore leaves "12b", and a text without such digits gives "none", so the file name never
  // has an empty part.
  EXPECT_EQ(media_cache_tag(std::string(64, 'A')), std::string(16, 'a'));
  EXPECT_EQ(media_cache_tag("x-1Z2b"), "12b");
  EXPECT_EQ(media_cache_tag("xyz"), "none");
  EXPECT_EQ(media_cache_file_name("s", k_file, "ABCDEF0123456789ff", MediaCacheEntry::Thumbnail),
            "thumb-s-00000000-0000-4000-8000-0000000000d1-abcdef0123456789.jpg");
  EXPECT_EQ(media_cache_file_name("s", k_file, "", MediaCacheEntry::Full),
            "full-s-00000000-0000-4000-8000-0000000000d1-none.bin");
}

class ThumbnailTest : public test::LoopbackFixture {
 protected:
  std::string outcome(AnyImageFormat any) {
    auto result = run(fetch_thumbnail(api, session(), k_file, any));
    return result ? "ok" : result.error().text();
  }
};

TEST_F(ThumbnailTest, SizeLimitAndFormats) {
  // 524288 bytes is 512 KiB, the largest body accepted. The body one byte longer is sent chunked,
  // with no length announced up front, so the limit has to hold while the body is being read.
  server->route("GET", k_path, Response{.chunks = {k_jpeg + std::string(524288 - k_jpeg.size(), 'x')}});
  EXPECT_EQ(outcome(AnyImageFormat::No), "ok");
  server->route("GET", k_path, Response{.chunks = {k_jpeg + std::string(524289 - k_jpeg.size(), 'x')},
                                        .framing = veska::testing::BodyFraming::Chunked});
  const auto too_large = run(fetch_thumbnail(api, session(), k_file, AnyImageFormat::No));
  ASSERT_FALSE(too_large.has_value());
  EXPECT_EQ(too_large.error().kind(), ClientError::Kind::ResponseTooLarge);

  // The same PNG answer is refused or accepted depending only on the flag, so the signature is
  // checked on the client whatever the service sends.
  server->route("GET", k_path, Response{.chunks = {std::string("\x89PNG\r\n\x1A\nrest", 12)}});
  EXPECT_EQ(outcome(AnyImageFormat::No), k_bad_messaging_answer);
  EXPECT_EQ(outcome(AnyImageFormat::Yes), "ok");
  bool offered = false;
  // The last recorded request belongs to the call with AnyImageFormat::Yes, whose accept header
  // offers all three formats.
  const RecordedRequest request = server->requests().back();
  for (const auto& [name, value] : request.headers) {
    if (name == "accept" || name == "Accept") offered = value == "image/webp, image/png, image/jpeg";
  }
  EXPECT_TRUE(offered);
  server->route("GET", k_path, Response{.status = 404});
  EXPECT_EQ(outcome(AnyImageFormat::Yes), "Сервер вернул HTTP 404 Not Found");
}

TEST_F(ThumbnailTest, CachedPerServerAndAccount) {
  auto cache = std::make_shared<FakeMediaCache>();
  server->route("GET", k_path, Response{.chunks = {k_jpeg}});
  const std::string sha = std::string(64, 'C');
  // Each call shares the cache, the file and the hash; only the session and the bypass flag
  // change, so a difference in hits or counters comes from those two.
  auto fetch = [&](session::Session s, BypassCache bypass) {
    return run(fetch_cached_thumbnail(rt, api, std::move(s), cache, k_file, sha, bypass));
  };
  // The first call misses, asks the service and stores the picture. The second finds it, which
  // leaves the hit count at 1.
  EXPECT_EQ(fetch(session(), BypassCache::No).value(), k_jpeg);
  EXPECT_EQ(server->hits("GET", k_path), 1u);
  EXPECT_EQ(cache->stores, 1);
  EXPECT_EQ(fetch(session(), BypassCache::No).value(), k_jpeg);
  EXPECT_EQ(server->hits("GET", k_path), 1u);  // served from the cache
  const std::string name = media_cache_file_name(thumbnail_cache_scope(session()), k_file, sha,
                                                 MediaCacheEntry::Thumbnail);
  EXPECT_TRUE(cache->files.contains(name));
  EXPECT_TRUE(name.find("-cccccccccccccccc.jpg") != std::string::npos);

  // Another account on the same server has its own scope.
  session::Session other = session();
  // The second session keeps the connection and copies the identity, changing only the token and
  // the account id. The scopes must then differ because of the account, as the server is the same.
  session::IssuedSession issued;
  issued.token = Secret(std::string("other-token"));
  issued.identity = other.identity();
  issued.identity.account_id = Uuid::parse("00000000-0000-4000-8000-000000000077").value();
  other = session::attach_session(connection(), std::move(issued)).value();
  EXPECT_NE(thumbnail_cache_scope(other), thumbnail_cache_scope(session()));
  // The first account's picture is in the cache under the same file and hash, yet this call goes
  // to the service. One account thus never gets a picture from another's entry.
  EXPECT_EQ(fetch(other, BypassCache::No).value(), k_jpeg);
  EXPECT_EQ(server->hits("GET", k_path), 2u);

  // A video's WebP thumbnail is neither looked up nor stored.
  server->route("GET", k_path, Response{.chunks = {k_webp}});
  // The JPEG stored earlier still matches this session, file and hash. Getting the WebP bytes back
  // shows that the lookup was skipped, and the unchanged store count shows that the entry was not
  // overwritten.
  const int reads = cache->reads;
  const int stores = cache->stores;
  EXPECT_EQ(fetch(session(), BypassCache::Yes).value(), k_webp);
  EXPECT_EQ(cache->reads, reads);
  EXPECT_EQ(cache->stores, stores);
}

}  // namespace
}  // namespace veska::client_core
