#include "veska/desktop/update_texts.hpp"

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
static_assert(k_document.size() == 637);

constexpr std::array<std::string_view, 8> k_keys = {"starting",      "checking",        "updating",
                                                     "downloading",   "installing",      "network_error",
                                                     "signature_error", "installation_error"};

std::string* field(UpdateTexts& texts, std::size_t index) {
  std::string* fields[] = {&texts.starting,   &texts.checking,      &texts.updating,        &texts.downloading,
                           &texts.installing, &texts.network_error, &texts.signature_error, &texts.installation_error};
  return fields[index];
}

std::expected<UpdateTexts, std::string> read_section(protocol::json::TextReader& reader) {
  UpdateTexts texts;
  std::array<bool, k_keys.size()> seen{};
  if (!reader.begin_object()) return std::unexpected(reader.error().text());
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return std::unexpected(reader.error().text());
    if (!more) break;
    std::size_t index = k_keys.size();
    for (std::size_t i = 0; i < k_keys.size(); ++i) {
      if (k_keys[i] == key) index = i;
    }
    const std::string name(key);
    if (!reader.colon()) return std::unexpected(reader.error().text());
    if (index == k_keys.size()) {
      if (!reader.skip_value()) return std::unexpected(reader.error().text());
      continue;
    }
    if (seen[index]) return std::unexpected("duplicate field `" + name + "`");
    seen[index] = true;
    if (!reader.take_string(*field(texts, index))) return std::unexpected(reader.error().text());
  }
  for (std::size_t i = 0; i < k_keys.size(); ++i) {
    if (!seen[i]) return std::unexpected("missing field `" + std::string(k_keys[i]) + "`");
  }
  return texts;
}

}  // namespace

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
  if (!reader.begin_object()) return std::unexpected(reader.error().text());
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return std::unexpected(reader.error().text());
    if (!more) break;
    const bool is_update = key == "update";
    if (!reader.colon()) return std::unexpected(reader.error().text());
    if (!is_update) {
      if (!reader.skip_value()) return std::unexpected(reader.error().text());
      continue;
    }
    if (texts) return std::unexpected(std::string("duplicate field `update`"));
    auto section = read_section(reader);
    if (!section) return std::unexpected(section.error());
    texts = std::move(*section);
  }
  if (!reader.finish()) return std::unexpected(reader.error().text());
  if (!texts) return std::unexpected(std::string("missing field `update`"));
  return std::move(*texts);
}

const UpdateTexts& update_texts() {
  static runtime::OnceValue<UpdateTexts> once;
  return once.get_or_init([] {
    auto texts = load_update_texts(k_document);
    VESKA_VERIFY_MSG(texts.has_value(), "valid bundled Russian strings");
    return std::move(*texts);
  });
}

}  // namespace veska::desktop
