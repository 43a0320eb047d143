#include "channel_merge.hpp"

#include <algorithm>
#include <cstdint>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

#include "pixel_interleave.hpp"

namespace halvex::userplugin {
namespace {
/// v limited to 0 ... 255 (NaN as 0) and truncated; written without branches so the loop vectorises.
inline unsigned char to_channel(float v)
{
    const float low = v > 0.0F ? v : 0.0F;  // NaN fails the comparison: 0
    return static_cast<unsigned char>(static_cast<int>(low < 255.0F ? low : 255.0F));
}
}  // namespace

void merge_channels_on_cpu(const std::array<std::shared_ptr<data::GenericData<float>>, 3>& channels,
                           data::GenericData<unsigned char>& rgb)
{
    const std::uint64_t pixels = rgb.getColumns() * rgb.getRows();
    for (const auto& channel : channels) {
        // A value of another size (a single number, another resolution) would be read past.
        if (!channel || channel->getChannels() != 1 || channel->getColumns() != rgb.getColumns() ||
            channel->getRows() != rgb.getRows()) {
            throw common::exception_xml_error(translate("Input / output mismatch."), 1);
        }
    }
    auto* out = static_cast<unsigned char*>(rgb.memory()->get_mutable());
    const float* const planes[] = {static_cast<const float*>(channels[0]->memory()->get_const()),
                                   static_cast<const float*>(channels[1]->memory()->get_const()),
                                   static_cast<const float*>(channels[2]->memory()->get_const())};
    // In blocks: each channel converted where the arithmetic vectorises, then interleaved.
    unsigned char bytes[3][interleave_block];
    for (std::uint64_t start = 0; start < pixels; start += interleave_block) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(pixels - start, interleave_block));
        for (int c = 0; c < 3; ++c) {
            const float* values = planes[c] + start;
            for (std::size_t i = 0; i < count; ++i) {
                bytes[c][i] = to_channel(values[i]);
            }
        }
        interleave(bytes, count, out + 3 * start);
    }
}
}  // namespace halvex::userplugin
