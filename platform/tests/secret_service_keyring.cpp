// Runs inside tests/with_private_keyring.sh: a private session bus with an
// unlocked gnome-keyring.

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "veska/platform/secret_service_store.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::platform {
namespace {

using client_core::SecretText;

// The keyring outlives each fixture, so what one test stores is visible to the next; that is why
// each test keeps to a URL of its own.
class SecretServiceKeyring : public ::testing::Test {
 protected:
  // Drives one store call to its end. block_on's outcome has to hold a value; the store's own
  // result inside it goes back unchecked, so a test can expect a failure there.
  template <class T>
  T run(runtime::Async<T> op) {
    auto outcome = m_runtime.block_on(std::move(op));
    EXPECT_TRUE(outcome.has_value());
    return std::move(*outcome);
  }

  // Declared before m_store, which is constructed from it: members are destroyed in reverse order,
  // so the store is gone before its runtime.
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
  // 2560 bytes is ten runs of 0 to 255: index 255 gives 0xFF and index 256 starts again at 0. The
  // zero bytes would cut the secret short if anything on the way treated it as a C string.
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
  // An empty secret is still a record: the read returns a credential, unlike the empty optional
  // for a URL with nothing stored.
  EXPECT_TRUE((*read)->secret.empty());

  // A URL with a trailing slash less is another credential.
  auto other = run(m_store.read_credentials("https://veska.example"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  ASSERT_TRUE(run(m_store.delete_credentials(url)).has_value());
  read = run(m_store.read_credentials(url));
  ASSERT_TRUE(read.has_value());
  EXPECT_FALSE(read->has_value());
  // Reading a missing record succeeds with nothing, but deleting one is an error, and its message
  // names the stored key: the URL behind a fixed prefix.
  auto missing = run(m_store.delete_credentials(url));
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().message.find("no credential is stored under quirn:url=https://veska.example/"),
            std::string::npos);
}

TEST_F(SecretServiceKeyring, AReaderSeesTheOldOrTheNewRecordWholeWhileItIsReplaced) {
  // The saved sign-in: each secret belongs to its user name. A second store
  // on its own runtime reads all the while the records change.
  const std::string url = "https://torn.example/";
  // Both strings carry the round number, so a mixed record shows: user-7 with secret-8 can only
  // come from two different writes.
  auto secret_of = [](int round) { return "secret-" + std::to_string(round); };
  auto user_of_round = [](int round) { return "user-" + std::to_string(round); };
  ASSERT_TRUE(run(m_store.write_credentials(url, user_of_round(0), SecretText::copy_of(secret_of(0)))).has_value());
  std::atomic<bool> done = false;
  std::atomic<int> torn = 0;
  std::atomic<int> reads = 0;
  std::thread reader([&] {
    runtime::Runtime rt{runtime::RuntimeOptions{.name = "keyring-reader", .workers = 1, .blocking_threads = 1,
                                                .clock = nullptr}};
    SecretServiceStore store{rt};
    while (!done.load()) {
      auto read = rt.block_on(store.read_credentials(url));
      // Three layers to pass: block_on's outcome, the store's result and the optional credential.
      // A read that stops at one of them has no pair to compare and is not counted.
      if (!read || !read->has_value() || !read->value().has_value()) continue;
      const auto& credential = *read->value();
      const std::string expected = "secret-" + credential.user_name.substr(credential.user_name.find('-') + 1);
      if (credential.secret.view() != expected) ++torn;
      ++reads;
    }
  });
  constexpr int k_rounds = 40;
  for (int round = 1; round <= k_rounds; ++round) {
    auto written = run(m_store.write_credentials(url, user_of_round(round), SecretText::copy_of(secret_of(round))));
    ASSERT_TRUE(written.has_value()) << written.error().message;
  }
  // The reader leaves its loop only on this flag, so it has to be set before the join.
  done = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0) << "of " << reads.load() << " reads";
  // One record is left: the last.
  auto read = run(m_store.read_credentials(url));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->user_name, user_of_round(k_rounds));
  EXPECT_EQ((*read)->secret.view(), secret_of(k_rounds));
  // Asks libsecret directly, since a read through the store gives back one credential and could
  // not show a leftover second item.
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  GHashTable* attributes = g_hash_table_new(g_str_hash, g_str_equal);
  // Only the target is matched, not the user, so an item left under an earlier user name would be
  // counted too. The table has no free functions, so string literals can go in.
  g_hash_table_insert(attributes, const_cast<char*>("target"), const_cast<char*>("quirn:url=https://torn.example/"));
  const SecretSchema schema = {"org.veska.Credential", SECRET_SCHEMA_NONE,
                               {{"target", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {"user", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
                               0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  // Without SECRET_SEARCH_ALL at most one item comes back, and a count of 1 would prove nothing.
  GList* items = secret_service_search_sync(service, &schema, attributes, SECRET_SEARCH_ALL, nullptr, nullptr);
  EXPECT_EQ(g_list_length(items), 1U);
  g_list_free_full(items, g_object_unref);
  g_hash_table_unref(attributes);
  g_object_unref(service);
}

// Locks the default collection, as a screen lock or the user would.
void lock_default_collection() {
  SecretService* service = secret_service_get_sync(SECRET_SERVICE_NONE, nullptr, nullptr);
  ASSERT_NE(service, nullptr);
  SecretCollection* collection =
      secret_collection_for_alias_sync(service, SECRET_COLLECTION_DEFAULT, SECRET_COLLECTION_NONE, nullptr, nullptr);
  ASSERT_NE(collection, nullptr);
  // This list only borrows the collection, so g_list_free drops just the links. The locked list
  // comes back with references of its own and is freed along with its objects.
  GList* objects = g_list_append(nullptr, collection);
  GList* locked = nullptr;
  EXPECT_EQ(secret_service_lock_sync(service, objects, nullptr, &locked, nullptr), 1);
  g_list_free_full(locked, g_object_unref);
  g_list_free(objects);
  g_object_unref(collection);
  g_object_unref(service);
}

// Leaves the default collection locked. GoogleTest runs tests in the order they are written unless
// told to shuffle, so a test that needs an open keyring belongs above this one.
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
  // A missing value alone would also fit a lost bus or an oversized secret; the text shows that
  // the lock was the cause.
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
  // An unreachable service has to be an error. An empty optional would read as nothing stored,
  // which is what an unknown URL gives.
  ASSERT_FALSE(read->has_value());
  EXPECT_TRUE(read->error().message.starts_with("Failed to read credentials from the Secret Service"));
  auto removed = rt.block_on(store.delete_credentials(url));
  ASSERT_TRUE(removed.has_value());
  EXPECT_FALSE(removed->has_value());
}

}  // namespace
}  // namespace veska::platform
