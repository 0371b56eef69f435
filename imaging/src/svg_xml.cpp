/*
 * Turns XML text into a tree of XmlElement values in one forward pass of recursive descent.
 * parse_xml sets a reader on the caller's text, and document() takes it through the size check,
 * whatever may precede the root, the root itself and whatever may follow it. The reading methods
 * share one cursor that only moves forward, so each relies on its caller having left it at the
 * right character. The first error ends the parse and is handed up unchanged, with the line on
 * which the cursor stood.
 */
#include "svg_xml.hpp"

#include <cstring>
#include <unordered_set>

#include "veska/base/text.hpp"

namespace veska::imaging::svg_detail {

namespace {

// element() calls itself once per level, so this also bounds the stack it uses. The root has depth
// 0: 256 nested levels are read and the 257th is refused.
constexpr std::size_t k_max_depth = 256;
constexpr std::size_t k_max_size = 4 * 1024 * 1024;
// SVG elements carry a few dozen attributes at most.
constexpr std::size_t k_max_attributes = 1024;

// Works on a view, so the text must outlive the reader. The cursor is not reset, which makes a
// reader good for one document.
class XmlReader {
 public:
  explicit XmlReader(std::string_view text) : m_text(text) {}

  std::expected<XmlElement, std::string> document() {
    if (m_text.size() > k_max_size) return fail("document larger than 4 MiB");
    // Without this step a leading UTF-8 byte order mark would be taken for content and refused as
    // "no root element".
    if (m_text.starts_with("\xef\xbb\xbf")) m_at = 3;
    if (auto skipped = skip_misc(); !skipped) return std::unexpected(skipped.error());
    if (!peek('<')) return fail("no root element");
    XmlElement root;
    if (auto read = element(root, 0); !read) return std::unexpected(read.error());
    if (auto skipped = skip_misc(); !skipped) return std::unexpected(skipped.error());
    if (m_at != m_text.size()) return fail("content after the root element");
    return root;
  }

 private:
  // Lines are counted from the start of the text only when an error is reported, so the parse
  // itself keeps no line number. skip_until() leaves the cursor alone when it fails, so an
  // unterminated comment is reported at the line where it opens.
  std::unexpected<std::string> fail(std::string_view what) const {
    std::size_t line = 1;
    for (std::size_t i = 0; i < std::min(m_at, m_text.size()); ++i) line += m_text[i] == '\n';
    return std::unexpected("svg: line " + std::to_string(line) + ": " + std::string(what));
  }
  bool peek(char c) const { return m_at < m_text.size() && m_text[m_at] == c; }
  bool starts(std::string_view s) const { return m_text.substr(m_at).starts_with(s); }
  // strchr also finds the terminator of its string, so without the last test a NUL byte in the
  // text would pass as whitespace.
  void skip_space() {
    while (m_at < m_text.size() && std::strchr(" \t\r\n", m_text[m_at]) != nullptr && m_text[m_at] != '\0') ++m_at;
  }
  std::expected<void, std::string> skip_until(std::string_view end, std::string_view what) {
    const std::size_t found = m_text.find(end, m_at);
    if (found == std::string_view::npos) return fail(std::string("unterminated ") + std::string(what));
    m_at = found + end.size();
    return {};
  }
  // Whitespace, comments and processing instructions between elements.
  std::expected<void, std::string> skip_misc() {
    for (;;) {
      skip_space();
      // The longer opening has to be tested before "<!", which is a prefix of it; in the other
      // order every comment would be refused as a declaration.
      if (starts("<!--")) {
        if (auto r = skip_until("-->", "comment"); !r) return r;
      } else if (starts("<?")) {
        if (auto r = skip_until("?>", "processing instruction"); !r) return r;
      } else if (starts("<!")) {
        return fail("DOCTYPE and markup declarations are not accepted");
      } else {
        // Reaching other text or the end is no error here; document() decides whether a root or
        // the end must follow.
        return {};
      }
    }
  }
  // Bytes from 0x80 up are accepted undecoded, which lets multi-byte UTF-8 names through. The cast
  // is needed because char may be signed, and such bytes would then compare as negative.
  static bool name_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == ':' || c == '.' || static_cast<unsigned char>(c) >= 0x80;
  }
  std::expected<std::string, std::string> name() {
    const std::size_t start = m_at;
    while (m_at < m_text.size() && name_char(m_text[m_at])) ++m_at;
    if (m_at == start) return fail("expected a name");
    return std::string(m_text.substr(start, m_at - start));
  }
  // Decodes one reference after '&'.
  std::expected<void, std::string> reference(std::string& out) {
    const std::size_t end = m_text.find(';', m_at);
    // The longest forms needed, such as "#x10FFFF", have 8 characters, so 10 leaves room for two
    // leading zeros.
    if (end == std::string_view::npos || end - m_at > 10) return fail("unterminated reference");
    const std::string_view body = m_text.substr(m_at, end - m_at);
    m_at = end + 1;
    static constexpr std::pair<std::string_view, char> k_entities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, value] : k_entities) {
      if (body == entity) {
        out += value;
        return {};
      }
    }
    if (body.size() >= 2 && body[0] == '#') {
      // Only a small x marks hexadecimal: "#xE9" gives 14 × 16 + 9 = 233, while "#XE9" fails at
      // the X as a decimal digit.
      const bool hex = body[1] == 'x';
      std::uint32_t code = 0;
      const std::string_view digits = body.substr(hex ? 2 : 1);
      if (digits.empty()) return fail("bad character reference");
      for (const char c : digits) {
        int digit;
        if (c >= '0' && c <= '9') {
          digit = c - '0';
        } else if (hex && c >= 'a' && c <= 'f') {
          digit = c - 'a' + 10;
        } else if (hex && c >= 'A' && c <= 'F') {
          digit = c - 'A' + 10;
        } else {
          return fail("bad character reference");
        }
        code = code * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        // Checking after every digit keeps the sum from overflowing: the largest value it can
        // reach before being refused is 0x10ffff × 16 + 15, well within 32 bits.
        if (code > 0x10ffff) return fail("bad character reference");
      }
      // Surrogates are halves of UTF-16 pairs and have no valid UTF-8 form, so they must not reach
      // append_utf8().
      if (code == 0 || (code >= 0xd800 && code <= 0xdfff)) return fail("bad character reference");
      base::append_utf8(out, code);
      return {};
    }
    return fail("unknown entity &" + std::string(body) + ";");
  }
  // Expects the cursor on '<' and, on success, leaves it just past the element's end tag or "/>".
  std::expected<void, std::string> element(XmlElement& out, std::size_t depth) {
    if (depth >= k_max_depth) return fail("elements nested too deeply");
    ++m_at;  // '<'
    auto element_name = name();
    if (!element_name) return std::unexpected(element_name.error());
    out.name = std::move(*element_name);
    // The names seen so far, as views into the text, so that a duplicate is
    // found in constant time instead of by comparing with every earlier one.
    std::unordered_set<std::string_view> seen;
    for (;;) {
      skip_space();
      if (m_at >= m_text.size()) return fail("unterminated tag <" + out.name + ">");
      if (starts("/>")) {
        m_at += 2;
        return {};
      }
      if (peek('>')) {
        ++m_at;
        break;
      }
      const std::size_t key_start = m_at;
      auto key = name();
      if (!key) return std::unexpected(key.error());
      // The set's view points into the source text, not into key, whose string is moved away below
      // and would leave the view dangling.
      if (!seen.insert(m_text.substr(key_start, key->size())).second) return fail("duplicate attribute " + *key);
      // Tested after the insertion, so 1024 attributes pass and the next one fails.
      if (seen.size() > k_max_attributes) return fail("more than 1024 attributes on <" + out.name + ">");
      skip_space();
      if (!peek('=')) return fail("attribute without a value");
      ++m_at;
      skip_space();
      if (!peek('"') && !peek('\'')) return fail("attribute value without quotes");
      const char quote = m_text[m_at++];
      std::string value;
      for (;;) {
        if (m_at >= m_text.size()) return fail("unterminated attribute value");
        const char c = m_text[m_at];
        if (c == quote) {
          ++m_at;
          break;
        }
        if (c == '<') return fail("'<' in an attribute value");
        ++m_at;
        if (c == '&') {
          // The decoded character goes straight into the value and is not looked at again: "&lt;"
          // may stand where a bare '<' is refused, and "&amp;lt;" yields the text "&lt;".
          if (auto r = reference(value); !r) return r;
        } else {
          value += c;
        }
      }
      out.attributes.emplace_back(std::move(*key), std::move(value));
    }
    // Content: child elements; text (only checked for references) is not kept.
    for (;;) {
      const std::size_t next = m_text.find_first_of("<&", m_at);
      if (next == std::string_view::npos) return fail("unclosed element <" + out.name + ">");
      m_at = next;
      if (peek('&')) {
        ++m_at;
        std::string ignored;
        if (auto r = reference(ignored); !r) return r;
        continue;
      }
      // The end tag, comment and CDATA openings must be tried before the shorter "<!" and the
      // child element. A CDATA section is skipped whole because '<' and '&' inside it are not
      // markup.
      if (starts("</")) {
        m_at += 2;
        auto end_name = name();
        if (!end_name) return std::unexpected(end_name.error());
        if (*end_name != out.name) return fail("</" + *end_name + "> closes <" + out.name + ">");
        skip_space();
        if (!peek('>')) return fail("bad end tag");
        ++m_at;
        return {};
      }
      if (starts("<!--")) {
        if (auto r = skip_until("-->", "comment"); !r) return r;
      } else if (starts("<![CDATA[")) {
        if (auto r = skip_until("]]>", "CDATA section"); !r) return r;
      } else if (starts("<?")) {
        if (auto r = skip_until("?>", "processing instruction"); !r) return r;
      } else if (starts("<!")) {
        return fail("DOCTYPE and markup declarations are not accepted");
      } else {
        XmlElement child;
        if (auto r = element(child, depth + 1); !r) return r;
        out.children.push_back(std::move(child));
      }
    }
  }

  std::string_view m_text;
  // Never exceeds m_text.size(); starts() depends on this, since substr() throws for a position
  // past the end.
  std::size_t m_at = 0;
};

}  // namespace

// Matches the full name, prefix and case included. The parser refuses duplicates, so the first
// match is the only one. The pointer leads into this element and is valid only while its
// attributes stay unchanged.
const std::string* XmlElement::attribute(std::string_view key) const {
  for (const auto& [name, value] : attributes) {
    if (name == key) return &value;
  }
  return nullptr;
}

std::expected<XmlElement, std::string> parse_xml(std::string_view text) { return XmlReader(text).document(); }

}  // namespace veska::imaging::svg_detail
