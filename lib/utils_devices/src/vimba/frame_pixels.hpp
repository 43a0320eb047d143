#pragma once
// The pixels of one delivered frame as an image of the library, by the frame's GenICam PFNC pixel format code:
// copied, unpacked or demosaiced in one pass into the memory processing uses.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <halvex/data/fwd.hpp>

namespace halvex::mods::vimba {

struct frame_image {
    std::shared_ptr<data::IData> image;
    std::string format_name;  ///< the name the camera information record carries
    int bit_depth = 0;        ///< 8 or 16
};

/// The image of a `width` x `height` frame whose `filled` bytes start at `bytes`. Bayer formats become 3 channels
/// (blue, green, red) with `bayer_correction`, else a 1-channel copy of the mosaic. Nothing for a code the driver
/// does not handle. Throws exception_corrupted_data when the frame holds fewer bytes than its format needs, so a
/// short frame is never read past its end.
std::optional<frame_image> convert_frame(std::uint32_t pfnc_code, std::uint32_t width, std::uint32_t height,
                                         const std::uint8_t* bytes, std::uint64_t filled, bool bayer_correction,
                                         bool force_no_fragment);

}  // namespace halvex::mods::vimba
