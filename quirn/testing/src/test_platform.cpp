/*
 * Runs an app's platform without a real window system, on a clock that the test moves by hand.
 * Work waits in the main queue, in the dispatcher's background deque, or under a timer that moves
 * it into that deque when due. TestPlatform::run_until_idle works through the queues and the frame
 * requests on the calling thread, and advance_clock and run_until build on it. Windows list
 * themselves in a registry shared with the platform, and the simulate_ methods play the system's
 * part by calling the callbacks stored in them.
 */
#include "veska/quirn/test_platform.hpp"

#include <algorithm>
#include <chrono>
#include <expected>
#include <string>

#include "veska/testing/clock_wait.hpp"

#include "veska/quirn/scene.hpp"
#include "veska/quirn/text_system.hpp"

#include <algorithm>

#include "veska/quirn/fatal.hpp"

namespace veska::quirn {

// --- TestDispatcher ---

TestDispatcher::TestDispatcher(std::shared_ptr<runtime::TestClock> clock, MainQueue::Sender sender)
    : m_clock(std::move(clock)),
      m_sender(std::move(sender)),
      m_main_thread(std::this_thread::get_id()),
      m_shared(std::make_shared<Shared>()) {}

// The main thread is the one that constructed the dispatcher, so the platform must be built on the
// thread that runs the test.
bool TestDispatcher::is_main_thread() const { return std::this_thread::get_id() == m_main_thread; }

// Apart from the realtime refusal the priority has no effect here: background work runs first in,
// first out.
void TestDispatcher::dispatch(Runnable runnable, TaskPriority priority) {
  if (priority == TaskPriority::RealtimeAudio) fatal(k_realtime_dispatch_refused);
  std::unique_lock lock(m_shared->mutex);
  if (m_shared->shut_down) {
    lock.unlock();  // the runnable is released unrun, outside the lock
    return;
  }
  m_shared->background.push_back(std::move(runnable));
  lock.unlock();
  // Background work runs on the test's thread, inside run_until_idle. Work
  // queued from another thread also wakes a test waiting in run_until (an
  // empty runnable through the main queue); otherwise the wait would sleep
  // through it to its real-time limit.
  if (!is_main_thread()) (void)m_sender.push(Runnable::from_fn([] {}), TaskPriority::Low);
}

// The count goes up only when the push reports that a wake is needed, so several runnables may add
// one wake. The empty runnable pushed by dispatch is not counted.
void TestDispatcher::dispatch_on_main_thread(Runnable runnable, TaskPriority priority) {
  if (m_sender.push(std::move(runnable), priority) == MainQueue::Push::QueuedWakeNeeded) {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->wakes;
  }
}

void TestDispatcher::dispatch_after(Duration delay, Runnable runnable) {
  // Like a pool timer: when due, the runnable becomes background work. The
  // runnable stays here, not in the clock's waker, so that shutting down
  // releases it even while the clock lives on.
  std::uint64_t key = 0;
  {
    std::unique_lock lock(m_shared->mutex);
    if (m_shared->shut_down) {
      lock.unlock();
      return;
    }
    key = m_shared->next_timed++;
    // Stored before the clock is armed: the waker finds the runnable by its key, and one that
    // fired earlier would find nothing.
    m_shared->timed.emplace(key, std::move(runnable));
  }
  // A negative delay counts as zero, so the timer is armed for the current time and not for the
  // past.
  m_clock->arm(m_clock->now() + std::max(delay, Duration::zero()),
               runtime::Waker::from([weak = std::weak_ptr<Shared>(m_shared), key]() noexcept {
                 // The clock may outlive the dispatcher, so the waker holds only a weak pointer to
                 // the shared state.
                 const std::shared_ptr<Shared> alive = weak.lock();
                 if (!alive) return;
                 std::lock_guard lock(alive->mutex);
                 const auto due = alive->timed.find(key);
                 // No entry means that shut_down has taken the runnable away already.
                 if (due == alive->timed.end()) return;
                 alive->background.push_back(std::move(due->second));
                 alive->timed.erase(due);
               }));
}

// There is no realtime thread: the work joins the background deque and runs inside run_until_idle.
// It goes in as Medium because dispatch ends the program on RealtimeAudio.
void TestDispatcher::spawn_realtime(std::move_only_function<void()> work) {
  dispatch(Runnable::from_fn(std::move(work)), TaskPriority::Medium);
}

// Stops background and timed work for good. The flag is set under the same lock that takes the
// queues, so nothing can slip in between. The main queue is not touched.
void TestDispatcher::shut_down() {
  std::deque<Runnable> background;
  std::map<std::uint64_t, Runnable> timed;
  {
    std::lock_guard lock(m_shared->mutex);
    m_shared->shut_down = true;
    background = std::move(m_shared->background);
    timed = std::move(m_shared->timed);
  }
  // Released outside the lock: dropping a runnable cancels its task, whose
  // teardown may dispatch again (and is refused).
  background.clear();
  timed.clear();
}

Instant TestDispatcher::now() const { return m_clock->now(); }

Guard TestDispatcher::increase_timer_resolution() {
  {
    std::lock_guard lock(m_shared->mutex);
    ++m_shared->timer_requests;
  }
  // The closure holds the shared state itself, so the guard may outlive the dispatcher. Two guards
  // held at once count as 2.
  return Guard([shared = m_shared] {
    std::lock_guard lock(shared->mutex);
    --shared->timer_requests;
  });
}

// An empty Runnable means there was no work; run_until_idle tests for that. The caller runs the
// job after the lock is released, so the job may dispatch more work.
Runnable TestDispatcher::pop_background() {
  std::lock_guard lock(m_shared->mutex);
  if (m_shared->background.empty()) return Runnable();
  Runnable next = std::move(m_shared->background.front());
  m_shared->background.pop_front();
  return next;
}

int TestDispatcher::timer_resolution_requests() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->timer_requests;
}

std::uint64_t TestDispatcher::wakes() const {
  std::lock_guard lock(m_shared->mutex);
  return m_shared->wakes;
}

// --- TestPlatform ---

namespace {
MainQueue::Ends make_queue() { return MainQueue::create(); }
}  // namespace

// Delegates so that one create call supplies both ends: the platform keeps the receiver and the
// dispatcher gets the sender of the same queue.
TestPlatform::TestPlatform(std::shared_ptr<runtime::TestClock> clock)
    : TestPlatform(std::move(clock), make_queue()) {}

TestPlatform::TestPlatform(std::shared_ptr<runtime::TestClock> clock, MainQueue::Ends queue)
    : m_clock(std::move(clock)),
      m_receiver(std::move(queue.receiver)),
      m_dispatcher(std::make_shared<TestDispatcher>(m_clock, std::move(queue.sender))),
      m_text_system(std::make_shared<FixedAdvanceTextSystem>()),
      m_windows(std::make_shared<std::vector<TestPlatformWindow*>>()) {}

// The dispatcher is shared and may outlive the platform, so its waiting work is released here and
// later background work is refused.
TestPlatform::~TestPlatform() { m_dispatcher->shut_down(); }

BackgroundExecutor TestPlatform::background_executor() const { return BackgroundExecutor(m_dispatcher); }
ForegroundExecutor TestPlatform::foreground_executor() const { return ForegroundExecutor(m_dispatcher); }

// Returns as soon as the work runs out, whether or not anything asked to quit. The quit callback
// runs only if a quit request has been worked through by then.
void TestPlatform::run(std::move_only_function<void()> on_launch) {
  on_launch();
  run_until_idle();
  if (m_quit_requested && m_on_quit) {
    // The stored-callback rule: take it out, call it, put it back unless a new
    // one was stored meanwhile.
    auto callback = std::exchange(m_on_quit, nullptr);
    callback();
    if (!m_on_quit) m_on_quit = std::move(callback);
  }
}

// Only queues the request. The rest of the calling task still runs, and the flag is set when the
// main queue is drained.
void TestPlatform::quit() {
  m_dispatcher->dispatch_on_main_thread_default(Runnable::from_fn([this] { m_quit_requested = true; }));
}

void TestPlatform::on_quit(std::move_only_function<bool()> callback) { m_on_quit = std::move(callback); }

void TestPlatform::set_dock_menu(std::vector<MenuItem> items, const Keymap& keymap) {
  (void)keymap;
  m_dock_menu = std::move(items);
}

// The index counts Action items only: with an action, an item of another kind and a second action,
// index 1 picks the second action. The menu is read when the queued runnable runs, so a menu set
// in the meantime is the one used. An index past the end does nothing.
void TestPlatform::perform_dock_menu_action(std::size_t index) {
  m_dispatcher->dispatch_on_main_thread_default(Runnable::from_fn([this, index] {
    std::size_t actions = 0;
    for (const MenuItem& item : m_dock_menu) {
      if (item.kind != MenuItem::Kind::Action) continue;
      if (actions++ == index) {
        if (m_app_menu_action) m_app_menu_action(item.action);
        return;
      }
    }
  }));
}

// Has no failing path. The caller owns the window; the platform reaches it only through the
// registry that the window's constructor adds it to.
std::expected<std::unique_ptr<PlatformWindow>, Error> TestPlatform::open_window(WindowId id,
                                                                               const WindowOptions& options) {
  return std::make_unique<TestPlatformWindow>(id, options, m_windows, m_cursor_shown);
}

namespace {
/// The window a dialog belongs to: the newest active one.
std::optional<WindowId> newest_active_window(const std::vector<TestPlatformWindow*>& windows) {
  // Windows are registered in order of creation, so the search runs backwards. Several may be
  // active at once, since simulate_active changes only its own window.
  for (auto it = windows.rbegin(); it != windows.rend(); ++it) {
    if ((*it)->is_active()) return (*it)->id();
  }
  return std::nullopt;
}
}  // namespace

PathsReceiver TestPlatform::prompt_for_paths(const PathPromptOptions& options) {
  auto [sender, receiver] = runtime::Oneshot<PathsAnswer>::channel();
  // The sender stays with the prompt, so the answer can be given later. The window is the one that
  // was active when the prompt was asked for.
  m_path_prompts.push_back({options, newest_active_window(*m_windows), std::move(sender)});
  // A structured binding is not moved implicitly on return, so the move must be written out.
  return std::move(receiver);
}

NewPathReceiver TestPlatform::prompt_for_new_path(const std::string& directory,
                                                  const std::optional<std::string>& suggested_name) {
  auto [sender, receiver] = runtime::Oneshot<NewPathAnswer>::channel();
  m_new_path_prompts.push_back({directory, suggested_name, newest_active_window(*m_windows), std::move(sender)});
  return std::move(receiver);
}

// Null once the window is destroyed, as its destructor leaves the registry. That lets
// run_until_idle skip windows that an earlier frame closed.
TestPlatformWindow* TestPlatform::window(WindowId id) const {
  for (TestPlatformWindow* window : *m_windows) {
    if (window->id() == id) return window;
  }
  return nullptr;
}

// Repeats passes of frames, main queue and background work until one pass finds nothing to do. A
// frame callback that asks for a new frame each time therefore keeps it from returning.
void TestPlatform::run_until_idle() {
  // The drain measures its budget on the test clock, which real time does not move.
  const auto now = [this] { return m_clock->now(); };
  for (;;) {
    bool worked = false;
    // The frame clock: each window that asked for a frame gets its callback.
    // A frame may open or close windows, so the list is copied by id.
    std::vector<WindowId> due;
    for (TestPlatformWindow* window : *m_windows) {
      if (window->frame_requested()) due.push_back(window->id());
    }
    for (WindowId id : due) {
      if (TestPlatformWindow* window = this->window(id)) {
        window->simulate_frame();
        worked = true;
      }
    }
    while (m_receiver.size() > 0 || m_receiver.wake_pending()) {
      worked = true;
      if (m_receiver.drain(now) == MainQueue::Drain::BudgetSpent) ++m_budget_slices;
      // Leaves once nothing is queued, even if a wake is still pending. As worked is set, another
      // pass will look again.
      if (m_receiver.size() == 0) break;
    }
    // One job per pass, so whatever it sends to the main queue, and any frame it asks for, is
    // handled before the next job.
    if (Runnable job = m_dispatcher->pop_background()) {
      job.run();
      worked = true;
    }
    if (!worked) return;
  }
}

// The clock jumps in one step and the due work runs afterwards, at the new time. A task that arms
// itself again every 10 ms thus runs once in a 100 ms advance, not ten times.
void TestPlatform::advance_clock(Duration by) {
  m_clock->advance(by);
  run_until_idle();
}

void TestPlatform::run_until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Read before the work is run: a push that arrives after the queues were emptied changes the
    // count, so the wait below returns at once and does not miss it.
    const std::uint32_t seen = m_receiver.notifications().load(std::memory_order_acquire);
    run_until_idle();
    if (done()) return;
    // Rounded up, so that 0.4 ms left still waits 1 ms and does not count as expired. The limit is
    // real time; the test clock is not moved here. After a wait times out, the condition is tested
    // once more before giving up.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      veska::testing::require(std::unexpected("run_until gave up after " + std::to_string(limit.count()) +
                                              " ms of real time: the condition never held"));
    }
    (void)m_receiver.notifications().wait_for(seen, left);
  }
}

// --- TestPlatformWindow ---

namespace {
std::optional<Point> pointer_position(const PlatformInput& input) {
  return std::visit(
      [](const auto& event) -> std::optional<Point> {
        // Chosen at compile time for each event type. An event without a position leaves the last
        // mouse position as it was.
        if constexpr (requires { event.position; }) {
          return event.position;
        } else {
          return std::nullopt;
        }
      },
      input);
}
}  // namespace

TestPlatformWindow::TestPlatformWindow(WindowId id, const WindowOptions& options,
                                       std::shared_ptr<std::vector<TestPlatformWindow*>> registry,
                                       std::shared_ptr<bool> cursor_shown)
    : m_id(id),
      m_options(options),
      m_title(options.title),
      m_size{options.width, options.height},
      m_origin(options.origin.value_or(Point{})),
      m_restore{m_origin, m_size},
      m_visible(options.show),
      m_store(std::make_shared<FakeAtlasTextureStore>()),
      m_atlas(std::make_shared<TextureAtlas>(m_store)),
      m_registry(std::move(registry)),
      m_cursor_shown(std::move(cursor_shown)) {
  m_background = options.window_background;
  // The registry holds the bare address, so the window must stay where it is until its destructor
  // takes the entry out.
  m_registry->push_back(this);
}

TestPlatformWindow::~TestPlatformWindow() { std::erase(*m_registry, this); }


// Takes the callback out of its slot, runs it and puts it back. If the slot is filled again by the
// end, the callback stored a replacement, and that one is kept.
template <class C, class... A>
auto TestPlatformWindow::call(C& slot, A&&... args) {
  // A callback may close the window, destroying it: then nothing is put back.
  auto callback = std::move(slot);
  struct Restore {
    C& slot;
    C& callback;
    std::weak_ptr<bool> alive;
    ~Restore() {
      // The alive check must come first, because the slot is part of the window and cannot be read
      // once the window is gone. A destructor does this after the result is made, alike for void
      // and other return types.
      if (!alive.expired() && !slot) slot = std::move(callback);
    }
  } restore{slot, callback, m_alive};
  return callback(std::forward<A>(args)...);
}

std::optional<WindowControlArea> TestPlatformWindow::simulate_hit_test() {
  if (!m_hit_test) return std::nullopt;
  return call(m_hit_test);
}

void TestPlatformWindow::draw(const Scene& scene) {
  ++m_draws;
  // Only the address is kept, so the last scene can be read only while the caller's scene lives.
  m_last_scene = &scene;
  // As a renderer does after each frame: the atlas bounds its textures and
  // frees the tiles of pictures nobody holds.
  static_cast<TextureAtlas&>(*m_atlas).frame_drawn(scene);
}

void TestPlatformWindow::simulate_frame(bool force) {
  // Cleared before the callback, so that a request made during the frame counts for the next one.
  m_frame_requested = false;
  if (m_request_frame) call(m_request_frame, RequestFrameOptions{force});
}

DispatchEventResult TestPlatformWindow::simulate_input(const PlatformInput& input) {
  if (const std::optional<Point> at = pointer_position(input)) {
    // Set before the handler runs, so the handler already sees the new position.
    m_mouse = *at;
    // The pointer moved or left: it shows again.
    if (std::holds_alternative<MouseMoveEvent>(input) || std::holds_alternative<MouseExitEvent>(input)) {
      *m_cursor_shown = true;
    }
  }
  if (!m_input) return {};
  return call(m_input, input);
}

void TestPlatformWindow::simulate_resize(Size size, float scale_factor) {
  m_size = size;
  // Only a windowed size becomes the one to restore. A window of 800 by 600 that changes kind and
  // then grows to 1920 by 1080 still restores to 800 by 600.
  if (m_kind == WindowBoundsKind::Windowed) m_restore = bounds();
  m_scale = scale_factor;
  if (m_resize) call(m_resize, size, scale_factor);
}

// A window that loses focus shows the pointer again, and that flag is shared between the
// platform's windows.
void TestPlatformWindow::simulate_active(bool active) {
  m_active = active;
  if (!active) *m_cursor_shown = true;
  m_accessibility.set_window_focused(active);
  if (m_active_change) call(m_active_change, active);
}

void TestPlatformWindow::simulate_move(Point origin) {
  m_origin = origin;
  if (m_kind == WindowBoundsKind::Windowed) m_restore = bounds();
  if (m_moved) call(m_moved);
}

// Leaves size and restore bounds alone. Call it before simulate_resize when entering another kind,
// or the new size would replace the one to restore.
void TestPlatformWindow::simulate_window_kind(WindowBoundsKind kind) {
  m_kind = kind;
  if (m_moved) call(m_moved);
}

void TestPlatformWindow::simulate_appearance(WindowAppearance appearance) {
  m_appearance = appearance;
  if (m_appearance_changed) call(m_appearance_changed);
}

void TestPlatformWindow::simulate_minimized(bool minimized) {
  m_minimized = minimized;
  report_visibility();
}

// Showing also ends a minimized state; hiding leaves that flag alone. Activation is only counted
// here, and simulate_active is what makes the window active.
void TestPlatformWindow::set_visible(bool show, bool activate) {
  m_visible = show;
  if (show) m_minimized = false;
  if (show && activate) ++m_activations;
  report_visibility();
}

void TestPlatformWindow::on_visibility_change(Callback<void(bool)> callback) {
  // Watching starts now: only later changes are reported.
  m_visibility = std::move(callback);
  m_reported_hidden = is_hidden();
}

void TestPlatformWindow::report_visibility() {
  // Without a stored starting state nobody is watching yet. A change that leaves the hidden state
  // the same is not reported either.
  if (!m_reported_hidden || *m_reported_hidden == is_hidden()) return;
  // Updated before the call, so a change made inside the callback is compared with the new state.
  m_reported_hidden = is_hidden();
  if (m_visibility) call(m_visibility, *m_reported_hidden);
}

// False means that the should-close callback refused and the close callback did not run. Without a
// should-close callback the close goes ahead.
bool TestPlatformWindow::simulate_close() {
  if (m_should_close && !call(m_should_close)) return false;
  // The close callback is consumed, never put back; the window may be
  // destroyed by it.
  if (auto close = std::move(m_close)) close();
  return true;
}

}  // namespace veska::quirn
