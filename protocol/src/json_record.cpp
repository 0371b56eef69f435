/*
 * Turns JSON into C++ records and back, driven by descriptors that list each field's key, offset
 * and operations. The reading code is written once as templates over the reader type, and thin
 * overloads instantiate it for TextReader and ValueReader. A record read matches each key to a
 * field index, then goes through that field's operations table to a typed read that writes
 * straight into the record's memory. Reads return false on failure and pass that up at once, so
 * fields read before the failure stay written. Writing walks the same field list in order, so a
 * descriptor's offsets and operations must agree with the struct it describes.
 */
#include "veska/protocol/json_record.hpp"

#include <limits>

#include "veska/base/verify.hpp"

namespace veska::protocol::json {

// Builds the tail of an "expected ..." message, with a form for each count: no names gives "there
// are no fields", two give "`a` or `b`", and three give "one of `a`, `b`, `c`".
std::string list_names(const std::vector<std::string_view>& names) {
  auto quoted = [](std::string_view name) {
    std::string out;
    // The two extra bytes are for the backticks.
    out.reserve(name.size() + 2);
    out.push_back('`');
    out.append(name);
    out.push_back('`');
    return out;
  };
  if (names.empty()) return "there are no fields";
  if (names.size() == 1) return quoted(names[0]);
  if (names.size() == 2) return quoted(names[0]) + " or " + quoted(names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) out += ", ";
    out += quoted(names[i]);
  }
  return out;
}

// Prepares the message texts and quoted keys once per descriptor, so that reading and writing
// records can reuse them.
RecordDesc::RecordDesc(std::string_view name, std::initializer_list<FieldDesc> fields, Openness openness,
                       ArrayForm array_form)
    : m_name(name), m_fields(fields), m_openness(openness), m_array_form(array_form) {
  // read_record_impl tracks the fields it has seen in one 64-bit mask, bit i for field i. Index 63
  // is the last that fits, as shifting a 64-bit value by 64 is undefined.
  VESKA_VERIFY_MSG(m_fields.size() <= 64, "a record has at most 64 fields");
  m_expected_struct = "struct " + m_name;
  // Extends m_expected_struct, so it must come after it. A record with one field ends in "with 1
  // element", one with three in "with 3 elements".
  m_expected_elements = m_expected_struct + " with " + std::to_string(m_fields.size()) +
                        (m_fields.size() == 1 ? " element" : " elements");
  std::vector<std::string_view> keys;
  for (const auto& field : m_fields) {
    keys.push_back(field.key);
    std::string quoted;
    // The key is stored quoted and with its colon, ready for write_record to emit as it is.
    // Entries are pushed in field order, so the index of a quoted key is the index of its field.
    append_quoted(quoted, field.key);
    quoted.push_back(':');
    m_quoted_keys.push_back(std::move(quoted));
  }
  m_key_list = list_names(keys);
}

// Linear search with an exact, case-sensitive match. The result indexes the field list and the
// quoted keys alike, and if two fields shared a key the first would win.
std::optional<std::size_t> RecordDesc::field_from_str(std::string_view key) const {
  for (std::size_t i = 0; i < m_fields.size(); ++i) {
    if (m_fields[i].key == key) return i;
  }
  return std::nullopt;
}

// The variant list is built from the member m_variants, not from the parameter, so the class must
// declare m_variants before m_variant_list: members are initialised in declaration order. The
// names are held as views, so their text must outlive the descriptor.
EnumDesc::EnumDesc(std::string_view name, std::initializer_list<std::string_view> variants)
    : m_name(name), m_variants(variants), m_variant_list(list_names(m_variants)) {}

std::optional<std::size_t> EnumDesc::variant_from_str(std::string_view text) const {
  for (std::size_t i = 0; i < m_variants.size(); ++i) {
    if (m_variants[i] == text) return i;
  }
  return std::nullopt;
}

std::string expected_array_of_length(std::size_t n) { return "an array of length " + std::to_string(n); }

namespace {

// Reads an integer from 0 to max. A token that isn't a number, or a Floating number, is a type
// error even if its value is whole; an integer out of range is a value error. For example, 256
// read as u8 exceeds 255 and is reported as an invalid value. out is set only on success.
template <class Reader>
bool read_unsigned(Reader& r, std::uint64_t max, std::string_view name, std::uint64_t& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::Number) return r.invalid_type(name);
  Number number;
  if (!r.take_number(number)) return false;
  switch (number.type) {
    case Number::Type::UnsignedInteger:
      if (number.u > max) return r.invalid_value(number.describe(), name);
      out = number.u;
      return true;
    case Number::Type::SignedInteger: return r.invalid_value(number.describe(), name);
    case Number::Type::Floating: break;
  }
  return r.invalid_type(number.describe(), name);
}

// Signed counterpart of read_unsigned. The upper bound is tested only for UnsignedInteger and the
// lower bound only for SignedInteger, which relies on the reader using SignedInteger for negative
// numbers alone.
template <class Reader>
bool read_signed(Reader& r, std::int64_t min, std::int64_t max, std::string_view name, std::int64_t& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::Number) return r.invalid_type(name);
  Number number;
  if (!r.take_number(number)) return false;
  switch (number.type) {
    case Number::Type::UnsignedInteger:
      // max is never negative here, so the cast keeps its value and the comparison is unsigned.
      // For i32, 2147483648 is refused here, before the conversion below could change it.
      if (number.u > static_cast<std::uint64_t>(max)) return r.invalid_value(number.describe(), name);
      out = static_cast<std::int64_t>(number.u);
      return true;
    case Number::Type::SignedInteger:
      if (number.i < min) return r.invalid_value(number.describe(), name);
      out = number.i;
      return true;
    case Number::Type::Floating: break;
  }
  return r.invalid_type(number.describe(), name);
}

// Takes the limit from the target type, which is why the narrowing cast can't lose bits. The value
// goes through a local, so out is untouched on failure.
template <class T, class Reader>
bool read_unsigned_as(Reader& r, std::string_view name, T& out) {
  std::uint64_t value = 0;
  if (!read_unsigned(r, std::numeric_limits<T>::max(), name, value)) return false;
  out = static_cast<T>(value);
  return true;
}

template <class T, class Reader>
bool read_signed_as(Reader& r, std::string_view name, T& out) {
  std::int64_t value = 0;
  if (!read_signed(r, std::numeric_limits<T>::min(), std::numeric_limits<T>::max(), name, value)) return false;
  out = static_cast<T>(value);
  return true;
}

// Accepts each number form, unlike the integer reads. Integers of magnitude above 2^53 may be
// rounded to the nearest double.
template <class Reader>
bool read_double(Reader& r, double& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::Number) return r.invalid_type("f64");
  Number number;
  if (!r.take_number(number)) return false;
  switch (number.type) {
    case Number::Type::UnsignedInteger: out = static_cast<double>(number.u); break;
    case Number::Type::SignedInteger: out = static_cast<double>(number.i); break;
    case Number::Type::Floating: out = number.f; break;
  }
  return true;
}

// Checks the kind before taking the string, so that a mismatch is reported with the caller's own
// description. The result is a view, and the callers here parse or copy it before they use the
// reader again.
template <class Reader>
bool read_text(Reader& r, std::string_view expected, std::string_view& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::String) return r.invalid_type(expected);
  return r.take_string(out);
}

template <class Reader>
bool parse_uuid(Reader& r, std::string_view text, Uuid& out) {
  auto parsed = Uuid::parse(text);
  if (!parsed) return r.fail("UUID parsing failed: " + parsed.error());
  out = *parsed;
  return true;
}

// Accepts the nil UUID. read_uuid builds on this and adds the nil check, while fields that may
// hold nil reach it through the operations tables further down.
template <class Reader>
bool read_uuid_or_nil(Reader& r, Uuid& out) {
  std::string_view text;
  if (!read_text(r, "a formatted UUID string", text)) return false;
  return parse_uuid(r, text, out);
}

template <class Reader>
bool read_uuid(Reader& r, Uuid& out) {
  if (!read_uuid_or_nil(r, out)) return false;
  // The check runs after parsing, so out already holds the nil value when this fails.
  if (out.is_nil()) return r.invalid_value("nil UUID", "a non-nil UUID");
  return true;
}

template <class Reader>
bool read_optional_uuid_or_nil(Reader& r, std::optional<Uuid>& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  // Null has to be consumed as well as recognised, or the reader would still stand before it. Any
  // other kind must be a UUID string.
  if (kind == Kind::Null) {
    out.reset();
    return r.take_null();
  }
  // emplace makes the optional hold a value before the text is read, so after a failure it is not
  // empty and its content shouldn't be used.
  return read_uuid_or_nil(r, out.emplace());
}

/// A value written as a string in its own text form, read with `parse`.
template <class Reader, class T, class Parse>
bool read_parsed_text(Reader& r, T& out, Parse parse) {
  std::string_view text;
  if (!read_text(r, "a string", text)) return false;
  auto parsed = parse(text);
  if (!parsed) return r.fail(std::string(parsed.error()));
  out = *parsed;
  return true;
}

template <class Reader>
bool read_dm_key(Reader& r, DmKey& out) {
  return read_parsed_text(r, out, [](std::string_view text) { return parse_dm_key(text); });
}

template <class Reader>
bool read_position(Reader& r, Position& out) {
  return read_parsed_text(r, out, [](std::string_view text) { return parse_position_view(text); });
}

template <class Reader>
bool read_field(Reader& r, const FieldDesc& field, char* base) {
  // The operations table has a separate function pointer for each reader type. The choice must be
  // made at compile time, because the branch for the other reader would pass an argument of the
  // wrong type.
  if constexpr (std::is_same_v<Reader, TextReader>) {
    return field.ops->read_text(r, base + field.offset);
  } else {
    return field.ops->read_value(r, base + field.offset);
  }
}

// Reads a record from an object, or from an array of its fields in declaration order if the
// descriptor accepts that form. Fields absent from the input are not touched, so the caller must
// have initialised the record with the defaults it wants.
template <class Reader>
bool read_record_impl(Reader& r, const RecordDesc& desc, void* record) {
  Kind kind;
  if (!r.peek(kind)) return false;
  auto* base = static_cast<char*>(record);
  const auto& fields = desc.fields();
  if (kind == Kind::Object) {
    if (!r.begin_object()) return false;
    std::uint64_t seen = 0;
    std::size_t guess = 0;
    for (;;) {
      bool more = false;
      std::string_view key;
      if (!r.next_key(more, key)) return false;
      if (!more) break;
      // Keys usually come in declaration order: try the next field first.
      std::size_t index = guess;
      // The bound is tested first because guess equals the field count once the last field has
      // been read. A key out of order falls back to the linear search.
      if (index >= fields.size() || fields[index].key != key) {
        const auto found = desc.field_from_str(key);
        if (!found) {
          if (desc.openness() == Openness::Closed) {
            return r.fail("unknown field, expected " + desc.key_list());
          }
          // In an open record an unknown key still has its colon and value consumed, so that the
          // next key can be read. guess stays as it was, so an extra key between two declared
          // fields doesn't spoil the prediction.
          if (!r.colon() || !r.skip_value()) return false;
          continue;
        }
        index = *found;
      }
      guess = index + 1;
      // With index 2 the bit is 4. If seen is already 7, for fields 0 to 2, the test is nonzero
      // and the key is refused before its second value can overwrite the first.
      const std::uint64_t bit = std::uint64_t{1} << index;
      if ((seen & bit) != 0) return r.fail("duplicate field `" + std::string(key) + "`");
      seen |= bit;
      if (!r.colon() || !read_field(r, fields[index], base)) return false;
    }
    // Absence can be judged only after the whole object is read. The first missing Required field
    // in declaration order is the one reported.
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].kind == FieldKind::Required && (seen & (std::uint64_t{1} << i)) == 0) {
        return r.fail("missing field `" + std::string(fields[i].key) + "`");
      }
    }
    return true;
  }
  if (kind == Kind::Array && desc.array_form() == ArrayForm::Accepted) {
    if (!r.begin_array()) return false;
    for (std::size_t i = 0; i < fields.size(); ++i) {
      bool more = false;
      if (!r.next_element(more)) return false;
      if (!more) {
        // Defaulted fields may be left out; the count names the first field
        // that may not.
        for (std::size_t j = i; j < fields.size(); ++j) {
          if (fields[j].kind != FieldKind::Defaulted) {
            return r.fail("invalid length " + std::to_string(j) + ", expected " + desc.expected_elements());
          }
        }
        return true;
      }
      if (!read_field(r, fields[i], base)) return false;
    }
    // The loop stopped after the last field without asking for a further element, so the array's
    // end is still to be handled here. On the short path above, next_element has already reported
    // the end.
    return r.end_fixed_array(fields.size());
  }
  return r.invalid_type(desc.expected_struct());
}

template <class Reader>
bool read_fixed_start_impl(Reader& r, std::string_view expected) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::Array) return r.invalid_type(expected);
  return r.begin_array();
}

// index is the number of elements already read, so it doubles as the actual length in the message
// when the array ends early. Call it before each element, after read_fixed_start has opened the
// array.
template <class Reader>
bool read_fixed_next_impl(Reader& r, std::size_t index, std::string_view expected) {
  bool more = false;
  if (!r.next_element(more)) return false;
  if (!more) return r.fail("invalid length " + std::to_string(index) + ", expected " + std::string(expected));
  return true;
}

}  // namespace

// Operations for fields where nil is a valid value. Only the two reads differ from the usual UUID
// operations; writing and the emptiness test are shared with them. The void pointer must point to
// a Uuid, since the casts aren't checked.
const ValueOps k_uuid_or_nil_ops = {
    [](TextReader& r, void* out) { return read_uuid_or_nil(r, *static_cast<Uuid*>(out)); },
    [](ValueReader& r, void* out) { return read_uuid_or_nil(r, *static_cast<Uuid*>(out)); },
    k_value_ops<Uuid>.write,
    k_value_ops<Uuid>.is_empty,
};

const ValueOps k_optional_uuid_or_nil_ops = {
    [](TextReader& r, void* out) { return read_optional_uuid_or_nil(r, *static_cast<std::optional<Uuid>*>(out)); },
    [](ValueReader& r, void* out) { return read_optional_uuid_or_nil(r, *static_cast<std::optional<Uuid>*>(out)); },
    k_value_ops<std::optional<Uuid>>.write,
    k_value_ops<std::optional<Uuid>>.is_empty,
};

bool read_value(TextReader& r, bool& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::Boolean) return r.invalid_type("a boolean");
  return r.take_bool(out);
}
bool read_value(ValueReader& r, bool& out) { return r.take_bool(out); }
// The integer overloads take their range from the type of out, and the name passed along appears
// only in error messages, so the two must be kept in step by hand.
bool read_value(TextReader& r, std::uint8_t& out) { return read_unsigned_as(r, "u8", out); }
bool read_value(ValueReader& r, std::uint8_t& out) { return read_unsigned_as(r, "u8", out); }
bool read_value(TextReader& r, std::uint16_t& out) { return read_unsigned_as(r, "u16", out); }
bool read_value(ValueReader& r, std::uint16_t& out) { return read_unsigned_as(r, "u16", out); }
bool read_value(TextReader& r, std::uint32_t& out) { return read_unsigned_as(r, "u32", out); }
bool read_value(ValueReader& r, std::uint32_t& out) { return read_unsigned_as(r, "u32", out); }
bool read_value(TextReader& r, std::uint64_t& out) { return read_unsigned_as(r, "u64", out); }
bool read_value(ValueReader& r, std::uint64_t& out) { return read_unsigned_as(r, "u64", out); }
bool read_value(TextReader& r, std::int32_t& out) { return read_signed_as(r, "i32", out); }
bool read_value(ValueReader& r, std::int32_t& out) { return read_signed_as(r, "i32", out); }
bool read_value(TextReader& r, std::int64_t& out) { return read_signed_as(r, "i64", out); }
bool read_value(ValueReader& r, std::int64_t& out) { return read_signed_as(r, "i64", out); }
bool read_value(TextReader& r, double& out) { return read_double(r, out); }
bool read_value(ValueReader& r, double& out) { return read_double(r, out); }

bool read_value(TextReader& r, std::string& out) {
  Kind kind;
  if (!r.peek(kind)) return false;
  if (kind != Kind::String) return r.invalid_type("a string");
  // The text reader fills the caller's string directly, whereas the overload below gets a view and
  // copies it.
  return r.take_string(out);
}
bool read_value(ValueReader& r, std::string& out) {
  std::string_view text;
  if (!read_text(r, "a string", text)) return false;
  out.assign(text);
  return true;
}

// The default read for a UUID refuses nil; a field that allows it must use k_uuid_or_nil_ops or
// the optional variant.
bool read_value(TextReader& r, Uuid& out) { return read_uuid(r, out); }
bool read_value(ValueReader& r, Uuid& out) { return read_uuid(r, out); }
bool read_value(TextReader& r, DmKey& out) { return read_dm_key(r, out); }
bool read_value(ValueReader& r, DmKey& out) { return read_dm_key(r, out); }
bool read_value(TextReader& r, Position& out) { return read_position(r, out); }
bool read_value(ValueReader& r, Position& out) { return read_position(r, out); }
// Parses a key whose text has already been read, so there is no kind to check. Unlike a UUID
// value, a nil key is accepted.
bool parse_key(TextReader& r, std::string_view text, Uuid& out) { return parse_uuid(r, text, out); }
bool parse_key(ValueReader& r, std::string_view text, Uuid& out) { return parse_uuid(r, text, out); }

void write_value(Writer& w, const Uuid& value) {
  // 36 characters of UUID text plus two quotation marks. There is no terminating zero, so the view
  // below is given its length explicitly. The text needs no escaping, which lets it go out as a
  // raw value.
  char text[38];
  text[0] = '"';
  value.write_chars(text + 1);
  text[37] = '"';
  w.raw_value(std::string_view(text, sizeof text));
}

void write_value(Writer& w, const DmKey& value) {
  // Two UUIDs of 36 characters, a colon between them and two quotation marks make 75: the low one
  // fills 1 to 36, the colon sits at 37 and the high one fills 38 to 73.
  char text[75];
  text[0] = '"';
  value.low().write_chars(text + 1);
  text[37] = ':';
  value.high().write_chars(text + 38);
  text[74] = '"';
  w.raw_value(std::string_view(text, sizeof text));
}

void write_value(Writer& w, const Position& value) { w.string(position_to_string(value.value())); }

// Writes a value tree by recursion, so stack use grows with its nesting depth. Numbers keep the
// form they were stored in, so an unsigned integer isn't turned into a floating one.
void write_value(Writer& w, const Value& value) {
  switch (value.kind) {
    case Kind::Null: w.null(); return;
    case Kind::Boolean: w.boolean(value.boolean); return;
    case Kind::Number:
      switch (value.number.type) {
        case Number::Type::UnsignedInteger: w.unsigned_integer(value.number.u); return;
        case Number::Type::SignedInteger: w.signed_integer(value.number.i); return;
        case Number::Type::Floating: w.floating(value.number.f); return;
      }
      return;
    case Kind::String: w.string(value.string); return;
    case Kind::Array:
      w.begin_array();
      for (const auto& element : value.elements) write_value(w, element);
      w.end_array();
      return;
    case Kind::Object:
      w.begin_object();
      for (const auto& [key, member] : value.members) {
        w.key(key);
        write_value(w, member);
      }
      w.end_object();
      return;
  }
}

bool read_record(TextReader& reader, const RecordDesc& desc, void* record) {
  return read_record_impl(reader, desc, record);
}
bool read_record(ValueReader& reader, const RecordDesc& desc, void* record) {
  return read_record_impl(reader, desc, record);
}

// Emits fields in descriptor order, which is also the order the reader predicts when it reads them
// back.
void write_record(Writer& writer, const RecordDesc& desc, const void* record) {
  const auto* base = static_cast<const char*>(record);
  const auto& fields = desc.fields();
  writer.begin_object();
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const auto& field = fields[i];
    const void* member = base + field.offset;
    // Emptiness matters only for fields marked Skip; others are written even when empty. A skipped
    // field that is Required would make the object unreadable by read_record.
    if (field.when_empty == WhenEmpty::Skip && field.ops->is_empty(member)) continue;
    // The stored key already includes its quotes and colon, so it is looked up by field index and
    // not escaped again.
    writer.raw_key(desc.quoted_key(i));
    field.ops->write(writer, member);
  }
  writer.end_object();
}

bool read_fixed_start(TextReader& r, std::string_view expected) { return read_fixed_start_impl(r, expected); }
bool read_fixed_start(ValueReader& r, std::string_view expected) { return read_fixed_start_impl(r, expected); }
bool read_fixed_next(TextReader& r, std::size_t index, std::string_view expected) {
  return read_fixed_next_impl(r, index, expected);
}
bool read_fixed_next(ValueReader& r, std::size_t index, std::string_view expected) {
  return read_fixed_next_impl(r, index, expected);
}

}  // namespace veska::protocol::json
