#pragma once
// add_pan_ratio: the "pan_ratio" item of a reflectance measurement, its panchromatic image over the white's.

#include <memory>

#include <halvex/data/fwd.hpp>

namespace halvex::processing {

/// The constructor does the work: stores measurement pan / white pan x 10000 (float) as "pan_ratio" when both carry
/// a panchromatic image of one type ("pan_16" preferred to "pan") and equal extents; otherwise logs why and stores
/// nothing. Throws only what allocation and data access throw.
class add_pan_ratio {
public:
    add_pan_ratio(const std::shared_ptr<data::Measurement>& measurement, const data::Measurement* white);

    /// One pixel type T (unsigned short or unsigned char).
    template <class T>
    static void size_specific_calc(const data::IData* measurement_image, const data::IData* white_image,
                                   const std::shared_ptr<data::Measurement>& measurement);
};

}  // namespace halvex::processing
