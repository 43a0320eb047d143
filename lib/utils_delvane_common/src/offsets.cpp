/*
 * Holds the registration offsets of a cube and a pan image and moves them between memory and the
 * items of a measurement. Loading looks up the first item under a caller-supplied key, checks its
 * type and, for some values, its shape, and leaves the default where the item does not fit. Saving
 * turns the values back into items, narrowing doubles to single precision. Equality and ordering
 * allow a tolerance, so values that changed slightly in that narrowing still compare as the same.
 * Whether an optional value is set matters in both, separately from what it contains.
 */
#include <halvex/delvane_common/offsets.hpp>

#include <cmath>

#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::delvane_common {
namespace {
// The zoom is compared in double precision against the single-precision tolerance widened; points are compared in
// single precision.
constexpr float tolerance = 0.001f;
constexpr double zoom_tolerance = static_cast<double>(tolerance);
constexpr double start_zoom = 1.0811;  // what stored measurements without a zoom item have always read as

using data::IGenericData;

// Returns null for an empty key, an unknown key, an empty item list or a first item of another
// type, so callers have one case to test. Later items under the key are ignored.
std::shared_ptr<const IGenericData> first_item(const data::Measurement& measurement, const std::string& key)
{
    if (key.empty())
        return nullptr;
    const auto found = measurement.getData().find(key);
    if (found == measurement.getData().end() || found->second.empty())
        return nullptr;
    return std::dynamic_pointer_cast<const IGenericData>(found->second.front());
}

// The elements of the first item under `key` when it holds 32-bit floats; empty otherwise.
std::optional<std::vector<float>> float_elements(const data::Measurement& measurement, const std::string& key,
                                                 std::shared_ptr<const IGenericData>* item_out = nullptr)
{
    const auto item = first_item(measurement, key);
    // Mutable and const float containers are distinct types, so both have to be tried before the
    // raw pointer may be read as floats.
    if (!item || (!dynamic_cast<const data::GenericData<const float>*>(item.get()) &&
                  !dynamic_cast<const data::GenericData<float>*>(item.get())))
        return std::nullopt;
    // An item of length 0 gives a null pointer and an empty range, hence an empty vector rather
    // than nullopt: "present but empty" stays distinct from "absent or not float".
    const auto* first = static_cast<const float*>(item->length() > 0 ? item->get_const_anonymous() : nullptr);
    // Written on success alone; after a failed lookup the caller's pointer still refers to the
    // previous item, so it must be used only together with a returned value.
    if (item_out != nullptr)
        *item_out = item;
    return std::vector<float>(first, first + item->length());
}

bool has_extents(const IGenericData& item, std::uint64_t columns, std::uint64_t channels)
{
    return item.getColumns() == columns && item.getChannels() == channels;
}

std::optional<cv::Mat> info_layer(const data::Measurement& measurement, const std::string& key)
{
    const auto item = first_item(measurement, key);
    if (!item)
        return std::nullopt;
    // A copy: the measurement may drop its item while these offsets live on.
    return item->getMatCopy();
}

// The tolerance applies to x and y separately and includes the limit. A NaN coordinate agrees with
// nothing, itself included.
bool points_agree(const cv::Point_<float>& a, const cv::Point_<float>& b)
{
    return std::abs(a.x - b.x) <= tolerance && std::abs(a.y - b.y) <= tolerance;
}

void add_item(data::Measurement& measurement, const std::string& key, std::shared_ptr<IGenericData> item)
{
    measurement.addDataElement(key, {std::move(item)});
}
}  // namespace

offsets::offsets(const std::optional<point_list>& cube_offsets, const std::optional<cv::Point_<float>>& pan_offset,
                 double zoom, bool is_factory, std::optional<double> pan_dist_zoom, double distance)
    : cube_offsets_(cube_offsets), pan_offset_(pan_offset), zoom_(zoom), distance_(distance), is_factory_(is_factory),
      pan_dist_zoom_(pan_dist_zoom)
{
}

// Builds the offsets from whatever the measurement offers. A null measurement leaves the start
// zoom and the other defaults; an absent or unsuitable item likewise leaves its own member
// untouched and does not stop the reading of the others.
offsets::offsets(const data::Measurement* measurement, const std::string& key1, const std::string& key2,
                 const std::string& key3, const std::string& key4, const std::string& key5, const std::string& key6,
                 const std::string& key7, const std::string& key8)
    : zoom_(start_zoom)
{
    if (measurement == nullptr)
        return;
    std::shared_ptr<const IGenericData> item;
    if (const auto values = float_elements(*measurement, key1, &item)) {
        // The list is set as soon as a float item exists. With other extents than two columns and
        // one channel it stays empty but set, which operator bool and the ordering treat
        // differently from an unset list.
        cube_offsets_.emplace();
        if (has_extents(*item, 2, 1)) {  // one row per channel: x, y
            for (std::size_t i = 0; i + 1 < values->size(); i += 2)
                cube_offsets_->emplace_back((*values)[i], (*values)[i + 1]);
        }
    }
    // A zoom is accepted just as a single 1 x 1 float, so a larger array stored under the key
    // leaves the start zoom in place.
    if (const auto values = float_elements(*measurement, key2, &item);
        values && values->size() == 1 && has_extents(*item, 1, 1))
        zoom_ = (*values)[0];
    // Here the count of two values decides and the shape does not matter, so a row and a column
    // are both accepted.
    if (const auto values = float_elements(*measurement, key3); values && values->size() == 2)
        pan_offset_ = cv::Point_<float>((*values)[0], (*values)[1]);
    // The flag is stored as 1.0 or 0.0; comparing with the midpoint reads it back without relying
    // on exact float equality.
    if (const auto values = float_elements(*measurement, key4); values && !values->empty())
        is_factory_ = (*values)[0] > 0.5f;
    if (const auto values = float_elements(*measurement, key5, &item);
        values && values->size() == 1 && has_extents(*item, 1, 1))
        pan_dist_zoom_ = (*values)[0];
    if (const auto values = float_elements(*measurement, key6); values && !values->empty())
        distance_ = (*values)[0];
    info_ = info_layer(*measurement, key7);
    pan_info_ = info_layer(*measurement, key8);
}

void offsets::saveToMeasurement(const std::shared_ptr<data::Measurement>& measurement, const std::string& key1,
                                const std::string& key2, const std::string& key3, const std::string& key4,
                                const std::string& key5, const std::string& key6, const std::string& key7,
                                const std::string& key8) const
{
    for (const auto* key : {&key1, &key2, &key3, &key4, &key6})
        measurement->del_Data(*key);
    // An optional value is written when it is set and its key is not empty, so a caller can leave
    // a value out by passing an empty key.
    if (cube_offsets_ && !key1.empty())
        add_item(*measurement, key1, data::genericdata_from_point_list(*cube_offsets_));
    if (pan_offset_ && !key3.empty())
        add_item(*measurement, key3, data::genericdata_from_point(*pan_offset_));
    if (pan_dist_zoom_ && !key5.empty())
        add_item(*measurement, key5, data::genericdata_from_scalar(static_cast<float>(*pan_dist_zoom_)));
    if (!key4.empty())
        add_item(*measurement, key4, data::genericdata_from_scalar(is_factory_ ? 1.0f : 0.0f));
    if (!key6.empty())
        add_item(*measurement, key6, data::genericdata_from_scalar(static_cast<float>(distance_)));
    if (info_ && !key7.empty())
        add_item(*measurement, key7, data::genericdata_from_mat(*info_, false));
    if (pan_info_ && !key8.empty())
        add_item(*measurement, key8, data::genericdata_from_mat(*pan_info_, false));
    // The zoom has no unset state, so it is written whenever a key is given, even if it is still
    // the start zoom.
    if (!key2.empty())
        add_item(*measurement, key2, data::genericdata_from_scalar(static_cast<float>(zoom_)));
}

bool offsets::operator==(const offsets& other) const
{
    // Zooms 1.0 and 1.0008 count as equal, 1.0 and 1.002 do not.
    if (std::abs(zoom_ - other.zoom_) > zoom_tolerance)
        return false;
    if (!cube_offsets_)
        return !other.cube_offsets_;
    if (!other.cube_offsets_)
        return false;
    if (pan_offset_.has_value() != other.pan_offset_.has_value())
        return false;
    if (pan_offset_ && !points_agree(*pan_offset_, *other.pan_offset_))
        return false;
    // Both lists are set from here on, as the earlier returns dealt with the unset cases. Points
    // are compared by position, so the same points in another order are unequal.
    const auto& mine = *cube_offsets_;
    const auto& theirs = *other.cube_offsets_;
    if (mine.size() != theirs.size())
        return false;
    for (std::size_t i = 0; i < mine.size(); ++i) {
        if (!points_agree(mine[i], theirs[i]))
            return false;
    }
    return true;
}

// True when channel offsets or a pan offset are set; a zoom, distance or info layer alone does not
// count.
offsets::operator bool() const
{
    return cube_offsets_.has_value() || pan_offset_.has_value();
}

// Orders by zoom, then by which optional values are set, then by the number of channel offsets,
// then by the points in turn, and last by the pan distance zoom. Differences within the tolerance
// pass the decision to the next criterion.
bool offsets::compare_less::compare(const offsets& a, const offsets& b)
{
    const double zoom_difference = a.zoom_ - b.zoom_;
    if (zoom_difference < -zoom_tolerance)
        return true;
    if (zoom_difference > zoom_tolerance)
        return false;
    // A set value sorts before an unset one. Once this check is passed, both lists are set or both
    // are unset, which is what makes dereferencing both further down valid.
    if (a.cube_offsets_.has_value() != b.cube_offsets_.has_value())
        return a.cube_offsets_.has_value();
    if (a.pan_dist_zoom_.has_value() != b.pan_dist_zoom_.has_value())
        return a.pan_dist_zoom_.has_value();
    if (a.pan_offset_.has_value() != b.pan_offset_.has_value())
        return a.pan_offset_.has_value();
    if (!a.cube_offsets_)
        return false;  // neither has channel offsets and nothing above told them apart: equivalent, not before
    const auto& first = *a.cube_offsets_;
    const auto& second = *b.cube_offsets_;
    if (first.size() != second.size())
        return first.size() < second.size();
    for (std::size_t i = 0; i < first.size(); ++i) {
        // x decides before y. For (1.0, 2.0) and (1.0005, 3.0) the x difference lies within the
        // tolerance, so y decides and the first point sorts before the second.
        const float dx = first[i].x - second[i].x;
        if (dx < -tolerance)
            return true;
        if (dx > tolerance)
            return false;
        const float dy = first[i].y - second[i].y;
        if (dy < -tolerance)
            return true;
        if (dy > tolerance)
            return false;
    }
    // The larger pan distance zoom sorts first, the reverse of the direction used for the zoom
    // above, and without a tolerance. Equal values give false, as a strict ordering requires.
    if (a.pan_dist_zoom_ && b.pan_dist_zoom_)
        return *a.pan_dist_zoom_ > *b.pan_dist_zoom_;
    return false;
}
}  // namespace halvex::delvane_common
