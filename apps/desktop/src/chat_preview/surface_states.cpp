// The constructors of the root view, the message tools and the online part:
// the one place that sees every surface record they hold, so that their
// header names the records only. It compiles alone, outside the folder's
// batches, so that touching a surface's header rebuilds just this file here.

#include "veska/desktop/chat_preview/account_preview/account_preview.hpp"
#include "veska/desktop/chat_preview/calls/call_surface.hpp"
#include "veska/desktop/chat_preview/message_tools/message_tools.hpp"
#include "veska/desktop/chat_preview/notification_banner/queue.hpp"
#include "veska/desktop/chat_preview/profiles/profiles.hpp"
#include "veska/desktop/chat_preview/communities/communities.hpp"
#include "veska/desktop/chat_preview/direct_chats/direct_chats.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads.hpp"
#include "veska/desktop/chat_preview/records/emoji.hpp"
#include "veska/desktop/chat_preview/gifs/gif_state.hpp"
#include "veska/desktop/chat_preview/media/library/library_state.hpp"
#include "veska/desktop/chat_preview/message_list/message_list.hpp"
#include "veska/desktop/chat_preview/message_tools/delivery_modes/delivery_modes.hpp"
#include "veska/desktop/chat_preview/message_tools/forwarding/forwarding.hpp"
#include "veska/desktop/chat_preview/message_tools/menus/menus.hpp"
#include "veska/desktop/chat_preview/message_tools/server/server.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/pins/pins.hpp"
#include "veska/desktop/chat_preview/records/calls.hpp"
#include "veska/desktop/chat_preview/records/communities.hpp"
#include "veska/desktop/chat_preview/records/community_management.hpp"
#include "veska/desktop/chat_preview/records/direct_chats.hpp"
#include "veska/desktop/chat_preview/records/gifs.hpp"
#include "veska/desktop/chat_preview/records/media.hpp"
#include "veska/desktop/chat_preview/records/message_list.hpp"
#include "veska/desktop/chat_preview/records/pins.hpp"
#include "veska/desktop/chat_preview/records/profiles.hpp"
#include "veska/desktop/chat_preview/records/session.hpp"
#include "veska/desktop/chat_preview/records/voice_messages.hpp"
#include "veska/desktop/chat_preview/reading/reading.hpp"
#include "veska/desktop/chat_preview/records/reading.hpp"
#include "veska/desktop/chat_preview/records/settings.hpp"
#include "veska/desktop/chat_preview/settings/settings_window.hpp"
#include "veska/desktop/chat_preview/voice_messages/voice_messages.hpp"

namespace veska::desktop::chat_preview {

// The constructor is defaulted here and not in the class, because its generated body has to build
// the members, and destroy them again if a later one throws. Both need the complete record types
// that the includes above bring in.
ChatPreview::ChatPreview() = default;
// A smart pointer such as std::unique_ptr can't delete a type that is only named, so the
// destructor has to be generated where the records are complete.
ChatPreview::~ChatPreview() = default;
// A declared destructor stops the compiler from adding the moves by itself, so they are spelled
// out. With them declared, the implicit copies are deleted. Since they are noexcept, an exception
// from a member's move would end the program.
ChatPreview::ChatPreview(ChatPreview&&) noexcept = default;
// Assigning over a view also destroys the records it held before, so this needs the complete types
// just as the destructor does.
ChatPreview& ChatPreview::operator=(ChatPreview&&) noexcept = default;

MessageTools::MessageTools() = default;

// Takes over the network runtime and the HTTP client. Members not listed here start from their
// defaults in the class.
OnlineState::OnlineState(std::unique_ptr<runtime::Runtime> network, client_core::ApiClient http)
    : runtime(std::move(network)), http_client(std::move(http)) {}

}  // namespace veska::desktop::chat_preview
