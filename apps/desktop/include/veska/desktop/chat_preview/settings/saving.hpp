#pragma once

/// Publishing the settings pages' values into the signed-in account's shared
/// preferences, which the preferences writer watches. Each operation copies
/// what it publishes out of the views first and holds the preferences' write
/// lock only to compare and store; the writer is woken after the lock is let
/// go. Without a signed-in account or its shared preferences nothing is
/// published: the values go in the next time the operation runs with them.

#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/view_context.hpp"

namespace veska::desktop::chat_preview::settings {

/// The microphone and speaker names that stand for the system's default device.
inline constexpr std::string_view k_default_microphone = "Микрофон по умолчанию";
inline constexpr std::string_view k_default_speakers = "Динамики по умолчанию";

/// The root render's step once the signed-in account's preferences are
/// there: builds the general, performance, notifications and appearance
/// states from the stored values, once a session (the notifications state
/// ends with the session), replacing the previous account's, and observes
/// the notification volume, each change of which saves the preferences.
void build_page_states(ChatPreview& view, ViewContext& cx);
/// Preferences received from the service reach the page states built, so
/// that the next save starts from them and not from the values they replace.
void apply_preferences_to_pages(ChatPreview& view, const Preferences& received, ViewContext& cx);
/// Gathers the performance, general, backgrounds and notifications groups
/// from their page states and publishes them when any differs from the
/// stored one; nothing while one of the four page states is not built.
void save_preferences_if_changed(ChatPreview& view, ViewContext& cx);
/// Publishes the chosen microphone and speakers (the default ones as none).
void apply_audio_devices(ChatPreview& view);
/// Publishes the four screen-share choices as the root view keeps them;
/// nothing while it keeps none.
void publish_share_options(ChatPreview& view);

}  // namespace veska::desktop::chat_preview::settings
