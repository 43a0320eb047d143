#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include <halvex/common/export.hpp>

namespace halvex::pansharpening {

/// Indices into `wavelengths` (ascending, distinct) picked by `selection`, a range selection of wavelengths in nm
/// ("all" and "full" mean 0 to 10000 nm). Each selected value picks its nearest wavelength (the lower index on a
/// tie), kept only when it lies within the lowest and highest selected value, or when one value is selected.
/// An empty text picks nothing. Throws what range_selection throws for a text it cannot parse.
HALVEX_EXPORT std::vector<std::uint32_t> parseSelection(const std::string& selection,
                                                        const std::vector<std::uint32_t>& wavelengths);

}  // namespace halvex::pansharpening
