#pragma once

/// The accessibility tree of a window: nodes with 64-bit ids (an element's
/// node id is its global id), the roles, names, values, states and actions
/// elements declare, and the text runs editors provide. The window builds it
/// per frame, and only while a client (a screen reader) is using the window's
/// adapter; the adapter follows the window's life:
///
///   no adapter → (install) inactive → (first client request) active, or a
///   placeholder when the framework has no tree yet → (first update carrying
///   the whole tree) active.
///
/// Updates before the first request are dropped; the first request asks the
/// activation handler for the whole current tree. Action requests arrive on
/// the client's threads and are serialised.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veska::quirn {

/// SipHash-1-3 (one compression round, three finalisation rounds) with the
/// given keys: how derived node ids (an editor's text runs) are made.
class SipHasher13 {
 public:
  explicit SipHasher13(std::uint64_t k0 = 0, std::uint64_t k1 = 0);
  void write(std::span<const std::uint8_t> bytes);
  void write(std::string_view bytes);
  void write_u8(std::uint8_t v);
  void write_u64_le(std::uint64_t v);
  [[nodiscard]] std::uint64_t finish() const;

 private:
  void compress(std::uint64_t m);
  std::uint64_t m_v[4];
  std::uint64_t m_tail = 0;
  std::size_t m_tail_len = 0;
  std::uint64_t m_length = 0;
};

[[nodiscard]] std::uint64_t siphash13(std::span<const std::uint8_t> bytes, std::uint64_t k0 = 0, std::uint64_t k1 = 0);

/// The id of the `index`th node a provider adds under `parent`: SipHash-1-3
/// (keys 0) over the parent's id (8 bytes, little-endian), `tag`, one byte
/// 0xFF and the index (8 bytes, little-endian). Editors name their text runs
/// with the tag "editor-run".
[[nodiscard]] std::uint64_t derived_node_id(std::uint64_t parent, std::string_view tag, std::uint64_t index);

enum class AccessibilityRole : std::uint8_t {
  Unknown,
  Window,
  Group,
  Dialog,
  Button,
  CheckBox,
  Link,
  Image,
  Label,
  TextInput,
  MultilineTextInput,
  TextRun,
  List,
  ListItem,
  ScrollView,
  Slider,
  ProgressIndicator,
  Menu,
  MenuItem,
  Tab,
  TabList,
  /// A text input whose characters are hidden.
  PasswordInput,
  /// A message read out as soon as it appears (an error under a field).
  Alert,
  /// A bar of controls (a window's title bar).
  Toolbar,
  /// Advisory information read out when it changes (a count of unread messages).
  Status,
  /// One choice of a group where only one is marked (its `selected` state).
  RadioButton,
  /// One choice of a menu's group of choices (its checked state says which).
  MenuItemRadio,
  /// A body of text read as one document (a legal text in its reader).
  Document,
  /// A heading inside a document; its name is the heading's text.
  Heading,
  /// An on/off control (its checked state says which).
  Switch,
  /// The group of radio buttons of one choice.
  RadioGroup,
};
[[nodiscard]] std::string_view role_name(AccessibilityRole role);

enum class AccessibilityAction : std::uint8_t {
  Click,
  Focus,
  ScrollIntoView,
  SetTextSelection,
  SetValue,
  Increment,
  Decrement,
  Expand,
  Collapse,
};
[[nodiscard]] std::string_view action_name(AccessibilityAction action);

struct AccessibilityStates {
  bool disabled = false;
  bool busy = false;
  bool invalid = false;
  bool focused = false;
  bool selected = false;
  std::optional<bool> checked;
  std::optional<bool> expanded;
  /// A slider or scroll bar that runs top to bottom.
  bool vertical = false;
  friend bool operator==(const AccessibilityStates&, const AccessibilityStates&) = default;
};

struct NumericRange {
  double min = 0;
  double max = 0;
  double value = 0;
  std::optional<double> step;
  friend bool operator==(const NumericRange&, const NumericRange&) = default;
};

/// A place in accessible text: a text-run node and a character index in it.
struct TextPosition {
  std::uint64_t node = 0;
  std::size_t character_index = 0;
  friend bool operator==(const TextPosition&, const TextPosition&) = default;
};

struct TextSelection {
  TextPosition anchor;
  TextPosition focus;
  friend bool operator==(const TextSelection&, const TextSelection&) = default;
};

/// Left, top, right, bottom in physical window pixels.
struct AccessibleRect {
  double left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const AccessibleRect&, const AccessibleRect&) = default;
};

struct AccessibilityNode {
  std::uint64_t id = 0;
  AccessibilityRole role = AccessibilityRole::Unknown;
  std::optional<std::string> name;
  std::optional<std::string> value;
  std::optional<std::string> description;
  std::optional<std::string> placeholder;
  std::optional<std::string> automation_id;
  std::optional<std::string> language;
  AccessibilityStates states;
  std::optional<NumericRange> range;
  std::vector<AccessibilityAction> actions;
  std::optional<AccessibleRect> bounds;
  std::vector<std::uint64_t> children;
  bool clips_children = false;
  std::optional<TextSelection> text_selection;
  // Text runs.
  std::vector<std::uint8_t> character_lengths;
  std::vector<float> character_positions;
  std::vector<float> character_widths;
  std::vector<std::uint8_t> word_starts;
  std::optional<std::uint64_t> previous_on_line;
  std::optional<std::uint64_t> next_on_line;
  friend bool operator==(const AccessibilityNode&, const AccessibilityNode&) = default;
};

/// A whole tree: nodes by id, the root and the focused node.
struct AccessibilityTree {
  std::map<std::uint64_t, AccessibilityNode> nodes;
  std::uint64_t root = 0;
  std::optional<std::uint64_t> focus;

  /// How a dump names nodes: by their ids, or numbered #1, #2, … in tree
  /// order (hashed ids are long and change with any id on their path).
  enum class Ids : std::uint8_t { Raw, Ordinal };
  /// Indented text, one node per line in tree order:
  /// `button #12 name="Отправить" [focused] actions=click`.
  [[nodiscard]] std::string dump(Ids ids = Ids::Raw) const;
};

/// What goes to the adapter after a frame: the nodes that changed, the
/// whole tree's root when the structure is new, and the focus.
struct AccessibilityUpdate {
  std::vector<AccessibilityNode> nodes;
  std::optional<std::uint64_t> tree_root;
  std::optional<std::uint64_t> focus;
};

/// The update that takes `before` (none: nothing sent yet) to `after`.
[[nodiscard]] AccessibilityUpdate diff_trees(const AccessibilityTree* before, const AccessibilityTree& after);

/// Builds one frame's tree while elements paint: a node is opened, filled,
/// its children added inside, then closed; the first node is the root.
class AccessibilityTreeBuilder {
 public:
  AccessibilityNode& push(std::uint64_t id, AccessibilityRole role);
  /// Opens a node filled already (its children are the ones added from now on).
  AccessibilityNode& push(AccessibilityNode node);
  void pop();
  /// The node being built (the innermost open one).
  [[nodiscard]] AccessibilityNode& current();
  /// A finished child of the current node (text runs of a provider).
  AccessibilityNode& add_child(std::uint64_t id, AccessibilityRole role);
  void set_focus(std::uint64_t id) { m_tree.focus = id; }
  [[nodiscard]] bool contains(std::uint64_t id) const { return m_tree.nodes.contains(id); }
  [[nodiscard]] bool has_open() const { return !m_open.empty(); }
  [[nodiscard]] AccessibilityTree finish();

 private:
  AccessibilityTree m_tree;
  std::vector<std::uint64_t> m_open;
  bool m_has_root = false;
};

/// Where a client wants a node to come to rest when it asks to scroll it
/// into view (none: wherever the element finds natural).
enum class ScrollHint : std::uint8_t { TopLeft, BottomRight, TopEdge, BottomEdge, LeftEdge, RightEdge };

struct AccessibilityActionRequest {
  AccessibilityAction action = AccessibilityAction::Focus;
  std::uint64_t target = 0;
  std::optional<TextSelection> selection;
  std::optional<std::string> value;
  /// Only for `ScrollIntoView`.
  std::optional<ScrollHint> scroll_hint = std::nullopt;
};

struct AccessibilityHandlers {
  /// Asked once, when a client first asks: the whole current tree, or none yet.
  std::function<std::optional<AccessibilityTree>()> activation;
  /// A client's action request; called under the adapter's lock.
  std::function<void(const AccessibilityActionRequest&)> action;
};

/// The window's adapter. Linux keeps the client's view of the tree in memory
/// (dumped by tests); exporting it over AT-SPI comes later.
class AccessibilityAdapter {
 public:
  enum class State : std::uint8_t { None, Inactive, Placeholder, Active };

  /// Installs (or re-installs) the handlers: the adapter becomes inactive.
  void install(AccessibilityHandlers handlers, bool window_focused);
  [[nodiscard]] State state() const { return m_state; }
  /// Whether the framework should build trees: a client is using the window.
  [[nodiscard]] bool is_active() const { return m_state == State::Placeholder || m_state == State::Active; }
  /// A client asks for the window's root (what a screen reader does first):
  /// an inactive adapter asks the activation handler for the whole tree.
  /// False when no handlers were installed.
  bool client_request();
  /// Applies a frame's update; dropped while inactive. A placeholder needs
  /// an update carrying the whole tree (a programming error otherwise).
  void update(const AccessibilityUpdate& update);
  void set_window_focused(bool focused) { m_window_focused = focused; }
  [[nodiscard]] bool window_focused() const { return m_window_focused; }
  /// Hands a client's action request to the action handler, one at a time,
  /// from any thread.
  void request_action(const AccessibilityActionRequest& request);
  /// The client's view of the tree (the placeholder's single root node while a placeholder).
  [[nodiscard]] const AccessibilityTree& client_tree() const { return m_tree; }
  /// Updates applied since activation (dropped ones do not count).
  /// Test seam: for the tests of dropped updates.
  [[nodiscard]] std::size_t applied_updates() const { return m_applied; }

 private:
  struct SharedAction {
    std::mutex mutex;
    std::function<void(const AccessibilityActionRequest&)> handler;
  };
  State m_state = State::None;
  std::function<std::optional<AccessibilityTree>()> m_activation;
  std::shared_ptr<SharedAction> m_action;
  AccessibilityTree m_tree;
  bool m_window_focused = false;
  std::size_t m_applied = 0;
};

}  // namespace veska::quirn
