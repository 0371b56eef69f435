// The runtime's spawn-and-await and channel round trip, next to the same work
// done with plain Asio (co_spawn, experimental::channel) in the same run.

#include <benchmark/benchmark.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/channel.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "veska/runtime/bounded.hpp"
#include "veska/runtime/runtime.hpp"

namespace {

namespace asio = boost::asio;
using veska::runtime::Async;
using veska::runtime::Bounded;
using veska::runtime::Runtime;
using veska::runtime::RuntimeOptions;

// Times two operations, each on the project's runtime and on plain Asio: starting a coroutine and
// awaiting its result, and sending an int to an echo coroutine and back. The runtime versions
// drive their loop through block_on with one or two workers, while the Asio versions run theirs on
// the benchmark's own thread. The benchmark state is iterated inside the coroutines, so creating
// the runtime, channels and echo coroutine stays out of the timing.
RuntimeOptions options(std::int64_t workers) {
  RuntimeOptions o;
  o.name = "veska-bench";
  o.workers = static_cast<std::size_t>(workers);
  return o;
}

Async<int> trivial() { co_return 1; }

Async<void> spawn_await_loop(Runtime* rt, benchmark::State* state) {
  for (auto _ : *state) {
    auto handle = rt->spawn(trivial());
    auto value = co_await veska::runtime::wait(handle);
    benchmark::DoNotOptimize(value);
  }
}

void BM_SpawnAwait(benchmark::State& state) {
  Runtime rt(options(state.range(0)));
  (void)rt.block_on(spawn_await_loop(&rt, &state));
}
// The argument is the worker count. Wall time is used because the main thread's CPU time would
// miss work done on other threads.
BENCHMARK(BM_SpawnAwait)->Arg(1)->Arg(2)->UseRealTime();

asio::awaitable<int> asio_trivial() { co_return 1; }

asio::awaitable<void> asio_spawn_await_loop(benchmark::State* state) {
  auto executor = co_await asio::this_coro::executor;
  for (auto _ : *state) {
    int value = co_await asio::co_spawn(executor, asio_trivial(), asio::use_awaitable);
    benchmark::DoNotOptimize(value);
  }
}

void BM_AsioCoSpawnAwait(benchmark::State& state) {
  asio::io_context io(1);
  asio::co_spawn(io, asio_spawn_await_loop(&state), asio::detached);
  io.run();
}
BENCHMARK(BM_AsioCoSpawnAwait)->UseRealTime();

// Takes both channel ends by value, so the coroutine's frame owns them. It ends when a receive
// yields no item or a send reports failure.
Async<void> echo(Bounded<int>::Receiver in, Bounded<int>::Sender out) {
  while (auto item = co_await veska::runtime::wait(in.recv())) {
    if (!co_await veska::runtime::wait(out.send(*item))) co_return;
  }
}

Async<void> ping_pong_loop(Runtime* rt, benchmark::State* state) {
  auto [to_echo, echo_in] = Bounded<int>::channel(1);
  auto [echo_out, from_echo] = Bounded<int>::channel(1);
  auto echoer = rt->spawn(echo(std::move(echo_in), std::move(echo_out)));
  int value = 0;
  for (auto _ : *state) {
    (void)co_await veska::runtime::wait(to_echo.send(value));
    value = *co_await veska::runtime::wait(from_echo.recv());
  }
  { auto close = std::move(to_echo); }
  (void)co_await veska::runtime::wait(echoer);
}

void BM_ChannelPingPong(benchmark::State& state) {
  Runtime rt(options(state.range(0)));
  (void)rt.block_on(ping_pong_loop(&rt, &state));
}
BENCHMARK(BM_ChannelPingPong)->Arg(1)->Arg(2)->UseRealTime();

using AsioChannel = asio::experimental::channel<void(boost::system::error_code, int)>;

// The endless loop is left only by an exception: use_awaitable throws when an operation on a
// closed channel fails, and detached discards that.
asio::awaitable<void> asio_echo(AsioChannel& in, AsioChannel& out) {
  for (;;) {
    int item = co_await in.async_receive(asio::use_awaitable);
    co_await out.async_send(boost::system::error_code{}, item, asio::use_awaitable);
  }
}

asio::awaitable<void> asio_ping_pong_loop(AsioChannel& to_echo, AsioChannel& from_echo, benchmark::State* state) {
  int value = 0;
  for (auto _ : *state) {
    co_await to_echo.async_send(boost::system::error_code{}, value, asio::use_awaitable);
    value = co_await from_echo.async_receive(asio::use_awaitable);
  }
  // Closing wakes the echo from its pending receive. Without it the echo would stay suspended and
  // io.run() would not return.
  to_echo.close();
  from_echo.close();
}

void BM_AsioChannelPingPong(benchmark::State& state) {
  asio::io_context io(1);
  // Both coroutines hold references to these locals, so they must outlive io.run().
  AsioChannel to_echo(io, 1);
  AsioChannel from_echo(io, 1);
  asio::co_spawn(io, asio_echo(to_echo, from_echo), asio::detached);
  asio::co_spawn(io, asio_ping_pong_loop(to_echo, from_echo, &state), asio::detached);
  io.run();
}
BENCHMARK(BM_AsioChannelPingPong)->UseRealTime();

}  // namespace
