#include "channel_merge.hpp"

#include <cstdint>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::userplugin {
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
    for (std::size_t c = 0; c < channels.size(); ++c) {
        const auto* in = static_cast<const float*>(channels[c]->memory()->get_const());
        for (std::uint64_t i = 0; i < pixels; ++i) {
            const float v = in[i];
            out[3 * i + c] = v < 0.0F ? 0 : (v > 255.0F ? 255 : (v == v ? static_cast<unsigned char>(v) : 0));
        }
    }
}
}  // namespace halvex::userplugin
