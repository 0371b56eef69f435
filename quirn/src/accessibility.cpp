/*
 * Carries an accessibility tree from its building to the client that reads it.
 * `AccessibilityTreeBuilder` collects nodes through nested pushes and pops, and `finish` hands
 * over the tree; `diff_trees` reduces it to what changed since an earlier tree.
 * `AccessibilityAdapter` keeps its own copy: it ignores updates until `install` and then
 * `client_request` have run, and starts from a whole tree or a placeholder. Action requests travel
 * the other way, to the installed handler. The hasher derives node ids from a parent id, and
 * `dump` writes a tree as indented text.
 */
#include "veska/quirn/accessibility.hpp"

#include <algorithm>
#include <cstdio>

#include "veska/quirn/fatal.hpp"

namespace veska::quirn {

namespace {

// `b` must lie between 1 and 63: with 0 the right shift would be by 64, which is undefined for a
// 64-bit value.
constexpr std::uint64_t rotl(std::uint64_t x, int b) { return (x << b) | (x >> (64 - b)); }

// One SipHash round, mixing the four state words in place. Each step reads what earlier steps
// wrote, so reordering them changes every hash.
void sip_round(std::uint64_t (&v)[4]) {
  v[0] += v[1];
  v[1] = rotl(v[1], 13);
  v[1] ^= v[0];
  v[0] = rotl(v[0], 32);
  v[2] += v[3];
  v[3] = rotl(v[3], 16);
  v[3] ^= v[2];
  v[0] += v[3];
  v[3] = rotl(v[3], 21);
  v[3] ^= v[0];
  v[2] += v[1];
  v[1] = rotl(v[1], 17);
  v[1] ^= v[2];
  v[2] = rotl(v[2], 32);
}

// Escapes quotes, backslashes and newlines, so a name with a line break still takes one line of
// the dump. Other control characters pass through unchanged.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// `%g` keeps six significant digits and drops trailing zeros: 12.0 gives "12", 0.5 gives "0.5" and
// 1234567 gives "1.23457e+06".
std::string number(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%g", v);
  return buf;
}

}  // namespace

// Both key halves enter the state twice, `k0` in words 0 and 2, `k1` in words 1 and 3, against
// SipHash's fixed constants. Changing a constant changes every derived id.
SipHasher13::SipHasher13(std::uint64_t k0, std::uint64_t k1)
    : m_v{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
          k1 ^ 0x7465646279746573ULL} {}

// Absorbs one full 8-byte word with a single round, the 1 in SipHash-1-3. The word goes into
// `m_v[3]` before the round and into `m_v[0]` after it.
void SipHasher13::compress(std::uint64_t m) {
  m_v[3] ^= m;
  sip_round(m_v);
  m_v[0] ^= m;
}

// Gathers bytes into `m_tail`, lowest byte first, and compresses at eight; the bytes 01 02 leave
// 0x0201 with a tail length of 2. The tail survives between calls, so writing "ab" and then "c"
// hashes the same as writing "abc".
void SipHasher13::write(std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) {
    m_tail |= static_cast<std::uint64_t>(b) << (8 * m_tail_len);
    if (++m_tail_len == 8) {
      compress(m_tail);
      m_tail = 0;
      m_tail_len = 0;
    }
  }
  m_length += bytes.size();
}

// Adds neither a length nor a terminator, so a caller that hashes several fields must mark where a
// text ends.
void SipHasher13::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher13::write_u8(std::uint8_t v) { write(std::span(&v, 1)); }

// Takes the bytes out by shifting, so the hash does not depend on the machine's byte order: 0x0102
// is written as 02 01 and six zeros.
void SipHasher13::write_u64_le(std::uint64_t v) {
  std::uint8_t b[8];
  for (int i = 0; i < 8; ++i) b[i] = static_cast<std::uint8_t>(v >> (8 * i));
  write(b);
}

// Works on a copy of the state, so the hasher can take more bytes afterwards.
std::uint64_t SipHasher13::finish() const {
  std::uint64_t v[4] = {m_v[0], m_v[1], m_v[2], m_v[3]};
  // The tail holds at most seven bytes, which leaves the top byte free for the length modulo 256.
  // After nine bytes, one word is already compressed and this word is 0x09 on top with the ninth
  // byte at the bottom.
  const std::uint64_t b = ((m_length & 0xff) << 56) | m_tail;
  v[3] ^= b;
  sip_round(v);
  v[0] ^= b;
  v[2] ^= 0xff;
  for (int i = 0; i < 3; ++i) sip_round(v);
  return v[0] ^ v[1] ^ v[2] ^ v[3];
}

std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0, std::uint64_t k1) {
  SipHasher13 h(k0, k1);
  h.write(bytes);
  return h.finish();
}

std::uint64_t derived_node_id(std::uint64_t parent, std::string_view tag, std::uint64_t index) {
  SipHasher13 h;
  h.write_u64_le(parent);
  h.write(tag);
  // Ends the tag with a byte that never occurs in UTF-8, so the end of a tag cannot be confused
  // with the index bytes after it.
  h.write_u8(0xFF);
  h.write_u64_le(index);
  return h.finish();
}

// There is no `default` case, which lets a compiler warn about a role without a name; a value
// outside the enumeration reaches the final return.
std::string_view role_name(AccessibilityRole role) {
  switch (role) {
    case AccessibilityRole::Unknown: return "unknown";
    case AccessibilityRole::Window: return "window";
    case AccessibilityRole::Group: return "group";
    case AccessibilityRole::Dialog: return "dialog";
    case AccessibilityRole::Button: return "button";
    case AccessibilityRole::CheckBox: return "checkbox";
    case AccessibilityRole::Link: return "link";
    case AccessibilityRole::Image: return "image";
    case AccessibilityRole::Label: return "label";
    case AccessibilityRole::TextInput: return "text-input";
    case AccessibilityRole::MultilineTextInput: return "multiline-text-input";
    case AccessibilityRole::TextRun: return "text-run";
    case AccessibilityRole::List: return "list";
    case AccessibilityRole::ListItem: return "list-item";
    case AccessibilityRole::ScrollView: return "scroll-view";
    case AccessibilityRole::Slider: return "slider";
    case AccessibilityRole::ProgressIndicator: return "progress";
    case AccessibilityRole::Menu: return "menu";
    case AccessibilityRole::MenuItem: return "menu-item";
    case AccessibilityRole::Tab: return "tab";
    case AccessibilityRole::TabList: return "tab-list";
    case AccessibilityRole::PasswordInput: return "password-input";
    case AccessibilityRole::Alert: return "alert";
    case AccessibilityRole::Toolbar: return "toolbar";
    case AccessibilityRole::Status: return "status";
    case AccessibilityRole::RadioButton: return "radio-button";
    case AccessibilityRole::MenuItemRadio: return "menu-item-radio";
    case AccessibilityRole::Document: return "document";
    case AccessibilityRole::Heading: return "heading";
    case AccessibilityRole::Switch: return "switch";
    case AccessibilityRole::RadioGroup: return "radio-group";
  }
  return "unknown";
}

std::string_view action_name(AccessibilityAction action) {
  switch (action) {
    case AccessibilityAction::Click: return "click";
    case AccessibilityAction::Focus: return "focus";
    case AccessibilityAction::ScrollIntoView: return "scroll-into-view";
    case AccessibilityAction::SetTextSelection: return "set-text-selection";
    case AccessibilityAction::SetValue: return "set-value";
    case AccessibilityAction::Increment: return "increment";
    case AccessibilityAction::Decrement: return "decrement";
    case AccessibilityAction::Expand: return "expand";
    case AccessibilityAction::Collapse: return "collapse";
  }
  return "unknown";
}

std::string AccessibilityTree::dump(Ids ids) const {
  // Depth-first from the root; a node reached twice (a broken tree) is written once.
  std::vector<std::pair<std::uint64_t, int>> order;
  // Numbers nodes from 1 in the order they are written and also marks those already visited. The
  // numbering is complete before any line is written, because `prev`, `next` and selections may
  // point to later nodes.
  std::map<std::uint64_t, std::size_t> ordinal;
  std::vector<std::pair<std::uint64_t, int>> stack = {{root, 0}};
  while (!stack.empty()) {
    auto [id, depth] = stack.back();
    stack.pop_back();
    auto it = nodes.find(id);
    // A child id without a node is skipped and gets no number.
    if (it == nodes.end() || ordinal.contains(id)) continue;
    ordinal.emplace(id, order.size() + 1);
    order.emplace_back(id, depth);
    // Pushed in reverse because the stack gives back the last entry first; this way the first
    // child is written first.
    for (auto c = it->second.children.rbegin(); c != it->second.children.rend(); ++c) stack.emplace_back(*c, depth + 1);
  }
  // With raw ids the reference is the id itself, otherwise the node's number in this dump. A node
  // the walk did not reach shows as "#?".
  auto ref = [&](std::uint64_t id) {
    if (ids == Ids::Raw) return "#" + std::to_string(id);
    auto it = ordinal.find(id);
    return it == ordinal.end() ? std::string("#?") : "#" + std::to_string(it->second);
  };
  std::string out;
  auto line = [&](const AccessibilityNode& n, int depth) {
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
    out += role_name(n.role);
    out += " " + ref(n.id);
    auto text = [&](std::string_view key, const std::optional<std::string>& v) {
      if (v) out += " " + std::string(key) + "=" + quoted(*v);
    };
    text("name", n.name);
    text("value", n.value);
    text("description", n.description);
    text("placeholder", n.placeholder);
    text("automation-id", n.automation_id);
    text("lang", n.language);
    std::vector<std::string> states;
    if (n.states.disabled) states.emplace_back("disabled");
    if (n.states.busy) states.emplace_back("busy");
    if (n.states.invalid) states.emplace_back("invalid");
    // Focus may be recorded on the node or on the tree; either one marks the line.
    if (n.states.focused || focus == n.id) states.emplace_back("focused");
    if (n.states.selected) states.emplace_back("selected");
    // Tests whether the state is present, not its value: a node that cannot be checked writes
    // nothing, one that is off writes "unchecked". `expanded` works alike.
    if (n.states.checked) states.emplace_back(*n.states.checked ? "checked" : "unchecked");
    if (n.states.expanded) states.emplace_back(*n.states.expanded ? "expanded" : "collapsed");
    if (n.states.vertical) states.emplace_back("vertical");
    if (n.clips_children) states.emplace_back("clips");
    if (!states.empty()) {
      out += " [";
      for (std::size_t i = 0; i < states.size(); ++i) out += (i ? "," : "") + states[i];
      out += "]";
    }
    if (n.range) {
      // Minimum, maximum, then the current value, as in `range=0..100:40`.
      out += " range=" + number(n.range->min) + ".." + number(n.range->max) + ":" + number(n.range->value);
    }
    if (!n.actions.empty()) {
      out += " actions=";
      for (std::size_t i = 0; i < n.actions.size(); ++i) out += (i ? "," : "") + std::string(action_name(n.actions[i]));
    }
    if (n.bounds) {
      out += " bounds=" + number(n.bounds->left) + "," + number(n.bounds->top) + "," + number(n.bounds->right) + "," +
             number(n.bounds->bottom);
    }
    if (!n.character_lengths.empty()) {
      out += " chars=";
      for (std::size_t i = 0; i < n.character_lengths.size(); ++i) {
        out += (i ? "," : "") + std::to_string(n.character_lengths[i]);
      }
    }
    if (!n.word_starts.empty()) {
      out += " words=";
      for (std::size_t i = 0; i < n.word_starts.size(); ++i) out += (i ? "," : "") + std::to_string(n.word_starts[i]);
    }
    if (n.previous_on_line) out += " prev=" + ref(*n.previous_on_line);
    if (n.next_on_line) out += " next=" + ref(*n.next_on_line);
    // Written anchor first, even when the focus lies before it: a selection dragged backwards may
    // read `#3:5-#3:2`.
    if (n.text_selection) {
      out += " selection=" + ref(n.text_selection->anchor.node) + ":" +
             std::to_string(n.text_selection->anchor.character_index) + "-" + ref(n.text_selection->focus.node) + ":" +
             std::to_string(n.text_selection->focus.character_index);
    }
    out += "\n";
  };
  for (auto [id, depth] : order) line(nodes.at(id), depth);
  return out;
}

// Without an earlier tree, or when the root's id changed, sets `tree_root` and sends every node;
// otherwise sends only new or changed ones. Removed nodes are not listed:
// `AccessibilityAdapter::update` drops whatever the root no longer reaches. Two equal trees give
// an update with the focus alone.
AccessibilityUpdate diff_trees(const AccessibilityTree* before, const AccessibilityTree& after) {
  AccessibilityUpdate update;
  update.focus = after.focus;
  if (before == nullptr || before->root != after.root) update.tree_root = after.root;
  for (const auto& [id, node] : after.nodes) {
    // Asks whether `tree_root` is set, not what it holds, since a window's root id is 0.
    if (before != nullptr && !update.tree_root) {
      auto it = before->nodes.find(id);
      if (it != before->nodes.end() && it->second == node) continue;
    }
    update.nodes.push_back(node);
  }
  return update;
}

// Links the node under the innermost open one, or makes it the root when nothing is open. The root
// flag outlives the root's `pop`, so a second top-level node is caught until `finish` resets it.
AccessibilityNode& AccessibilityTreeBuilder::push(std::uint64_t id, AccessibilityRole role) {
  if (!m_open.empty()) {
    m_tree.nodes[m_open.back()].children.push_back(id);
  } else if (!m_has_root) {
    m_tree.root = id;
    m_has_root = true;
  } else {
    fatal("an accessibility tree has two roots");
  }
  AccessibilityNode& node = m_tree.nodes[id];
  // An id pushed again starts from an empty node rather than keeping its earlier content and
  // children.
  node = AccessibilityNode{};
  node.id = id;
  node.role = role;
  m_open.push_back(id);
  return node;
}

AccessibilityNode& AccessibilityTreeBuilder::push(AccessibilityNode node) {
  // Child lists come only from later pushes; ids already in the node would otherwise be listed
  // beside them.
  node.children.clear();
  AccessibilityNode& opened = push(node.id, node.role);
  opened = std::move(node);
  return opened;
}

void AccessibilityTreeBuilder::pop() {
  if (m_open.empty()) fatal("an accessibility node was closed twice");
  m_open.pop_back();
}

AccessibilityNode& AccessibilityTreeBuilder::current() {
  if (m_open.empty()) fatal("no accessibility node is open");
  return m_tree.nodes[m_open.back()];
}

// Closes the node at once, so the next push becomes its sibling; the caller fills it through the
// returned reference.
AccessibilityNode& AccessibilityTreeBuilder::add_child(std::uint64_t id, AccessibilityRole role) {
  AccessibilityNode& node = push(id, role);
  pop();
  return node;
}

AccessibilityTree AccessibilityTreeBuilder::finish() {
  if (!m_open.empty()) fatal("an accessibility node was left open");
  AccessibilityTree tree = std::move(m_tree);
  // Resets tree and root flag, so the builder can start the next tree.
  m_tree = {};
  m_has_root = false;
  return tree;
}

void AccessibilityAdapter::install(AccessibilityHandlers handlers, bool window_focused) {
  m_activation = std::move(handlers.activation);
  // A fresh object for each install: a request still running on the previous one keeps that object
  // and its handler.
  m_action = std::make_shared<SharedAction>();
  m_action->handler = std::move(handlers.action);
  m_window_focused = window_focused;
  m_tree = {};
  m_applied = 0;
  m_state = State::Inactive;
}

// Returns false only before `install`. The activation handler is asked just once per install, as
// both outcomes leave the inactive state.
bool AccessibilityAdapter::client_request() {
  if (m_state == State::None) return false;
  if (m_state != State::Inactive) return true;
  std::optional<AccessibilityTree> tree = m_activation ? m_activation() : std::nullopt;
  if (tree) {
    m_tree = std::move(*tree);
    m_state = State::Active;
  } else {
    // A placeholder: one default root node until a whole tree arrives.
    m_tree = {};
    m_tree.nodes[0] = AccessibilityNode{};
    m_tree.nodes[0].role = AccessibilityRole::Window;
    m_state = State::Placeholder;
  }
  return true;
}

void AccessibilityAdapter::update(const AccessibilityUpdate& update) {
  if (m_state == State::None || m_state == State::Inactive) return;
  if (m_state == State::Placeholder) {
    // A placeholder has none of the real nodes, so a partial update would have nothing to build
    // on. `diff_trees` without an earlier tree gives the whole one.
    if (!update.tree_root) fatal("an accessibility update reached a placeholder without the whole tree");
    m_tree = {};
    m_state = State::Active;
  }
  if (update.tree_root) {
    // Loses nothing, because `diff_trees` sends every node whenever it sets the root.
    m_tree.nodes.clear();
    m_tree.root = *update.tree_root;
  }
  for (const AccessibilityNode& n : update.nodes) m_tree.nodes[n.id] = n;
  m_tree.focus = update.focus;
  // Nodes no longer reachable from the root are gone.
  std::vector<std::uint64_t> reachable = {m_tree.root};
  // Walks by index because the list grows during the loop, and `push_back` may invalidate
  // iterators.
  for (std::size_t i = 0; i < reachable.size(); ++i) {
    auto it = m_tree.nodes.find(reachable[i]);
    if (it == m_tree.nodes.end()) continue;
    for (std::uint64_t c : it->second.children) reachable.push_back(c);
  }
  // If root 1 had children 2 and 3 and now lists only 2, node 3 goes, along with descendants
  // reached only through it.
  std::erase_if(m_tree.nodes, [&](const auto& entry) {
    return std::find(reachable.begin(), reachable.end(), entry.first) == reachable.end();
  });
  ++m_applied;
}

void AccessibilityAdapter::request_action(const AccessibilityActionRequest& request) {
  // Holding its own reference keeps the mutex and handler alive through the call, even if
  // `install` replaces `m_action` meanwhile.
  std::shared_ptr<SharedAction> action = m_action;
  if (!action) return;
  // Held while the handler runs, so requests from several threads are handled one after another.
  std::lock_guard lock(action->mutex);
  if (action->handler) action->handler(request);
}

}  // namespace veska::quirn
