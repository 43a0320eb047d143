#pragma once
// The RGB display's merge on the CPU: three one-channel float images into the red, green and blue of a picture.
#include <array>
#include <memory>

#include <halvex/data/types/generic_data.hpp>

namespace halvex::userplugin {
/// Channel c of every pixel of `rgb` from the value of the pixel in channels[c]: below 0 as 0, above 255 as 255,
/// NaN as 0, else truncated. Throws exception_xml_error "Input / output mismatch." for a channel image that is
/// missing or is not one channel of the picture's columns and rows.
void merge_channels_on_cpu(const std::array<std::shared_ptr<data::GenericData<float>>, 3>& channels,
                           data::GenericData<unsigned char>& rgb);
}  // namespace halvex::userplugin
