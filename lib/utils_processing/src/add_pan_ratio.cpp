/*
 * Builds a float image of the measurement's panchromatic image relative to the white's and
 * attaches it to the measurement. The constructor looks up both images by item name and picks the
 * pixel type that both sides carry, then hands the pair to the template, which checks the element
 * types and extents before computing. Every early exit leaves the measurement without a new item,
 * and those after the lookup of a white and a measurement pan are logged.
 */
#include "add_pan_ratio.hpp"

#include <cstdint>
#include <string>

#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::processing {
namespace {

const std::string where = "add_pan_ratio(..)";

// Null stands for both a missing item and one with an empty list, so callers need a single test.
// The pointer is not owning and stays usable only while the measurement keeps the element.
const data::IData* first_element(const data::Measurement& m, const std::string& name)
{
    const auto& items = m.getData();
    const auto item = items.find(name);
    return item == items.end() || item->second.empty() ? nullptr : item->second.front().get();
}

std::string extents(const std::uint64_t* size)
{
    return std::to_string(size[0]) + "/" + std::to_string(size[1]) + "/" + std::to_string(size[2]);
}

}  // namespace

add_pan_ratio::add_pan_ratio(const std::shared_ptr<data::Measurement>& measurement, const data::Measurement* white)
{
    if (white == nullptr) {
        log_debug(where + ": Failed to calculate pan_ratio data: no white");
        return;
    }
    const auto* white16 = first_element(*white, data::literals::pan_name16);
    const auto* white8 = first_element(*white, data::literals::pan_name);
    const auto* mesu16 = first_element(*measurement, data::literals::pan_name16);
    const auto* mesu8 = first_element(*measurement, data::literals::pan_name);
    // A measurement without any pan image is no failure here, so it returns without a log line.
    if (mesu16 == nullptr && mesu8 == nullptr) {
        return;
    }
    // Both sides must have the same type. A measurement with both items and a white with only the
    // 8-bit one falls through to the second branch; 16-bit only against 8-bit only ends in the log
    // line.
    if (mesu16 != nullptr && white16 != nullptr) {
        size_specific_calc<unsigned short>(mesu16, white16, measurement);
    } else if (mesu8 != nullptr && white8 != nullptr) {
        size_specific_calc<unsigned char>(mesu8, white8, measurement);
    } else {
        log_debug(where + ": Failed to calculate pan_ratio data: measurement and white data types do not match");
    }
}

template <class T>
void add_pan_ratio::size_specific_calc(const data::IData* measurement_image, const data::IData* white_image,
                                       const std::shared_ptr<data::Measurement>& measurement)
{
    using image_t = data::GenericData<const T>;
    // The item name does not prove the element type, so the cast checks it and gives null on a
    // mismatch.
    const auto* white = dynamic_cast<const image_t*>(white_image);
    if (white == nullptr) {
        log_warning(wformat(translate("{1}: Failed to obtain white's panchromatic image.")) % to_wstr_replacing(where),
                    "vurex_libs");
        return;
    }
    const auto* mesu = dynamic_cast<const image_t*>(measurement_image);
    if (mesu == nullptr) {
        log_warning(wformat(translate("{1}: Failed to obtain measurement's panchromatic image.")) %
                        to_wstr_replacing(where),
                    "vurex_libs");
        return;
    }
    const std::uint64_t* white_size = white->size();
    const std::uint64_t* mesu_size = mesu->size();
    // All three extents: images that differ only in channels would otherwise be read past the smaller one.
    if (white_size[0] != mesu_size[0] || white_size[1] != mesu_size[1] || white_size[2] != mesu_size[2]) {
        log_warning(wformat(translate("{1}: Failed due to mismatching sizes.")) % to_wstr_replacing(where),
                    "vurex_libs");
        log_debug(where + ": Failed due to mismatching sizes. Measurement: " + extents(mesu_size) +
                  " and white: " + extents(white_size));
        return;
    }
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    auto out = data::GenericData<float>::create(white_size, args, false, data::RowColumnChannel);
    const auto* numerator = static_cast<const T*>(mesu->memory()->get_const());
    const auto* denominator = static_cast<const T*>(white->memory()->get_const());
    auto* ratio = static_cast<float*>(out->memory()->get_mutable());
    const std::uint64_t n = white_size[0] * white_size[1] * white_size[2];
    // One flat index pairs the elements of both images, which is why the extents had to match.
    for (std::uint64_t i = 0; i < n; ++i) {
        // Converting before the division keeps the fraction: 500 over 2000 gives 0.25 and is
        // stored as 2500, where integer division would give 0.
        ratio[i] = static_cast<float>(numerator[i]) / static_cast<float>(denominator[i]) * 10000.0F;
    }
    measurement->addDataElement(data::literals::pan_ratio_name, {out->freeze()});
}

// The template body lives in this source file, so other units can link only against the two pixel
// types instantiated here.
template void add_pan_ratio::size_specific_calc<unsigned short>(const data::IData*, const data::IData*,
                                                                const std::shared_ptr<data::Measurement>&);
template void add_pan_ratio::size_specific_calc<unsigned char>(const data::IData*, const data::IData*,
                                                               const std::shared_ptr<data::Measurement>&);

}  // namespace halvex::processing
