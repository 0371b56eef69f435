#include "veska/client_core/session/saved_records.hpp"

#include <string>

#include <gtest/gtest.h>

namespace veska::client_core {
namespace {

constexpr std::string_view k_installation = "11111111-2222-4333-8444-555555555555";
constexpr std::string_view k_other_installation = "22222222-2222-4333-8444-555555555555";
constexpr std::string_view k_session_id = "99999999-8888-4777-8666-5555555555ab";

Connection cloud_connection(std::string_view installation = k_installation) {
  return Connection{InstanceInfo{1, Uuid::parse(installation).value(), Hosting{HostingMode::Cloud, std::nullopt}},
                    "https://veska.example/"};
}

session::Session signed_in(const Connection& connection, std::int64_t expires_at = -5) {
  session::IssuedSession issued;
  issued.token = Secret("tok\"en");
  issued.identity = session::Identity{Uuid::parse("aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee").value(), connection.info.installation_id,
                             connection.info.installation_id, Uuid::parse(k_session_id).value(), expires_at};
  return session::attach_session(connection, std::move(issued)).value();
}

std::string installation_record(std::string_view api_version, std::string_view mode, std::string_view extra = "") {
  return R"({"origin":"https://veska.example/","info":{"api_version":)" + std::string(api_version) +
         R"(,"installation_id":")" + std::string(k_installation) + R"(","mode":")" + std::string(mode) + "\"" +
         std::string(extra) + "}}";
}

TEST(SavedInstallation, RoundTripAcrossAddressSpellings) {
  const auto record = session::SavedInstallation::to_json(cloud_connection()).value();
  EXPECT_EQ(record, installation_record("1", "cloud"));
  for (const char* address : {"https://veska.example/", "https://VESKA.example", "https://veska.example:443"}) {
    auto read = session::SavedInstallation::from_json(address, record);
    ASSERT_TRUE(read.has_value()) << address;
    EXPECT_EQ(*read, cloud_connection());
  }
  // The array form is read like the object form.
  const std::string as_array = R"(["https://veska.example/",{"api_version":1,"installation_id":")" +
                               std::string(k_installation) + R"(","mode":"cloud"}])";
  EXPECT_EQ(session::SavedInstallation::from_json("https://veska.example/", as_array), cloud_connection());
}

TEST(SavedInstallation, Refusals) {
  const std::string cloud_id = std::string(R"(,"cloud_installation_id":")") + std::string(k_other_installation) + "\"";
  const struct {
    std::string address;
    std::string record;
    ClientError::Kind kind;
    std::string_view text;
  } cases[] = {
      {"https://veska.example/", installation_record("2", "cloud"), ClientError::Kind::Incompatible,
       "Неподдерживаемая версия API Veska"},
      {"https://veska.example/", installation_record("1", "community", cloud_id), ClientError::Kind::Incompatible,
       "Этот режим установки Veska больше не поддерживается"},
      {"https://veska.example/", installation_record("1", "community"), ClientError::Kind::InvalidResponse, ""},
      {"https://veska.example/", installation_record("65536", "cloud"), ClientError::Kind::InvalidResponse, ""},
      {"https://veska.example/", installation_record("-1", "cloud"), ClientError::Kind::InvalidResponse, ""},
      {"https://veska.example/", installation_record("1", "Cloud"), ClientError::Kind::InvalidResponse, ""},
      {"https://other.example/", installation_record("1", "cloud"), ClientError::Kind::DifferentInstallation, ""},
      {"ftp://veska.example/", installation_record("1", "cloud"), ClientError::Kind::Origin, ""},
      {"https://veska.example/", std::string(8193, ' '), ClientError::Kind::ResponseTooLarge, ""},
      {"https://veska.example/",
       R"(["https://veska.example/",[1,")" + std::string(k_installation) + R"(","cloud"]])",
       ClientError::Kind::InvalidResponse, ""},
  };
  for (const auto& c : cases) {
    auto read = session::SavedInstallation::from_json(c.address, c.record);
    ASSERT_FALSE(read.has_value()) << c.record;
    EXPECT_EQ(read.error().kind(), c.kind) << c.record;
    if (!c.text.empty()) {
      EXPECT_EQ(read.error().text(), c.text);
    }
  }
}

TEST(SavedLogin, RoundTripAndRefusals) {
  const Connection connection = cloud_connection();
  const session::Session session = signed_in(connection);
  const std::string record = session::SavedLogin::serialize(session).value().expose();
  const std::string user(k_session_id);

  auto restored = session::read_saved_login(connection, user, record);
  ASSERT_TRUE(restored.has_value());
  EXPECT_EQ(restored->token().expose(), "tok\"en");
  EXPECT_EQ(restored->identity(), session.identity());  // a negative expiry is kept as it is

  std::string upper = user;
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  const std::string empty_token = [&] {
    std::string text = record;
    text.replace(text.find("tok\\\"en"), 7, "");
    return text;
  }();
  const struct {
    Connection connection;
    std::string user;
    std::string record;
    ClientError::Kind kind;
  } cases[] = {
      {connection, upper, record, ClientError::Kind::InvalidSavedSession},
      {connection, user, empty_token, ClientError::Kind::InvalidSavedSession},
      {connection, user, record.substr(1, record.size() - 2), ClientError::Kind::InvalidSavedSession},
      {connection, user, "[" + record.substr(1, record.size() - 2) + ",1]", ClientError::Kind::InvalidSavedSession},
      {connection, user, record + "x", ClientError::Kind::InvalidSavedSession},
      {connection, user, "{\"a\":" + record + "}", ClientError::Kind::InvalidSavedSession},
      {connection, user, record + std::string(8193, ' '), ClientError::Kind::InvalidSavedSession},
      {Connection{connection.info, "https://other.example/"}, user, record, ClientError::Kind::DifferentInstallation},
      {cloud_connection(k_other_installation), user, record, ClientError::Kind::DifferentInstallation},
  };
  for (const auto& c : cases) {
    auto read = session::read_saved_login(c.connection, c.user, c.record);
    ASSERT_FALSE(read.has_value()) << c.record;
    EXPECT_EQ(read.error().kind(), c.kind) << c.record;
  }

  // An identity naming another installation as its authority.
  std::string foreign = record;
  const std::string authority = "\"authority_id\":\"" + std::string(k_installation) + "\"";
  foreign.replace(foreign.find(authority), authority.size(),
                  "\"authority_id\":\"" + std::string(k_other_installation) + "\"");
  EXPECT_EQ(session::read_saved_login(connection, user, foreign).error().kind(), ClientError::Kind::DifferentInstallation);
}

}  // namespace
}  // namespace veska::client_core
