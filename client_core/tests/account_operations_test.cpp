/*
 * Runs the account, security, registration and device operations against a loopback HTTP server
 * and checks both what they send and what they make of the answer. A test scripts an answer with
 * `route`, runs the task to its end with `run`, then looks at the recorded requests. Routing the
 * same method and path again changes the answer for the calls that follow. The body and header
 * helpers look at the newest request, so their checks must come before the next call that sends
 * something. Request counts taken before and after a call show whether a refusal happened before
 * anything was sent.
 */
#include <string>

#include <gtest/gtest.h>

#include "support/loopback_fixture.hpp"
#include "veska/client_core/account/avatars.hpp"
#include "veska/client_core/account/inactivity.hpp"
#include "veska/client_core/account/profile.hpp"
#include "veska/client_core/account/registration.hpp"
#include "veska/client_core/account/security.hpp"
#include "veska/client_core/session/devices.hpp"
#include "veska/client_core/session/sign_in.hpp"

namespace veska::client_core::account {
namespace {

using test::LoopbackFixture;
using veska::testing::Response;

// Shared helpers over the loopback fixture. `last_body` and `last_header` need at least one
// recorded request, because they call `back()` on the list.
struct AccountOps : LoopbackFixture {
  std::string last_body() { return server->requests().back().body; }
  std::optional<std::string> last_header(std::string_view name) {
    // A copy of the request, so the loop does not depend on the lifetime of the list that
    // `requests()` returns.
    const auto request = server->requests().back();
    for (const auto& [key, value] : request.headers) {
      std::string lower = key;
      // `std::tolower` is undefined for negative values other than EOF, hence the cast through
      // unsigned char.
      for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
      // Header names are compared in lower case, so `name` must be passed in lower case. An absent
      // header gives nullopt, which the tests use to check that it was not sent.
      if (lower == name) return value;
    }
    return std::nullopt;
  }
  // Accepts any alternative of the job's variant and wraps it with the fixture's session. The kind
  // is moved through, so a caller that keeps its own must pass a clone.
  std::expected<SecurityOutcome, ClientError> job(decltype(SecurityJob::kind) kind) {
    return run(security_confirmation_task(SecurityJob{api, session(), std::move(kind)}));
  }
  // Without a text, `current` stays empty and goes out as JSON null.
  static SecurityAuth credential(std::optional<std::string> text) {
    SecurityAuth::Credential out;
    if (text) out.current = SecretText::copy_of(*text);
    return SecurityAuth{std::move(out)};
  }
  static SecurityAuth grant(std::string ticket) { return SecurityAuth{SecurityAuth::Grant{SecretText::copy_of(ticket)}}; }
};

// A complete profile answer for the given account.
// `ProfileWithoutPictureFlagOrFeaturedCommunities` cuts two pieces out of this exact text, so a
// change to its keys or their order must be carried over there.
std::string profile_json(std::string_view account = test::k_account) {
  return R"({"account_id":")" + std::string(account) +
         R"(","username":"anna","email":null,"first_name":"A","last_name":"B","bio":"","birthday":null,)"
         R"("has_avatar":true,"has_password":true,"totp_enabled":false,"featured_servers":[]})";
}

TEST_F(AccountOps, VerifyRunsTheProtectedActionWithTheGrant) {
  // The unknown key `extra` must not spoil the answer.
  server->route("POST", "/api/v1/account/security/verify", {.chunks = {R"({"ticket":"g-1","extra":2})"}});
  auto confirmed = job(SecurityJob::Verify{SecurityTarget::Confirm,
                                           SecurityProof{SecurityProof::Authenticator{SecretText::copy_of("123 456")}}});
  ASSERT_TRUE(confirmed.has_value()) << confirmed.error();
  // The code travels as typed, with its space.
  EXPECT_EQ(last_body(), R"({"action":"password","proof":{"method":"authenticator","code":"123 456"}})");
  const auto& auth = std::get<SecurityOutcome::Confirmed>(confirmed->kind).auth;
  EXPECT_EQ(std::get<SecurityAuth::Grant>(auth.kind).ticket.view(), "g-1");
  EXPECT_EQ(server->requests().size(), 2U);  // the probe and the verification only

  // Setting up two-factor sign-in names its own action, then sends the grant.
  server->route("POST", "/api/v1/account/security/verify", {.chunks = {R"(["g-2"])"}});
  // The verification just above answers with an array in place of an object: the ticket is read
  // from either form.
  server->route("POST", "/api/v1/account/totp/setup", {.chunks = {R"({"secret":"AB CD&x"})"}});
  auto ready = job(SecurityJob::Verify{SecurityTarget::SetupTotp,
                                       SecurityProof{SecurityProof::EmailCode{"ch-1", SecretText::copy_of("654321")}}});
  ASSERT_TRUE(ready.has_value()) << ready.error();
  const auto requests = server->requests();
  // The setup request is the newest one, so the verification that preceded it is second from the
  // end.
  EXPECT_EQ(requests[requests.size() - 2].body,
            R"({"action":"totp_setup","proof":{"method":"email_code","challenge":"ch-1","code":"654321"}})");
  // With a grant the body holds no credential: the ticket goes in the header instead.
  EXPECT_EQ(last_body(), R"({"current":null})");
  EXPECT_EQ(last_header("x-veska-security-grant"), "g-2");
  const auto& setup = std::get<SecurityOutcome::TotpSetupReady>(ready->kind);
  EXPECT_EQ(setup.secret.view(), "AB CD&x");
  // A PNG file begins with an eight-byte signature whose second byte is 'P'. More than eight bytes
  // means something follows the signature.
  EXPECT_TRUE(setup.qr_png.size() > 8 && setup.qr_png[1] == 'P');

  // Switching two-factor sign-in off needs a code: a grant fails after the verification, with nothing more sent.
  const auto before = server->requests().size();
  auto refused = job(SecurityJob::Verify{SecurityTarget::DisableTotp,
                                         SecurityProof{SecurityProof::Authenticator{SecretText::copy_of("1")}}});
  EXPECT_EQ(refused.error(), ClientError::incompatible("Требуется код 2FA"));
  EXPECT_EQ(server->requests().size(), before + 1);

  // A 429 to the verification is a plain status; the answer's limit is 8192 bytes.
  server->route("POST", "/api/v1/account/security/verify", {.status = 429});
  EXPECT_EQ(job(SecurityJob::Verify{SecurityTarget::Confirm,
                                    SecurityProof{SecurityProof::Authenticator{SecretText::copy_of("1")}}})
                .error(),
            ClientError::status(429));
  // A ticket given twice makes the answer invalid, rather than the first or the last one winning.
  server->route("POST", "/api/v1/account/security/verify", {.chunks = {R"({"ticket":"a","ticket":"b"})"}});
  EXPECT_EQ(job(SecurityJob::Verify{SecurityTarget::Confirm,
                                    SecurityProof{SecurityProof::Authenticator{SecretText::copy_of("1")}}})
                .error()
                .kind(),
            ClientError::Kind::InvalidResponse);
}

TEST_F(AccountOps, PasswordAndTwoFactorBodies) {
  server->route("PUT", "/api/v1/account/password", {.status = 204});
  server->route("POST", "/api/v1/account/totp/disable", {.status = 204});
  server->route("POST", "/api/v1/account/totp/enable", {.chunks = {R"({"codes":["a1","b2"]})"}});
  // Each row gives the action, the body it must send and the grant header expected. A nullopt
  // grant means the header must be absent.
  const struct {
    std::string name;
    SecurityJob::Perform perform;
    std::string body;
    std::optional<std::string> grant;
  } perform_cases[] = {
      {"remove with password", {SecurityTarget::RemovePassword, credential("old pw")},
       R"({"current":"old pw","new_password":null})", std::nullopt},
      {"remove with grant", {SecurityTarget::RemovePassword, grant("g")}, R"({"current":null,"new_password":null})",
       "g"},
      {"disable", {SecurityTarget::DisableTotp, credential("123456")}, R"({"current":"123456"})", std::nullopt},
  };
  for (auto& c : perform_cases) {
    SCOPED_TRACE(c.name);
    // The table is const and the job takes ownership of the authorisation, hence the clone.
    auto done = job(SecurityJob::Perform{c.perform.target, c.perform.auth.clone()});
    ASSERT_TRUE(done.has_value()) << done.error();
    EXPECT_EQ(last_body(), c.body);
    EXPECT_EQ(last_header("x-veska-security-grant"), c.grant);
  }
  auto changed = job(SecurityJob::ChangePassword{credential(std::nullopt), SecretText::copy_of("new \"pw\"")});
  ASSERT_TRUE(changed.has_value());
  // Quotes inside the password must arrive escaped: `new "pw"` is sent as `new \"pw\"`.
  EXPECT_EQ(last_body(), R"({"current":null,"new_password":"new \"pw\""})");

  const auto before = server->requests().size();
  // Called directly, the missing code is noticed before any request, so the count below stays
  // equal. In the verify test the same refusal comes one request later, after the verification.
  EXPECT_EQ(job(SecurityJob::Perform{SecurityTarget::DisableTotp, grant("g")}).error(),
            ClientError::incompatible("Требуется код 2FA"));
  EXPECT_EQ(job(SecurityJob::Perform{SecurityTarget::DisableTotp, credential(std::nullopt)}).error(),
            ClientError::incompatible("Требуется код 2FA"));
  EXPECT_EQ(server->requests().size(), before);

  auto enabled = job(SecurityJob::EnableTotp{SecretText::copy_of("000111")});
  ASSERT_TRUE(enabled.has_value());
  EXPECT_EQ(last_body(), R"({"code":"000111"})");
  const auto& codes = std::get<SecurityOutcome::TotpEnabled>(enabled->kind).backup_codes;
  ASSERT_EQ(codes.size(), 2U);
  EXPECT_EQ(codes[1].view(), "b2");

  server->route("PUT", "/api/v1/account/password", {.status = 200});
  // The change succeeds on 204. A 200 is returned as an error status, although it is in the 2xx
  // range.
  EXPECT_EQ(job(SecurityJob::ChangePassword{grant("g"), std::nullopt}).error(), ClientError::status(200));
  // A line break cannot be part of an HTTP header value, so this ticket is refused. The route
  // still answers 200, so the different error shows that the refusal does not come from the
  // server's status.
  EXPECT_EQ(job(SecurityJob::ChangePassword{grant("g\nx"), std::nullopt}).error(),
            ClientError::incompatible("Некорректное подтверждение действия"));
}

// The identifier is parsed from upper case and appears in lower case in the address.
TEST(TotpEnrolmentUri, SecretGoesInUnchanged) {
  const auto account = Uuid::parse("AAAAAAAA-BBBB-4CCC-8DDD-EEEEEEEEEEEE").value();
  EXPECT_EQ(totp_enrolment_uri(account, "A B&c=d").view(),
            "otpauth://totp/Veska:aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee?secret=A B&c=d&issuer=Veska");
}

TEST_F(AccountOps, InactivityPeriods) {
  // A row with a choice writes with PUT, one without reads with GET. Where `days` is nullopt the
  // call must fail with the kind in `error`; the default kind merely fills the rows that succeed.
  const struct {
    std::optional<std::size_t> choice;
    std::string answer;
    std::optional<std::uint16_t> days;
    ClientError::Kind error = ClientError::Kind::Origin;
  } cases[] = {
      {4, R"({"days":548})", 548},
      {5, R"({"days":365,"updated":true})", 365},
      {std::nullopt, "[90]", 90},
      {std::nullopt, R"({"days":547})", std::nullopt, ClientError::Kind::Incompatible},
      {std::nullopt, R"({"days":730})", std::nullopt, ClientError::Kind::Incompatible},
      {std::nullopt, R"({"days":-30})", std::nullopt, ClientError::Kind::InvalidResponse},
      {std::nullopt, R"({"days":"30"})", std::nullopt, ClientError::Kind::InvalidResponse},
      {std::nullopt, R"({"days":65536})", std::nullopt, ClientError::Kind::InvalidResponse},
      {std::nullopt, R"({"days":30})" + std::string(1015, ' '), std::nullopt, ClientError::Kind::ResponseTooLarge},
  };
  for (const auto& c : cases) {
    // Shortened so that the padded answer does not flood the failure output.
    SCOPED_TRACE(c.answer.substr(0, 40));
    server->route(c.choice ? "PUT" : "GET", "/api/v1/account/inactivity", {.chunks = {c.answer}});
    auto days = run(inactivity_task(api, session(), c.choice));
    if (c.days) {
      EXPECT_EQ(days, *c.days);
    } else {
      ASSERT_FALSE(days.has_value());
      EXPECT_EQ(days.error().kind(), c.error);
    }
    if (c.choice == std::size_t{4}) {
      EXPECT_EQ(last_body(), R"({"days":548})");
    }
    if (!c.choice) {
      // A read must carry neither a body nor a content type.
      EXPECT_EQ(last_body(), "");
      EXPECT_EQ(last_header("content-type"), std::nullopt);
    }
  }
}

TEST_F(AccountOps, PicturesAtTheLimit) {
  // Exactly the limit, which must pass in both directions; one byte more must fail.
  const std::string full(k_picture_limit, 'p');
  const auto id = Uuid::parse(test::k_account).value();
  const std::string path = "/api/v1/accounts/" + std::string(test::k_account) + "/avatar";
  server->route("GET", path, {.chunks = {full}});
  EXPECT_EQ(run(fetch_avatar(api, session(), id)), full);
  // The limit applies to the sum of the chunks: the first fills it, and the single byte of the
  // second goes over.
  server->route("GET", path, {.chunks = {full, "x"}});
  EXPECT_EQ(run(fetch_avatar(api, session(), id)).error(), ClientError::response_too_large());
  // An announced length over the limit is not refused by itself: the bytes
  // read are what count, and here the body ends short of the announcement.
  server->route("GET", path, {.chunks = {full}, .framing = veska::testing::BodyFraming::OverAnnounced});
  const auto announced = run(fetch_avatar(api, session(), id));
  ASSERT_FALSE(announced.has_value());
  EXPECT_EQ(announced.error().kind(), ClientError::Kind::Transport);
  // An empty body is a successful, empty picture, not an error.
  server->route("GET", path, {.chunks = {}});
  EXPECT_EQ(run(fetch_avatar(api, session(), id)), "");
  server->route("GET", path, {.status = 304});
  EXPECT_EQ(run(fetch_avatar(api, session(), id)).error(), ClientError::status(304));

  server->route("PUT", "/api/v1/account/profile/avatar", {.status = 204});
  server->route("DELETE", "/api/v1/account/profile/avatar", {.status = 204});
  EXPECT_TRUE(run(send_avatar(api, session(), std::string(k_own_avatar_path), full)).has_value());
  EXPECT_EQ(last_header("content-type"), "image/jpeg");
  EXPECT_EQ(last_body().size(), full.size());
  const auto before = server->requests().size();
  // An oversized upload is refused before sending, as the unchanged request count shows.
  EXPECT_EQ(run(send_avatar(api, session(), std::string(k_own_avatar_path), full + "x")).error(), ClientError::response_too_large());
  EXPECT_EQ(server->requests().size(), before);
  // Passing no picture turns the upload into a DELETE without body or content type.
  EXPECT_TRUE(run(send_avatar(api, session(), std::string(k_own_avatar_path), std::nullopt)).has_value());
  EXPECT_EQ(server->requests().back().method, "DELETE");
  EXPECT_EQ(last_body(), "");
  EXPECT_EQ(last_header("content-type"), std::nullopt);

  // An empty list of accounts is answered without asking the server. The one request above
  // `before` is the DELETE.
  EXPECT_EQ(run(fetch_avatar_versions(api, session(), {})), std::vector<AccountAvatarVersion>{});
  EXPECT_EQ(server->requests().size(), before + 1);
}

TEST_F(AccountOps, ProfilesOfTheOwnAccountOnly) {
  // A valid account that is not the signed-in one. All three calls that return a profile must
  // refuse it, even though the answer itself is well formed.
  const std::string other = "bbbbbbbb-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  server->route("GET", "/api/v1/account/profile", {.chunks = {profile_json(other)}});
  server->route("PATCH", "/api/v1/account/profile", {.chunks = {profile_json(other)}});
  server->route("POST", "/api/v1/account/email/confirm", {.chunks = {profile_json(other)}});
  EXPECT_EQ(run(fetch_profile(api, session())).error(), ClientError::different_installation());
  EXPECT_EQ(run(update_profile(api, session(), {})).error(), ClientError::different_installation());
  // An untouched update still sends these four fields as null but leaves out `birthday` and
  // `featured_servers`. The last update of this test shows both appearing once set.
  EXPECT_EQ(last_body(), R"({"username":null,"first_name":null,"last_name":null,"bio":null})");
  EXPECT_EQ(run(confirm_email(api, session(), SecretText::copy_of("123456"))).error(),
            ClientError::different_installation());
  EXPECT_EQ(last_body(), R"({"code":"123456"})");

  // The own profile, with its picture missing (404) or failing (500).
  server->route("GET", "/api/v1/account/profile", {.chunks = {profile_json()}});
  server->route("GET", "/api/v1/account/profile/avatar", {.status = 404});
  // `has_avatar` is true in this profile, so the load goes on to ask for the picture. A 404 there
  // leaves the picture empty and keeps the profile, while the 500 below fails the whole load.
  auto loaded = run(own_profile_load_task(api, session()));
  ASSERT_TRUE(loaded.has_value()) << loaded.error();
  EXPECT_EQ(loaded->picture, std::nullopt);
  server->route("GET", "/api/v1/account/profile/avatar", {.status = 500});
  EXPECT_EQ(run(own_profile_load_task(api, session())).error(), ClientError::status(500));

  server->route("POST", "/api/v1/account/email/change", {.status = 204, .headers = {{"Retry-After", "30"}}});
  // The time is compared exactly, so the fixture's clock must not move between the call and this
  // line.
  EXPECT_EQ(run(change_email(api, session(), EmailChange{"new@b.c", std::nullopt})),
            clock->now() + std::chrono::seconds(30));
  EXPECT_EQ(last_body(), R"({"new_email":"new@b.c","current":null})");
  server->route("POST", "/api/v1/account/email/change", {.status = 200});
  EXPECT_EQ(run(change_email(api, session(), EmailChange{"new@b.c", SecretText::copy_of("pw")})).error(),
            ClientError::status(200));
  EXPECT_EQ(last_body(), R"({"new_email":"new@b.c","current":"pw"})");

  ProfileUpdate update;
  update.bio = "hi";
  // Empty is not the same as unset: the empty birthday is sent as `""` and the empty list as `[]`.
  update.birthday = "";
  update.featured_servers = std::vector<Uuid>{};
  server->route("PATCH", "/api/v1/account/profile", {.chunks = {profile_json()}});
  EXPECT_TRUE(run(update_profile(api, session(), std::move(update))).has_value());
  EXPECT_EQ(last_body(),
            R"({"username":null,"first_name":null,"last_name":null,"bio":"hi","birthday":"","featured_servers":[]})");
}

TEST_F(AccountOps, ProfileWithoutPictureFlagOrFeaturedCommunities) {
  // A server may leave both keys out: no picture, nothing featured.
  std::string bare = profile_json();
  // The first piece takes its trailing comma along and the second its leading one, so what remains
  // is valid JSON. If either text were not found, `erase` would throw `std::out_of_range`.
  for (const std::string_view key : {R"("has_avatar":true,)", R"(,"featured_servers":[])"}) {
    bare.erase(bare.find(key), key.size());
  }
  server->route("GET", "/api/v1/account/profile", {.chunks = {bare}});
  server->route("PATCH", "/api/v1/account/profile", {.chunks = {bare}});
  server->route("POST", "/api/v1/account/email/confirm", {.chunks = {bare}});
  const auto fetched = run(fetch_profile(api, session()));
  ASSERT_TRUE(fetched.has_value()) << fetched.error();
  EXPECT_FALSE(fetched->has_avatar);
  EXPECT_TRUE(fetched->featured_servers.empty());
  EXPECT_TRUE(run(update_profile(api, session(), {})).has_value());
  EXPECT_TRUE(run(confirm_email(api, session(), SecretText::copy_of("123456"))).has_value());
}

TEST_F(AccountOps, FeaturedCommunitiesWithTheirPictures) {
  const std::string account(test::k_account);
  const std::string c1 = "c1c1c1c1-0000-4000-8000-000000000001", c2 = "c2c2c2c2-0000-4000-8000-000000000002";
  // With `avatar` set, the picture identifier repeats the community's own; otherwise it is null.
  auto server_json = [](const std::string& id, bool avatar) {
    return R"({"id":")" + id + R"(","name":"n","description":"d","avatar_id":)" +
           (avatar ? R"(")" + id + R"(")" : std::string("null")) + "}";
  };
  server->route("GET", "/api/v1/accounts/" + account + "/profile-servers",
                {.chunks = {"[" + server_json(c1, true) + "," + server_json(c2, true) + "," +
                            server_json(c1, false) + "]"}});
  server->route("GET", "/api/v1/communities/" + c1 + "/avatar", {.chunks = {"jpeg"}});
  server->route("GET", "/api/v1/communities/" + c2 + "/avatar", {.status = 404});
  auto listed = run(profile_servers_task(api, session(), Uuid::parse(account).value()));
  ASSERT_TRUE(listed.has_value()) << listed.error();
  ASSERT_EQ(listed->size(), 3U);
  // The results keep the order of the list. The first entry has its picture, the second got a 404
  // and the third names no picture, so both of those end as nullopt without failing the list.
  EXPECT_EQ((*listed)[0].second, "jpeg");
  EXPECT_EQ((*listed)[1].second, std::nullopt);
  EXPECT_EQ((*listed)[2].second, std::nullopt);
  // The first community stands in the list twice but was asked for once, since its second entry
  // has a null picture identifier.
  EXPECT_EQ(server->hits("GET", "/api/v1/communities/" + c1 + "/avatar"), 1U);

  // Four entries are refused as a whole. The accepted list of three also named this community
  // twice.
  server->route("GET", "/api/v1/accounts/" + account + "/profile-servers",
                {.chunks = {"[" + server_json(c1, true) + "," + server_json(c1, true) + "," +
                            server_json(c1, true) + "," + server_json(c1, true) + "]"}});
  EXPECT_EQ(run(profile_servers_task(api, session(), Uuid::parse(account).value())).error(),
            ClientError::incompatible("Некорректный список серверов профиля"));
  // Still one hit in total: the list is refused before any of its pictures is fetched.
  EXPECT_EQ(server->hits("GET", "/api/v1/communities/" + c1 + "/avatar"), 1U);

  // `common_servers` alone makes a valid, otherwise empty profile. The answer below lacks that key
  // and is invalid, although it has a bio.
  server->route("GET", "/api/v1/accounts/" + account + "/profile", {.chunks = {R"({"common_servers":[]})"}});
  EXPECT_EQ(run(fetch_peer_profile(api, session(), Uuid::parse(account).value())), PeerProfile{});
  server->route("GET", "/api/v1/accounts/" + account + "/profile", {.chunks = {R"({"bio":"x"})"}});
  EXPECT_EQ(run(fetch_peer_profile(api, session(), Uuid::parse(account).value())).error().kind(),
            ClientError::Kind::InvalidResponse);
}

TEST_F(AccountOps, RegistrationOnlyInTheCloud) {
  // The fixture's installation is private: every step is refused without traffic.
  const auto check = std::make_shared<const MailCheck>(MailCheck{connection(), {}, "ch", "a@b.c"});
  const auto pending = std::make_shared<const session::PendingRegistration>(session::PendingRegistration{connection(), "t", true});
  // Counted after `connection()` has been used above, so a request needed to set it up would not
  // be mistaken for traffic of the refused steps.
  const auto before = server->requests().size();
  const auto cloud_only = ClientError::incompatible("Публичная регистрация и восстановление доступны в облаке Veska");
  EXPECT_EQ(run(start_registration(api, connection(), "a@b.c")).error(), cloud_only);
  EXPECT_EQ(run(start_recovery(api, connection(), "a@b.c")).error(), cloud_only);
  EXPECT_EQ(run(resend_account_mail(api, check)).error(), cloud_only);
  EXPECT_EQ(run(verify_registration(api, check, SecretText::copy_of("1"))).error(), cloud_only);
  EXPECT_EQ(run(complete_registration(api, pending, "u", "f", "l", std::nullopt)).error(), cloud_only);
  EXPECT_EQ(run(reset_password(api, check, SecretText::copy_of("1"), SecretText::copy_of("p"))).error(), cloud_only);
  EXPECT_EQ(server->requests().size(), before);
}

// Presents the installation as a cloud one. The route is set in the constructor so that it is in
// place before the test body first asks for a connection.
struct CloudRegistration : AccountOps {
  CloudRegistration() {
    server->route("GET", "/api/v1/instance", {.chunks = {test::instance_json(test::k_installation, "cloud")}});
  }
};

TEST_F(CloudRegistration, BodiesAndTicket) {
  server->route("POST", "/api/v1/auth/registration", {.chunks = {R"({"challenge":"ch"})"}});
  auto check = run(start_registration(api, connection(), "a@b.c"));
  ASSERT_TRUE(check.has_value()) << check.error();
  EXPECT_EQ(last_body(), R"({"email":"a@b.c","terms_accepted":true,"privacy_accepted":true})");
  // The answer carries no Retry-After header, and the wait before another mail comes out as 60
  // seconds.
  EXPECT_EQ(check->resend_after, clock->now() + std::chrono::seconds(60));
  // The later steps take the check as a shared pointer to const, so one copy serves them all.
  const auto shared = std::make_shared<const MailCheck>(*check);

  server->route("POST", "/api/v1/auth/registration/verify", {.chunks = {R"(["tk"])"}});
  auto pending = run(verify_registration(api, shared, SecretText::copy_of("123456")));
  ASSERT_TRUE(pending.has_value()) << pending.error();
  EXPECT_EQ(*pending, (session::PendingRegistration{connection(), "tk", false}));
  // In turn: a repeated key, a missing key, an array without its element, and text after the end
  // of the object.
  for (const char* bad : {R"({"ticket":"a","ticket":"b"})", "{}", "[]", R"({"ticket":"a"} x)"}) {
    server->route("POST", "/api/v1/auth/registration/verify", {.chunks = {bad}});
    EXPECT_EQ(run(verify_registration(api, shared, SecretText::copy_of("1"))).error().kind(),
              ClientError::Kind::InvalidResponse)
        << bad;
  }

  // Both completion routes return this same session, so the recorded bodies are what tells the two
  // paths apart.
  const std::string issued = R"({"token":"t","identity":{"account_id":")" + std::string(test::k_account) +
                             R"(","authority_id":")" + std::string(test::k_installation) + R"(","installation_id":")" +
                             std::string(test::k_installation) + R"(","session_id":")" +
                             std::string(test::k_session_id) + R"(","expires_at":1}})";
  server->route("POST", "/api/v1/auth/registration/complete", {.chunks = {issued}});
  server->route("POST", "/api/v1/auth/entry/complete", {.chunks = {issued}});
  // The last member chooses the path. False sends a flat body without the consents, which
  // `start_registration` has already sent.
  auto from_form = std::make_shared<const session::PendingRegistration>(session::PendingRegistration{connection(), "tk", false});
  EXPECT_TRUE(run(complete_registration(api, from_form, "u", "F", "L", std::nullopt)).has_value());
  EXPECT_EQ(last_body(),
            R"({"ticket":"tk","username":"u","first_name":"F","last_name":"L","password":null,"device":")" +
                std::string(session::k_device_label) + R"("})");
  // True nests the same fields under `profile` and adds both consents beside it.
  auto from_entry = std::make_shared<const session::PendingRegistration>(session::PendingRegistration{connection(), "tk", true});
  EXPECT_TRUE(run(complete_registration(api, from_entry, "u", "F", "L", SecretText::copy_of("pw"))).has_value());
  EXPECT_EQ(last_body(),
            R"({"profile":{"ticket":"tk","username":"u","first_name":"F","last_name":"L","password":"pw",)"
            R"("device":")" + std::string(session::k_device_label) + R"("},"terms_accepted":true,"privacy_accepted":true})");

  server->route("POST", "/api/v1/auth/recovery/reset", {.status = 200});
  // A 200 is an error here as well, but the request has gone out, so its body can still be
  // checked.
  EXPECT_EQ(run(reset_password(api, shared, SecretText::copy_of("1"), SecretText::copy_of("p"))).error(),
            ClientError::status(200));
  EXPECT_EQ(last_body(), R"({"challenge":"ch","code":"1","new_password":"p"})");
}

TEST_F(AccountOps, DevicePages) {
  // A negative creation time must be accepted.
  const std::string entry = R"({"session_id":")" + std::string(test::k_session_id) +
                            R"(","device":"d","created_at":-1,"is_current":true,"expires_at":2})";
  const std::string cursor = "cccccccc-0000-4000-8000-000000000009";
  server->route("GET", "/api/v1/sessions", {.chunks = {R"({"sessions":[)" + entry + R"(],"next":")" + cursor + "\"}"}});
  auto page = run(session::list_sessions(api, session(), std::nullopt));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(server->requests().back().target, "/api/v1/sessions");
  EXPECT_EQ(page->next, Uuid::parse(cursor).value());
  // The array form again, by position: no sessions, then a null `next` that marks the last page.
  // The route has no query, yet it also answers the request with `?after=`.
  server->route("GET", "/api/v1/sessions", {.chunks = {"[[],null]"}});
  page = run(session::list_sessions(api, session(), Uuid::parse(cursor).value()));
  ASSERT_TRUE(page.has_value()) << page.error();
  EXPECT_EQ(server->requests().back().target, "/api/v1/sessions?after=" + cursor);
  EXPECT_EQ(page->next, std::nullopt);
  // The first answer lacks the list of sessions; the second has a nil identifier as `next`, which
  // is refused rather than taken as the end of the list.
  for (const char* bad : {R"({"next":null})",
                                R"({"sessions":[],"next":"00000000-0000-0000-0000-000000000000"})"}) {
    server->route("GET", "/api/v1/sessions", {.chunks = {bad}});
    EXPECT_EQ(run(session::list_sessions(api, session(), std::nullopt)).error().kind(), ClientError::Kind::InvalidResponse);
  }
  server->route("DELETE", "/api/v1/sessions/" + cursor, {.status = 200});
  // Revoking does not take 200 for success either.
  EXPECT_EQ(run(session::revoke_session(api, session(), Uuid::parse(cursor).value())).error(), ClientError::status(200));
}

}  // namespace
}  // namespace veska::client_core::account
