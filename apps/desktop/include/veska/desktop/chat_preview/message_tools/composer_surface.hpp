#pragma once

/// The composer surface's rules that need no window: which shape the block
/// at the bottom of a conversation takes, the recording timer, the mention
/// suggestions, the link the card previews and the texts of the bars. The
/// render (`message_tools::composer::render_composer`) draws from them.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/desktop/chat_preview/mention_names.hpp"
#include "veska/desktop/chat_preview/attachment_item.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/dispatcher.hpp"

namespace veska::desktop::chat_preview {

/// What the bottom of a conversation shows.
enum class ComposerShape : std::uint8_t {
  /// The input with disabled attach and emoji buttons and nothing else.
  Bare,
  /// The recording bar in place of the whole block.
  Recording,
  /// The composer with its bars, notices and mention suggestions.
  Full,
};

/// What the shape is chosen from.
struct ComposerShapeInputs {
  bool message_tools = false;
  bool modal_pending = false;
  bool online = false;
  std::optional<std::size_t> selected_chat;
  /// The selected chat's server announced batch message details.
  bool batch_details = false;
  /// The chat a voice recording belongs to, while one lasts.
  std::optional<std::size_t> recording_chat;
};

/// The shape of chat `chat`'s block: bare without the message tools, while a
/// modal state is pending, or online without a selected chat or batch
/// details; the recording bar while the recording is this chat's; else full.
[[nodiscard]] ComposerShape composer_shape(const ComposerShapeInputs& inputs, std::size_t chat);

/// The recording timer: whole seconds elapsed (none before the start) as
/// minutes and seconds of at least two digits each ("00:07", "100:00").
[[nodiscard]] std::string recording_timer_text(quirn::Duration elapsed);

/// The most mention suggestions listed at once.
inline constexpr std::size_t k_max_mention_suggestions = 6;

/// The candidates (indices into `candidates`, in order, at most 6) matching
/// the mention query before the caret of `text`; none with a selection
/// (`selection_start` before `selection_end`), a disabled input, or no query.
[[nodiscard]] std::vector<std::size_t> mention_suggestions(std::string_view text, std::size_t selection_start,
                                                           std::size_t selection_end, bool disabled,
                                                           const std::vector<chat_rules::MentionCandidate>& candidates);

/// The links of `text` in order (as they stand in it).
[[nodiscard]] std::vector<std::string> composer_links(std::string_view text);
/// The link the next-link button moves to: the one after `chosen` among
/// `links` (wrapping to the first), the second without a chosen one that is
/// listed; none with fewer than two links.
[[nodiscard]] std::optional<std::string> next_composer_link(const std::vector<std::string>& links,
                                                            const std::optional<std::string>& chosen);

/// An upload phase's caption from its mark's status number (0 running,
/// 1 failed, 2 finished): "В очереди" without an entry, else
/// "Загружается…", "Загружено" or "Не загрузилось".
[[nodiscard]] std::string_view upload_phase_text(const std::optional<std::uint8_t>& status);

/// The edit bar's second line from the first file's name and the count:
/// the name (the record's display name of at most 36 characters), then
/// " и ещё " and the rest when there are more.
[[nodiscard]] std::string attachment_names_line(const std::vector<AttachmentItem>& items);

/// The sending panel's summary: "Отправка: " and the one name, else
/// "Отправка вложений (N)…".
[[nodiscard]] std::string sending_summary_text(const std::vector<const AttachmentItem*>& items);

}  // namespace veska::desktop::chat_preview
