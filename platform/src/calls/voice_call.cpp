/*
 * Runs one call on its own worker thread and steers it through shared state. start() checks the
 * input, builds the status block and the channels, and moves them into the thread, where the
 * engine runs until it returns. Offers and answers travel to the worker through the command queue,
 * and events come back through EventSender. end() sets the shared stopped flag and gives up the
 * thread; release(), used by the destructor and move assignment, also joins it.
 */
#include "veska/platform/calls/voice_call.hpp"

#include <system_error>
#include <thread>

#include "veska/platform/calls/call_engine.hpp"
#include "veska/runtime/thread.hpp"

namespace veska::platform::calls {

bool EventSender::try_send(CallEvent event) {
  if (!m_channels || !m_channels->events_open.load(std::memory_order_acquire)) return false;
  {
    std::lock_guard lock(m_channels->put_lock);
    // Checked under put_lock, which end() holds while it sets stopped: once end() has returned, no
    // sender that carries the status can queue another event.
    if (m_status && m_status->stopped.load(std::memory_order_acquire)) return false;
    if (!m_channels->events.try_push(event)) return false;
  }
  m_channels->on_event->notify_one();
  return true;
}

CallEvents::~CallEvents() {
  if (m_channels) m_channels->events_open.store(false, std::memory_order_release);
}

void call_worker_main(CallWorkerInput input, std::shared_ptr<void> worker_token, const CallEngine& engine) {
  std::expected<void, std::string> result;
  try {
    // The engine works on input in place, so the report and the cleanup below can still use it.
    result = engine(input);
  } catch (const std::exception&) {
    // Nothing may leave the worker: an engine fault is a failed call.
    result = std::unexpected(std::string("Звонок завершён из-за ошибки WebRTC"));
  }
  // A stopped call ends quietly: its error is dropped. try_send() looks at stopped again under the
  // lock, which covers a stop that comes in between.
  if (!result && !input.status->stopped.load(std::memory_order_acquire)) {
    (void)input.events.try_send({CallEvent::Kind::Failed, std::move(result.error())});
  }
  // In this order: the server text, the block, the events' sender, the token.
  input.server_address.clear();
  input.status.reset();
  input.events = EventSender(nullptr);
  input.reaper.reset();
  worker_token.reset();
}

std::expected<VoiceCall, std::string> VoiceCall::start(std::optional<std::string> remote_offer,
                                                       std::string server_address,
                                                       std::optional<media::session::RelayConfig> relay,
                                                       std::optional<media::rtc::Address> peer_address,
                                                       CallEngine engine, std::shared_ptr<WorkerReaper> reaper) {
  // Refused before anything is built. A text of exactly the limit still passes, and a missing
  // offer is allowed.
  if (server_address.empty() || server_address.size() > k_max_server_address ||
      (remote_offer && remote_offer->size() > k_max_description)) {
    return std::unexpected(std::string("Некорректные параметры звонка"));
  }
  VoiceCall call;
  call.m_status = media::session::new_voice_audio_state();
  call.m_status->set_relay(std::move(relay));
  call.m_channels = std::make_shared<CallChannels>();
  call.m_events.emplace(call.m_channels);
  call.m_worker_token = std::make_shared<int>(0);
  if (!engine) engine = [](CallWorkerInput& worker) { return run_call_engine(worker); };
  CallWorkerInput input{std::move(remote_offer), std::move(server_address), peer_address, call.m_status,
                        CommandReceiver(call.m_channels), EventSender(call.m_channels, call.m_status),
                        std::move(reaper)};
  try {
    // Mutable, so that the captures can be moved on into call_worker_main(). The token is copied:
    // the handle and the worker hold one each.
    call.m_worker = std::thread([input = std::move(input), token = call.m_worker_token, engine = std::move(engine)]() mutable {
      runtime::name_current_thread("veska-voice");
      call_worker_main(std::move(input), std::move(token), engine);
    });
  } catch (const std::system_error&) {
    call.m_status->stopped = true;
    return std::unexpected(std::string("Не удалось запустить звук"));
  }
  return call;
}

VoiceCall& VoiceCall::operator=(VoiceCall&& other) noexcept {
  if (this != &other) {
    // The old worker must be joined first, since assigning over a joinable std::thread terminates
    // the program. This blocks until that worker returns.
    release();
    m_channels = std::move(other.m_channels);
    m_events = std::move(other.m_events);
    m_status = std::move(other.m_status);
    m_worker_token = std::move(other.m_worker_token);
    m_worker = std::move(other.m_worker);
  }
  return *this;
}

VoiceCall::~VoiceCall() { release(); }

void VoiceCall::release() {
  auto worker = end();
  if (worker.joinable()) worker.join();
}

// Does not wait for the worker: the caller must join the returned thread or pass it on. A second
// call finds the members empty and returns a thread that is not joinable.
std::thread VoiceCall::end() {
  if (m_status && m_channels) {
    std::lock_guard lock(m_channels->put_lock);
    m_status->stopped.store(true, std::memory_order_release);
  } else if (m_status) {
    m_status->stopped.store(true, std::memory_order_release);
  }
  m_status.reset();
  m_worker_token.reset();
  if (m_channels) m_channels->commands_open.store(false, std::memory_order_release);
  // The guard above is gone by now, so dropping the last reference cannot destroy a locked mutex.
  m_channels.reset();
  return std::move(m_worker);
}

std::expected<void, std::string> VoiceCall::apply_offer(std::string sdp) {
  if (sdp.size() > k_max_description) return std::unexpected(std::string("Слишком большое предложение звонка"));
  // A handle already ended, a finished worker and a refused push all give the same error.
  if (!m_channels || !worker_running() ||
      !m_channels->commands.try_push(CallCommand{CallCommand::Kind::Offer, std::move(sdp)})) {
    return std::unexpected(std::string("Звонок закрыт"));
  }
  return {};
}

std::expected<void, std::string> VoiceCall::apply_answer(std::string sdp) {
  if (sdp.size() > k_max_description) return std::unexpected(std::string("Слишком большой ответ звонка"));
  if (!m_channels || !worker_running() ||
      !m_channels->commands.try_push(CallCommand{CallCommand::Kind::Answer, std::move(sdp)})) {
    return std::unexpected(std::string("Звонок больше не ожидает ответа"));
  }
  return {};
}

void VoiceCall::update_relay(std::optional<media::session::RelayConfig> relay) {
  // Does nothing after end(), which drops the status.
  if (m_status) m_status->set_relay(std::move(relay));
}

}  // namespace veska::platform::calls
