#pragma once
// The one header through which the Allied Vision driver reaches the VmbCPP API: our stand-in (platform/vmbcpp), or
// the vendor's API when VUREX_VMBCPP_SDK_DIR names it.
#include <cstdint>

#include <VmbCPP/VmbCPP.h>

namespace halvex::mods::vimba::sdk {

/// The one error the driver tells apart from the others.
inline constexpr int device_not_open = -5;

/// Bytes of image data in a delivered frame, so a short frame can be refused before it is read.
inline bool filled_size(const VmbCPP::Frame& frame, std::uint32_t& bytes)
{
#ifdef VUREX_VMBCPP_VENDOR
    VmbCPP::VmbUint32_t size = 0;
    const bool ok = frame.GetBufferSize(size) == VmbCPP::VmbErrorSuccess;
#else
    VmbCPP::VmbUint32_t size = 0;
    const bool ok = frame.GetFilledSize(size) == VmbCPP::VmbErrorSuccess;
#endif
    bytes = size;
    return ok;
}

}  // namespace halvex::mods::vimba::sdk
