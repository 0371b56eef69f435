// The tiers' timing, its report file and the suppressor made from the loaded
// DPDFNet tiers: the Linux build's side of noise suppression.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "veska/noise_suppression/dpdfnet_model.hpp"
#include "veska/platform/dpdfnet_tier.hpp"
#include "veska/platform/folders.hpp"
#include "veska/platform/noise_suppressor.hpp"
#include "veska/protocol/json.hpp"

namespace json = veska::protocol::json;

namespace veska::platform {

namespace ns = noise_suppression;

static_assert(SuppressionModel::k_hop == SuppressionModel::k_hop);

// ---- DPDFNet tiers ----

namespace {

// Adapts a loaded DpdfnetModel to the SuppressionModel interface that the benchmark and the
// suppressor work with. The model is owned by value, so its running state belongs to this one
// tier.
class DpdfnetTier final : public SuppressionModel {
 public:
  explicit DpdfnetTier(ns::DpdfnetModel model) : m_model(std::move(model)) { m_model.set_floor(0.001f, true); }
  float process_frame(std::span<const float, k_hop> input, std::span<float, k_hop> output) override {
    return m_model.process_frame(input, output);
  }
  void reset() override { m_model.reset(); }

 private:
  ns::DpdfnetModel m_model;
};

}  // namespace

// An empty optional becomes a null pointer, which the benchmark and NoiseSuppressor both treat as
// an absent tier.
std::unique_ptr<SuppressionModel> dpdfnet_tier(std::optional<ns::DpdfnetModel> model) {
  if (!model) return nullptr;
  return std::make_unique<DpdfnetTier>(std::move(*model));
}

// ---- report file ----

namespace {

// The index is the numeric value of SuppressionTier: the writer casts the tier to an index and the
// reader casts the index back. The spelling differs from the report's own keys, "dpdfnet8_hr" and
// "dpdfnet2_hr", and both are part of the file format.
constexpr const char* kTierNames[3] = {"dpdf_net8_hr", "dpdf_net2_hr", "bypass"};
// The order must match the value array in append_stats and the pointer array in read_stats, which
// pair with these keys by index.
constexpr const char* kStatKeys[5] = {"mean_ms", "p50_ms", "p95_ms", "p99_ms", "max_ms"};

// JSON has no NaN or infinity, so both are written as null, and read_float turns null into NaN. An
// infinite figure therefore comes back as NaN. std::to_chars ignores the locale and writes the
// shortest text that reads back as the same float.
void append_float(std::string& out, float v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  char buffer[32];
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, v);
  out.append(buffer, result.ptr);
}

void append_stats(std::string& out, const ModelBenchmarkStats& s) {
  const float values[5] = {s.mean_ms, s.p50_ms, s.p95_ms, s.p99_ms, s.max_ms};
  out += "{\n";
  for (int i = 0; i < 5; ++i) {
    out += "    \"";
    out += kStatKeys[i];
    out += "\": ";
    append_float(out, values[i]);
    out += i < 4 ? ",\n" : "\n";
  }
  out += "  }";
}

// Accepts whole numbers as well as fractions, since a float such as 4.0 is written by append_float
// as plain "4".
bool read_float(json::TextReader& reader, float& out) {
  json::Kind kind{};
  if (!reader.peek(kind)) return false;
  if (kind == json::Kind::Null) {
    out = std::nanf("");
    return reader.take_null();
  }
  json::Number number;
  if (!reader.take_number(number)) return false;
  switch (number.type) {
    case json::Number::Type::UnsignedInteger: out = static_cast<float>(number.u); break;
    case json::Number::Type::SignedInteger: out = static_cast<float>(number.i); break;
    case json::Number::Type::Floating: out = static_cast<float>(number.f); break;
  }
  return true;
}

// A negative number or one with a fraction fails instead of being converted.
bool read_unsigned(json::TextReader& reader, std::uint64_t& out) {
  json::Number number;
  if (!reader.take_number(number) || number.type != json::Number::Type::UnsignedInteger) return false;
  out = number.u;
  return true;
}

// Reads the figures either as an array of exactly five numbers in kStatKeys order or as an object
// with those keys in any order. On failure `s` may be partly filled, so the caller has to drop it.
bool read_stats(json::TextReader& reader, ModelBenchmarkStats& s) {
  float* fields[5] = {&s.mean_ms, &s.p50_ms, &s.p95_ms, &s.p99_ms, &s.max_ms};
  json::Kind kind{};
  if (!reader.peek(kind)) return false;
  if (kind == json::Kind::Array) {
    if (!reader.begin_array()) return false;
    for (float* f : fields) {
      bool more = false;
      if (!reader.next_element(more) || !more || !read_float(reader, *f)) return false;
    }
    return reader.end_fixed_array(5);
  }
  if (!reader.begin_object()) return false;
  bool seen[5] = {};
  while (true) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return false;
    if (!more) break;
    const std::string name(key);
    if (!reader.colon()) return false;
    int index = -1;
    for (int i = 0; i < 5; ++i) {
      if (name == kStatKeys[i]) index = i;
    }
    // Unknown keys are skipped, so a report with extra fields still loads.
    if (index < 0) {
      if (!reader.skip_value()) return false;
      continue;
    }
    // A repeated key fails the whole report rather than letting the last value win.
    if (seen[index] || !read_float(reader, *fields[index])) return false;
    seen[index] = true;
  }
  return std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; });
}

}  // namespace

std::string write_benchmark_report(const CpuBenchmarkReport& report) {
  std::string out = "{\n  \"schema_version\": ";
  out += std::to_string(report.schema_version);
  out += ",\n  \"logical_cores\": ";
  out += std::to_string(report.logical_cores);
  out += ",\n  \"dpdfnet8_hr\": ";
  append_stats(out, report.dpdfnet8_hr);
  out += ",\n  \"dpdfnet2_hr\": ";
  append_stats(out, report.dpdfnet2_hr);
  out += ",\n  \"recommended_tier\": \"";
  out += kTierNames[static_cast<int>(report.recommended_tier)];
  out += "\"\n}";
  return out;
}

// Follows the rules of read_stats at the top level: the five keys may come in any order, unknown
// ones are skipped, and a repeated or missing one gives nullopt. It checks form and not meaning;
// whether the report fits this machine is decided in cached_report.
std::optional<CpuBenchmarkReport> read_benchmark_report(std::string_view text) {
  json::TextReader reader(text);
  CpuBenchmarkReport report;
  if (!reader.begin_object()) return std::nullopt;
  bool seen[5] = {};
  static constexpr const char* kKeys[5] = {"schema_version", "logical_cores", "dpdfnet8_hr", "dpdfnet2_hr",
                                           "recommended_tier"};
  while (true) {
    bool more = false;
    std::string_view key;
    if (!reader.next_key(more, key)) return std::nullopt;
    if (!more) break;
    const std::string name(key);
    if (!reader.colon()) return std::nullopt;
    int index = -1;
    for (int i = 0; i < 5; ++i) {
      if (name == kKeys[i]) index = i;
    }
    if (index < 0) {
      if (!reader.skip_value()) return std::nullopt;
      continue;
    }
    if (seen[index]) return std::nullopt;
    seen[index] = true;
    bool ok = false;
    switch (index) {
      case 0: {
        std::uint64_t v = 0;
        // The value is read as 64 bits and bounded before the cast. A larger one leaves ok false,
        // so the truncated number in the report is never returned.
        ok = read_unsigned(reader, v) && v <= 0xffffffffu;
        report.schema_version = static_cast<std::uint32_t>(v);
        break;
      }
      case 1: ok = read_unsigned(reader, report.logical_cores); break;
      case 2: ok = read_stats(reader, report.dpdfnet8_hr); break;
      case 3: ok = read_stats(reader, report.dpdfnet2_hr); break;
      default: {
        std::string_view tier;
        ok = reader.take_string(tier);
        if (ok) {
          // Goes back to false so that a tier name missing from the table fails the report.
          ok = false;
          for (int i = 0; i < 3; ++i) {
            if (tier == kTierNames[i]) {
              report.recommended_tier = static_cast<SuppressionTier>(i);
              ok = true;
            }
          }
        }
        break;
      }
    }
    if (!ok) return std::nullopt;
  }
  if (!std::all_of(std::begin(seen), std::end(seen), [](bool b) { return b; })) return std::nullopt;
  if (!reader.finish()) return std::nullopt;
  return report;
}

// Without a local data folder the report goes to a "Veska" folder under TEMP; without either the
// result is empty, and the benchmark then runs with no cache.
std::optional<std::filesystem::path> benchmark_report_path() {
  std::optional<std::filesystem::path> folder = local_app_data_dir();
  if (!folder) {
    if (const char* temp = std::getenv("TEMP"); temp != nullptr) folder = std::filesystem::path(temp) / "Veska";
  }
  if (!folder) return std::nullopt;
  return *folder / "dpdfnet-benchmark-v1.json";
}

std::uint64_t logical_processor_count() {
  const unsigned n = std::thread::hardware_concurrency();
  // The standard lets hardware_concurrency return 0 when the count is unknown.
  return n > 0 ? n : 1;
}

// ---- benchmark ----

namespace {

// Copies the outcome into the process-wide status. The stores are relaxed and separate, so a
// reader that arrives in the middle may see figures from before and after together. For Bypass the
// figures are those of a default ModelBenchmarkStats.
void publish(const CpuBenchmarkReport& report) {
  NoiseSuppressionStatus& status = noise_suppression_status();
  const auto tier = static_cast<std::uint8_t>(report.recommended_tier);
  status.recommended_tier.store(tier, std::memory_order_relaxed);
  status.active_tier.store(tier, std::memory_order_relaxed);
  ModelBenchmarkStats s;
  if (report.recommended_tier == SuppressionTier::DpdfNet8Hr) s = report.dpdfnet8_hr;
  if (report.recommended_tier == SuppressionTier::DpdfNet2Hr) s = report.dpdfnet2_hr;
  status.mean_ms.store(s.mean_ms, std::memory_order_relaxed);
  status.p50_ms.store(s.p50_ms, std::memory_order_relaxed);
  status.p95_ms.store(s.p95_ms, std::memory_order_relaxed);
  status.p99_ms.store(s.p99_ms, std::memory_order_relaxed);
  status.max_ms.store(s.max_ms, std::memory_order_relaxed);
  // Ten milliseconds of work count as 100 percent, so a mean of 4.5 ms shows as 45.
  status.load_percent.store(s.mean_ms * 10.0f, std::memory_order_relaxed);
}

// Any problem with the file, from a missing path to bad JSON, ends in nullopt and so in a fresh
// timing. A changed core count has the same effect. The stored recommendation is used as it
// stands, so new limits in recommend_tier do not reach a machine whose report is still accepted
// here.
std::optional<CpuBenchmarkReport> cached_report(const BenchmarkEnvironment& env, std::uint64_t cores) {
  if (!env.report_path) return std::nullopt;
  std::ifstream file(*env.report_path, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (file.bad()) return std::nullopt;
  auto report = read_benchmark_report(text);
  if (!report || report->schema_version != 1 || report->logical_cores != cores ||
      !(report->dpdfnet8_hr.mean_ms > 0.0f) || !(report->dpdfnet2_hr.mean_ms > 0.0f)) {
    return std::nullopt;
  }
  return report;
}

// Writes a neighbouring file and renames it over the old one, so a reader does not meet a
// half-written report. Failures are silent: the cost is just another timing in the next process.
void store_report(const std::filesystem::path& path, const CpuBenchmarkReport& report) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  std::filesystem::path temporary = path;
  // Gives "dpdfnet-benchmark-v1.json.tmp". Staying in the same folder keeps the rename within one
  // file system.
  temporary.replace_extension("json.tmp");
  const std::string text = write_benchmark_report(report);
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) return;
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffer, so a write that fails late, for instance on a full disk, shows
    // in the test below and the rename is not reached.
    out.close();
    if (!out) return;
  }
  std::filesystem::rename(temporary, path, ec);
}

}  // namespace

// Returns an accepted stored report at once, otherwise times both tiers, stores the result and
// publishes it. Either tier may be null; it then collects no samples. The models are used
// directly, so nothing else may run them meanwhile.
CpuBenchmarkReport run_noise_benchmark(SuppressionModel* tier8, SuppressionModel* tier2,
                                       const BenchmarkEnvironment& env) {
  const std::uint64_t cores = env.logical_cores == 0 ? 1 : env.logical_cores;
  if (auto cached = cached_report(env, cores)) {
    publish(*cached);
    return *cached;
  }
  std::array<float, SuppressionModel::k_hop> frame{};
  for (int n = 0; n < SuppressionModel::k_hop; ++n) {
    const float t = static_cast<float>(n) / 48000.0f;
    // The factors are angular frequencies: 11623.89 / 2π is 1850 Hz and 1382.30 / 2π is 220 Hz.
    // The two tones together stay within 0.2 of full scale.
    frame[static_cast<std::size_t>(n)] = 0.05f * std::cos(t * 11623.8935546875f) + 0.15f * std::sin(t * 1382.30078125f);
  }
  std::array<float, SuppressionModel::k_hop> scratch{};
  std::vector<float> samples8, samples2;
  auto timed_run = [&](SuppressionModel* model, std::vector<float>& samples) {
    if (model == nullptr) return;
    model->reset();
    // Fifteen untimed frames let caches and the model's state settle before the 45 that count.
    for (int i = 0; i < 15; ++i) (void)model->process_frame(frame, scratch);
    for (int i = 0; i < 45; ++i) {
      const auto start = env.clock->now();
      (void)model->process_frame(frame, scratch);
      const auto end = env.clock->now();
      samples.push_back(elapsed_ms(start, end));
    }
  };
  // The order 8, 2, 2, 8 spreads a steady drift, such as a processor warming up, evenly over both
  // tiers. Each loaded tier ends with 2 * 45 = 90 samples.
  timed_run(tier8, samples8);
  timed_run(tier2, samples2);
  timed_run(tier2, samples2);
  timed_run(tier8, samples8);
  CpuBenchmarkReport report;
  report.schema_version = 1;
  report.logical_cores = cores;
  report.dpdfnet8_hr = ModelBenchmarkStats::from_samples(samples8);
  report.dpdfnet2_hr = ModelBenchmarkStats::from_samples(samples2);
  report.recommended_tier = recommend_tier(report.dpdfnet8_hr, report.dpdfnet2_hr);
  // The caller goes on to use these same models for live sound, so the test tones must not remain
  // in their state.
  if (tier8 != nullptr) tier8->reset();
  if (tier2 != nullptr) tier2->reset();
  if (env.report_path) store_report(*env.report_path, report);
  publish(report);
  return report;
}

// ---- the suppressor from the loaded tiers ----

namespace {

std::unique_ptr<SuppressionModel> load(bool tier8) {
  auto loaded = ns::load_dpdfnet_model(tier8);
  if (!loaded) return nullptr;  // the message is dropped: the tier is simply absent
  return dpdfnet_tier(std::move(*loaded));
}

}  // namespace

// Loads both tiers for this instance, while the timing result is shared by the process. The mode
// is read once here, so a later change of the status does not affect this call.
NoiseSuppressor NoiseSuppressor::create() {
  const std::uint8_t mode = noise_suppression_status().mode.load(std::memory_order_relaxed);
  std::unique_ptr<SuppressionModel> tier8 = load(true);
  std::unique_ptr<SuppressionModel> tier2 = load(false);
  auto clock = steady_monotonic_clock();
  // The first construction of the process times the tiers it has just loaded;
  // constructions on other threads wait for it and reuse the result.
  static std::once_flag once;
  static CpuBenchmarkReport report;
  // call_once also makes the finished report visible to the threads that waited, so reading it
  // below needs no lock. The clock is only lent to the benchmark and moves into the suppressor
  // afterwards.
  std::call_once(once, [&] {
    BenchmarkEnvironment env{clock.get(), logical_processor_count(), benchmark_report_path()};
    report = run_noise_benchmark(tier8.get(), tier2.get(), env);
  });
  return NoiseSuppressor(std::move(tier8), std::move(tier2), report.recommended_tier, mode, std::move(clock));
}

}  // namespace veska::platform
