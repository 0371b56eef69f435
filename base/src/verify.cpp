/*
 * Builds the whole report first, such as "fatal: a.cpp:12: check failed: x > 0", then writes it in
 * one call.
 */
#include "veska/base/verify.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veska::detail {

void verify_failed(std::string_view condition, std::string_view message, const char* file, int line) {
  std::string report = "fatal: ";
  report += file;
  report += ':';
  report += std::to_string(line);
  report += ": check failed: ";
  report += condition;
  if (!message.empty()) {
    report += ": ";
    report += message;
  }
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  // Flushed explicitly because abort() need not flush open streams.
  std::fflush(stderr);
  std::abort();
}

}  // namespace veska::detail
