/*
 * Runs a job by taking its target out of the runnable; exceptions either reach the caller or are
 * logged and turned into false.
 */
#include "veska/quirn/runnable.hpp"

#include <exception>

#include "veska/base/log.hpp"
#include "veska/quirn/fatal.hpp"

namespace veska::quirn {

namespace {
constexpr log::Logger k_pool_log{"quirn::pool"};
}  // namespace

void Runnable::run() {
  // Cleared before the call, so the runnable is already empty even if the target throws.
  RunnableTarget* target = std::exchange(m_target, nullptr);
  if (target == nullptr) fatal("an empty runnable was run");
  target->run();
}

bool Runnable::run_catching() noexcept {
  try {
    run();
    return true;
  } catch (const std::exception& e) {
    k_pool_log.error("a pool job ended with an exception: ", e.what());
  } catch (...) {
    k_pool_log.error("a pool job ended with an exception of an unknown type");
  }
  return false;
}

}  // namespace veska::quirn
