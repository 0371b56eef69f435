/*
 * Checks the rules that turn client errors, typed input and resend deadlines into the texts and
 * numbers of a sign-in form, plus the pruning of cached sign-in steps. All but the last test walk
 * a table of inputs and expected results and stream the failing input into the message. Time is
 * passed in as k_now, so the results at a deadline do not depend on how fast the test runs.
 */
#include "veska/desktop/chat_preview/sign_in_texts.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "veska/desktop/chat_preview/sign_in.hpp"

namespace veska::desktop::chat_preview {
namespace {

using client_core::ClientError;
using namespace std::chrono_literals;

const quirn::Instant k_now = quirn::Instant(1000s);

TEST(SignInTexts, ClientErrorText) {
  const struct {
    ClientError error;
    std::string text;
  } cases[] = {
      {ClientError::transport(client_core::HttpError(client_core::HttpError::Kind::Request)),
       "Не удалось подключиться к серверу."},
      {ClientError::status(401), "Проверьте данные для входа или запросите новый код."},
      {ClientError::status(404), "Собеседник или диалог не найден."},
      {ClientError::status(409), "Сервер отклонил повтор с изменёнными данными."},
      {ClientError::status(422), "Сервер не принял текст сообщения."},
      {ClientError::status(429), "Слишком много попыток. Попробуйте позже."},
      {ClientError::status(402), "Сервер вернул HTTP 402."},
      {ClientError::status(503), "Сервер вернул HTTP 503."},
      {ClientError::mail_cooldown(k_now), "Сервер пока ограничивает отправку кода"},
      {ClientError::different_installation(), "По этому адресу изменились установка или источник аккаунтов"},
  };
  // The first eight rows have fixed wording or a numeric fallback: a status without its own
  // sentence, such as 402 or 503, is shown with its number.
  for (const auto& c : cases) EXPECT_EQ(client_error_text(c.error), c.text) << c.error.debug();
}

// White space around the code is ignored, but a space inside it is not. The Arabic-Indic row has
// six digits and is still refused, so only ASCII digits count.
TEST(SignInTexts, SixDigitCode) {
  const struct {
    std::string_view text;
    bool accepted;
  } cases[] = {
      {"123456", true},     {"  123456 ", true},   {"123456\n", true},
      {"12345", false},     {"1234567", false},    {"123 456", false},
      {"", false},          {"١٢٣٤٥٦", false},     {"12345a", false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_six_digit_code(c.text), c.accepted) << c.text;
}

// Trimming comes before the leading @ is dropped, so "@ name" keeps its inner space and becomes "
// name". The @ stays when another one follows, as in "@a@b", and letter case is sent as typed.
TEST(SignInTexts, IdentifierNormalisationAndFolding) {
  const struct {
    std::string_view typed;
    std::string sent;
  } cases[] = {
      {" @name ", "name"}, {"@a@b", "@a@b"}, {"@", ""}, {"@ name", " name"}, {" Ivan@Mail.ru\t", "Ivan@Mail.ru"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalise_identifier(c.typed), c.sent) << c.typed;
  EXPECT_EQ(fold_ascii_lower("IvAn@MAIL.RU"), "ivan@mail.ru");
  // Bytes outside ASCII pass through unchanged. For the same reason "ИВАН" and "иван" do not match
  // in the WaitSeconds table.
  EXPECT_EQ(fold_ascii_lower("ИВАН Z"), "ИВАН z");
}

// A part of a second counts as a whole one: 1 ns and 200 ms left both give 1, and 0 appears only
// once the deadline is reached. The wait belongs to one account, so "ivan2" gets 0, while "@@ivan
// " still matches "IVAN".
TEST(SignInTexts, WaitSeconds) {
  const std::optional<std::string> account = "IVAN";
  const struct {
    std::optional<std::string> account;
    std::optional<quirn::Instant> deadline;
    std::string_view typed;
    std::uint64_t seconds;
  } cases[] = {
      {account, k_now + 10s, "@@ivan ", 10},
      {account, k_now + 200ms, "ivan", 1},
      {account, k_now + 1ns, "ivan", 1},
      {account, k_now, "ivan", 0},
      {account, k_now - 1s, "ivan", 0},
      {account, std::nullopt, "ivan", 0},
      {account, k_now + 10s, "ivan2", 0},
      {std::nullopt, k_now + 10s, "ivan", 0},
      {"ИВАН", k_now + 10s, "иван", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_in_wait_seconds(c.account, c.deadline, c.typed, k_now), c.seconds) << c.typed;
  }
}

TEST(SignInTexts, CooldownLabel) {
  const struct {
    std::string_view text;
    std::uint64_t seconds;
    std::string_view label;
  } cases[] = {
      {"Отправить код ещё раз", 0, "Отправить код ещё раз"},
      {"Продолжить", 1, "Повторить через 1 с"},
      {"Продолжить", 18446744073709551615ULL, "Повторить через 18446744073709551615 с"},
  };
  for (const auto& c : cases) EXPECT_EQ(cooldown_label(c.text, c.seconds), c.label) << c.seconds;
}

// The two kinds of entry expire differently. A verified one is dropped once it is 600 s old, so
// 599 s stays; a pending code lives only while resend_after is later than now, so equality drops
// it.
TEST(SignInTexts, PruneSignInSteps) {
  auto step_until = [](quirn::Instant resend_after) {
    client_core::session::PendingCode step;
    step.resend_after = resend_after;
    return CachedSignIn{k_now - 5s, step};
  };
  auto verified_at = [](quirn::Instant stored_at) {
    return CachedSignIn{stored_at, std::make_shared<const client_core::session::PendingRegistration>()};
  };
  SignInCache cache;
  cache["verified-599"] = verified_at(k_now - 599s);
  cache["verified-600"] = verified_at(k_now - 600s);
  cache["verified-future"] = verified_at(k_now + 5s);
  cache["step-now"] = step_until(k_now);
  cache["step-1ms"] = step_until(k_now + 1ms);
  cache["step-past"] = step_until(k_now - 1s);
  prune_sign_in_steps(cache, k_now);
  std::vector<std::string> kept;
  for (const auto& [key, entry] : cache) kept.push_back(key);
  // The comparison includes order, so it also needs the cache to iterate by key, not by insertion.
  EXPECT_EQ(kept, (std::vector<std::string>{"step-1ms", "verified-599", "verified-future"}));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
