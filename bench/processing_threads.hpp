#pragma once
// How many processing threads the Delvane benchmarks use: VUREX_BENCH_PROCESSING_THREADS, else every core.
#include <algorithm>
#include <cstdlib>
#include <thread>

inline int processing_threads()
{
    if (const char* text = std::getenv("VUREX_BENCH_PROCESSING_THREADS"))
        return std::max(1, std::atoi(text));
    return static_cast<int>(std::max(1U, std::thread::hardware_concurrency()));
}
