// A deterministic mutation fuzzer over seed files: g++ has no libFuzzer, so
// this driver mutates the seeds with a fixed generator and hands every input
// to the target's `fuzz_one`; the sanitizers of a -DVESKA_SANITIZE=ON build
// turn a fault into a failure.
//
//   veska_media_fuzz <target> <seed folder> <inputs>
//   veska_media_fuzz --write-seeds <target> <seed folder>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "fuzz_targets.hpp"

namespace {

using veska::media::fuzz::Target;
using Bytes = std::vector<std::uint8_t>;

// Applied after each mutation step. Seeds that are run unchanged are not cut to it.
constexpr std::size_t k_max_input = 65536;

// A 64-bit xorshift generator. The state must not be zero, since shifts and XORs of zero give zero
// for ever. below(n) yields 0 to n - 1, and 0 for n == 0 without drawing a number.
struct Generator {
  std::uint64_t state;
  std::uint64_t next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  std::size_t below(std::size_t n) { return n == 0 ? 0 : static_cast<std::size_t>(next() % n); }
};

// Changes the input in place with one to eight steps, each picking one of nine kinds of change.
// The seeds must not be empty, because the splice indexes them. All choices come from the one
// generator, so adding, removing or reordering a draw changes every input that follows.
void mutate(Bytes& input, const std::vector<Bytes>& seeds, Generator& random) {
  static constexpr std::uint8_t k_interesting[] = {0, 1, 0x7F, 0x80, 0xFF, 0x20, 0x40, 0xC0, 0xC8, 0xC9, 20, 23};
  const std::size_t steps = 1 + random.below(8);
  for (std::size_t step = 0; step < steps; ++step) {
    // Ranges up to and including the size, so an insertion can also append. The erase case has to
    // exclude that last value.
    const std::size_t at = random.below(input.size() + 1);
    switch (random.below(9)) {
      case 0:
        if (!input.empty()) input[random.below(input.size())] ^= static_cast<std::uint8_t>(1U << random.below(8));
        break;
      case 1:
        if (!input.empty()) input[random.below(input.size())] = static_cast<std::uint8_t>(random.next());
        break;
      case 2:
        if (!input.empty()) input[random.below(input.size())] = k_interesting[random.below(std::size(k_interesting))];
        break;
      case 3: input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), static_cast<std::uint8_t>(random.next())); break;
      case 4:
        if (at < input.size()) input.erase(input.begin() + static_cast<std::ptrdiff_t>(at));
        break;
      // Only shortens or keeps the input, and may leave it empty; hence the checks for empty input
      // in the other cases.
      case 5: input.resize(random.below(input.size() + 1)); break;
      case 6: {
        // A 16-bit field (lengths, mostly) set to an edge value.
        if (input.size() < 2) break;
        // At most size - 2, so that the second byte is inside too. The value is written high byte
        // first; for a 20-byte input the size-based candidates are 20, 24 and 5.
        const std::size_t field = random.below(input.size() - 1);
        const std::uint16_t values[] = {0, 1, 0xFFFF, 0x8000, static_cast<std::uint16_t>(input.size()),
                                        static_cast<std::uint16_t>(input.size() + 4),
                                        static_cast<std::uint16_t>(input.size() / 4)};
        const std::uint16_t value = values[random.below(std::size(values))];
        input[field] = static_cast<std::uint8_t>(value >> 8);
        input[field + 1] = static_cast<std::uint8_t>(value);
        break;
      }
      case 7: {
        // A chunk of the input repeated in place.
        if (input.empty()) break;
        const std::size_t from = random.below(input.size());
        const std::size_t length = 1 + random.below(std::min<std::size_t>(input.size() - from, 64));
        // A copy, because inserting into the vector can move or reallocate the bytes the chunk
        // came from. The length was limited to what follows its start, at most 64.
        const Bytes chunk(input.begin() + static_cast<std::ptrdiff_t>(from),
                          input.begin() + static_cast<std::ptrdiff_t>(from + length));
        const std::size_t times = 1 + random.below(16);
        for (std::size_t i = 0; i < times && input.size() + chunk.size() <= k_max_input; ++i) {
          input.insert(input.begin() + static_cast<std::ptrdiff_t>(at), chunk.begin(), chunk.end());
        }
        break;
      }
      default: {
        // Spliced with another seed.
        const Bytes& other = seeds[random.below(seeds.size())];
        // Keeps the first `at` bytes of the input and adds the other seed from the cut on: at 10,
        // with a cut of 25 in a 30-byte seed, the result has 15 bytes. Either part may be empty.
        const std::size_t cut = random.below(other.size() + 1);
        input.resize(at);
        input.insert(input.end(), other.begin() + static_cast<std::ptrdiff_t>(cut), other.end());
        break;
      }
    }
    if (input.size() > k_max_input) input.resize(k_max_input);
  }
}

// The pointer refers to an entry of the targets table, not to a copy. An unknown name gives null,
// which main turns into exit code 2.
const Target* find_target(std::string_view name) {
  for (const auto& target : veska::media::fuzz::targets()) {
    if (target.name == name) return &target;
  }
  return nullptr;
}

// Files are numbered from 1 and replace those of the same name. Files with other names stay in the
// folder, and read_seeds would take them in as well.
int write_seeds(const Target& target, const std::filesystem::path& folder) {
  std::filesystem::create_directories(folder);
  std::size_t index = 0;
  for (const auto& seed : target.make_seeds()) {
    std::ofstream out(folder / (std::to_string(++index) + ".bin"), std::ios::binary);
    out.write(reinterpret_cast<const char*>(seed.data()), static_cast<std::streamsize>(seed.size()));
  }
  std::printf("%zu seeds written to %s\n", index, folder.c_str());
  return 0;
}

std::vector<Bytes> read_seeds(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry.path());
  // Directory order is unspecified. Sorting gives each seed the same index on every run, which the
  // generator's choices depend on. The order is by text, so 10.bin comes before 2.bin.
  std::sort(files.begin(), files.end());
  std::vector<Bytes> seeds;
  for (const auto& file : files) {
    std::ifstream in(file, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return seeds;
}

}  // namespace

// Exit code 0 means the run finished, 1 that an exception arrived here, and 2 wrong arguments, an
// unknown target or no seeds.
int main(int argc, char** argv) {
  try {
    if (argc == 4 && std::strcmp(argv[1], "--write-seeds") == 0) {
      const Target* target = find_target(argv[2]);
      if (target == nullptr) return 2;
      return write_seeds(*target, argv[3]);
    }
    if (argc != 4) {
      std::fprintf(stderr, "usage: %s <target> <seed folder> <inputs>\n", argv[0]);
      return 2;
    }
    const Target* target = find_target(argv[1]);
    if (target == nullptr) {
      std::fprintf(stderr, "unknown target %s\n", argv[1]);
      return 2;
    }
    const auto seeds = read_seeds(argv[2]);
    if (seeds.empty()) {
      std::fprintf(stderr, "no seeds in %s\n", argv[2]);
      return 2;
    }
    const std::size_t inputs = std::stoul(argv[3]);
    // The target's name goes into the start state, so targets get different sequences. With the
    // same standard library, seed files and count, a run repeats its inputs exactly.
    Generator random{0x9E3779B97F4A7C15ULL ^ std::hash<std::string_view>{}(target->name)};
    // The unchanged seeds go first, so a property that already fails on one is reported before any
    // mutation. A count of 0 runs only these.
    for (const auto& seed : seeds) target->fuzz_one(seed);
    Bytes input;
    for (std::size_t i = 0; i < inputs; ++i) {
      // Starts again from a seed each time, so changes do not pile up from one input to the next.
      input = seeds[random.below(seeds.size())];
      mutate(input, seeds, random);
      target->fuzz_one(input);
    }
    std::printf("%s: %zu inputs over %zu seeds, no fault\n", argv[1], inputs, seeds.size());
    return 0;
  } catch (const std::exception& error) {
    std::fprintf(stderr, "fuzz property failed: %s\n", error.what());
    return 1;
  }
}
