#pragma once
// How nodes read numbers out of the texts of plug-in inputs.
#include <string_view>
#include <vector>

namespace halvex::userplugin {
/// The number at the start of `text`, read in the classic locale whatever the process's locale: leading white
/// space is skipped and anything after the number ignored. A text that does not begin with a number (the empty
/// text included) gives 0; one beyond the range of double the largest double of its sign.
double read_number(std::string_view text);

/// The float nearest to `value`, saturated at the largest finite float of its sign.
float saturated_float(double value);

/// The values of a spectrum text: items separated by ";", a final ";" adding none and the empty text giving
/// none. Each item is read by `read_number` and saturated to float, so an item without a number, also an empty or
/// blank one, gives 0 and the values after it stay at their positions.
std::vector<float> parse_spectrum(std::string_view text);
}  // namespace halvex::userplugin
