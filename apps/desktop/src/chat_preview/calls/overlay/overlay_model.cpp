// What the voice overlay shows of the running call, read from the call
// surface's own readers (the tiles read the 1:1 session under one short lock).

#include "veska/desktop/chat_preview/calls/call_screen.hpp"
#include "veska/desktop/chat_preview/calls/voice_overlay.hpp"
#include "veska/desktop/chat_preview/calls/voice_people.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/chat_rules/chat_rules.hpp"
#include "veska/desktop/chat_preview/settings/general_settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"

namespace veska::desktop::chat_preview::calls {

namespace overlay_model_parts {  // Named: the calls' sources compile in one batch.

OverlayParticipant row_of(const ChatPreview& view, const ParticipantTileInfo& tile, const CallView& call) {
  OverlayParticipant row;
  row.is_self = tile.is_self;
  row.account_id = tile.is_self ? protocol::Uuid{} : tile.account_id;
  row.name = tile.is_self ? chat_rules::own_display_name(view) : tile.display_name;
  const bool known = tile.microphone_state != 2;
  row.muted = tile.is_self ? call.microphone_muted : known && tile.microphone_state == 1;
  row.deafened = tile.is_self ? call.deafened : known && tile.headphones_off;
  // The own ring never shows while the microphone is off, whatever the session hears.
  row.speaking = call.phase == CallPhase::InCall && tile.speaking && !(tile.is_self && call.microphone_muted);
  row.live = call.phase == CallPhase::InCall && tile.on_air;
  if (tile.is_self || !tile.account_id.is_nil()) {
    row.activity = person_activity(view, tile.account_id, tile.is_self, call.chat_index);
  }
  return row;
}

}  // namespace overlay_model_parts

std::optional<VoiceOverlayModel> voice_overlay_model(const ChatPreview& view) {
  if (!view.call_surface_state || !view.call_surface_state->call_view) return std::nullopt;
  const CallView& call = *view.call_surface_state->call_view;
  if (call.phase == CallPhase::Incoming || call.chat_index >= view.chats.size()) return std::nullopt;
  const ChatEntry& entry = view.chats[call.chat_index];
  VoiceOverlayModel model;
  model.is_room = call.is_room();
  model.muted = call.microphone_muted;
  model.deafened = call.deafened;
  model.phase = call.phase;
  model.title = entry.title;
  if (model.is_room) {
    if (entry.room && entry.room->community < view.communities.size()) {
      model.caption = view.communities[entry.room->community].name;
    }
    if (call.phase == CallPhase::Connecting) model.title += " · подключение…";
  } else {
    model.caption = "Личный звонок";
    if (call.phase == CallPhase::Outgoing) model.title += " · вызов…";
    if (call.phase == CallPhase::Connecting) model.title += " · подключение…";
  }
  // The tiles list the others, then the user; a room's overlay starts with the user.
  const std::vector<ParticipantTileInfo> tiles = participant_tiles(view, call);
  for (const ParticipantTileInfo& tile : tiles) {
    if (tile.is_self == model.is_room) model.participants.push_back(overlay_model_parts::row_of(view, tile, call));
  }
  for (const ParticipantTileInfo& tile : tiles) {
    if (tile.is_self != model.is_room) model.participants.push_back(overlay_model_parts::row_of(view, tile, call));
  }
  if (!model.is_room) {
    // A 1:1 peer's row carries the conversation's name.
    for (OverlayParticipant& row : model.participants) {
      if (!row.is_self) row.name = entry.title;
    }
  }
  return model;
}

bool voice_overlay_wanted(const ChatPreview& view) {
  if (view.main_window_visible) return false;
  bool setting = true;
  if (const settings::GeneralSettings* general = view.settings->general.get()) {
    setting = general->voice_overlay;
  } else if (view.online && view.shared_preferences) {
    setting = view.shared_preferences->inspect([](const Preferences& stored) { return stored.general.voice_overlay; });
  }
  if (!setting || !voice_overlay_model(view)) return false;
  return view.call_surface_state && !view.call_surface_state->popout_window;
}

}  // namespace veska::desktop::chat_preview::calls
