#include "veska/client_core/session/credential_store.hpp"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "veska/client_core/testing/fake_credential_store.hpp"
#include "veska/runtime/runtime.hpp"

namespace veska::client_core {
namespace {

using Op = FakeCredentialStore::Operation;

class FakeCredentialStoreTest : public ::testing::Test {
 protected:
  template <class T>
  T run(runtime::Async<T> op) {
    auto outcome = m_runtime.block_on(std::move(op));
    EXPECT_TRUE(outcome.has_value());
    return std::move(*outcome);
  }

  runtime::Runtime m_runtime{runtime::RuntimeOptions{.name = "store-test", .workers = 1, .blocking_threads = 1, .clock = nullptr}};
  FakeCredentialStore m_store;
};

TEST_F(FakeCredentialStoreTest, WriteOverwritesReadDistinguishesNothingAndDeleteOfMissingFails) {
  const std::string url = "https://veska.example/";
  auto empty = run(m_store.read_credentials(url));
  ASSERT_TRUE(empty.has_value());
  EXPECT_FALSE(empty->has_value());

  EXPECT_TRUE(run(m_store.write_credentials(url, "first", SecretText::copy_of("one"))).has_value());
  EXPECT_TRUE(run(m_store.write_credentials(url, "second", SecretText::copy_of("two"))).has_value());
  auto read = run(m_store.read_credentials(url));
  ASSERT_TRUE(read.has_value() && read->has_value());
  EXPECT_EQ((*read)->user_name, "second");
  EXPECT_EQ((*read)->secret.view(), "two");
  // A trailing slash names another credential.
  auto other = run(m_store.read_credentials("https://veska.example"));
  ASSERT_TRUE(other.has_value());
  EXPECT_FALSE(other->has_value());

  EXPECT_TRUE(run(m_store.delete_credentials(url)).has_value());
  auto absent = run(m_store.delete_credentials(url));
  ASSERT_FALSE(absent.has_value());
  EXPECT_EQ(absent.error().message, "no credential is stored under " + session::credential_target_name(url));
}

TEST_F(FakeCredentialStoreTest, SecretLimitIsCheckedBeforeTheStore) {
  const std::string url = "https://veska.example/";
  EXPECT_TRUE(run(m_store.write_credentials(url, "u", SecretText::copy_of(std::string(2560, 'x')))).has_value());
  auto refused = run(m_store.write_credentials(url, "u", SecretText::copy_of(std::string(2561, 'y'))));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message,
            "credential for https://veska.example/ is 2561 bytes, which exceeds the credential store limit of 2560 bytes");
  EXPECT_EQ(m_store.calls(Op::Write), 1u);
  EXPECT_EQ(m_store.stored_secret(url), std::string(2560, 'x'));
}

TEST_F(FakeCredentialStoreTest, FaultTable) {
  const std::string url = "https://veska.example/";
  EXPECT_TRUE(run(m_store.write_credentials(url, "u", SecretText::copy_of("kept"))).has_value());
  for (const Op op : {Op::Read, Op::Write, Op::Remove}) {
    SCOPED_TRACE(static_cast<int>(op));
    m_store.set_fault(op, "store locked");
    switch (op) {
      case Op::Read: {
        auto result = run(m_store.read_credentials(url));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "store locked");
        break;
      }
      case Op::Write: {
        auto result = run(m_store.write_credentials(url, "v", SecretText::copy_of("new")));
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().message, "store locked");
        break;
      }
      case Op::Remove: {
        auto result = run(m_store.delete_credentials(url));
        ASSERT_FALSE(result.has_value());
        break;
      }
    }
    // A failed call changes nothing.
    EXPECT_EQ(m_store.stored_secret(url), "kept");
    EXPECT_EQ(m_store.stored_user_name(url), "u");
    m_store.set_fault(op, std::nullopt);
  }
  EXPECT_TRUE(run(m_store.delete_credentials(url)).has_value());
}

TEST(SecretText, TakesOverTheCallersTextAndWipesIt) {
  std::string typed = "correct horse";
  typed.reserve(64);
  SecretText secret(std::move(typed));
  EXPECT_EQ(secret.view(), "correct horse");
  EXPECT_EQ(secret.size(), 13u);
  SecretText moved = std::move(secret);
  EXPECT_TRUE(secret.empty());
  EXPECT_EQ(moved.clone(), moved);
  moved.wipe();
  EXPECT_TRUE(moved.empty());
}

}  // namespace
}  // namespace veska::client_core
