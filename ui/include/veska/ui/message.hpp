#pragma once

/// The message widgets: `MessageBubble`, one chat message as a speech bubble
/// (or as enlarged emoji), and the text elements it is made of — formatted
/// text with clickable links and hidden (spoiler) ranges, the column of
/// quote and code blocks, and link activation. Every value here is built
/// afresh for each frame; whether a spoiler is revealed is the owner's state.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "veska/protocol/draft.hpp"
#include "veska/protocol/text_format.hpp"
#include "veska/quirn/accessibility.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/element.hpp"
#include "veska/quirn/element_context.hpp"
#include "veska/quirn/geometry.hpp"
#include "veska/quirn/text.hpp"
#include "veska/quirn/text_element.hpp"
#include "veska/ui/formatted_text.hpp"
#include "veska/ui/init.hpp"
#include "veska/ui/message_selection.hpp"
#include "veska/ui/message_text.hpp"

namespace veska::ui {

/// Receives an activated link or mention (its text, "@" included for a
/// mention) instead of the default opening.
using LinkHandler = std::function<void(std::string_view link, quirn::ElementContext& cx)>;
/// Asked to reveal the hidden source range [start, end) of the message.
using RevealHandler = std::function<void(std::size_t start, std::size_t end, quirn::ElementContext& cx)>;

/// The still-hidden ranges of a message, lent by their owner.
struct HiddenRanges {
  std::vector<protocol::ByteRange> ranges;
  /// None makes the spoilers inert.
  RevealHandler on_reveal;
  /// The particles move (in an active window); false keeps them still.
  bool animate = true;
};

/// The application's way of opening a web address in the user's browser
/// (installed by the launch step; the Linux one runs `xdg-open` with the
/// address as its only argument). Without one, links open nowhere.
struct UrlOpener {
  std::function<void(std::string_view url)> open;
};
void install_url_opener(quirn::App& app, std::function<void(std::string_view url)> open);

/// The instant the message element's animations (the spoiler particles)
/// count their phases from: the app clock's reading at the first call,
/// kept for the rest of the process. Safe to call from any thread.
[[nodiscard]] quirn::Instant animation_clock_origin(quirn::App& app);

/// Opens one activated link: `on_link` when set; otherwise the text is
/// accepted only as an http(s) address by `protocol::parse_web_link` and its
/// normalised form goes to the application's `UrlOpener`. Anything refused
/// is ignored.
void open_message_link(std::string_view link, const LinkHandler& on_link, quirn::ElementContext& cx);

/// The styled text made clickable over the links' ranges (unchanged without links).
[[nodiscard]] quirn::AnyElement clickable_link_text(quirn::ElementId id, quirn::Text text,
                                                    std::vector<MessageLink> links, LinkHandler on_link);

/// What a formatted text element takes besides its text.
struct MessageTextContext {
  const HiddenRanges* hidden = nullptr;
  /// The message's selection context, when its text is selectable.
  const MessageSelection* selection = nullptr;
  LinkHandler on_link;
};

inline constexpr std::string_view k_spoiler_label = "Показать спойлер";
/// One animation step of the spoiler particles.
inline constexpr std::chrono::milliseconds k_spoiler_step{83};

/// One text (a whole message, or one block of it starting at source offset
/// `base`) with its runs and links (relative to `text`). Hidden characters
/// are blanked and covered by moving particles; a click on them, or the
/// keyboard activation of the wrapper, asks the owner to reveal them.
[[nodiscard]] quirn::AnyElement formatted_text_element(quirn::ElementId id, std::string_view text, std::size_t base,
                                                       std::vector<quirn::TextRun> runs,
                                                       std::span<const MessageLink> links,
                                                       const MessageTextContext& context);

/// A text with quotes or code blocks as a column of blocks: quotes in a
/// tinted box with a bar, code blocks under a "Код" header with a copy
/// button, locked while a hidden range falls into the block.
[[nodiscard]] quirn::AnyElement message_blocks_element(const quirn::ElementId& id, std::string_view text,
                                                       std::span<const BlockRange> blocks,
                                                       std::span<const quirn::TextRun> runs,
                                                       std::span<const MessageLink> links,
                                                       const MessageTextContext& context, float line_height);

/// The windows whose next spoiler step is already scheduled (one timer per window).
struct SpoilerAnimation {
  std::vector<quirn::WindowId> scheduled;
};

/// How many particles cover a cut of width `width` on a band of height
/// `band`: band × width / 13, kept within 2..500.
[[nodiscard]] std::size_t spoiler_particle_count(float band, float width);

enum class ReadStatus : std::uint8_t { Sent = 0, Read = 1 };

struct BubbleRadii {
  float top_left = 0;
  float top_right = 0;
  float bottom_right = 0;
  float bottom_left = 0;
  friend bool operator==(const BubbleRadii&, const BubbleRadii&) = default;
};

/// One chat message. Fill the fields, then hand it to the frame with `render`.
struct MessageBubble {
  MessageBubble(std::string id_, std::string text_, bool own_)
      : id(std::move(id_)), text(std::move(text_)), own(own_) {}

  /// The id of the bubble's text; its other text elements are children "links" of it.
  std::string id;
  std::string text;
  /// The signed-in user's own message: own colours, tail and ticks on the right.
  bool own = false;
  std::vector<protocol::TextFormat> formats;
  std::optional<protocol::ByteRange> highlight;
  HiddenRanges hidden;
  /// Makes the text selectable with the pointer.
  std::optional<MessageSelection> selection;
  std::optional<std::string> time;
  /// Used only by the accessible label.
  std::optional<std::string> author;
  /// Mentions of this name are emphasised more strongly.
  std::optional<std::string> viewer_name;
  std::string font_family = std::string(k_ui_font_family);
  float text_size = 13;
  std::optional<quirn::AnyElement> header;
  std::optional<quirn::AnyElement> notice;
  std::optional<quirn::AnyElement> footer;
  /// Replaces the enlarged-emoji text (that form only, and only without a highlight).
  std::optional<quirn::AnyElement> body;
  LinkHandler on_link;
  /// Opens a group of one sender's messages: the sender-side top corner is 12 px, not 5.
  bool group_start = true;
  /// Closes such a group: the sender-side bottom corner is square and the tail is drawn.
  bool tail = true;
  bool edited = false;
  bool detect_mentions = true;
  bool no_jumbo = false;
  std::optional<ReadStatus> status;

  /// The emoji the message is drawn as, enlarged, or none for a bubble.
  [[nodiscard]] std::optional<std::vector<std::string_view>> enlarged_emoji() const;
  /// The enlarged emoji's text size: text size × 38, 34 or 30 / 13 for one, two, three.
  [[nodiscard]] static float enlarged_emoji_size(float text_size, std::size_t count);
  [[nodiscard]] static BubbleRadii radii(bool own, bool group_start, bool tail);
  /// The width kept free for the time on the last line: 36 px, 57 px for a
  /// time of 6 bytes or more, + 46 px edited, + 18 px for own ticks.
  [[nodiscard]] float time_room_width() const;
  /// Role Label, "Вы в 12:34: …" and so on, the id, the language.
  [[nodiscard]] quirn::AccessibilityNode accessibility_node() const;
  [[nodiscard]] quirn::AnyElement render(quirn::ElementContext& cx) &&;
};

/// The time line: edit mark, time, ticks for an own message with a status.
[[nodiscard]] quirn::AnyElement status_row(const MessageBubble& bubble, std::string_view time, quirn::Hsla color);

}  // namespace veska::ui
