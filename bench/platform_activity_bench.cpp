// Activity presence's readers: a snapshot of /proc with 500 processes
// against libproc2's reap of the same fields (pid, owner, start, image);
// Steam's key-value reader over 2 MiB against simdjson over the same data
// as JSON; and a catalog lookup among 2,000 install folders.

#include <benchmark/benchmark.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <libproc2/pids.h>
#include <simdjson.h>

#include <filesystem>
#include <string>
#include <vector>

#include "veska/platform/activity/catalog_readers.hpp"
#include "veska/platform/activity/installed_catalog.hpp"
#include "veska/platform/activity/probes.hpp"

// POSIX leaves this declaration to the program; the spawned children get their environment through
// it.
extern char** environ;

namespace {

namespace pa = veska::platform::activity;

constexpr std::size_t k_processes = 500;

// Counts the entries of /proc whose names are all digits, one per process: "1234" counts, "self"
// and "meminfo" do not. Threads are not listed at this level, and a zombie counts until its parent
// reaps it.
std::size_t running_processes() {
  std::size_t count = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    count += !name.empty() && name.find_first_not_of("0123456789") == std::string::npos ? 1 : 0;
  }
  return count;
}

/// Sleeping children until /proc lists 500 processes, stopped and reaped
/// when the benchmark ends.
class ProcessCrowd {
 public:
  // Tops the system up instead of adding a fixed number: with 320 processes already running it
  // starts 180, and with 500 or more it starts none.
  ProcessCrowd() {
    // posix_spawnp takes pointers to non-const char, so the arguments are writable arrays, not
    // string literals.
    char program[] = "sleep";
    char seconds[] = "600";
    char* argv[] = {program, seconds, nullptr};
    // /proc is read once, and each started child then adds one to the count.
    for (std::size_t have = running_processes(); have < k_processes; ++have) {
      pid_t pid = 0;
      // A failed spawn ends the filling early and the benchmark runs with a smaller crowd, which
      // its "processes" counter then shows.
      if (posix_spawnp(&pid, "sleep", nullptr, nullptr, argv, environ) != 0) break;
      m_children.push_back(pid);
    }
  }
  ~ProcessCrowd() {
    // All children are signalled before the first wait, so they end side by side. The waits then
    // clear their zombies, which would otherwise still be counted in /proc when the next crowd is
    // built.
    for (const pid_t pid : m_children) kill(pid, SIGTERM);
    for (const pid_t pid : m_children) waitpid(pid, nullptr, 0);
  }
  // A copy would signal and wait for the same pids a second time.
  ProcessCrowd(const ProcessCrowd&) = delete;
  ProcessCrowd& operator=(const ProcessCrowd&) = delete;

 private:
  std::vector<pid_t> m_children;
};

void BM_ProcessSnapshot(benchmark::State& state) {
  const ProcessCrowd crowd;
  const auto probe = pa::make_proc_probe({"/proc", static_cast<std::uint32_t>(::getpid()), {}});
  std::size_t listed = 0;
  for (auto _ : state) {
    const pa::DesktopSnapshot snapshot = probe->take_desktop_snapshot({});
    listed = snapshot.processes.size();
    benchmark::DoNotOptimize(snapshot);
  }
  // Counted while the crowd is still alive, as it is stopped only when the function returns. The
  // next counter is how many processes the last snapshot held.
  state.counters["processes"] = static_cast<double>(running_processes());
  state.counters["eligible"] = static_cast<double>(listed);
}
BENCHMARK(BM_ProcessSnapshot)->Unit(benchmark::kMillisecond);

void BM_ProcessSnapshot_libproc2(benchmark::State& state) {
  const ProcessCrowd crowd;
  // The item count given to procps_pids_new must match this array's length, five.
  enum pids_item items[] = {PIDS_ID_PID, PIDS_ID_EUID, PIDS_TICS_BEGAN, PIDS_EXE, PIDS_CMDLINE};
  struct pids_info* info = nullptr;
  if (procps_pids_new(&info, items, 5) < 0) {
    state.SkipWithError("procps_pids_new failed");
    return;
  }
  std::size_t reaped = 0;
  for (auto _ : state) {
    // The result belongs to info and is reused by the next reap, so it is not freed here. The flag
    // asks for one entry per process, not one per thread.
    struct pids_fetch* fetched = procps_pids_reap(info, PIDS_FETCH_TASKS_ONLY);
    if (fetched == nullptr) {
      state.SkipWithError("procps_pids_reap failed");
      // Leaves the loop rather than the function, so info is still released below.
      break;
    }
    reaped = static_cast<std::size_t>(fetched->counts->total);
    benchmark::DoNotOptimize(fetched);
  }
  procps_pids_unref(&info);
  state.counters["processes"] = static_cast<double>(reaped);
}
BENCHMARK(BM_ProcessSnapshot_libproc2)->Name("BM_ProcessSnapshot/libproc2")->Unit(benchmark::kMillisecond);

constexpr std::size_t k_vdf_bytes = 2 * 1024 * 1024 - 64;

/// A library list of 2 MiB: nested blocks of quoted pairs, and the same as JSON.
std::pair<std::string, std::string> key_values() {
  std::string vdf = "\"libraryfolders\"\n{\n";
  std::string json = "{\"libraryfolders\":{";
  // A block takes 89 characters plus three numbers of at most five digits, 104 in all, so the 200
  // bytes held back leave room for the last block and the closing brace.
  for (std::size_t block = 0; vdf.size() < k_vdf_bytes - 200; ++block) {
    const std::string name = std::to_string(block);
    vdf += "\t\"" + name + "\"\n\t{\n\t\t\"path\"\t\t\"/games/library " + name + "\"\n\t\t\"label\"\t\t\"\"\n";
    vdf += "\t\t\"apps\"\n\t\t{\n\t\t\t\"" + std::to_string(730 + block) + "\"\t\t\"3000000000\"\n\t\t}\n\t}\n";
    // JSON allows no trailing comma, so each block but the first puts one before itself.
    if (block > 0) json += ",";
    json += "\"" + name + "\":{\"path\":\"/games/library " + name + "\",\"label\":\"\",\"apps\":{\"" +
            std::to_string(730 + block) + "\":\"3000000000\"}}";
  }
  vdf += "}\n";
  json += "}}";
  return {vdf, json};
}

void BM_VdfParse(benchmark::State& state) {
  const std::string vdf = key_values().first;
  for (auto _ : state) benchmark::DoNotOptimize(pa::vdf_quoted_strings(vdf));
  // The text is built before the loop, so only the parsing is timed.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * vdf.size()));
}
BENCHMARK(BM_VdfParse)->Unit(benchmark::kMillisecond);

// The same pairs from simdjson's DOM, every string copied out as ours are.
void BM_VdfParse_simdjson(benchmark::State& state) {
  const std::string json = key_values().second;
  // Kept outside the loop so that its buffers are reused from one parse to the next.
  simdjson::dom::parser parser;
  // simdjson may read past the end of its input, so the text is copied once, untimed, into a
  // buffer with the padding it needs.
  const simdjson::padded_string padded(json);
  for (auto _ : state) {
    std::vector<std::string> strings;
    // The DOM lives in the parser and is valid only until its next parse, so the strings are
    // copied out within the same iteration.
    const simdjson::dom::element root = parser.parse(padded);
    for (const auto [name, library] : root["libraryfolders"].get_object()) {
      strings.emplace_back(name);
      for (const auto [key, value] : library.get_object()) {
        strings.emplace_back(key);
        // "path" and "label" hold strings, while "apps" holds an object of its own. Each library
        // thus gives eight strings: its name, three keys, two values, and one app with its size.
        if (value.is_string()) {
          strings.emplace_back(std::string_view(value.get_string()));
        } else {
          for (const auto [app, size] : value.get_object()) {
            strings.emplace_back(app);
            strings.emplace_back(std::string_view(size.get_string()));
          }
        }
      }
    }
    benchmark::DoNotOptimize(strings);
  }
  // The rate counts the JSON's own length. A block is shorter here than in the tabbed text, so
  // equal times give a lower rate than BM_VdfParse.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * json.size()));
}
BENCHMARK(BM_VdfParse_simdjson)->Name("BM_VdfParse/simdjson")->Unit(benchmark::kMillisecond);

void BM_CatalogLookup(benchmark::State& state) {
  pa::InstalledCatalog catalog({{}, nullptr});
  // Folders "game 0" to "game 1999" get the ids 1 to 2000.
  for (int i = 0; i < 2000; ++i) {
    catalog.add_folder_entry("/games/steamapps/common/game " + std::to_string(i), "Game " + std::to_string(i),
                             {pa::ProgramKind::SteamApp, static_cast<std::uint32_t>(i + 1)});
  }
  // The program lies three levels below the last folder added. "game 1", "game 19" and "game 199"
  // are also entries and textual prefixes of "game 1999", so a right match has to compare whole
  // path components.
  const std::filesystem::path exe = "/games/steamapps/common/game 1999/bin/win64/game.exe";
  for (auto _ : state) benchmark::DoNotOptimize(catalog.lookup(exe));
}
BENCHMARK(BM_CatalogLookup)->Unit(benchmark::kMicrosecond);

}  // namespace
