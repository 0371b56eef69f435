#include "veska/runtime/runtime.hpp"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/query.hpp>
#include <boost/asio/require.hpp>
#include <boost/asio/recycling_allocator.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "veska/base/log.hpp"
#include "veska/runtime/race.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::runtime {
namespace asio = boost::asio;

namespace {

constexpr log::Logger k_log{"runtime"};

class ParkOp;

/// The parked tasks of one runtime: on shutdown their continuations are
/// dropped, which unwinds their frames, so nothing waits forever on a
/// runtime that is gone.
/// A lock for sections of a few instructions that are rarely contended:
/// cheaper than a mutex on the path every suspension takes.
class SpinLock {
 public:
  void lock() noexcept {
    while (m_locked.exchange(true, std::memory_order_acquire)) {
      while (m_locked.load(std::memory_order_relaxed)) std::this_thread::yield();
    }
  }
  void unlock() noexcept { m_locked.store(false, std::memory_order_release); }

 private:
  std::atomic<bool> m_locked = false;
};

struct ParkRegistry {
  SpinLock mutex;
  ParkOp* head = nullptr;
  std::atomic<bool> stopping = false;
};

/// asio::post on the executor inside `executor` when it is one of the
/// runtime's own kinds: posting through the type-erased wrapper makes and
/// drops several wrapped copies of it on every post.
using IoExecutor = asio::io_context::executor_type;

struct TaskControl;

/// The executor of one task and of everything it awaits: the task's strand,
/// or the single worker's executor, through which every handler of the task
/// first delivers an abort asked for since its last handler ran. An abort is
/// asked from any thread but its cancellation can only be emitted on the
/// task's executor; posted there on its own, it would run after a wake that
/// was already queued, and the woken task would take one more step first.
template <typename Inner>
class TaskExecutor {
 public:
  TaskExecutor(Inner inner, std::shared_ptr<TaskControl> control) noexcept
      : m_inner(std::move(inner)), m_control(std::move(control)) {}

  template <typename Property>
    requires asio::can_query<const Inner&, const Property&>::value
  decltype(auto) query(const Property& property) const
      noexcept(asio::is_nothrow_query<const Inner&, const Property&>::value) {
    return asio::query(m_inner, property);
  }

  template <typename Property>
    requires asio::can_require<const Inner&, const Property&>::value
  auto require(const Property& property) const {
    using Next = std::decay_t<typename asio::require_result<const Inner&, const Property&>::type>;
    return TaskExecutor<Next>(asio::require(m_inner, property), m_control);
  }

  template <typename Property>
    requires asio::can_prefer<const Inner&, const Property&>::value
  auto prefer(const Property& property) const {
    using Next = std::decay_t<typename asio::prefer_result<const Inner&, const Property&>::type>;
    return TaskExecutor<Next>(asio::prefer(m_inner, property), m_control);
  }

  template <typename F>
  void execute(F&& fn) const {
    m_inner.execute(Delivering<std::decay_t<F>>{m_control, std::forward<F>(fn)});
  }

  [[nodiscard]] const std::shared_ptr<TaskControl>& control() const noexcept { return m_control; }

  friend bool operator==(const TaskExecutor& a, const TaskExecutor& b) noexcept {
    return a.m_inner == b.m_inner && a.m_control == b.m_control;
  }

 private:
  template <typename F>
  struct Delivering {
    std::shared_ptr<TaskControl> control;
    F fn;
    void operator()();
  };

  Inner m_inner;
  std::shared_ptr<TaskControl> m_control;
};

template <typename F>
void post_to(const asio::any_io_executor& executor, F&& fn) {
  if (const auto* io = executor.target<IoExecutor>()) {
    asio::post(*io, std::forward<F>(fn));
  } else if (const auto* strand = executor.target<asio::strand<IoExecutor>>()) {
    asio::post(*strand, std::forward<F>(fn));
  } else if (const auto* task = executor.target<TaskExecutor<IoExecutor>>()) {
    asio::post(*task, std::forward<F>(fn));
  } else if (const auto* task_strand = executor.target<TaskExecutor<asio::strand<IoExecutor>>>()) {
    asio::post(*task_strand, std::forward<F>(fn));
  } else {
    asio::post(executor, std::forward<F>(fn));
  }
}

/// The continuation of an awaiting coroutine, as use_awaitable hands it over.
using ParkHandler = asio::detail::awaitable_handler<asio::any_io_executor, boost::system::error_code>;

/// One await of a pollable: the coroutine's continuation while it is
/// suspended, resumed by a wake or dropped by a cancellation. The same op
/// serves every suspension of one await; it is linked into its runtime's
/// registry from its first suspension until it is destroyed.
///
/// Its state is a small lock-free machine, so that a wake from any thread
/// costs one compare-and-swap:
///   Idle ──wake──▶ Woken          (the next start resumes at once)
///   Idle ──start─▶ Armed ──wake/cancel─▶ Claimed ──▶ Idle (continuation posted)
///   Claimed ──wake─▶ ClaimedWoken ──▶ Woken
class ParkOp final : public Waker::Target, public std::enable_shared_from_this<ParkOp> {
 public:
  explicit ParkOp(std::shared_ptr<ParkRegistry> registry) noexcept : m_registry(std::move(registry)) {}
  ParkOp(const ParkOp&) = delete;
  ParkOp& operator=(const ParkOp&) = delete;
  ~ParkOp() override { unlink(); }

  void start(ParkHandler&& handler, asio::cancellation_slot slot) {
    // Linked on its first suspension: an await that completes at once never
    // touches the registry.
    if (!m_linked) link();
    m_handler.emplace(std::move(handler));
    if (slot.is_connected()) {
      slot.assign([weak = weak_from_this()](asio::cancellation_type) {
        if (auto self = weak.lock()) self->complete(asio::error::operation_aborted);
      });
    }
    std::uint8_t expected = k_idle;
    if (m_state.compare_exchange_strong(expected, k_armed, std::memory_order_acq_rel)) return;
    // Woken before it could suspend: only start leaves Woken, so no race here.
    m_state.store(k_idle, std::memory_order_relaxed);
    resume(boost::system::error_code());
  }

  void wake() noexcept override {
    std::uint8_t state = m_state.load(std::memory_order_acquire);
    for (;;) {
      switch (state) {
        case k_idle:
          if (m_state.compare_exchange_weak(state, k_woken, std::memory_order_acq_rel)) return;
          break;
        case k_armed:
          if (m_state.compare_exchange_weak(state, k_claimed, std::memory_order_acq_rel)) {
            finish_claim({});
            return;
          }
          break;
        case k_claimed:
          if (m_state.compare_exchange_weak(state, k_claimed_woken, std::memory_order_acq_rel)) return;
          break;
        default:  // already woken
          return;
      }
    }
  }

  /// Makes a finished op idle again for another await of the same runtime.
  /// Only for its sole owner (no pollable kept its waker): nothing else can
  /// wake it meanwhile.
  bool reuse_for(const ParkRegistry* registry) noexcept {
    if (m_registry.get() != registry) return false;
    // Pairs with the release of the last other reference, so that every
    // earlier wake is seen before the state is overwritten.
    std::atomic_thread_fence(std::memory_order_acquire);
    m_state.store(k_idle, std::memory_order_relaxed);
    return true;
  }

  /// Takes the continuation without running it (shutdown).
  std::optional<ParkHandler> take() noexcept {
    std::uint8_t expected = k_armed;
    if (!m_state.compare_exchange_strong(expected, k_claimed, std::memory_order_acq_rel)) return std::nullopt;
    std::optional<ParkHandler> handler(std::move(m_handler));
    m_handler.reset();
    return handler;
  }

  ParkOp* m_prev = nullptr;
  ParkOp* m_next = nullptr;

 private:
  static constexpr std::uint8_t k_idle = 0;
  static constexpr std::uint8_t k_woken = 1;
  static constexpr std::uint8_t k_armed = 2;
  static constexpr std::uint8_t k_claimed = 3;
  static constexpr std::uint8_t k_claimed_woken = 4;

  void complete(boost::system::error_code ec) noexcept {
    std::uint8_t expected = k_armed;
    if (m_state.compare_exchange_strong(expected, k_claimed, std::memory_order_acq_rel)) finish_claim(ec);
  }

  /// Owns the continuation (state Claimed): hands it to its executor.
  void finish_claim(boost::system::error_code ec) noexcept {
    ParkHandler handler(std::move(*m_handler));
    m_handler.reset();
    std::uint8_t expected = k_claimed;
    if (!m_state.compare_exchange_strong(expected, k_idle, std::memory_order_acq_rel)) {
      m_state.store(k_woken, std::memory_order_release);  // a wake came meanwhile
    }
    post(std::move(handler), ec);
  }

  void resume(boost::system::error_code ec) noexcept {
    ParkHandler handler(std::move(*m_handler));
    m_handler.reset();
    post(std::move(handler), ec);
  }

  static void post(ParkHandler handler, boost::system::error_code ec) noexcept {
    const asio::any_io_executor executor = handler.get_executor();
    post_to(executor, [h = std::move(handler), ec]() mutable { std::move(h)(ec); });
  }

  void link() noexcept {
    if (!m_registry) return;
    std::lock_guard lock(m_registry->mutex);
    m_next = m_registry->head;
    if (m_next != nullptr) m_next->m_prev = this;
    m_registry->head = this;
    m_linked = true;
  }

  void unlink() noexcept {
    if (!m_registry || !m_linked) return;
    std::lock_guard lock(m_registry->mutex);
    if (m_prev != nullptr) m_prev->m_next = m_next;
    else m_registry->head = m_next;
    if (m_next != nullptr) m_next->m_prev = m_prev;
  }

  std::shared_ptr<ParkRegistry> m_registry;
  bool m_linked = false;  // only its coroutine and its destructor touch it
  std::atomic<std::uint8_t> m_state = k_idle;
  std::optional<ParkHandler> m_handler;
};

/// The pool of blocking jobs: threads made on demand up to a bound, kept while idle.
class BlockingPool {
 public:
  BlockingPool(std::string name, std::size_t max_threads)
      : m_name(std::move(name)), m_max_threads(max_threads == 0 ? 1 : max_threads) {}
  BlockingPool(const BlockingPool&) = delete;
  BlockingPool& operator=(const BlockingPool&) = delete;
  ~BlockingPool() { shutdown(); }

  void post(std::move_only_function<void()> job, std::shared_ptr<detail::JoinStateBase> state) {
    {
      std::lock_guard lock(m_mutex);
      if (m_stopping) {
        state->fail(TaskFailure::Cancelled);
        return;
      }
      m_jobs.push_back(Job{std::move(job), std::move(state)});
      if (m_idle == 0 && m_threads.size() < m_max_threads) {
        m_threads.emplace_back(m_name, [this] { run(); });
      }
    }
    m_ready.notify_one();
  }

  /// Refuses new jobs, drops those not started (Cancelled) and waits for the running ones.
  void shutdown() {
    std::deque<Job> dropped;
    std::vector<NamedThread> threads;
    {
      std::lock_guard lock(m_mutex);
      m_stopping = true;
      dropped.swap(m_jobs);
      threads.swap(m_threads);
    }
    m_ready.notify_all();
    for (auto& job : dropped) job.state->fail(TaskFailure::Cancelled);
    threads.clear();  // joins
  }

 private:
  struct Job {
    std::move_only_function<void()> run;
    std::shared_ptr<detail::JoinStateBase> state;
  };

  void run() {
    std::unique_lock lock(m_mutex);
    for (;;) {
      ++m_idle;
      m_ready.wait(lock, [&] { return m_stopping || !m_jobs.empty(); });
      --m_idle;
      if (m_jobs.empty()) return;  // stopping
      Job job = std::move(m_jobs.front());
      m_jobs.pop_front();
      lock.unlock();
      if (job.state->is_aborted()) {
        job.state->fail(TaskFailure::Cancelled);
      } else {
        try {
          job.run();
        } catch (const std::exception& e) {
          k_log.warn("a blocking job failed: ", e.what());
          job.state->fail(TaskFailure::Failed);
        } catch (...) {
          k_log.warn("a blocking job failed");
          job.state->fail(TaskFailure::Failed);
        }
      }
      job = Job{};
      lock.lock();
    }
  }

  std::string m_name;
  std::size_t m_max_threads;
  std::mutex m_mutex;
  std::condition_variable m_ready;
  std::deque<Job> m_jobs;
  std::size_t m_idle = 0;
  bool m_stopping = false;
  std::vector<NamedThread> m_threads;
};

}  // namespace

struct Runtime::Impl {
  explicit Impl(RuntimeOptions opts)
      : options(std::move(opts)),
        io(static_cast<int>(options.workers == 0 ? 1 : options.workers)),
        guard(asio::make_work_guard(io)),
        parks(std::make_shared<ParkRegistry>()),
        blocking(options.name + "-blocking", options.blocking_threads) {
    if (!options.clock) options.clock = real_clock();
  }

  RuntimeOptions options;
  asio::io_context io;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::shared_ptr<ParkRegistry> parks;
  BlockingPool blocking;
  std::vector<NamedThread> workers;
  bool single_worker = options.workers <= 1;
};

namespace {
thread_local Runtime::Impl* t_current = nullptr;
}  // namespace

Runtime::Runtime(RuntimeOptions options) : m_impl(std::make_unique<Impl>(std::move(options))) {
  const std::size_t count = m_impl->options.workers == 0 ? 1 : m_impl->options.workers;
  for (std::size_t i = 0; i < count; ++i) {
    std::string name = count == 1 ? m_impl->options.name : m_impl->options.name + "-" + std::to_string(i + 1);
    m_impl->workers.emplace_back(std::move(name), [impl = m_impl.get()] {
      t_current = impl;
      for (;;) {
        try {
          impl->io.run();
          return;
        } catch (const std::exception& e) {
          k_log.error("a runtime handler threw: ", e.what());
        } catch (...) {
          k_log.error("a runtime handler threw");
        }
      }
    });
  }
}

Runtime::~Runtime() {
  VESKA_VERIFY_MSG(!on_worker(), "a runtime destroyed on its own worker");
  m_impl->parks->stopping = true;
  m_impl->guard.reset();
  m_impl->io.stop();
  m_impl->workers.clear();  // joins
  m_impl->blocking.shutdown();
  // Drop the continuations of parked tasks; their frames unwind when the
  // io_context below destroys what they posted.
  std::vector<std::shared_ptr<ParkOp>> parked;
  {
    std::lock_guard lock(m_impl->parks->mutex);
    for (ParkOp* op = m_impl->parks->head; op != nullptr; op = op->m_next) {
      if (auto alive = op->weak_from_this().lock()) parked.push_back(std::move(alive));
    }
  }
  for (auto& op : parked) {
    auto continuation = op->take();
  }
  parked.clear();
  m_impl.reset();
}

RuntimeOptions Runtime::network_options() {
  RuntimeOptions options;
  options.name = "veska-net";
  options.workers = 2;
  return options;
}

RuntimeOptions Runtime::update_options() {
  RuntimeOptions options;
  options.name = "veska-update";
  options.workers = 1;
  return options;
}

const std::shared_ptr<Clock>& Runtime::clock() const noexcept { return m_impl->options.clock; }

bool Runtime::on_worker() const noexcept { return t_current == m_impl.get(); }

namespace {
std::atomic<std::size_t> g_live_task_controls = 0;

/// What a task's abort needs: its cancellation signal, emitted only on the
/// task's executor (the inner one of its TaskExecutor, which holds this).

struct TaskControl {
  TaskControl(asio::any_io_executor ex, std::shared_ptr<ParkRegistry> registry) noexcept
      : executor(std::move(ex)), parks(std::move(registry)) {
    g_live_task_controls.fetch_add(1, std::memory_order_relaxed);
  }
  TaskControl(const TaskControl&) = delete;
  TaskControl& operator=(const TaskControl&) = delete;
  ~TaskControl() { g_live_task_controls.fetch_sub(1, std::memory_order_relaxed); }

  /// On the task's executor: emits the abort once it is asked for. Not
  /// before the task has begun: co_spawn's own awaits around it would throw.
  void deliver_abort() {
    if (!started || abort_delivered || !abort_asked.load(std::memory_order_acquire)) return;
    abort_delivered = true;
    signal.emit(asio::cancellation_type::terminal);
  }

  asio::any_io_executor executor;
  asio::cancellation_signal signal;
  std::shared_ptr<ParkRegistry> parks;
  std::atomic<bool> abort_asked = false;
  // Both only on the task's executor.
  bool started = false;
  bool abort_delivered = false;
};

template <typename Inner>
template <typename F>
void TaskExecutor<Inner>::Delivering<F>::operator()() {
  control->deliver_abort();
  std::move(fn)();
}

/// The completion handler of a task's coroutine thread. It carries the task's
/// cancellation slot itself and has no executor of its own on purpose: for a
/// handler bound with `bind_cancellation_slot`, co_spawn puts a handler that
/// holds a copy of the task's executor into the slot, and as that executor
/// owns the TaskControl that owns the slot, nothing would ever free either.
/// For this handler co_spawn's slot handler emits in place, which is what the
/// task's executor would do anyway: aborts are only emitted from it.
struct TaskEnd {
  using cancellation_slot_type = asio::cancellation_slot;

  [[nodiscard]] cancellation_slot_type get_cancellation_slot() const noexcept { return control->signal.slot(); }

  void operator()(const std::exception_ptr&) const noexcept {
    // The task's own guard has recorded the outcome.
  }

  std::shared_ptr<TaskControl> control;
};
static_assert(std::is_void_v<asio::associated_executor<TaskEnd, asio::any_io_executor>::asio_associated_executor_is_unspecialised>,
              "co_spawn must not keep a copy of the task's executor in the task's cancellation slot");

/// The executor a task runs on, wrapped so that its handlers deliver its abort.
asio::any_io_executor task_executor(const std::shared_ptr<TaskControl>& control) {
  if (const auto* strand = control->executor.target<asio::strand<IoExecutor>>()) {
    return TaskExecutor<asio::strand<IoExecutor>>(*strand, control);
  }
  return TaskExecutor<IoExecutor>(*control->executor.target<IoExecutor>(), control);
}
}  // namespace

namespace {
void spawn_on(Runtime::Impl& impl, Async<void> task, detail::JoinStateBase& state);
}  // namespace

Async<void> Runtime::started_from_own_post() {
  // Asio's own flag for this: an internal type, so it stays out of the header.
  const boost::asio::detail::awaitable_thread_has_context_switched probe;
  bool& switched = co_await probe;
  switched = true;
  // From here an abort may be delivered. One asked for before the task began
  // reaches it once this first step has ended at its first suspension.
  const asio::any_io_executor executor = co_await asio::this_coro::executor;
  const std::shared_ptr<TaskControl>* control = nullptr;
  if (const auto* task = executor.target<TaskExecutor<IoExecutor>>()) {
    control = &task->control();
  } else if (const auto* task_strand = executor.target<TaskExecutor<asio::strand<IoExecutor>>>()) {
    control = &task_strand->control();
  }
  if (control == nullptr) co_return;
  (*control)->started = true;
  if ((*control)->abort_asked.load(std::memory_order_acquire)) post_to(executor, [] {});
}

std::size_t Runtime::live_task_count() noexcept { return g_live_task_controls.load(std::memory_order_relaxed); }

void Runtime::spawn_erased(Async<void> task, detail::JoinStateBase& state) { spawn_on(*m_impl, std::move(task), state); }

void Runtime::spawn_erased_here(Async<void> task, detail::JoinStateBase& state) {
  VESKA_VERIFY_MSG(t_current != nullptr, "spawn_here off a runtime's worker");
  spawn_on(*t_current, std::move(task), state);
}

namespace {
void spawn_on(Runtime::Impl& impl, Async<void> task, detail::JoinStateBase& state) {
  // With several workers each task gets a strand of its own, so that it never
  // runs on two threads at once; a single worker serialises everything
  // already, and the strand's bookkeeping would only cost time.
  const bool single = impl.single_worker;
  auto control = std::allocate_shared<TaskControl>(
      asio::recycling_allocator<TaskControl>(),
      single ? asio::any_io_executor(impl.io.get_executor()) : asio::any_io_executor(asio::make_strand(impl.io)),
      impl.parks);
  // The state is not shared yet: the task starts below, the handle is made after.
  state.init_abort_hook([weak = std::weak_ptr<TaskControl>(control)] {
    auto alive = weak.lock();
    if (!alive || alive->parks->stopping) return;
    // The signal belongs to the task's executor: the next handler of the task
    // emits it there, be it a wake already queued or this one.
    alive->abort_asked.store(true, std::memory_order_release);
    post_to(task_executor(alive), [] {});
  });
  const asio::any_io_executor& executor = control->executor;
  auto start = [control, task = std::move(task)]() mutable {
    asio::co_spawn(task_executor(control), std::move(task), TaskEnd{control});
  };
  // co_spawn dispatches: on a worker of this runtime it would start the task
  // inline, before the spawner continues (a fresh strand too, as its first
  // handler runs at once on a worker). Post it there; from any other thread
  // co_spawn posts by itself.
  if (t_current == &impl) {
    post_to(executor, std::move(start));
  } else {
    start();
  }
}
}  // namespace

void Runtime::post_blocking(std::move_only_function<void()> job, std::shared_ptr<detail::JoinStateBase> state) {
  m_impl->blocking.post(std::move(job), std::move(state));
}

void Runtime::post_blocking_here(std::move_only_function<void()> job, std::shared_ptr<detail::JoinStateBase> state) {
  VESKA_VERIFY_MSG(t_current != nullptr, "spawn_blocking_here off a runtime's worker");
  t_current->blocking.post(std::move(job), std::move(state));
}

namespace {

/// The op of the last finished await on this thread, kept for the next one.
thread_local std::shared_ptr<ParkOp> t_spare_op;

// Not inlined: a coroutine must not keep a thread-local's address across a
// suspension, and g++ may do so for an access inlined into it.
[[gnu::noinline]] std::shared_ptr<ParkOp> acquire_park_op() {
  static const std::shared_ptr<ParkRegistry> k_no_registry;
  const std::shared_ptr<ParkRegistry>& registry = t_current != nullptr ? t_current->parks : k_no_registry;
  if (t_spare_op.use_count() == 1 && t_spare_op->reuse_for(registry.get())) return std::move(t_spare_op);
  return std::allocate_shared<ParkOp>(asio::recycling_allocator<ParkOp>(), registry);
}

[[gnu::noinline]] void release_park_op(std::shared_ptr<ParkOp>&& op) noexcept { t_spare_op = std::move(op); }

}  // namespace

namespace detail {

ParkWaker::ParkWaker() : m_target(acquire_park_op()), m_waker(m_target) {}

ParkWaker::~ParkWaker() {
  m_waker = Waker();  // so that the op's only owner is m_target again
  release_park_op(std::static_pointer_cast<ParkOp>(std::move(m_target)));
}

Async<void> park(PollThunk poll, void* context, ParkWaker& waker) {
  // g++12: an owning capture of this initiation may be destroyed twice when the frame is destroyed
  // while suspended here; so a plain pointer, the caller's frame owning the op.
  ParkOp* const raw = static_cast<ParkOp*>(waker.target());
  const auto initiate = [raw](auto handler) {
    static_assert(std::is_same_v<decltype(handler), ParkHandler>);
    auto slot = asio::get_associated_cancellation_slot(handler);
    raw->start(std::move(handler), slot);
  };
  do {
    co_await asio::async_initiate<const asio::use_awaitable_t<>&, void(boost::system::error_code)>(
        initiate, asio::use_awaitable);
    // Woken, but aborted before the wake ran: the task stops here, and what
    // woke it (a message, say) stays for whoever comes next.
    const asio::cancellation_state cancellation = co_await asio::this_coro::cancellation_state;
    if (cancellation.cancelled() != asio::cancellation_type::none) {
      throw boost::system::system_error(asio::error::operation_aborted);
    }
  } while (!poll(context, waker.waker()));
}

Async<std::size_t> race_erased(Async<void> first, Async<void> second) {
  auto executor = co_await asio::this_coro::executor;
  const bool swapped = coin_flip();
  if (swapped) std::swap(first, second);
  auto [order, error0, error1] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(first), asio::deferred),
                                                       asio::co_spawn(executor, std::move(second), asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  const std::size_t winner = order[0];
  const std::exception_ptr& error = winner == 0 ? error0 : error1;
  if (error) std::rethrow_exception(error);
  co_return swapped ? 1 - winner : winner;
}

}  // namespace detail

Async<void> delay(std::shared_ptr<Clock> clock, Clock::Duration duration) {
  co_await wait(runtime::sleep_for(std::move(clock), duration));
}

Async<void> delay_until(std::shared_ptr<Clock> clock, Clock::SteadyTime deadline) {
  co_await wait(Sleep(std::move(clock), deadline));
}

Async<void> yield_now() {
  // The post's own awaitable, without a coroutine frame around it; posted to
  // the awaiting coroutine's executor, without the work-tracking wrapper that
  // naming an executor would add.
  return asio::post(asio::use_awaitable);
}

}  // namespace veska::runtime
