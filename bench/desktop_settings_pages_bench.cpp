// The settings window over the signed-in chat screen, with the Linux text
// system and the built-in fonts, in a 1280×800 headless window:
//   BM_SettingsPageFrame/{account_menu,index,about}: one whole frame (the
//     root view's render with the settings layer on that page, layout,
//     prepaint and paint into the scene), caches warm from earlier frames;
//     target at most 2 ms of CPU each. Compare with BM_OnlineChatScreenFrame,
//     the same screen without the settings.
//   BM_GeneralPageFrame, BM_LanguagePageFrame: the same for pages 4 and 11.
//   BM_PerformancePageFrame, BM_AppearancePageFrame: the same for pages 6
//     ("Анимации и производительность", with the account's preferences
//     come) and 8 ("Оформление", the swatches of both kinds rendered); at
//     most 2 ms each.
//   BM_NotificationsPageFrame, BM_AudioVideoPageFrame: pages 7
//     ("Уведомления") and 5 ("Звук и видео"), the same target.
//   BM_PrivacyPageFrame/{online,local,online_full}: page 9 signed in (its
//     account protection rows), in the local example (all eight sections)
//     and signed in with every online section loaded; BM_DevicesPageFrame:
//     page 10 with 100 devices and one confirmation open;
//     BM_SecurityPanelFrame: the security prompt's step with the new
//     authenticator's QR code and its code input; at most 2 ms each.
//   BM_TotpCheck: one check of a code of the previous step (so the current
//     and the earlier steps are computed), at most 10 µs; its peer
//     BM_HmacSha1Code is one bare HMAC-SHA-1 code through OpenSSL.
// The view is signed in without a server: nothing it asks for is answered.

#include <benchmark/benchmark.h>
#include <openssl/hmac.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>

#include "desktop_bench_session.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"
#include "veska/desktop/chat_preview/settings/devices.hpp"
#include "veska/desktop/chat_preview/settings/performance_settings.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/imaging/qr_image.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"

namespace {

namespace quirn = veska::quirn;
namespace chat_preview = veska::desktop::chat_preview;
namespace settings = chat_preview::settings;
namespace bench = veska::desktop_bench;

/// The conversation list's row of person `n` (0: the conversation with oneself).
veska::client_core::dm::ConversationSummary summary(std::size_t n) {
  veska::client_core::dm::ConversationSummary row;
  const veska::protocol::Uuid peer = n == 0 ? bench::k_own : bench::numbered(100 + n);
  row.conversation.id = veska::protocol::DmKey::create(bench::k_own, peer).value();
  row.conversation.peer_id = peer;
  row.conversation.peer_username = n == 0 ? "alexey" : "user" + std::to_string(n);
  row.last_position = veska::protocol::Position::create(static_cast<std::int64_t>(10'000 - n)).value();
  row.last_author_id = peer;
  row.preview = "Последнее сообщение беседы " + std::to_string(n);
  row.updated_at_ms = 1'797'577'200'000 - static_cast<std::int64_t>(n) * 60'000;
  return row;
}

using Prepare = std::function<void(chat_preview::ChatPreview&, chat_preview::ViewContext&)>;

/// Online, or the local example (`online` false: no session, the example account).
void BM_SettingsPageFrame(benchmark::State& state, std::uint8_t page, std::string_view drawn,
                          bool account_preferences = false, const Prepare& prepare = {}, bool online = true) {
  auto clock = veska::runtime::TestClock::create();
  auto platform = std::make_shared<quirn::TestPlatform>(clock);
  auto app = quirn::App::create(platform);
  auto system = veska::linux_backend::deterministic_text_system();
  if (!system || !veska::ui::ui_init(*app, veska::ui::BuiltinFonts{})) std::abort();
  platform->set_text_system(*system);
  chat_preview::NewViewArgs args;
  args.custom_titlebar = true;
  args.online = online;
  if (!online) args.preview_account = chat_preview::PreviewAccount{"alexey", "a@example.invalid", "Алексей Петров", true};
  args.online_setup.runtime_options.name = "veska-bench-net";
  args.online_setup.runtime_options.clock = clock;
  args.online_setup.http_options.clock = clock;
  args.online_setup.http_options.system_roots = false;
  args.local_clock =
      chat_preview::LocalClock::fixed(chat_preview::LocalClock::TimePoint(std::chrono::seconds(1'797'498'300)), "UTC");
  std::optional<quirn::Entity<chat_preview::ChatPreview>> view;
  std::optional<quirn::TestWindow> window;
  window.emplace(quirn::TestWindow::open(app, {"", 1280, 800}, [&](quirn::Window&, quirn::App& a) {
    view = a.new_entity<chat_preview::ChatPreview>([&](chat_preview::ViewContext& cx) {
      chat_preview::ChatPreview made = chat_preview::ChatPreview::new_view(std::move(args), cx);
      if (made.online) made.online->session = bench::signed_in_session();
      made.animations_enabled = false;
      return made;
    });
    return *view;
  }));
  app->update_entity(*view, [&](chat_preview::ChatPreview& self, chat_preview::ViewContext& cx) {
    if (self.online) {
      for (std::size_t n = 0; n < 40; ++n) chat_preview::direct_chats::apply_conversation_summary(self, summary(n), cx);
    }
    if (prepare) prepare(self, cx);
    settings::open_settings(self, window->window(), cx);
    if (page != settings::k_account_menu_page) settings::select_settings_page(self, page, window->window(), cx);
    // The account's preferences as they come after a sign-in (none are answered here).
    if (account_preferences) settings::ensure_performance_page(self, cx).account_backed = true;
    if (prepare && self.settings->privacy) prepare(self, cx);
  });
  window->run_until_idle();
  for (int i = 0; i < 3; ++i) window->draw();
  if (window->dump().find(std::string(drawn)) == std::string::npos) {
    state.SkipWithError("the page is not drawn");
    return;
  }
  // The program's window records no dump; the check above needed one.
  window->window().element_context().set_recording(false);
  for (auto _ : state) window->draw();
}
BENCHMARK_CAPTURE(BM_SettingsPageFrame, account_menu, settings::k_account_menu_page, "div#account-menu-scroll ")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SettingsPageFrame, index, settings::k_index_page, "div#settings-root-scroll ")
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_SettingsPageFrame, about, settings::k_about_page, "div#about-page ")->Unit(benchmark::kMicrosecond);

// Pages 4 and 11, drawn from the general state (target at most 2 ms each).
void BM_GeneralPageFrame(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_general_page, "div#general-preferences ");
}
BENCHMARK(BM_GeneralPageFrame)->Unit(benchmark::kMicrosecond);
void BM_LanguagePageFrame(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_language_page, "div#preference-choices.Язык ");
}
BENCHMARK(BM_LanguagePageFrame)->Unit(benchmark::kMicrosecond);

// Pages 6 and 8 (target at most 2 ms each).
void BM_PerformancePageFrame(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_performance_page, "div#performance-preferences ", true);
}
BENCHMARK(BM_PerformancePageFrame)->Unit(benchmark::kMicrosecond);
void BM_AppearancePageFrame(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_appearance_page, "div#background-15 ");
}
BENCHMARK(BM_AppearancePageFrame)->Unit(benchmark::kMicrosecond);

// Page 7 with its ten switches, the volume slider and the test button (target at most 2 ms).
void BM_NotificationsPageFrame(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_notifications_page, "div#test-notification ");
}
BENCHMARK(BM_NotificationsPageFrame)->Unit(benchmark::kMicrosecond);

// Page 5 signed in: the two device rows and the two switches (target at most 2 ms).
void BM_AudioVideoPageFrame(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_audio_video_page, "div#media-device-1 ");
}
BENCHMARK(BM_AudioVideoPageFrame)->Unit(benchmark::kMicrosecond);

// Page 9 (target at most 2 ms each).
void prepare_profile(chat_preview::ChatPreview& self, chat_preview::ViewContext&) {
  if (self.profiles->preview_profile) return;
  chat_preview::PreviewProfile profile;
  profile.username = "alexey";
  profile.has_password = true;
  self.profiles->preview_profile = std::move(profile);
}
void BM_PrivacyPageFrame(benchmark::State& state, bool online) {
  BM_SettingsPageFrame(state, settings::k_privacy_page, online ? "div#account-password-row " : "div#setup-2fa ",
                       false, prepare_profile, online);
}
BENCHMARK_CAPTURE(BM_PrivacyPageFrame, online, true)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PrivacyPageFrame, local, false)->Unit(benchmark::kMicrosecond);

/// Every online section shown and loaded: ten call exceptions, the voice
/// switch, the activity section, the protection rows, twenty blocked people
/// and the inactivity period.
void prepare_full_privacy(chat_preview::ChatPreview& self, chat_preview::ViewContext& cx) {
  prepare_profile(self, cx);
  if (!self.settings->privacy || !self.settings->privacy->online) return;
  settings::PrivacySettings& page = *self.settings->privacy;
  page.online->direct_call_privacy = true;
  page.online->voice_message_privacy = true;
  page.online->inactivity_deletion = true;
  veska::client_core::calls::Privacy calls;
  for (std::uint64_t n = 0; n < 10; ++n) {
    calls.exceptions.push_back({.account_id = bench::numbered(300 + n), .username = "user" + std::to_string(n),
                                .display_name = "Собеседник " + std::to_string(n), .avatar_id = std::nullopt});
  }
  page.call_privacy = std::move(calls);
  page.voice_message_blocked = false;
  page.show_activity = 1;
  page.blocked_peers.clear();
  for (std::uint64_t n = 0; n < 20; ++n) {
    page.blocked_peers.push_back({.account_id = bench::numbered(400 + n), .username = "blocked" + std::to_string(n),
                                  .display_name = "Заблокирован " + std::to_string(n)});
  }
  page.blocked_busy = false;
  page.inactivity_saved = 4;
}
void BM_PrivacyPageFrameFull(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_privacy_page, "div#preference-section-5 ", false, prepare_full_privacy);
}
BENCHMARK(BM_PrivacyPageFrameFull)->Name("BM_PrivacyPageFrame/online_full")->Unit(benchmark::kMicrosecond);

// Page 10 with 100 signed-in devices, one of them asking to be ended (target at most 2 ms).
void BM_DevicesPageFrame(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_devices_page, "div#account-devices ", false,
                       [](chat_preview::ChatPreview& self, chat_preview::ViewContext&) {
                         if (self.settings->devices) return;
                         settings::DevicesState& devices = self.settings->devices.emplace();
                         veska::client_core::session::SessionPage page;
                         for (std::uint64_t n = 0; n < 100; ++n) {
                           page.sessions.push_back({.session_id = bench::numbered(n == 0 ? 2 : 500 + n),
                                                    .device = "Устройство " + std::to_string(n),
                                                    .created_at = static_cast<std::int64_t>(1'797'000'000 + n * 977),
                                                    .expires_at = 0,
                                                    .is_current = false});
                         }
                         settings::merge_sessions_page(devices, std::move(page), false, bench::numbered(2));
                         devices.device_session_to_end = devices.entries[50].session_id;
                         // Loaded: the page's entry asks for no list.
                         devices.device_sessions_busy = true;
                       });
}
BENCHMARK(BM_DevicesPageFrame)->Unit(benchmark::kMicrosecond);

void BM_SecurityPanelFrame(benchmark::State& state) {
  BM_SettingsPageFrame(state, settings::k_privacy_page, "div#security-qr ", false,
                       [](chat_preview::ChatPreview& self, chat_preview::ViewContext& cx) {
                         prepare_profile(self, cx);
                         if (!self.settings->privacy) return;
                         auto png = veska::imaging::qr_png_image(
                             "otpauth://totp/Veska:c0000000-0000-4000-8000-000000000001?secret="
                             "JBSWY3DPEHPK3PXPJBSWY3DPEHPK3PXP&issuer=Veska");
                         if (!png) std::abort();
                         settings::configure_input(
                             self,
                             settings::AppCodeStep{veska::client_core::SecretText::copy_of("JBSWY3DPEHPK3PXP"),
                                                   quirn::ImageSource::from_bytes(std::move(*png))},
                             cx);
                       });
}
BENCHMARK(BM_SecurityPanelFrame)->Unit(benchmark::kMicrosecond);

namespace model = chat_preview::account_preview::model;

model::TotpSettings bench_totp() {
  model::TotpSettings totp;
  totp.secret = veska::client_core::SecretText::copy_of("12345678901234567890");
  return totp;
}

void BM_TotpCheck(benchmark::State& state) {
  const model::TotpSettings totp = bench_totp();
  const auto now = veska::runtime::Clock::SystemTime(std::chrono::seconds(1'797'498'300));
  const std::uint64_t step = 1'797'498'300 / 30;
  const std::string previous(model::totp_code(totp, step - 1).view());
  for (auto _ : state) benchmark::DoNotOptimize(model::check_totp(totp, previous, now));
}
BENCHMARK(BM_TotpCheck)->Unit(benchmark::kNanosecond);

void BM_HmacSha1Code(benchmark::State& state) {
  const std::string key = "12345678901234567890";
  std::uint64_t counter = 1'797'498'300 / 30;
  for (auto _ : state) {
    unsigned char message[8];
    for (int i = 7; i >= 0; --i) message[i] = static_cast<unsigned char>(counter >> (8 * (7 - i)));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha1(), key.data(), static_cast<int>(key.size()), message, sizeof message, digest, &length);
    benchmark::DoNotOptimize(digest);
  }
}
BENCHMARK(BM_HmacSha1Code)->Unit(benchmark::kNanosecond);

}  // namespace
