// Runs inside tests/with_private_keyring.sh: a private session bus with an
// unlocked gnome-keyring.

#include <string>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "veska/platform/secret_service_store.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::platform {
namespace {

using client_core::SecretText;

class SecretServiceKeyring : public ::testing::Test {
 protected:
  template <class T>
  T run(runtime::Async<T> op) {
    auto outcome = m_runtime.block_on(std::move(op));
    EXPECT_TRUE(outcome.has_value());
    return std::move(*outcome);
  }

  runtime::Runtime m_runtime{
      runtime::RuntimeOptions{.name = "keyring-test", .workers = 1, .blocking_threads = 2, .clock = nullptr}};
  SecretServiceStore m_store{m_runtime};
};

TEST_F(SecretServiceKeyring, RoundTripOverwriteLimitAndDelete) {
  const std::string url = "https://veska.example/";
  auto nothing = run(m_store.read_credentials(url));
  ASSERT_TRUE(nothing.has_value()) << nothing.error().message;
  EXPECT_FALSE(nothing->has_value());

  // Every byte value survives, at the full limit.
  std::string secret(2560, '\0');
  for (std::size_t i = 0; i < secret.size(); ++i) secret[i] = static_cast<char>(i % 256);
  auto written = run(m_store.write_credentials(url, "first-user", SecretText::copy_of(secret)));
  ASSERT_TRUE(written.has_value()) << written.error().message;
  auto read = run(m_store.read_credentials(url));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->user_name, "first-user");
  EXPECT_EQ((*read)->secret.view(), secret);

  auto refused = run(m_store.write_credentials(url, "first-user", SecretText::copy_of(std::string(2561, 'x'))));
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error().message.find("2561 bytes"), std::string::npos);

  // A second write replaces the first, under another user name too.
  ASSERT_TRUE(run(m_store.write_credentials(url, "second-user", SecretText::copy_of(""))).has_value());
  read = run(m_store.read_credentials(url));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->user_name, "second-user");
  EXPECT_TRUE((*read)->secret.empty());

  // A URL with a trailing slash less is another credential.
  auto other = run(m_store.read_credentials("https://veska.example"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(run(m_store.delete_credentials(url)).has_value());
  read = run(m_store.read_credentials(url));
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  auto missing = run(m_store.delete_credentials(url));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("no credential is stored under quirn:url=https://veska.example/"),
            std::string::npos);
}

// Locks the default collection, as a screen lock or the user would.
void lock_default_collection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(collection, nullptr);
  GList* objects = g_list_append(nullptr, collection);
  GList* locked = nullptr;
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, &locked, nullptr), 1);
  g_list_free_full(locked, g_object_unref);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

TEST_F(SecretServiceKeyring, ALockedKeyringKeepsTheItemAndSaysSo) {
  const std::string url = "https://locked.example/";
  ASSERT_TRUE(run(m_store.write_credentials(url, "first-user", SecretText::copy_of("old"))).has_value());
  // Replaced in place: one item, the new user name and secret.
  ASSERT_TRUE(run(m_store.write_credentials(url, "second-user", SecretText::copy_of("new"))).has_value());
  auto read = run(m_store.read_credentials(url));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->user_name, "second-user");
  EXPECT_EQ((*read)->secret.view(), "new");

  lock_default_collection();
  // Neither a write nor a delete pretends to have worked: the item stays.
  auto written = run(m_store.write_credentials(url, "third-user", SecretText::copy_of("newer")));
  ASSERT_FALSE(written.has_value());
  EXPECT_NE(written.error().message.find("locked"), std::string::npos) << written.error().message;
  auto removed = run(m_store.delete_credentials(url));
  ASSERT_FALSE(removed.has_value());
  EXPECT_NE(removed.error().message.find("the keyring is locked"), std::string::npos) << removed.error().message;
}

}  // namespace
}  // namespace veska::platform

namespace veska::platform {
namespace {

// Run with a session bus address that leads nowhere: every call fails and
// nothing is kept anywhere else.
TEST(SecretServiceWithoutBus, EveryCallFails) {
  runtime::Runtime rt{runtime::RuntimeOptions{.name = "nobus-test", .workers = 1, .blocking_threads = 1, .clock = nullptr}};
  SecretServiceStore store{rt};
  const std::string url = "https://veska.example/";
  auto written = rt.block_on(store.write_credentials(url, "u", client_core::SecretText::copy_of("s")));
  ASSERT_TRUE(written.has_value());
  EXPECT_FALSE(written->has_value());
  auto read = rt.block_on(store.read_credentials(url));
  ASSERT_TRUE(read.has_value());
  ASSERT_FALSE(read->has_value());
  EXPECT_TRUE(read->error().message.starts_with("Failed to read credentials from the Secret Service"));
  auto removed = rt.block_on(store.delete_credentials(url));
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->has_value());
}

}  // namespace
}  // namespace veska::platform
