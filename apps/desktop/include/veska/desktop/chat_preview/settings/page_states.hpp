#pragma once

/// The kept page states as far as the preference gathering reads them: the
/// values each page edits that go into the account's synced preferences.
/// The pages' screens build these states and grow them with their controls;
/// until a page is built its slot in `SettingsSurface` stays empty.

#include "veska/desktop/chat_preview/settings/appearance.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/notification_settings.hpp"
#include "veska/desktop/chat_preview/settings/performance_settings.hpp"

