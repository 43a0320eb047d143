/*
 * Holds the process-wide state of a CUDA runtime that runs on the CPU, together with its error
 * reporting, address lookup and device queries. The first call to instance builds the state from
 * environment variables and keeps a snapshot that restore_configuration can bring back later.
 * Device queries pass through enter or enter_device where failures can be injected, then read the
 * shared state under its mutex and store errors with record. The last error and the selected
 * device belong to each thread, while settings, devices and regions are shared. Address lookups
 * use a separate shared lock on the region map.
 */
#include "runtime_state.hpp"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string_view>
#include <thread>
#include <utility>

namespace halvex_cuda::detail {
namespace {

// Set by record and enter, and cleared by cudaGetLastError. A failure on one thread is therefore
// not visible from another.
thread_local cudaError_t tls_last_error = cudaSuccess;
// Every thread starts on device 0. The value is checked when set, but the device count can shrink
// afterwards, so enter_device checks it again.
thread_local int tls_device = 0;

constexpr std::size_t mib = 1024 * 1024;

cudaDeviceProp make_default_properties() noexcept
{
    // Value initialization zeroes the fields that are not assigned below. The constructor may then
    // replace some of these defaults from the environment.
    cudaDeviceProp p{};
    std::snprintf(p.name, sizeof(p.name), "%s", "Halvex CPU stand-in device");
    p.totalGlobalMem = 8192 * mib;
    p.sharedMemPerBlock = 48 * 1024;
    p.sharedMemPerMultiprocessor = 100 * 1024;
    p.regsPerBlock = 65536;
    p.warpSize = 32;
    p.maxThreadsPerBlock = 1024;
    p.maxThreadsDim[0] = 1024;
    p.maxThreadsDim[1] = 1024;
    p.maxThreadsDim[2] = 64;
    p.maxGridSize[0] = 2147483647;
    p.maxGridSize[1] = 65535;
    p.maxGridSize[2] = 65535;
    p.major = 8;
    p.minor = 6;
    p.multiProcessorCount = 16;
    p.maxThreadsPerMultiProcessor = 1536;
    p.asyncEngineCount = 2;
    p.unifiedAddressing = 1;
    p.canMapHostMemory = 1;
    p.managedMemory = 1;
    p.concurrentManagedAccess = 1;
    p.memoryPoolsSupported = 1;
    p.integrated = 0;
    return p;
}

// Accepts text only if all of it is a number that fits T. Empty text, "12x", leading spaces and a
// leading plus sign all give nullopt.
template <class T>
std::optional<T> parse_number(std::string_view text) noexcept
{
    T value{};
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars succeeds on a numeric prefix, so the end pointer must be compared too; "12x"
    // stops at the x.
    if (ec != std::errc{} || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

/// Reads an environment variable as a number; reports and ignores a value that is not one.
template <class T>
std::optional<T> env_number(const char* name) noexcept
{
    const char* text = std::getenv(name);
    // An unset variable is normal and gives nullopt silently, so callers keep their default; only
    // a malformed value is reported.
    if (text == nullptr) {
        return std::nullopt;
    }
    auto value = parse_number<T>(text);
    if (!value) {
        report("%s: ignoring value that is not a number", name);
    }
    return value;
}

}  // namespace

// Configures all max_devices entries, even if fewer are exposed, so raising device_count later
// finds them ready. Order matters: total memory comes before free memory, and the overrides come
// before defaults and the snapshot.
runtime_state::runtime_state() : devices(max_devices)
{
    const cudaDeviceProp initial = make_default_properties();
    for (int i = 0; i < max_devices; ++i) {
        devices[i].properties = initial;
        devices[i].properties.pciDeviceID = i;
        devices[i].pool_handle.device = i;
    }
    if (const char* count = std::getenv("HALVEX_CUDA_DEVICE_COUNT")) {
        std::string_view text(count);
        // "fail" alone selects cudaErrorInsufficientDriver, and "fail:100" selects status 100. A
        // status of 0 or one that does not parse leaves the insufficient driver error in place,
        // since 0 would mean success.
        if (text.substr(0, 4) == "fail") {
            device_count_failure = cudaErrorInsufficientDriver;
            if (text.size() > 5 && text[4] == ':') {
                if (auto status = parse_number<int>(text.substr(5)); status && *status != 0) {
                    device_count_failure = static_cast<cudaError_t>(*status);
                }
            }
        } else if (auto n = parse_number<int>(text); n && *n >= 0 && *n <= max_devices) {
            device_count = *n;
        } else {
            report("HALVEX_CUDA_DEVICE_COUNT: ignoring value outside 0..%d", max_devices);
        }
    }
    if (const char* cc = std::getenv("HALVEX_CUDA_COMPUTE_CAPABILITY")) {
        std::string_view text(cc);
        // Without a dot, substr takes the whole text and the minor number is 0, so "9" means 9.0.
        // Both parts must parse before any device is changed.
        auto dot = text.find('.');
        auto major = parse_number<int>(text.substr(0, dot));
        auto minor = dot == std::string_view::npos ? std::optional<int>(0) : parse_number<int>(text.substr(dot + 1));
        if (major && minor) {
            for (auto& d : devices) {
                d.properties.major = *major;
                d.properties.minor = *minor;
            }
        } else {
            report("HALVEX_CUDA_COMPUTE_CAPABILITY: ignoring value that is not <major>.<minor>");
        }
    }
    // Writes one int property, chosen by member pointer, on all devices; an empty optional leaves
    // the defaults alone.
    auto set_all = [this](auto member, std::optional<int> value) {
        if (value) {
            for (auto& d : devices) {
                d.properties.*member = *value;
            }
        }
    };
    set_all(&cudaDeviceProp::asyncEngineCount, env_number<int>("HALVEX_CUDA_COPY_ENGINES"));
    set_all(&cudaDeviceProp::unifiedAddressing, env_number<int>("HALVEX_CUDA_UNIFIED_ADDRESSING"));
    if (auto total = env_number<std::size_t>("HALVEX_CUDA_MEMORY_MIB")) {
        for (auto& d : devices) {
            d.properties.totalGlobalMem = *total * mib;
        }
    }
    // Must follow the total memory setting, because the free amount is expressed as memory taken
    // by others. With 8192 MiB in total and 2048 free, foreign becomes 6144 MiB. The min stops a
    // free amount above the total from wrapping the unsigned subtraction; foreign is then 0.
    if (auto free_mib = env_number<std::size_t>("HALVEX_CUDA_FREE_MIB")) {
        for (auto& d : devices) {
            d.foreign = d.properties.totalGlobalMem - std::min(d.properties.totalGlobalMem, *free_mib * mib);
        }
    }
    if (const char* m = std::getenv("HALVEX_CUDA_STREAM_MODE")) {
        std::string_view text(m);
        // "eager" is accepted without a report and leaves the mode at its initial value, as does
        // an unset variable.
        if (text == "deferred") {
            mode = stream_mode::deferred;
        } else if (text != "eager") {
            report("HALVEX_CUDA_STREAM_MODE: ignoring value other than eager or deferred");
        }
    }
    if (const char* o = std::getenv("HALVEX_CUDA_THREAD_ORDER")) {
        std::string_view text(o);
        if (text == "reverse") {
            order = thread_order::reverse;
        } else if (text == "shuffle") {
            // A fresh seed every run explores more orders; it is printed so that a failing run can be repeated.
            order = thread_order::shuffle;
            // Two draws are combined to fill a 64-bit seed, as random_device yields an unsigned
            // int each time.
            order_seed = (static_cast<std::uint64_t>(std::random_device{}()) << 32) ^ std::random_device{}();
            report("threads and blocks run in order shuffle:%llu (HALVEX_CUDA_THREAD_ORDER=shuffle:%llu repeats it)",
                   static_cast<unsigned long long>(order_seed.load()),
                   static_cast<unsigned long long>(order_seed.load()));
        } else if (text.substr(0, 8) == "shuffle:" && parse_number<std::uint64_t>(text.substr(8))) {
            order = thread_order::shuffle;
            // The condition has already parsed the same text, so this dereference has a value. A
            // malformed seed fails the condition and ends in the report below.
            order_seed = *parse_number<std::uint64_t>(text.substr(8));
        } else if (text != "forward") {
            report("HALVEX_CUDA_THREAD_ORDER: ignoring value other than forward, reverse, shuffle or shuffle:<seed>");
        }
    }
    if (auto check = env_number<int>("HALVEX_CUDA_RACE_CHECK")) {
        race_check = *check != 0;
    }
    // hardware_concurrency may return 0 when the count is unknown; raising it to 1 keeps the
    // subtraction from wrapping. Eight hardware threads give 7 workers, 32 give 15, and one gives
    // none.
    unsigned int hardware = std::max(1u, std::thread::hardware_concurrency());
    worker_count = std::min(hardware - 1, 15u);
    // An explicit setting replaces the computed count and may exceed 15, up to 64; 0 is accepted
    // too.
    if (auto workers = env_number<unsigned int>("HALVEX_CUDA_WORKERS")) {
        worker_count = std::min(*workers, 64u);
    }
#if defined(__SANITIZE_ADDRESS__) || defined(VUREX_SANITIZE)
    fiber_stack_bytes = 512 * 1024;  // instrumented frames are several times larger
#else
    fiber_stack_bytes = 128 * 1024;
#endif
    if (auto kib = env_number<std::size_t>("HALVEX_CUDA_FIBER_STACK_KIB")) {
        // The bounds are inclusive and in KiB, so stacks run from 16 KiB to 64 MiB. A value
        // outside them leaves the build's default in place.
        if (*kib >= 16 && *kib <= 65536) {
            fiber_stack_bytes = *kib * 1024;
        } else {
            report("HALVEX_CUDA_FIBER_STACK_KIB: ignoring value outside 16..65536");
        }
    }
    // Copied after the overrides, so defaults includes values taken from the environment.
    defaults = devices[0].properties;
    fail_device_allocations = env_number<int>("HALVEX_CUDA_FAIL_ALLOCATIONS").value_or(0);
    fail_event_creations = env_number<int>("HALVEX_CUDA_FAIL_EVENT_CREATE").value_or(0);
    // Entries are separated by commas and have the form call=status or call=status:times.
    // "cudaSetDevice=101:2" makes the next two calls return status 101.
    if (const char* calls = std::getenv("HALVEX_CUDA_FAIL_CALL")) {
        std::string_view rest(calls);
        while (!rest.empty()) {
            auto comma = rest.find(',');
            std::string_view item = rest.substr(0, comma);
            // rest moves forward before any continue, so a bad entry cannot stall the loop. The
            // npos test is needed because npos + 1 wraps to 0 and would yield the same text again.
            rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
            auto eq = item.find('=');
            if (eq == std::string_view::npos) {
                report("HALVEX_CUDA_FAIL_CALL: ignoring entry without '='");
                continue;
            }
            std::string_view failure = item.substr(eq + 1);
            auto colon = failure.find(':');
            auto status = parse_number<int>(failure.substr(0, colon));
            // Without a count, -1 marks a failure that never runs out; enter decrements only
            // positive counts.
            auto times = colon == std::string_view::npos ? std::optional<int>(-1)
                                                         : parse_number<int>(failure.substr(colon + 1));
            // Status 0 is refused because callers treat it as success and would carry on as if
            // nothing had been injected.
            if (!status || *status == 0 || !times) {
                report("HALVEX_CUDA_FAIL_CALL: ignoring entry with an invalid status or count");
                continue;
            }
            // The key must equal the string the function passes to enter. A repeated name
            // overwrites the earlier entry.
            failing_calls[std::string(item.substr(0, eq))] = {static_cast<cudaError_t>(*status), *times};
            any_failing_call = true;
        }
    }
    // The snapshot comes last so that it holds the final settings. The worker count and fiber
    // stack size are not in it and so survive a restore unchanged.
    initial_.device_count = device_count;
    initial_.device_count_failure = device_count_failure;
    for (const auto& d : devices) {
        initial_.properties.push_back(d.properties);
        initial_.foreign.push_back(d.foreign);
    }
    initial_.fail_device_allocations = fail_device_allocations;
    initial_.fail_event_creations = fail_event_creations;
    initial_.failing_calls = failing_calls;
    initial_.mode = mode;
    initial_.order = order;
    initial_.order_seed = order_seed;
    initial_.race_check = race_check;
}

// Undoes later changes to the settings in the snapshot without reading the environment again. It
// leaves the regions and each thread's last error and selected device as they are.
void runtime_state::restore_configuration() noexcept
{
    device_count = initial_.device_count;
    device_count_failure = initial_.device_count_failure;
    for (int i = 0; i < max_devices; ++i) {
        devices[i].properties = initial_.properties[i];
        devices[i].foreign = initial_.foreign[i];
    }
    defaults = devices[0].properties;
    fail_device_allocations = initial_.fail_device_allocations;
    // This setting and event_creation_status have no environment variable, so they return to fixed
    // values rather than to the snapshot.
    fail_host_allocations = 0;
    fail_event_creations = initial_.fail_event_creations;
    event_creation_status = cudaErrorMemoryAllocation;
    failing_calls = initial_.failing_calls;
    // Must agree with the map, because enter skips the lookup while this flag is false.
    any_failing_call = !failing_calls.empty();
    mode = initial_.mode;
    order = initial_.order;
    order_seed = initial_.order_seed;
    race_check = initial_.race_check;
}

// The environment is read once, on the first call; initialization of a local static is
// thread-safe, so concurrent first callers get the same state.
runtime_state& runtime_state::instance() noexcept
{
    // Never destroyed: threads joined during static destruction may still call the runtime.
    static runtime_state* state = new runtime_state();
    return *state;
}

std::string order_text()
{
    auto& s = runtime_state::instance();
    switch (s.order.load()) {
    case thread_order::forward: return "forward";
    case thread_order::reverse: return "reverse";
    // Gives the form that HALVEX_CUDA_THREAD_ORDER accepts, so the text can be used to repeat the
    // order.
    case thread_order::shuffle: return "shuffle:" + std::to_string(s.order_seed.load());
    }
    return "forward";
}

// Returns its argument so that callers can write return record(...). Success does not clear an
// earlier error, which stays until cudaGetLastError takes it.
cudaError_t record(cudaError_t status) noexcept
{
    if (status != cudaSuccess) {
        tls_last_error = status;
    }
    return status;
}

// Decides whether this call has an injected failure. Any other status than success must be
// returned at once by the caller, and it is already stored as the last error.
cudaError_t enter(const char* call) noexcept
{
    auto& s = runtime_state::instance();
    // Keeps the usual case, with no failures configured, free of the mutex.
    if (!s.any_failing_call.load(std::memory_order_relaxed)) {
        return cudaSuccess;
    }
    std::scoped_lock lock(s.mutex);
    auto it = s.failing_calls.find(call);
    if (it == s.failing_calls.end() || it->second.remaining == 0) {
        return cudaSuccess;
    }
    // A count of 2 goes to 1 and then 0, after which the call succeeds again; a negative count is
    // left alone and fails every time.
    if (it->second.remaining > 0) {
        --it->second.remaining;
    }
    tls_last_error = it->second.status;
    return it->second.status;
}

// Adds to enter the checks that a usable device exists. An injected failure comes first, then a
// failing device count, then no devices, then a selected device that is out of range.
cudaError_t enter_device(const char* call) noexcept
{
    if (auto status = enter(call); status != cudaSuccess) {
        return status;
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    if (s.device_count_failure != cudaSuccess) {
        return record(s.device_count_failure);
    }
    if (s.device_count == 0) {
        return record(cudaErrorNoDevice);
    }
    if (tls_device >= s.device_count) {
        return record(cudaErrorInvalidDevice);
    }
    return cudaSuccess;
}

int current_device() noexcept
{
    return tls_device;
}

namespace {

/// The allocation below or at ptr whose first `reach` bytes (its size, with its end, or its capacity and guard)
/// hold ptr.
std::optional<region> find_reaching(const void* ptr, bool capacity) noexcept
{
    auto& s = runtime_state::instance();
    const auto p = reinterpret_cast<std::uintptr_t>(ptr);
    std::shared_lock lock(s.regions_mutex);
    // upper_bound finds the first key above p, so the entry before it is the last one starting at
    // or below p. If there is none, no allocation can hold the address.
    auto it = s.regions.upper_bound(p);
    if (it == s.regions.begin()) {
        return std::nullopt;
    }
    --it;
    const region& r = it->second;
    // The end itself counts when testing by size: for base 1000 and size 100, address 1100 is
    // found and 1101 is not. By capacity, the range runs through the guard bytes but excludes its
    // own end.
    if (capacity ? p >= r.base + r.capacity + guard_bytes : p > r.base + r.size) {
        return std::nullopt;
    }
    // Returned by value, so the caller can use it after the lock is released, though the map may
    // have changed by then.
    return r;
}

}  // namespace

std::optional<region> find_region(const void* ptr) noexcept
{
    return find_reaching(ptr, false);
}

// Also finds addresses past the requested size, in the spare capacity or the guard, which
// find_region would miss.
std::optional<region> find_block(const void* ptr) noexcept
{
    return find_reaching(ptr, true);
}

// Tells whether count bytes from ptr lie in memory of an allowed kind. Null is refused even for
// zero bytes, and an address in no known region is taken to be pageable host memory, whose length
// cannot be checked.
bool range_is(const void* ptr, std::size_t count, bool allow_device, bool allow_pinned, bool allow_managed,
              bool allow_pageable) noexcept
{
    if (ptr == nullptr) {
        return false;
    }
    auto r = find_region(ptr);
    if (!r) {
        return allow_pageable;
    }
    // A region whose free has been queued is refused although it is still in the map.
    if (r->free_queued) {
        return false;
    }
    const auto p = reinterpret_cast<std::uintptr_t>(ptr);
    // find_region guarantees that p is not past the end, so the subtraction cannot wrap, whereas p
    // + count could. With base 1000, size 100 and p at 1060, 40 bytes pass and 41 do not.
    if (count > r->base + r->size - p) {
        return false;
    }
    switch (r->kind) {
    case region_kind::device: return allow_device;
    case region_kind::pinned: return allow_pinned;
    case region_kind::managed: return allow_managed;
    }
    return false;
}

namespace {
/// Writes one line to stderr under the runtime's prefix; `kind` stands between the prefix and the text.
void write_line(const char* kind, const char* format, va_list args) noexcept
{
    // Longer text is cut to fit and still terminated. Formatting first lets the prefix, text and
    // newline go out in a single fprintf call.
    char line[512];
    std::vsnprintf(line, sizeof(line), format, args);
    std::fprintf(stderr, "halvex_cuda: %s%s\n", kind, line);
}
}  // namespace

// The runtime_state constructor calls this, so it must not use instance(): that would re-enter the
// static's initialization.
void report(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    write_line("", format, args);
    va_end(args);
}

void fatal(const char* format, ...) noexcept
{
    va_list args;
    va_start(args, format);
    write_line("fatal: ", format, args);
    va_end(args);
    std::fflush(stderr);
    // abort ends the process without running static destructors or atexit handlers.
    std::abort();
}

}  // namespace halvex_cuda::detail

using halvex_cuda::detail::record;
using halvex_cuda::detail::runtime_state;

// Returns this thread's error and resets it to cudaSuccess, so a second call in a row reports
// success.
cudaError_t cudaGetLastError() noexcept
{
    return std::exchange(halvex_cuda::detail::tls_last_error, cudaSuccess);
}

// Leaves the error in place for a later cudaGetLastError.
cudaError_t cudaPeekAtLastError() noexcept
{
    return halvex_cuda::detail::tls_last_error;
}

// Does not pass through enter, so HALVEX_CUDA_FAIL_CALL has no effect here. With an insufficient
// driver configured, the call itself succeeds and gives version 0.
cudaError_t cudaDriverGetVersion(int* version) noexcept
{
    if (version == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    *version = s.device_count_failure == cudaErrorInsufficientDriver ? 0 : 12020;
    return cudaSuccess;
}

cudaError_t cudaRuntimeGetVersion(int* version) noexcept
{
    if (version == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    *version = 12020;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceCount(int* count) noexcept
{
    // Checked before enter, so a null argument does not use up an injected failure.
    if (count == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    // The toolkit's runtime leaves the count unwritten when it fails, and has no successful count of 0: without a
    // driver it fails with cudaErrorInsufficientDriver, with a driver and no GPU with cudaErrorNoDevice.
    if (auto status = halvex_cuda::detail::enter("cudaGetDeviceCount"); status != cudaSuccess) {
        return status;
    }
    // Repeats the count checks instead of calling enter_device, which would also fail if this
    // thread's selected device were out of range.
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    if (s.device_count_failure != cudaSuccess) {
        return record(s.device_count_failure);
    }
    if (s.device_count == 0) {
        return record(cudaErrorNoDevice);
    }
    *count = s.device_count;
    return cudaSuccess;
}

cudaError_t cudaGetDeviceProperties(cudaDeviceProp* prop, int device) noexcept
{
    if (auto status = halvex_cuda::detail::enter("cudaGetDeviceProperties"); status != cudaSuccess) {
        return status;
    }
    if (prop == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    // The device number comes from the caller, so it must pass check_device before it is used as
    // an index.
    if (const auto status = s.check_device(device); status != cudaSuccess) {
        return record(status);
    }
    *prop = s.devices[device].properties;
    return cudaSuccess;
}

cudaError_t cudaSetDevice(int device) noexcept
{
    if (auto status = halvex_cuda::detail::enter("cudaSetDevice"); status != cudaSuccess) {
        return status;
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    if (const auto status = s.check_device(device); status != cudaSuccess) {
        return record(status);
    }
    // Reached only after the check, so a failed call keeps the previous selection. Other threads
    // are not affected.
    halvex_cuda::detail::tls_device = device;
    return cudaSuccess;
}

cudaError_t cudaGetDevice(int* device) noexcept
{
    // Because enter_device is used, the call fails rather than returning a selected device that is
    // no longer within the count.
    if (auto status = halvex_cuda::detail::enter_device("cudaGetDevice"); status != cudaSuccess) {
        return status;
    }
    if (device == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    *device = halvex_cuda::detail::tls_device;
    return cudaSuccess;
}

cudaError_t cudaMemGetInfo(std::size_t* free_bytes, std::size_t* total_bytes) noexcept
{
    if (auto status = halvex_cuda::detail::enter_device("cudaMemGetInfo"); status != cudaSuccess) {
        return status;
    }
    // Both pointers are required, and neither is written when the call fails.
    if (free_bytes == nullptr || total_bytes == nullptr) {
        return record(cudaErrorInvalidValue);
    }
    auto& s = runtime_state::instance();
    std::scoped_lock lock(s.mutex);
    const auto& d = s.devices[halvex_cuda::detail::current_device()];
    const std::size_t total = d.properties.totalGlobalMem;
    // Memory in use here and memory set aside as foreign both reduce the free amount. With 8192
    // MiB in total, 1024 in use and 6144 foreign, 1024 MiB are free; if the sum reaches the total,
    // the result is 0 instead of a wrapped value.
    const std::size_t taken = d.in_use + d.foreign;
    *total_bytes = total;
    *free_bytes = taken >= total ? 0 : total - taken;
    return cudaSuccess;
}

const char* cudaGetErrorName(cudaError_t error) noexcept
{
    // Without a default label, compilers can warn when an enumerator has no case. The return after
    // the switch handles other numbers, which can arise because injected statuses are cast from
    // plain integers.
    switch (error) {
    case cudaSuccess: return "cudaSuccess";
    case cudaErrorInvalidValue: return "cudaErrorInvalidValue";
    case cudaErrorMemoryAllocation: return "cudaErrorMemoryAllocation";
    case cudaErrorInitializationError: return "cudaErrorInitializationError";
    case cudaErrorCudartUnloading: return "cudaErrorCudartUnloading";
    case cudaErrorInvalidConfiguration: return "cudaErrorInvalidConfiguration";
    case cudaErrorInvalidMemcpyDirection: return "cudaErrorInvalidMemcpyDirection";
    case cudaErrorInvalidDeviceFunction: return "cudaErrorInvalidDeviceFunction";
    case cudaErrorInsufficientDriver: return "cudaErrorInsufficientDriver";
    case cudaErrorNoDevice: return "cudaErrorNoDevice";
    case cudaErrorInvalidDevice: return "cudaErrorInvalidDevice";
    case cudaErrorInvalidResourceHandle: return "cudaErrorInvalidResourceHandle";
    case cudaErrorNotReady: return "cudaErrorNotReady";
    case cudaErrorIllegalAddress: return "cudaErrorIllegalAddress";
    case cudaErrorLaunchFailure: return "cudaErrorLaunchFailure";
    case cudaErrorNotSupported: return "cudaErrorNotSupported";
    case cudaErrorUnknown: return "cudaErrorUnknown";
    }
    return "cudaErrorUnrecognized";
}

// Returns string literals, which stay valid for the whole run and must not be freed. A new error
// code needs a case here as well as in cudaGetErrorName.
const char* cudaGetErrorString(cudaError_t error) noexcept
{
    switch (error) {
    case cudaSuccess: return "no error";
    case cudaErrorInvalidValue: return "invalid argument";
    case cudaErrorMemoryAllocation: return "out of memory";
    case cudaErrorInitializationError: return "initialization error";
    case cudaErrorCudartUnloading: return "driver shutting down";
    case cudaErrorInvalidConfiguration: return "invalid configuration argument";
    case cudaErrorInvalidMemcpyDirection: return "invalid copy direction for memcpy";
    case cudaErrorInvalidDeviceFunction: return "invalid device function";
    case cudaErrorInsufficientDriver: return "CUDA driver version is insufficient for CUDA runtime version";
    case cudaErrorNoDevice: return "no CUDA-capable device is detected";
    case cudaErrorInvalidDevice: return "invalid device ordinal";
    case cudaErrorInvalidResourceHandle: return "invalid resource handle";
    case cudaErrorNotReady: return "device not ready";
    case cudaErrorIllegalAddress: return "an illegal memory access was encountered";
    case cudaErrorLaunchFailure: return "unspecified launch failure";
    case cudaErrorNotSupported: return "operation not supported";
    case cudaErrorUnknown: return "unknown error";
    }
    return "unrecognized error code";
}
