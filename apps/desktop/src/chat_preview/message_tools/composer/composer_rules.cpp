// The composer surface's rules that need no window: the block's shape, the
// recording timer, the mention suggestions, the links of the card and the
// texts of the bars.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "veska/desktop/chat_preview/chat_rules/people_matching.hpp"
#include "veska/desktop/chat_preview/message_tools/composer_surface.hpp"
#include "veska/protocol/materials.hpp"
#include "veska/protocol/unicode.hpp"
#include "veska/ui/mention_query.hpp"

namespace veska::desktop::chat_preview {
namespace {

/// The attachment names of the bars are cut to this many characters.
constexpr std::size_t k_attachment_name_chars = 36;

}  // namespace

ComposerShape composer_shape(const ComposerShapeInputs& inputs, std::size_t chat) {
  if (!inputs.message_tools || inputs.modal_pending) return ComposerShape::Bare;
  // The selected chat and its server's capability count only online: the
  // local example always gets the full composer.
  if (inputs.online && (!inputs.selected_chat || !inputs.batch_details)) return ComposerShape::Bare;
  if (inputs.recording_chat == chat) return ComposerShape::Recording;
  return ComposerShape::Full;
}

std::string recording_timer_text(quirn::Duration elapsed) {
  const auto seconds = std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count(), 0);
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%02lld:%02lld", static_cast<long long>(seconds / 60),
                static_cast<long long>(seconds % 60));
  return buffer;
}

std::vector<std::size_t> mention_suggestions(std::string_view text, std::size_t selection_start,
                                             std::size_t selection_end, bool disabled,
                                             const std::vector<chat_rules::MentionCandidate>& candidates) {
  std::vector<std::size_t> found;
  if (disabled || selection_start < selection_end || candidates.empty()) return found;
  const auto query = ui::mention_query_at(text, selection_end);
  if (!query) return found;
  // The candidates' names are folded already: the query is lower-cased the
  // same way once, so "@Анн" finds "анна" and no name is folded here.
  const std::string lowered = protocol::to_lower_full(query->query);
  chat_rules::MentionMatchWalk walk{candidates, lowered, k_max_mention_suggestions};
  while (const chat_rules::MentionCandidate* candidate = chat_rules::next_matching_mention(walk)) {
    found.push_back(static_cast<std::size_t>(candidate - candidates.data()));
  }
  return found;
}

std::vector<std::string> composer_links(std::string_view text) {
  std::vector<std::string> links;
  for (const protocol::FoundLink& link : protocol::find_links(text)) links.emplace_back(link.text);
  return links;
}

std::optional<std::string> next_composer_link(const std::vector<std::string>& links,
                                              const std::optional<std::string>& chosen) {
  if (links.size() < 2) return std::nullopt;
  if (chosen) {
    const auto at = std::find(links.begin(), links.end(), *chosen);
    if (at != links.end()) return std::next(at) == links.end() ? links.front() : *std::next(at);
  }
  return links[1];
}

std::string_view upload_phase_text(const std::optional<std::uint8_t>& status) {
  if (!status) return "В очереди";
  switch (*status) {
    case 0: return "Загружается…";
    case 1: return "Не загрузилось";
    default: return "Загружено";
  }
}

std::string attachment_names_line(const std::vector<AttachmentItem>& items) {
  if (items.empty()) return {};
  std::string line = items.front().display_name(k_attachment_name_chars);
  if (items.size() > 1) line += " и ещё " + std::to_string(items.size() - 1);
  return line;
}

std::string sending_summary_text(const std::vector<const AttachmentItem*>& items) {
  if (items.size() == 1) return "Отправка: " + items.front()->display_name(k_attachment_name_chars);
  return "Отправка вложений (" + std::to_string(items.size()) + ")…";
}

}  // namespace veska::desktop::chat_preview
