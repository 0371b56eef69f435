#pragma once

// Reading internally tagged enumerations: an object whose tag member names
// the variant wherever it stands, or an array whose first element is the tag
// and whose other elements are the variant's fields. The other members (or
// elements) are held until the tag is known, then read from the held value.

#include <cstddef>
#include <string_view>
#include <type_traits>
#include <utility>

#include "veska/protocol/json.hpp"
#include "veska/protocol/json_record.hpp"

namespace veska::client_core::detail {

namespace json = protocol::json;

/// Reads the tag (into `variant`) and holds the rest in `content`: an object
/// of the other members in document order, or an array of the elements after
/// the tag. `expected` is the invalid-type text ("internally tagged enum X").
/// Whether the array form is read differs per enumeration, so each says it.
template <class Reader>
bool read_tagged(Reader& r, const json::EnumDesc& tags, std::string_view tag_key, std::string_view expected,
                 json::ArrayForm array_form, std::size_t& variant, json::Value& content) {
  json::Kind kind;
  if (!r.peek(kind)) return false;
  if (kind == json::Kind::Array && array_form == json::ArrayForm::Accepted) {
    json::Value whole;
    if (!r.collect(whole)) return false;
    if (whole.elements.empty()) return r.fail("missing field `" + std::string(tag_key) + "`");
    const json::Value& tag = whole.elements.front();
    // Read straight from the text, a tag is a string; a collected one may
    // also be the variant's index.
    if constexpr (std::is_same_v<Reader, json::TextReader>) {
      if (tag.kind != json::Kind::String) {
        json::ValueReader tag_reader(tag);
        tag_reader.invalid_type("variant identifier");
        return r.fail(tag_reader.take_error().message);
      }
    }
    json::ValueReader tag_reader(tag);
    if (!tag_reader.take_variant_tag(tags, variant)) return r.fail(tag_reader.take_error().message);
    content.kind = json::Kind::Array;
    content.elements.assign(std::make_move_iterator(whole.elements.begin() + 1),
                            std::make_move_iterator(whole.elements.end()));
    return true;
  }
  if (kind != json::Kind::Object) return r.invalid_type(expected);
  if (!r.begin_object()) return false;
  content.kind = json::Kind::Object;
  bool tagged = false;
  for (;;) {
    bool more = false;
    std::string_view key;
    if (!r.next_key(more, key)) return false;
    if (!more) break;
    if (key == tag_key) {
      if (tagged) return r.fail("duplicate field `" + std::string(tag_key) + "`");
      tagged = true;
      if (!r.colon() || !r.take_variant_tag(tags, variant)) return false;
      continue;
    }
    auto& member = content.members.emplace_back(std::string(key), json::Value{});
    if (!r.colon() || !r.collect(member.second)) return false;
  }
  if (!tagged) return r.fail("missing field `" + std::string(tag_key) + "`");
  return true;
}

/// Overwrites every text of a held value; for held members that may carry a
/// session token, before their memory is released.
void wipe_texts(json::Value& value);

/// Wipes a held value when it goes out of scope.
struct WipeTextsOnExit {
  json::Value& value;
  ~WipeTextsOnExit() { wipe_texts(value); }
};

/// Reads the held content of a variant as the record `desc` into `out`; a
/// failure is reported as `outer`'s error at its current place.
template <class Reader>
bool read_variant_record(Reader& outer, const json::Value& content, const json::RecordDesc& desc, void* out) {
  json::ValueReader inner(content);
  if (json::read_record(inner, desc, out)) return true;
  return outer.fail(inner.take_error().message);
}

}  // namespace veska::client_core::detail
