#pragma once
// The dispersion of a Delvane camera: the centre wavelength each sensor pixel sees, stored as a map or as the filter
// model it derives from, with the sensor's bad pixels. Records arrive as embedded chunks, so this header includes
// pugixml.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::delvane_common {
/// The dispersion model of the Delvane line; its parameters travel as `data`.
class HALVEX_EXPORT dispersion {
public:
    /// The dispersion parameters with the bad-pixel list. A plain value; copies share the map's pixels.
    struct HALVEX_EXPORT data {
        std::uint8_t mapMode = 0;  ///< 1: the map is stored; 2: the filter model is stored and the map derived
        cv::Mat sensitivityData;   ///< centre wavelength (nm) per sensor pixel, 32-bit float once read
        std::vector<cv::Point_<float>> mid;              ///< per channel: sensor position of normal incidence
        std::vector<double> filter_wavelength;           ///< per channel: centre wavelength at normal incidence, nm
        std::vector<double> filter_index_of_refraction;  ///< per channel: effective refractive index
        double focal_length = 0.0;                       ///< in the length unit of sensor_res
        double sensor_res = 0.0;                         ///< pixel pitch, length per pixel
        cv::Size sensor_size;                            ///< size of the derived map
        std::vector<cv::Point3_<double>> bad_px_pos;     ///< kept and written back; no computation reads it

        data() = default;
        /// Reads the embedded dispersion chunk and, when given, the bad-pixel chunk. Throws
        /// exception_incompatible_version for a document of another version, exception_corrupted_data for a map
        /// mode other than 1 or 2; chunk failures raise as load_encoded_via_file does.
        data(const pugi::xml_node& dispersion_node, const std::optional<pugi::xml_node>& bad_pixel_node);
        /// Reads "dispersion.xml.gz" of `directory` and its "bad_px_pos.xml.gz" when there is one; throws as the
        /// chunk constructor does (a missing dispersion file has no version).
        explicit data(const std::string& directory);
        /// Writes "dispersion.xml.gz", "bad_px_pos.xml.gz" and its Base64 copy "bad_px_pos.xml.gz.b64" into
        /// `directory`. Throws exception_implementation_error for a map mode other than 1 or 2, after writing the
        /// version and map mode; exception_filesystem when a file cannot be opened.
        void save(const std::string& directory) const;
    };

private:
    struct pimpl;
};
}  // namespace halvex::delvane_common
