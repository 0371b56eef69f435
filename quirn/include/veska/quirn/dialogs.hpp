#pragma once

/// What views ask of the user through a dialog: files or folders to open, a
/// name to save under, and a message with answer buttons (`Window::prompt`).
/// Each answer comes later through a one-shot receiver, which a task awaits
///
///   Task<void> attach(WeakEntity<Composer> composer, AsyncApp cx, PathsReceiver paths) {
///     std::optional<PathsAnswer> answer = co_await paths;  // empty: the dialog went away
///     …
///   }
///
/// while the interface thread keeps drawing. Dropping the receiver closes a
/// dialog that is still open; its answer is then lost.
///
/// Paths are UTF-8 strings (on Linux the file system's own bytes).

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "veska/quirn/error.hpp"
#include "veska/runtime/oneshot.hpp"

namespace veska::quirn {

/// The error of a dialog asked for on behalf of a window that has closed.
inline constexpr std::string_view k_dialog_owner_closed = "dialog owner has closed";
/// The error of a dialog closed because its owner window closed meanwhile.
inline constexpr std::string_view k_dialog_cancelled = "dialog cancelled";

/// One row of a file dialog's type list: its shown name and its glob
/// patterns ("*.png").
struct PathFilter {
  std::string name;
  std::vector<std::string> patterns;
  friend bool operator==(const PathFilter&, const PathFilter&) = default;
};

struct PathPromptOptions {
  bool files = true;
  /// Folders instead of files (a dialog does not mix them).
  bool directories = false;
  bool multiple = false;
  /// The confirm button's text, when not the system's own.
  std::optional<std::string> prompt;
  /// The dialog's title, when not the system's own.
  std::optional<std::string> title = std::nullopt;
  /// The file types offered, the first one chosen first; none: every file.
  std::vector<PathFilter> filters = {};
  /// The folder the dialog opens in, when not the system's choice.
  std::optional<std::string> directory = std::nullopt;
  friend bool operator==(const PathPromptOptions&, const PathPromptOptions&) = default;
};

/// The chosen paths in order, none when the user cancelled, or an error.
using PathsAnswer = std::expected<std::optional<std::vector<std::string>>, Error>;
/// The chosen path, none when the user cancelled, or an error.
using NewPathAnswer = std::expected<std::optional<std::string>, Error>;
using PathsReceiver = runtime::Oneshot<PathsAnswer>::Receiver;
using NewPathReceiver = runtime::Oneshot<NewPathAnswer>::Receiver;

/// How serious a prompt is: its window's title ("Info", "Warning", "Critical").
enum class PromptLevel : std::uint8_t { Info = 0, Warning = 1, Critical = 2 };

struct PromptAnswer {
  /// A confirm answer is the default button (Enter); a cancel answer is what
  /// Escape and the close box choose.
  enum class Kind : std::uint8_t { Confirm = 0, Cancel = 1, Other = 2 };
  Kind kind = Kind::Other;
  std::string label;
  friend bool operator==(const PromptAnswer&, const PromptAnswer&) = default;
};

struct PromptRequest {
  PromptLevel level = PromptLevel::Info;
  /// The heading.
  std::string message;
  /// The text under it.
  std::optional<std::string> detail;
  /// One button per answer, in order.
  std::vector<PromptAnswer> answers;
};

/// The index of the chosen answer; the receiver ends without a value when the
/// prompt closed without one (its owner closed, or it could not be shown).
using PromptReceiver = runtime::Oneshot<std::size_t>::Receiver;

/// The title of a prompt's window for its level.
[[nodiscard]] std::string_view prompt_title(PromptLevel level);

/// A receiver that already holds `answer`.
template <class T>
[[nodiscard]] typename runtime::Oneshot<T>::Receiver ready_receiver(T answer) {
  auto [sender, receiver] = runtime::Oneshot<T>::channel();
  sender.send(std::move(answer));
  return std::move(receiver);
}

}  // namespace veska::quirn
