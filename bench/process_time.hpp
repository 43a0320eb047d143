#pragma once
// Processor time of the whole process, all threads: on a busy machine a truer measure of the work than real time.
#include <ctime>

inline double process_seconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}
