// Small actions of the root view: the own profile's server rows, the
// profile panel's common servers entry, the activity page's program search,
// and the emoji picker's skin-tone choice.

#include <string>
#include <utility>

#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/message_tools/actions.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/theme_colours.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/online_state.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/operation.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/root_shell.hpp"
#include "veska/quirn/elements.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/quirn/window.hpp"
#include "veska/ui/text_input.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/message_tools/conversation_tools.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The skin tone of an emoji: 1..5 for the one modifier U+1F3FB..U+1F3FF it
/// holds, 0 without one or with two different ones.
std::uint8_t emoji_tone(std::string_view emoji) {
  // 0 doubles as "none found yet", which is why the conflict check below first asks for a nonzero
  // tone.
  std::uint8_t tone = 0;
  // The modifiers are F0 9F 8F BB..BF in UTF-8.
  for (std::size_t at = 0; at + 3 < emoji.size(); ++at) {
    // Compared as unsigned char, since a plain char may be signed and would then never equal 0xF0.
    if (static_cast<unsigned char>(emoji[at]) != 0xF0 || static_cast<unsigned char>(emoji[at + 1]) != 0x9F ||
        static_cast<unsigned char>(emoji[at + 2]) != 0x8F) {
      continue;
    }
    const auto last = static_cast<unsigned char>(emoji[at + 3]);
    if (last < 0xBB || last > 0xBF) continue;
    // The last byte gives the tone: BB is 1, BD is 3 and BF is 5. The same modifier twice keeps
    // its tone, as with two people of one tone in a joined emoji.
    const auto found = static_cast<std::uint8_t>(last - 0xBB + 1);
    if (tone != 0 && tone != found) return 0;
    tone = found;
  }
  return tone;
}

}  // namespace

// The index and the hidden flag are checked before anything changes, so a refused community leaves
// the settings open. The settings are left first, then the community is selected.
void pins::open_own_profile_server(ChatPreview& view, std::size_t community, ViewContext& cx) {
  if (community >= view.communities.size() || view.communities[community].hidden) return;
  run_operation(view.settings_operations->leave_settings, view, cx);
  run_operation(view.communities_operations->select_community, view, community, cx);
}

// Switches the open peer panel to its common servers; without a panel it does nothing. The scroll
// offset is reset so that the new list starts at its top rather than at the previous view's
// position.
void pins::show_peer_common_servers(ChatPreview& view, ViewContext& cx) {
  if (!view.message_tools || !view.message_tools->peer_panel) return;
  PeerPanel& panel = *view.message_tools->peer_panel;
  panel.sub_view = k_peer_common_servers_view;
  panel.scroll.set_offset(quirn::Point{0, 0});
  panel.focus_pending = true;
  cx.notify();
}

// With a `base`, the choice is stored for that emoji alone and also toggled as a reaction on the
// message. Without one, it sets the default tone and sends no reaction.
void pins::choose_emoji_tone(ChatPreview& view, std::size_t chat, std::uint64_t message, const std::string& emoji,
                             const std::optional<std::string>& base, ViewContext& cx) {
  if (!view.message_tools) return;
  if (base) {
    view.emoji_tones.custom.insert_or_assign(*base, emoji);
  } else {
    view.emoji_tones.default_tone = emoji_tone(emoji);
    // Choices made for single emoji are dropped, so none of them overrides the new default.
    view.emoji_tones.custom.clear();
  }
  // The view's whole tone record is written, custom choices included. Without an online state or
  // shared preferences the choice lives only in the view.
  if (view.online && view.shared_preferences) {
    view.shared_preferences->modify([&](Preferences& preferences) { preferences.emoji_tones = view.emoji_tones; });
  }
  if (base) message_tools::server::toggle_reaction(view, chat, EmojiUse::Reaction, message, emoji, cx);
  cx.notify();
}

}  // namespace veska::desktop::chat_preview
