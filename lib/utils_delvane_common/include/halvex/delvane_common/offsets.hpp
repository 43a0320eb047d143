#pragma once
// The geometry of one object distance: how far each channel and the pan image shift, the zoom, and the distance
// itself; kept in measurements as named data items.
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core/mat.hpp>
#include <opencv2/core/types.hpp>

#include <halvex/common/export.hpp>
#include <halvex/data/fwd.hpp>  // Measurement

namespace halvex::delvane_common {
/// A plain value. Two values compare equal within 0.001 in zoom and in every channel and pan offset; distance,
/// factory flag, pan distance zoom and info layers never take part. Concurrent const use is safe.
class HALVEX_EXPORT offsets {
public:
    using point_list = std::vector<cv::Point_<float>>;

    /// A strict order over offsets values, for ordered containers.
    struct HALVEX_EXPORT compare_less {
        static bool compare(const offsets& a, const offsets& b);
        bool operator()(const offsets& a, const offsets& b) const { return compare(a, b); }
    };

    /// Nothing present, zoom 1, distance -1 (infinitely far), not from the factory.
    offsets() = default;
    offsets(const std::optional<point_list>& cube_offsets, const std::optional<cv::Point_<float>>& pan_offset,
            double zoom, bool is_factory, std::optional<double> pan_dist_zoom, double distance);
    /// Reads the items named by `key1` to `key8` (channel offsets, zoom, pan offset, factory flag, pan distance
    /// zoom, distance, info layer, pan info layer) from `measurement`, which may be null. An absent, mistyped or
    /// misshaped item, or an empty key, leaves its field at the start value: nothing present, zoom 1.0811,
    /// distance -1, not from the factory. The info layers are copied out of the measurement.
    offsets(const ::halvex::data::Measurement* measurement, const std::string& key1, const std::string& key2,
            const std::string& key3, const std::string& key4, const std::string& key5, const std::string& key6,
            const std::string& key7, const std::string& key8);

    /// Stores the offsets under the keys (an empty key stores nothing). Items under keys 1, 2, 3, 4 and 6 are
    /// replaced or removed; those under keys 5, 7 and 8 stay when this value has nothing for them. An info layer
    /// of a type a data item cannot hold raises exception_cast_error.
    void saveToMeasurement(const std::shared_ptr<::halvex::data::Measurement>& measurement, const std::string& key1,
                           const std::string& key2, const std::string& key3, const std::string& key4,
                           const std::string& key5, const std::string& key6, const std::string& key7,
                           const std::string& key8) const;

    bool operator==(const offsets& other) const;
    bool operator!=(const offsets& other) const { return !(*this == other); }
    /// Whether channel offsets or a pan offset are present.
    explicit operator bool() const;

    const std::optional<point_list>& get_cube_offsets() const { return cube_offsets_; }
    const std::optional<cv::Point_<float>>& get_pan_offset() const { return pan_offset_; }
    double get_zoom() const { return zoom_; }
    double get_distance() const { return distance_; }
    bool is_distance_infinite() const { return distance_ < 0; }
    bool is_factory() const { return is_factory_; }
    const std::optional<double>& get_pan_dist_zoom() const { return pan_dist_zoom_; }
    const std::optional<cv::Mat>& get_info() const { return info_; }
    const std::optional<cv::Mat>& get_pan_info() const { return pan_info_; }
    void add_info(cv::Mat info) { info_ = std::move(info); }
    void add_pan_info(cv::Mat info) { pan_info_ = std::move(info); }

private:
    std::optional<point_list> cube_offsets_;
    std::optional<cv::Point_<float>> pan_offset_;
    double zoom_ = 1.0;
    double distance_ = -1.0;  // negative: infinitely far
    bool is_factory_ = false;
    std::optional<double> pan_dist_zoom_;
    std::optional<cv::Mat> info_;
    std::optional<cv::Mat> pan_info_;
};
}  // namespace halvex::delvane_common
