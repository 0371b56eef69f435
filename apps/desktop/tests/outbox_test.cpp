/*
 * Feeds JSON text to Mailbox::deserialize and compares the records it gives, and the text that
 * serialize writes back, with exact expectations. Reading accepts several shapes, such as objects
 * or positional arrays and left-out optional fields, while writing has one full form with a fixed
 * key order. The placeholders in the texts are filled in by `expand`: $A, $B and $C are the ids
 * k_a, k_b and k_c, and $K is the conversation of dm_key(). A table of refused texts pins down
 * where the reader's tolerance ends.
 */
#include "veska/desktop/account_files/outbox.hpp"

#include <string>

#include <gtest/gtest.h>

#include "records_support.hpp"

namespace veska::desktop {
namespace {

using testing::dm_key;
using testing::expand;
using testing::position;
using testing::read_ok;
using testing::uuid;

// A plain function over deserialize, so that the tests and the refusal table, which takes the
// reader as an argument, go through the same call.
std::expected<Mailbox, json::ReadError> read(const std::string& text) { return Mailbox::deserialize(text); }

TEST(OutboxTest, EmptyMailboxIsWrittenWithItsThreeKeys) {
  // An empty array is a mailbox with none of its positional elements given, so it reads the same
  // as an empty object: three empty lists. Whitespace around and inside the document is skipped.
  for (const char* text : {"{}", "[]", "\t{ }\n"}) {
    const auto mailbox = read(text);
    ASSERT_TRUE(mailbox.has_value()) << text;
    EXPECT_EQ(*mailbox, Mailbox{});
  }
  // Empty lists are written out, not dropped, so the text names its three keys even when there is
  // nothing to keep.
  EXPECT_EQ(Mailbox{}.serialize(), R"({"queue":[],"pages":[],"cleared":[]})");
}

TEST(OutboxTest, MinimalEntryTakesItsDefaultsAndIsWrittenWhole) {
  const std::string written = expand(
      R"({"queue":[{"conversation":"$K","key":"$C","content":"hi","reply":null,"attachments":[],)"
      R"("link_preview":true,"silent":false,"extras":{},"rejected":false}],"pages":[],"cleared":[]})");
  // The same entry in three shapes: an object with its keys out of order and an unknown key "x",
  // which is skipped; a positional array that stops after the three required values; and a mailbox
  // that is itself an array, with an explicit null reply. Each must be written back as the same
  // full text.
  for (const char* text : {R"({"queue":[{"content":"hi","key":"$C","conversation":"$K","x":{"y":1}}]})",
                           R"({"queue":[["$K","$C","hi"]]})", R"([[["$K","$C","hi",null]]])"}) {
    const auto mailbox = read(expand(text));
    ASSERT_TRUE(mailbox.has_value()) << text << ": " << mailbox.error().text();
    ASSERT_EQ(mailbox->queue.size(), 1u);
    const Queued& entry = mailbox->queue.front();
    EXPECT_EQ(entry.conversation, dm_key());
    EXPECT_EQ(entry.key, uuid(testing::k_c));
    EXPECT_FALSE(entry.reply.has_value());
    // Link previews are the one flag that defaults to true, so a reader that merely zeroed absent
    // fields would fail here.
    EXPECT_TRUE(entry.link_preview);
    EXPECT_FALSE(entry.silent);
    EXPECT_FALSE(entry.rejected);
    EXPECT_TRUE(entry.extras.empty());
    EXPECT_EQ(mailbox->serialize(), written);
  }
  // An explicit false wins over the default of true, and an empty content is accepted as long as
  // the key is present.
  const auto off = read_ok<Mailbox>(R"({"queue":[{"conversation":"$K","key":"$C","content":"","link_preview":false}]})");
  EXPECT_FALSE(off.queue.front().link_preview);
}

// Fills the first entry with values that differ from the defaults, so that a field lost while
// writing or reading shows up in the comparison.
Mailbox full_mailbox() {
  Mailbox m;
  Queued first;
  first.conversation = dm_key();
  first.key = uuid(testing::k_a);
  first.content = "**жирный** https://example.com";
  first.reply = uuid(testing::k_b);
  first.attachments = {uuid(testing::k_c), uuid(testing::k_a)};
  first.link_preview = false;
  first.silent = true;
  // The ranges count characters, not UTF-8 bytes, and exclude their end: "**жирный**" is 10
  // characters, so 0 to 10, and after the space the 19 characters of the link run from 11 to 30.
  first.extras.formats.push_back({0, 10, {protocol::FormatStyle::Kind::Bold, ""}});
  first.extras.formats.push_back({11, 30, {protocol::FormatStyle::Kind::Link, "https://example.com"}});
  first.extras.quote_excerpt = "цитата";
  first.extras.quote_excerpt_start = 4;
  first.rejected = true;
  // The second entry is a copy that differs in its key and in its empty extras, which are written
  // as {}.
  Queued second = first;
  second.key = uuid(testing::k_b);
  second.extras = {};
  m.queue = {first, second};

  client_core::dm::HistoryPage page;
  client_core::dm::MailboxMessage message;
  message.position = position(42);
  message.message.id = uuid(testing::k_c);
  message.message.conversation_id = dm_key();
  message.message.author_id = uuid(testing::k_a);
  message.message.client_message_id = uuid(testing::k_b);
  message.message.content = "привет";
  // A negative time must survive too. It is written as a bare number, while positions are written
  // as strings.
  message.message.created_at_ms = -1;
  page.messages.push_back(message);
  m.pages.emplace_back(dm_key(), page);
  page.next_before = position(7);
  // A page without messages still carries its position, and 0 is written as "0", distinct from the
  // null of the page before it.
  m.pages.emplace_back(dm_key(), client_core::dm::HistoryPage{{}, position(0)});
  // The first position is the largest signed 64-bit value, which the string form keeps exact. Both
  // items name the same conversation: the lists keep duplicates and their order.
  m.cleared = {{dm_key(), position(9223372036854775807)}, {dm_key(), position(0)}};
  return m;
}

TEST(OutboxTest, FullMailboxRoundTripsInOrder) {
  Mailbox m = full_mailbox();
  // Taking from the front and adding at the back keeps the written order.
  m.queue.push_back(m.queue.front());
  // The queue goes from [A, B] through [A, B, A] to [B, A], which is why the expected text starts
  // with key $B and its empty extras.
  m.queue.pop_front();
  const std::string text = m.serialize();
  EXPECT_EQ(text, expand(
      R"({"queue":[{"conversation":"$K","key":"$B","content":"**жирный** https://example.com","reply":"$B",)"
      R"("attachments":["$C","$A"],"link_preview":false,"silent":true,"extras":{},"rejected":true},)"
      R"({"conversation":"$K","key":"$A","content":"**жирный** https://example.com","reply":"$B",)"
      R"("attachments":["$C","$A"],"link_preview":false,"silent":true,"extras":{"formats":[{"start":0,"end":10,)"
      R"("style":"bold"},{"start":11,"end":30,"style":{"link":"https://example.com"}}],"quote_excerpt":"цитата",)"
      R"("quote_excerpt_start":4},"rejected":true}],)"
      R"("pages":[["$K",{"messages":[{"position":"42","message":{"id":"$C","conversation_id":"$K","author_id":"$A",)"
      R"("client_message_id":"$B","content":"привет","created_at_ms":-1}}],"next_before":null}],)"
      R"(["$K",{"messages":[],"next_before":"0"}]],)"
      R"("cleared":[["$K","9223372036854775807"],["$K","0"]]})"));
  const auto read_back = read(text);
  ASSERT_TRUE(read_back.has_value()) << read_back.error().text();
  EXPECT_EQ(*read_back, m);
}

TEST(OutboxTest, RefusedFiles) {
  // An entry needs its first three values and takes at most nine, so two are too few and ten leave
  // trailing characters. Unknown keys inside extras are refused, unlike those of an entry.
  // Conversation keys must be lower-case with the smaller id first, and positions must be plain
  // decimal digits without a sign or a leading zero. The quote start 4294967296 is 2^32, one past
  // the largest u32.
  testing::expect_refusals(
      {
          {"string", R"("x")", "invalid type: string, expected struct Mailbox"},
          {"empty input", "", "EOF while parsing a value"},
          {"queue twice", R"({"queue":[],"queue":[]})", "duplicate field `queue`"},
          {"queue not a list", R"({"queue":{}})", "invalid type: map, expected a sequence"},
          {"entry not a record", R"({"queue":[null]})", "invalid type: null, expected struct Queued"},
          {"entry of two", R"({"queue":[["$K","$C"]]})", "invalid length 2, expected struct Queued with 9 elements"},
          {"entry of ten", R"({"queue":[["$K","$C","",null,[],true,false,{},false,1]]})", "trailing characters"},
          {"entry without content", R"({"queue":[{"conversation":"$K","key":"$C"}]})", "missing field `content`"},
          {"entry without anything", R"({"queue":[{}]})", "missing field `conversation`"},
          {"null attachments", R"({"queue":[{"conversation":"$K","key":"$C","content":"","attachments":null}]})",
           "invalid type: null, expected a sequence"},
          {"nil key", R"({"queue":[["$K","$N",""]]})", "invalid value: nil UUID, expected a non-nil UUID"},
          {"nil reply", R"({"queue":[["$K","$C","","$N"]]})", "invalid value: nil UUID, expected a non-nil UUID"},
          {"nil attachment", R"({"queue":[["$K","$C","",null,["$N"]]]})",
           "invalid value: nil UUID, expected a non-nil UUID"},
          {"descending key", R"({"queue":[["$B:$A","$C",""]]})", "Некорректный идентификатор диалога"},
          {"upper-case key", R"({"queue":[["00000000-0000-4000-8000-00000000000A:$B","$C",""]]})",
           "Некорректный идентификатор диалога"},
          {"unknown extras key", R"({"queue":[["$K","$C","",null,[],true,false,{"bold":1}]]})",
           "unknown field, expected one of `formats`, `quote_excerpt`, `quote_excerpt_start`, `preview_url`"},
          {"quote start above u32", R"({"queue":[["$K","$C","",null,[],true,false,{"quote_excerpt_start":4294967296}]]})",
           "invalid value: integer, expected u32"},
          {"page not a pair", R"({"pages":[{}]})", "invalid type: map, expected a tuple of size 2"},
          {"page of one", R"({"pages":[["$K"]]})", "invalid length 1, expected a tuple of size 2"},
          {"page of three", R"({"pages":[["$K",{"messages":[]},1]]})", "trailing characters"},
          {"page without messages", R"({"pages":[["$K",{}]]})", "missing field `messages`"},
          {"cleared as number", R"({"cleared":[["$K",7]]})", "invalid type: integer, expected a string"},
          {"cleared of three", R"({"cleared":[["$K","7","8"]]})", "trailing characters"},
          {"cleared of none", R"({"cleared":[[]]})", "invalid length 0, expected a tuple of size 2"},
          {"leading zero", R"({"cleared":[["$K","07"]]})", "Некорректная позиция в истории"},
          {"signed position", R"({"cleared":[["$K","+7"]]})", "Некорректная позиция в истории"},
          {"negative position", R"({"cleared":[["$K","-1"]]})", "Некорректная позиция в истории"},
          {"upper-case cleared key", R"({"cleared":[["00000000-0000-4000-8000-00000000000A:$B","1"]]})",
           "Некорректный идентификатор диалога"},
          {"four elements", R"([[],[],[],[]])", "trailing characters"},
          {"second document", R"({}x)", "trailing characters"},
      },
      read);
}

}  // namespace
}  // namespace veska::desktop
