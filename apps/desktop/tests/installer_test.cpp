/*
 * Checks the way from a signed release to an installed version: size and signature of the file,
 * the run of the installer, the progress a window shows, and the download from a loopback server.
 * A fake program plays the installer as a real process, and the environment it inherits sets its
 * exit code and what it writes to the tree's current file. A current file that keeps its old text
 * therefore proves that the program did not run. The job and download tests also expect the
 * temporary folder to be empty afterwards, whatever the outcome.
 */
#include "veska/desktop/updates/installer.hpp"

#include <atomic>
#include <cstring>
#include <memory>
#include <thread>
#include <string>

#include <gtest/gtest.h>

#include "run_captured.hpp"
#include "update_signing.hpp"
#include "update_support.hpp"
#include "veska/desktop/updates/signature.hpp"
#include "veska/runtime/runtime.hpp"
#include "veska/testing/loopback.hpp"
#include "veska/runtime/test_clock.hpp"
#include "veska/testing/clock_wait.hpp"

namespace veska::desktop::updates {
namespace {

using testing::InstalledTree;
using testing::TempFolder;
using veska::testing::BodyFraming;
using veska::testing::LoopbackServer;
using veska::testing::Response;

// Copies exactly as many bytes as a Signature holds, so the given bytes must be at least that
// many; further ones are ignored.
Signature signature_of(const std::string& bytes) {
  Signature signature{};
  std::memcpy(signature.data(), bytes.data(), signature.size());
  return signature;
}

// The first 44 characters of the key text are its base64 part: 44 / 4 * 3 = 33 bytes, or 32 when
// the last character is padding. verify_installer takes these raw bytes, while InstallerJob takes
// the whole text.
std::string raw_key(const testing::SigningKey& key) { return *decode_base64(std::string(key.public_key_text(), 0, 44)); }

// The fake installer's behaviour, through the environment it inherits.
struct FakeInstaller {
  // Must be constructed before the installer is started, and only one can be in force at a time,
  // since the environment belongs to the whole process.
  FakeInstaller(int exit_code, const std::filesystem::path& current, std::string_view text) {
    launcher::testing::set_environment("VESKA_FAKE_EXIT_CODE", std::to_string(exit_code));
    launcher::testing::set_environment("VESKA_FAKE_WRITE_FILE", current.string());
    launcher::testing::set_environment("VESKA_FAKE_WRITE_TEXT", std::string(text));
  }
  // The variables would outlive the object, and a later test in the same process would inherit
  // this exit code and target file.
  ~FakeInstaller() {
    launcher::testing::set_environment("VESKA_FAKE_EXIT_CODE", "");
    launcher::testing::set_environment("VESKA_FAKE_WRITE_FILE", "");
  }
};

TEST(VerifyInstaller, ChecksTheExactSizeBeforeTheSignatureAndMapsErrorsToTheirKinds) {
  const testing::SigningKey key;
  const testing::SigningKey other;
  TempFolder folder;
  const std::string bytes(1000, 'i');
  const auto path = folder.path() / "VeskaSetup.exe";
  testing::write_file(path, bytes);
  const auto good = signature_of(key.sign(bytes));
  struct Case {
    std::string name;
    std::filesystem::path path;
    std::uint64_t length;
    Signature signature;
    std::optional<UpdateError> error;
  };
  // One byte differs while the length stays 1000, so the size check passes and only the signature
  // can tell the two apart.
  std::string changed = bytes;
  changed[500] = 'j';
  // The file holds 1000 bytes and the good signature fits them, so the rows with 999, 1001 and 0
  // fail on the length alone. They still report Signature; Installation is the answer for a file
  // that isn't there.
  const Case cases[] = {
      {"good", path, 1000, good, std::nullopt},
      {"one byte longer than announced", path, 999, good, UpdateError::Signature},
      {"one byte shorter than announced", path, 1001, good, UpdateError::Signature},
      {"announced zero", path, 0, good, UpdateError::Signature},
      {"signed by another key", path, 1000, signature_of(other.sign(bytes)), UpdateError::Signature},
      {"signature of other bytes", path, 1000, signature_of(key.sign(changed)), UpdateError::Signature},
      {"missing", folder.path() / "missing.exe", 1000, good, UpdateError::Installation},
  };
  for (const auto& c : cases) {
    const auto verified = verify_installer(c.path, c.length, raw_key(key), c.signature);
    EXPECT_EQ(verified.has_value(), !c.error.has_value()) << c.name;
    // A row whose result has the wrong sort was already reported above. The guard keeps error()
    // from being called on a success.
    if (!verified && c.error) {
      EXPECT_EQ(verified.error(), *c.error) << c.name;
    }
  }
}

// One run of the installer. With signed_by_other_key the job still carries the first key's public
// text, so the signature can't match; current_after is what the fake program writes if it is
// started.
struct JobCase {
  std::string name;
  bool signed_by_other_key;
  int exit_code;
  std::string_view current_after;
  UpdateOutcome outcome;
};

TEST(VerifyAndRunInstaller, RunsOnlyAVerifiedInstallerAndConfirmsTheNewCurrentVersion) {
  const testing::SigningKey key;
  const testing::SigningKey other;
  const std::string installer_bytes = testing::read_file(VESKA_TEST_FAKE_PROGRAM);
  // Success needs both an accepted exit code, 0 or 17, and a readable current version of at least
  // 0.4.16. Exit 1 fails although current says 0.4.16, and exit 0 fails when current says 0.4.15
  // or can't be parsed, as with 0.4.x.
  const JobCase cases[] = {
      {"installed", false, 0, "0.4.16\n", UpdateOutcome::Installed},
      {"exit 17 counts as success", false, 17, "0.4.16", UpdateOutcome::Installed},
      {"newer than the release", false, 0, "0.4.17", UpdateOutcome::Installed},
      {"exit 1 fails even with current updated", false, 1, "0.4.16", UpdateOutcome::InstallationError},
      {"current unchanged", false, 0, "0.4.15", UpdateOutcome::InstallationError},
      {"current invalid", false, 0, "0.4.x", UpdateOutcome::InstallationError},
      {"another key: never started", true, 0, "0.4.16", UpdateOutcome::SignatureError},
  };
  for (const auto& c : cases) {
    // Each case gets a new tree, so the version written by the case before can't count as this
    // one's result.
    InstalledTree tree("0.4.15\n");
    TempFolder temp;
    auto folder = InstallerFolder::create(temp.path()).value();
    // The name is .tmp followed by six more characters.
    EXPECT_EQ(folder.path().filename().string().size(), 10U);
    EXPECT_EQ(folder.path().filename().string().substr(0, 4), ".tmp");
#if !defined(_WIN32)
    // Windows has no such modes: the folder takes the per-user temporary folder's access.
    EXPECT_EQ(std::filesystem::status(folder.path()).permissions() & std::filesystem::perms::all,
              std::filesystem::perms::owner_all);
#endif
    const auto installer = folder.path() / "VeskaSetup.exe";
    testing::write_file(installer, installer_bytes);
    // A file written as plain data normally lacks the execute permission that POSIX systems need
    // to start it.
    std::filesystem::permissions(installer, std::filesystem::perms::owner_all);
    // The job takes over the folder, and with it the removal. The installer's path was read from
    // the folder earlier because the local variable must not be used after the move.
    InstallerJob job{.installer = installer,
                     .version = "0.4.16",
                     .signature = signature_of((c.signed_by_other_key ? other : key).sign(installer_bytes)),
                     .length = installer_bytes.size(),
                     .layout = tree.layout(),
                     .folder = std::move(folder),
                     .public_key_text = key.public_key_text()};
    FakeInstaller fake(c.exit_code, tree.root.path() / "current", c.current_after);
    EXPECT_EQ(verify_and_run_installer(std::move(job)), c.outcome) << c.name;
    // The fake program would have written 0.4.16 here.
    if (c.signed_by_other_key) {
      EXPECT_EQ(testing::read_file(tree.root.path() / "current"), "0.4.15\n") << c.name;
    }
    EXPECT_TRUE(testing::is_empty_folder(temp.path())) << c.name;
  }
}

TEST(UpdateProgress, WakesTheWindowOnlyWhenWhatItShowsChanges) {
  auto [sender, receiver] = runtime::Watch<UpdateProgressValue>::channel({});
  UpdateProgress progress(std::move(sender));
  // A copy publishes into the same value: its comparison is with what is
  // stored, not with what one copy last sent.
  UpdateProgress copy = progress;
  using Phase = UpdateProgressValue::Phase;
  // The channel starts at Downloading 0, so publishing that first wakes nobody. A wake needs a new
  // phase or a new percent, whichever copy publishes it. After Finished 100, the later Finished 0
  // and Finished 37 change nothing.
  const struct {
    UpdateProgress* by;
    Phase phase;
    std::uint8_t percent;
    bool wakes;
  } steps[] = {{&progress, Phase::Downloading, 0, false},  {&progress, Phase::Downloading, 30, true},
               {&progress, Phase::Downloading, 30, false}, {&copy, Phase::Downloading, 30, false},
               {&copy, Phase::Downloading, 60, true},      {&progress, Phase::Downloading, 60, false},
               {&progress, Phase::Downloading, 100, true}, {&progress, Phase::Finished, 100, true},
               {&progress, Phase::Finished, 0, false},     {&copy, Phase::Finished, 37, false}};
  // The waker's callback holds its own share of the counter.
  auto wakes = std::make_shared<std::atomic<int>>(0);
  const runtime::Waker waker = runtime::Waker::from([wakes] { wakes->fetch_add(1); });
  int expected_wakes = 0;
  for (const auto& step : steps) {
    auto changed = receiver.changed();
    // The poll must come before the publish: it finds nothing new and leaves the waker registered
    // for this step.
    ASSERT_FALSE(changed.poll(waker));
    step.by->publish(step.phase, step.percent);
    expected_wakes += step.wakes ? 1 : 0;
    EXPECT_EQ(wakes->load(), expected_wakes) << static_cast<int>(step.phase) << " " << static_cast<int>(step.percent);
    EXPECT_EQ(receiver.has_changed(), step.wakes);
    // Marking the value as seen lets the next step's poll start out pending again. Without it, the
    // poll after a waking step would be ready at once.
    EXPECT_EQ(receiver.get_and_mark_seen().phase, step.phase);
  }
  EXPECT_EQ(receiver.get().percent, 100) << "a repeated finish stores nothing";
}

// Everything one download needs. The order of the members matters: the constructor's settings come
// from the server, key and folder above them, and the runtime is destroyed before the temporary
// folder and the server its tasks may be using.
struct InstallServer {
  std::unique_ptr<LoopbackServer> server = LoopbackServer::start(LoopbackServer::Tls::On).value();
  testing::SigningKey key;
  TempFolder temp;
  UpdateSettings settings;
  runtime::Runtime runtime{runtime::Runtime::update_options()};
  std::string installer = testing::read_file(VESKA_TEST_FAKE_PROGRAM);
  UpdateRelease release;

  InstallServer() {
    settings.origin = server->base_url();
    settings.public_key_text = key.public_key_text();
    settings.extra_root_pem = server->ca_pem();
    settings.temp_root = temp.path();
    release = UpdateRelease{.version = "0.4.16",
                            .installer_url = settings.installer_url("0.4.16"),
                            .signature = signature_of(key.sign(installer)),
                            .length = installer.size()};
  }
  // The path has to agree with what settings.installer_url gives for 0.4.16. Serving again sets
  // the answer for the next download, which the table of failures relies on.
  void serve(Response response) {
    server->route("GET", "/download/windows/x64/0.4.16/VeskaSetup.exe", std::move(response));
  }
  // Blocks the test until the operation ends. The value() call unpacks only the result of
  // block_on; a failed update comes back as an ordinary UpdateOutcome.
  UpdateOutcome install(const InstalledTree& tree, std::optional<UpdateProgress> progress = std::nullopt) {
    return runtime.block_on(download_and_install(&runtime, settings, release, tree.layout(), std::move(progress)))
        .value();
  }
};

TEST(DownloadAndInstall, InstallsAVerifiedDownloadAndReportsItsProgress) {
  InstallServer fixture;
  InstalledTree tree("0.4.15\n");
  const std::string& bytes = fixture.installer;
  // The last piece takes the remainder, so no byte is lost when the size isn't a multiple of
  // three: 1000 bytes would go out as 333, 333 and 334.
  const std::size_t third = bytes.size() / 3;
  fixture.serve(Response{.chunks = {bytes.substr(0, third), bytes.substr(third, third), bytes.substr(2 * third)}});
  auto [sender, receiver] = runtime::Watch<UpdateProgressValue>::channel({});
  FakeInstaller fake(0, tree.root.path() / "current", "0.4.16\n");
  EXPECT_EQ(fixture.install(tree, UpdateProgress(std::move(sender))), UpdateOutcome::Installed);
  EXPECT_EQ(receiver.get().phase, UpdateProgressValue::Phase::Finished);
  EXPECT_EQ(receiver.get().percent, 100);
  // The operation was given the only sender, so a closed channel shows that it let go of it at the
  // end.
  EXPECT_TRUE(receiver.is_closed());
  EXPECT_TRUE(testing::is_empty_folder(fixture.temp.path()));
}

TEST(DownloadAndInstall, EveryFailureGivesItsOutcomeAndLeavesNoFolderBehind) {
  InstallServer fixture;
  const std::string& bytes = fixture.installer;
  struct Case {
    std::string name;
    std::string_view current;
    Response response;
    UpdateOutcome outcome;
  };
  // The 500 in the first row would end in NetworkError if it were fetched, so Installed means
  // current was enough. A 206 is refused even with the whole body. A complete answer of the wrong
  // length is a SignatureError, whether the header tells or only the count of received bytes does;
  // a body that breaks off is a NetworkError. No row gets as far as starting the installer, so no
  // FakeInstaller is set up.
  const Case cases[] = {
      {"newer current: no download", "0.4.16", Response{.status = 500}, UpdateOutcome::Installed},
      {"204", "0.4.15", Response{.status = 204}, UpdateOutcome::NetworkError},
      {"404", "0.4.15", Response{.status = 404}, UpdateOutcome::NetworkError},
      {"206", "0.4.15", Response{.status = 206, .chunks = {bytes}}, UpdateOutcome::NetworkError},
      {"announced one byte short", "0.4.15",
       Response{.headers = {{"Content-Length", std::to_string(bytes.size() - 1)}}, .chunks = {bytes.substr(1)},
                .framing = BodyFraming::NoLength},
       UpdateOutcome::SignatureError},
      {"one byte too many", "0.4.15", Response{.chunks = {bytes, "x"}, .framing = BodyFraming::Chunked},
       UpdateOutcome::SignatureError},
      {"one byte short", "0.4.15", Response{.chunks = {bytes.substr(1)}, .framing = BodyFraming::CloseDelimited},
       UpdateOutcome::SignatureError},
      {"body cut off", "0.4.15", Response{.chunks = {bytes.substr(0, 10), bytes.substr(10)}, .abort_after_chunks = 1, .abort = true},
       UpdateOutcome::NetworkError},
  };
  for (const auto& c : cases) {
    InstalledTree tree(c.current);
    fixture.serve(c.response);
    // The fixture's server is shared by all rows, so only the difference in the count says
    // anything about this one.
    const auto hits_before = fixture.server->requests().size();
    EXPECT_EQ(fixture.install(tree), c.outcome) << c.name;
    if (c.outcome == UpdateOutcome::Installed) {
      EXPECT_EQ(fixture.server->requests().size(), hits_before) << c.name;
    }
    EXPECT_TRUE(testing::is_empty_folder(fixture.temp.path())) << c.name;
  }
}

TEST(DownloadAndInstall, AnInstallerSignedByAnotherKeyIsNeverStarted) {
  InstallServer fixture;
  const testing::SigningKey other;
  // The length still fits the served bytes, which leaves the signature as the only reason to
  // refuse.
  fixture.release.signature = signature_of(other.sign(fixture.installer));
  fixture.serve(Response{.chunks = {fixture.installer}});
  InstalledTree tree("0.4.15\n");
  FakeInstaller fake(0, tree.root.path() / "current", "0.4.16\n");
  EXPECT_EQ(fixture.install(tree), UpdateOutcome::SignatureError);
  EXPECT_EQ(testing::read_file(tree.root.path() / "current"), "0.4.15\n");
  EXPECT_TRUE(testing::is_empty_folder(fixture.temp.path()));
}

}  // namespace
}  // namespace veska::desktop::updates

namespace veska::desktop::updates {
namespace {

TEST(DownloadAndInstall, DroppingTheOperationDuringTheDownloadRemovesThePartialFileAndItsFolder) {
  InstallServer fixture;
  InstalledTree tree("0.4.15\n");
  const std::string& bytes = fixture.installer;
  // The server sends 100 bytes and then holds the rest back, which keeps the operation in the
  // middle of its download until the test acts.
  fixture.serve(Response{.chunks = {bytes.substr(0, 100), bytes.substr(100)}, .stall_after_chunks = 1, .stall = true});
  // Spawned instead of run with block_on, so that this thread stays free to watch the folder and
  // abort.
  auto handle = fixture.runtime.spawn(
      download_and_install(&fixture.runtime, fixture.settings, fixture.release, tree.layout(), std::nullopt));
  // Wait (without sleeping) until the first piece has been written.
  const auto written = [&] {
    for (const auto& entry : std::filesystem::directory_iterator(fixture.temp.path())) {
      // The folder may be seen before its file exists. file_size then sets the error code and
      // returns its largest value, which isn't 100, so the wait goes on.
      std::error_code ignored;
      if (std::filesystem::file_size(entry.path() / "VeskaSetup.exe", ignored) == 100) return true;
    }
    return false;
  };
  // A clock only for its real-time wait, which gives up after a few seconds.
  veska::testing::require(runtime::TestClock().wait_until(written));
  handle.abort();
  // Waits until the aborted task has really ended, so the folder check below doesn't race with the
  // cleanup. A cancelled task has no outcome to return.
  EXPECT_FALSE(runtime::wait_blocking(handle).has_value());
  EXPECT_TRUE(testing::is_empty_folder(fixture.temp.path()));
  // Released only after the checks, so the remaining bytes could not finish the download first.
  fixture.server->release_stalls();
}

}  // namespace
}  // namespace veska::desktop::updates
