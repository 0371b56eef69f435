/*
 * Saves and closes sign-ins through the session vault, then checks both the credential store's
 * entry and the files in the account folder. The store has one entry per installation, with the
 * session id as its user name, while each session has its own outbox files and a marker that turns
 * to one zero byte when it is closed. Many cases therefore use two sessions, or break one of the
 * two sides, to see what a close does to the other. The harness starts each vault task on the test
 * app and pumps the platform until it answers.
 */
#include "veska/desktop/chat_preview/session_vault.hpp"

#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "account_files_support.hpp"
#include "outbox_support.hpp"
#include "veska/client_core/testing/fake_credential_store.hpp"
#include "veska/quirn/test_platform.hpp"
#include "veska/runtime/test_clock.hpp"

namespace veska::desktop::chat_preview {
namespace {

namespace fs = std::filesystem;
using client_core::FakeCredentialStore;
using desktop::testing::queued_key;
using desktop::testing::uuid;

const std::string k_key(64, 'a');
// Sessions A and B share this target, so saving one overwrites the entry of the other.
const std::string k_target = "Veska/session/v1/" + k_key;
const std::string k_session_a = "00000000-0000-4000-8000-0000000000a1";
const std::string k_session_b = "00000000-0000-4000-8000-0000000000b2";
const std::string k_account = desktop::testing::k_a;

// Puts the task's answer in a shared slot. An empty slot means no answer yet, which a plain bool
// could not tell from an answer of false. The slot is shared so that it lives as long as either
// the waiter or this coroutine needs it.
quirn::Task<void> keep_result(quirn::Task<bool> task, std::shared_ptr<std::optional<bool>> out) {
  *out = co_await task;
}

// All that one case needs: an app on a test platform, a runtime for the vault's network side, a
// fake store and a temporary folder. Nothing is shared between two harnesses, so entries, files
// and injected faults stay within their case.
struct VaultHarness {
  VaultHarness() {
    desktop::testing::scramble_protection();
    runtime::RuntimeOptions options;
    options.name = "veska-test-vault";
    options.workers = 1;
    network = std::make_unique<runtime::Runtime>(options);
    // The vault neither saves nor closes without this folder, so it has to exist before the first
    // call.
    fs::create_directories(installation.installations_dir);
  }

  // Passes the runtime as a plain pointer, so the harness must outlive the task; run() sees to
  // that by not returning before the answer.
  session_vault::VaultAccess access() { return {network.get(), store}; }

  // Turns an asynchronous vault call into a blocking one. The spawned task is held in a local for
  // the whole wait, and the double dereference goes through the shared pointer and then the
  // optional, which the wait has filled.
  bool run(quirn::Task<bool> task) {
    auto result = std::make_shared<std::optional<bool>>();
    auto waiting = app->foreground_executor().spawn(keep_result(std::move(task), result));
    platform->run_until([&] { return result->has_value(); });
    return **result;
  }
  bool save(const std::string& session, std::string secret = "{}") {
    return run(session_vault::save(app->to_async(), access(), installation, session,
                                   client_core::SecretText(std::move(secret))));
  }
  bool close(const std::string& session) {
    return run(session_vault::close(app->to_async(), access(), installation, session));
  }

  fs::path folder() const { return session_vault::account_folder(installation); }
  // Spells out the outbox file name, session first and account second, so the cases can place
  // files where a retirement looks for them.
  fs::path outbox(const std::string& session, const std::string& account = k_account) const {
    return folder() / ("mail-" + session + "-" + account + ".v1");
  }
  // Also makes the parent folders, so a case that touches a file in the account folder no longer
  // tests a retirement without that folder.
  void touch(const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "x";
  }
  // Returns the marker's raw bytes. A file that cannot be opened reads as "", the same as an empty
  // one, so "" means not retired and a single zero byte means retired.
  std::string marker(const std::string& session) {
    std::ifstream in(folder() / (session + ".lock"), std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // The order of these members matters: the platform is built on the clock, the app on the
  // platform, and the installation's path on the temporary folder.
  std::shared_ptr<runtime::TestClock> clock = runtime::TestClock::create();
  std::shared_ptr<quirn::TestPlatform> platform = std::make_shared<quirn::TestPlatform>(clock);
  std::shared_ptr<quirn::App> app = quirn::App::create(platform);
  std::unique_ptr<runtime::Runtime> network;
  std::shared_ptr<FakeCredentialStore> store = std::make_shared<FakeCredentialStore>();
  desktop::testing::TemporaryFolder temp;
  BoundInstallation installation{k_target, temp.path() / "installations", k_key};
};

// With the harness as a base, a test body can call save() and close() directly. The table test
// instead gives each case a new harness.
struct SessionVaultTest : ::testing::Test, VaultHarness {};

TEST_F(SessionVaultTest, EdgeCases) {
  struct Case {
    const char* name;
    std::function<void(VaultHarness&)> run;
  };
  const Case cases[] = {
      {"a save for B replaces the entry of A",
       [](VaultHarness& t) {
         EXPECT_TRUE(t.save(k_session_a, "[\"a\"]"));
         EXPECT_TRUE(t.save(k_session_b, "[\"b\"]"));
         EXPECT_EQ(t.store->stored_user_name(k_target), k_session_b);
         EXPECT_EQ(t.store->stored_secret(k_target), "[\"b\"]");
         EXPECT_TRUE(fs::exists(session_vault::session_lock_path(t.installation)));
       }},
      {"closing A after B's save keeps B's entry but still retires A",
       [](VaultHarness& t) {
         EXPECT_TRUE(t.save(k_session_a));
         EXPECT_TRUE(t.save(k_session_b));
         t.touch(t.outbox(k_session_a));
         t.touch(t.outbox(k_session_b));
         // A close compares the entry's user name with its own session before deleting. Here the
         // entry names B, so it stays, and the close still succeeds because A's files were
         // retired.
         EXPECT_TRUE(t.close(k_session_a));
         EXPECT_EQ(t.store->stored_user_name(k_target), k_session_b);
         EXPECT_FALSE(fs::exists(t.outbox(k_session_a)));
         EXPECT_TRUE(fs::exists(t.outbox(k_session_b)));
         EXPECT_EQ(t.marker(k_session_a), std::string(1, '\0'));
         EXPECT_EQ(t.marker(k_session_b), "");
       }},
      {"closing the saved session deletes its entry; a second close finds none",
       [](VaultHarness& t) {
         EXPECT_TRUE(t.save(k_session_a));
         EXPECT_TRUE(t.close(k_session_a));
         EXPECT_FALSE(t.store->stored_user_name(k_target).has_value());
         // Closing again is harmless: with no entry left the answer is still true, and the marker
         // stays at one byte instead of growing.
         EXPECT_TRUE(t.close(k_session_a));
         EXPECT_EQ(t.marker(k_session_a), std::string(1, '\0'));
       }},
      {"no entry: true even when the retirement fails",
       [](VaultHarness& t) {
         t.touch(t.folder().parent_path() / "blocker");
         fs::rename(t.folder().parent_path() / "blocker", t.folder());  // a file where the folder goes
         EXPECT_TRUE(t.close(k_session_a));
       }},
      {"an entry of this session whose outbox cannot be retired is deleted, but the close fails",
       [](VaultHarness& t) {
         EXPECT_TRUE(t.save(k_session_a));
         t.touch(t.folder().parent_path() / "blocker");
         // A file cannot be renamed over a directory, so this step also relies on the save not
         // having made the account folder. With a plain file in its place, no marker can be
         // written.
         fs::rename(t.folder().parent_path() / "blocker", t.folder());
         EXPECT_FALSE(t.close(k_session_a));
         // The entry goes even though the retirement failed, so the next start has no saved
         // sign-in to resume.
         EXPECT_FALSE(t.store->stored_user_name(k_target).has_value());
       }},
      {"a session text that is no UUID, or the nil UUID, touches no file",
       [](VaultHarness& t) {
         for (const std::string text : {"not-a-session", "00000000-0000-0000-0000-000000000000"}) {
           // The save takes the text as it is; only the close needs a real session id. It removes
           // the matching entry, then answers false because there is no session to retire. The nil
           // UUID is well formed and is turned down all the same.
           EXPECT_TRUE(t.save(text));
           EXPECT_FALSE(t.close(text)) << text;
           EXPECT_FALSE(t.store->stored_user_name(k_target).has_value()) << text;
           EXPECT_FALSE(fs::exists(t.folder())) << text;
         }
       }},
      {"the four forms of the session id retire the same outbox",
       [](VaultHarness& t) {
         std::string simple = k_session_a;
         std::erase(simple, '-');
         for (const std::string& text : {simple, "{" + k_session_a + "}", "urn:uuid:" + k_session_a}) {
           t.touch(t.outbox(k_session_a));
           // No entry was saved, so true alone proves little; the vanished outbox is the real
           // check. From the second form on the marker is already set, and the close must still
           // delete the new file.
           EXPECT_TRUE(t.close(text)) << text;
           EXPECT_FALSE(fs::exists(t.outbox(k_session_a))) << text;
         }
       }},
      {"retirement in a missing folder makes it and sets the marker",
       [](VaultHarness& t) {
         ASSERT_TRUE(session_vault::retire_session(t.folder(), uuid(k_session_a)).has_value());
         EXPECT_EQ(t.marker(k_session_a), std::string(1, '\0'));
         // Exactly one item, the marker: the retirement leaves no helper file behind.
         EXPECT_EQ(std::distance(fs::directory_iterator(t.folder()), fs::directory_iterator()), 1);
       }},
      {"retirement leaves what is not this session's outbox file",
       [](VaultHarness& t) {
         // Each name misses in one part: the account is no UUID, the ending is another version,
         // the prefix is not that of an outbox, or the session is B.
         const fs::path kept[] = {
             t.folder() / ("mail-" + k_session_a + "-not-a-uuid.v1"),
             t.folder() / ("mail-" + k_session_a + "-" + k_account + ".v2"),
             t.folder() / ("prefs-" + k_account + ".v1"),
             t.outbox(k_session_b),
         };
         for (const auto& path : kept) t.touch(path);
         // A directory and a symbolic link under valid outbox names of A. The name alone is not
         // enough: only a regular file is deleted, and the link is not followed.
         fs::create_directories(t.outbox(k_session_a, desktop::testing::k_b));
         fs::create_symlink(t.folder() / ("prefs-" + k_account + ".v1"), t.outbox(k_session_a, desktop::testing::k_c));
         t.touch(t.outbox(k_session_a));
         ASSERT_TRUE(session_vault::retire_session(t.folder(), uuid(k_session_a)).has_value());
         EXPECT_FALSE(fs::exists(t.outbox(k_session_a)));
         for (const auto& path : kept) EXPECT_TRUE(fs::exists(path)) << path;
         EXPECT_TRUE(fs::is_directory(t.outbox(k_session_a, desktop::testing::k_b)));
         EXPECT_TRUE(fs::is_symlink(t.outbox(k_session_a, desktop::testing::k_c)));
       }},
      {"without the installations folder nothing is saved or closed",
       [](VaultHarness& t) {
         fs::remove_all(t.installation.installations_dir);
         EXPECT_FALSE(t.save(k_session_a));
         EXPECT_FALSE(t.close(k_session_a));
         // Zero calls show that the missing folder is noticed before the store is asked, so no
         // entry can be left without its files.
         EXPECT_EQ(t.store->calls(FakeCredentialStore::Operation::Write), 0U);
         EXPECT_EQ(t.store->calls(FakeCredentialStore::Operation::Read), 0U);
         EXPECT_FALSE(fs::exists(t.installation.installations_dir));
       }},
      {"a refused write or failing store reads as false",
       [](VaultHarness& t) {
         // One byte over the store's limit of 2,560 is refused; the next line saves exactly 2,560,
         // which also gives the two failing closes an entry to work on.
         EXPECT_FALSE(t.save(k_session_a, std::string(2561, 'x')));
         EXPECT_TRUE(t.save(k_session_a, std::string(2560, 'x')));
         t.store->set_fault(FakeCredentialStore::Operation::Remove, "refused");
         EXPECT_FALSE(t.close(k_session_a));
         t.store->set_fault(FakeCredentialStore::Operation::Read, "locked");
         EXPECT_FALSE(t.close(k_session_a));
         // Neither failed close lost the entry, so a later close can still find and remove it.
         EXPECT_EQ(t.store->stored_user_name(k_target), k_session_a);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    VaultHarness fresh;
    c.run(fresh);
  }
}

// Ties the vault to the outbox code: once a session is closed, a holder of its old scope can
// neither read queued entries nor queue new ones.
TEST_F(SessionVaultTest, AClosedSessionsOutboxReadsEmptyAndRefusesWrites) {
  AccountFilesScope scope{folder(), uuid(k_account), uuid(k_session_a)};
  // Something must be queued first, or the empty mailbox after the close would prove nothing.
  ASSERT_TRUE(Mailbox::enqueue(scope, desktop::testing::queued_entry(1)).has_value());
  EXPECT_TRUE(save(k_session_a));
  EXPECT_TRUE(close(k_session_a));
  // Reading is not an error after the close; it gives an empty mailbox, while a write is refused
  // with a message.
  EXPECT_EQ(AccountFiles::load_mailbox(scope).value(), Mailbox{});
  EXPECT_EQ(Mailbox::enqueue(scope, desktop::testing::queued_entry(2)).error().message, "Сеанс завершён");
  // The refused write must not bring the deleted file back.
  EXPECT_FALSE(fs::exists(AccountFiles::mailbox_path(scope)));
}

}  // namespace
}  // namespace veska::desktop::chat_preview
