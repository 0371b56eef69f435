#pragma once

// The pieces the self-tests' JSON records are made of.

#include <string>

#include "veska/desktop/diagnostics/probe/probe_worker.hpp"

namespace veska::desktop::diagnostics::probe {

/// What a check stopped before it had anything to report says.
inline constexpr std::string_view k_probe_cancelled = "Проверка отменена";

/// A JSON number in its shortest exact form; NaN and infinities are null.
[[nodiscard]] std::string json_double(double value);

/// A member whose value is already written as JSON.
[[nodiscard]] ProbeRecordMember record_member(std::string key, std::string literal);

/// `{"probe": word, "result": {members…}}`.
[[nodiscard]] ProbeRecord probe_record(std::string_view word, std::vector<ProbeRecordMember> result);

}  // namespace veska::desktop::diagnostics::probe
