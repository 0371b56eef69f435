#include "veska/quirn/runnable.hpp"

#include "veska/quirn/fatal.hpp"

namespace veska::quirn {

void Runnable::run() {
  RunnableTarget* target = std::exchange(m_target, nullptr);
  if (target == nullptr) fatal("an empty runnable was run");
  target->run();
}

}  // namespace veska::quirn
