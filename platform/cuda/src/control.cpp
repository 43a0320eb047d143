/*
 * Changes and reads the process-wide runtime state that steers the devices: their number,
 * properties and free memory, the stream mode, thread order, race checking and injected failures.
 * Most fields are guarded by the state's mutex; mode, order, seed and race check are accessed
 * without it. Launches read device properties when submitted, but order, seed and race check only
 * when the grid runs, so a change also affects launches still queued.
 */
#include <halvex_cuda/control.hpp>

#include <algorithm>
#include <mutex>

#include "runtime_state.hpp"

namespace halvex_cuda {

using detail::runtime_state;

cudaDeviceProp default_device_properties() noexcept
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    return s.defaults;
}

void restore_configuration() noexcept
{
    auto& s = runtime_state::instance();
    {
        // The lock ends with this scope, before the runtime calls below; runtime functions such as
        // cudaLaunchKernel lock the same mutex themselves.
        std::scoped_lock lock(s.mutex);
        s.restore_configuration();
    }
    // The calling thread's own state as a fresh thread has it.
    (void)cudaSetDevice(0);
    (void)cudaGetLastError();
}

void set_device_count(int count) noexcept
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    s.device_count = std::clamp(count, 0, detail::max_devices);
    // Setting a count cancels an earlier set_device_count_failure, so the failure has to be set
    // after the count.
    s.device_count_failure = cudaSuccess;
}

void set_device_count_failure(cudaError_t status) noexcept
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    s.device_count_failure = status;
}

void set_device_properties(int device, const cudaDeviceProp& properties) noexcept
{
    if (device < 0 || device >= detail::max_devices) {
        return;
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    s.devices[device].properties = properties;
}

void set_stream_mode(stream_mode mode) noexcept
{
    runtime_state::instance().mode = mode;
}

stream_mode current_stream_mode() noexcept
{
    return runtime_state::instance().mode.load();
}

void set_thread_order(thread_order order, std::uint64_t seed) noexcept
{
    // The seed goes first because run_grid loads order before seed: a grid that sees the new order
    // then does not shuffle with the old seed.
    runtime_state::instance().order_seed = seed;
    runtime_state::instance().order = order;
}

void set_race_check(bool on) noexcept
{
    runtime_state::instance().race_check = on;
}

void set_free_memory(std::size_t free_bytes) noexcept
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    for (auto& d : s.devices) {
        const std::size_t total = d.properties.totalGlobalMem;
        const std::size_t available = total > d.in_use ? total - d.in_use : 0;
        // With 1000 bytes in total, 300 in use and 200 requested free, foreign becomes 500.
        // Requesting 900 gives 0, as only 700 are available.
        d.foreign = available - std::min(available, free_bytes);
    }
}

void fail_device_allocations(int count) noexcept
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    s.fail_device_allocations = std::max(count, 0);
}

void fail_host_allocations(int count) noexcept
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    s.fail_host_allocations = std::max(count, 0);
}

void fail_event_creation(int count, cudaError_t status) noexcept
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    s.fail_event_creations = std::max(count, 0);
    s.event_creation_status = status;
}

void fail_call(const std::string& call, cudaError_t status, int times)
{
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    s.failing_calls[call] = {status, times};
    s.any_failing_call = true;
}

std::size_t device_memory_in_use(int device) noexcept
{
    if (device < 0 || device >= detail::max_devices) {
        return 0;
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    return s.devices[device].in_use;
}

}  // namespace halvex_cuda
