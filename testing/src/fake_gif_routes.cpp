// The GIF catalog routes of the fake chat service: pages of 60 by view and
// search words, attaching a GIF as a new file, saving and reporting, the
// clips and stills of catalog GIFs and attached files, and the animated
// emoji with their manifest.

#include <algorithm>
#include <charconv>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "fake_gif_routes.hpp"
#include "fake_json.hpp"

namespace veska::testing {

using Gif = FakeChatService::CatalogGif;
using GifRouteName = FakeChatService::GifRoute;

// Everything the routes and the service's catalog methods share. Both take the mutex before
// touching the maps and lists; page_json, gif_of and serve_route take no lock themselves and
// expect their caller to hold it.
struct FakeChatService::Gifs {
  mutable std::mutex mutex;
  // Called by the Attach route with the mutex held, so it must not call back into a method that
  // locks this state: std::mutex cannot be locked twice by one thread. May be empty, in which case
  // an attach is just noted in the list below.
  std::function<void(StoredUpload)> store_file;
  std::vector<Gif> catalog;
  /// Attached file id → catalog GIF id, in attach order.
  std::vector<std::pair<std::string, std::string>> attached;
  std::map<GifRouteName, std::chrono::milliseconds> delays;
  std::map<GifRouteName, std::pair<int, std::size_t>> faults;
  std::map<GifRouteName, std::size_t> requests;
  // Path id and raw body of each Attach, Save and Report, kept in arrival order, including those
  // answered with an error.
  std::map<GifRouteName, std::vector<GifWrite>> writes;
  std::map<std::string, std::string> emoji;
};

namespace {

using namespace fake_json;

constexpr std::string_view k_gifs = "/api/v1/gifs";
constexpr std::string_view k_files = "/api/v1/files/";
constexpr std::string_view k_emoji = "/api/v1/emoji/animated/";
constexpr std::size_t k_page = 60;
constexpr std::size_t k_uuid_text = 36;

Response answer_of(int status, std::string body, std::string_view type) {
  Response response{.status = status, .chunks = {}};
  if (!body.empty()) response.chunks.push_back(std::move(body));
  if (!type.empty()) response.headers.push_back({"content-type", std::string(type)});
  return response;
}

std::string entry_json(const Gif& gif) {
  std::string out = R"({"file":{)";
  out += R"("id":)";
  write_string(out, gif.id);
  out += R"(,"name":"gif.mp4","size":)" + std::to_string(std::max<std::size_t>(gif.clip.size(), 1));
  out += R"(,"media_type":"video/mp4")";
  write_field(out, "sha256", sha256_hex(gif.clip));
  out += R"(,"thumbnail":true},"public":)";
  out += gif.is_public ? "true" : "false";
  out += gif.saved ? R"(,"saved":true)" : R"(,"saved":false)";
  // Attribution hangs on the title alone: a GIF without one is listed without author and links
  // even when those are set.
  if (!gif.title.empty()) {
    out += R"(,"attribution":{)";
    write_field(out, "title", gif.title);
    write_field(out, "author", gif.author);
    write_field(out, "source_url", gif.source_url);
    write_field(out, "license_url", gif.license_url);
    out += "}";
  }
  return out + "}";
}

// True when each space-separated word of the query occurs somewhere in the tags. It is a
// case-sensitive substring match, so "dan cat" holds for tags "cat dance"; an empty query holds
// for every GIF.
bool tags_hold(const Gif& gif, std::string_view query) {
  std::size_t at = 0;
  while (at < query.size()) {
    // For the last word find gives npos; min turns that into the end of the query, and the step
    // past it then ends the loop.
    const std::size_t space = std::min(query.find(' ', at), query.size());
    const std::string_view word = query.substr(at, space - at);
    if (!word.empty() && gif.tags.find(word) == std::string::npos) return false;
    at = space + 1;
  }
  return true;
}

std::string page_json(const FakeChatService::Gifs& state, std::string_view view, std::string_view query,
                      std::size_t offset) {
  std::vector<const Gif*> listed;
  if (view == "recent") {
    // Walks attachments from the newest back and keeps the first sighting of each GIF: attaching
    // a, b, a lists a, then b.
    for (auto it = state.attached.rbegin(); it != state.attached.rend(); ++it) {
      const auto gif = std::ranges::find_if(state.catalog, [&](const Gif& g) { return g.id == it->second; });
      const bool known = std::ranges::any_of(listed, [&](const Gif* g) { return g->id == it->second; });
      if (gif != state.catalog.end() && !known) listed.push_back(&*gif);
    }
  } else {
    for (const Gif& gif : state.catalog) {
      // A view other than "recent" and "saved", the empty one included, lists the whole catalog.
      if (view == "saved" && !gif.saved) continue;
      listed.push_back(&gif);
    }
  }
  // Filtering comes before paging, so offset counts matches, not catalog entries. With 130
  // matches, offset 60 gives entries 60 to 119, offset 120 the last ten, and offset 130 an empty
  // array.
  std::erase_if(listed, [&](const Gif* gif) { return !tags_hold(*gif, query); });
  std::string out = "[";
  for (std::size_t i = offset; i < listed.size() && i < offset + k_page; ++i) {
    if (out.size() > 1) out += ',';
    out += entry_json(*listed[i]);
  }
  return out + "]";
}

/// The catalog GIF an id names: its own, or the one attached under it.
Gif* gif_of(FakeChatService::Gifs& state, std::string_view id) {
  std::string_view own = id;
  for (const auto& [file, gif] : state.attached) {
    // No early exit: if one file id was attached several times, the latest GIF wins, and an
    // attached id wins over an equal catalog id.
    if (file == id) own = gif;
  }
  const auto found = std::ranges::find_if(state.catalog, [&](const Gif& g) { return g.id == own; });
  return found == state.catalog.end() ? nullptr : &*found;
}

std::string manifest_json(const std::map<std::string, std::string>& emoji) {
  std::string out = R"({"version":1,"pack_hash":"00","cell_px":64,"items":{)";
  bool first = true;
  for (const auto& [key, webp] : emoji) {
    if (!first) out += ',';
    first = false;
    write_string(out, key);
    out += R"(:{"sha256":)";
    write_string(out, sha256_hex(webp));
    out += R"(,"bytes":)" + std::to_string(webp.size()) + "}";
  }
  return out + "}}";
}

// Which route a request is, and the GIF id of its path.
std::optional<std::pair<GifRouteName, std::string>> route_of(const RecordedRequest& request) {
  const std::string_view path = path_of(request.target);
  if (path == k_gifs) {
    if (request.method != "GET") return std::nullopt;
    return std::pair{GifRouteName::Catalog, std::string()};
  }
  if (path.starts_with(k_files) && path.ends_with("/thumbnail") && request.method == "GET") {
    return std::pair{GifRouteName::Thumbnail, std::string(path.substr(k_files.size(), k_uuid_text))};
  }
  if (!path.starts_with(std::string(k_gifs) + "/")) return std::nullopt;
  const std::string_view rest = path.substr(k_gifs.size() + 1);
  const std::string id(rest.substr(0, rest.find('/')));
  // The tail keeps its slash: "/api/v1/gifs/g1/report" splits into id "g1" and tail "/report", and
  // "/api/v1/gifs/g1" into "g1" and an empty tail.
  const std::string_view tail = rest.substr(id.size());
  if (tail.empty() && request.method == "POST") return std::pair{GifRouteName::Attach, id};
  if (tail.empty() && request.method == "PUT") return std::pair{GifRouteName::Save, id};
  if (tail == "/report" && request.method == "POST") return std::pair{GifRouteName::Report, id};
  if (tail == "/preview" && request.method == "GET") return std::pair{GifRouteName::Preview, id};
  return std::nullopt;
}

// Serves a route once its fault script is through; nothing of the state is
// held by the answer.
Response serve_route(FakeChatService::Gifs& state, GifRouteName route, const std::string& id, const RecordedRequest& request) {
  // Handled before the lookup below, because a catalog request has no id and would end in 404.
  if (route == GifRouteName::Catalog) {
    const std::string view = percent_decoded(query_value(request.target, "view").value_or(""));
    const std::string query = percent_decoded(query_value(request.target, "q").value_or(""));
    const std::string offset_text = query_value(request.target, "offset").value_or("0");
    std::size_t offset = 0;
    // from_chars leaves offset at 0 when the text does not start with a digit or the number is too
    // large, so such an offset serves the first page.
    std::from_chars(offset_text.data(), offset_text.data() + offset_text.size(), offset);
    return answer_of(200, page_json(state, view, query, offset), "application/json");
  }
  Gif* gif = gif_of(state, id);
  if (gif == nullptr) return answer_of(404, "{}", "application/json");
  switch (route) {
    case GifRouteName::Thumbnail: return answer_of(200, gif->still, "image/png");
    case GifRouteName::Preview: return answer_of(200, gif->clip, gif->clip_type);
    case GifRouteName::Attach: {
      const auto body = JsonReader(request.body).read_document();
      const Json* file = body ? body->find("id") : nullptr;
      // Checked before anything is changed: a refused attach leaves no entry behind and stores no
      // file.
      if (file == nullptr || file->kind != Json::Kind::String) return answer_of(400, "{}", "application/json");
      // Stores the catalog id, not the id from the path, so attaching by an earlier file id still
      // leads straight to the catalog GIF.
      state.attached.emplace_back(file->text, gif->id);
      const bool mp4 = gif->clip_type == "video/mp4";
      if (state.store_file) {
        state.store_file(FakeChatService::StoredUpload{
            .id = file->text, .name = mp4 ? "gif.mp4" : "gif.webp", .body = gif->clip, .animation = true});
      }
      return answer_of(204, "", "");
    }
    case GifRouteName::Save: {
      const auto body = JsonReader(request.body).read_document();
      const Json* saved = body ? body->find("saved") : nullptr;
      if (saved == nullptr || saved->kind != Json::Kind::Bool) return answer_of(400, "{}", "application/json");
      gif->saved = saved->flag;
      return answer_of(204, "", "");
    }
    case GifRouteName::Report: return answer_of(204, "", "");
    case GifRouteName::Catalog: break;
  }
  return answer_of(404, "{}", "application/json");
}

}  // namespace

std::shared_ptr<FakeChatService::Gifs> make_gif_routes(std::function<void(FakeChatService::StoredUpload)> store_file) {
  auto gifs = std::make_shared<FakeChatService::Gifs>();
  gifs->store_file = std::move(store_file);
  return gifs;
}

bool serve_gif_route(FakeChatService::Gifs& state, const RecordedRequest& request, const PendingAnswer& answer) {
  const std::string_view path = path_of(request.target);
  if (path.starts_with(k_emoji) && request.method == "GET") {
    std::lock_guard lock(state.mutex);
    // With no emoji set, the request is declined and left to the caller, so a service without
    // emoji gives no manifest.
    if (state.emoji.empty()) return false;
    const std::string key(path.substr(k_emoji.size()));
    if (key == "manifest") {
      answer.answer(answer_of(200, manifest_json(state.emoji), "application/json"));
    } else if (const auto found = state.emoji.find(key); found != state.emoji.end()) {
      answer.answer(answer_of(200, found->second, "image/webp"));
    } else {
      answer.answer(answer_of(404, "{}", "application/json"));
    }
    return true;
  }
  const auto route = route_of(request);
  if (!route) return false;
  Response response;
  {
    std::lock_guard lock(state.mutex);
    // A thumbnail of a file the catalog never had is the chat service's.
    if (route->first == GifRouteName::Thumbnail && gif_of(state, route->second) == nullptr) return false;
    // Counted and recorded before the fault check, so a test sees failed requests too.
    ++state.requests[route->first];
    if (route->first == GifRouteName::Attach || route->first == GifRouteName::Save || route->first == GifRouteName::Report) {
      state.writes[route->first].push_back({route->second, request.body});
    }
    auto& fault = state.faults[route->first];
    if (fault.second > 0) {
      --fault.second;
      // A faulted request skips serve_route, so it saves and attaches nothing.
      response = answer_of(fault.first, "{}", "application/json");
    } else {
      response = serve_route(state, route->first, route->second, request);
    }
    if (const auto delay = state.delays.find(route->first); delay != state.delays.end()) response.delay = delay->second;
  }
  // Sent after the lock is released; the response owns its data, so nothing here still reads the
  // shared state.
  answer.answer(std::move(response));
  return true;
}

void FakeChatService::add_catalog_gif(CatalogGif gif) {
  std::lock_guard lock(m_gifs->mutex);
  m_gifs->catalog.push_back(std::move(gif));
}

void FakeChatService::set_gif_delay(GifRoute route, std::chrono::milliseconds delay) {
  std::lock_guard lock(m_gifs->mutex);
  m_gifs->delays[route] = delay;
}

// Replaces an earlier script for the route rather than adding to it; times 0 clears it. Status 503
// with times 2 fails two requests and serves the third.
void FakeChatService::fail_gif(GifRoute route, int status, std::size_t times) {
  std::lock_guard lock(m_gifs->mutex);
  m_gifs->faults[route] = {status, times};
}

// Includes failed requests, but not thumbnails left to the chat service.
std::size_t FakeChatService::gif_requests(GifRoute route) const {
  std::lock_guard lock(m_gifs->mutex);
  const auto found = m_gifs->requests.find(route);
  return found == m_gifs->requests.end() ? 0 : found->second;
}

std::vector<FakeChatService::GifWrite> FakeChatService::gif_writes(GifRoute route) const {
  std::lock_guard lock(m_gifs->mutex);
  const auto found = m_gifs->writes.find(route);
  return found == m_gifs->writes.end() ? std::vector<GifWrite>{} : found->second;
}

// Replaces the image of a key already set. The first call also makes serve_gif_route start to
// answer emoji requests.
void FakeChatService::set_animated_emoji(std::string key, std::string webp) {
  std::lock_guard lock(m_gifs->mutex);
  m_gifs->emoji[std::move(key)] = std::move(webp);
}

}  // namespace veska::testing
