// The faults a kernel or its host code can hide on one thread order and one stream order, each next to its mended
// form: the stand-in must catch the first in every order and pass the second.
#include <cuda_runtime.h>

#include <cstdlib>
#include <numeric>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex_cuda/control.hpp>
#include <halvex_cuda/launch.hpp>

#include "test_support.hpp"

namespace {

using halvex_cuda::thread_order;
using halvex_cuda::testing::DeviceBuffer;

constexpr unsigned int n = 256;

std::vector<unsigned int> one_to_n()
{
    std::vector<unsigned int> values(n);
    std::iota(values.begin(), values.end(), 1u);
    return values;
}

unsigned int* upload(const std::vector<unsigned int>& host)
{
    unsigned int* device = nullptr;
    EXPECT_EQ(cudaMalloc(reinterpret_cast<void**>(&device), host.size() * sizeof(unsigned int)), cudaSuccess);
    EXPECT_EQ(cudaMemcpy(device, host.data(), host.size() * sizeof(unsigned int), cudaMemcpyHostToDevice), cudaSuccess);
    return device;
}

/// Each probe runs its faulty form (mended false) or its mended form and says whether the result is right.
bool lower_neighbour(bool mended)
{
    const auto in = one_to_n();
    unsigned int* device_in = upload(in);
    DeviceBuffer out(n);
    halvex_cuda::testing::launch_neighbour_sum(device_in, out.get(), n, mended, nullptr);
    const auto result = out.download();
    cudaFree(device_in);
    for (unsigned int t = 0; t < n; ++t) {
        if (result[t] != in[t] + (t > 0 ? in[t - 1] : 0u)) {
            return false;
        }
    }
    return true;
}

bool upper_neighbour(bool mended)
{
    const auto in = one_to_n();
    unsigned int* device_in = upload(in);
    DeviceBuffer out(n);
    halvex_cuda::testing::launch_upper_neighbour_sum(device_in, out.get(), n, mended, nullptr);
    const auto result = out.download();
    cudaFree(device_in);
    for (unsigned int t = 0; t < n; ++t) {
        if (result[t] != in[t] + (t + 1 < n ? in[t + 1] : 0u)) {
            return false;
        }
    }
    return true;
}

bool shared_counter(bool mended)
{
    DeviceBuffer out(1);
    halvex_cuda::testing::launch_count_threads(out.get(), n, mended, nullptr);
    return out.download()[0] == n;
}

bool static_counter_increment(bool mended)
{
    DeviceBuffer out(n);
    halvex_cuda::testing::launch_increment_counter(out.get(), n, false, mended, nullptr);
    return out.download() == std::vector<unsigned int>(n, 1u);
}

/// The static counter of a kernel built without the access records: the race check cannot see it, and says so.
bool unrecorded_counter_increment(bool mended)
{
    DeviceBuffer out(n);
    halvex_cuda::testing::launch_increment_counter_unrecorded(out.get(), n, mended, nullptr);
    return out.download() == std::vector<unsigned int>(n, 1u);
}

bool dynamic_counter_increment(bool mended)
{
    DeviceBuffer out(1);
    halvex_cuda::testing::launch_increment_counter(out.get(), n, true, mended, nullptr);
    return out.download()[0] == n;
}

bool cross_block_read(bool mended)
{
    constexpr unsigned int blocks = 8;
    DeviceBuffer data(blocks);
    DeviceBuffer out(blocks);
    halvex_cuda::testing::launch_read_previous_block(data.get(), out.get(), blocks, mended, nullptr);
    const auto result = out.download();
    for (unsigned int b = 0; b < blocks; ++b) {
        if (result[b] != b) {
            return false;
        }
    }
    return true;
}

/// A producer stream fills, a consumer stream adds one; the host waits for the whole device only.
bool event_wait_under_device_synchronize(bool mended)
{
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    return halvex_cuda::testing::run_producer_consumer(n, mended, halvex_cuda::testing::host_wait::whole_device) ==
           std::vector<unsigned int>(n, 42u);
}

bool host_pointer_in_struct(bool mended)
{
    std::vector<unsigned int> host(n, 0);
    DeviceBuffer device(n);
    const halvex_cuda::testing::fill_target target{mended ? device.get() : host.data(), n};
    halvex_cuda::testing::launch_fill_target(target, 7u, nullptr);
    if (cudaGetLastError() != cudaSuccess) {
        return false;
    }
    return device.download() == std::vector<unsigned int>(n, 7u) && host == std::vector<unsigned int>(n, 0u);
}

/// How the stand-in shows a faulty form.
enum class caught {
    stopped,      ///< it stops the process with a message
    noted,        ///< it runs on, with a message on standard error
    wrong_result  ///< the result is wrong
};

struct Probe {
    const char* name;
    bool (*run)(bool mended);
    const char* caught_as;  ///< the stand-in's message
    caught by = caught::stopped;
};

const Probe probes[] = {
    {"missing_barrier_before_lower_neighbour", lower_neighbour, "in the same barrier phase, with no barrier between"},
    {"missing_barrier_before_upper_neighbour", upper_neighbour, "in the same barrier phase, with no barrier between"},
    {"non_atomic_shared_counter", shared_counter, "in the same barrier phase, with no barrier between"},
    // counter++ by every thread, which the stand-in runs one after another, so that the count always comes out right.
    {"shared_counter_increment_without_barriers", static_counter_increment,
     "in the same barrier phase, with no barrier between"},
    {"shared_counter_increment_between_barriers", dynamic_counter_increment,
     "in the same barrier phase, with no barrier between"},
    // The same counter where the check sees no access: it must not pass as checked.
    {"shared_counter_increment_in_a_kernel_without_access_records", unrecorded_counter_increment,
     "no memory access recorded, so no race looked for", caught::noted},
    {"block_reading_another_blocks_output", cross_block_read, "in the same launch"},
    {"missing_event_wait_under_device_synchronize", event_wait_under_device_synchronize, nullptr, caught::wrong_result},
    {"host_pointer_in_a_struct_argument", host_pointer_in_struct, nullptr, caught::wrong_result},
};

struct ProbeInOrder {
    Probe probe;
    thread_order order;
};

void PrintTo(const ProbeInOrder& row, std::ostream* os)
{
    *os << row.probe.name;
}

class Probes : public ::testing::TestWithParam<ProbeInOrder> {
protected:
    void SetUp() override
    {
        halvex_cuda::set_thread_order(GetParam().order, 7);
        halvex_cuda::set_race_check(true);
    }
};

TEST_P(Probes, FaultIsCaught)
{
    const auto& probe = GetParam().probe;
    switch (probe.by) {
    case caught::stopped: EXPECT_DEATH(probe.run(false), probe.caught_as); break;
    case caught::noted:
        // In a process of its own, so that the note is that launch's, whatever ran before.
        EXPECT_EXIT(
            {
                probe.run(false);
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), probe.caught_as);
        break;
    case caught::wrong_result: EXPECT_FALSE(probe.run(false)); break;
    }
}

TEST_P(Probes, MendedFormPasses)
{
    EXPECT_TRUE(GetParam().probe.run(true));
}

std::vector<ProbeInOrder> every_probe_in_every_order()
{
    std::vector<ProbeInOrder> rows;
    for (const auto& probe : probes) {
        for (auto order : {thread_order::forward, thread_order::reverse, thread_order::shuffle}) {
            rows.push_back({probe, order});
        }
    }
    return rows;
}

std::string row_name(const ::testing::TestParamInfo<ProbeInOrder>& row)
{
    const char* const orders[] = {"forward", "reverse", "shuffle"};
    return std::string(row.param.probe.name) + "_" + orders[static_cast<int>(row.param.order)];
}

INSTANTIATE_TEST_SUITE_P(Table, Probes, ::testing::ValuesIn(every_probe_in_every_order()), row_name);

}  // namespace
