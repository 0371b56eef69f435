#pragma once

// Joining by an invitation link the user pasted into the join dialog.

#include <optional>
#include <string>
#include <string_view>

#include "veska/desktop/chat_preview/chat_preview.hpp"

namespace veska::desktop::chat_preview::communities {

/// The longest pasted text read as an invitation (a link is far shorter).
inline constexpr std::size_t k_pasted_invitation_limit = 2048;

/// Checks a pasted link or code and starts the join: the text to show when
/// it cannot ("Подключение к серверу ещё не готово" offline, "Для коротких
/// приглашений обновите сервер Veska" without short invitations,
/// "Приглашение относится к другой установке Veska." for another server's
/// link, "Проверьте ссылку-приглашение" for anything else that is no
/// invitation); none when the join started or another request runs.
/// Neither the text nor its code is logged or shown.
[[nodiscard]] std::optional<std::string> join_by_pasted_invitation(ChatPreview& view, std::string_view text,
                                                                   ViewContext& cx);

}  // namespace veska::desktop::chat_preview::communities
