// veska-test-service: the loopback service kit served by a process of its
// own, so that the real client, started as a program, can sign in to it and
// be used the way a person uses it (and be measured while it is).
//
//   veska-test-service --password секрет --peer-messages 300 --port-file /tmp/port --ca-file /tmp/ca.pem
//   SSL_CERT_FILE=/tmp/ca.pem veska-desktop --server https://127.0.0.1:$(cat /tmp/port)
//
// It listens on 127.0.0.1 only, over TLS with a CA made at its start (its key
// never leaves the process), announces a private installation whose one
// account signs in with the user name and password given, and serves the
// kit's fake chat service: a direct chat with a peer, optionally holding
// that peer's messages, and optionally a community with text rooms.
//
// The client trusts the CA through OpenSSL's own SSL_CERT_FILE (the PEM
// written by --ca-file) or SSL_CERT_DIR (the folder --ca-dir fills under the
// certificate's subject hash), as any OpenSSL program does; no certificate
// check is switched off anywhere.
//
// Without --port-file it prints "port N" first. Commands on standard input,
// one a line, each answered on standard output:
//   deliver TEXT   the peer writes TEXT in the direct chat: "ok POSITION"
//   requests       every request served so far as "METHOD TARGET", then "end"
//   reads          the read positions the client sent for the direct chat, then "end"
//   sign-ins       each sign-in attempt's answer, then "end": "accepted" or
//                  "refused WHY", the user name's match (and a wrong one as sent),
//                  the password's length
//                  in bytes and whether it is the expected one (never the
//                  password), and the milliseconds since the start
//   stop           ends the program (as end of input, SIGTERM and SIGINT do)
// With --ignore-input, standard input is not read and only a signal ends it.
// With --gif-folder DIR the installation announces the GIF catalog and lists
// each NAME.mp4 of DIR (name order) as a catalog GIF, NAME.png beside it as
// its still. An uploaded PNG picture is its own thumbnail.

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "fake_json.hpp"
#include "veska/testing/fake_chat_service.hpp"
#include "veska/testing/loopback.hpp"

namespace {

namespace fs = std::filesystem;
using veska::testing::FakeChatService;
using veska::testing::LoopbackServer;
using veska::testing::PendingAnswer;
using veska::testing::RecordedRequest;
using veska::testing::RequestHandler;
using veska::testing::Response;

constexpr std::string_view k_installation = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view k_own_account = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
constexpr std::string_view k_peer_account = "a0000000-0000-4000-8000-000000000001";
constexpr std::string_view k_session = "99999999-8888-4777-8666-555555555555";
constexpr std::string_view k_community = "c0000000-0000-4000-8000-000000000001";
/// Sessions end long after any run (2100-01-01).
constexpr std::int64_t k_session_expiry = 4'102'444'800;

// Bounds on what the command line and the input may ask for.
constexpr std::size_t k_max_peer_messages = 100'000;
constexpr std::size_t k_max_rooms = 64;
constexpr std::size_t k_max_name_bytes = 256;
constexpr std::size_t k_max_line_bytes = veska::testing::FakeChatService::k_content_limit + 64;
constexpr std::size_t k_max_catalog_gifs = 60;
/// The client reads no clip or still larger than this.
constexpr std::uintmax_t k_max_gif_file_bytes = 5'242'880;

struct Options {
  std::string user = "alexey";
  std::string display_name = "Алексей Петров";
  std::string password;
  std::string peer = "anna";
  std::string peer_display = "Анна Смирнова";
  std::size_t peer_messages = 0;
  std::string community;
  std::vector<std::string> rooms;
  fs::path port_file;
  fs::path ca_file;
  fs::path ca_dir;
  fs::path gif_folder;
  /// The GIFs of `gif_folder`, read with the command line.
  std::vector<FakeChatService::CatalogGif> catalog;
  bool ignore_input = false;
};

constexpr std::string_view k_usage =
    "usage: veska-test-service --password TEXT [--user NAME] [--display-name TEXT]\n"
    "         [--peer NAME] [--peer-display TEXT] [--peer-messages N]\n"
    "         [--community NAME [--rooms NAME,NAME…]]\n"
    "         [--gif-folder DIR] [--port-file PATH] [--ca-file PATH] [--ca-dir DIR] [--ignore-input]\n";

std::vector<std::string> split_names(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    const auto comma = text.find(',');
    out.emplace_back(text.substr(0, comma));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::size_t> parse_count(std::string_view text, std::size_t limit) {
  std::size_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value > limit) return std::nullopt;
  return value;
}

/// A file's bytes when it has at most `limit` of them.
std::optional<std::string> read_bounded(const fs::path& path, std::uintmax_t limit) {
  std::error_code failed;
  const std::uintmax_t size = fs::file_size(path, failed);
  if (failed || size > limit) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  if (!in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()))) return std::nullopt;
  return bytes;
}

/// The catalog GIFs of `folder`: each NAME.mp4 a clip, NAME.png its still;
/// the reason when the folder cannot serve as one.
std::variant<std::vector<FakeChatService::CatalogGif>, std::string> catalog_of(const fs::path& folder) {
  std::vector<fs::path> clips;
  std::error_code failed;
  for (fs::directory_iterator it(folder, failed), end; !failed && it != end; it.increment(failed)) {
    if (it->path().extension() != ".mp4") continue;
    if (clips.size() == k_max_catalog_gifs) return "more than " + std::to_string(k_max_catalog_gifs) + " clips in " +
                                                   folder.string();
    clips.push_back(it->path());
  }
  if (failed) return "cannot read " + folder.string() + ": " + failed.message();
  if (clips.empty()) return "no .mp4 clip in " + folder.string();
  std::ranges::sort(clips);
  std::vector<FakeChatService::CatalogGif> gifs;
  for (const fs::path& path : clips) {
    auto clip = read_bounded(path, k_max_gif_file_bytes);
    if (!clip) return path.string() + " is unreadable or larger than " + std::to_string(k_max_gif_file_bytes) + " bytes";
    fs::path still_path = path;
    still_path.replace_extension(".png");
    std::string still;
    if (fs::exists(still_path, failed)) {
      auto read = read_bounded(still_path, k_max_gif_file_bytes);
      if (!read) return still_path.string() + " is unreadable or too large";
      still = std::move(*read);
    }
    char id[40];
    std::snprintf(id, sizeof id, "9c000000-0000-4000-8000-%012zu", gifs.size() + 1);
    gifs.push_back({.id = id, .tags = path.stem().string(), .title = path.stem().string(), .author = "Veska",
                    .source_url = "https://example.org/gif", .license_url = "https://example.org/license",
                    .still = std::move(still), .clip = std::move(*clip), .clip_type = "video/mp4"});
  }
  return gifs;
}

/// The options, or the reason they are refused.
std::variant<Options, std::string> parse_options(int argc, char** argv) {
  Options options;
  bool rooms_given = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view flag = argv[i];
    if (flag == "--ignore-input") {
      options.ignore_input = true;
      continue;
    }
    if (i + 1 >= argc) return "missing value after " + std::string(flag);
    const std::string_view value = argv[++i];
    if (value.size() > k_max_name_bytes && flag != "--port-file" && flag != "--ca-file" && flag != "--ca-dir" &&
        flag != "--gif-folder") {
      return std::string(flag) + " is longer than " + std::to_string(k_max_name_bytes) + " bytes";
    }
    if (flag == "--user") {
      options.user = value;
    } else if (flag == "--display-name") {
      options.display_name = value;
    } else if (flag == "--password") {
      options.password = value;
    } else if (flag == "--peer") {
      options.peer = value;
    } else if (flag == "--peer-display") {
      options.peer_display = value;
    } else if (flag == "--peer-messages") {
      const auto count = parse_count(value, k_max_peer_messages);
      if (!count) return "--peer-messages takes 0 to " + std::to_string(k_max_peer_messages);
      options.peer_messages = *count;
    } else if (flag == "--community") {
      options.community = value;
    } else if (flag == "--rooms") {
      options.rooms = split_names(value);
      rooms_given = true;
    } else if (flag == "--port-file") {
      options.port_file = std::string(value);
    } else if (flag == "--ca-file") {
      options.ca_file = std::string(value);
    } else if (flag == "--ca-dir") {
      options.ca_dir = std::string(value);
    } else if (flag == "--gif-folder") {
      options.gif_folder = std::string(value);
    } else {
      return "unknown option " + std::string(flag);
    }
  }
  // No password is built in: the one who starts the service chooses it.
  if (options.password.empty()) return std::string("--password is required");
  if (options.user.empty() || options.peer.empty() || options.user == options.peer) {
    return std::string("--user and --peer must be two different, non-empty names");
  }
  if (rooms_given && options.community.empty()) return std::string("--rooms needs --community");
  if (!options.community.empty() && options.rooms.empty()) options.rooms = {"общий"};
  if (options.rooms.size() > k_max_rooms) return "at most " + std::to_string(k_max_rooms) + " rooms";
  for (const std::string& room : options.rooms) {
    if (room.empty()) return std::string("a room name is empty");
  }
  if (!options.gif_folder.empty()) {
    auto read = catalog_of(options.gif_folder);
    if (auto* refused = std::get_if<std::string>(&read)) return std::move(*refused);
    options.catalog = std::move(std::get<0>(read));
  }
  return options;
}

std::string instance_json() {
  return R"({"api_version":1,"installation_id":")" + std::string(k_installation) + R"(","mode":"private"})";
}

std::string capabilities_json(bool communities, bool gif_catalog) {
  std::string features = R"("messages.batch_details":1,"messages.reading_state":1,"account.profile_details":1)";
  if (communities) features += R"(,"communities":1)";
  if (gif_catalog) features += R"(,"message.gif_catalog":1)";
  return R"({"api_version":1,"installation_id":")" + std::string(k_installation) + R"(","features":{)" + features +
         "}}";
}

std::string identity_json() {
  return R"({"account_id":")" + std::string(k_own_account) + R"(","authority_id":")" + std::string(k_installation) +
         R"(","installation_id":")" + std::string(k_installation) + R"(","session_id":")" + std::string(k_session) +
         R"(","expires_at":)" + std::to_string(k_session_expiry) + "}";
}

std::optional<std::string> fresh_token() {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return std::nullopt;
  static constexpr char k_hex[] = "0123456789abcdef";
  std::string out;
  for (const unsigned char byte : bytes) {
    out += k_hex[byte >> 4];
    out += k_hex[byte & 15];
  }
  return out;
}

bool same_secret(std::string_view a, std::string_view b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

/// The answers the sign-in gave, for a test that failed to say why the
/// client never got in. What was typed stays unknown beyond its length and
/// whether it was right; the password itself is never kept.
class SignInRecord {
 public:
  static constexpr std::size_t k_most_entries = 200;

  void add(std::string entry) {
    const auto since = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start);
    const std::lock_guard lock(m_mutex);
    if (m_entries.size() >= k_most_entries) {
      ++m_dropped;
      return;
    }
    m_entries.push_back(std::move(entry) + " at=" + std::to_string(since.count()));
  }
  [[nodiscard]] std::vector<std::string> entries() const {
    const std::lock_guard lock(m_mutex);
    std::vector<std::string> out = m_entries;
    if (m_dropped > 0) out.push_back("(" + std::to_string(m_dropped) + " more not kept)");
    return out;
  }

 private:
  const std::chrono::steady_clock::time_point m_start = std::chrono::steady_clock::now();
  mutable std::mutex m_mutex;
  std::vector<std::string> m_entries;
  std::size_t m_dropped = 0;
};

/// A user name as sent, for the record: its first 64 bytes, printable ASCII
/// as it is and every other byte as \xNN (a name is no secret; a password is
/// never shown).
std::string shown_name(std::string_view name) {
  constexpr std::size_t k_most_shown = 64;
  std::string out = "\"";
  for (const char c : name.substr(0, std::min(name.size(), k_most_shown))) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 0x20 && byte < 0x7f && c != '"' && c != '\\') {
      out += c;
    } else {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
      out += escaped;
    }
  }
  return out + (name.size() > k_most_shown ? "\"…" : "\"");
}

/// POST /api/v1/auth/password: the account's user name and password give a
/// new session; anything else is refused as the service refuses it (401).
/// Each answer goes into `record`.
Response password_sign_in(const RecordedRequest& request, const Options& options, SignInRecord& record) {
  const auto body = veska::testing::fake_json::JsonReader(request.body).read_document();
  const auto* identifier = body ? body->find("identifier") : nullptr;
  const auto* password = body ? body->find("password") : nullptr;
  using Kind = veska::testing::fake_json::Json::Kind;
  if (identifier == nullptr || password == nullptr || identifier->kind != Kind::String ||
      password->kind != Kind::String) {
    record.add("refused malformed body-bytes=" + std::to_string(request.body.size()));
    return Response{.status = 400, .chunks = {"{}"}};
  }
  std::string_view name = identifier->text;
  if (name.starts_with('@')) name.remove_prefix(1);
  const bool user_matches = name == options.user;
  const bool password_matches = same_secret(password->text, options.password);
  const std::string facts = std::string(" user=") + (user_matches ? "expected" : "other") +
                            " user-bytes=" + std::to_string(name.size()) +
                            (user_matches ? std::string() : " user-text=" + shown_name(identifier->text)) +
                            " password-bytes=" + std::to_string(password->text.size()) +
                            " password=" + (password_matches ? "expected" : "other");
  if (!user_matches || !password_matches) {
    record.add(std::string("refused ") + (user_matches ? "wrong-password" : "wrong-user") + facts);
    return Response{.status = 401, .chunks = {"{}"}};
  }
  const auto token = fresh_token();
  if (!token) {
    record.add("refused no-token" + facts);
    return Response{.status = 500, .chunks = {"{}"}};
  }
  record.add("accepted" + facts);
  return Response{.chunks = {R"({"token":")" + *token + R"(","identity":)" + identity_json() + "}"}};
}

/// Writes `text` under `path` whole: a reader that waits for the file sees it
/// only once complete.
bool write_whole(const fs::path& path, std::string_view text) {
  fs::path part = path;
  part += ".part";
  {
    std::ofstream out(part, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out.flush()) return false;
  }
  std::error_code failed;
  fs::rename(part, path, failed);
  return !failed;
}

/// The CA's file name in an OpenSSL hashed folder ("<subject hash>.0").
std::optional<std::string> hashed_name(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())), BIO_free);
  if (!bio) return std::nullopt;
  std::unique_ptr<X509, decltype(&X509_free)> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr),
                                                   X509_free);
  if (!cert) return std::nullopt;
  char name[32];
  std::snprintf(name, sizeof name, "%08lx.0", X509_subject_name_hash(cert.get()));
  return std::string(name);
}

std::string_view first_word(std::string_view line, std::string_view& rest) {
  const auto space = line.find(' ');
  rest = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  return line.substr(0, space);
}

struct Service {
  Options options;
  std::unique_ptr<LoopbackServer> server = {};
  std::unique_ptr<FakeChatService> chats = {};
  std::string direct = {};
  std::unique_ptr<SignInRecord> sign_ins = std::make_unique<SignInRecord>();

  /// One command line; false when it ends the program.
  bool run_command(std::string_view line) {
    std::string_view rest;
    const std::string_view command = first_word(line, rest);
    if (command == "stop") return false;
    if (command == "deliver") {
      if (rest.empty() || rest.size() > FakeChatService::k_content_limit) {
        std::cout << "error the text must have 1 to " << FakeChatService::k_content_limit << " bytes\n";
      } else {
        std::cout << "ok " << chats->deliver(direct, k_peer_account, std::string(rest)) << '\n';
      }
    } else if (command == "requests") {
      for (const RecordedRequest& request : server->requests()) {
        std::cout << request.method << ' ' << request.target << '\n';
      }
      std::cout << "end\n";
    } else if (command == "sign-ins") {
      for (const std::string& entry : sign_ins->entries()) std::cout << entry << '\n';
      std::cout << "end\n";
    } else if (command == "reads") {
      for (const auto& put : chats->read_puts()) {
        if (put.conversation == direct) std::cout << put.position << '\n';
      }
      std::cout << "end\n";
    } else if (!command.empty()) {
      std::cout << "error unknown command\n";
    }
    std::cout.flush();
    return true;
  }
};

/// GET /api/v1/files/{id}/thumbnail of an uploaded PNG: the picture itself,
/// as the service's thumbnail of a small picture is (the kit's own route
/// answers JPEG files only); none for any other request.
std::optional<Response> png_thumbnail(const FakeChatService& chats, const RecordedRequest& request) {
  constexpr std::string_view k_files = "/api/v1/files/";
  constexpr std::string_view k_thumbnail = "/thumbnail";
  constexpr std::string_view k_png = "\x89PNG\r\n\x1a\n";
  constexpr std::size_t k_uuid_text = 36;
  // The client reads no thumbnail larger than this.
  constexpr std::size_t k_most_thumbnail_bytes = 524'288;
  const std::string_view path = veska::testing::fake_json::path_of(request.target);
  if (request.method != "GET" || path.size() != k_files.size() + k_uuid_text + k_thumbnail.size() ||
      !path.starts_with(k_files) || !path.ends_with(k_thumbnail)) {
    return std::nullopt;
  }
  const std::string_view id = path.substr(k_files.size(), k_uuid_text);
  for (const FakeChatService::StoredUpload& upload : chats.uploads()) {
    if (upload.id == id && upload.body.starts_with(k_png) && upload.body.size() <= k_most_thumbnail_bytes) {
      return Response{.headers = {{"content-type", "image/png"}}, .chunks = {upload.body}};
    }
  }
  return std::nullopt;
}

std::optional<std::string> start(Service& service) {
  const Options& options = service.options;
  auto started = LoopbackServer::start(LoopbackServer::Tls::On);
  if (!started) return "the server did not start: " + started.error();
  service.server = std::move(*started);
  LoopbackServer& server = *service.server;
  const bool communities = !options.community.empty();
  server.route("GET", "/api/v1/instance", {.chunks = {instance_json()}});
  server.route("GET", "/api/v1/capabilities", {.chunks = {capabilities_json(communities, !options.catalog.empty())}});
  server.route("GET", "/api/v1/session", {.chunks = {identity_json()}});

  service.chats = std::make_unique<FakeChatService>(server, std::string(k_own_account));
  FakeChatService& chats = *service.chats;
  chats.serve_interface_routes();
  for (const FakeChatService::CatalogGif& gif : options.catalog) chats.add_catalog_gif(gif);
  // The own profile: the display name's first word as the first name.
  const auto space = options.display_name.find(' ');
  chats.set_profile({.username = options.user,
                     .first_name = options.display_name.substr(0, space),
                     .last_name = space == std::string::npos ? std::string() : options.display_name.substr(space + 1)});
  chats.add_conversation({.id = std::string(k_own_account), .username = options.user,
                          .display_name = options.display_name});
  service.direct = chats.add_conversation(
      {.id = std::string(k_peer_account), .username = options.peer, .display_name = options.peer_display});
  for (std::size_t i = 1; i <= options.peer_messages; ++i) {
    chats.deliver(service.direct, k_peer_account, "сообщение " + std::to_string(i));
  }
  // Nothing of the chat is read yet: the client's reading starts from here.
  chats.set_reading(service.direct, 0);
  if (communities) {
    chats.put_community({.id = std::string(k_community), .name = options.community,
                         .members = 2, .visible_rooms = static_cast<std::int64_t>(options.rooms.size())});
    for (std::size_t i = 0; i < options.rooms.size(); ++i) {
      char id[64];
      std::snprintf(id, sizeof id, "d0000000-0000-4000-8000-%012zx", i + 1);
      chats.put_room({.id = id, .community = std::string(k_community), .name = options.rooms[i],
                      .position = static_cast<std::int32_t>(i)});
    }
    chats.set_members(k_community, {{.account_id = std::string(k_own_account), .display_name = options.display_name},
                                    {.account_id = std::string(k_peer_account), .display_name = options.peer_display}});
  }

  // The sign-in serves in front of the chat service's routes.
  RequestHandler chat_routes = server.unrouted_handler();
  SignInRecord& sign_ins = *service.sign_ins;
  server.handle_unrouted([&options, &chats, &sign_ins, chat_routes](const RecordedRequest& request,
                                                                   PendingAnswer answer) {
    if (request.method == "POST" && veska::testing::fake_json::path_of(request.target) == "/api/v1/auth/password") {
      (void)answer.answer(password_sign_in(request, options, sign_ins));
    } else if (auto thumbnail = png_thumbnail(chats, request)) {
      (void)answer.answer(std::move(*thumbnail));
    } else if (chat_routes) {
      chat_routes(request, std::move(answer));
    } else {
      (void)answer.answer(Response{.status = 404});
    }
  });

  const std::string ca = server.ca_pem();
  if (!options.ca_file.empty() && !write_whole(options.ca_file, ca)) {
    return "cannot write " + options.ca_file.string();
  }
  if (!options.ca_dir.empty()) {
    const auto name = hashed_name(ca);
    std::error_code failed;
    fs::create_directories(options.ca_dir, failed);
    if (!name || failed || !write_whole(options.ca_dir / *name, ca)) {
      return "cannot fill " + options.ca_dir.string();
    }
  }
  // Last: whoever waits for the port finds everything else in place.
  if (!options.port_file.empty() && !write_whole(options.port_file, std::to_string(server.port()) + "\n")) {
    return "cannot write " + options.port_file.string();
  }
  if (options.port_file.empty()) std::cout << "port " << server.port() << '\n' << std::flush;
  return std::nullopt;
}

void refuse_long_line() {
  std::cout << "error the line is longer than " << k_max_line_bytes << " bytes\n" << std::flush;
}

/// Serves until a signal, "stop" or the end of the input.
void serve(Service& service, int signals) {
  std::string pending;
  bool skipping = false;
  bool reading = !service.options.ignore_input;
  for (;;) {
    pollfd waits[2] = {{.fd = signals, .events = POLLIN, .revents = 0},
                       {.fd = STDIN_FILENO, .events = POLLIN, .revents = 0}};
    if (::poll(waits, reading ? 2 : 1, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (waits[0].revents != 0) return;
    if (!reading || waits[1].revents == 0) continue;
    char buffer[4096];
    const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return;
    pending.append(buffer, static_cast<std::size_t>(got));
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
      std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      // The rest of a line refused as too long is no command of its own.
      if (std::exchange(skipping, false)) continue;
      if (line.size() > k_max_line_bytes) {
        refuse_long_line();
        continue;
      }
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (!service.run_command(line)) return;
    }
    if (pending.size() > k_max_line_bytes) {
      if (!skipping) refuse_long_line();
      pending.clear();
      skipping = true;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  auto parsed = parse_options(argc, argv);
  if (auto* refused = std::get_if<std::string>(&parsed)) {
    std::cerr << "veska-test-service: " << *refused << '\n' << k_usage;
    return 2;
  }
  Service service{.options = std::move(std::get<Options>(parsed))};

  // The signals that end it are taken in order by the main loop; the
  // server's threads start with them blocked, so none of theirs takes one.
  sigset_t ending;
  sigemptyset(&ending);
  sigaddset(&ending, SIGTERM);
  sigaddset(&ending, SIGINT);
  sigaddset(&ending, SIGHUP);
  pthread_sigmask(SIG_BLOCK, &ending, nullptr);
  const int signals = signalfd(-1, &ending, SFD_CLOEXEC);
  // A reader of the answers that went away is no reason to end abruptly.
  signal(SIGPIPE, SIG_IGN);
  if (signals < 0) {
    std::cerr << "veska-test-service: signalfd: " << std::strerror(errno) << '\n';
    return 1;
  }
  if (const auto failed = start(service)) {
    std::cerr << "veska-test-service: " << *failed << '\n';
    return 1;
  }
  serve(service, signals);
  service.server->stop();
  std::error_code ignored;
  if (!service.options.port_file.empty()) fs::remove(service.options.port_file, ignored);
  ::close(signals);
  return 0;
}
