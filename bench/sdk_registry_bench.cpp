// Handle lookups in a registry of the C interface (locked_type over vault_mgr, copying the shared_ptr out) against
// a plain mutex-guarded std::map doing the same copy, from 1, 2 and 8 threads on one shared registry.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>

#include <benchmark/benchmark.h>

#include "registries.hpp"

namespace {
// Both benchmarks walk the handles 1 to entries in a cycle, each over its own function-local
// static registry, which is built once and shared by the threads. The walk relies on every handle
// in that range being present, so entries sets both the fill and the wrap.
constexpr std::int32_t entries = 1000;

halvex::sdk::vault_ref<std::shared_ptr<int>> make_registry()
{
    auto registry = halvex::sdk::vault<std::shared_ptr<int>>::make_shared();
    for (std::int32_t i = 0; i < entries; ++i) {
        halvex::sdk::store(registry, std::make_shared<int>(i));
    }
    return registry;
}

struct PlainMap {
    std::mutex mutex;  // guards items
    std::map<std::int32_t, std::shared_ptr<int>> items;
    PlainMap()
    {
        for (std::int32_t i = 1; i <= entries; ++i) {
            items.emplace(i, std::make_shared<int>(i - 1));
        }
    }
    // The shared_ptr is copied out before the lock is released, so its reference count rises under
    // the mutex; at throws for a handle outside 1 to entries.
    std::shared_ptr<int> get(std::int32_t handle)
    {
        std::scoped_lock lock(mutex);
        return items.at(handle);
    }
};

void registry_lookup_halvex(benchmark::State& state)
{
    static const auto registry = make_registry();
    // Staggers the threads by 97 handles: thread 0 starts at 1, thread 7 at 679 + 1 = 680.
    std::int32_t handle = 1 + static_cast<std::int32_t>(state.thread_index()) * 97 % entries;
    for (auto _ : state) {
        benchmark::DoNotOptimize(halvex::sdk::lookup(registry, handle));
        // Steps 999 to 1000, then 1000 back to 1, never reaching 0.
        handle = handle % entries + 1;
    }
}
BENCHMARK(registry_lookup_halvex)->Name("registry_lookup/halvex")->Threads(1)->Threads(2)->Threads(8)->UseRealTime();

void registry_lookup_baseline(benchmark::State& state)
{
    static PlainMap registry;
    std::int32_t handle = 1 + static_cast<std::int32_t>(state.thread_index()) * 97 % entries;
    for (auto _ : state) {
        benchmark::DoNotOptimize(registry.get(handle));
        handle = handle % entries + 1;
    }
}
// Real time includes waiting for the mutex, which CPU time would leave out.
BENCHMARK(registry_lookup_baseline)
    ->Name("registry_lookup/baseline")
    ->Threads(1)
    ->Threads(2)
    ->Threads(8)
    ->UseRealTime();
}  // namespace
