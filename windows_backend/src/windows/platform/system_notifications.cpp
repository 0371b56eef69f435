// The Windows platform's system notifications: toasts shown, replaced and
// taken away by the caller's id through the notification centre's port, the
// identity's display name registered for the notification centre, and
// clicks carried from the system's threads to the interface thread.

#include "veska/windows_backend/system_notifications.hpp"

#include <windows.h>

#include <bit>
#include <utility>

#include "logs.hpp"
#include "veska/base/log.hpp"
#include "veska/quirn/runnable.hpp"
#include "veska/windows_backend/windows_platform.hpp"
#include "windows/platform/notification_activations.hpp"
#include "windows/platform/platform_members.hpp"
#include "windows/wide_text.hpp"

namespace veska::windows_backend {
namespace {

constexpr log::Logger k_notifications_log{"windows_backend::system_notifications"};

// The running state of siphash13. The start values and the order of the steps decide every tag, so
// changing either gives the same id a different tag.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  // Each step reads what the steps before it wrote, so they cannot be reordered.
  void round() {
    v0 += v1;
    v1 = std::rotl(v1, 13);
    v1 ^= v0;
    v0 = std::rotl(v0, 32);
    v2 += v3;
    v3 = std::rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = std::rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = std::rotl(v1, 17);
    v1 ^= v2;
    v2 = std::rotl(v2, 32);
  }
  // The word enters v3 before the round and v0 after it; one round is run per word.
  void absorb(std::uint64_t word) {
    v3 ^= word;
    round();
    v0 ^= word;
  }
};

// Each source character is replaced once, so the ampersands this writes are not escaped again: a<b
// becomes a&lt;b.
void escape_attribute(std::wstring& out, std::wstring_view text) {
  for (const wchar_t c : text) {
    switch (c) {
      case L'&': out += L"&amp;"; break;
      case L'<': out += L"&lt;"; break;
      case L'>': out += L"&gt;"; break;
      case L'"': out += L"&quot;"; break;
      case L'\'': out += L"&apos;"; break;
      // An attribute's line breaks and tabs would be read back as spaces.
      case L'\t': out += L"&#9;"; break;
      case L'\n': out += L"&#10;"; break;
      case L'\r': out += L"&#13;"; break;
      default: out += c;
    }
  }
}

// Tells whether XML 1.0 allows the character. Surrogate values are refused, so a caller holding
// UTF-16 must deal with valid pairs before asking.
bool is_xml_character(char32_t c) {
  if (c < 0x20) return c == 0x09 || c == 0x0A || c == 0x0D;
  if (c >= 0xD800 && c <= 0xDFFF) return false;
  return c != 0xFFFE && c != 0xFFFF;
}

/// Creates or opens the identity's key under AppUserModelId and sets its
/// "DisplayName"; the Windows error otherwise.
std::expected<void, LSTATUS> register_display_name(std::string_view id, std::string_view display_name) {
  const std::wstring key_path = L"Software\\Classes\\AppUserModelId\\" + to_wide(id);
  HKEY key = nullptr;
  constexpr REGSAM k_read_write = KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY;  // 0x2001F
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, key_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                   k_read_write, nullptr, &key, nullptr);
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  const std::wstring name = to_wide(display_name);
  // The registry wants the size in bytes with the closing NUL counted: a name of 3 units gives (3
  // + 1) * 2 = 8.
  status = RegSetValueExW(key, L"DisplayName", 0, REG_SZ, reinterpret_cast<const BYTE*>(name.c_str()),
                          static_cast<DWORD>((name.size() + 1) * sizeof(wchar_t)));
  // Closed before the status is looked at, so that the key is released on both paths.
  RegCloseKey(key);
  if (status != ERROR_SUCCESS) return std::unexpected(status);
  return {};
}

std::string describe_status(LSTATUS status) { return describe_error(HRESULT_FROM_WIN32(static_cast<DWORD>(status))); }

std::string_view step_name(ToastStep step) {
  switch (step) {
    case ToastStep::Build: return "building the toast";
    case ToastStep::SilencePopup: return "switching its banner off";
    case ToastStep::Show: return "showing it";
  }
  // Reached only by a value outside the enumerators.
  return "showing it";
}

}  // namespace

// Reads the bytes as little-endian words of eight, then a last word with the remainder and the
// length. Ten bytes give one full word, then a word with bytes 8 and 9 at the bottom and the value
// 10 in its top byte.
std::uint64_t siphash13(std::string_view bytes) {
  SipState state;
  const std::size_t whole = bytes.size() / 8 * 8;
  for (std::size_t at = 0; at < whole; at += 8) {
    std::uint64_t word = 0;
    // The cast to unsigned char keeps a byte of 0x80 or more from being sign-extended over the
    // rest of the word.
    for (std::size_t i = 0; i < 8; ++i) word |= std::uint64_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    state.absorb(word);
  }
  // At most seven bytes remain, which fill the lower 56 bits and never touch the length. This word
  // is absorbed even when no bytes remain.
  std::uint64_t last = std::uint64_t{bytes.size() & 0xFFU} << 56;
  for (std::size_t i = 0; whole + i < bytes.size(); ++i) {
    last |= std::uint64_t{static_cast<unsigned char>(bytes[whole + i])} << (8 * i);
  }
  state.absorb(last);
  state.v2 ^= 0xFF;
  for (int i = 0; i < 3; ++i) state.round();
  return state.v0 ^ state.v1 ^ state.v2 ^ state.v3;
}

// Turns an id of whatever length into a tag of exactly 16 hex digits. Equal ids give equal tags.
std::wstring system_notification_tag(std::string_view id) {
  std::string bytes(id);
  // The byte 0xFF does not occur in UTF-8 text. It is part of the hashed input, so leaving it out
  // would change the tags.
  bytes.push_back(static_cast<char>(0xFF));
  std::uint64_t hash = siphash13(bytes);
  constexpr std::wstring_view digits = L"0123456789abcdef";
  std::wstring tag(16, L'0');
  // Filled from the right, lowest four bits first, so small hashes keep their leading zeros: 0x1f
  // ends as fourteen zeros and then 1f.
  for (std::size_t i = 16; i-- > 0; hash >>= 4U) tag[i] = digits[hash & 0xFU];
  return tag;
}

// Cuts the text to k_toast_field_limit characters and drops what XML cannot hold. Dropped units do
// not count towards the limit.
std::wstring toast_field(std::string_view text) {
  const std::wstring wide = to_wide(text);
  std::wstring out;
  std::size_t characters = 0;
  for (std::size_t i = 0; i < wide.size() && characters < k_toast_field_limit; ++i) {
    const wchar_t unit = wide[i];
    // A valid surrogate pair is copied whole and counts as one character, so the cut cannot split
    // it: U+1F600 is the two units D83D DE00.
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF) {
      out += unit;
      out += wide[++i];
      ++characters;
      continue;
    }
    // Half of a broken pair ends up here as well and is dropped, as are control characters other
    // than tab and line breaks.
    if (!is_xml_character(static_cast<char32_t>(unit))) continue;
    out += unit;
    ++characters;
  }
  return out;
}

// The two text elements stay empty here: title and body travel beside the document in the
// ToastEntry. Actions past k_toast_action_limit are left out silently.
std::wstring system_notification_document(const quirn::ToastRequest& request) {
  std::wstring xml = L"<toast><visual><binding template=\"ToastGeneric\"><text/><text/></binding></visual>";
  if (!request.actions.empty()) {
    xml += L"<actions>";
    for (std::size_t i = 0; i < request.actions.size() && i < k_toast_action_limit; ++i) {
      xml += L"<action content=\"";
      // Cut first, then escape: the other way round, the limit could fall inside an entity and
      // break the document.
      escape_attribute(xml, toast_field(request.actions[i].label));
      xml += L"\" arguments=\"";
      escape_attribute(xml, toast_field(request.actions[i].arguments));
      xml += L"\"/>";
    }
    xml += L"</actions>";
  }
  xml += L"<audio silent=\"true\"/></toast>";
  return xml;
}

// --- Clicks ---

NotificationActivations::NotificationActivations(std::shared_ptr<quirn::PlatformDispatcher> dispatcher)
    : m_dispatcher(std::move(dispatcher)) {}

void NotificationActivations::send(quirn::NotificationActivation activation) {
  const std::lock_guard lock(m_mutex);
  if (m_closed) return;
  // One click is added at a time, so dropping the oldest at the limit is enough to keep the queue
  // within it.
  if (m_waiting.size() == k_waiting_activations) m_waiting.pop_front();
  m_waiting.push_back(std::move(activation));
  // Before the first callback is stored, clicks only wait; set_callback posts their delivery.
  if (m_listening) post_delivery();
}

void NotificationActivations::set_callback(quirn::Callback<void(quirn::NotificationActivation)> callback) {
  // The previous callback goes after the new one is in place.
  auto previous = std::exchange(m_callback, std::move(callback));
  const std::lock_guard lock(m_mutex);
  // Once listening, send posts each delivery itself, so a replaced callback needs no new one.
  if (m_listening) return;
  m_listening = true;
  if (!m_waiting.empty()) post_delivery();
}

void NotificationActivations::close() {
  const std::lock_guard lock(m_mutex);
  // A delivery already posted still runs, but finds this flag and returns.
  m_closed = true;
  m_waiting.clear();
}

// Under the lock: one delivery task at a time drains everything waiting.
void NotificationActivations::post_delivery() {
  if (m_delivery_posted) return;
  m_delivery_posted = true;
  // The task holds a weak pointer, so a queued delivery does not keep this object alive and does
  // nothing once it is gone.
  m_dispatcher->dispatch_on_main_thread(quirn::Runnable::from_fn([weak = weak_from_this()] {
                                          if (auto self = weak.lock()) self->deliver();
                                        }),
                                        quirn::TaskPriority::High);
}

void NotificationActivations::deliver() {
  std::deque<quirn::NotificationActivation> arrived;
  {
    const std::lock_guard lock(m_mutex);
    // Cleared under the same lock that empties the queue, so a click arriving while the callbacks
    // run posts a new delivery instead of being left behind.
    m_delivery_posted = false;
    if (m_closed) return;
    arrived.swap(m_waiting);
  }
  // The lock is released by now: a callback may call set_callback, which takes the same mutex and
  // would otherwise deadlock.
  for (quirn::NotificationActivation& activation : arrived) {
    // Taken out while it runs: a callback may store the next one.
    auto running = std::exchange(m_callback, nullptr);
    // With no callback stored, the click is dropped.
    if (!running) continue;
    running(std::move(activation));
    // Put back only if the callback stored no successor while it ran; otherwise the newer one
    // would be overwritten.
    if (!m_callback) m_callback = std::move(running);
  }
}

// --- The platform's operations ---

void WindowsPlatform::show_system_notification(quirn::ToastRequest request) {
  // The notifier is made once and kept. It is stored only on success, so after a failure the next
  // toast tries again.
  if (!m->toast_notifier) {
    std::wstring app_id;
    if (!m->has_package_identity) {
      if (!m->app_identity) {
        k_notifications_log.warn(
            "cannot show a system notification without an app identity; call `App::set_app_identity` during startup");
        return;
      }
      const auto& [id, display_name] = *m->app_identity;
      // A failed registration is only a warning; the toast is still attempted.
      if (auto registered = register_display_name(id, display_name); !registered) {
        k_platform_log.warn("failed to register AppUserModelID; notifications may not display: ",
                            describe_status(registered.error()));
      }
      app_id = to_wide(id);
    }
    auto notifier = m->toast_center->notifier(app_id);
    // The call can also succeed with a null notifier. That case carries no error code, so
    // E_UNEXPECTED is reported for it.
    if (!notifier || *notifier == nullptr) {
      k_notifications_log.error("creating the toast notifier: ",
                                describe_error(notifier ? E_UNEXPECTED : static_cast<HRESULT>(notifier.error())));
      return;
    }
    m->toast_notifier = std::move(*notifier);
  }

  ToastEntry entry;
  entry.document = system_notification_document(request);
  entry.title = toast_field(request.title);
  entry.body = toast_field(request.body);
  entry.tag = system_notification_tag(request.id);
  // A system notification is a toast of its own: it pops up.
  entry.suppress_popup = false;
  // Runs on a system thread, perhaps after the platform has gone, so it owns a copy of the id and
  // a share of the activations and does not touch the platform.
  auto activated = [activations = m->activations, id = request.id](std::optional<std::wstring> arguments) {
    quirn::NotificationActivation activation{id, std::nullopt};
    // Missing and empty arguments both leave the field unset.
    if (arguments && !arguments->empty()) activation.arguments = from_wide_lossy(*arguments);
    activations->send(std::move(activation));
  };

  // The toast shown under the same id goes first.
  if (auto previous = m->shown_toasts.find(request.id); previous != m->shown_toasts.end()) {
    // Moved out before the erase, so that the toast is still there to be hidden.
    const std::shared_ptr<ShownToast> replaced = std::move(previous->second);
    m->shown_toasts.erase(previous);
    (void)m->toast_notifier->hide(*replaced);
  }
  // The earlier toast is already hidden and forgotten here, so a failure leaves nothing recorded
  // under this id.
  auto shown = m->toast_notifier->show(entry, std::move(activated));
  if (!shown) {
    k_notifications_log.error("showing a system notification: ", step_name(shown.error()), " failed");
    return;
  }
  m->shown_toasts[request.id] = std::move(*shown);
}

void WindowsPlatform::dismiss_system_notification(std::string_view id) {
  const auto shown = m->shown_toasts.find(std::string(id));
  if (shown == m->shown_toasts.end()) return;
  const std::shared_ptr<ShownToast> toast = std::move(shown->second);
  // Forgotten before hiding, so even if hiding fails, a second dismissal of the same id does
  // nothing.
  m->shown_toasts.erase(shown);
  if (!m->toast_notifier) return;
  if (auto hidden = m->toast_notifier->hide(*toast); !hidden) {
    k_notifications_log.warn("failed to dismiss system notification: ",
                             describe_error(static_cast<HRESULT>(hidden.error())));
  }
}

void WindowsPlatform::on_system_notification_activated(quirn::Callback<void(quirn::NotificationActivation)> callback) {
  m->activations->set_callback(std::move(callback));
}

}  // namespace veska::windows_backend
