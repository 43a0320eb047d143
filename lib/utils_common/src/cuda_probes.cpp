#include <halvex/common/cuda_probes.hpp>

#include <cstdint>
#include <optional>
#include <string>

#include <cuda_runtime.h>

#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/common/settings_keys.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/common/xml_property.hpp>

namespace halvex::common {
namespace cuda_probes_detail {
namespace {
// A device reporting this compute capability major is an emulation placeholder, not a usable GPU.
constexpr int unusable_major = 9999;
constexpr std::uint64_t stream_ordered_release_threshold_bytes = 2147483648ULL;  // 2 GiB

/// The device count, or 0 when the runtime cannot give it. A failing runtime leaves the count unwritten (no
/// driver: cudaErrorInsufficientDriver, no GPU: cudaErrorNoDevice), so only a successful call's count is read; the
/// failure is taken out of the last-error slot, where a later check of the caller's own CUDA work would find it.
int device_count()
{
    int count = 0;
    if (cudaGetDeviceCount(&count) != cudaSuccess) {
        (void)cudaGetLastError();
        return 0;
    }
    return count < 0 ? 0 : count;
}

std::optional<cudaDeviceProp> device_properties(int device)
{
    cudaDeviceProp properties{};
    if (cudaGetDeviceProperties(&properties, device) != cudaSuccess) {
        return std::nullopt;
    }
    return properties;
}

/// The forced mode of "force_gpu_mode", or nothing when the key or its value is absent.
std::optional<std::string> forced_gpu_mode()
{
    const settings_file& settings = settings_file::instance("");
    const pugixml::property_node property(settings.get_property(literals_settings_file::force_gpu_mode.id));
    const pugi::xml_attribute value = property.get_value_attribute();
    if (!value) {
        return std::nullopt;
    }
    return std::string(value.value());
}
}  // namespace
}  // namespace cuda_probes_detail

namespace detail {
bool _initCudaAvailable()
{
    const int count = cuda_probes_detail::device_count();
    int usable = 0;
    for (int device = 0; device < count; ++device) {
        const auto properties = cuda_probes_detail::device_properties(device);
        if (properties && properties->major != cuda_probes_detail::unusable_major) {
            ++usable;
        }
    }
    if (usable > 0) {
        log_info(translate("CUDA device(s) found."), "vurex_libs");
        return true;
    }
    log_info(translate("No CUDA device found."), "vurex_libs");
    return false;
}

bool _initCudaUse(bool verbose)
{
    if (!cudaAvailable()) {
        if (verbose) {
            log_info(translate("CUDA not available. Using fallback gpu mode 'host'."), "vurex_libs");
        }
        return false;
    }
    const std::optional<std::string> forced = cuda_probes_detail::forced_gpu_mode();
    const char* reason = nullptr;
    bool use = true;
    if (!forced) {
        reason = "Using default gpu mode 'cuda'.";
    } else if (*forced == "host") {
        reason = "Using forced gpu mode 'host'.";
        use = false;
    } else if (*forced == "cuda") {
        reason = "Using forced gpu mode 'cuda'.";
    } else {
        reason = "Unknown option for setting \"force_gpu_mode\". Using default gpu mode 'cuda'.";
    }
    if (verbose) {
        log_info(translate(reason), "vurex_libs");
    }
    return use;
}

bool _initCudaOverlap()
{
    const int count = cuda_probes_detail::device_count();
    for (int device = 0; device < count; ++device) {
        const auto properties = cuda_probes_detail::device_properties(device);
        // The overlap flag of older runtimes was "at least one copy engine"; more than one implies it.
        if (properties && properties->asyncEngineCount > 1) {
            return true;
        }
    }
    return false;
}

bool _initUnifiedAddressing()
{
    const int count = cuda_probes_detail::device_count();
    for (int device = 0; device < count; ++device) {
        const auto properties = cuda_probes_detail::device_properties(device);
        if (properties && properties->unifiedAddressing != 0) {
            return true;
        }
    }
    return false;
}
}  // namespace detail

bool cudaAvailable()
{
    static const bool available = detail::_initCudaAvailable();
    return available;
}

bool cudaUse(bool verbose)
{
    // A throwing first call leaves the static unbuilt, so the next call decides again.
    static const bool use = detail::_initCudaUse(verbose);
    return use;
}

bool cudaOverlap()
{
    static const bool overlap = detail::_initCudaOverlap();
    return overlap;
}

bool cudaUnifiedAddressing()
{
    static const bool unified = detail::_initUnifiedAddressing();
    return unified;
}

void cudaPrepare()
{
    if (!cudaAvailable()) {
        return;
    }
    cudaMemPool_t pool = nullptr;
    if (cudaDeviceGetDefaultMemPool(&pool, 0) != cudaSuccess) {
        return;
    }
    std::uint64_t threshold = cuda_probes_detail::stream_ordered_release_threshold_bytes;
    (void)cudaMemPoolSetAttribute(pool, cudaMemPoolAttrReleaseThreshold, &threshold);
}
}  // namespace halvex::common
