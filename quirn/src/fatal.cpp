/*
 * Builds the report as one string, so it goes out in a single write, and flushes it because abort
 * need not.
 */
#include "veska/quirn/fatal.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace veska::quirn {

void fatal(std::string_view message) { fatal(message, {}); }

void fatal(std::string_view message, std::string_view detail) {
  std::string report = "fatal: ";
  report += message;
  report += detail;
  report += '\n';
  std::fwrite(report.data(), 1, report.size(), stderr);
  std::fflush(stderr);
  std::abort();
}

}  // namespace veska::quirn
