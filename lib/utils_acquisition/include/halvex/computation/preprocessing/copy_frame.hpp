#pragma once
#include <cstdint>
#include <string>

#include <pugixml.hpp>

#include <halvex/common/export.hpp>
#include <halvex/computation/preprocessing/preproc_operation.hpp>

namespace halvex::computation::preprocessing {
/// Copies the first frame under `from_id` into the first frame under `to_id` at (to_x_pos, to_y_pos): whole, or
/// cropped, one channel taken, resized, rotated and scaled in this order and converted to the destination's
/// element type (rounded to nearest, ties to even, saturated). Frames of other element types than uint8, uint16
/// and float are left alone. Reads its source only; writes only its target rectangle, and nothing on failure.
class HALVEX_EXPORT CopyFrame final : public IPreprocOperation {
public:
    /// Reads the attributes and the crop, rotate, resize and value_scale children of a copy_frame element.
    explicit CopyFrame(const pugi::xml_node& node);

    /// Throws exception_invalid_value for a missing source or destination, a rotation other than 0, 90, 180, 270
    /// or a target rectangle outside the destination, exception_invalid_argument with the matrix library's text
    /// for a crop, channel or resize it refuses.
    void apply(data_map& data) const override;
    std::string getName() const override;
    std::string toString() const override;

    const std::string& source_id() const noexcept { return from_id_; }
    const std::string& destination_id() const noexcept { return to_id_; }

private:
    template <typename S>
    void apply_src_specific(data_map& data, const data::IData& source) const;
    template <typename S, typename D>
    void apply_full_specific(const data::IData& source, const data::IData& destination) const;

    std::string from_id_;
    std::string to_id_;
    std::int32_t to_x_pos_ = 0;
    std::int32_t to_y_pos_ = 0;
    std::int32_t from_channel_ = 0;
    bool crop_ = false;
    bool resize_ = false;
    bool rotate_ = false;
    bool value_scale_ = false;
    std::int32_t crop_width_ = 0;
    std::int32_t crop_height_ = 0;
    std::int32_t crop_x_pos_ = 0;
    std::int32_t crop_y_pos_ = 0;
    std::int32_t resize_height_ = 0;
    std::int32_t resize_width_ = 0;
    double factor_ = 0.0;
    std::int32_t degrees_ = 0;
};
}  // namespace halvex::computation::preprocessing
