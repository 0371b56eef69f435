#pragma once

/// Declaring wire records once: a record is its struct plus one field table,
/// and generic code reads it (object and array form, from the text or from a
/// collected value) and writes it.
///
///   // header
///   struct Page {
///     std::vector<Uuid> items;
///     std::optional<Position> next_before;
///     bool partial = false;                     // the default of a defaulted field
///     static const json::RecordDesc& json_record();
///   };
///
///   // source
///   const json::RecordDesc& Page::json_record() {
///     static const json::RecordDesc desc("Page", {
///         json::required("items", &Page::items),
///         json::optional("next_before", &Page::next_before),
///         json::defaulted("partial", &Page::partial, json::WhenEmpty::Skip),
///     });
///     return desc;
///   }
///
///   auto page = json::deserialize<Page>(body);     // std::expected<Page, json::ReadError>
///   std::string text = json::serialize(*page);
///
/// A record is always read into a freshly value-initialised struct, so the
/// default of a defaulted field is the member's initialiser.

#include <array>
#include <bit>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "veska/protocol/identifiers.hpp"
#include "veska/protocol/json.hpp"
#include "veska/protocol/uuid.hpp"

namespace veska::protocol::json {

/// Type-erased operations of one value type; one table per type, shared by
/// every record that has a field of that type.
struct ValueOps {
  bool (*read_text)(TextReader&, void*);
  bool (*read_value)(ValueReader&, void*);
  void (*write)(Writer&, const void*);
  bool (*is_empty)(const void*);
};

/// What an absent key means.
enum class FieldKind : std::uint8_t {
  Required,   ///< absent: "missing field `K`"
  Optional,   ///< absent gives none (the type is std::optional); still a required array element
  Defaulted,  ///< absent gives the member's initial value; may be left out at the end of the array form
};

/// Whether the writer leaves the key out when the value is none, false, 0 or empty.
enum class WhenEmpty : std::uint8_t { Write, Skip };

/// Whether unknown keys are skipped (open) or refused (closed).
enum class Openness : std::uint8_t { Open, Closed };

/// Whether the record may also be given as an array of its field values.
enum class ArrayForm : std::uint8_t { Accepted, Refused };

struct FieldDesc {
  std::string_view key;
  std::size_t offset;
  const ValueOps* ops;
  FieldKind kind;
  WhenEmpty when_empty;
};

/// The field table of one record and the texts its messages need, built once.
class RecordDesc {
 public:
  /// `name` is the name used in messages ("struct `name`"); keys in
  /// declaration order. At most 64 fields.
  RecordDesc(std::string_view name, std::initializer_list<FieldDesc> fields,
             Openness openness = Openness::Open, ArrayForm array_form = ArrayForm::Accepted);

  std::string_view name() const { return m_name; }
  const std::vector<FieldDesc>& fields() const { return m_fields; }
  Openness openness() const { return m_openness; }
  ArrayForm array_form() const { return m_array_form; }
  /// "struct T"
  const std::string& expected_struct() const { return m_expected_struct; }
  /// "struct T with M elements"
  const std::string& expected_elements() const { return m_expected_elements; }
  /// The accepted keys as listed in "unknown field" messages.
  const std::string& key_list() const { return m_key_list; }
  /// `"key":` of field i, ready for the writer.
  std::string_view quoted_key(std::size_t i) const { return m_quoted_keys[i]; }

  /// The index of the field with this exact key.
  std::optional<std::size_t> field_from_str(std::string_view key) const;

 private:
  std::string m_name;
  std::vector<FieldDesc> m_fields;
  Openness m_openness;
  ArrayForm m_array_form;
  std::string m_expected_struct;
  std::string m_expected_elements;
  std::string m_key_list;
  std::vector<std::string> m_quoted_keys;
};

/// A plain-string enumeration: variant strings in declaration order. The C++
/// enum's enumerators must be 0, 1, … in the same order.
class EnumDesc {
 public:
  EnumDesc(std::string_view name, std::initializer_list<std::string_view> variants);

  std::string_view name() const { return m_name; }
  const std::vector<std::string_view>& variants() const { return m_variants; }
  /// The accepted strings as listed in "unknown variant" messages.
  const std::string& variant_list() const { return m_variant_list; }
  std::optional<std::size_t> variant_from_str(std::string_view text) const;

 private:
  std::string m_name;
  std::vector<std::string_view> m_variants;
  std::string m_variant_list;
};

/// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string list_names(const std::vector<std::string_view>& names);

/// The generic record reader and writer.
bool read_record(TextReader& reader, const RecordDesc& desc, void* record);
bool read_record(ValueReader& reader, const RecordDesc& desc, void* record);
void write_record(Writer& writer, const RecordDesc& desc, const void* record);

template <class T>
struct Tag {};

/// A type with a field table.
template <class T>
concept Record = requires {
  { T::json_record() } -> std::same_as<const RecordDesc&>;
};

/// An enum with a variant table, found through `json_enum(json::Tag<E>)` next to it.
template <class T>
concept Enumeration = std::is_enum_v<T> && requires {
  { json_enum(Tag<T>{}) } -> std::same_as<const EnumDesc&>;
};

// Readers and writers of the leaf types (defined once, in the library).
bool read_value(TextReader& r, bool& out);
bool read_value(ValueReader& r, bool& out);
bool read_value(TextReader& r, std::uint8_t& out);
bool read_value(ValueReader& r, std::uint8_t& out);
bool read_value(TextReader& r, std::uint16_t& out);
bool read_value(ValueReader& r, std::uint16_t& out);
bool read_value(TextReader& r, std::uint32_t& out);
bool read_value(ValueReader& r, std::uint32_t& out);
bool read_value(TextReader& r, std::uint64_t& out);
bool read_value(ValueReader& r, std::uint64_t& out);
bool read_value(TextReader& r, std::int32_t& out);
bool read_value(ValueReader& r, std::int32_t& out);
bool read_value(TextReader& r, std::int64_t& out);
bool read_value(ValueReader& r, std::int64_t& out);
bool read_value(TextReader& r, double& out);
bool read_value(ValueReader& r, double& out);
bool read_value(TextReader& r, std::string& out);
bool read_value(ValueReader& r, std::string& out);
/// Non-nil identifier in any UUID text form.
bool read_value(TextReader& r, Uuid& out);
bool read_value(ValueReader& r, Uuid& out);
bool read_value(TextReader& r, DmKey& out);
bool read_value(ValueReader& r, DmKey& out);
bool read_value(TextReader& r, Position& out);
bool read_value(ValueReader& r, Position& out);
/// Reads a map key given as text into a UUID ("UUID parsing failed: …").
bool parse_key(TextReader& r, std::string_view text, Uuid& out);
bool parse_key(ValueReader& r, std::string_view text, Uuid& out);

inline void write_value(Writer& w, bool value) { w.boolean(value); }
inline void write_value(Writer& w, std::uint8_t value) { w.unsigned_integer(value); }
inline void write_value(Writer& w, std::uint16_t value) { w.unsigned_integer(value); }
inline void write_value(Writer& w, std::uint32_t value) { w.unsigned_integer(value); }
inline void write_value(Writer& w, std::uint64_t value) { w.unsigned_integer(value); }
inline void write_value(Writer& w, std::int32_t value) { w.signed_integer(value); }
inline void write_value(Writer& w, std::int64_t value) { w.signed_integer(value); }
inline void write_value(Writer& w, double value) { w.floating(value); }
inline void write_value(Writer& w, const std::string& value) { w.string(value); }
void write_value(Writer& w, const Uuid& value);
void write_value(Writer& w, const DmKey& value);
void write_value(Writer& w, const Position& value);
/// A collected tree, written compactly with members in their order.
void write_value(Writer& w, const Value& value);


/// How one value type is read and written. Leaf types use the overloads
/// above; the specialisations below compose them.
template <class T>
struct Traits {
  template <class Reader>
  static bool read(Reader& r, T& out) { return read_value(r, out); }
  static void write(Writer& w, const T& value) { write_value(w, value); }
  static bool is_empty(const T& value) {
    if constexpr (std::is_arithmetic_v<T>) {
      return value == T{};
    } else if constexpr (requires { value.empty(); }) {
      return value.empty();
    } else {
      return false;
    }
  }
};

/// A collected tree: `deserialize<json::Value>` keeps any value as it is.
template <>
struct Traits<Value> {
  template <class Reader>
  static bool read(Reader& r, Value& out) { return r.collect(out); }
  static void write(Writer& w, const Value& value) { write_value(w, value); }
  static bool is_empty(const Value& value) { return value.kind == Kind::Null; }
};

template <Record T>
struct Traits<T> {
  template <class Reader>
  static bool read(Reader& r, T& out) { return read_record(r, T::json_record(), &out); }
  static void write(Writer& w, const T& value) { write_record(w, T::json_record(), &value); }
  static bool is_empty(const T&) { return false; }
};

template <Enumeration T>
struct Traits<T> {
  template <class Reader>
  static bool read(Reader& r, T& out) {
    std::size_t index = 0;
    if (!r.take_unit_variant(json_enum(Tag<T>{}), index)) return false;
    out = static_cast<T>(index);
    return true;
  }
  static void write(Writer& w, T value) {
    w.string(json_enum(Tag<T>{}).variants()[static_cast<std::size_t>(value)]);
  }
  static bool is_empty(T) { return false; }
};

template <class T>
struct Traits<std::optional<T>> {
  template <class Reader>
  static bool read(Reader& r, std::optional<T>& out) {
    Kind kind;
    if (!r.peek(kind)) return false;
    if (kind == Kind::Null) {
      out.reset();
      return r.take_null();
    }
    return Traits<T>::read(r, out.emplace());
  }
  static void write(Writer& w, const std::optional<T>& value) {
    if (value) {
      Traits<T>::write(w, *value);
    } else {
      w.null();
    }
  }
  static bool is_empty(const std::optional<T>& value) { return !value.has_value(); }
};

/// Lists: std::vector and std::deque, in array order.
template <class List>
struct ListTraits {
  using Element = typename List::value_type;
  template <class Reader>
  static bool read(Reader& r, List& out) {
    Kind kind;
    if (!r.peek(kind)) return false;
    if (kind != Kind::Array) return r.invalid_type("a sequence");
    if (!r.begin_array()) return false;
    out.clear();  // a member initialiser's elements are a default, not a prefix
    for (;;) {
      bool more = false;
      if (!r.next_element(more)) return false;
      if (!more) return true;
      if (!Traits<Element>::read(r, out.emplace_back())) return false;
    }
  }
  static void write(Writer& w, const List& list) {
    w.begin_array();
    for (const auto& element : list) Traits<Element>::write(w, element);
    w.end_array();
  }
  static bool is_empty(const List& list) { return list.empty(); }
};
template <class T>
struct Traits<std::vector<T>> : ListTraits<std::vector<T>> {};
template <class T>
struct Traits<std::deque<T>> : ListTraits<std::deque<T>> {};

/// Maps keyed by text or by UUID, written in ascending key order; a key given
/// twice keeps the value given last.
template <class K, class V>
struct Traits<std::map<K, V>> {
  static_assert(std::is_same_v<K, std::string> || std::is_same_v<K, Uuid>, "map keys are text or UUIDs");
  template <class Reader>
  static bool read(Reader& r, std::map<K, V>& out) {
    Kind kind;
    if (!r.peek(kind)) return false;
    if (kind != Kind::Object) return r.invalid_type("a map");
    if (!r.begin_object()) return false;
    out.clear();
    for (;;) {
      bool more = false;
      std::string_view text;
      if (!r.next_key(more, text)) return false;
      if (!more) return true;
      K key;
      if constexpr (std::is_same_v<K, std::string>) {
        key.assign(text);
      } else if (!parse_key(r, text, key)) {
        return false;
      }
      if (!r.colon()) return false;
      V value{};
      if (!Traits<V>::read(r, value)) return false;
      out.insert_or_assign(std::move(key), std::move(value));
    }
  }
  static void write(Writer& w, const std::map<K, V>& map) {
    w.begin_object();
    for (const auto& [key, value] : map) {
      if constexpr (std::is_same_v<K, std::string>) {
        w.key(key);
      } else {
        w.key(key.to_string());
      }
      Traits<V>::write(w, value);
    }
    w.end_object();
  }
  static bool is_empty(const std::map<K, V>& map) { return map.empty(); }
};

/// Fixed-size sequences: pairs ("a tuple of size 2") and std::array ("an array of length N").
bool read_fixed_start(TextReader& r, std::string_view expected);
bool read_fixed_start(ValueReader& r, std::string_view expected);
bool read_fixed_next(TextReader& r, std::size_t index, std::string_view expected);
bool read_fixed_next(ValueReader& r, std::size_t index, std::string_view expected);

template <class A, class B>
struct Traits<std::pair<A, B>> {
  template <class Reader>
  static bool read(Reader& r, std::pair<A, B>& out) {
    constexpr std::string_view expected = "a tuple of size 2";
    return read_fixed_start(r, expected) && read_fixed_next(r, 0, expected) &&
           Traits<A>::read(r, out.first) && read_fixed_next(r, 1, expected) &&
           Traits<B>::read(r, out.second) && r.end_fixed_array(2);
  }
  static void write(Writer& w, const std::pair<A, B>& value) {
    w.begin_array();
    Traits<A>::write(w, value.first);
    Traits<B>::write(w, value.second);
    w.end_array();
  }
  static bool is_empty(const std::pair<A, B>&) { return false; }
};

std::string expected_array_of_length(std::size_t n);

template <class T, std::size_t N>
struct Traits<std::array<T, N>> {
  template <class Reader>
  static bool read(Reader& r, std::array<T, N>& out) {
    const std::string expected = expected_array_of_length(N);
    if (!read_fixed_start(r, expected)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (!read_fixed_next(r, i, expected) || !Traits<T>::read(r, out[i])) return false;
    }
    return r.end_fixed_array(N);
  }
  static void write(Writer& w, const std::array<T, N>& value) {
    w.begin_array();
    for (const auto& element : value) Traits<T>::write(w, element);
    w.end_array();
  }
  static bool is_empty(const std::array<T, N>&) { return false; }
};

template <class T>
inline constexpr ValueOps k_value_ops = {
    [](TextReader& r, void* out) { return Traits<T>::read(r, *static_cast<T*>(out)); },
    [](ValueReader& r, void* out) { return Traits<T>::read(r, *static_cast<T*>(out)); },
    [](Writer& w, const void* value) { Traits<T>::write(w, *static_cast<const T*>(value)); },
    [](const void* value) { return Traits<T>::is_empty(*static_cast<const T*>(value)); },
};

namespace detail {
/// The byte offset of a data member. With g++ (Itanium C++ ABI, also used by
/// mingw-w64) a pointer to data member holds exactly that offset.
template <class C, class M>
std::size_t member_offset(M C::*member) {
  static_assert(sizeof(member) == sizeof(std::ptrdiff_t));
  static_assert(!std::is_polymorphic_v<C>, "records are plain structs");
  return static_cast<std::size_t>(std::bit_cast<std::ptrdiff_t>(member));
}
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
}  // namespace detail

/// A field whose key must be present (`null` only where the type is optional).
template <class C, class M>
FieldDesc required(std::string_view key, M C::*member, WhenEmpty when_empty = WhenEmpty::Write) {
  return {key, detail::member_offset(member), &k_value_ops<M>, FieldKind::Required, when_empty};
}

/// An optional field: absent and `null` both give none.
template <class C, class M>
FieldDesc optional(std::string_view key, M C::*member, WhenEmpty when_empty = WhenEmpty::Write) {
  static_assert(detail::IsOptional<M>::value, "an optional field is a std::optional member");
  return {key, detail::member_offset(member), &k_value_ops<M>, FieldKind::Optional, when_empty};
}

/// A defaulted field: absent gives the member's initial value.
template <class C, class M>
FieldDesc defaulted(std::string_view key, M C::*member, WhenEmpty when_empty = WhenEmpty::Write) {
  return {key, detail::member_offset(member), &k_value_ops<M>, FieldKind::Defaulted, when_empty};
}

/// Whether an identifier field accepts the nil UUID (refused unless a record says so).
enum class NilUuid : std::uint8_t { Refused, Accepted };

/// Operations of identifier fields that accept the nil UUID.
extern const ValueOps k_uuid_or_nil_ops;
extern const ValueOps k_optional_uuid_or_nil_ops;

template <class C>
FieldDesc required(std::string_view key, Uuid C::*member, NilUuid nil, WhenEmpty when_empty = WhenEmpty::Write) {
  return {key, detail::member_offset(member), nil == NilUuid::Accepted ? &k_uuid_or_nil_ops : &k_value_ops<Uuid>,
          FieldKind::Required, when_empty};
}
template <class C>
FieldDesc defaulted(std::string_view key, Uuid C::*member, NilUuid nil, WhenEmpty when_empty = WhenEmpty::Write) {
  return {key, detail::member_offset(member), nil == NilUuid::Accepted ? &k_uuid_or_nil_ops : &k_value_ops<Uuid>,
          FieldKind::Defaulted, when_empty};
}
template <class C>
FieldDesc optional(std::string_view key, std::optional<Uuid> C::*member, NilUuid nil,
                   WhenEmpty when_empty = WhenEmpty::Write) {
  return {key, detail::member_offset(member),
          nil == NilUuid::Accepted ? &k_optional_uuid_or_nil_ops : &k_value_ops<std::optional<Uuid>>,
          FieldKind::Optional, when_empty};
}

/// Reads a whole document: one value and only white space around it.
template <class T>
[[nodiscard]] std::expected<T, ReadError> deserialize(std::string_view text) {
  TextReader reader(text);
  T value{};
  if (!Traits<T>::read(reader, value) || !reader.finish()) return std::unexpected(reader.take_error());
  return value;
}

/// Reads a value at the reader's position (a field value, an element).
template <class T>
bool deserialize(TextReader& reader, T& out) {
  return Traits<T>::read(reader, out);
}

/// Reads `null` as none, anything else as T.
template <class T>
bool deserialize_option(TextReader& reader, std::optional<T>& out) {
  return Traits<std::optional<T>>::read(reader, out);
}

/// Reads a value from a collected tree; errors carry `location`.
template <class T>
[[nodiscard]] std::expected<T, ReadError> deserialize_content(const Value& content, Location location = {}) {
  ValueReader reader(content, location);
  T value{};
  if (!Traits<T>::read(reader, value)) return std::unexpected(reader.take_error());
  return value;
}

template <class T>
bool deserialize_content(ValueReader& reader, T& out) {
  return Traits<T>::read(reader, out);
}

/// Appends the compact JSON of `value`.
template <class T>
void serialize(Writer& writer, const T& value) {
  Traits<T>::write(writer, value);
}

template <class T>
std::string serialize(const T& value) {
  std::string out;
  Writer writer(out);
  Traits<T>::write(writer, value);
  return out;
}

/// Writes `"key":value` as the next member of the open object.
template <class T>
void serialize_field(Writer& writer, std::string_view key, const T& value) {
  writer.key(key);
  Traits<T>::write(writer, value);
}

}  // namespace veska::protocol::json
