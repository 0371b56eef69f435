// Publishing the settings pages' values into the account's shared
// preferences: the four gathered groups once per change and only with every
// page state built, the fixed values over synced ones, the default devices
// as none, and the screen-share choices.

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "online_support.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/settings/page_states.hpp"
#include "veska/desktop/chat_preview/settings/saving.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/runtime/watch.hpp"

namespace veska::desktop::chat_preview::saving_test {  // Named: unity batches.

using testing::OnlineFixture;

/// A root view whose shared preferences hold `stored`; signed in unless told otherwise.
struct Publishing : OnlineFixture {
  runtime::Watch<Preferences>::Sender preferences;
  runtime::Watch<Preferences>::Receiver seen;

  explicit Publishing(const Preferences& stored = {}, bool signed_in = true)
      : preferences(runtime::Watch<Preferences>::channel(stored).first), seen(preferences.subscribe()) {
    open(ChatPreview::create_online(setup()));
    update([&](ChatPreview& view, ViewContext&) {
      if (signed_in) view.online->session = testing::test_session();
      view.shared_preferences.emplace(preferences);
    });
  }

  /// Builds the four page states with what their pages start with.
  void build_pages(std::uint8_t volume = 50) {
    update([&](ChatPreview& view, ViewContext& cx) {
      view.settings->general.emplace(settings::GeneralSettings::build_selectors(cx.app()));
      view.settings->performance.emplace();
      view.settings->appearance.emplace(settings::AppearancePage::create(cx.app()));
      quirn::FocusHandle focus = cx.app().focus_handle();
      view.settings->notifications.emplace(settings::NotificationSettingsPage{
          .volume = cx.new_entity<ui::SettingsSlider>([&](ui::SettingsSlider::Cx&) {
            return ui::SettingsSlider(ui::SettingsSliderKind::NotificationVolume, volume, std::move(focus));
          })});
    });
  }
  void set_volume(std::uint8_t volume) {
    update([&](ChatPreview& view, ViewContext& cx) {
      cx.update_entity(view.settings->notifications->volume,
                       [&](ui::SettingsSlider& slider, ui::SettingsSlider::Cx& scx) { slider.set_value(volume, scx); });
    });
  }
  void save() {
    update([](ChatPreview& view, ViewContext& cx) { settings::save_preferences_if_changed(view, cx); });
  }
  /// Whether a version was published since the last call.
  bool published() {
    const bool changed = seen.has_changed();
    (void)seen.get_and_mark_seen();
    return changed;
  }
};

/// What the untouched pages gather, as stored beforehand.
Preferences as_gathered() {
  Preferences p;
  p.performance.toggles = {true, false, false, false, true, true};
  p.performance.font_size = 14;
  p.general.spelling = false;
  p.notifications.enabled = {true, true, true, true, true, true, false, true, true};
  p.notifications.audio_controls = true;
  p.notifications.volume = 50;
  return p;
}

TEST(SavePreferences, PublishesOnceWhatChangedAndNothingWithoutAnAccountOrAPageState) {
  struct Case {
    const char* name;
    Preferences stored;
    bool signed_in = true;
    bool pages_built = true;
    std::function<void(Publishing&)> change;
    bool published;
  };
  const Case cases[] = {
      {"values equal to the stored ones", as_gathered(), true, true, [](Publishing&) {}, false},
      {"only the volume changed", as_gathered(), true, true, [](Publishing& fx) { fx.set_volume(55); }, true},
      {"no signed-in account", Preferences{}, false, true, [](Publishing& fx) { fx.set_volume(55); }, false},
      {"no page state built", Preferences{}, true, false, [](Publishing&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Publishing fx(c.stored, c.signed_in);
    if (c.pages_built) fx.build_pages();
    c.change(fx);
    fx.save();
    EXPECT_EQ(fx.published(), c.published);
    // A second save of the same values publishes nothing more.
    fx.save();
    EXPECT_FALSE(fx.published());
  }
  Publishing fx(as_gathered());
  fx.build_pages();
  fx.set_volume(55);
  fx.save();
  EXPECT_EQ(fx.preferences.get().notifications.volume, 55);
}

TEST(SavePreferences, TheFixedValuesReplaceSyncedOnesAndTheRestStays) {
  Preferences stored = as_gathered();
  stored.performance.font_size = 16;
  stored.performance.toggles[1] = true;
  stored.performance.toggles[2] = true;
  stored.performance.density = 2;
  stored.performance.family = 3;
  stored.general.selected = {1, 7, 2, 1};
  stored.general.spelling = true;
  stored.general.translation = true;
  stored.pinned_items = {"fav"};
  Publishing fx(stored);
  fx.build_pages();
  // The user flips the first performance switch.
  fx.update([](ChatPreview& view, ViewContext&) { view.settings->performance->switches[0] = false; });
  fx.save();
  ASSERT_TRUE(fx.published());
  const Preferences saved = fx.preferences.get();
  EXPECT_EQ(saved.performance.font_size, 14);
  EXPECT_EQ(saved.performance.toggles, (std::array<bool, 6>{false, false, false, false, true, true}));
  EXPECT_EQ(saved.performance.density, 2U);
  EXPECT_EQ(saved.performance.family, 3U);
  EXPECT_EQ(saved.general.selected, (std::array<std::uint64_t, 4>{0, 0, 0, 0}));
  EXPECT_FALSE(saved.general.spelling);
  EXPECT_FALSE(saved.general.translation);
  EXPECT_EQ(saved.pinned_items, std::vector<std::string>{"fav"});
}

TEST(ApplyAudioDevices, TheDefaultDeviceNamesBecomeNoneAndOthersAreKept) {
  struct Case {
    std::optional<std::string> microphone;
    std::optional<std::string> speakers;
    std::optional<std::string> stored_microphone;
    std::optional<std::string> stored_speakers;
  };
  const Case cases[] = {
      {"Микрофон по умолчанию", "Динамики по умолчанию", std::nullopt, std::nullopt},
      {"Микрофон по умолчанию 2", "Динамики по умолчанию 2", "Микрофон по умолчанию 2", "Динамики по умолчанию 2"},
      // Each name is compared with its own kind's default only.
      {"Динамики по умолчанию", "Микрофон по умолчанию", "Динамики по умолчанию", "Микрофон по умолчанию"},
      {std::nullopt, "USB", std::nullopt, "USB"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.microphone.value_or("none"));
    Preferences stored;
    stored.audio_input_device = "старый";
    stored.audio_output_device = "старые";
    Publishing fx(stored);
    fx.update([&](ChatPreview& view, ViewContext&) {
      view.selected_input_device = c.microphone;
      view.selected_output_device = c.speakers;
      settings::apply_audio_devices(view);
    });
    EXPECT_TRUE(fx.published());
    EXPECT_EQ(fx.preferences.get().audio_input_device, c.stored_microphone);
    EXPECT_EQ(fx.preferences.get().audio_output_device, c.stored_speakers);
  }
  Publishing local(Preferences{}, false);
  local.update([](ChatPreview& view, ViewContext&) {
    view.selected_input_device = "USB";
    settings::apply_audio_devices(view);
  });
  EXPECT_FALSE(local.published());
}

TEST(PublishShareOptions, CopiesTheKeptChoicesAndNothingWithoutThem) {
  Publishing fx;
  fx.update([](ChatPreview& view, ViewContext&) { settings::publish_share_options(view); });
  EXPECT_FALSE(fx.published());
  const ShareOptions chosen{.quality = ShareQuality::High, .fps = 60, .sound = false, .hardware_acceleration = false};
  fx.update([&](ChatPreview& view, ViewContext&) {
    view.share_settings = chosen;
    settings::publish_share_options(view);
  });
  EXPECT_TRUE(fx.published());
  EXPECT_EQ(fx.preferences.get().share_options, chosen);
}

}  // namespace veska::desktop::chat_preview::saving_test
