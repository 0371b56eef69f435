// The local example's privacy page: the search switch, the inactivity
// choice, a demo cloud password that is really hashed and checked, and a
// demo two-factor sign-in with a real TOTP key, its QR code and backup
// codes. Nothing here reaches a service; hashing and checking run on the
// background executor.

#include <array>
#include <chrono>
#include <utility>

#include "privacy_parts.hpp"
#include "veska/base/text.hpp"
#include "veska/base/verify.hpp"
#include "veska/desktop/chat_preview/account_preview/local_accounts.hpp"
#include "veska/desktop/chat_preview/chat_preview.hpp"
#include "veska/desktop/chat_preview/element_listeners.hpp"
#include "veska/desktop/chat_preview/input_helpers.hpp"
#include "veska/desktop/chat_preview/settings/privacy_settings.hpp"
#include "veska/imaging/qr_image.hpp"
#include "veska/quirn/app.hpp"
#include "veska/quirn/clipboard.hpp"
#include "veska/quirn/dispatcher.hpp"
#include "veska/quirn/svg.hpp"
#include "veska/ui/text_input.hpp"

namespace veska::desktop::chat_preview::settings {
namespace {

namespace model = account_preview::model;

// The 32 symbols stand at the index equal to their 5-bit value: 0 is A, 25 is Z, 26 is the digit 2
// and 31 is the digit 7. base32 masks its index to 0x1F, so it can't run past the end.
constexpr std::string_view k_base32_alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";
constexpr quirn::ImageLimits k_demo_qr_limits{4096, std::uint64_t{64} * 1024 * 1024, 1};

/// RFC 4648 base32 without padding (20 bytes give 32 characters).
SecretText base32(std::span<const std::uint8_t> bytes) {
  // The argument is the exact length to come, rounded up to whole 5-bit groups: 20 bytes give (160
  // + 4) / 5 = 32, one byte gives 12 / 5 = 2. The text then need not grow while the secret is
  // written into it.
  std::string text = client_core::secret_body_buffer((bytes.size() * 8 + 4) / 5);
  std::uint32_t buffer = 0;
  int bits = 0;
  for (const std::uint8_t byte : bytes) {
    // Bits already written out stay in the upper part of the buffer and fall off the top as later
    // bytes shift in. That does no harm, since at most 12 low bits are still wanted and the mask
    // below drops the rest.
    buffer = (buffer << 8) | byte;
    bits += 8;
    // One byte can complete one or two groups. The byte 0x66 (01100110) first gives 01100 = 12,
    // the letter M, and leaves the three bits 110 waiting for the next byte.
    while (bits >= 5) {
      text.push_back(k_base32_alphabet[(buffer >> (bits - 5)) & 0x1F]);
      bits -= 5;
    }
  }
  // Leftover bits are moved to the top of a last group and filled with zeros: the 110 left from
  // 0x66 becomes 11000 = 24, so that single byte reads "MY". With 20 bytes the 160 bits divide
  // evenly and nothing is added here.
  if (bits > 0) text.push_back(k_base32_alphabet[(buffer << (5 - bits)) & 0x1F]);
  buffer = 0;
  return SecretText(std::move(text));
}

// Writing through a volatile pointer keeps the compiler from dropping the zeroing as a dead store,
// which it may do with a plain fill of an array that is not read again. An empty span writes
// nothing.
void wipe_bytes(std::span<std::uint8_t> bytes) {
  volatile std::uint8_t* p = bytes.data();
  for (std::size_t i = 0; i < bytes.size(); ++i) p[i] = 0;
}

// The time comes from the page's own clock, not straight from the system, so both TOTP checks here
// follow whatever clock the page was given.
runtime::Clock::SystemTime wall_now(const PrivacySettings& page) { return page.wall_clock->system_now(); }

/// The hash job's result with the password buffer it was given, which the
/// interface side compares with the input and wipes.
struct HashedPassword {
  // Holds either the new hash or the error text. save_demo_password starts it as an error, so a
  // result that was never filled in can't pass for a success.
  std::expected<std::string, model::UserText> hash;
  SecretText password;
};

// The second half of save_demo_password: it waits for the hash job and then applies the result to
// the page. The view is held weakly, so a long hash does not keep a closed preview alive.
quirn::Task<void> apply_demo_password_hash(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                           runtime::JoinHandle<HashedPassword> job) {
  auto outcome = co_await job;
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    // The page is looked up again after the wait, as no pointer taken before the co_await may be
    // relied on by now.
    PrivacySettings* page = privacy::page_of(root);
    if (page == nullptr) return;
    // This coroutine is itself the task held in security_task, so it has to be detached before the
    // slot is emptied. Doing it first also means that the redraw below finds the page no longer
    // busy, whichever branch is taken.
    privacy::release_security_task(*page);
    // Two things can fail, the job as a whole and the hashing inside it, and both must have
    // succeeded. On failure the earlier hash stays in force and the typed text stays in the input.
    if (outcome && outcome->hash) {
      page->demo_security.password_hash = std::move(*outcome->hash);
      // A text typed meanwhile stays; the saved one leaves the input.
      clear_password_if_unchanged(vcx.app(), page->demo_password_input, outcome->password.view());
      page->reveal_password = false;
      page->password_notice = "Пароль макета изменён";
    } else {
      page->password_notice = k_demo_failure;
    }
    vcx.notify();
  });
  // The buffer is wiped as it goes, whatever became of the view.
}

// The second half of the password way of disable_demo_two_factor. It ends in the same finishing
// step as a check by app code, so both ways share one set of effects.
quirn::Task<void> apply_demo_password_check(quirn::WeakEntity<ChatPreview> view, quirn::AsyncApp app,
                                            runtime::JoinHandle<bool> job) {
  auto outcome = co_await job;
  // A job that ended without a result counts as a refusal, so two-factor sign-in stays on unless a
  // check really said yes.
  const bool verdict = outcome && *outcome;
  (void)app.update_entity(view, [&](ChatPreview& root, ViewContext& vcx) {
    PrivacySettings* page = privacy::page_of(root);
    if (page == nullptr) return;
    // The slot is freed before the finishing step, because that step asks for a redraw and the
    // disable button is greyed while the slot is filled.
    privacy::release_security_task(*page);
    finish_demo_two_factor_disable(root, verdict, vcx);
  });
}

// The four ranges run from ! to /, from : to @, from [ to _ and from { to }. Bytes of non-ASCII
// characters lie outside them on any platform, whether char is signed or not.
bool is_ascii_punctuation(char c) {
  return (c >= 0x21 && c <= 0x2F) || (c >= 0x3A && c <= 0x40) || (c >= 0x5B && c <= 0x5F) || (c >= 0x7B && c <= 0x7D);
}

// Counts a UTF-8 text in UTF-16 code units without converting it: "Ключ" is 8 bytes but 4 units,
// and an emoji of 4 bytes adds 2. The input is taken to be valid UTF-8; nothing is checked here.
std::size_t utf16_units(std::string_view text) {
  std::size_t units = 0;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    // Continuation bytes have the form 10xxxxxx and were already counted with their lead byte.
    if ((byte & 0xC0) == 0x80) continue;
    // A lead byte from 0xF0 up starts a four-byte character, which lies beyond U+FFFF and needs a
    // surrogate pair in UTF-16.
    units += byte >= 0xF0 ? 2 : 1;
  }
  return units;
}

}  // namespace

// Gives the first broken rule as the text to show, or none when the password may be saved. Both
// the page and save_demo_password ask it, so the button and the handler can't disagree. "Abcdef1!"
// passes, while "abcdefg1" is long enough but is told that a capital letter is needed.
std::optional<std::string_view> demo_password_rule(std::string_view password) {
  if (utf16_units(password) < 8) return "Минимум 8 символов";
  bool lower = false, upper = false, digit = false, punctuation = false;
  for (const char c : password) {
    // Only ASCII letters count. "Пароль1!" has 8 units, a digit and a punctuation mark, yet it is
    // still asked for a lowercase letter.
    lower = lower || (c >= 'a' && c <= 'z');
    upper = upper || (c >= 'A' && c <= 'Z');
    digit = digit || (c >= '0' && c <= '9');
    punctuation = punctuation || is_ascii_punctuation(c);
  }
  if (!lower) return "Нужна строчная буква";
  if (!upper) return "Нужна заглавная буква";
  if (!digit) return "Нужна цифра";
  if (!punctuation) return "Нужен спецсимвол";
  return std::nullopt;
}

// Gives ten codes of the form XXXX-XXXX, or none at all: if the random source fails on a later
// code, the earlier ones are dropped with the vector, so a caller never sees a short list.
std::optional<std::vector<SecretText>> draw_backup_codes(const model::RandomSource& random) {
  std::vector<SecretText> codes;
  for (int n = 0; n < 10; ++n) {
    std::array<std::uint8_t, 8> bytes{};
    if (!random(bytes)) return std::nullopt;
    // Eight symbols and one hyphen make nine characters.
    std::string code = client_core::secret_body_buffer(9);
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (i == 4) code.push_back('-');
      // The remainder keeps the index inside the alphabet whatever the byte is, so each random
      // byte yields exactly one symbol.
      code.push_back(k_backup_code_alphabet[bytes[i] % k_backup_code_alphabet.size()]);
    }
    wipe_bytes(bytes);
    codes.emplace_back(std::move(code));
  }
  return codes;
}

// Builds everything the setup shows from one random key: the raw key for checking codes, its
// base32 text, the QR image of the same text, and the backup codes. Nothing on the page changes
// here, and on an error the half-built setup goes away with the function.
std::expected<DemoTwoFactorSetup, std::string_view> make_demo_two_factor_setup(const model::RandomSource& random) {
  std::array<std::uint8_t, 20> secret{};
  if (!random(secret)) return std::unexpected(k_demo_failure);
  DemoTwoFactorSetup setup;
  // The view is given its length explicitly because the key is raw bytes, and a zero byte among
  // them must not end it early.
  setup.totp.secret = SecretText::copy_of(std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
  setup.key_text = base32(secret);
  // The stack copy is no longer needed once the raw key and its base32 text are both in the setup.
  // Wiping it before the copies are made would hand out a key of zeros.
  wipe_bytes(secret);
  SecretText uri(std::string("otpauth://totp/Veska%20Preview:local?secret=") + std::string(setup.key_text.view()) +
                 "&issuer=Veska%20Preview");
  // The link carries the key in readable form, so it is wiped right after the drawing and before
  // the result is looked at. That way a failed drawing clears it too.
  auto png = imaging::qr_png_image(uri.view());
  uri.wipe();
  if (!png) return std::unexpected(k_demo_failure);
  setup.qr_image = quirn::ImageSource::from_bytes(std::move(*png), quirn::ImageFormat::Png, k_demo_qr_limits);
  auto codes = draw_backup_codes(random);
  if (!codes) return std::unexpected(k_demo_failure);
  setup.backup_codes = std::move(*codes);
  return setup;
}

// --- Handlers ---

void toggle_demo_search_visibility(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  page->searchable = !page->searchable;
  cx.notify();
}

void toggle_demo_password_reveal(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  page->reveal_password = !page->reveal_password;
  set_password_revealed(cx.app(), page->demo_password_input, page->reveal_password);
  cx.notify();
}

// Hashing runs in the background, and the result comes back through apply_demo_password_hash. A
// filled security_task turns a second click away, so two hashes can't finish in the wrong order.
void save_demo_password(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || page->security_task) return;
  const std::string_view typed = privacy::input_text(cx, page->demo_password_input);
  // The page draws the button only for a password that passes, but the rule is asked again here,
  // as the text is read at the moment of the click.
  if (typed.empty() || demo_password_rule(typed)) return;
  // The typed text is a view into the input's storage, which may change while the job runs on
  // another thread. The job therefore owns a copy.
  auto job = cx.app().background_executor().spawn([password = SecretText::copy_of(typed)]() mutable {
    // The password moves into the result before hashing starts, so the interface side gets the
    // buffer back on failure as well as on success.
    HashedPassword result{std::unexpected(model::k_local_example_failed), std::move(password)};
    try {
      result.hash = model::hash_local_password(result.password.view());
    } catch (const std::exception&) {
      result.hash = std::unexpected(model::k_local_example_failed);
    }
    return result;
  });
  // The waiting half runs on the interface side and is kept in security_task. The page reads that
  // slot as "busy" until the coroutine releases it.
  page->security_task.emplace(cx.spawn([job = std::move(job)](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
    return apply_demo_password_hash(std::move(weak), std::move(app), std::move(job));
  }));
  cx.notify();
}

void start_local_totp_example(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  // Starts only on the example page and only from the plain "off" state. A second start would
  // replace a key that may already be scanned, and a start with two-factor on would offer a new
  // key beside the active one.
  if (page == nullptr || page->online || page->demo_setup || page->demo_security.totp || page->security_task) return;
  clear_input_quietly(cx.app(), page->code_input);
  page->two_factor_message.reset();
  auto setup = make_demo_two_factor_setup(page->random);
  if (!setup) {
    page->two_factor_message = setup.error();
  } else {
    page->demo_setup = std::move(*setup);
  }
  cx.notify();
}

void copy_demo_key(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->demo_setup) return;
  // What is copied is the base32 text shown on the page, the form an authenticator accepts by
  // hand, not the raw key bytes.
  cx.app().platform().write_to_clipboard(
      quirn::ClipboardContent{{quirn::ClipboardText{std::string(page->demo_setup->key_text.view()), std::nullopt}}});
}

void copy_demo_codes(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->demo_setup) return;
  std::string joined;
  for (const SecretText& code : page->demo_setup->backup_codes) {
    // The newline goes before each code but the first, so the text does not end in one. Ten codes
    // of 9 characters give 90 + 9 = 99 bytes.
    if (!joined.empty()) joined.push_back('\n');
    joined.append(code.view());
  }
  cx.app().platform().write_to_clipboard(quirn::ClipboardContent{{quirn::ClipboardText{std::move(joined), std::nullopt}}});
}

void enable_demo_two_factor(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->demo_setup) return;
  const std::string_view code = privacy::input_text(cx, page->code_input);
  // The code is checked against the key still waiting in demo_setup. Two-factor sign-in is thus
  // switched on only after the user has shown that their app holds this key, and a wrong code
  // keeps the setup, so they can try again without a new scan.
  if (!model::check_totp(page->demo_setup->totp, code, wall_now(*page))) {
    page->two_factor_message = "Неверный код из приложения";
    cx.notify();
    return;
  }
  page->demo_security.totp = std::move(page->demo_setup->totp);
  page->demo_security.backup_codes = std::move(page->demo_setup->backup_codes);
  // From here on the view read into code must not be used, since the input behind it is emptied.
  clear_input_quietly(cx.app(), page->code_input);
  page->two_factor_message.reset();
  privacy::focus_input(view, page->code_input, cx);
  // Dropped last, after the key and the backup codes were moved out of it. With it go the key text
  // and the QR image, and the page switches to the section for turning two-factor off.
  page->demo_setup.reset();
  cx.notify();
}

void disable_demo_two_factor(ChatPreview& view, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr || !page->demo_security.totp || page->security_task) return;
  // Option 0 is the app code and option 1 the password, in the order given to the selector in
  // new_privacy_settings. The code is checked at once and needs no task; the password check goes
  // to the background.
  if (page->confirm_method.selected == 0) {
    const std::string_view code = privacy::input_text(cx, page->code_input);
    finish_demo_two_factor_disable(view, model::check_totp(*page->demo_security.totp, code, wall_now(*page)), cx);
    return;
  }
  // With no password set there is nothing to compare with, so the user is told to set one first
  // and no job is started.
  if (!page->demo_security.password_hash) {
    page->two_factor_message = "Сначала установите облачный пароль в макете";
    cx.notify();
    return;
  }
  // The job gets its own copies of the typed password and the stored hash, so it never touches the
  // page from another thread, and a page closed meanwhile can't pull them away.
  auto job = cx.app().background_executor().spawn(
      [password = SecretText::copy_of(privacy::input_text(cx, page->proof_input)),
       hash = *page->demo_security.password_hash]() mutable {
        try {
          return model::verify_password_job(std::move(password), std::move(hash));
        } catch (const std::exception&) {
          return false;
        }
      });
  page->security_task.emplace(cx.spawn([job = std::move(job)](quirn::WeakEntity<ChatPreview> weak, quirn::AsyncApp app) mutable {
    return apply_demo_password_check(std::move(weak), std::move(app), std::move(job));
  }));
  cx.notify();
}

// The common end of both ways to turn two-factor off. A yes clears the key and its backup codes
// together, so no codes are left without a key. A no changes only the message, and the typed text
// stays for correction.
void finish_demo_two_factor_disable(ChatPreview& view, bool verdict, ViewContext& cx) {
  PrivacySettings* page = privacy::page_of(view);
  if (page == nullptr) return;
  if (verdict) {
    page->demo_security.totp.reset();
    page->demo_security.backup_codes.clear();
    page->two_factor_message.reset();
    page->confirm_method.selected = 0;
    clear_input_quietly(cx.app(), page->code_input);
    clear_input_quietly(cx.app(), page->proof_input);
  } else {
    page->two_factor_message = "Неверный код или пароль";
  }
  cx.notify();
}

// --- The page ---

quirn::AnyElement privacy::render_local_example(ChatPreview& view, ViewContext& cx) {
  // The page must exist here; render_privacy_page verifies that before it picks this function.
  PrivacySettings& page = *page_of(view);
  const std::span<const quirn::FocusHandle> focus = page.sections.handles;
  const bool busy = page.security_task.has_value();
  quirn::Div column = settings_section(page.sections.scroll, "privacy-preferences").gap(12);
  // Its own height as the basis: the card is only capped (past the cap the column scrolls).
  column.flex_basis(quirn::auto_length());

  quirn::Div search = preference_section(focus, 0, "Поиск");
  search.child(hint_line("privacy-search-help", "Если поиск выключен, по нику вас смогут найти только контакты."));
  search.child(settings_row("Показывать профиль в поиске", std::nullopt, "icons/search.svg", page.searchable,
                            [handle = cx.weak_entity()](const quirn::ClickEvent&, quirn::ElementContext& ecx) {
                              forward_to_view(handle, ecx.app(), [](ChatPreview& root, ViewContext& vcx) {
                                toggle_demo_search_visibility(root, vcx);
                              });
                            }));
  column.child(std::move(search));
  column.child(inactivity_section(view, 1, cx));

  quirn::Div password = preference_section(focus, 2, "Облачный пароль");
  password.child(hint_line("privacy-password-note", "Защита демонстрационного аккаунта действует до закрытия окна."));
  password.child(quirn::div()
                     .flex()
                     .flex_row()
                     .items_center()
                     .gap(4)
                     .child(quirn::div().flex_grow().min_w(0).child(quirn::view(page.demo_password_input)))
                     .child(page_button("show-demo-password", page.reveal_password ? "Скрыть" : "Показать", false, false,
                                        [](ChatPreview& root, ViewContext& vcx) { toggle_demo_password_reveal(root, vcx); },
                                        cx)));
  // Three cases exclude each other: text that breaks a rule shows the rule, text that passes shows
  // the save button, and an empty input shows the last result, if any. Typing "abc" shows the
  // length rule and no button.
  const std::string_view typed = input_text(cx, page.demo_password_input);
  if (!typed.empty()) {
    if (const auto rule = demo_password_rule(typed)) {
      password.child(error_line("password-error", std::string(*rule)));
    } else {
      password.child(page_button("save-cloud-password", "Сменить пароль", true, busy,
                                 [](ChatPreview& root, ViewContext& vcx) { save_demo_password(root, vcx); }, cx));
    }
  } else if (page.password_notice) {
    password.child(hint_line("password-result", std::string(*page.password_notice)));
  }
  column.child(std::move(password));

  quirn::Div two_factor = preference_section(focus, 3, "Двухфакторная аутентификация");
  two_factor.child(hint_line("totp-help", "Используется приложение-аутентификатор."));
  two_factor.child(hint_line("totp-state", page.demo_security.totp ? "Включена" : "Не настроена"));
  // The start button belongs to the plain "off" state alone. During a setup the line above still
  // reads "Не настроена", because the key counts only once it has been confirmed.
  if (!page.demo_security.totp && !page.demo_setup) {
    two_factor.child(page_button("setup-2fa", "Включить 2FA", true, busy,
                                 [](ChatPreview& root, ViewContext& vcx) { start_local_totp_example(root, vcx); }, cx));
  }
  column.child(std::move(two_factor));

  // Sections 4 and 5 are made and added even when no setup is under way. Each child of the column
  // thus keeps the place of its section number, which leaving out an empty one would shift.
  quirn::Div qr = untitled_preference_section(focus, 4);
  quirn::Div codes = untitled_preference_section(focus, 5);
  if (page.demo_setup) {
    qr.child(hint_line("totp-qr-title", "1. Отсканируйте QR-код в приложении"));
    qr.child(quirn::div()
                 .id("totp-qr")
                 .accessibility(quirn::AccessibilityRole::Image, std::string("QR-код настройки 2FA"))
                 .w(148)
                 .h(148)
                 .child(quirn::img(page.demo_setup->qr_image).size_full()));
    qr.child(hint_line("totp-manual-label", "Или введите ключ вручную"));
    qr.child(hint_line("totp-manual-key", std::string(page.demo_setup->key_text.view())));
    qr.child(page_button("copy-demo-key", "Скопировать ключ", false, false,
                         [](ChatPreview& root, ViewContext& vcx) { copy_demo_key(root, vcx); }, cx));
    codes.child(hint_line("totp-backup-title", "2. Сохраните резервные коды"));
    codes.child(backup_code_rows(page.demo_setup->backup_codes));
    codes.child(page_button("copy-demo-codes", "Скопировать резервные коды", false, false,
                            [](ChatPreview& root, ViewContext& vcx) { copy_demo_codes(root, vcx); }, cx));
  }
  column.child(std::move(qr));
  column.child(std::move(codes));

  quirn::Div confirm = untitled_preference_section(focus, 6);
  if (page.demo_setup) {
    confirm.child(hint_line("totp-input-label", "3. Введите код из приложения"));
    confirm.child(quirn::view(page.code_input));
    // Needs exactly a six-digit code but does not look at busy, since the check behind it runs at
    // once and starts no task.
    confirm.child(page_button("enable-2fa", "Подтвердить и включить", true,
                              !is_six_digit_code(input_text(cx, page.code_input)),
                              [](ChatPreview& root, ViewContext& vcx) { enable_demo_two_factor(root, vcx); }, cx));
  } else if (page.demo_security.totp) {
    confirm.child(settings_option_select(
        page.confirm_method, OptionRow{.compact = true}, page.confirm_method.options.size(), std::nullopt,
        [handle = cx.weak_entity()](std::size_t index, quirn::ElementContext& ecx) {
          forward_to_view(handle, ecx.app(), [&](ChatPreview& root, ViewContext& vcx) {
            PrivacySettings* shown = page_of(root);
            if (shown == nullptr) return;
            focus_option(shown->confirm_method, index, ecx);
            vcx.notify();
          });
        }));
    const bool by_password = page.confirm_method.selected == 1;
    // One button serves both ways, so the emptiness test has to look at the input that is shown.
    // Text left in the hidden one doesn't enable it.
    const TextInputHandle& shown_input = by_password ? page.proof_input : page.code_input;
    confirm.child(quirn::view(shown_input));
    // Trimmed first, so spaces alone leave the button disabled.
    const bool empty = base::trim_white_space(input_text(cx, shown_input)).empty();
    confirm.child(page_button("disable-2fa", "Отключить 2FA", false, empty || busy,
                              [](ChatPreview& root, ViewContext& vcx) { disable_demo_two_factor(root, vcx); }, cx));
  }
  // One line serves the setup and the switching off alike; the next change in a demo input clears
  // it through watch_demo_input.
  if (page.two_factor_message) confirm.child(error_line("totp-error", std::string(*page.two_factor_message)));
  column.child(std::move(confirm));

  quirn::Div analytics = preference_section(focus, 7, "Сбор данных");
  analytics.child(quirn::div()
                      .flex()
                      .flex_row()
                      .items_center()
                      .gap(10)
                      .child(settings_icon_tile("icons/lock.svg"))
                      .child(quirn::div()
                                 .flex()
                                 .flex_col()
                                 .child(quirn::text(std::string("Аналитика")))
                                 .child(hint_line("analytics-description", "Помогает улучшать сервис"))));
  column.child(std::move(analytics));
  return quirn::AnyElement(std::move(column));
}

}  // namespace veska::desktop::chat_preview::settings
