#include "veska/platform/private_data.hpp"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "veska/base/verify.hpp"
#include "veska/runtime/thread.hpp"
#include "private_data_internal.hpp"

namespace veska::platform {
namespace {

constexpr const char* k_worker_name = "veska-private-data";

// The installed protection. Set once and never replaced, so the worker may
// use it without a lock.
std::atomic<PrivateDataProtection*> g_protection = nullptr;

// One request's answer and the buffers it lent: capacity one, written once
// by the worker. `closed` without an outcome means the worker dropped the
// request unanswered; the buffers come back either way.
struct Reply {
  std::mutex mutex;
  std::condition_variable ready;
  PrivateDataBuffers buffers;
  std::optional<PrivateDataOutcome> outcome;
  bool closed = false;
};

// Holds the request's buffers while the worker has them, and closes the reply
// when the request is dropped, answered or not, handing the buffers back: the
// waiting caller never waits for a request the worker has let go of, and
// never loses what it lent.
class ReplySender {
 public:
  ReplySender(std::shared_ptr<Reply> reply, PrivateDataBuffers buffers) noexcept
      : m_reply(std::move(reply)), m_buffers(std::move(buffers)) {}
  ReplySender(ReplySender&&) noexcept = default;
  ReplySender& operator=(ReplySender&&) = delete;
  ~ReplySender() { close(std::nullopt); }

  PrivateDataBuffers& buffers() noexcept { return m_buffers; }
  void send(PrivateDataOutcome outcome) { close(outcome); }

 private:
  void close(std::optional<PrivateDataOutcome> outcome) noexcept {
    auto reply = std::exchange(m_reply, nullptr);
    if (!reply) return;
    {
      std::lock_guard lock(reply->mutex);
      reply->buffers = std::move(m_buffers);
      reply->outcome = outcome;
      reply->closed = true;
    }
    reply->ready.notify_one();
  }
  std::shared_ptr<Reply> m_reply;
  PrivateDataBuffers m_buffers;
};

struct Request {
  PrivateDataOperation operation;
  ReplySender reply;
};

}  // namespace

// The unbounded request queue: many senders, the worker its one receiver.
// Once closed it takes no request and hands none out.
class detail::RequestQueue {
 public:
  /// Queues `request`; after the close it is dropped, which answers its
  /// caller with the unreachable-worker code.
  void push(Request request) {
    {
      std::lock_guard lock(m_mutex);
      // A closed queue drops the request on return, outside the lock.
      if (m_closed) return;
      m_requests.push_back(std::move(request));
    }
    m_ready.notify_one();
  }

  std::size_t size() {
    std::lock_guard lock(m_mutex);
    return m_requests.size();
  }

  /// The next request, or nothing once the queue is closed.
  std::optional<Request> pop() {
    std::unique_lock lock(m_mutex);
    m_ready.wait(lock, [this] { return m_closed || !m_requests.empty(); });
    if (m_closed) return std::nullopt;
    Request request = std::move(m_requests.front());
    m_requests.pop_front();
    return request;
  }

  /// Closes the queue and drops what waits in it (outside the lock: dropping
  /// a request wakes its caller).
  void close() {
    std::deque<Request> dropped;
    {
      std::lock_guard lock(m_mutex);
      m_closed = true;
      dropped.swap(m_requests);
    }
    m_ready.notify_all();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Request> m_requests;
  bool m_closed = false;
};

namespace {

void serve(Request request) {
  PrivateDataProtection& protection = *g_protection.load(std::memory_order_acquire);
  PrivateDataBuffers& buffers = request.reply.buffers();
  const auto input = std::span(reinterpret_cast<const std::uint8_t*>(buffers.input.data()), buffers.input.size());
  std::optional<PrivateDataOutcome> outcome;
  try {
    if (request.operation == PrivateDataOperation::Protect) {
      outcome = protection.protect_into(input, buffers.output);
    } else if (auto plain = protection.unprotect(input)) {
      buffers.output = std::move(*plain);
      outcome.emplace();
    } else {
      outcome = std::unexpected(plain.error());
    }
  } catch (...) {
    // A protection that throws leaves the request unanswered: its caller gets
    // the unreachable-worker code instead of the worker thread dying.
  }
  if (outcome) request.reply.send(*outcome);
}

void run_worker(detail::RequestQueue& queue) {
  runtime::name_current_thread(k_worker_name);
  while (auto request = queue.pop()) serve(std::move(*request));
}

// Stops the process's worker when the process tears its statics down.
class WorkerStopper {
 public:
  explicit WorkerStopper(detail::PrivateDataWorker& worker) noexcept : m_worker(worker) {}
  WorkerStopper(const WorkerStopper&) = delete;
  WorkerStopper& operator=(const WorkerStopper&) = delete;
  ~WorkerStopper() { m_worker.stop(); }

 private:
  detail::PrivateDataWorker& m_worker;
};

detail::PrivateDataWorker& process_worker() {
  // The worker itself is never freed: a thread that is not joined at exit
  // (one of the runtime's, say) may still send a request, which then gets the
  // unreachable-worker code instead of touching freed memory.
  static detail::PrivateDataWorker* const worker = new detail::PrivateDataWorker();
  static const WorkerStopper stopper(*worker);
  return *worker;
}

}  // namespace

detail::PrivateDataWorker::PrivateDataWorker() : m_queue(std::make_unique<RequestQueue>()) {
  bool started = false;
  try {
    m_thread = std::thread(run_worker, std::ref(*m_queue));
    started = true;
  } catch (...) {
  }
  VESKA_VERIFY_MSG(started, "spawn veska-private-data worker thread");
}

detail::PrivateDataWorker::~PrivateDataWorker() { stop(); }

void detail::PrivateDataWorker::stop() {
  m_queue->close();
  std::lock_guard lock(m_stop_mutex);
  if (!m_thread.joinable()) return;
  if (m_thread.get_id() == std::this_thread::get_id()) {
    m_thread.detach();
  } else {
    m_thread.join();
  }
}

std::size_t detail::PrivateDataWorker::queue_length() const { return m_queue->size(); }

PrivateDataResult detail::PrivateDataWorker::roundtrip(std::span<const std::uint8_t> data,
                                                       PrivateDataOperation operation) {
  PrivateDataBuffers buffers{.input = std::string(reinterpret_cast<const char*>(data.data()), data.size()),
                             .output = {}};
  auto outcome = roundtrip(buffers, operation);
  if (!outcome) return std::unexpected(outcome.error());
  return std::move(buffers.output);
}

PrivateDataOutcome detail::PrivateDataWorker::roundtrip(PrivateDataBuffers& buffers, PrivateDataOperation operation) {
  VESKA_VERIFY_MSG(runtime::current_thread_name() != k_worker_name, "private-data round trip on its own worker");
  auto reply = std::make_shared<Reply>();
  m_queue->push(Request{operation, ReplySender(reply, std::move(buffers))});
  std::unique_lock lock(reply->mutex);
  reply->ready.wait(lock, [&] { return reply->closed; });
  buffers = std::move(reply->buffers);
  const PrivateDataOutcome outcome =
      reply->outcome ? *reply->outcome : std::unexpected(PrivateDataError{k_private_data_unexpected});
  // Whatever a failed or dropped request left in the output is no answer.
  if (!outcome) buffers.output.clear();
  return outcome;
}

PrivateDataOutcome PrivateDataProtection::protect_into(std::span<const std::uint8_t> data,
                                                       std::vector<std::uint8_t>& out) {
  auto answer = protect(data);
  if (!answer) {
    out.clear();
    return std::unexpected(answer.error());
  }
  out = std::move(*answer);
  return {};
}

void install_private_data_protection(std::unique_ptr<PrivateDataProtection> protection) {
  VESKA_VERIFY(protection != nullptr);
  PrivateDataProtection* expected = nullptr;
  const bool installed = g_protection.compare_exchange_strong(expected, protection.get(), std::memory_order_acq_rel);
  VESKA_VERIFY_MSG(installed, "the private-data protection is installed once");
  // Kept for the rest of the process: the worker may be using it at exit.
  (void)protection.release();
}

std::size_t detail::private_data_queue_length() { return process_worker().queue_length(); }

bool private_data_protection_installed() noexcept { return g_protection.load(std::memory_order_acquire) != nullptr; }

PrivateDataResult private_data_roundtrip(std::span<const std::uint8_t> data, PrivateDataOperation operation) {
  VESKA_VERIFY_MSG(private_data_protection_installed(), "private-data round trip before a protection was installed");
  return process_worker().roundtrip(data, operation);
}

PrivateDataOutcome private_data_roundtrip(PrivateDataBuffers& buffers, PrivateDataOperation operation) {
  VESKA_VERIFY_MSG(private_data_protection_installed(), "private-data round trip before a protection was installed");
  return process_worker().roundtrip(buffers, operation);
}

}  // namespace veska::platform
