/*
 * Builds the JSON fragments of a self-test record: numbers, members with ready-made values, and
 * the outer pair of test word and nested result. Values are joined as text, so callers supply
 * valid JSON literals.
 */
#include "diagnostics/probe/worker/record.hpp"

#include <charconv>
#include <cmath>
#include <utility>

namespace veska::desktop::diagnostics::probe {

std::string json_double(double value) {
  if (!std::isfinite(value)) return "null";
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  // The shortest form of 2.0 is "2", which becomes "2.0" below; 0.5 and 1e+20 already hold a point
  // or an exponent.
  std::string text(buffer, written.ptr);
  // JSON has no bare integer form of a float: keep it a float.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

ProbeRecordMember record_member(std::string key, std::string literal) {
  return ProbeRecordMember{std::move(key), std::move(literal), {}, false};
}

ProbeRecord probe_record(std::string_view word, std::vector<ProbeRecordMember> result) {
  ProbeRecordMember nested{"result", {}, std::move(result), true};
  return {record_member("probe", "\"" + std::string(word) + "\""), std::move(nested)};
}

}  // namespace veska::desktop::diagnostics::probe
