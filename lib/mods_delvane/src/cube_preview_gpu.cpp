/*
 * Makes the 8-bit preview with GPU operations: one channel is extracted, scaled in place in its
 * own element type, and converted to 8 bits only if it is not already. Scaling comes before the
 * conversion so that values above 255 are brought into range first.
 */
#include "cube_preview_gpu.hpp"

#include <halvex/common/log.hpp>
#include <halvex/cuda/computation/convert_to.hpp>
#include <halvex/cuda/computation/extract_channel.hpp>
#include <halvex/cuda/computation/normalize.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::mods::delvane::detail {
std::shared_ptr<data::IGenericData> preview_from_cube_gpu(const std::shared_ptr<const data::IGenericData>& cube,
                                                          int channel, std::optional<float> normalise_factor)
{
    log_debug("Preview extracted from channel " + std::to_string(channel));
    auto extracted = cuda::computation::extractChannel(cube, static_cast<unsigned int>(channel), false);
    // At most one of the two casts succeeds; when both fail, the divisor falls to 10000, as for
    // float cubes.
    const bool eight_bit = dynamic_cast<const data::GenericData<unsigned char>*>(extracted.get()) != nullptr;
    const bool sixteen_bit = dynamic_cast<const data::GenericData<unsigned short>*>(extracted.get()) != nullptr;
    // The host's scales as target / divisor: 255 / 4080 is 1/16 exactly, 255 / 10000 the host's 0.0255; a
    // negative divisor stands for the channel's mean.
    float target = 255.0F;
    float divisor = eight_bit ? 255.0F : sixteen_bit ? 4080.0F : 10000.0F;
    if (normalise_factor) {
        // A factor of 0.5 gives a target of 127.5 for the channel's mean.
        target = 255.0F * *normalise_factor;
        divisor = -1.0F;
    }
    cuda::computation::normalizeInPlaceScaled(extracted, target, divisor, 255.0F);
    if (eight_bit)
        return extracted;
    // The factor is 1 because the scaling is already done. A 16-bit value of 2040 becomes 127.5
    // and ends as 127, where the host's rounding gives 128.
    return cuda::computation::convertTo<unsigned char>(extracted, 1.0F);
}
}  // namespace halvex::mods::delvane::detail
