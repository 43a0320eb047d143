#pragma once
// The fast RGB display's colours on the CPU.
#include <halvex/data/types/generic_data.hpp>

namespace halvex::userplugin {
/// Colour c (0 red, 1 green, 2 blue) of every pixel of `result` is the mean of bands table[2c] to table[2c + 1] of
/// the input's pixel times 0.0255 (0 for a window that is inverted or reaches past the bands); then the picture is
/// scaled into bytes, rounded: by 255 over its brightest value when normalising, or when that value exceeds 255.
void fast_rgb_on_cpu(const data::GenericData<float>& input, data::GenericData<unsigned char>& result,
                     const unsigned int* table, bool normalization);
}  // namespace halvex::userplugin
