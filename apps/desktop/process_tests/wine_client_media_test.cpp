// The cross-built client under Wine, signed in to the kit served by its own
// (Linux) process, with media a person uses there: a clip of the chat's GIF
// catalog opened from the composer by clicks plays in the picker (decoded
// by the system's source reader, which Wine gives only over GStreamer's
// H.264 plugins), is sent and plays in the conversation; a picture another
// Windows program put on the clipboard is pasted into the composer with
// Ctrl+V, sent, opened in the viewer, and the viewer's Ctrl+C gives other
// programs its PNG and its bitmap. The test sees the client only through its
// X window, the Windows helper and what the service was asked.
//
// Run by the cross build's CTest inside its own xvfb-run, against the Wine
// prefix and server of the "wine_prefix" fixture: VESKA_WINE_CLIENT and
// VESKA_WINE_CLIENT_HELPER name the cross-built programs, WINE the runner.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "veska/imaging/image.hpp"
#include "veska/screen_capture/testing/test_clips.hpp"
#include "veska/testing/service_process.hpp"
#include "x11_screenshot.hpp"
// Last: it brings Xlib, whose macros would rewrite the names of the headers above.
#include "wine_client_driving.hpp"

namespace {

namespace fs = std::filesystem;
using veska::testing::ServiceProcess;
using veska::desktop::process_testing::eventually;
using veska::desktop::process_testing::WindowDriver;
using veska::desktop::wine_testing::client_window;
using veska::desktop::wine_testing::Folder;
using veska::desktop::wine_testing::helper;
using veska::desktop::wine_testing::HelperAnswer;
using veska::desktop::wine_testing::PrefixCleanup;
using veska::desktop::wine_testing::required_env;
using veska::desktop::wine_testing::requests_text;
using veska::desktop::wine_testing::windows_path;
using veska::desktop::wine_testing::WineProcess;

constexpr std::string_view k_user = "alexey";
constexpr std::string_view k_password = "kit-pass-7";
constexpr std::string_view k_listing = "GET /api/v1/dm/conversations";

/// A screenshot of `window` kept beside the build as NAME.png.
void screenshot(::Display* display, ::Window window, const std::string& name) {
  veska::desktop::testing::save_x11_screenshot(display, window, fs::path(VESKA_SCREENSHOT_DIR) / (name + ".png"));
}

/// A rectangle of a window's pixels (0xRRGGBB each) as the server shows them.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> rgb;
  bool operator==(const Pixels&) const = default;
  bool operator<(const Pixels& other) const { return rgb < other.rgb; }
};
Pixels pixels_of(::Display* display, ::Window window, int x, int y, int width, int height) {
  XSync(display, False);
  Pixels out{width, height, {}};
  XImage* image =
      XGetImage(display, window, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
  if (image == nullptr) return out;
  out.rgb.reserve(static_cast<std::size_t>(width) * static_cast<std::size_t>(height));
  for (int row = 0; row < height; ++row) {
    for (int column = 0; column < width; ++column) {
      const unsigned long pixel = XGetPixel(image, column, row);
      out.rgb.push_back(static_cast<std::uint32_t>(((pixel & image->red_mask) >> 16) << 16 |
                                                   ((pixel & image->green_mask) >> 8) << 8 |
                                                   (pixel & image->blue_mask)));
    }
  }
  XDestroyImage(image);
  return out;
}

/// The smallest rectangle holding every pixel that differs between two
/// shots of the same rectangle; none when they are the same.
struct Box {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  [[nodiscard]] int width() const { return right - left; }
  [[nodiscard]] int height() const { return bottom - top; }
};
std::optional<Box> changed_box(const Pixels& a, const Pixels& b) {
  std::optional<Box> box;
  for (int y = 0; y < a.height; ++y) {
    for (int x = 0; x < a.width; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * static_cast<std::size_t>(a.width) + static_cast<std::size_t>(x);
      if (a.rgb[at] == b.rgb[at]) continue;
      if (!box) box = Box{x, y, x + 1, y + 1};
      box->left = std::min(box->left, x);
      box->top = std::min(box->top, y);
      box->right = std::max(box->right, x + 1);
      box->bottom = std::max(box->bottom, y + 1);
    }
  }
  return box;
}

/// Shots of a rectangle `every` apart, `count` of them.
std::vector<Pixels> shots_of(::Display* display, ::Window window, int x, int y, int width, int height, int count,
                             std::chrono::milliseconds every) {
  std::vector<Pixels> shots;
  for (int i = 0; i < count; ++i) {
    if (i > 0) std::this_thread::sleep_for(every);
    shots.push_back(pixels_of(display, window, x, y, width, height));
  }
  return shots;
}

/// How many different pictures the shots hold.
std::size_t distinct(const std::vector<Pixels>& shots) { return std::set<Pixels>(shots.begin(), shots.end()).size(); }

/// Wine's source reader decodes H.264 in MP4 through GStreamer's h264parse
/// (gstreamer1.0-plugins-bad) and avdec_h264 (gstreamer1.0-libav).
bool wine_has_gstreamer_h264() {
  const fs::path plugins = "/usr/lib/x86_64-linux-gnu/gstreamer-1.0";
  std::error_code error;
  return fs::exists(plugins / "libgstvideoparsersbad.so", error) && fs::exists(plugins / "libgstlibav.so", error);
}

/// The client under Wine signed in to the service with the chat of the
/// service's peer open, the kit's CA trusted in the prefix until the end.
class SignedInClient {
 public:
  SignedInClient(const fs::path& folder, ServiceProcess& service, ::Display* display)
      : m_folder(folder), m_service(service), m_display(display),
        m_cleanup{folder, windows_path(service.ca_file()), ""} {}

  /// Starts the client, signs in through its form and opens the peer's chat;
  /// a fatal failure of the calling test when a step does not come.
  void open() {
    const HelperAnswer trusted = helper(m_folder, {"trust-root", m_cleanup.ca});
    ASSERT_EQ(trusted.status, 0) << trusted.output;
    const std::vector<std::string> saved_before = saved_sign_ins();
    m_client = std::make_unique<WineProcess>(
        std::vector<std::string>{required_env("VESKA_WINE_CLIENT_HELPER"), "run", windows_path(m_folder / "profile"),
                                 windows_path(required_env("VESKA_WINE_CLIENT")), "--server", m_service.origin()},
        m_folder / "client.log");
    ASSERT_TRUE(eventually(std::chrono::seconds(90), [&] {
      m_window = client_window(m_display);
      return m_window.has_value() || !m_client->running();
    }) && m_window) << "no window of the client\n" << m_client->log();
    m_driver.emplace(m_display, *m_window);
    const auto listings = [&] { return m_service.count_requests(k_listing).value_or(0); };
    ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
      return m_service.count_requests("GET /api/v1/instance").value_or(0) > 0 || !m_client->running();
    })) << requests_text(m_service) << m_client->log();
    // Typed again while the service refuses what arrived, never over an
    // accepted attempt.
    ASSERT_TRUE(veska::desktop::process_testing::sign_in_until_accepted(
        *m_driver, m_service, k_user, k_password, 3, [&](std::size_t attempt) {
          veska::desktop::testing::save_x11_screenshot(
              m_display, *m_window,
              fs::path(VESKA_SCREENSHOT_DIR) / ("wine-sign-in-refused-" + std::to_string(attempt) + ".png"));
        }))
        << requests_text(m_service) << m_client->log();
    (void)eventually(std::chrono::seconds(60), [&] { return listings() > 0 || !m_client->running(); });
    ASSERT_GT(listings(), 0U) << requests_text(m_service) << m_client->log();
    // The sign-in saved in Credential Manager leaves the prefix with the test.
    (void)eventually(std::chrono::seconds(20), [&] {
      for (const std::string& line : saved_sign_ins()) {
        if (std::ranges::find(saved_before, line) == saved_before.end()) m_cleanup.target = line.substr(0, line.find(' '));
      }
      return !m_cleanup.target.empty();
    });
    ASSERT_TRUE(veska::desktop::process_testing::open_peer_chat(*m_driver, m_service))
        << requests_text(m_service) << m_client->log();
  }

  [[nodiscard]] const WindowDriver& driver() const { return *m_driver; }
  [[nodiscard]] ::Window window() const { return *m_window; }
  [[nodiscard]] WineProcess& process() { return *m_client; }
  [[nodiscard]] std::string log() const { return m_client ? m_client->log() : std::string(); }
  /// The client ended: its window goes before the CA leaves the prefix.
  void close() { m_client.reset(); }
  ~SignedInClient() { close(); }

  SignedInClient(const SignedInClient&) = delete;
  SignedInClient& operator=(const SignedInClient&) = delete;

 private:
  /// The saved sign-ins in Credential Manager, "TARGET user=… bytes=…" each.
  [[nodiscard]] std::vector<std::string> saved_sign_ins() const {
    std::vector<std::string> lines;
    std::string line;
    for (const char c : helper(m_folder, {"credentials", "quirn:url=Veska/session/v1/*"}).output) {
      if (c == '\n') {
        if (line.starts_with("quirn:url=")) lines.push_back(line);
        line.clear();
      } else if (c != '\r') {
        line.push_back(c);
      }
    }
    return lines;
  }

  fs::path m_folder;
  ServiceProcess& m_service;
  ::Display* m_display;
  PrefixCleanup m_cleanup;
  std::unique_ptr<WineProcess> m_client;
  std::optional<::Window> m_window;
  std::optional<WindowDriver> m_driver;
};

std::size_t requests_of(ServiceProcess& service, std::string_view prefix) {
  return service.count_requests(prefix).value_or(0);
}

/// Presses keys (xdotool's names) through the X server's keyboard with the X
/// focus on `window`, as a user's keyboard does.
bool x_keys(::Window window, std::string_view keys) {
  return std::system(("xdotool windowfocus --sync " + std::to_string(window) + " key --delay 50 " + std::string(keys))
                         .c_str()) == 0;
}

/// Shots of a rectangle of `window` that show something moving: at least
/// three different pictures among ten taken 150 ms apart, their changes
/// spanning at least `least_width` × `least_height` (a caret's blink or a
/// hover does not pass for a clip).
bool moving_in(::Display* display, ::Window window, const Box& area, int least_width, int least_height) {
  const std::vector<Pixels> shots = shots_of(display, window, area.left, area.top, area.width(), area.height(), 10,
                                             std::chrono::milliseconds(150));
  if (distinct(shots) < 3) return false;
  for (std::size_t i = 1; i < shots.size(); ++i) {
    const auto box = changed_box(shots[0], shots[i]);
    if (box && box->width() >= least_width && box->height() >= least_height) return true;
  }
  return false;
}

/// Starts the service for `user` with `arguments` added.
std::expected<ServiceProcess, std::string> start_service(const fs::path& folder, std::vector<std::string> arguments) {
  std::vector<std::string> all{"--password", std::string(k_password), "--user", std::string(k_user), "--peer", "anna",
                               "--peer-display", "Анна Смирнова", "--peer-messages", "3"};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return ServiceProcess::start(VESKA_TEST_SERVICE_PROGRAM, folder, std::move(all));
}

// The points of the main window at its first-start size (1240 × 680) with
// the peer's chat open.
constexpr int k_emoji_x = 500;
constexpr int k_emoji_y = 636;
constexpr int k_gif_tab_x = 1134;
constexpr int k_gif_tab_y = 66;
constexpr int k_first_tile_x = 926;
constexpr int k_first_tile_y = 183;
/// The docked picker's results, and the conversation above the composer.
constexpr Box k_picker_results{852, 126, 1232, 330};
constexpr Box k_conversation{440, 90, 1230, 580};

TEST(WindowsClientGifCatalog, AClipOfTheCatalogPlaysInThePickerIsSentAndPlaysInTheConversation) {
  ASSERT_FALSE(required_env("WINE").empty()) << "WINE names the Wine runner";
  ASSERT_FALSE(required_env("VESKA_WINE_CLIENT").empty()) << "VESKA_WINE_CLIENT names veska-desktop.exe";
  ASSERT_FALSE(required_env("VESKA_WINE_CLIENT_HELPER").empty());
  if (!wine_has_gstreamer_h264()) {
    GTEST_SKIP() << "skipped (optional): Wine's GStreamer has no h264parse or avdec_h264 "
                    "(gstreamer1.0-plugins-bad, gstreamer1.0-libav)";
  }
  const Folder folder;
  // The catalog's one clip: a pattern moving every frame, 1.5 s long, and a
  // plain grey still (so a tile showing only its still never passes).
  const fs::path gifs = folder.path / "gifs";
  fs::create_directories(gifs);
  {
    const auto clip = veska::screen_capture::testing::make_test_clip({.width = 160, .height = 120, .fps = 30,
                                                                       .frames = 45});
    std::ofstream(gifs / "kot.mp4", std::ios::binary)
        .write(reinterpret_cast<const char*>(clip.data()), static_cast<std::streamsize>(clip.size()));
    const auto still = veska::imaging::encode_png(std::vector<std::uint8_t>(160 * 120 * 4, 0x90), 160, 120);
    ASSERT_TRUE(still);
    std::ofstream(gifs / "kot.png", std::ios::binary)
        .write(reinterpret_cast<const char*>(still->data()), static_cast<std::streamsize>(still->size()));
  }
  auto started = start_service(folder.path, {"--gif-folder", gifs.string()});
  ASSERT_TRUE(started.has_value()) << started.error();
  ServiceProcess& service = *started;
  ::Display* display = veska::desktop::wine_testing::open_display();
  ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";
  {
    SignedInClient client(folder.path, service, display);
    client.open();
    if (HasFatalFailure()) return;
    const WindowDriver& driver = client.driver();

    // The composer's emoji button docks the picker beside the conversation;
    // its "GIF" tab lists the catalog and asks for the clip of the tile.
    const std::string gif = "9c000000-0000-4000-8000-000000000001";
    const std::string clip_request = "GET /api/v1/gifs/" + gif + "/preview";
    driver.click(k_emoji_x, k_emoji_y);
    ASSERT_TRUE(eventually(std::chrono::seconds(60), [&] {
      driver.click(k_gif_tab_x, k_gif_tab_y, std::chrono::milliseconds(300));
      return eventually(std::chrono::seconds(5), [&] { return requests_of(service, clip_request) > 0; });
    })) << requests_text(service) << client.log();
    EXPECT_GT(requests_of(service, "GET /api/v1/gifs?"), 0U);
    ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
      return moving_in(display, client.window(), k_picker_results, 60, 40);
    })) << "the catalog's tile does not play\n" << client.log();
    screenshot(display, client.window(), "wine-gif-picker-1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screenshot(display, client.window(), "wine-gif-picker-2");

    // The tile clicked sends it: the service stores the catalog GIF as a new
    // file and the chat gets a message carrying it, which plays there.
    const std::string messages =
        "POST /api/v1/dm/conversations/a0000000-0000-4000-8000-000000000001:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee/"
        "messages";
    const std::size_t sent_before = requests_of(service, messages);
    driver.click(k_first_tile_x, k_first_tile_y);
    ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
      return requests_of(service, "POST /api/v1/gifs/" + gif) > 0 && requests_of(service, messages) > sent_before;
    })) << requests_text(service) << client.log();
    ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
      return moving_in(display, client.window(), k_conversation, 120, 90);
    })) << "the sent GIF does not play in the conversation\n" << client.log();
    screenshot(display, client.window(), "wine-gif-sent-1");
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    screenshot(display, client.window(), "wine-gif-sent-2");
    EXPECT_TRUE(client.process().running()) << client.log();
  }
  XCloseDisplay(display);
  const auto ended = service.stop();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
}

/// The helper's picture: four quadrants, red, green, yellow and blue
/// clockwise from the top left (0xRRGGBB).
constexpr std::uint32_t k_red = 0xE03030;
constexpr std::uint32_t k_green = 0x30C040;
constexpr std::uint32_t k_blue = 0x3050E0;
constexpr std::uint32_t k_yellow = 0xF0D020;

bool near_colour(std::uint32_t a, std::uint32_t b) {
  for (const int shift : {0, 8, 16}) {
    const int x = static_cast<int>((a >> shift) & 0xFF);
    const int y = static_cast<int>((b >> shift) & 0xFF);
    if (std::abs(x - y) > 12) return false;
  }
  return true;
}

/// Where `colour` shows in a rectangle of the window: the box of its
/// pixels, in window points, when more than `least` of them show it.
std::optional<Box> colour_box(::Display* display, ::Window window, const Box& area, std::uint32_t colour,
                              std::size_t least) {
  const Pixels shot = pixels_of(display, window, area.left, area.top, area.width(), area.height());
  std::optional<Box> box;
  std::size_t count = 0;
  for (int y = 0; y < shot.height; ++y) {
    for (int x = 0; x < shot.width; ++x) {
      if (!near_colour(shot.rgb[static_cast<std::size_t>(y) * static_cast<std::size_t>(shot.width) +
                                static_cast<std::size_t>(x)],
                       colour)) {
        continue;
      }
      ++count;
      const int wx = area.left + x;
      const int wy = area.top + y;
      if (!box) box = Box{wx, wy, wx + 1, wy + 1};
      box->left = std::min(box->left, wx);
      box->top = std::min(box->top, wy);
      box->right = std::max(box->right, wx + 1);
      box->bottom = std::max(box->bottom, wy + 1);
    }
  }
  if (count <= least) return std::nullopt;
  return box;
}

/// The lines of a helper's answer, without carriage returns.
std::vector<std::string> lines_of(const std::string& output) {
  std::vector<std::string> lines;
  std::string line;
  for (const char c : output) {
    if (c == '\n') {
      lines.push_back(std::exchange(line, {}));
    } else if (c != '\r') {
      line.push_back(c);
    }
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(WindowsClientPictures, APicturePastedWithCtrlVIsSentAndTheViewersCtrlCGivesItsPngAndBitmap) {
  ASSERT_FALSE(required_env("WINE").empty()) << "WINE names the Wine runner";
  ASSERT_FALSE(required_env("VESKA_WINE_CLIENT").empty()) << "VESKA_WINE_CLIENT names veska-desktop.exe";
  ASSERT_FALSE(required_env("VESKA_WINE_CLIENT_HELPER").empty());
  const Folder folder;
  auto started = start_service(folder.path, {});
  ASSERT_TRUE(started.has_value()) << started.error();
  ServiceProcess& service = *started;
  ::Display* display = veska::desktop::wine_testing::open_display();
  ASSERT_NE(display, nullptr) << "no X display (run under xvfb-run)";
  {
    SignedInClient client(folder.path, service, display);
    client.open();
    if (HasFatalFailure()) return;
    const WindowDriver& driver = client.driver();

    // Another program copies a 120 × 80 bitmap, as a paint program does;
    // Ctrl+V in the composer makes it a picture to send, shown in the
    // sending dialog.
    constexpr int k_width = 120;
    constexpr int k_height = 80;
    const HelperAnswer put =
        helper(folder.path, {"put-picture", std::to_string(k_width), std::to_string(k_height)});
    ASSERT_EQ(put.status, 0) << put.output;
    driver.click(600, 606);
    const Box whole{0, 0, 1240, 680};
    ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
      if (!x_keys(client.window(), "ctrl+v")) return false;
      return eventually(std::chrono::seconds(5), [&] {
        return colour_box(display, client.window(), whole, k_red, 2000) &&
               colour_box(display, client.window(), whole, k_yellow, 2000);
      });
    })) << "the pasted picture is not shown\n" << client.log();
    screenshot(display, client.window(), "wine-picture-pasted");

    // "Отправить" sends it: the service receives the picture's upload and
    // the conversation shows it.
    const std::size_t uploads = requests_of(service, "PUT /api/v1/files/");
    driver.click(767, 529);
    ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] { return requests_of(service, "PUT /api/v1/files/") > uploads; }))
        << requests_text(service) << client.log();
    std::optional<Box> red;
    ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
      red = colour_box(display, client.window(), k_conversation, k_red, 400);
      return red && colour_box(display, client.window(), k_conversation, k_blue, 400) &&
             colour_box(display, client.window(), k_conversation, k_green, 400);
    })) << "the sent picture is not shown in the conversation\n" << requests_text(service) << client.log();
    screenshot(display, client.window(), "wine-picture-sent");

    // A click on the picture (the red quadrant's lower right corner is its
    // centre) opens the viewer; its Ctrl+C gives other programs the picture
    // as PNG and as a bitmap of the same size.
    driver.click(red->right - 2, red->bottom - 2);
    std::optional<::Window> viewer;
    ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
      viewer = veska::desktop::wine_testing::window_named(display, "Veska — просмотр изображения");
      return viewer.has_value();
    })) << "no viewer window\n" << client.log();
    std::this_thread::sleep_for(WindowDriver::k_step);
    // The whole screen: the viewer may stand partly outside it, where the
    // server gives no pixels of the window.
    screenshot(display, DefaultRootWindow(display), "wine-picture-viewer");
    const fs::path copied = folder.path / "copied.png";
    std::vector<std::string> answer;
    ASSERT_TRUE(eventually(std::chrono::seconds(30), [&] {
      if (!x_keys(*viewer, "ctrl+c")) return false;
      return eventually(std::chrono::seconds(4), [&] {
        answer = lines_of(helper(folder.path, {"read-picture", windows_path(copied)}).output);
        return !answer.empty() && answer[0] != "png none";
      });
    })) << "the viewer's copy did not reach the clipboard\n" << client.log();
    ASSERT_EQ(answer.size(), 2U);
    EXPECT_EQ(answer[0], "png 120 80");
    EXPECT_EQ(answer[1], "dib 120 80 24");
    // The PNG is the pasted picture, pixel for pixel.
    std::ifstream in(copied, std::ios::binary);
    const std::vector<std::uint8_t> png{std::istreambuf_iterator<char>(in), {}};
    const auto decoded = veska::imaging::decode_image(png);
    ASSERT_TRUE(decoded && !decoded->frames.empty());
    ASSERT_EQ(decoded->width, static_cast<std::uint32_t>(k_width));
    ASSERT_EQ(decoded->height, static_cast<std::uint32_t>(k_height));
    const auto rgb_at = [&](int x, int y) {
      const std::uint8_t* p = decoded->frames.front().bgra.data() + (static_cast<std::size_t>(y) * k_width + x) * 4;
      return std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
    };
    EXPECT_EQ(rgb_at(0, 0), k_red);
    EXPECT_EQ(rgb_at(k_width - 1, 0), k_green);
    EXPECT_EQ(rgb_at(0, k_height - 1), k_blue);
    EXPECT_EQ(rgb_at(k_width - 1, k_height - 1), k_yellow);
    EXPECT_TRUE(client.process().running()) << client.log();
  }
  XCloseDisplay(display);
  const auto ended = service.stop();
  ASSERT_TRUE(ended.has_value());
  EXPECT_TRUE(WIFEXITED(*ended) && WEXITSTATUS(*ended) == 0) << *ended;
}

}  // namespace
