#pragma once

/// The strict JSON engine of the wire objects: a pull reader over the text, a
/// reader over a collected value tree, and a compact writer.
///
/// Both readers share one pull interface (peek, take_…, begin_…/next_…), so
/// every value reader is written once for both sources. Fallible calls return
/// false after recording the first error in the reader; callers stop at once
/// and hand `take_error()` on. See json_record.hpp for declaring records.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace veska::protocol::json {

/// The kinds of JSON values.
enum class Kind : std::uint8_t { Null, Boolean, Number, String, Array, Object };

/// A line (from 1) and a column (bytes of that line read) in a document.
struct Location {
  std::size_t line = 0;  ///< 0: no place known
  std::size_t column = 0;

  friend bool operator==(const Location&, const Location&) = default;
};

/// A read failure: the message and where in the document the reader stopped.
struct ReadError {
  std::string message;
  Location location;

  /// The message followed by " at line L column C" when the place is known.
  std::string text() const;
  friend bool operator==(const ReadError&, const ReadError&) = default;
};

/// A JSON number as read: unsigned when it is a whole non-negative number that
/// fits 64 bits, signed when a whole negative one fits, floating otherwise.
struct Number {
  enum class Type : std::uint8_t { UnsignedInteger, SignedInteger, Floating };
  Type type = Type::UnsignedInteger;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0;

  /// The found part of a message: "integer" or "floating point". Error
  /// texts name a value's kind and place, never the value: a malformed
  /// answer may carry a token, and its error text reaches the log.
  std::string describe() const;
};

/// "unknown variant, expected …": the text that matched no variant is left
/// out for the reason `Number::describe` gives.
std::string unknown_variant(std::string_view expected);

/// Shortest round-trip text of a double that always shows it is a float:
/// "1.0", "1.5", "1.8446744073709552e19", "1e20", "0.001".
std::string format_float(double value);

/// A collected JSON value. Objects keep their members in document order,
/// duplicates included, so that a record read from it reports them.
struct Value {
  using Member = std::pair<std::string, Value>;

  Kind kind = Kind::Null;
  bool boolean = false;
  Number number;
  std::string string;
  std::vector<Value> elements;
  std::vector<Member> members;

  friend bool operator==(const Value&, const Value&) = default;
};

class EnumDesc;

/// Pull reader over a JSON text. Keeps only the byte offset and the nesting
/// depth; line and column are computed when an error is built.
class TextReader {
 public:
  /// Nesting limit of arrays and objects, the outermost included.
  static constexpr int k_max_depth = 127;

  explicit TextReader(std::string_view text);

  /// Skips white space and tells the kind of the next value; fails at the end
  /// of input or on a byte that cannot start a value.
  bool peek(Kind& kind);
  bool take_null();
  /// The content of a data-less variant in the one-member object form: null.
  bool take_unit_content() { return take_null(); }
  bool take_bool(bool& out);
  bool take_number(Number& out);
  /// The text with escapes resolved; the view lives until the next string or key.
  bool take_string(std::string_view& out);
  /// As take_string, into `out` (no intermediate copy when escapes are resolved).
  bool take_string(std::string& out);

  bool begin_array();
  /// Moves to the next element; `more` is false once the closing bracket was read.
  bool next_element(bool& more);
  /// After the elements of a fixed-size value were read: the array must end here.
  bool end_fixed_array(std::size_t count);

  bool begin_object();
  /// Reads the next key (`more` false once the closing brace was read). The
  /// colon is left for `colon()`, so that key checks fail right after the key.
  bool next_key(bool& more, std::string_view& key);
  bool colon();

  /// Skips one well-formed value of any kind, within the same depth limit.
  bool skip_value();
  /// Reads one value into a tree.
  bool collect(Value& out);
  /// Reads a plain-string enumeration (or its one-member object form).
  bool take_unit_variant(const EnumDesc& desc, std::size_t& index);
  /// Reads the tag of a tagged enumeration: a string naming a variant.
  bool take_variant_tag(const EnumDesc& desc, std::size_t& index);
  /// After the top-level value: only white space may follow.
  bool finish();

  /// Records `message` as the error at the current place; returns false.
  bool fail(std::string message);
  /// Consumes a scalar at the current place and fails with "invalid type: …".
  bool invalid_type(std::string_view expected);
  bool invalid_type(std::string_view found, std::string_view expected);
  bool invalid_value(std::string_view found, std::string_view expected);

  /// The place reached so far.
  Location location() const;
  std::size_t offset() const { return static_cast<std::size_t>(m_pos - m_begin); }
  const ReadError& error() const { return m_error; }
  ReadError take_error() { return std::move(m_error); }

 private:
  bool fail_at(const char* where, std::string message);
  bool fail_peek(std::string message);
  void skip_white_space();
  bool take_ident(const char* rest);
  bool take_escape(const char*& p, char* out, std::size_t& written);
  bool describe_next(std::string& found);
  bool skip_well_formed();

  const char* m_begin;
  const char* m_pos;
  const char* m_end;
  int m_depth = 0;
  bool m_first = false;
  // Set while a skipped value is read: it needs only be well-formed, so a
  // lone surrogate escape or a number beyond the double range passes.
  bool m_skipping = false;
  std::string m_scratch;
  ReadError m_error;
};

/// Pull reader over a collected value. Errors carry the place given at
/// construction: where the text reader stood after collecting the value.
class ValueReader {
 public:
  explicit ValueReader(const Value& root, Location location = {});

  bool peek(Kind& kind);
  bool take_null();
  /// The content of a data-less variant in the one-member object form: null,
  /// or in a collected value also an empty object.
  bool take_unit_content();
  bool take_bool(bool& out);
  bool take_number(Number& out);
  bool take_string(std::string_view& out);

  bool begin_array();
  bool next_element(bool& more);
  /// Surplus elements fail with "invalid length N, expected M elements in sequence".
  bool end_fixed_array(std::size_t count);

  bool begin_object();
  bool next_key(bool& more, std::string_view& key);
  bool colon() { return true; }

  bool skip_value() { return true; }
  bool collect(Value& out) {
    out = *m_next;
    return true;
  }
  /// Reads a string or a single-key map naming a variant without content.
  bool take_unit_variant(const EnumDesc& desc, std::size_t& index);
  /// Reads the tag of a tagged enumeration: a string naming a variant or,
  /// in a collected value, the variant's index in declaration order.
  bool take_variant_tag(const EnumDesc& desc, std::size_t& index);

  bool fail(std::string message);
  bool invalid_type(std::string_view expected);
  bool invalid_type(std::string_view found, std::string_view expected);
  bool invalid_value(std::string_view found, std::string_view expected);

  const ReadError& error() const { return m_error; }
  ReadError take_error() { return std::move(m_error); }

 private:
  struct Frame {
    const Value* container;
    std::size_t index;
  };
  const Value* m_next;
  std::vector<Frame> m_stack;
  Location m_location;
  ReadError m_error;
};

/// Compact JSON writer appending to one growing buffer. Commas are placed by
/// the writer, so hand-written writers just emit keys and values in order.
class Writer {
 public:
  explicit Writer(std::string& out) : m_out(out) {}

  void begin_object() { separate(); m_out.push_back('{'); m_need_comma = false; }
  void end_object() { m_out.push_back('}'); m_need_comma = true; }
  void begin_array() { separate(); m_out.push_back('['); m_need_comma = false; }
  void end_array() { m_out.push_back(']'); m_need_comma = true; }

  /// Writes `"key":`; the next value belongs to it.
  void key(std::string_view key);
  /// Writes an already quoted and escaped `"key":` prefix.
  void raw_key(std::string_view quoted_key_and_colon) {
    separate();
    m_out.append(quoted_key_and_colon);
    m_need_comma = false;
  }

  void null() { separate(); m_out.append("null"); m_need_comma = true; }
  void boolean(bool value) { separate(); m_out.append(value ? "true" : "false"); m_need_comma = true; }
  void signed_integer(std::int64_t value);
  void unsigned_integer(std::uint64_t value);
  /// Shortest round-trip form; non-finite values are written as null.
  void floating(double value);
  void string(std::string_view text);
  /// Writes a value that is already valid JSON text.
  void raw_value(std::string_view json) { separate(); m_out.append(json); m_need_comma = true; }

  std::string& out() { return m_out; }

 private:
  void separate() {
    if (m_need_comma) m_out.push_back(',');
  }

  std::string& m_out;
  bool m_need_comma = false;
};

/// Reads an externally tagged enumeration: a unit variant as its bare name,
/// any variant as an object with exactly one key naming it. `lookup(reader,
/// name, index)` finds a variant by name (failing the reader when unknown),
/// `needs_content(index)` tells a variant that cannot stand as a bare name, and
/// `content(reader, index)` reads the value after the object's key. `index`
/// holds the variant read, in either form.
template <class Reader, class Lookup, class NeedsContent, class Content>
bool read_externally_tagged(Reader& reader, std::size_t& index, Lookup&& lookup, NeedsContent&& needs_content,
                            Content&& content) {
  constexpr bool k_collected = std::is_same_v<Reader, ValueReader>;
  Kind kind;
  if (!reader.peek(kind)) return false;
  if (kind == Kind::String) {
    std::string_view name;
    if (!reader.take_string(name) || !lookup(reader, name, index)) return false;
    if (needs_content(index)) return reader.fail("invalid type: unit variant, expected newtype variant");
    return true;
  }
  const auto not_single_key = [&reader] {
    if constexpr (k_collected) return reader.fail("invalid value: map, expected map with a single key");
    return reader.fail("expected value");
  };
  if (kind != Kind::Object) {
    if constexpr (k_collected) return reader.invalid_type("string or map");
    return reader.fail("expected value");
  }
  bool more = false;
  std::string_view key;
  if (!reader.begin_object() || !reader.next_key(more, key)) return false;
  if (!more) return not_single_key();
  if (!lookup(reader, key, index) || !reader.colon() || !content(reader, index)) return false;
  if (!reader.next_key(more, key)) return false;
  if (more) return not_single_key();
  return true;
}

/// Appends `text` as a JSON string with the wire escaping: `"` and `\`, the
/// short forms \b \f \n \r \t, other control characters as \u00xx; all other
/// bytes as they are.
void append_quoted(std::string& out, std::string_view text);

}  // namespace veska::protocol::json
