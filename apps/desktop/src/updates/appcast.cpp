/*
 * Reads an RSS update feed and extracts the one release it may offer, or refuses the feed as a
 * whole. Expat callbacks build a small tree of Node objects in a TreeBuilder, and parse_appcast
 * then walks that tree with find_children and attribute. The pointers these return lead into the
 * tree, so the root must stay alive until the values have been copied into the UpdateRelease. Each
 * refusal gives UpdateError::Signature, which retry_on_network does not retry.
 */
#include "veska/desktop/updates/appcast.hpp"

#include <expat.h>

#include <charconv>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "veska/base/text.hpp"
#include "veska/desktop/updates/signature.hpp"

namespace veska::desktop::updates {
namespace {

// Expat joins a namespace URI and a local name with this character, which
// no XML document can contain.
constexpr char k_separator = '\x01';

struct Name {
  std::string space;  ///< empty without a namespace
  std::string local;
};

// A name "ns", separator, "version" gives space "ns" and local "version". Expat adds no separator
// to an attribute without a prefix, even under a default namespace, so its space stays empty; the
// lookups of "url" and "length" rely on that.
Name split_name(const XML_Char* raw) {
  const std::string_view text(raw);
  const auto at = text.find(k_separator);
  if (at == std::string_view::npos) return {{}, std::string(text)};
  return {std::string(text.substr(0, at)), std::string(text.substr(at + 1))};
}

/// A node of the document: an element with its attributes and children, or
/// a text, comment or processing instruction (which only count as nodes).
struct Node {
  // Other nodes keep their place among the children, so a comment inside a text splits it: "0.4",
  // comment, ".1" becomes three nodes, and reading the first Text yields "0.4".
  enum class Kind : std::uint8_t { Element, Text, Other };
  Kind kind = Kind::Element;
  Name name;
  std::vector<std::pair<Name, std::string>> attributes;
  std::string text;
  std::vector<std::unique_ptr<Node>> children;
};

struct TreeBuilder {
  std::unique_ptr<Node> root;
  // The path from the root to the innermost open element, empty outside the root. The raw pointers
  // stay valid while child vectors grow, because each node is held by its own unique_ptr.
  std::vector<Node*> open;
  bool refused = false;
  XML_Parser parser = nullptr;

  Node* add_child(Node::Kind kind) {
    if (open.empty()) return nullptr;  // outside the root element: nothing to keep
    auto& children = open.back()->children;
    children.push_back(std::make_unique<Node>());
    children.back()->kind = kind;
    return children.back().get();
  }
};

void on_start(void* data, const XML_Char* name, const XML_Char** attributes) {
  auto& tree = *static_cast<TreeBuilder*>(data);
  Node* node = nullptr;
  // Well-formed XML has a single root, so this branch runs once per document. In the other branch
  // open is not empty, so add_child cannot return null.
  if (tree.open.empty()) {
    tree.root = std::make_unique<Node>();
    node = tree.root.get();
  } else {
    node = tree.add_child(Node::Kind::Element);
  }
  node->name = split_name(name);
  // Expat passes names and values alternately and ends the array with a null name, hence the step
  // of two.
  for (const XML_Char** at = attributes; *at != nullptr; at += 2) node->attributes.emplace_back(split_name(at[0]), at[1]);
  tree.open.push_back(node);
}

// Expat reports an end only for an element whose start it has reported, so open holds at least
// that element.
void on_end(void* data, const XML_Char*) { static_cast<TreeBuilder*>(data)->open.pop_back(); }

void on_text(void* data, const XML_Char* text, int length) {
  auto& tree = *static_cast<TreeBuilder*>(data);
  if (tree.open.empty()) return;
  auto& children = tree.open.back()->children;
  // Expat hands over text in pieces (around entity references, at buffer
  // ends); consecutive pieces are one text node.
  if (children.empty() || children.back()->kind != Node::Kind::Text) tree.add_child(Node::Kind::Text);
  // This is the same vector add_child appends to, so back() is the text node whether it was just
  // made or is being continued.
  children.back()->text.append(text, static_cast<std::size_t>(length));
}

void on_other(void* data, const XML_Char*) { static_cast<TreeBuilder*>(data)->add_child(Node::Kind::Other); }
void on_instruction(void* data, const XML_Char*, const XML_Char*) {
  static_cast<TreeBuilder*>(data)->add_child(Node::Kind::Other);
}

// A document type declaration could declare entities; the feed has no use for one.
void on_doctype(void* data, const XML_Char*, const XML_Char*, const XML_Char*, int) {
  auto& tree = *static_cast<TreeBuilder*>(data);
  // Stopping without the option to resume already makes XML_Parse fail; the flag records the
  // refusal independently of that result.
  tree.refused = true;
  XML_StopParser(tree.parser, XML_FALSE);
}

std::unique_ptr<Node> parse_document(std::string_view bytes) {
  // The encoding given here overrides the one the document declares, which matches the UTF-8 check
  // parse_appcast makes beforehand.
  std::unique_ptr<XML_ParserStruct, decltype(&XML_ParserFree)> parser(XML_ParserCreateNS("UTF-8", k_separator),
                                                                       &XML_ParserFree);
  if (!parser) return nullptr;
  TreeBuilder tree;
  // on_doctype needs the parser to stop it, and the user data pointer carries just the tree. The
  // tree is a local, so it outlives the callbacks, which run inside XML_Parse.
  tree.parser = parser.get();
  XML_SetUserData(parser.get(), &tree);
  XML_SetElementHandler(parser.get(), on_start, on_end);
  XML_SetCharacterDataHandler(parser.get(), on_text);
  XML_SetCommentHandler(parser.get(), on_other);
  XML_SetProcessingInstructionHandler(parser.get(), on_instruction);
  XML_SetStartDoctypeDeclHandler(parser.get(), on_doctype);
  // No external entity is ever loaded (none can be declared without a DTD).
  XML_SetParamEntityParsing(parser.get(), XML_PARAM_ENTITY_PARSING_NEVER);
  if (XML_Parse(parser.get(), bytes.data(), static_cast<int>(bytes.size()), XML_TRUE) != XML_STATUS_OK ||
      tree.refused) {
    return nullptr;
  }
  // The whole document went in as one final piece, so an unclosed or truncated one has already
  // failed above and no partial tree gets out.
  return std::move(tree.root);
}

// Compares the local name alone, so an element of another namespace matches too. Where the
// namespace matters, as for the version element, the caller checks it itself.
bool is_element(const Node& node, std::string_view local) {
  return node.kind == Node::Kind::Element && node.name.local == local;
}

/// The first child element with this local name, and whether a second follows.
struct Found {
  const Node* first = nullptr;
  bool second = false;
};

Found find_children(const Node& parent, std::string_view local) {
  Found found;
  for (const auto& child : parent.children) {
    if (!is_element(*child, local)) continue;
    if (found.first == nullptr) {
      found.first = child.get();
    } else {
      found.second = true;
      // Callers need to know that a second one exists, not how many there are.
      break;
    }
  }
  return found;
}

// Both parts of the name must match, and an empty space means an attribute without a prefix. Null
// means absent, which differs from an empty value.
const std::string* attribute(const Node& node, std::string_view space, std::string_view local) {
  for (const auto& [name, value] : node.attributes) {
    if (name.space == space && name.local == local) return &value;
  }
  return nullptr;
}

/// Decimal unsigned 64-bit, an optional leading "+" tolerated.
std::optional<std::uint64_t> parse_length(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  // "+12" gives 12, while "+" alone ends here. "-5", " 5" and "1e3" fail the digit check below,
  // and 18446744073709551616, one past the largest value, fails in from_chars.
  if (text.empty()) return std::nullopt;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
  }
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::expected<UpdateRelease, UpdateError> parse_appcast(std::string_view bytes, std::string_view origin) {
  const auto refuse = std::unexpected(UpdateError::Signature);
  if (!base::is_valid_utf8(bytes)) return refuse;
  const auto root = parse_document(bytes);
  if (!root || root->name.local != "rss") return refuse;

  const Node* channel = find_children(*root, "channel").first;  // later channels are ignored
  if (channel == nullptr || channel->children.empty()) return refuse;
  const Found item = find_children(*channel, "item");
  if (item.first == nullptr) return refuse;

  const Node* version_element = nullptr;
  // The first version element in the appcast namespace decides; one with the same local name
  // elsewhere is passed over.
  for (const auto& child : item.first->children) {
    if (child->kind == Node::Kind::Element && child->name.space == k_appcast_namespace &&
        child->name.local == "version") {
      version_element = child.get();
      break;
    }
  }
  if (version_element == nullptr) return refuse;
  const std::string* version = nullptr;
  for (const auto& child : version_element->children) {
    if (child->kind == Node::Kind::Text) {
      version = &child->text;
      break;
    }
  }
  // Checked before the text becomes part of the installer address, so only a parsable version gets
  // into that path.
  if (version == nullptr || !parse_release_version(*version)) return refuse;

  const Found enclosure = find_children(*item.first, "enclosure");
  if (enclosure.first == nullptr) return refuse;
  // The expected address is computed, not taken from the feed. Version "0.4.15" gives the path
  // "/download/windows/x64/0.4.15/VeskaSetup.exe" below the origin, and the url attribute must
  // equal the result byte for byte.
  std::string installer_url = std::string(origin) + "/download/windows/x64/" + *version + "/VeskaSetup.exe";
  // No tie-breaks: two candidates make the feed unusable.
  if (item.second || enclosure.second) return refuse;

  const Node& node = *enclosure.first;
  const std::string* url = attribute(node, "", "url");
  if (url == nullptr || *url != installer_url) return refuse;
  const std::string* enclosure_version = attribute(node, k_appcast_namespace, "version");
  // Compared as text, so two spellings of one version would not match.
  if (enclosure_version == nullptr || *enclosure_version != *version) return refuse;
  const std::string* os = attribute(node, k_appcast_namespace, "os");
  if (os == nullptr || *os != "windows-x64") return refuse;
  const std::string* length_text = attribute(node, "", "length");
  const auto length = length_text != nullptr ? parse_length(*length_text) : std::nullopt;
  // The installer download must later have exactly this many bytes, so an absent, zero or
  // excessive length is refused here, before anything is fetched.
  if (!length || *length == 0 || *length > k_max_installer_length) return refuse;
  const std::string* signature_text = attribute(node, k_appcast_namespace, "edSignature");
  const auto signature = signature_text != nullptr ? decode_base64(*signature_text) : std::nullopt;
  // The memcpy below copies exactly k_signature_size bytes, so the decoded size must be settled
  // first.
  if (!signature || signature->size() != k_signature_size) return refuse;

  UpdateRelease release;
  release.version = *version;
  release.installer_url = std::move(installer_url);
  std::memcpy(release.signature.data(), signature->data(), k_signature_size);
  release.length = *length;
  return release;
}

}  // namespace veska::desktop::updates
