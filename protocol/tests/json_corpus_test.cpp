// Generated malformed documents: the readers must answer (value or error)
// without crashing or reading past the input. Each input sits in a buffer of
// exactly its size, so a sanitizer build (-DVESKA_SANITIZE=ON) catches any
// read beyond it. Well-formedness is checked against nlohmann-json.

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>

#include <nlohmann/json.hpp>

#include "veska/protocol/json_record.hpp"

namespace veska::protocol::json {
namespace {

struct Sample {
  Uuid id;
  std::optional<Position> next_before;
  std::vector<std::string> names;
  std::map<std::string, std::int64_t> counts;
  double ratio = 0;
  bool flag = false;
  static const RecordDesc& json_record();
};

const RecordDesc& Sample::json_record() {
  static const RecordDesc desc("Sample", {
                                             required("id", &Sample::id),
                                             optional("next_before", &Sample::next_before),
                                             defaulted("names", &Sample::names),
                                             defaulted("counts", &Sample::counts),
                                             defaulted("ratio", &Sample::ratio),
                                             defaulted("flag", &Sample::flag),
                                         });
  return desc;
}

const char* const k_seeds[] = {
    R"({"id":"0123abcd-4567-89ef-0123-456789abcdef","next_before":"42","names":["а","b\n\"c\""],)"
    R"("counts":{"x":-5,"y":18446744073709551615},"ratio":1.5e-3,"flag":true,"extra":[null,{}]})",
    R"(["{0123ABCD-4567-89EF-0123-456789ABCDEF}",null,["\u0416\ud83d\ude00"],{},-0.0,false])",
    R"({"a":[[[[{"b":"\u00e9"}]]]],"c":"Привет 🙂","d":123456789012345678901234567890})",
};

const char k_alphabet[] = "{}[]\",:\\/u0123456789abcdefABCDEF.eE+-ntrl \n\t\x01\x7f\xd0\xb0\xe2\x82\xac\xf0\x9f\x99\x82\xff\xc0";

std::string mutate(const std::string& seed, std::mt19937& random) {
  std::string text = seed;
  const int edits = 1 + static_cast<int>(random() % 4);
  for (int i = 0; i < edits; ++i) {
    const auto at = text.empty() ? 0 : random() % (text.size() + 1);
    const char c = k_alphabet[random() % (sizeof k_alphabet - 1)];
    switch (random() % 4) {
      case 0: text.insert(text.begin() + static_cast<std::ptrdiff_t>(at), c); break;
      case 1:
        if (at < text.size()) text[at] = c;
        break;
      case 2:
        if (at < text.size()) text.erase(at, 1 + random() % 3);
        break;
      case 3: text.resize(at); break;
    }
  }
  return text;
}

// Reads `text` from an exactly sized buffer in every way a record can be read.
void read_everything(const std::string& text) {
  std::unique_ptr<char[]> exact(new char[text.size()]);
  std::copy(text.begin(), text.end(), exact.get());
  const std::string_view input(exact.get(), text.size());

  auto value = deserialize<Value>(input);
  auto sample = deserialize<Sample>(input);
  if (value) {
    // What was read writes back to text that reads to the same tree.
    const std::string written = serialize(*value);
    auto again = deserialize<Value>(written);
    ASSERT_TRUE(again.has_value()) << written;
    ASSERT_EQ(serialize(*again), written);
    static_cast<void>(deserialize_content<Sample>(*value));
  } else {
    ASSERT_FALSE(sample.has_value()) << text;
    ASSERT_FALSE(value.error().message.empty());
  }
  // The oracle agrees on well-formedness, apart from the limits it does not keep.
  const bool oracle = nlohmann::json::accept(text);
  if (!value && (value.error().message == "number out of range" ||
                 value.error().message == "recursion limit exceeded")) {
    return;
  }
  ASSERT_EQ(value.has_value(), oracle) << "input: " << text << "\nours: "
                                       << (value ? std::string("ok") : value.error().text());
}

TEST(JsonCorpusTest, MalformedDocumentsFailCleanly) {
  std::mt19937 random(20261216);
  for (const char* seed : k_seeds) {
    const std::string text = seed;
    for (std::size_t cut = 0; cut <= text.size(); ++cut) read_everything(text.substr(0, cut));
    for (int round = 0; round < 3000; ++round) read_everything(mutate(text, random));
  }
  read_everything(std::string(200, '[') + std::string(200, ']'));
  read_everything(R"({"x":)" + std::string(126, '{') + std::string(126, '}') + "}");
}

}  // namespace
}  // namespace veska::protocol::json
