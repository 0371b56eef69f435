// The downloads folder on disk: free names, the index records, finding a
// saved copy, trimming, usage, the storage settings and the save flow's
// location choice, on temporary folders.

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "media/downloads_support.hpp"
#include "veska/client_core/files/file_metadata.hpp"
#include "veska/desktop/chat_preview/media/downloads/device_names.hpp"
#include "veska/desktop/chat_preview/media/downloads/download_index.hpp"
#include "veska/desktop/chat_preview/media/downloads/downloads_folder.hpp"
#include "veska/desktop/chat_preview/media/downloads/storage_settings.hpp"
#include "veska/testing/busy_cores.hpp"

namespace veska::desktop::chat_preview::media::downloads::downloads_folder_test {
namespace {
namespace fs = std::filesystem;

// SHA-256 of `bytes` as 64 lower-case hex digits, high half of each byte first: 0xAF becomes "af".
// The comparisons with index hashes rely on the lower case.
std::string sha_hex(const std::string& bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr);
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    constexpr std::string_view k_digits = "0123456789abcdef";
    out.push_back(k_digits[digest[i] >> 4]);
    out.push_back(k_digits[digest[i] & 0x0F]);
  }
  return out;
}

/// Saves `content` under `name` into the sandbox's downloads folder.
SavedFile save(const DownloadsSandbox& box, const std::string& name, const std::string& content) {
  auto saved = save_into_downloads(SaveTarget::folder(box.downloads(), name),
                                   DownloadsSandbox::temporary_with(box.downloads(), content));
  // EXPECT rather than ASSERT, because ASSERT can only return from a void function. A failed save
  // is reported here and the test goes on with an empty SavedFile.
  EXPECT_TRUE(saved.has_value()) << name;
  return saved.value_or(SavedFile{});
}

/// Sets a file's last-write time (seconds since 1970).
void set_modified(const fs::path& path, std::int64_t seconds) {
  // The first entry is the access time and the second the modification time. Both get whole
  // seconds, so a stamp taken afterwards has zero nanoseconds in its modified time.
  const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

/// A cache that keeps records however recently they changed: the tests set
/// each record file's time by hand, so every rewrite is a new version.
RecordCache::Limits eager(std::size_t entries = 50'000, std::size_t bytes = std::size_t{16} << 20) {
  // The zero duration lifts the wait for a record file to settle. With the default limits a record
  // written moments ago is not kept at all, as the "records changed just now" case of the bounds
  // test shows.
  return {entries, bytes, std::chrono::nanoseconds(0)};
}

/// The record of `path` (as it is now) with `change` applied, written over
/// its record file in place, the record file's time set to `version`.
template <typename Change>
void rewrite_record(const fs::path& index, const fs::path& path, std::int64_t version, Change change) {
  // Stamp and hash are taken from the file as it is at this moment, so the record is valid before
  // `change` runs. An empty `change` therefore writes a matching record, and whatever `change`
  // alters is the sole mismatch.
  const auto metadata = client_core::files::metadata_of_path(path);
  ASSERT_TRUE(metadata.has_value());
  auto file = open_regular_file(path);
  ASSERT_TRUE(file.has_value());
  DownloadRecord record{metadata->stamp, *file_sha256(file->descriptor())};
  change(record);
  fs::create_directories(index);
  // Records are filed under the canonical path of the download. A lookup through another spelling
  // of the same folder has to go through fs::canonical first to reach the same record file.
  const fs::path record_path = index_record_path(index, fs::canonical(path));
  write_file(record_path, record.to_json());
  // Has to follow the write, which would put the current time back. Callers pass a new `version`
  // on each rewrite, because a rewrite of equal length is otherwise hard for the cache to tell
  // from the old record.
  set_modified(record_path, version);
}

std::vector<std::string> listed_names(const std::vector<RecordedDownload>& listed) {
  std::vector<std::string> names;
  for (const RecordedDownload& download : listed) names.push_back(download.path.filename().string());
  // Sorted so that comparisons do not depend on the order in which the file system lists the
  // folder.
  std::sort(names.begin(), names.end());
  return names;
}

TEST(DownloadsFolder, SavingIntoAFolderTakesTheFirstFreeNameAndLeavesNoTemporaryFile) {
  struct Case {
    std::vector<std::string> present;
    std::string name;
    std::string placed;
  };
  // The number goes before the last extension only, hence "archive.tar (2).gz". Leading dots are
  // dropped, and a name with nothing left becomes "file", which is then numbered like any other.
  // Slashes, reserved characters and control characters, including the two-byte U+0085, each turn
  // into one underscore.
  const Case cases[] = {
      {{"report.pdf", "report (2).pdf"}, "report.pdf", "report (3).pdf"},
      {{"README"}, "README", "README (2)"},
      {{"archive.tar.gz"}, "archive.tar.gz", "archive.tar (2).gz"},
      {{}, ".bashrc", "bashrc"},
      {{}, "...", "file"},
      {{"file"}, "  . . ", "file (2)"},
      {{}, "a/b:c?.txt", "a_b_c_.txt"},
      {{}, "\x01name\xC2\x85.txt", "_name_.txt"},
  };
  for (const Case& c : cases) {
    // A fresh sandbox for each case, since a file left by an earlier one would shift the
    // numbering.
    DownloadsSandbox box;
    for (const std::string& name : c.present) write_file(box.downloads() / name, "old");
    const SavedFile saved = save(box, c.name, "new");
    EXPECT_EQ(saved.path, box.downloads() / c.placed) << c.name;
    EXPECT_EQ(read_file(box.downloads() / c.placed), "new") << c.name;
    EXPECT_EQ(DownloadsSandbox::temporary_files(box.downloads()), 0U) << c.name;
  }
}

TEST(DownloadsFolder, WindowsDeviceNamesAreKnownInAnyCaseAndBeforeAnyExtension) {
  // What counts is the part before the first dot, without trailing spaces: "NUL.tar.gz" gives
  // "NUL" and "lpt1 .txt" gives "lpt1". COM and LPT need exactly one digit after them, and the
  // superscript digits ¹ and ³ count as digits.
  for (const char* name : {"CON", "prn", "Aux", "nul.txt", "NUL.tar.gz", "COM0", "com9.log", "LPT1.txt", "lpt1 .txt",
                           "COM\u00B9", "LPT\u00B3.doc"}) {
    EXPECT_TRUE(is_windows_device_name(name)) << name;
  }
  // Near misses: two digits, no digit, a longer word, or U+00B4, which is an accent and not a
  // superscript digit. ".nul" has an empty part before its first dot, and in "file.CON" the device
  // name is merely the extension.
  for (const char* name : {"CONSOLE", "nul_", "COM10", "LPT", "COM", "xCON", "COM\u00B4", "", ".nul", "file.CON"}) {
    EXPECT_FALSE(is_windows_device_name(name)) << name;
  }
}

TEST(DownloadsFolder, HostileReceivedNamesLandInTheFolderUnderANameThatShowsWhatTheFileIs) {
  const std::string long_stem(300, 'a');
  // 150 two-byte letters: a cut in the middle of one would leave broken UTF-8.
  std::string cyrillic;
  for (int i = 0; i < 150; ++i) cyrillic += "\xD0\xB6";
  struct Case {
    std::vector<std::string> present;
    std::string name;
    std::string placed;
  };
  // The limit is 255 bytes for the whole name. A ".pdf" leaves 251 for the stem, and " (2)" takes
  // 4 more, leaving 247. The two-byte letters end on an odd byte at 251, so the cut moves back to
  // 250, which is 125 whole letters. In the last case the extension alone is over the limit, so it
  // is shortened too. Invisible and direction characters are removed without a replacement, while
  // each ill-formed byte becomes U+FFFD.
  const Case cases[] = {
      // Right-to-left override: would read as "счётexe.pdf".
      {{},
       "\xD1\x81\xD1\x87\xD1\x91\xD1\x82\xE2\x80\xAE"
       "fdp.exe",
       "\xD1\x81\xD1\x87\xD1\x91\xD1\x82"
       "fdp.exe"},
      {{},
       "\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD"
       "a\xE2\x81\xA6\xE2\x81\xA7\xE2\x81\xA8\xE2\x81\xA9"
       "b\xE2\x80\x8E\xE2\x80\x8F\xD8\x9C.txt",
       "ab.txt"},
      // Zero-width characters and the byte-order mark.
      {{}, "in\xE2\x80\x8Bvo\xE2\x80\x8Cice\xE2\x80\x8D\xEF\xBB\xBF.pdf", "invoice.pdf"},
      {{}, "\xE2\x80\xAE\xE2\x80\x8B", "file"},
      {{}, "../../etc/passwd", "_.._etc_passwd"},
      {{}, "..", "file"},
      // Ill-formed UTF-8 never reaches the disk as a slash or a surrogate.
      {{},
       "a\xC0\xAF"
       "b.txt",
       "a\xEF\xBF\xBD\xEF\xBF\xBD"
       "b.txt"},
      {{}, "\xED\xA0\x80.txt", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.txt"},
      // Longer than a name may be: shortened, the extension kept.
      {{}, long_stem + ".pdf", std::string(251, 'a') + ".pdf"},
      {{std::string(251, 'a') + ".pdf"}, long_stem + ".pdf", std::string(247, 'a') + " (2).pdf"},
      {{}, cyrillic + "x.doc", cyrillic.substr(0, 250) + ".doc"},
      {{}, "a." + long_stem, "a." + std::string(253, 'a')},
  };
  for (const Case& c : cases) {
    DownloadsSandbox box;
    for (const std::string& name : c.present) write_file(box.downloads() / name, "old");
    const SavedFile saved = save(box, c.name, "new");
    EXPECT_EQ(saved.path, box.downloads() / c.placed) << c.name;
    EXPECT_EQ(read_file(box.downloads() / c.placed), "new") << c.name;
    // Measured in bytes, not characters: a name of 150 Cyrillic letters is already 300 long.
    EXPECT_LE(saved.path.filename().native().size(), 255U) << c.name;
    EXPECT_EQ(DownloadsSandbox::temporary_files(box.downloads()), 0U) << c.name;
  }
}

TEST(DownloadsFolder, EveryNumberedNameTakenFailsAndRemovesTheTemporaryFile) {
  DownloadsSandbox box;
  write_file(box.downloads() / "report.pdf", "");
  // Together with the plain name this takes 9999 names. 9999 is the last number tried, the same
  // upper end that is_numbered_variant accepts, so a save has nowhere left to go and has to report
  // file_exists instead of replacing something.
  for (int n = 2; n <= 9999; ++n) write_file(box.downloads() / ("report (" + std::to_string(n) + ").pdf"), "");
  auto saved = save_into_downloads(SaveTarget::folder(box.downloads(), "report.pdf"),
                                   DownloadsSandbox::temporary_with(box.downloads(), "x"));
  ASSERT_FALSE(saved.has_value());
  EXPECT_EQ(saved.error(), std::errc::file_exists);
  EXPECT_EQ(DownloadsSandbox::temporary_files(box.downloads()), 0U);
}

TEST(DownloadsFolder, APathTargetReplacesAndRecordsOnlyInsideTheDownloadsFolder) {
  DownloadsSandbox box;
  const fs::path elsewhere = box.root() / "elsewhere";
  fs::create_directories(elsewhere);
  write_file(elsewhere / "chosen.pdf", "old");
  // An exact path replaces the file that is there instead of taking a numbered name. The temporary
  // file is made in the target's own folder, as in the other saves here.
  auto outside = save_into_downloads(SaveTarget::exact(elsewhere / "chosen.pdf"),
                                     DownloadsSandbox::temporary_with(elsewhere, "new"));
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(read_file(elsewhere / "chosen.pdf"), "new");
  // Not even the index folder may appear: a file saved elsewhere is the user's, and a record would
  // expose it to trimming.
  EXPECT_FALSE(fs::exists(box.index()));
  auto inside = save_into_downloads(SaveTarget::exact(box.downloads() / "chosen.pdf"),
                                    DownloadsSandbox::temporary_with(box.downloads(), "abc"));
  ASSERT_TRUE(inside.has_value());
  // One file of 3 bytes, "abc". The earlier save outside the folder adds nothing to the count.
  EXPECT_EQ(download_index_usage(box.downloads()), (DownloadUsage{1, 3}));
}

TEST(DownloadsFolder, NumberedVariantsAreTheNamesTheClientCouldHaveGiven) {
  struct Case {
    std::string file;
    bool variant;
  };
  // The number may have leading zeros or a plus sign and has to lie in 2 to 9999: "(0002)" and
  // "(+9999)" pass, "(1)" and "(10000)" do not. Exactly one space stands before the bracket, none
  // after it, and the extension has to match in case.
  const Case cases[] = {
      {"report.pdf", true},         {"report (2).pdf", true},   {"report (0002).pdf", true},
      {"report (+9999).pdf", true}, {"report (1).pdf", false},  {"report (10000).pdf", false},
      {"report(2).pdf", false},     {"report (2).PDF", false},  {"report ().pdf", false},
      {"report (2) .pdf", false},   {"report (-2).pdf", false}, {"other (2).pdf", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_numbered_variant("report.pdf", c.file), c.variant) << c.file;
  // A name whose single dot comes first has no extension, so the number goes at the very end.
  EXPECT_TRUE(is_numbered_variant(".bashrc", ".bashrc (2)"));
  EXPECT_TRUE(is_numbered_variant("archive.tar.gz", "archive.tar (3).gz"));
}

TEST(DownloadsFolder, AHandCopyIsFoundOnlyUnderAClientNameWithTheSameContent) {
  DownloadsSandbox box;
  const std::string content = "pdf bytes";
  const DownloadItem item{"report.pdf", content.size(), sha_hex(content)};
  struct Case {
    std::string file;
    std::string content;
    bool found;
  };
  // "pdf bytez" has the same 9 bytes of length as the real content, so nothing but the hash can
  // reject it. "other size" has 10 and already fails on size. "report(2).pdf" has the right
  // content under a name the client would not give.
  const Case cases[] = {
      {"report (0002).pdf", content, true},
      {"report(2).pdf", content, false},
      {"report (2).pdf", "pdf bytez", false},
      {"report (2).pdf", "other size", false},
  };
  for (const Case& c : cases) {
    // The sandbox is shared by the cases, so the folder is emptied first. A match left from the
    // previous case would make the next one pass wrongly.
    fs::remove_all(box.downloads());
    fs::create_directories(box.downloads());
    write_file(box.downloads() / c.file, c.content);
    DownloadIndex index;
    // The index starts empty and learns the folder's files here. Without this call find_saved_copy
    // would have no candidates.
    index.refresh(box.downloads());
    const auto found = index.find_saved_copy(item);
    EXPECT_EQ(found.has_value(), c.found) << c.file;
    if (found) {
      EXPECT_EQ(*found, fs::canonical(box.downloads() / c.file));
    }
    // Found or not, the hand copy is never the index's: no usage, no trim.
    EXPECT_EQ(download_index_usage(box.downloads()), DownloadUsage{}) << c.file;
  }
  // The upper-case digest of an attachment record matches too.
  DownloadItem upper = item;
  // The cast to unsigned char is what std::toupper requires, as a negative char would be undefined
  // behaviour. Digits stay as they are and a to f become A to F.
  for (char& ch : upper.sha256) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  write_file(box.downloads() / "report.pdf", content);
  DownloadIndex index;
  index.refresh(box.downloads());
  EXPECT_EQ(index.find_saved_copy(upper), fs::canonical(box.downloads() / "report.pdf"));
}

TEST(DownloadsFolder, ACarriedIndexKeepsOnlyWhatTheFolderStillHolds) {
  DownloadsSandbox box;
  // Four contents of one size, so every file is a candidate by size.
  const std::string kept_text = "kept content.";
  const std::string old_text = "edit content.";
  const std::string new_text = "new! content.";
  const std::string hand_text = "hand content.";
  const DownloadItem kept{"kept.pdf", kept_text.size(), sha_hex(kept_text)};
  const DownloadItem edited_before{"edited.pdf", old_text.size(), sha_hex(old_text)};
  const DownloadItem edited_after{"edited.pdf", new_text.size(), sha_hex(new_text)};
  (void)save(box, "kept.pdf", kept_text);
  (void)save(box, "edited.pdf", old_text);
  (void)save(box, "gone.pdf", old_text + "x");
  // The first pass starts from an empty index and picks up the three saved files. gone.pdf is one
  // byte longer than the others and belongs to no item, but it still has an entry.
  CheckedItems checked = check_downloaded_items(DownloadIndex{}, {kept, edited_before});
  ASSERT_EQ(checked.index.entries().size(), 3U);
  EXPECT_TRUE(checked.items[0].second && checked.items[1].second);

  // Between passes one file is rewritten (same size, another time), one is
  // removed and one is added by hand.
  write_file(box.downloads() / "edited.pdf", new_text);
  // Old and new text are both 13 bytes, so the size cannot reveal the edit. The changed time is
  // what makes the stamp differ and the carried hash invalid.
  set_modified(box.downloads() / "edited.pdf", 1'000'000);
  fs::remove(box.downloads() / "gone.pdf");
  write_file(box.downloads() / "hand.pdf", hand_text);
  // The index is moved in and comes back updated, so the second pass begins with the hashes of the
  // first. Asking for the edited file under both its old and its new hash shows which content the
  // index believes it has.
  checked = check_downloaded_items(std::move(checked.index), {kept, edited_before, edited_after});
  const fs::path folder = fs::canonical(box.downloads());
  const auto& entries = checked.index.entries();
  // kept.pdf, edited.pdf and hand.pdf: one entry went and one came.
  ASSERT_EQ(entries.size(), 3U);
  EXPECT_FALSE(entries.contains(folder / "gone.pdf"));
  // Hashing is put off until it is needed. hand.pdf has a fitting size, but its name is no variant
  // of an item's name, so it is listed without a hash.
  EXPECT_FALSE(entries.at(folder / "hand.pdf").hash.has_value());
  // The rewritten file's hash went with its old stamp (its record no longer
  // matches either): only its new content is found, by hashing the file.
  EXPECT_TRUE(checked.items[0].second);
  EXPECT_FALSE(checked.items[1].second);
  EXPECT_TRUE(checked.items[2].second);
  EXPECT_EQ(entries.at(folder / "edited.pdf").hash, sha_hex(new_text));
}

TEST(DownloadsFolder, RecordsReadInBothFormsAndRefuseBrokenOnes) {
  DownloadsSandbox box;
  const std::string stamp =
      R"({"size":3,"created":{"secs_since_epoch":1,"nanos_since_epoch":100},"modified":{"secs_since_epoch":2,"nanos_since_epoch":0}})";
  // Builds "0,1,…,31", the 32 bytes of a hash as decimal numbers. The cases below cut off the last
  // one for 31 numbers or append ",0" for 33, and both lengths have to be refused.
  std::string numbers = "0";
  for (int i = 1; i < 32; ++i) numbers += "," + std::to_string(i);
  struct Case {
    std::string text;
    bool reads;
  };
  // A record may be an object with its keys in any order and unknown keys among them, or an array
  // of stamp and hash. Whitespace after it is accepted. A repeated key, a missing hash or other
  // text after the end makes the whole record unreadable.
  const Case cases[] = {
      {R"({"stamp":)" + stamp + R"(,"sha256":[)" + numbers + "]}", true},
      {R"({"sha256":[)" + numbers + R"(],"extra":1,"stamp":)" + stamp + "}", true},
      {"[" + stamp + ",[" + numbers + "]] \n", true},
      {R"({"stamp":)" + stamp + R"(,"stamp":)" + stamp + R"(,"sha256":[)" + numbers + "]}", false},
      {R"({"stamp":)" + stamp + R"(,"sha256":[)" + numbers.substr(0, numbers.rfind(',')) + "]}", false},
      {R"({"stamp":)" + stamp + R"(,"sha256":[)" + numbers + ",0]}", false},
      {R"({"stamp":)" + stamp + "}", false},
      {R"({"stamp":)" + stamp + R"(,"sha256":[)" + numbers + "]} x", false},
  };
  for (const Case& c : cases) {
    write_file(box.root() / "record.json", c.text);
    auto file = open_regular_file(box.root() / "record.json");
    ASSERT_TRUE(file.has_value());
    auto record = DownloadRecord::read_from_file(std::move(*file));
    EXPECT_EQ(record.has_value(), c.reads) << c.text;
    if (record) {
      // Shows that the stamp was really filled in from each accepted form, not left at its zero
      // default.
      EXPECT_EQ(record->stamp.created.nanos_since_epoch, 100U);
    }
  }
  // The writer's form: no whitespace, keys in order.
  DownloadRecord record{};
  EXPECT_TRUE(record.to_json().starts_with(R"({"stamp":{"size":0,"created":{"secs_since_epoch":0,)"));
}

TEST(DownloadsFolder, TrimmingDeletesTheOldestVerifiableRecordedFilesUntilTheTotalFits) {
  struct Case {
    std::optional<std::uint64_t> limit;
    std::vector<std::string> survivors;
  };
  // a (5 bytes, oldest), b (0 bytes), c (4 bytes), d (0 bytes, newest), e a hand copy.
  const Case cases[] = {
      {std::nullopt, {"e"}},
      {0, {"d", "e"}},
      {4, {"b", "c", "d", "e"}},
      {9, {"a", "b", "c", "d", "e"}},
  };
  for (const Case& c : cases) {
    DownloadsSandbox box;
    const std::pair<const char*, std::string> files[] = {{"a", "aaaaa"}, {"b", ""}, {"c", "cccc"}, {"d", ""}};
    std::int64_t time = 1'000'000;
    for (const auto& [name, content] : files) {
      write_file(box.downloads() / name, content);
      // The time is set before the record is made, because the record holds the file's stamp. In
      // the other order the record would no longer match and trimming would pass the file over.
      // The rising times fix the order a, b, c, d.
      set_modified(box.downloads() / name, time++);
      record_download(box.index(), box.downloads() / name);
    }
    write_file(box.downloads() / "e", "hand");
    (void)trim_downloads_folder(box.downloads(), c.limit);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(box.downloads())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.survivors) << (c.limit ? std::to_string(*c.limit) : "no limit");
  }
}

TEST(DownloadsFolder, EqualTimesTrimInListingOrderAndAnEditedFileIsNeverDeleted) {
  DownloadsSandbox box;
  for (const char* name : {"x", "y", "z"}) {
    write_file(box.downloads() / name, "12345");
    set_modified(box.downloads() / name, 5'000);
    record_download(box.index(), box.downloads() / name);
  }
  std::vector<std::string> listing;
  for (const auto& entry : fs::directory_iterator(box.downloads())) listing.push_back(entry.path().filename().string());
  // The first listed file was edited: its record no longer holds, so it stays and is not counted.
  write_file(box.downloads() / listing[0], "54321");
  // Two files of 5 bytes. The edit kept the size, but writing moved the time away from 5000, so
  // the record of the first file no longer fits.
  EXPECT_EQ(download_index_usage(box.downloads()), (DownloadUsage{2, 10}));
  // The total of 10 is over 5, so one file goes and the remaining 5 fit. All times are equal,
  // which leaves the listing order to decide: the second listed file is the first one that still
  // has a valid record.
  EXPECT_EQ(trim_downloads_folder(box.downloads(), 5), 1U);
  EXPECT_TRUE(fs::exists(box.downloads() / listing[0]));
  EXPECT_FALSE(fs::exists(box.downloads() / listing[1]));
  EXPECT_TRUE(fs::exists(box.downloads() / listing[2]));
}

TEST(DownloadsFolder, AChangedRecordIsReadAgainAndTheOthersComeFromMemory) {
  DownloadsSandbox box;
  std::int64_t version = 3'000'000;
  for (const char* name : {"a", "b", "c"}) {
    write_file(box.downloads() / name, name);
    set_modified(box.downloads() / name, 1'000'000);
    rewrite_record(box.index(), box.downloads() / name, version++, [](DownloadRecord&) {});
  }
  const fs::path folder = fs::canonical(box.downloads());
  // The same cache serves every listing below. Its read counter shows whether a record came from
  // disk or from memory.
  RecordCache cache(eager());
  EXPECT_EQ(listed_names(list_recorded_downloads(box.index(), folder, cache)), (std::vector<std::string>{"a", "b", "c"}));
  EXPECT_EQ(cache.stats().reads, 3U);
  EXPECT_EQ(listed_names(list_recorded_downloads(box.index(), folder, cache)), (std::vector<std::string>{"a", "b", "c"}));
  // Still 3: no record file changed, so the second listing opened none of them.
  EXPECT_EQ(cache.stats().reads, 3U);
  const Sha256 b_hash = *file_sha256(open_regular_file(folder / "b")->descriptor());
  // b's record is rewritten in place, the same length, each time: only it is read again.
  struct Step {
    const char* what;
    void (*change)(DownloadRecord&);
    std::vector<std::string> listed;
    std::uint8_t first_hash_byte_flip;
  };
  // Neither change alters the record's length. Adding 1 to 1000000 keeps seven digits, and
  // flipping the lowest bit pairs 8 with 9 or 10 with 11, so the digit count stays. A listing
  // checks the stamp but does not hash the file, which is why b disappears for another time and
  // stays listed with another hash.
  const Step steps[] = {
      {"another time", [](DownloadRecord& r) { r.stamp.modified.secs_since_epoch += 1; }, {"a", "c"}, 0},
      {"its own again", [](DownloadRecord&) {}, {"a", "b", "c"}, 0},
      {"another hash", [](DownloadRecord& r) { r.sha256[0] ^= 1; }, {"a", "b", "c"}, 1},
  };
  std::uint64_t reads = cache.stats().reads;
  for (const Step& step : steps) {
    rewrite_record(box.index(), box.downloads() / "b", version++, step.change);
    const auto listed = list_recorded_downloads(box.index(), folder, cache);
    EXPECT_EQ(listed_names(listed), step.listed) << step.what;
    // Exactly one more read per step, 4, 5 and 6 in all: b's record is read again while a's and
    // c's come from memory.
    EXPECT_EQ(cache.stats().reads, ++reads) << step.what;
    for (const RecordedDownload& download : listed) {
      if (download.path.filename() != "b") continue;
      // The listed hash is the record's, so the flipped bit shows up here. After the first step b
      // is not listed and this check does not run.
      EXPECT_EQ(download.sha256[0], b_hash[0] ^ step.first_hash_byte_flip) << step.what;
    }
  }
  fs::remove(index_record_path(box.index(), folder / "b"));
  EXPECT_EQ(listed_names(list_recorded_downloads(box.index(), folder, cache)), (std::vector<std::string>{"a", "c"}));
  // The walk also drops the cached entry of a record that has gone, rather than leaving it to take
  // up room.
  EXPECT_EQ(cache.stats().entries, 2U);
}

TEST(DownloadsFolder, ATrimDeletesNoFileWhoseRecordWasReplacedAfterItsListing) {
  struct Case {
    const char* what;
    void (*change)(const DownloadsSandbox&);
    std::vector<std::string> survivors;
  };
  // Each change happens between planning and deleting. The plan keeps what the record said, and a
  // file is deleted only if its record still says the same, so even one flipped bit in the last
  // hash byte spares a. What the record says is compared, not when it was written.
  const Case cases[] = {
      {"record removed", [](const DownloadsSandbox& box) {
         fs::remove(index_record_path(box.index(), fs::canonical(box.downloads() / "a")));
       }, {"a", "c"}},
      {"another time", [](const DownloadsSandbox& box) {
         rewrite_record(box.index(), box.downloads() / "a", 4'000'000,
                        [](DownloadRecord& r) { r.stamp.modified.nanos_since_epoch = 1; });
       }, {"a", "c"}},
      {"another hash", [](const DownloadsSandbox& box) {
         rewrite_record(box.index(), box.downloads() / "a", 4'000'000, [](DownloadRecord& r) { r.sha256[31] ^= 1; });
       }, {"a", "c"}},
      // The same record written again: still the listed one, so a goes.
      {"the same again", [](const DownloadsSandbox& box) {
         rewrite_record(box.index(), box.downloads() / "a", 4'000'000, [](DownloadRecord&) {});
       }, {"b", "c"}},
  };
  for (const Case& c : cases) {
    DownloadsSandbox box;
    std::int64_t time = 1'000'000;
    for (const char* name : {"a", "b", "c"}) {
      write_file(box.downloads() / name, "12345");
      set_modified(box.downloads() / name, time++);
      // `time` has already moved on, so the records get 3000001 to 3000003. These differ from one
      // another and from the 4000000 used by the changes, which lets the cache notice each
      // rewrite.
      rewrite_record(box.index(), box.downloads() / name, time + 2'000'000, [](DownloadRecord&) {});
    }
    const fs::path folder = fs::canonical(box.downloads());
    RecordCache cache(eager());
    // Three files of 5 bytes make 15 against a limit of 10, so one deletion is enough. Planning
    // deletes nothing and returns the candidates, oldest first.
    const TrimPlan plan = plan_trim(box.index(), folder, 10, std::nullopt, cache);
    ASSERT_EQ(plan.oldest_first.size(), 3U) << c.what;
    EXPECT_EQ(plan.oldest_first[0].name, "a") << c.what;
    EXPECT_EQ(plan.total, 15U) << c.what;
    c.change(box);
    // A spared a does not lower the total: it stays at 15, so b goes next and brings it to 10. The
    // count is therefore 1 in each case, and just the deleted file differs.
    EXPECT_EQ(carry_out_trim(plan, cache), 1U) << c.what;
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(box.downloads())) left.push_back(entry.path().filename().string());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, c.survivors) << c.what;
  }
}

TEST(DownloadsFolder, TheRecordCacheKeepsWithinItsBoundsAndMakesRoomForTheFolderWalkedNow) {
  DownloadsSandbox box;
  constexpr std::size_t k_files = 6;
  const fs::path first = fs::canonical(box.downloads());
  // A name as long as "downloads": every entry costs the same.
  const fs::path second = first.parent_path() / "elsewhere";
  fs::create_directories(second);
  std::int64_t version = 3'000'000;
  for (const fs::path& folder : {first, second}) {
    for (std::size_t i = 0; i < k_files; ++i) {
      const fs::path file = folder / ("file-" + std::to_string(i));
      write_file(file, std::to_string(i));
      rewrite_record(box.index(), file, version++, [](DownloadRecord&) {});
    }
  }
  RecordCache probe(eager());
  (void)list_recorded_downloads(box.index(), first, probe);
  // The size of one entry is measured, not assumed. It can be divided evenly because all paths and
  // contents in the folder have the same length.
  const std::size_t entry_bytes = probe.stats().bytes / k_files;
  ASSERT_GT(entry_bytes, first.native().size());
  struct Case {
    const char* what;
    RecordCache::Limits limits;
    std::size_t kept;
  };
  // The byte limit is two and a half entries, so two fit and a third would not. In the last case
  // the default limits keep nothing, since the record files were only just written.
  const Case cases[] = {
      {"three entries", eager(3), 3},
      {"two and a half entries' bytes", eager(50'000, entry_bytes * 5 / 2), 2},
      {"records changed just now", RecordCache::Limits{}, 0},
  };
  for (const Case& c : cases) {
    RecordCache cache(c.limits);
    std::uint64_t reads = 0;
    // The same folder twice, then the other twice. The first walk of `second` finds the cache
    // filled with entries of `first` and has to replace them, or its own second walk would find
    // nothing in memory.
    for (const fs::path& folder : {first, first, second, second}) {
      // The limits restrict what is remembered, not what is listed: all six files come back even
      // when the cache keeps none.
      ASSERT_EQ(list_recorded_downloads(box.index(), folder, cache).size(), k_files) << c.what;
      const RecordCache::Stats stats = cache.stats();
      EXPECT_LE(stats.entries, c.limits.entries) << c.what;
      EXPECT_LE(stats.bytes, c.limits.bytes) << c.what;
      EXPECT_EQ(stats.entries, c.kept) << c.what;
      reads = stats.reads;
    }
    // Each folder's second walk reads only what was not kept: the second
    // folder's records took the first's places.
    EXPECT_EQ(reads, 4 * k_files - 2 * c.kept) << c.what;
  }
}

TEST(DownloadsFolder, TheLimitKeepsTheNewFileAndMarksAFileLargerThanTheLimit) {
  DownloadsSandbox box;
  box.write_settings(",\"downloads_quota_bytes\":4");
  const SavedFile first = save(box, "one.bin", "1234");
  set_modified(first.path, 1'000);
  // Changing the time made the record from the save stale. Without a new one, one.bin would count
  // as edited and would be neither counted nor trimmed.
  record_download(box.index(), first.path);
  const SavedFile second = save(box, "two.bin", "5678");
  // 4 + 4 = 8 is over the quota of 4, so the older file goes. The new one fits exactly and is not
  // marked.
  EXPECT_FALSE(second.over_limit);
  EXPECT_FALSE(fs::exists(first.path));
  const SavedFile large = save(box, "large.bin", "123456789");
  // 9 bytes cannot fit into 4 whatever is deleted, so the file is marked and nothing else is
  // removed for it. That leaves 4 + 9 = 13 bytes in two files.
  EXPECT_TRUE(large.over_limit);
  EXPECT_TRUE(fs::exists(second.path));
  EXPECT_EQ(download_index_usage(box.downloads()), (DownloadUsage{2, 13}));
}

TEST(DownloadsFolder, WithoutAnIndexFolderNothingIsRecordedCountedOrTrimmed) {
  DownloadsSandbox box;
  // getenv returns a pointer into the environment, which the calls below change, so the values are
  // copied into strings first. The optional keeps an unset XDG_DATA_HOME apart from an empty one.
  const char* saved_home = std::getenv("HOME");
  const std::string home = saved_home != nullptr ? saved_home : "";
  const char* saved_data = std::getenv("XDG_DATA_HOME");
  const std::optional<std::string> data = saved_data != nullptr ? std::optional<std::string>(saved_data) : std::nullopt;
  ::unsetenv("LOCALAPPDATA");
  ::unsetenv("APPDATA");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("HOME");
  write_file(box.downloads() / "kept", "x");
  EXPECT_FALSE(download_index_dir().has_value());
  EXPECT_EQ(download_index_usage(box.downloads()), DownloadUsage{});
  // With a usable index, a trim without a limit value deletes every recorded file. Without an
  // index folder nothing counts as recorded, so the same call has to leave the folder alone.
  EXPECT_EQ(trim_downloads_folder(box.downloads(), std::nullopt), 0U);
  EXPECT_TRUE(fs::exists(box.downloads() / "kept"));
  ::setenv("HOME", home.c_str(), 1);
  // The environment belongs to the whole process. Tests that run later in it look up HOME and the
  // data folder again.
  if (data) ::setenv("XDG_DATA_HOME", data->c_str(), 1);
}

TEST(DownloadsFolder, ARecordWritesItsTimesAsWholeSecondsAndNanoseconds) {
  DownloadRecord record;
  record.stamp.size = 3;
  record.stamp.created = {1, 500'000'000};
  record.stamp.modified = {1, 500'000'000};
  record.sha256[0] = 255;
  const std::string text = record.to_json();
  // The text is split at the hash key, so the first half ends with the comma after the stamp.
  // Seconds and nanoseconds stay separate whole numbers: 1.5 s is 1 and 500000000.
  EXPECT_EQ(text.substr(0, text.find("\"sha256\"")),
            R"({"stamp":{"size":3,"created":{"secs_since_epoch":1,"nanos_since_epoch":500000000},)"
            R"("modified":{"secs_since_epoch":1,"nanos_since_epoch":500000000}},)");
  EXPECT_EQ(text.substr(text.find("\"sha256\"")), R"("sha256":[255,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0,0]})");
}

TEST(DownloadsFolder, ByteSizesAsText) {
  // The unit is chosen before rounding: 1048575 is one byte short of the next unit and reads
  // "1024.0 КБ". Plain bytes have no decimals, КБ and МБ one, ГБ two. There is no larger unit, so
  // the greatest 64-bit value, about 2^64 / 2^30 = 2^34, is written out in full.
  const std::pair<std::uint64_t, std::string> cases[] = {
      {0, "0 Б"},           {512, "512 Б"},          {1023, "1023 Б"},
      {1024, "1.0 КБ"},      {1536, "1.5 КБ"},        {1048575, "1024.0 КБ"},
      {1048576, "1.0 МБ"},   {1073741824, "1.00 ГБ"}, {2147483648ULL, "2.00 ГБ"},
      {1024 + 51, "1.0 КБ"},  // 1.0498… rounds down
      {std::numeric_limits<std::uint64_t>::max(), "17179869184.00 ГБ"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(format_byte_size(bytes), text) << bytes;
}

TEST(DownloadsFolder, StorageSettingsTellAnAbsentQuotaFromNull) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> media_quota;
    std::optional<std::uint64_t> downloads_quota;
    bool ask;
  };
  // For the media quota an absent key gives the default, while null gives no value. A negative
  // number or a number in quotes is treated like an absent key, so "7" is not converted. Text that
  // is not JSON gives the defaults for everything.
  const Case cases[] = {
      {"{}", k_default_media_cache_quota, std::nullopt, false},
      {R"({"media_cache_quota_bytes":null})", std::nullopt, std::nullopt, false},
      {R"({"media_cache_quota_bytes":5,"downloads_quota_bytes":7,"ask_download_path":true})", 5, 7, true},
      {R"({"media_cache_quota_bytes":-1,"downloads_quota_bytes":"7"})", k_default_media_cache_quota, std::nullopt,
       false},
      {"not json", k_default_media_cache_quota, std::nullopt, false},
  };
  for (const Case& c : cases) {
    const StorageConfig config = StorageConfig::parse(c.text);
    EXPECT_EQ(config.media_cache_quota_bytes, c.media_quota) << c.text;
    EXPECT_EQ(config.downloads_quota_bytes, c.downloads_quota) << c.text;
    EXPECT_EQ(config.ask_download_path, c.ask) << c.text;
  }
}

TEST(DownloadsFolder, AnEmptyLocalAppDataCountsAsUnset) {
  DownloadsSandbox box;
  ::setenv("LOCALAPPDATA", "", 1);
  ::setenv("APPDATA", (box.root() / "roaming").c_str(), 1);
  // The empty LOCALAPPDATA is passed over and APPDATA becomes the base. Settings and index share
  // that base, so both paths are checked.
  EXPECT_EQ(storage_settings_path(), box.root() / "roaming" / "Veska" / "storage-settings-v1.json");
  EXPECT_EQ(download_index_dir(), box.root() / "roaming" / "Veska" / "download-index-v1");
  ::unsetenv("APPDATA");
}

TEST(DownloadsFolder, RefusedDownloadsFoldersAreTheRootsThemselvesNotTheirInsides) {
  DownloadsSandbox box;
  const char* home = std::getenv("HOME");
  struct Case {
    fs::path folder;
    bool allowed;
  };
  // A trailing slash makes no difference, and a relative path is refused. The sandbox's data
  // folder is refused itself, but a folder inside it is allowed.
  std::vector<Case> cases = {
      {"/", false}, {"/usr", false}, {"/etc/", false}, {"relative/folder", false},
      {box.root() / "data", false}, {box.root() / "data" / "inside", true}, {box.downloads(), true},
  };
  // HOME may be unset or relative in the test environment. These two cases need an absolute path
  // to mean anything.
  if (home != nullptr && *home == '/') {
    cases.push_back({home, false});
    cases.push_back({fs::path(home) / "Veska Desktop", true});
  }
  for (const Case& c : cases) EXPECT_EQ(is_allowed_downloads_dir(c.folder), c.allowed) << c.folder;
}

TEST(DownloadsFolder, TheLocationChoiceFindsACopyOrAsksInTheRememberedFolder) {
  DownloadsSandbox box;
  const std::string content = "same";
  const DownloadItem item{"report.pdf", content.size(), sha_hex(content)};
  write_file(box.downloads() / "report (2).pdf", content);
  // The copy has a numbered name, yet it is found by size and hash, so nothing has to be asked or
  // saved again.
  const SaveLocation found = choose_save_location(item, ChooseLocation::No);
  EXPECT_EQ(found.existing, box.downloads() / "report (2).pdf");
  EXPECT_FALSE(found.ask);
  // Asked for a location, the copy is ignored and the dialog starts in the downloads folder.
  const SaveLocation asked = choose_save_location(item, ChooseLocation::Yes);
  EXPECT_FALSE(asked.existing.has_value());
  EXPECT_TRUE(asked.ask);
  EXPECT_EQ(asked.folder, box.downloads());
  // The remembered folder comes first, while it exists.
  const fs::path last = box.root() / "last";
  fs::create_directories(last);
  ASSERT_TRUE(save_last_save_directory(last).has_value());
  EXPECT_EQ(choose_save_location(item, ChooseLocation::Yes).folder, last);
  fs::remove(last);
  // The stored folder is checked on loading: once it has been deleted, it counts as not remembered
  // and the dialog goes back to the downloads folder.
  EXPECT_FALSE(load_last_save_directory().has_value());
  // With the setting on, a plain save of a new attachment asks too.
  box.write_settings(",\"ask_download_path\":true");
  // An attachment without a copy in the folder is used on purpose, so that the setting alone
  // decides whether to ask.
  const SaveLocation plain = choose_save_location({"new.pdf", 1, sha_hex("n")}, ChooseLocation::No);
  EXPECT_TRUE(plain.ask);
  EXPECT_EQ(plain.folder, box.downloads());
  // The byte 0xFF cannot occur in UTF-8, so this path is refused with an error instead of being
  // stored.
  EXPECT_FALSE(save_last_save_directory(fs::path("bad\xFF")).has_value());
}

TEST(DownloadsFolder, AFolderThatCannotBeCreatedFallsBackToTheDialog) {
  DownloadsSandbox box;
  write_file(box.root() / "plain-file", "");
  // The temporary stream is closed at the end of the statement, so the settings are on disk before
  // the next line reads them. The configured folder lies below a regular file, which makes
  // creating it impossible.
  std::ofstream(box.data() / "storage-settings-v1.json")
      << "{\"downloads_dir\":\"" << (box.root() / "plain-file" / "sub").string() << "\"}";
  const SaveLocation location = choose_save_location({"a.txt", 1, sha_hex("a")}, ChooseLocation::No);
  EXPECT_TRUE(location.ask);
  // The dialog must not start in the folder that could not be created.
  EXPECT_NE(location.folder, box.root() / "plain-file" / "sub");
}

TEST(DownloadsFolderStress, EightThreadsSavingOneNameDuringTrimsGetDistinctRecordedNames) {
  DownloadsSandbox box;
  box.write_settings(",\"downloads_quota_bytes\":1000000");
  veska::testing::BusyCores busy;
  constexpr int k_threads = 8;
  constexpr int k_saves = 12;
  // One list per thread, so the savers need no lock. They are merged after the joins.
  std::vector<std::vector<fs::path>> placed(k_threads);
  std::atomic<bool> saving = true;
  // The contents are at most three characters, so 96 files stay far below the limit of 1000000 and
  // no trim has a reason to delete. The thread is there to walk the folder and the index while
  // names are being taken.
  std::thread trimmer([&] {
    while (saving) (void)trim_downloads_folder(box.downloads(), 1000000);
  });
  std::vector<std::thread> savers;
  for (int t = 0; t < k_threads; ++t) {
    // `t` is captured by value because the loop goes on changing it while the threads run.
    savers.emplace_back([&, t] {
      for (int i = 0; i < k_saves; ++i) {
        auto saved = save_into_downloads(SaveTarget::folder(box.downloads(), "report.pdf"),
                                         DownloadsSandbox::temporary_with(box.downloads(), std::to_string(t * 100 + i)));
        // A failed save is not reported here. It shows up as a missing name when the total is
        // compared with 96.
        if (saved) placed[static_cast<std::size_t>(t)].push_back(saved->path);
      }
    });
  }
  for (auto& saver : savers) saver.join();
  // Set only after the savers have finished, so trims run during all saves. The trimmer loops
  // until it sees this, so it has to come before the join.
  saving = false;
  trimmer.join();
  std::set<fs::path> names;
  for (const auto& list : placed) names.insert(list.begin(), list.end());
  // 8 × 12 = 96. The set merges equal paths, so two threads given the same name would make it
  // smaller.
  EXPECT_EQ(names.size(), static_cast<std::size_t>(k_threads * k_saves));
  EXPECT_EQ(DownloadsSandbox::temporary_files(box.downloads()), 0U);
  EXPECT_EQ(DownloadsSandbox::temporary_files(box.index()), 0U);
  // Every record file names a file that exists.
  std::set<fs::path> expected_records;
  for (const auto& entry : fs::directory_iterator(box.downloads())) {
    expected_records.insert(index_record_path(box.index(), fs::canonical(entry.path())));
  }
  for (const auto& entry : fs::directory_iterator(box.index())) {
    EXPECT_TRUE(expected_records.contains(entry.path())) << entry.path();
  }
  // The loop above rules out records without a file, and this count rules out files without a
  // valid record.
  EXPECT_EQ(download_index_usage(box.downloads()).files, static_cast<std::uint64_t>(k_threads * k_saves));
}

TEST(DownloadsFolderStress, WalksShareTheRecordCacheWhileRecordsAreRewritten) {
  DownloadsSandbox box;
  constexpr int k_files = 8;
  constexpr int k_rewrites = 300;
  const fs::path folder = fs::canonical(box.downloads());
  for (int i = 0; i < k_files; ++i) {
    write_file(folder / std::to_string(i), std::to_string(i));
    rewrite_record(box.index(), folder / std::to_string(i), 3'000'000 + i, [](DownloadRecord&) {});
  }
  veska::testing::BusyCores busy;
  // Room for 6 of the 8 records, so the walkers keep pushing out one another's entries while
  // sharing the cache.
  RecordCache cache(eager(6));
  std::atomic<bool> writing = true;
  std::atomic<int> walks = 0;
  std::vector<std::thread> walkers;
  for (int t = 0; t < 3; ++t) {
    walkers.emplace_back([&] {
      while (writing) {
        // Files 0-3 never change; 4-7 are recorded and unrecorded in turn.
        const std::vector<std::string> names = listed_names(list_recorded_downloads(box.index(), folder, cache));
        // A walk may meet one of the other records half written or deliberately wrong, so only the
        // files whose records are left alone can be expected in every listing.
        for (const char* stable : {"0", "1", "2", "3"}) {
          EXPECT_TRUE(std::find(names.begin(), names.end(), stable) != names.end()) << stable;
        }
        ++walks;
      }
    });
  }
  for (int i = 0; i < k_rewrites; ++i) {
    // Even rounds write a wrong record: i = 0 spoils file 4 and i = 2 spoils file 6, while odd
    // rounds write matching records for 5 and 7. The last four rounds, 296 to 299, cover files 4
    // to 7 once each and leave them all right.
    const bool right = i % 2 == 1 || i >= k_rewrites - 4;
    rewrite_record(box.index(), folder / std::to_string(4 + i % 4), 4'000'000 + i, [right](DownloadRecord& r) {
      if (!right) r.sha256[0] ^= 1;
      // The size that is off by one breaks the stamp and takes the file out of the listing. The
      // flipped hash bit alone would not.
      if (!right) r.stamp.size += 1;
    });
  }
  writing = false;
  for (auto& walker : walkers) walker.join();
  // Makes sure the walkers really ran during the rewrites; with no walk, their checks would have
  // passed without testing anything.
  EXPECT_GT(walks.load(), 0);
  // Every record is right again: the shared cache lists what a fresh one does.
  RecordCache fresh(eager());
  // An outdated record left in the shared cache would show up as a difference from the fresh one,
  // which reads everything from disk.
  EXPECT_EQ(listed_names(list_recorded_downloads(box.index(), folder, cache)),
            listed_names(list_recorded_downloads(box.index(), folder, fresh)));
  EXPECT_EQ(list_recorded_downloads(box.index(), folder, cache).size(), static_cast<std::size_t>(k_files));
  EXPECT_LE(cache.stats().entries, 6U);
}

}  // namespace
}  // namespace veska::desktop::chat_preview::media::downloads::downloads_folder_test
