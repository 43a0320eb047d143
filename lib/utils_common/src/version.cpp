#include <halvex/common/version.hpp>

#ifndef VUREX_BUILD_ID
#error "VUREX_BUILD_ID must be defined by the build"
#endif

namespace halvex::common::version {
const std::string build = VUREX_BUILD_ID;
const std::string compileyear = "2024";

std::string build_description()
{
    // The flags are part of the recorded text and stay as they are whatever this build's configuration.
    return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch) + " build: " + build +
           " flags: " + "RELEASE " + "GPU_CUDA ";
}
}  // namespace halvex::common::version
