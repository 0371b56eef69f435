// The cost of one entity update that emits an event to one subscriber and
// notifies, with its effects flushed. Target: under 1 µs per update.

#include <benchmark/benchmark.h>

#include <memory>

#include "veska/quirn/app.hpp"
#include "veska/quirn/test_platform.hpp"

namespace {

using namespace veska::quirn;

// Times an entity update that stores a value, emits an event and notifies, with one subscriber
// adding up the event values and one observer with an empty body. Each iteration runs 10,000
// updates, and entities and subscriptions are set up before the timed loop.
struct Changed {
  int value;
};

struct Source {
  int value = 0;
};

struct Sink {
  // One iteration adds 0 to 9,999, which is 49,995,000, so an int would overflow in the 43rd.
  long long total = 0;
  Subscription subscription;
};

constexpr int k_updates = 10'000;

void BM_UpdateNotifyFlush(benchmark::State& state) {
  auto platform = std::make_shared<TestPlatform>();
  auto app = App::create(platform);
  Entity<Source> source = app->new_entity<Source>([](Context<Source>&) { return Source{}; });
  Entity<Sink> sink = app->new_entity<Sink>([&](Context<Sink>& cx) {
    Sink self;
    self.subscription = cx.subscribe(
        source, [](Sink& me, const Entity<Source>&, const Changed& event, Context<Sink>&) { me.total += event.value; });
    return self;
  });
  Subscription observer = app->observe(source, [](const Entity<Source>&, App&) {});

  for (auto _ : state) {
    for (int i = 0; i < k_updates; ++i) {
      app->update_entity(source, [i](Source& s, Context<Source>& cx) {
        s.value = i;
        cx.emit(Changed{i});
        cx.notify();
      });
    }
  }
  benchmark::DoNotOptimize(sink.read(*app).total);
  state.SetItemsProcessed(state.iterations() * k_updates);
  // The inverted rate is seconds per update: 10,000 updates in 5 ms give 500n.
  state.counters["ns_per_update"] = benchmark::Counter(
      static_cast<double>(state.iterations() * k_updates), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_UpdateNotifyFlush)->Unit(benchmark::kMillisecond);

}  // namespace
