/*
 * Pins the built-in update texts and the rules for loading them. The first test reads the parsed
 * texts; the second edits the built-in document in one place per case and checks whether the
 * loader still accepts it.
 */
#include "veska/desktop/update_texts.hpp"

#include <string>

#include <gtest/gtest.h>

namespace veska::desktop {
namespace {

TEST(UpdateTexts, TheBuiltInDocumentGivesEveryTextAndTheOutcomeMessages) {
  // Counts bytes, not characters: a Cyrillic letter takes two in UTF-8. Editing a text usually
  // means changing this number too.
  EXPECT_EQ(update_texts_document().size(), 637U);
  const UpdateTexts& texts = update_texts();
  // Repeated calls must return the same object.
  EXPECT_EQ(&texts, &update_texts());
  EXPECT_EQ(texts.starting, "Запускаем Veska");
  EXPECT_EQ(texts.checking, "Проверка обновлений…");
  EXPECT_EQ(texts.updating, "Обновляем Veska");
  EXPECT_EQ(texts.downloading, "Скачивание…");
  EXPECT_EQ(texts.installing, "Установка…");
  using updates::UpdateOutcome;
  EXPECT_EQ(*texts.message_for(UpdateOutcome::NetworkError), "Прервалась загрузка обновления. Повторите попытку.");
  EXPECT_EQ(*texts.message_for(UpdateOutcome::SignatureError),
            "Не удалось проверить подпись обновления. Повторите попытку.");
  EXPECT_EQ(*texts.message_for(UpdateOutcome::InstallationError), "Не удалось завершить установку. Повторите попытку.");
  // Success has no message, so callers must expect a null pointer.
  EXPECT_EQ(texts.message_for(UpdateOutcome::Installed), nullptr);
}

TEST(LoadUpdateTexts, SkipsExtraMembersAndRefusesMissingOrRepeatedOnes) {
  const std::string document(update_texts_document());
  // Replaces the first match only. `from` must occur in the document: otherwise find() gives npos
  // and replace() throws.
  const auto with = [&](std::string_view from, std::string_view to) {
    std::string text = document;
    text.replace(text.find(from), from.size(), to);
    return text;
  };
  struct Case {
    std::string name;
    std::string text;
    bool accepted;
  };
  // The patterns depend on the document's exact indentation and line breaks. "\n}\n" matches only
  // a brace at the start of a line, so the second "update" lands at the top level and not inside
  // the first.
  const Case cases[] = {
      {"extra top-level member", with("{\n  \"update\"", "{\n  \"other\": [1, {\"a\": 2}],\n  \"update\""), true},
      {"extra inner member", with("\"starting\"", "\"extra\": true, \"starting\""), true},
      {"missing key", with("    \"checking\": \"Проверка обновлений…\",\n", ""), false},
      {"repeated key", with("\"starting\"", "\"checking\": \"x\", \"starting\""), false},
      {"not a string", with("\"Установка…\"", "5"), false},
      {"update twice", with("\n}\n", ",\n  \"update\": {}\n}\n"), false},
      {"text after the end", document + "x", false},
      {"white space after the end", document + " \t\r\n", true},
      {"no update", "{}", false},
  };
  for (const auto& c : cases) EXPECT_EQ(load_update_texts(c.text).has_value(), c.accepted) << c.name;
}

}  // namespace
}  // namespace veska::desktop
