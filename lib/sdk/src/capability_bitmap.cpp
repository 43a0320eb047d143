/*
 * Packs a set of operating mode capabilities into one integer by giving each listed capability a
 * fixed bit, its position in a constant table, so that C callers can test for it with a mask.
 */
#include "capability_bitmap.hpp"

#include <array>
#include <utility>

namespace halvex::sdk {

// The table index is the bit number: ACQUISITION_CAPTURE is bit 0 and
// PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE bit 25. Inserting or moving an entry shifts the bits of
// others, so a new capability belongs at the end, with the array size raised to match. A size
// larger than the list would pad it with zero-valued entries, which match a capability coded 0.
int capability2bitmap(const std::set<data::OperatingModeCapabilities::OperatingModeCapabilities>& capabilities) noexcept
{
    using namespace data::OperatingModeCapabilities;
    // Bit order follows the codes, except that the two distance capabilities come before the two spectral-radiance
    // reference capabilities; callers rely on these bit positions.
    static constexpr std::array<OperatingModeCapabilities, 26> bits{ACQUISITION_CAPTURE,
                                                                    ACQUISITION_TIMELAPSE,
                                                                    ACQUISITION_CONTINUOUS,
                                                                    ACQUISITION_SNAPSHOT,
                                                                    ACQUISITION_SETINTEGRATIONTIME,
                                                                    ACQUISITION_SETGAIN,
                                                                    ACQUISITION_AVERAGING,
                                                                    PROCESSING_SENSOR_RAW,
                                                                    PROCESSING_CUBE_RAW,
                                                                    PROCESSING_CUBE_REF,
                                                                    PROCESSING_CUBE_DARKSUBTRACT,
                                                                    PROCESSING_CUBE_FLATFIELDING,
                                                                    PROCESSING_CUBE_SPECTRALRADIANCE,
                                                                    PROCESSING_SAVE_FILE,
                                                                    PROCESSING_CLEAR_RAW,
                                                                    PROCESSING_CALC_LIVE,
                                                                    PROCESSING_AUTOEXPOSURE,
                                                                    PROCESSING_ORIENTATION,
                                                                    PROCESSING_SET_WHITE,
                                                                    PROCESSING_SET_DARK,
                                                                    PROCESSING_SET_SPRADCALIB,
                                                                    PROCESSING_SET_DISTANCECALIB,
                                                                    PROCESSING_SET_DISTANCE_VALUE,
                                                                    PROCESSING_USE_DARK_SPRADCALIB,
                                                                    PROCESSING_USE_WHITE_SPRADCALIB,
                                                                    PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE};
    // An empty set leaves this at 0.
    unsigned bitmap = 0;
    for (std::size_t bit = 0; bit < bits.size(); ++bit) {
        // With ACQUISITION_CAPTURE and ACQUISITION_SETGAIN in the set, bits 0 and 5 are raised and
        // the result is 1 + 32 = 33.
        if (capabilities.count(bits[bit]) != 0) {
            bitmap |= 1U << bit;
        }
    }
    // All 26 bits together give 67108863, which fits a 32-bit int, so the cast keeps the value
    // positive. A 32nd entry would reach bit 31, the sign bit.
    return static_cast<int>(bitmap);
}

}  // namespace halvex::sdk
