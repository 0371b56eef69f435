// Reading an SVG document into shapes: the element tree from the XML reader,
// the inherited presentation attributes (as attributes or in `style`),
// transforms, path data (arcs become cubics) and basic shapes, and linear
// gradients and tiled patterns referenced by `url(#id)`.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <iterator>
#include <map>
#include <numbers>
#include <optional>

#include "svg_drawing.hpp"
#include "svg_xml.hpp"
#include "veska/imaging/svg.hpp"

namespace veska::imaging {

namespace svg_detail {
// Defined in svg_raster.cpp.
std::expected<std::vector<std::uint8_t>, SvgError> render(const Drawing& drawing, std::uint32_t width,
                                                          std::uint32_t height, bool mask, quirn::Rgba current_color);
}  // namespace svg_detail

namespace {

using namespace svg_detail;
using quirn::Bounds;
using quirn::Rgba;

constexpr float k_pi = std::numbers::pi_v<float>;
/// Tiles one pattern fill may lay out; each is at least one shape.
constexpr double k_max_pattern_tiles = 65536;

// A cursor over attribute text with SVG's number and separator rules.
class Scanner {
 public:
  // Keeps a view and not a copy: the scanned text must outlive the scanner.
  explicit Scanner(std::string_view text) : m_text(text) {}

  void skip_space() {
    while (m_at < m_text.size() && (m_text[m_at] == ' ' || m_text[m_at] == '\t' || m_text[m_at] == '\n' ||
                                    m_text[m_at] == '\r')) {
      ++m_at;
    }
  }
  // Takes one comma at most, with space on either side. In "1,,2" the second comma stays and makes
  // the next number() fail.
  void skip_separator() {
    skip_space();
    if (m_at < m_text.size() && m_text[m_at] == ',') ++m_at;
    skip_space();
  }
  bool done() {
    skip_space();
    return m_at >= m_text.size();
  }
  // Gives '\0' at the end of the text, so callers can compare the character without checking the
  // length first.
  char peek() const { return m_at < m_text.size() ? m_text[m_at] : '\0'; }
  char take() { return m_at < m_text.size() ? m_text[m_at++] : '\0'; }
  // Looks at one character only; a lone "-" passes here and is then refused by number().
  bool number_ahead() {
    skip_space();
    const char c = peek();
    return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.';
  }
  // Reads one number and the separator after it; on failure only the leading space has been
  // consumed. Numbers may touch where the grammar allows it: "10-5.5.5" gives 10, -5.5 and 0.5.
  std::optional<float> number() {
    skip_space();
    std::size_t start = m_at;
    // std::from_chars does not accept a leading plus sign, so it is stepped over.
    if (start < m_text.size() && m_text[start] == '+') ++start;
    float value = 0;
    const char* first = m_text.data() + start;
    const char* last = m_text.data() + m_text.size();
    const auto result = std::from_chars(first, last, value);
    // std::from_chars also reads "inf" and "nan"; the finite check keeps those out of the
    // geometry.
    if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
    m_at = static_cast<std::size_t>(result.ptr - m_text.data());
    skip_separator();
    return value;
  }
  // An arc flag: a single '0' or '1', which may run into what follows.
  std::optional<bool> flag() {
    skip_space();
    const char c = peek();
    if (c != '0' && c != '1') return std::nullopt;
    // Moves by exactly one character, because flags may be written without a gap: "015" is the
    // flags 0 and 1 followed by the number 5. Reading them with number() would swallow all three.
    ++m_at;
    skip_separator();
    return c == '1';
  }
  std::string_view rest() const { return m_text.substr(m_at); }
  // Clamped to the end, so that rest() never asks for a substring that starts past the text.
  void advance(std::size_t count) { m_at = std::min(m_text.size(), m_at + count); }

 private:
  std::string_view m_text;
  std::size_t m_at = 0;
};

std::string_view trim(std::string_view text) {
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  return text;
}

// A length: a number with an optional "px" or "%" (relative to `percent_of`).
std::optional<float> length(std::string_view text, float percent_of) {
  text = trim(text);
  float value = 0;
  // The plus sign is skipped for the same reason as in Scanner::number().
  const auto result = std::from_chars(text.data() + (text.starts_with('+') ? 1 : 0), text.data() + text.size(), value);
  if (result.ec != std::errc() || !std::isfinite(value)) return std::nullopt;
  // Whatever follows the number must be exactly one of the known units; "12abc" gives no value,
  // not 12.
  const std::string_view unit = text.substr(static_cast<std::size_t>(result.ptr - text.data()));
  if (unit.empty() || unit == "px") return value;
  if (unit == "%") return value / 100 * percent_of;
  // Absolute units are converted at 96 pixels an inch: 72pt, 25.4mm and 1in all come to 96.
  if (unit == "pt") return value * 4 / 3;
  if (unit == "mm") return value * 96 / 25.4f;
  if (unit == "cm") return value * 96 / 2.54f;
  if (unit == "in") return value * 96;
  return std::nullopt;
}

std::optional<Rgba> named_color(std::string_view name) {
  static const std::map<std::string_view, std::uint32_t> k_names = {
      {"black", 0x000000},  {"white", 0xffffff},  {"red", 0xff0000},    {"green", 0x008000}, {"blue", 0x0000ff},
      {"yellow", 0xffff00}, {"gray", 0x808080},   {"grey", 0x808080},   {"silver", 0xc0c0c0}, {"orange", 0xffa500},
      {"purple", 0x800080}, {"lime", 0x00ff00},   {"navy", 0x000080},   {"teal", 0x008080},  {"aqua", 0x00ffff},
      {"fuchsia", 0xff00ff}, {"maroon", 0x800000}, {"olive", 0x808000},
  };
  // The match is exact and case-sensitive; a name outside the table gives no value and the caller
  // picks the fallback.
  const auto found = k_names.find(name);
  if (found == k_names.end()) return std::nullopt;
  const std::uint32_t v = found->second;
  return Rgba{((v >> 16) & 0xff) / 255.0f, ((v >> 8) & 0xff) / 255.0f, (v & 0xff) / 255.0f, 1};
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<Rgba> color(std::string_view text) {
  text = trim(text);
  if (text.starts_with('#')) {
    const std::string_view digits = text.substr(1);
    // Only the three- and six-digit forms are read, which also keeps the loop below within
    // `values`.
    if (digits.size() != 3 && digits.size() != 6) return std::nullopt;
    int values[6];
    for (std::size_t i = 0; i < digits.size(); ++i) {
      values[i] = hex_digit(digits[i]);
      if (values[i] < 0) return std::nullopt;
    }
    if (digits.size() == 3) {
      // Multiplying by 17 doubles the digit: 8 becomes 136, which is 0x88, and f becomes 255.
      return Rgba{values[0] * 17 / 255.0f, values[1] * 17 / 255.0f, values[2] * 17 / 255.0f, 1};
    }
    return Rgba{(values[0] * 16 + values[1]) / 255.0f, (values[2] * 16 + values[3]) / 255.0f,
                (values[4] * 16 + values[5]) / 255.0f, 1};
  }
  if (text.starts_with("rgb(") && text.ends_with(')')) {
    // Cuts the four characters of "rgb(" and the closing bracket. Both were just matched, so the
    // size is at least 5 and the subtraction cannot wrap.
    Scanner scanner(text.substr(4, text.size() - 5));
    float channels[3];
    for (float& channel : channels) {
      const auto value = scanner.number();
      if (!value) return std::nullopt;
      channel = *value;
      // number() stops at the percent sign, so the sign and the comma after it are consumed here.
      // "100%" becomes 255 before the clamp and 1 after the division.
      if (scanner.peek() == '%') {
        channel = channel * 255 / 100;
        scanner.take();
        scanner.skip_separator();
      }
      channel = std::clamp(channel, 0.0f, 255.0f) / 255;
    }
    return Rgba{channels[0], channels[1], channels[2], 1};
  }
  return named_color(text);
}

// Presentation settings that children inherit.
struct Style {
  // Filling defaults to opaque black and stroking to no paint, so a shape without attributes is
  // still drawn.
  Paint fill{Paint::Kind::Color, {0, 0, 0, 1}, 0};
  Paint stroke;
  float fill_opacity = 1;
  float stroke_opacity = 1;
  // Unlike the two opacities above, this one is multiplied down the tree and not replaced: a group
  // at 0.5 holding a shape at 0.5 gives 0.25.
  float opacity = 1;
  FillRule fill_rule = FillRule::NonZero;
  float stroke_width = 1;
  LineCap cap = LineCap::Butt;
  LineJoin join = LineJoin::Miter;
  float miter_limit = 4;
  // Empty until the document sets `color`; resolve() then leaves currentColor for the renderer to
  // fill in.
  std::optional<Rgba> color;
  // Set by `display` or `visibility`. walk() stops at such an element, so its children are not
  // drawn either.
  bool hidden = false;
};

// Reads one element tree into one Drawing. Gradients and patterns are collected before the walk,
// because a shape may refer to a paint server that stands later in the document. The result is
// moved out at the end, so a reader serves a single read().
class DocumentReader {
 public:
  std::expected<Drawing, SvgError> read(const XmlElement& root) {
    if (local_name(root.name) != "svg") return std::unexpected(SvgError{"svg: the root element is not <svg>"});
    collect_gradients(root);
    // Has to follow the complete collection, since a gradient may name one that comes after it.
    resolve_gradient_references();
    collect_patterns(root);

    // The view box, and the intrinsic size from width and height.
    std::optional<Bounds> view_box;
    if (const std::string* box = root.attribute("viewBox")) {
      Scanner scanner(*box);
      float values[4];
      for (float& v : values) {
        const auto n = scanner.number();
        if (!n) return std::unexpected(SvgError{"svg: bad viewBox"});
        v = *n;
      }
      // A box without area would leave no scale from drawing units to pixels.
      if (values[2] <= 0 || values[3] <= 0) return std::unexpected(SvgError{"svg: empty viewBox"});
      view_box = Bounds{{values[0], values[1]}, {values[2], values[3]}};
    }
    // Without a view box the fallback size is 100 x 100. It also stands in when width or height is
    // missing, unreadable or a percentage, as there is no surrounding page to measure against.
    const float default_width = view_box ? view_box->size.width : 100;
    const float default_height = view_box ? view_box->size.height : 100;
    float width = default_width, height = default_height;
    if (const std::string* w = root.attribute("width"); w && !trim(*w).ends_with('%')) {
      width = length(*w, default_width).value_or(default_width);
    }
    if (const std::string* h = root.attribute("height"); h && !trim(*h).ends_with('%')) {
      height = length(*h, default_height).value_or(default_height);
    }
    // The negated form also refuses NaN.
    if (!(width > 0) || !(height > 0)) return std::unexpected(SvgError{"svg: empty size"});
    m_drawing.size = {width, height};
    // Without a viewBox the drawing's units are its pixels, starting at the origin.
    m_drawing.view_box = view_box.value_or(Bounds{{0, 0}, {width, height}});
    // The walk below measures percentages against the view box, not the pixel size: with a view
    // box 24 wide, width="50%" on a rect is 12.
    m_percent_base = m_drawing.view_box.size;
    if (const std::string* aspect = root.attribute("preserveAspectRatio")) {
      m_drawing.stretch = trim(*aspect) == "none";
    }

    Style style;
    if (auto walked = walk(root, style, Affine{}); !walked) return std::unexpected(walked.error());
    return std::move(m_drawing);
  }

 private:
  // Drops a namespace prefix, so "svg:rect" is handled like "rect".
  static std::string_view local_name(std::string_view name) {
    const std::size_t colon = name.find(':');
    return colon == std::string_view::npos ? name : name.substr(colon + 1);
  }

  // Every attribute and every `style` declaration of an element, the latter
  // winning.
  // A few entries an element: a flat list, later entries winning.
  struct Properties {
    // Views into the element's own strings: the element must stay alive and unchanged while the
    // list is used.
    std::vector<std::pair<std::string_view, std::string_view>> entries;
    std::vector<std::string> owned;

    void set(std::string_view key, std::string_view value) { entries.emplace_back(key, value); }
    // find() reports a missing key as a null pointer, and this gives callers the same value to
    // compare with, as they would with a map.
    const std::pair<std::string_view, std::string_view>* end() const { return nullptr; }
    const std::pair<std::string_view, std::string_view>* find(std::string_view key) const {
      // Searched from the back, so that an entry from `style`, which is added after the
      // attributes, hides an attribute of the same name.
      for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        if (it->first == key) return &*it;
      }
      return nullptr;
    }
  };

  static Properties properties(const XmlElement& element) {
    Properties out;
    out.entries.reserve(element.attributes.size() + 4);
    // Attributes go in first; the order of the two steps is what gives `style` its precedence.
    for (const auto& [key, value] : element.attributes) out.set(key, value);
    if (const std::string* style = element.attribute("style")) {
      std::string_view rest = *style;
      while (!rest.empty()) {
        const std::size_t end = rest.find(';');
        const std::string_view declaration = rest.substr(0, end);
        // The last declaration may lack its semicolon. The rest then becomes empty, which ends the
        // loop.
        rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
        const std::size_t colon = declaration.find(':');
        // A piece without a colon, such as the empty one in "fill:red;;", is skipped and the
        // others still count.
        if (colon == std::string_view::npos) continue;
        out.set(trim(declaration.substr(0, colon)), trim(declaration.substr(colon + 1)));
      }
    }
    return out;
  }

  // A pattern's tile: where the tiling starts, the tile's size and the
  // content drawn in each tile. Nested patterns are not followed.
  struct PatternTile {
    // Points into the tree given to read(), which must outlive the walk because the content is
    // read again for each fill.
    const XmlElement* element = nullptr;
    float x = 0, y = 0, width = 0, height = 0;
    bool bounding_box_units = true;
  };

  void collect_patterns(const XmlElement& element) {
    if (local_name(element.name) == "pattern") {
      PatternTile tile;
      tile.element = &element;
      if (const std::string* units = element.attribute("patternUnits")) {
        // Bounding-box units are the default: x, y, width and height are then fractions of the
        // filled shape, and lay_out_pattern() turns them into lengths.
        tile.bounding_box_units = trim(*units) != "userSpaceOnUse";
      }
      const float base_w = tile.bounding_box_units ? 1 : m_percent_base.width;
      const float base_h = tile.bounding_box_units ? 1 : m_percent_base.height;
      tile.x = attribute_length(element, "x", base_w);
      tile.y = attribute_length(element, "y", base_h);
      tile.width = attribute_length(element, "width", base_w);
      tile.height = attribute_length(element, "height", base_h);
      const std::size_t index = m_patterns.size();
      m_patterns.push_back(tile);
      // The first element with an id keeps it, because emplace leaves an existing key alone. The
      // pattern is stored either way, but only one with an id can be found by a fill.
      if (const std::string* id = element.attribute("id")) m_pattern_ids.emplace(*id, index);
      return;
    }
    for (const XmlElement& child : element.children) collect_patterns(child);
  }

  // The tiles of pattern `index` over a shape's bounds, each tile's content
  // drawn as shapes of their own at the shape's opacity. Tiles are not
  // clipped to the shape's outline (exact for rectangles, the usual case).
  std::expected<void, SvgError> lay_out_pattern(std::size_t index, const Bounds& bounds, const Affine& transform,
                                                float opacity) {
    // A copy, because the fractions are turned into lengths below and the stored tile is needed
    // unchanged for the next shape.
    PatternTile tile = m_patterns[index];
    if (tile.bounding_box_units) {
      tile.x = bounds.left() + tile.x * bounds.size.width;
      tile.y = bounds.top() + tile.y * bounds.size.height;
      tile.width *= bounds.size.width;
      tile.height *= bounds.size.height;
    }
    // A tile without area would divide by zero below. Such a pattern draws nothing and is not an
    // error; the negated tests cover NaN as well.
    if (!(tile.width > 0) || !(tile.height > 0) || opacity <= 0 || !std::isfinite(tile.x) || !std::isfinite(tile.y)) {
      return {};
    }
    // Finds the tiles that touch the bounds. For a shape from 10 to 50 with tiles 16 wide starting
    // at 0, the first column is 0 and the count is ceil(50 / 16) = 4, so tiles stand at 0, 16, 32
    // and 48. The column is negative when the shape begins left of the tile's origin.
    const double first_column = std::floor((bounds.left() - tile.x) / tile.width);
    const double first_row = std::floor((bounds.top() - tile.y) / tile.height);
    const double columns = std::ceil((bounds.right() - tile.x) / tile.width) - first_column;
    const double rows = std::ceil((bounds.bottom() - tile.y) / tile.height) - first_row;
    // The counts stay in double, so a minute tile gives a huge number that is refused here and
    // cannot overflow an integer. A NaN count fails the comparison too.
    if (!(columns * rows <= k_max_pattern_tiles)) return std::unexpected(SvgError{"svg: too many pattern tiles"});
    Style content;
    // The content starts from default style and takes only the opacity of the filled shape. It
    // does not inherit fill, stroke or colour from the shape or from the pattern's parents.
    content.opacity = opacity;
    // The content is read once, in the tile's own space; each tile is a
    // copy of its shapes moved to the tile's place.
    const std::size_t first_shape = m_drawing.shapes.size();
    // While this is above zero, walk() drops pattern fills, so a pattern whose content is filled
    // with itself cannot recurse forever. The error path below has to undo the count as well.
    ++m_pattern_depth;
    for (const XmlElement& child : tile.element->children) {
      if (auto walked = walk(child, content, Affine{}); !walked) {
        --m_pattern_depth;
        return walked;
      }
    }
    --m_pattern_depth;
    // walk() appends to the drawing's own list, so the content is taken back out of its tail
    // before the copies go in. `first_shape` marks where it starts; what was there earlier stays
    // untouched.
    const std::vector<Shape> shapes(std::make_move_iterator(m_drawing.shapes.begin() + static_cast<std::ptrdiff_t>(first_shape)),
                                    std::make_move_iterator(m_drawing.shapes.end()));
    m_drawing.shapes.resize(first_shape);
    if (shapes.empty()) return {};
    for (double row = 0; row < rows; ++row) {
      for (double column = 0; column < columns; ++column) {
        // Each place is computed from the tile's origin and not by adding up widths, so rounding
        // errors do not pile up across a long row.
        const Affine offset{1, 0, 0, 1, static_cast<float>(tile.x + (first_column + column) * tile.width),
                            static_cast<float>(tile.y + (first_row + row) * tile.height)};
        // `a.after(b)` applies b first: a point moves to its tile and then through the filled
        // shape's transform. Swapping the two would lay the tiles out along untransformed axes.
        const Affine placed = transform.after(offset);
        for (const Shape& shape : shapes) {
          Shape copy = shape;
          copy.transform = placed.after(shape.transform);
          m_drawing.shapes.push_back(std::move(copy));
        }
      }
    }
    return {};
  }

  void collect_gradients(const XmlElement& element) {
    if (local_name(element.name) == "linearGradient") {
      LinearGradient gradient;
      const auto props = properties(element);
      auto coordinate = [&](const char* key, float fallback) {
        // Reads both forms on the same scale: "50%" and "0.5" come out as 0.5. A missing or
        // unreadable coordinate takes the fallback, which gives a gradient from left to right.
        const auto found = props.find(key);
        if (found == props.end()) return fallback;
        const std::string_view text = trim(found->second);
        if (text.ends_with('%')) return length(text, 1).value_or(fallback);
        return length(text, 1).value_or(fallback);
      };
      gradient.x1 = coordinate("x1", 0);
      gradient.y1 = coordinate("y1", 0);
      gradient.x2 = coordinate("x2", 1);
      gradient.y2 = coordinate("y2", 0);
      if (const auto units = props.find("gradientUnits"); units != props.end()) {
        gradient.user_space = trim(units->second) == "userSpaceOnUse";
        if (gradient.user_space && props.find("x2") == props.end()) gradient.x2 = m_percent_base.width;
      }
      if (const auto transform = props.find("gradientTransform"); transform != props.end()) {
        // A bad transform here falls back to the identity, whereas on a drawn element walk() makes
        // it an error for the whole document.
        gradient.transform = parse_transform(transform->second).value_or(Affine{});
      }
      for (const XmlElement& child : element.children) {
        if (local_name(child.name) != "stop") continue;
        const auto stop_props = properties(child);
        GradientStop stop;
        if (const auto offset = stop_props.find("offset"); offset != stop_props.end()) {
          stop.offset = std::clamp(length(offset->second, 1).value_or(0), 0.0f, 1.0f);
        }
        stop.color = {0, 0, 0, 1};
        if (const auto c = stop_props.find("stop-color"); c != stop_props.end()) {
          stop.color = color(c->second).value_or(stop.color);
        }
        if (const auto o = stop_props.find("stop-opacity"); o != stop_props.end()) {
          // Opacity goes into the alpha of the stop, so it must be set after stop-color, which
          // replaces the whole colour with an opaque one.
          stop.color.a = std::clamp(length(o->second, 1).value_or(1), 0.0f, 1.0f);
        }
        // Offsets never go backwards.
        if (!gradient.stops.empty()) stop.offset = std::max(stop.offset, gradient.stops.back().offset);
        gradient.stops.push_back(stop);
      }
      std::string reference;
      for (const char* key : {"href", "xlink:href"}) {
        if (const auto href = props.find(key); href != props.end() && href->second.starts_with('#')) {
          reference = std::string(href->second.substr(1));
        }
      }
      // Gradients and references grow together: entry i of m_references belongs to gradient i. An
      // entry is added even when nothing is referenced, otherwise the indices would drift apart.
      const std::size_t index = m_drawing.gradients.size();
      m_drawing.gradients.push_back(std::move(gradient));
      m_references.push_back(std::move(reference));
      if (const std::string* id = element.attribute("id")) m_gradient_ids.emplace(*id, index);
    }
    for (const XmlElement& child : element.children) collect_gradients(child);
  }

  // A gradient without stops of its own takes those of the one it names.
  void resolve_gradient_references() {
    for (std::size_t i = 0; i < m_drawing.gradients.size(); ++i) {
      std::size_t current = i;
      // Follows a chain until stops turn up: if a names b and b names c, which has them, a takes
      // them on the second hop. The limit of 8 ends a loop of gradients that name one another.
      // Only stops are taken over, not coordinates or units.
      for (int hops = 0; hops < 8 && m_drawing.gradients[i].stops.empty(); ++hops) {
        const auto found = m_gradient_ids.find(m_references[current]);
        if (found == m_gradient_ids.end()) break;
        current = found->second;
        m_drawing.gradients[i].stops = m_drawing.gradients[current].stops;
      }
    }
  }

  // An empty Paint means "draw nothing", while no value means the text could not be read and lets
  // the caller keep the inherited paint. A word such as "inherit" takes the second way.
  std::optional<Paint> paint(std::string_view text) const {
    text = trim(text);
    if (text == "none" || text == "transparent") return Paint{};
    if (text == "currentColor") return Paint{Paint::Kind::CurrentColor, {}, 0};
    if (text.starts_with("url(")) {
      const std::size_t close = text.find(')');
      if (close == std::string_view::npos) return std::nullopt;
      std::string_view id = trim(text.substr(4, close - 4));
      if (id.starts_with('#')) id.remove_prefix(1);
      const auto found = m_gradient_ids.find(std::string(id));
      // A gradient that still has no stops counts as missing, so the fallback after the reference
      // applies.
      if (found != m_gradient_ids.end() && !m_drawing.gradients[found->second].stops.empty()) {
        return Paint{Paint::Kind::Gradient, {}, found->second};
      }
      if (const auto tile = m_pattern_ids.find(id); tile != m_pattern_ids.end()) {
        // The last field holds the gradient's or the pattern's index, depending on the kind;
        // walk() reads the pattern index back from there.
        return Paint{Paint::Kind::Pattern, {}, tile->second};
      }
      // A missing paint server falls back to what follows the reference.
      const std::string_view fallback = trim(text.substr(close + 1));
      if (fallback.empty()) return Paint{};
      // For "url(#gone) red" this reads "red". The fallback is always shorter than the text, so
      // the recursion ends.
      return paint(fallback);
    }
    if (const auto c = color(text)) return Paint{Paint::Kind::Color, *c, 0};
    return std::nullopt;
  }

  // Reads a list of transform functions. One unknown name, wrong argument count or missing bracket
  // fails the whole list; half a transform is never returned.
  static std::optional<Affine> parse_transform(std::string_view text) {
    Affine result;
    Scanner scanner(text);
    while (!scanner.done()) {
      std::string_view rest = scanner.rest();
      const std::size_t open = rest.find('(');
      if (open == std::string_view::npos) return std::nullopt;
      const std::string_view name = trim(rest.substr(0, open));
      scanner.advance(open + 1);
      float args[6];
      int count = 0;
      // Stops after six numbers to stay within `args`. A seventh is then found where the closing
      // bracket should be, and the list is refused.
      while (count < 6 && scanner.number_ahead()) {
        const auto n = scanner.number();
        if (!n) return std::nullopt;
        args[count++] = *n;
      }
      scanner.skip_space();
      if (scanner.take() != ')') return std::nullopt;
      scanner.skip_separator();
      Affine step;
      if (name == "matrix" && count == 6) {
        step = {args[0], args[1], args[2], args[3], args[4], args[5]};
      } else if (name == "translate" && (count == 1 || count == 2)) {
        step.e = args[0];
        step.f = count == 2 ? args[1] : 0;
      } else if (name == "scale" && (count == 1 || count == 2)) {
        step.a = args[0];
        step.d = count == 2 ? args[1] : args[0];
      } else if (name == "rotate" && (count == 1 || count == 3)) {
        const float angle = args[0] * k_pi / 180;
        const Affine rotation{std::cos(angle), std::sin(angle), -std::sin(angle), std::cos(angle), 0, 0};
        if (count == 3) {
          // Moves the centre to the origin, turns, and moves it back; the rightmost step acts
          // first. With rotate(90 10 10) the point (20, 10) goes to (10, 0), then (0, 10), and
          // ends at (10, 20).
          step = Affine{1, 0, 0, 1, args[1], args[2]}.after(rotation).after(Affine{1, 0, 0, 1, -args[1], -args[2]});
        } else {
          step = rotation;
        }
      } else if (name == "skewX" && count == 1) {
        step.c = std::tan(args[0] * k_pi / 180);
      } else if (name == "skewY" && count == 1) {
        step.b = std::tan(args[0] * k_pi / 180);
      } else {
        return std::nullopt;
      }
      // The function written last acts on a point first: under "translate(10) scale(2)" x = 1
      // becomes 2 and then 12.
      result = result.after(step);
    }
    return result;
  }

  // Lays an element's own settings over those it inherited. Properties that are absent leave the
  // style as it is, and unreadable fill, stroke and stroke-width values do the same.
  void apply_style(const Properties& props, Style& style) const {
    auto get = [&](std::string_view key) -> const std::string_view* {
      const auto found = props.find(key);
      return found == props.end() ? nullptr : &found->second;
    };
    auto unit = [](std::string_view text, float fallback) {
      // Takes "50%" and "0.5" alike and keeps the result between 0 and 1.
      return std::clamp(length(text, 1).value_or(fallback), 0.0f, 1.0f);
    };
    if (const auto* v = get("color")) {
      if (const auto c = color(*v)) style.color = *c;
    }
    if (const auto* v = get("fill")) style.fill = paint(*v).value_or(style.fill);
    if (const auto* v = get("stroke")) style.stroke = paint(*v).value_or(style.stroke);
    if (const auto* v = get("fill-opacity")) style.fill_opacity = unit(*v, 1);
    if (const auto* v = get("stroke-opacity")) style.stroke_opacity = unit(*v, 1);
    // Multiplied, because `style` already carries the product of the ancestors' opacities.
    if (const auto* v = get("opacity")) style.opacity *= unit(*v, 1);
    if (const auto* v = get("fill-rule")) style.fill_rule = trim(*v) == "evenodd" ? FillRule::EvenOdd : FillRule::NonZero;
    if (const auto* v = get("stroke-width")) {
      // Percentages with no direction of their own use the root mean square of width and height:
      // for 30 x 40 that is 50 / 1.414 = 35.36, so a width of 10% is about 3.54.
      const float diagonal = std::hypot(m_percent_base.width, m_percent_base.height) / std::numbers::sqrt2_v<float>;
      style.stroke_width = std::max(0.0f, length(*v, diagonal).value_or(style.stroke_width));
    }
    if (const auto* v = get("stroke-linecap")) {
      const std::string_view cap = trim(*v);
      style.cap = cap == "round" ? LineCap::Round : cap == "square" ? LineCap::Square : LineCap::Butt;
    }
    if (const auto* v = get("stroke-linejoin")) {
      const std::string_view join = trim(*v);
      style.join = join == "round" ? LineJoin::Round : join == "bevel" ? LineJoin::Bevel : LineJoin::Miter;
    }
    // The limit never drops below 1, the smallest ratio of miter length to stroke width that a
    // join can have.
    if (const auto* v = get("stroke-miterlimit")) style.miter_limit = std::max(1.0f, length(*v, 1).value_or(4));
    if (const auto* v = get("display"); v && trim(*v) == "none") style.hidden = true;
    if (const auto* v = get("visibility"); v && (trim(*v) == "hidden" || trim(*v) == "collapse")) style.hidden = true;
  }

  // A missing attribute and an unreadable one both count as 0.
  float attribute_length(const XmlElement& element, const char* key, float percent_of) const {
    const std::string* text = element.attribute(key);
    return text == nullptr ? 0 : length(*text, percent_of).value_or(0);
  }

  // Style and transform are passed by value, so what one element changes reaches its children but
  // not its siblings.
  std::expected<void, SvgError> walk(const XmlElement& element, Style style, Affine transform) {
    const std::string_view name = local_name(element.name);
    const auto props = properties(element);
    apply_style(props, style);
    if (style.hidden) return {};
    if (const auto t = props.find("transform"); t != props.end() && name != "svg") {
      const auto parsed = parse_transform(t->second);
      if (!parsed) return std::unexpected(SvgError{"svg: bad transform \"" + std::string(t->second) + "\""});
      // The parent's transform stays outermost: the element's own one acts on its points first.
      transform = transform.after(*parsed);
    }
    // A pattern's content is drawn only where a fill names it.
    if (name == "pattern") return {};
    if (name == "svg" || name == "g" || name == "a") {
      for (const XmlElement& child : element.children) {
        if (auto walked = walk(child, style, transform); !walked) return walked;
      }
      return {};
    }
    std::vector<PathOp> path;
    // Element names that shape_path() does not know leave the path empty and end here, without a
    // look at their children. That is why shapes inside <defs> are not drawn in place.
    if (auto built = shape_path(element, name, path); !built) return built;
    if (path.empty()) return {};
    Shape shape;
    shape.path = std::move(path);
    shape.transform = transform;
    // The bounds are in the element's own units, before the transform, which is the space in which
    // a pattern's tiles are laid out.
    shape.bounds = path_bounds(shape.path);
    // Lines and polylines are never filled.
    shape.fill = name == "line" ? Paint{} : resolve(style.fill, style);
    shape.stroke = resolve(style.stroke, style);
    // The accumulated opacity is folded into each shape here, for its fill and its stroke apart;
    // the shape carries no separate group opacity.
    shape.fill_opacity = style.fill_opacity * style.opacity;
    shape.stroke_opacity = style.stroke_opacity * style.opacity;
    shape.fill_rule = style.fill_rule;
    shape.stroke_width = style.stroke_width;
    shape.cap = style.cap;
    shape.join = style.join;
    shape.miter_limit = style.miter_limit;
    // Patterns inside a pattern's own content, and pattern strokes, are not drawn.
    if (shape.stroke.kind == Paint::Kind::Pattern) shape.stroke = Paint{};
    if (shape.fill.kind == Paint::Kind::Pattern) {
      const std::size_t pattern = shape.fill.gradient;
      // The tiles stand in for the fill, so the shape itself keeps only its stroke.
      shape.fill = Paint{};
      if (m_pattern_depth == 0) {
        // The tiles are added before the shape, so its stroke follows them in the drawing's list.
        if (auto laid = lay_out_pattern(pattern, shape.bounds, shape.transform, shape.fill_opacity); !laid) return laid;
      }
    }
    // With neither fill nor stroke there is nothing to draw. Tiles already laid out for a pattern
    // fill stay in the list.
    if (shape.fill.kind == Paint::Kind::None && (shape.stroke.kind == Paint::Kind::None || shape.stroke_width <= 0)) {
      return {};
    }
    m_drawing.shapes.push_back(std::move(shape));
    return {};
  }

  // currentColor takes the `color` property when the document sets one.
  static Paint resolve(Paint paint, const Style& style) {
    if (paint.kind == Paint::Kind::CurrentColor && style.color) return Paint{Paint::Kind::Color, *style.color, 0};
    return paint;
  }

  static Bounds path_bounds(const std::vector<PathOp>& path) {
    float x0 = INFINITY, y0 = INFINITY, x1 = -INFINITY, y1 = -INFINITY;
    for (const PathOp& op : path) {
      // A cubic uses three points, a close none, and a move or line one; the unused slots hold
      // zeros that would wrongly stretch the bounds to the origin. Control points are counted as
      // well, so the box can exceed the curve: with ends at y = 0 and both controls at y = 10, the
      // curve reaches 7.5 but the box is 10 high.
      const int count = op.kind == PathOp::Kind::Cubic ? 3 : op.kind == PathOp::Kind::Close ? 0 : 1;
      for (int i = 0; i < count; ++i) {
        x0 = std::min(x0, op.points[i].x);
        y0 = std::min(y0, op.points[i].y);
        x1 = std::max(x1, op.points[i].x);
        y1 = std::max(y1, op.points[i].y);
      }
    }
    // Only true when no point was seen, as with an empty path; the infinities must not reach the
    // size.
    if (x0 > x1) return {};
    return {{x0, y0}, {x1 - x0, y1 - y0}};
  }

  // Appends the outline to `path`. Shapes without area leave it empty, which walk() takes as
  // nothing to draw; malformed path data is the one case reported as an error.
  std::expected<void, SvgError> shape_path(const XmlElement& element, std::string_view name,
                                           std::vector<PathOp>& path) const {
    const float w = m_percent_base.width, h = m_percent_base.height;
    PathWriter out{path};
    if (name == "path") {
      const std::string* d = element.attribute("d");
      if (d != nullptr && !parse_path(*d, out)) {
        return std::unexpected(SvgError{"svg: bad path data"});
      }
    } else if (name == "rect") {
      const float x = attribute_length(element, "x", w), y = attribute_length(element, "y", h);
      const float width = attribute_length(element, "width", w), height = attribute_length(element, "height", h);
      if (width <= 0 || height <= 0) return {};
      const bool has_rx = element.attribute("rx") != nullptr, has_ry = element.attribute("ry") != nullptr;
      float rx = attribute_length(element, "rx", w), ry = attribute_length(element, "ry", h);
      // A single given radius serves both axes; if neither is given both are 0 and the corners are
      // square.
      if (!has_rx) rx = ry;
      if (!has_ry) ry = rx;
      // Radii stop at half the side, so opposite corners meet but do not overlap: rx="30" on a
      // rect 20 wide becomes 10.
      rx = std::clamp(rx, 0.0f, width / 2);
      ry = std::clamp(ry, 0.0f, height / 2);
      if (rx <= 0 || ry <= 0) {
        out.move({x, y});
        out.line({x + width, y});
        out.line({x + width, y + height});
        out.line({x, y + height});
        out.close();
      } else {
        // Starts after the top left corner and goes round by the top, right, bottom and left
        // sides, with a quarter arc at each corner.
        out.move({x + rx, y});
        out.line({x + width - rx, y});
        out.arc({rx, ry}, 0, false, true, {x + width, y + ry});
        out.line({x + width, y + height - ry});
        out.arc({rx, ry}, 0, false, true, {x + width - rx, y + height});
        out.line({x + rx, y + height});
        out.arc({rx, ry}, 0, false, true, {x, y + height - ry});
        out.line({x, y + ry});
        out.arc({rx, ry}, 0, false, true, {x + rx, y});
        out.close();
      }
    } else if (name == "circle" || name == "ellipse") {
      const float cx = attribute_length(element, "cx", w), cy = attribute_length(element, "cy", h);
      float rx, ry;
      if (name == "circle") {
        // A radius has no axis, so its percentage uses the same diagonal measure as stroke widths.
        rx = ry = attribute_length(element, "r", std::hypot(w, h) / std::numbers::sqrt2_v<float>);
      } else {
        rx = attribute_length(element, "rx", w);
        ry = attribute_length(element, "ry", h);
      }
      if (rx <= 0 || ry <= 0) return {};
      // Four quarter arcs, because an arc that ends where it starts draws nothing, so a full turn
      // cannot be written as one.
      out.move({cx + rx, cy});
      out.arc({rx, ry}, 0, false, true, {cx, cy + ry});
      out.arc({rx, ry}, 0, false, true, {cx - rx, cy});
      out.arc({rx, ry}, 0, false, true, {cx, cy - ry});
      out.arc({rx, ry}, 0, false, true, {cx + rx, cy});
      out.close();
    } else if (name == "line") {
      out.move({attribute_length(element, "x1", w), attribute_length(element, "y1", h)});
      out.line({attribute_length(element, "x2", w), attribute_length(element, "y2", h)});
    } else if (name == "polyline" || name == "polygon") {
      const std::string* points = element.attribute("points");
      if (points == nullptr) return {};
      Scanner scanner(*points);
      bool first = true;
      while (scanner.number_ahead()) {
        const auto x = scanner.number();
        const auto y = scanner.number();
        if (!x || !y) break;  // an odd coordinate ends the list, as browsers do
        if (first) {
          out.move({*x, *y});
        } else {
          out.line({*x, *y});
        }
        first = false;
      }
      // Without a first point there is no outline to close, and the path must stay empty.
      if (name == "polygon" && !first) out.close();
    }
    return {};
  }

  // Writes path commands in absolute coordinates, with arcs as cubics.
  struct PathWriter {
    std::vector<PathOp>& ops;
    Point current{};
    // Where the current subpath began; close() goes back to it.
    Point start{};

    void move(Point p) {
      ops.push_back({PathOp::Kind::Move, {p, {}, {}}});
      current = start = p;
    }
    void line(Point p) {
      ops.push_back({PathOp::Kind::Line, {p, {}, {}}});
      current = p;
    }
    void cubic(Point a, Point b, Point p) {
      ops.push_back({PathOp::Kind::Cubic, {a, b, p}});
      current = p;
    }
    void close() {
      ops.push_back({PathOp::Kind::Close, {}});
      // Without this a relative command after "z" would be measured from the last drawn point and
      // not from the subpath's start.
      current = start;
    }
    // The endpoint arc of SVG, converted to its centre form and split into
    // pieces of at most a quarter turn, each one cubic.
    void arc(Point radii, float rotation_degrees, bool large, bool sweep, Point to) {
      const Point from = current;
      float rx = std::fabs(radii.x), ry = std::fabs(radii.y);
      if (from == to) return;
      // An ellipse with a zero radius is flat, so the arc becomes a straight line; this also keeps
      // the divisions below defined.
      if (rx == 0 || ry == 0) {
        line(to);
        return;
      }
      const float phi = rotation_degrees * k_pi / 180;
      const float cos_phi = std::cos(phi), sin_phi = std::sin(phi);
      const float dx = (from.x - to.x) / 2, dy = (from.y - to.y) / 2;
      // Half the chord, turned into the ellipse's own axes, so that the centre can be found as if
      // there were no rotation.
      const float x1 = cos_phi * dx + sin_phi * dy, y1 = -sin_phi * dx + cos_phi * dy;
      const float lambda = (x1 * x1) / (rx * rx) + (y1 * y1) / (ry * ry);
      // Radii too small to span the two ends are enlarged until they just do. From (0, 0) to (10,
      // 0) with radii of 2, lambda is 25 / 4 = 6.25 and its root 2.5, so the radii become 5 and
      // the arc a half circle.
      if (lambda > 1) {
        rx *= std::sqrt(lambda);
        ry *= std::sqrt(lambda);
      }
      const float numerator = rx * rx * ry * ry - rx * rx * y1 * y1 - ry * ry * x1 * x1;
      const float denominator = rx * rx * y1 * y1 + ry * ry * x1 * x1;
      // After such scaling the numerator should be 0, but rounding can push it slightly below; the
      // clamp keeps a negative value from the square root.
      float factor = denominator == 0 ? 0 : std::sqrt(std::max(0.0f, numerator / denominator));
      // Two ellipses of this size pass through both ends; the sign chooses the centre that fits
      // the two flags.
      if (large == sweep) factor = -factor;
      const float cx1 = factor * rx * y1 / ry, cy1 = -factor * ry * x1 / rx;
      const float cx = cos_phi * cx1 - sin_phi * cy1 + (from.x + to.x) / 2;
      const float cy = sin_phi * cx1 + cos_phi * cy1 + (from.y + to.y) / 2;
      auto angle = [](float ux, float uy, float vx, float vy) {
        return std::atan2(ux * vy - uy * vx, ux * vx + uy * vy);
      };
      const float theta = angle(1, 0, (x1 - cx1) / rx, (y1 - cy1) / ry);
      // The signed turn from start to end lies within half a turn either way. The next two lines
      // add or take off a full turn to match the asked direction: -90 degrees with `sweep` set
      // becomes 270.
      float delta = angle((x1 - cx1) / rx, (y1 - cy1) / ry, (-x1 - cx1) / rx, (-y1 - cy1) / ry);
      if (!sweep && delta > 0) delta -= 2 * k_pi;
      if (sweep && delta < 0) delta += 2 * k_pi;
      // The small subtraction absorbs rounding, so a quarter turn that comes out as 1.0000001
      // stays one piece and not two. A tiny arc still gets one.
      const int pieces = std::max(1, static_cast<int>(std::ceil(std::fabs(delta) / (k_pi / 2) - 1e-4f)));
      const float step = delta / static_cast<float>(pieces);
      // Length of the handles relative to the derivative. For a quarter turn it is 4/3 * tan(22.5
      // degrees), about 0.5523. A negative step makes it negative, which points the handles the
      // other way.
      const float k = 4.0f / 3.0f * std::tan(step / 4);
      auto on_ellipse = [&](float t) {
        return Point{cx + rx * std::cos(t) * cos_phi - ry * std::sin(t) * sin_phi,
                     cy + rx * std::cos(t) * sin_phi + ry * std::sin(t) * cos_phi};
      };
      auto derivative = [&](float t) {
        return Point{-rx * std::sin(t) * cos_phi - ry * std::cos(t) * sin_phi,
                     -rx * std::sin(t) * sin_phi + ry * std::cos(t) * cos_phi};
      };
      float t = theta;
      for (int i = 0; i < pieces; ++i) {
        const float t2 = t + step;
        // The last piece ends on the exact target, not on a computed point, so the next segment
        // and a closing line join without a gap.
        const Point p1 = on_ellipse(t), p2 = i == pieces - 1 ? to : on_ellipse(t2);
        cubic(p1 + derivative(t) * k, p2 - derivative(t2) * k, p2);
        t = t2;
      }
    }
  };

  // Turns path data into commands on `out` and returns false at the first error. Commands written
  // up to then remain in `out`, but the caller gives up on the document.
  static bool parse_path(std::string_view d, PathWriter& out) {
    Scanner scanner(d);
    char command = '\0';
    Point last_control{};
    char previous = '\0';
    bool started = false;
    while (!scanner.done()) {
      // A number where a command could stand repeats the last command: "L 1 1 2 2" draws two
      // lines. At the very start there is nothing to repeat, so the data is refused.
      if (!scanner.number_ahead()) {
        command = scanner.take();
        if (std::string_view("MmLlHhVvCcSsQqTtAaZz").find(command) == std::string_view::npos) return false;
      } else if (command == '\0') {
        return false;
      }
      const bool relative = command >= 'a' && command <= 'z';
      // Taken once for each segment, so all the points of a relative curve are measured from where
      // it starts, not from one another.
      const Point base = relative ? out.current : Point{};
      auto point = [&](Point& p) {
        const auto x = scanner.number();
        const auto y = scanner.number();
        if (!x || !y) return false;
        p = Point{*x, *y} + base;
        return true;
      };
      const char upper = static_cast<char>(relative ? command - 32 : command);
      // Drawing and curve commands need a current point, which the first move supplies. Closing
      // before any move is let through.
      if (upper != 'M' && upper != 'Z' && !started) return false;
      switch (upper) {
        case 'M': {
          Point p;
          if (!point(p)) return false;
          out.move(p);
          started = true;
          // Further pairs are implicit line-tos.
          command = relative ? 'l' : 'L';
          break;
        }
        case 'L': {
          Point p;
          if (!point(p)) return false;
          out.line(p);
          break;
        }
        case 'H': {
          const auto x = scanner.number();
          if (!x) return false;
          // One axis only: base.x is 0 for the absolute form, and y stays where it is.
          out.line({*x + base.x, out.current.y});
          break;
        }
        case 'V': {
          const auto y = scanner.number();
          if (!y) return false;
          out.line({out.current.x, *y + base.y});
          break;
        }
        case 'C': {
          Point a, b, p;
          if (!point(a) || !point(b) || !point(p)) return false;
          out.cubic(a, b, p);
          last_control = b;
          break;
        }
        case 'S': {
          Point b, p;
          if (!point(b) || !point(p)) return false;
          // The first control mirrors the last one through the current point: at (10, 0) after a
          // control at (8, 3) it is (12, -3). That holds only after another cubic; otherwise the
          // current point itself is used, since `last_control` would belong to something else.
          const Point a = (previous == 'C' || previous == 'S') ? out.current * 2 - last_control : out.current;
          out.cubic(a, b, p);
          last_control = b;
          break;
        }
        case 'Q': {
          Point c, p;
          if (!point(c) || !point(p)) return false;
          const Point from = out.current;
          // A quadratic as an equal cubic, each control two thirds of the way to the single one.
          // From (0, 0) by (3, 6) to (6, 0) the controls are (2, 4) and (4, 4).
          out.cubic(from + (c - from) * (2.0f / 3), p + (c - p) * (2.0f / 3), p);
          // Keeps the quadratic control and not the cubic ones, because a following T mirrors this
          // point.
          last_control = c;
          break;
        }
        case 'T': {
          Point p;
          if (!point(p)) return false;
          const Point from = out.current;
          const Point c = (previous == 'Q' || previous == 'T') ? from * 2 - last_control : from;
          out.cubic(from + (c - from) * (2.0f / 3), p + (c - p) * (2.0f / 3), p);
          // The mirrored point is stored too, so a run of T commands keeps alternating from one to
          // the next.
          last_control = c;
          break;
        }
        case 'A': {
          const auto rx = scanner.number();
          const auto ry = scanner.number();
          const auto rotation = scanner.number();
          const auto large = scanner.flag();
          const auto sweep = scanner.flag();
          Point p;
          // All parts are checked together; the reads above stop moving at the first one that
          // fails, so the arc is refused as a whole.
          if (!rx || !ry || !rotation || !large || !sweep || !point(p)) return false;
          out.arc({*rx, *ry}, *rotation, *large, *sweep, p);
          break;
        }
        case 'Z':
          out.close();
          break;
      }
      // Holds the command just drawn, not the one implied for the next pair; S and T rely on it to
      // tell whether `last_control` applies.
      previous = upper;
      // Closing takes no numbers, so a number after it would repeat it without ever moving the
      // scanner and the loop would not end.
      if (upper == 'Z' && scanner.number_ahead()) return false;
    }
    return true;
  }

  Drawing m_drawing;
  // Index into m_drawing.gradients. The transparent comparison lets a string_view be looked up
  // without building a string.
  std::map<std::string, std::size_t, std::less<>> m_gradient_ids;
  std::vector<std::string> m_references;
  std::vector<PatternTile> m_patterns;
  std::map<std::string, std::size_t, std::less<>> m_pattern_ids;
  int m_pattern_depth = 0;
  // What percentages refer to; set from the view box before the shapes are walked.
  quirn::Size m_percent_base;
};

}  // namespace

std::expected<SvgDocument, SvgError> SvgDocument::parse(std::string_view text) {
  auto root = svg_detail::parse_xml(text);
  if (!root) return std::unexpected(SvgError{std::move(root.error())});
  // `root` has to stay alive during this call, as the reader keeps pointers and views into it. The
  // finished drawing owns its shapes and gradients.
  auto drawing = DocumentReader().read(*root);
  if (!drawing) return std::unexpected(drawing.error());
  SvgDocument document;
  // Shared and const: copies of a document can use the same drawing, and rendering cannot change
  // it.
  document.m_drawing = std::make_shared<const svg_detail::Drawing>(std::move(*drawing));
  return document;
}

quirn::Size SvgDocument::size() const { return m_drawing->size; }

std::expected<std::vector<std::uint8_t>, SvgError> SvgDocument::render_mask(std::uint32_t width,
                                                                            std::uint32_t height) const {
  // Opaque black stands in for currentColor, so shapes painted with it have full coverage in the
  // mask.
  return svg_detail::render(*m_drawing, width, height, true, {0, 0, 0, 1});
}

std::expected<std::vector<std::uint8_t>, SvgError> SvgDocument::render_bgra(std::uint32_t width,
                                                                            std::uint32_t height,
                                                                            quirn::Rgba current_color) const {
  // The caller's colour reaches only paints that the document left as currentColor, without a
  // `color` of its own.
  return svg_detail::render(*m_drawing, width, height, false, current_color);
}

}  // namespace veska::imaging
