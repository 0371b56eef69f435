/*
 * Drives the sign-in calls against a loopback HTTP server and checks the request sent, the result
 * and the pending code left afterwards. A start call returns a PendingCode or reports that
 * registration follows. verify_sign_in takes that code with the typed secret and hands it back
 * beside the result, changed when another factor follows. Whether the step was opened by mail
 * selects the endpoint for verifying and resending. Routes have to be registered before the call
 * that uses them.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/session/sign_in.hpp"

namespace veska::client_core {
namespace {

using test::LoopbackFixture;
using veska::testing::Response;

// Authority and installation get the same id, so the default attaches to the fixture's connection
// and any other id is refused as a different installation.
std::string issued_json(std::string_view installation = test::k_installation) {
  return R"({"token":"fresh","identity":{"account_id":")" + std::string(test::k_account) + R"(","authority_id":")" +
         std::string(installation) + R"(","installation_id":")" + std::string(installation) +
         R"(","session_id":")" + std::string(test::k_session_id) + R"(","expires_at":7}})";
}

struct Verification : LoopbackFixture {
  // Builds the state that a start call would have left, so a verification can be tested without
  // running the start first.
  session::PendingCode pending(bool entry_by_mail, session::SignInMethod factor) {
    session::PendingCode out;
    out.connection = connection();
    out.challenge = "c1";
    out.entry_by_mail = entry_by_mail;
    out.factor = factor;
    return out;
  }
  // Needs at least one recorded request, since back() on an empty list is undefined.
  std::string last_body() { return server->requests().back().body; }
};

enum class Expect { Authenticated, NextFactor, Registration, Error };

TEST_F(Verification, StateTable) {
  const std::string entry = "/api/v1/auth/entry/verify";
  const std::string challenge = "/api/v1/auth/challenges/verify";
  // The tail of the expected body, closing brace included. It belongs to the entry endpoint; the
  // challenge endpoint gets factor and value instead of code and device.
  const std::string device = R"(,"device":")" + std::string(session::k_device_label) + R"("})";
  // Typed codes are trimmed, including the no-break space, but a password keeps its spaces. A
  // follow-up factor must make progress: email_code after a mail code is refused, and so is totp
  // after a password. The row of 8193 spaces, one more than 8 KiB, fails on its size before its
  // content matters.
  const struct {
    bool entry_by_mail;
    session::SignInMethod factor;
    std::string typed;
    int status;
    std::string answer;
    Expect expect;
    // Compared in the error rows alone. Success rows that must reach a later field put {} here,
    // which is the zero enumerator and not this default.
    ClientError::Kind error = ClientError::Kind::Origin;
    // Empty means that the text is not compared, just the kind.
    std::string_view error_text = {};
    // The pending code afterwards.
    std::string challenge_after = "c1";
    // These defaults describe an untouched pending code opened by mail. Rows for the challenge
    // endpoint start with entry_by_mail false, so they have to state the expected state in full.
    session::SignInMethod factor_after = session::SignInMethod::EmailCode;
    bool entry_by_mail_after = true;
    // Empty skips the comparison of the request body.
    std::string sent = {};
  } cases[] = {
      {true, session::SignInMethod::EmailCode, " 123456\u00a0", 200, R"({"next":"totp","step":"continue","challenge":"c2"})",
       Expect::NextFactor, {}, {}, "c2", session::SignInMethod::Totp, false,
       R"({"challenge":"c1","code":"123456")" + device},
      {true, session::SignInMethod::EmailCode, "123456", 200, R"({"step":"continue","challenge":"c2","next":"email_code"})",
       Expect::Error, ClientError::Kind::Incompatible, "Некорректная последовательность входа"},
      {true, session::SignInMethod::EmailCode, "123456", 200, R"({"step":"authenticated","session":)" + issued_json() + "}",
       Expect::Authenticated},
      {true, session::SignInMethod::EmailCode, "123456", 200, R"({"step":"registration","ticket":"t1","x":1})",
       Expect::Registration},
      {true, session::SignInMethod::EmailCode, "123456", 200,
       R"({"step":"authenticated","session":)" + issued_json("22222222-2222-4333-8444-555555555555") + "}",
       Expect::Error, ClientError::Kind::DifferentInstallation},
      {true, session::SignInMethod::EmailCode, "123456", 401, "{}", Expect::Error, ClientError::Kind::Status},
      {false, session::SignInMethod::EmailCode, "\t123456 ", 200, R"({"status":"continue","next":"password"})",
       Expect::NextFactor, {}, {}, "c1", session::SignInMethod::Password, false,
       R"({"challenge":"c1","factor":"email_code","value":"123456"})"},
      {false, session::SignInMethod::EmailCode, "123456", 200, R"({"status":"continue","next":"email_code"})", Expect::Error,
       ClientError::Kind::Incompatible, "Некорректная последовательность факторов входа", "c1",
       session::SignInMethod::EmailCode, false},
      {false, session::SignInMethod::Password, " pass word ", 200, R"({"status":"continue","next":"totp"})", Expect::Error,
       ClientError::Kind::Incompatible, "Некорректная последовательность факторов входа", "c1",
       session::SignInMethod::Password, false, R"({"challenge":"c1","factor":"password","value":" pass word "})"},
      {false, session::SignInMethod::Totp, "654321", 200, R"({"status":"authenticated","session":)" + issued_json() + "}",
       Expect::Authenticated, {}, {}, "c1", session::SignInMethod::Totp, false},
      {false, session::SignInMethod::EmailCode, "123456", 200, R"({"status":"registration","ticket":"t"})", Expect::Error,
       ClientError::Kind::InvalidResponse, {}, "c1", session::SignInMethod::EmailCode, false},
      {false, session::SignInMethod::EmailCode, "123456", 200, std::string(8193, ' '), Expect::Error,
       ClientError::Kind::ResponseTooLarge, {}, "c1", session::SignInMethod::EmailCode, false},
  };
  for (const auto& c : cases) {
    // Names the row in failure messages; the cut at 80 characters keeps the oversized answer from
    // flooding them.
    SCOPED_TRACE(c.answer.substr(0, 80));
    const std::string& path = c.entry_by_mail ? entry : challenge;
    // Both endpoints are used by several rows, so the route is set again each time to serve the
    // answer of the current row.
    server->route("POST", path, Response{.status = c.status, .chunks = {c.answer}});
    // The pending code goes in by value and comes back as after, even when verification fails, so
    // the user can try again with it.
    auto [after, result] = run(session::verify_sign_in(api, pending(c.entry_by_mail, c.factor),
                                              SecretText::copy_of(c.typed), c.factor));
    if (!c.sent.empty()) {
      EXPECT_EQ(last_body(), c.sent);
    }
    EXPECT_EQ(server->requests().back().target, path);
    switch (c.expect) {
      case Expect::Authenticated:
        ASSERT_TRUE(result.has_value()) << result.error();
        ASSERT_TRUE(std::holds_alternative<session::VerifyOutcome::Authenticated>(result->outcome));
        EXPECT_EQ(std::get<session::VerifyOutcome::Authenticated>(result->outcome).session.token().expose(), "fresh");
        break;
      case Expect::NextFactor:
        ASSERT_TRUE(result.has_value()) << result.error();
        EXPECT_TRUE(std::holds_alternative<session::VerifyOutcome::NextFactor>(result->outcome));
        break;
      case Expect::Registration: {
        ASSERT_TRUE(result.has_value()) << result.error();
        const auto& registration = std::get<session::VerifyOutcome::Registration>(result->outcome).pending;
        // The ticket comes from the answer and the connection from the pending code; the unknown
        // key x leaves no trace.
        EXPECT_EQ(registration, (session::PendingRegistration{connection(), "t1", true}));
        break;
      }
      case Expect::Error:
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().kind(), c.error);
        if (!c.error_text.empty()) {
          EXPECT_EQ(result.error().text(), c.error_text);
        }
        break;
    }
    // Checked for failures as well as successes. A fresh mail step that continues moves from c1 to
    // c2 and drops entry_by_mail, while a refused sequence leaves all three fields as they were.
    EXPECT_EQ(after.challenge, c.challenge_after);
    EXPECT_EQ(after.factor, c.factor_after);
    EXPECT_EQ(after.entry_by_mail, c.entry_by_mail_after);
  }
}

struct SignInStartCloud : LoopbackFixture {
  // The plain mail check is refused on a private installation, so the instance route is replaced
  // in the constructor, before a test asks for the connection.
  SignInStartCloud() { server->route("GET", "/api/v1/instance", {.chunks = {test::instance_json(test::k_installation, "cloud")}}); }
};

TEST_F(SignInStartCloud, EntryByMailAndRegistration) {
  server->route("POST", "/api/v1/auth/entry", {.chunks = {R"({"step":"email_code","challenge":"ch","extra":true})"}});
  server->route("POST", "/api/v1/auth/challenges", {.chunks = {R"({"challenge":"plain"})"}});
  const struct {
    std::string identifier;
    session::EntryForm form;
    std::string challenge;
    // Both guided rows get the same answer from the server, so the flag must come from the
    // identifier: true for a mail address, false for a user name. The plain form does not set it
    // even for an address.
    bool entry_by_mail;
  } cases[] = {
      {"anna@example.org", session::EntryForm::Guided, "ch", true},
      {"anna", session::EntryForm::Guided, "ch", false},
      {"anna@example.org", session::EntryForm::Plain, "plain", false},
  };
  for (const auto& c : cases) {
    auto started = run(session::sign_in_start_task(api, connection(), c.identifier, c.form));
    ASSERT_TRUE(started.has_value()) << started.error();
    const auto& pending = std::get<session::PendingCode>(*started);
    EXPECT_EQ(pending.challenge, c.challenge);
    EXPECT_EQ(pending.entry_by_mail, c.entry_by_mail);
    EXPECT_EQ(pending.factor, session::SignInMethod::EmailCode);
    EXPECT_EQ(server->requests().back().body,
              R"({"identifier":")" + c.identifier + R"(","device":")" + std::string(session::k_device_label) + R"("})");
  }
  server->route("POST", "/api/v1/auth/entry", {.chunks = {R"({"step":"registration","challenge":1})"}});
  auto registration = run(session::sign_in_start_task(api, connection(), "new@example.org", session::EntryForm::Guided));
  ASSERT_TRUE(registration.has_value());
  EXPECT_TRUE(std::holds_alternative<session::RegistrationFollows>(*registration));

  // The wait in seconds is turned into a point in time: now plus 120 seconds. The exact comparison
  // holds as long as the fixture's clock does not move between the call and the check.
  server->route("POST", "/api/v1/auth/entry", {.status = 429, .headers = {{"Retry-After", "120"}}});
  auto cooling = run(session::sign_in_start_task(api, connection(), "anna", session::EntryForm::Guided));
  ASSERT_FALSE(cooling.has_value());
  EXPECT_EQ(cooling.error(), ClientError::mail_cooldown(clock->now() + std::chrono::seconds(120)));
}

TEST_F(Verification, FaultsInAnswersWithATokenNeverQuoteIt) {
  // The reader's message is replaced by the record's name and the position, even for a fault that
  // would quote nothing, such as the empty identity. The columns still point at the fault: 37 is
  // the end of the string given as identity, 31 the closing brace of the empty object.
  const struct {
    std::string answer;
    std::string text;
  } cases[] = {
      // The reader's own message would quote the string found: the token.
      {R"({"token":"s3cret","identity":"s3cret"})", "Некорректные данные Veska: invalid IssuedSession at line 1 column 37"},
      {R"({"token":"s3cret","identity":{}})", "Некорректные данные Veska: invalid IssuedSession at line 1 column 31"},
  };
  for (const auto& c : cases) {
    server->route("POST", "/api/v1/auth/password", {.chunks = {c.answer}});
    auto session = run(session::password_sign_in_task(api, connection(), "anna", SecretText::copy_of("pw")));
    ASSERT_FALSE(session.has_value()) << c.answer;
    EXPECT_EQ(session.error().kind(), ClientError::Kind::InvalidResponse);
    EXPECT_EQ(session.error().text(), c.text);
  }
}

TEST_F(Verification, PrivateInstallationGates) {
  // The fixture's installation is private: the plain mail check is refused
  // without traffic, the password sign-in goes out.
  connection();
  const auto before = server->requests().size();
  auto plain = run(session::sign_in_start_task(api, connection(), "anna@example.org", session::EntryForm::Plain));
  EXPECT_EQ(plain.error(), ClientError::incompatible("Почтовая проверка выполняется в облаке Veska"));
  EXPECT_EQ(server->requests().size(), before);

  server->route("POST", "/api/v1/auth/password", {.chunks = {issued_json()}});
  auto session = run(session::password_sign_in_task(api, connection(), "anna", SecretText::copy_of(" pw ")));
  ASSERT_TRUE(session.has_value()) << session.error();
  EXPECT_EQ(last_body(), R"({"identifier":"anna","password":" pw ","device":")" + std::string(session::k_device_label) +
                             R"("})");

  // A resend after the mail code was accepted is refused without traffic;
  // otherwise the path follows how the step was opened.
  server->route("POST", "/api/v1/auth/challenges/resend", {.status = 204});
  server->route("POST", "/api/v1/auth/account-mail/resend", {.status = 200});
  auto step = pending(false, session::SignInMethod::EmailCode);
  auto [back, resent] = run(session::resend_code_task(api, step));
  EXPECT_EQ(back, step);
  // The result is the time from which another code may be requested, 60 seconds from now.
  EXPECT_EQ(resent, clock->now() + std::chrono::seconds(60));
  // This step was opened by mail, so it goes to the other route. The 200 set there is reported as
  // an error, although it is a success status, while 204 was accepted above.
  EXPECT_EQ(run(session::resend_code(api, pending(true, session::SignInMethod::EmailCode))).error(), ClientError::status(200));
  const auto sent = server->requests().size();
  EXPECT_EQ(run(session::resend_code(api, pending(false, session::SignInMethod::Totp))).error(),
            ClientError::incompatible("Почтовый код уже подтверждён"));
  EXPECT_EQ(server->requests().size(), sent);
}

TEST(TrimUnicodeSpace, Cases) {
  // Trimming works on whole code points at both ends and leaves the inner space alone. U+2028 and
  // the U+200B of the next check share their first two UTF-8 bytes, so a comparison by single
  // bytes would confuse them.
  EXPECT_EQ(session::trim_unicode_space("\u3000\u2028 12 34\u00a0\u0085\t"), "12 34");
  EXPECT_EQ(session::trim_unicode_space("\u200b1"), "\u200b1");  // zero width space is not White_Space
  // Text made up of nothing but spaces becomes empty.
  EXPECT_EQ(session::trim_unicode_space(" \u1680 "), "");
}

}  // namespace
}  // namespace veska::client_core
