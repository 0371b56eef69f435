/*
 * Checks how the answers of the sign-in steps are read from JSON and how a security action is
 * written. EntryStart and LoginProgress are tagged unions: a tag, step or status, picks the
 * variant, and the remaining fields are read for that variant. Both are accepted as an object or
 * as an array with the tag in front. The first tests cover the accepted spellings, then a table
 * pins the message for each refused one.
 */
#include "veska/client_core/session/sign_in_steps.hpp"

#include <gtest/gtest.h>

#include "support/records.hpp"

namespace veska::client_core {
namespace {

using test::expand;

// The dollar marks are placeholders that expand() turns into UUIDs, so the text has to pass
// through it before it is parsed.
const std::string k_identity =
    R"({"account_id":"$A","authority_id":"$B","installation_id":"$C","session_id":"$D","expires_at":-5})";

TEST(SignInStepsTest, EntryStartVariants) {
  // The tag stands last here, so the fields before it must be kept until the variant is known. The
  // unknown key x is skipped.
  const auto code = session::EntryStart::deserialize(R"({"x":[1],"challenge":"ch","step":"email_code"})");
  ASSERT_TRUE(code.has_value()) << code.error().text();
  EXPECT_EQ(code->step, (decltype(code->step){session::EntryStart::EmailCode{"ch"}}));
  EXPECT_EQ(session::EntryStart::deserialize(R"(["email_code","c2"])")->step,
            (decltype(code->step){session::EntryStart::EmailCode{"c2"}}));
  // Registration carries no payload, so whatever accompanies the tag is ignored: a challenge of
  // the wrong type, an unknown key, or extra array elements.
  for (const char* json : {R"({"step":"registration"})", R"({"step":"registration","challenge":1,"x":null})",
                           R"(["registration",1,2])"}) {
    const auto registration = session::EntryStart::deserialize(json);
    ASSERT_TRUE(registration.has_value()) << json << ": " << registration.error().text();
    EXPECT_EQ(registration->step.index(), 1u) << json;
  }
}

TEST(SignInStepsTest, LoginProgressVariants) {
  const auto next = session::LoginProgress::deserialize(R"({"status":"continue","next":"password","challenge":"old"})");
  ASSERT_TRUE(next.has_value()) << next.error().text();
  EXPECT_EQ(next->status, (decltype(next->status){session::LoginProgress::Continue{session::SignInMethod::Password}}));
  // A method may also be written as a map with a single key and a null value; {"totp":null} means
  // the same as "totp".
  EXPECT_EQ(session::LoginProgress::deserialize(R"({"next":{"totp":null},"status":"continue"})")->status,
            (decltype(next->status){session::LoginProgress::Continue{session::SignInMethod::Totp}}));

  // The elements of a braced list must share one type for the loop to deduce it. The first is a
  // std::string through concatenation, so the two literals are wrapped to match.
  for (const std::string& json :
       {R"({"session":{"token":"t0k","identity":)" + k_identity + R"(},"status":"authenticated"})",
        std::string(R"({"status":"authenticated","session":["t0k",["$A","$B","$C","$D",-5]]})"),
        std::string(R"(["authenticated",["t0k",["$A","$B","$C","$D",-5]]])")}) {
    const auto done = session::LoginProgress::deserialize(expand(json));
    ASSERT_TRUE(done.has_value()) << json << ": " << done.error().text();
    // The pointer refers into done and is null when another variant was read, hence the fatal
    // check before it is used.
    const auto* authenticated = std::get_if<session::LoginProgress::Authenticated>(&done->status);
    ASSERT_NE(authenticated, nullptr);
    EXPECT_EQ(authenticated->session.token.expose(), "t0k");
    EXPECT_EQ(authenticated->session.identity.expires_at, -5);
    EXPECT_EQ(authenticated->session.identity.session_id, test::uuid(test::k_d));
  }
}

TEST(SignInStepsTest, RefusedAnswers) {
  // An empty array lacks its tag, so it reports a missing step and not a wrong length. A bare
  // "registration" is refused although that variant needs no fields, and a variant cannot be
  // chosen by its number.
  test::expect_refused_texts(
      {
          {"unknown step", R"({"step":"password"})", "unknown variant, expected `email_code` or `registration`"},
          {"no step", R"({"challenge":"c"})", "missing field `step`"},
          {"step twice", R"({"step":"registration","step":"registration"})", "duplicate field `step`"},
          {"code without challenge", R"({"step":"email_code"})", "missing field `challenge`"},
          {"numeric step", R"({"step":0})", "invalid type: integer, expected variant identifier"},
          {"string", R"("registration")", "invalid type: string, expected internally tagged enum EntryStart"},
          {"empty array", "[]", "missing field `step`"},
          {"step at the end", R"({"step":)", "EOF while parsing a value"},
      },
      [](const std::string& text) { return session::EntryStart::deserialize(text); });
  // Lengths count the elements of the session array: one is too short, three too long.
  // 9223372036854775808 is one above the largest signed 64-bit value and is refused, not wrapped;
  // 1.5 is refused, not rounded.
  test::expect_refused_texts(
      {
          {"unknown status", R"({"status":"done"})", "unknown variant, expected `continue` or `authenticated`"},
          {"no status", R"({"next":"totp"})", "missing field `status`"},
          {"no next", R"({"status":"continue"})", "missing field `next`"},
          {"two-key next", R"({"status":"continue","next":{"totp":null,"password":null}})",
           "invalid value: map, expected map with a single key"},
          {"numeric next", R"({"status":"continue","next":1})", "invalid type: integer, expected string or map"},
          {"unknown next", R"({"status":"continue","next":"sms"})",
           "unknown variant, expected one of `email_code`, `password`, `totp`"},
          {"short session", R"({"status":"authenticated","session":["t"]})",
           "invalid length 1, expected struct IssuedSession with 2 elements"},
          {"long session", R"({"status":"authenticated","session":["t",["$A","$B","$C","$D",1],1]})",
           "invalid length 3, expected 2 elements in sequence"},
          {"nil session", R"({"status":"authenticated","session":["t",["$A","$B","$C","$N",1]]})",
           "invalid value: nil UUID, expected a non-nil UUID"},
          {"expiry beyond i64", R"({"status":"authenticated","session":["t",["$A","$B","$C","$D",9223372036854775808]]})",
           "invalid value: integer, expected i64"},
          {"expiry fraction", R"({"status":"authenticated","session":["t",["$A","$B","$C","$D",1.5]]})",
           "invalid type: floating point, expected i64"},
      },
      [](const std::string& text) { return session::LoginProgress::deserialize(text); });
}

TEST(SignInStepsTest, SecurityActionOpensTheBody) {
  std::string out;
  json::Writer writer(out);
  writer.begin_object();
  // Writes a key and its value into an object that is already open, so it must come after
  // begin_object. The caller adds its own fields and closes the object; the writer puts in the
  // commas.
  session::write_security_action_field(writer, session::SecurityAction::TotpSetup);
  writer.key("proof");
  writer.string("p");
  writer.end_object();
  EXPECT_EQ(out, R"({"action":"totp_setup","proof":"p"})");
  EXPECT_EQ(json::serialize(session::SecurityAction::AccountJob), R"("account_job")");
  EXPECT_EQ(json::serialize(session::SecurityAction::Password), R"("password")");
}

}  // namespace
}  // namespace veska::client_core
