#pragma once
// The lattice calibration of a Delvane camera: per channel a triangle mesh that pairs points of the cube's image
// plane with points of the channel's sensor region. Records arrive as embedded chunks, so this header includes
// pugixml.
#include <string>
#include <vector>

#include <opencv2/core/matx.hpp>
#include <opencv2/core/types.hpp>
#include <pugixml.hpp>

#include <halvex/common/export.hpp>

namespace halvex::delvane_common {
/// A lattice calibration: its channel meshes and the size of the target plane. Immutable after construction.
class HALVEX_EXPORT latticeCalib {
public:
    /// One mesh vertex.
    struct MeshVertex {
        cv::Point2f target_point;  ///< column and row on the target plane (cube pixels)
        cv::Point2f roi_point;     ///< column and row inside the channel's region, from its top left corner
    };
    /// One physical channel.
    struct ChannelData {
        cv::Rect roi;                                ///< the channel's region on the sensor
        std::vector<MeshVertex> meshVertices;        ///< in document order
        std::vector<cv::Vec<int, 3>> meshTriangles;  ///< indices into meshVertices, unchecked here
    };
    /// The lattice parameters. A plain value.
    struct HALVEX_EXPORT data {
        std::vector<ChannelData> channels;  ///< the index is the channel number
        cv::Size target_roi;                ///< target plane in cube pixels; (0, 0) when not given

        data() = default;
        /// Reads the embedded chunk of the text node `chunk`. A document of another version leaves the record
        /// empty after a fatal log line. Throws exception_corrupted_calibration for a vertex of fewer than four
        /// numbers; chunk failures and malformed lists raise as load_encoded_via_file does.
        explicit data(const pugi::xml_node& chunk);
        /// Reads "latticeCalib.xml.gz" of `directory`; a missing file reads like a document of another version.
        explicit data(const std::string& directory);
        /// Writes "latticeCalib.xml.gz" into `directory`. Throws exception_filesystem when it cannot be opened.
        void save(const std::string& directory) const;
    };

    explicit latticeCalib(const data& record);

    const std::vector<ChannelData>& get_channels() const { return channels_; }
    cv::Size get_target_roi() const { return target_roi_; }

private:
    std::vector<ChannelData> channels_;
    cv::Size target_roi_;
};
}  // namespace halvex::delvane_common
