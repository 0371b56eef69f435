/*
 * Turns a bundled JSON document of Russian strings into an UpdateTexts value and picks the message
 * for an update outcome. load_update_texts walks the outer object and hands the same reader to
 * read_section for "update"; both go through for_each_member, so each must consume exactly the
 * value it accepts. Unknown members are skipped, while a repeated or absent known one comes back
 * as an error text. update_texts does this for the bundled document behind a OnceValue and hands
 * out the shared result.
 */
#include "veska/desktop/update_texts.hpp"

#include <algorithm>
#include <array>

#include "veska/base/verify.hpp"
#include "veska/protocol/json.hpp"
#include "veska/runtime/once.hpp"

namespace veska::desktop {
namespace {

// 637 bytes: two-space indentation, one member per line, a closing line feed.
constexpr std::string_view k_document = R"({
  "update": {
    "starting": "Запускаем Veska",
    "checking": "Проверка обновлений…",
    "updating": "Обновляем Veska",
    "downloading": "Скачивание…",
    "installing": "Установка…",
    "network_error": "Прервалась загрузка обновления. Повторите попытку.",
    "signature_error": "Не удалось проверить подпись обновления. Повторите попытку.",
    "installation_error": "Не удалось завершить установку. Повторите попытку."
  }
}
)";
// size() counts bytes, not letters: in UTF-8 a Cyrillic letter takes two and the ellipsis three,
// so a changed text usually needs a new number here.
static_assert(k_document.size() == 637);

// field() lists its members in this same order. The index found here selects the target there, so
// a swap in one place would put a text in the wrong field without any error.
constexpr std::array<std::string_view, 8> k_keys = {"starting",      "checking",        "updating",
                                                     "downloading",   "installing",      "network_error",
                                                     "signature_error", "installation_error"};

/// Walks the members of the object at the reader: `member(key)` reads the
/// value of a member it wants and answers true, or answers false to have it
/// skipped; an error it gives ends the walk.
template <typename Member>
std::expected<void, std::string> for_each_member(protocol::json::TextReader& reader, Member&& member) {
  if (!reader.begin_object()) return std::unexpected(reader.error().text());
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return std::unexpected(reader.error().text());
    if (!more) return {};
    const std::string name(key);
    if (!reader.colon()) return std::unexpected(reader.error().text());
    std::expected<bool, std::string> taken = member(name);
    if (!taken) return std::unexpected(std::move(taken).error());
    // The value is skipped only when the callback declined it. A callback that answers true must
    // have read it whole, or the next key is looked for in the wrong place.
    if (!*taken && !reader.skip_value()) return std::unexpected(reader.error().text());
  }
}

std::string* field(UpdateTexts& texts, std::size_t index) {
  std::string* fields[] = {&texts.starting,   &texts.checking,      &texts.updating,        &texts.downloading,
                           &texts.installing, &texts.network_error, &texts.signature_error, &texts.installation_error};
  return fields[index];
}

std::expected<UpdateTexts, std::string> read_section(protocol::json::TextReader& reader) {
  UpdateTexts texts;
  std::array<bool, k_keys.size()> seen{};
  auto walked = for_each_member(reader, [&](const std::string& name) -> std::expected<bool, std::string> {
    const auto found = std::find(k_keys.begin(), k_keys.end(), name);
    if (found == k_keys.end()) return false;
    const auto index = static_cast<std::size_t>(found - k_keys.begin());
    if (seen[index]) return std::unexpected("duplicate field `" + name + "`");
    seen[index] = true;
    if (!reader.take_string(*field(texts, index))) return std::unexpected(reader.error().text());
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked).error());
  // Gaps are reported in table order: a section lacking both "checking" and "installing" names
  // "checking". Presence is judged by seen, not by whether the text is empty.
  for (std::size_t i = 0; i < k_keys.size(); ++i) {
    if (!seen[i]) return std::unexpected("missing field `" + std::string(k_keys[i]) + "`");
  }
  return texts;
}

}  // namespace

// The pointer leads into this object, so it must not outlive it. Null means there is no error to
// show.
const std::string* UpdateTexts::message_for(updates::UpdateOutcome outcome) const noexcept {
  switch (outcome) {
    case updates::UpdateOutcome::NetworkError: return &network_error;
    case updates::UpdateOutcome::SignatureError: return &signature_error;
    case updates::UpdateOutcome::InstallationError: return &installation_error;
    case updates::UpdateOutcome::Installed: return nullptr;
  }
  return nullptr;
}

std::string_view update_texts_document() noexcept { return k_document; }

std::expected<UpdateTexts, std::string> load_update_texts(std::string_view document) {
  protocol::json::TextReader reader(document);
  std::optional<UpdateTexts> texts;
  auto walked = for_each_member(reader, [&](const std::string& name) -> std::expected<bool, std::string> {
    if (name != "update") return false;
    // The optional doubles as the seen flag, as it is filled only after a complete section.
    if (texts) return std::unexpected(std::string("duplicate field `update`"));
    auto section = read_section(reader);
    if (!section) return std::unexpected(std::move(section).error());
    texts = std::move(*section);
    return true;
  });
  if (!walked) return std::unexpected(std::move(walked).error());
  // Asked before the missing section is reported, so an error of the reader at the end of the
  // document wins.
  if (!reader.finish()) return std::unexpected(reader.error().text());
  if (!texts) return std::unexpected(std::string("missing field `update`"));
  return std::move(*texts);
}

const UpdateTexts& update_texts() {
  static runtime::OnceValue<UpdateTexts> once;
  return once.get_or_init([] {
    auto texts = load_update_texts(update_texts_document());
    VESKA_VERIFY_MSG(texts.has_value(), "valid bundled Russian strings");
    return std::move(*texts);
  });
}

}  // namespace veska::desktop
