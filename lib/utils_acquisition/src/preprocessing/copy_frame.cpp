/*
 * Copies one frame of a data map into a region of another, as described by an XML node. The
 * constructor reads the options; apply finds both frames and dispatches on the element type of the
 * source, then of the destination, to reach the routine that does the work. That routine crops,
 * picks a channel, resizes, rotates, scales and converts in this fixed order, whatever the order
 * of the XML elements, and then writes into the destination's own memory. Directives naming an
 * absent item throw, while frames of an unsupported type are skipped.
 */
#include <halvex/computation/preprocessing/copy_frame.hpp>

#include <sstream>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/property_readers.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::computation::preprocessing {
namespace {
using common::pugixml::evaluate_attribute;

// Being noreturn, it ends the caller's path: first_item relies on that when it uses `found` after
// its check.
[[noreturn]] void invalid_directive(const char* id)
{
    throw common::exception_invalid_value(translate(id), 1);
}

/// The first item of the list, when it is a writable, non-empty frame of T.
template <typename T>
const data::GenericData<T>* frame_of(const data::IData* item)
{
    // A null item passes through the cast as null, so callers need no check of their own.
    const auto* frame = dynamic_cast<const data::GenericData<T>*>(item);
    return frame != nullptr && static_cast<bool>(*frame) ? frame : nullptr;
}

/// Calls `visit` with a typed null pointer for the element type of `item` (uint8, uint16, float); false when
/// the item is none of them.
template <typename Visit>
bool dispatch(const data::IData* item, Visit&& visit)
{
    // The pointer carries only a type and must not be dereferenced; the callers recover the
    // element type with decltype.
    if (frame_of<unsigned char>(item) != nullptr) {
        visit(static_cast<unsigned char*>(nullptr));
    } else if (frame_of<unsigned short>(item) != nullptr) {
        visit(static_cast<unsigned short*>(nullptr));
    } else if (frame_of<float>(item) != nullptr) {
        visit(static_cast<float*>(nullptr));
    } else {
        return false;
    }
    return true;
}

const data::IData* first_item(const data_map& data, const std::string& id, const char* missing)
{
    const auto found = data.find(id);
    if (found == data.end()) {
        invalid_directive(missing);
    }
    // An empty list gives null, which dispatch rejects, so nothing is copied; only an id absent
    // from the map is an error.
    return found->second.empty() ? nullptr : found->second.front().get();
}
}  // namespace

CopyFrame::CopyFrame(const pugi::xml_node& node)
    : from_id_(evaluate_attribute<std::string>(node.attribute("from_id"), "")),
      to_id_(evaluate_attribute<std::string>(node.attribute("to_id"), "")),
      to_x_pos_(evaluate_attribute<int>(node.attribute("to_x_pos"), 0)),
      to_y_pos_(evaluate_attribute<int>(node.attribute("to_y_pos"), 0)),
      from_channel_(evaluate_attribute<int>(node.attribute("from_channel"), 0))
{
    // Each child element switches its step on; other element names are ignored. The members'
    // present values serve as fallbacks, so an absent attribute keeps its default, and for a
    // repeated element the later attributes win.
    for (const pugi::xml_node& child : node.children()) {
        const std::string name = child.name();
        if (name == "crop") {
            crop_ = true;
            crop_x_pos_ = evaluate_attribute<int>(child.attribute("x_pos"), crop_x_pos_);
            crop_y_pos_ = evaluate_attribute<int>(child.attribute("y_pos"), crop_y_pos_);
            crop_width_ = evaluate_attribute<int>(child.attribute("width"), crop_width_);
            crop_height_ = evaluate_attribute<int>(child.attribute("height"), crop_height_);
        } else if (name == "rotate") {
            rotate_ = true;
            degrees_ = evaluate_attribute<int>(child.attribute("degrees"), degrees_);
        } else if (name == "resize") {
            resize_ = true;
            resize_width_ = evaluate_attribute<int>(child.attribute("width"), resize_width_);
            resize_height_ = evaluate_attribute<int>(child.attribute("height"), resize_height_);
        } else if (name == "value_scale") {
            value_scale_ = true;
            factor_ = evaluate_attribute<double>(child.attribute("factor"), factor_);
        }
    }
}

// The first of two dispatches. Its result is not used, so a source that is neither uint8, uint16
// nor float leaves the data untouched, and the destination is then not even looked up.
void CopyFrame::apply(data_map& data) const
{
    const data::IData* source = first_item(
        data, from_id_,
        "Calibration preprocessor directive is invalid! Cannot find specified source data for frame copy!");
    try {
        dispatch(source,
                 [&](auto* typed) { apply_src_specific<std::remove_pointer_t<decltype(typed)>>(data, *source); });
    } catch (const cv::Exception& error) {
        // Turns OpenCV's failures, such as a crop reaching outside the source, into the project's
        // own exception; errors from invalid_directive pass through unchanged.
        throw common::exception_invalid_argument(std::string(error.what()), 1);
    }
}

template <typename S>
void CopyFrame::apply_src_specific(data_map& data, const data::IData& source) const
{
    const data::IData* destination = first_item(
        data, to_id_,
        "Calibration preprocessor directive is invalid! Cannot find specified destination data for frame copy!");
    // The second dispatch: three source types times three destination types give nine instances of
    // apply_full_specific.
    dispatch(destination, [&](auto* typed) {
        apply_full_specific<S, std::remove_pointer_t<decltype(typed)>>(source, *destination);
    });
}

template <typename S, typename D>
void CopyFrame::apply_full_specific(const data::IData& source_item, const data::IData& destination_item) const
{
    const auto& source_frame = dynamic_cast<const data::GenericData<S>&>(source_item);
    // Preprocessing owns the map's frames while it runs: the destination is written in place.
    auto& destination_frame = const_cast<data::GenericData<D>&>(
        dynamic_cast<const data::GenericData<D>&>(destination_item));
    const cv::Mat source = source_frame.to_mat_const();
    cv::Mat destination = destination_frame._getMatHeader();

    // When type and channel count agree and no step is asked for, a plain copy is enough.
    const bool processed = !std::is_same_v<S, D> || crop_ || resize_ || rotate_ || value_scale_ ||
                           source.channels() != destination.channels();
    if (!processed) {
        // OpenCV checks the rectangle itself and throws when it leaves the destination. Size and
        // type match the source here, so copyTo writes into the destination's memory instead of
        // allocating.
        cv::Mat target = destination(cv::Rect(to_x_pos_, to_y_pos_, source.cols, source.rows));
        source.copyTo(target);
        return;
    }
    // The crop is a view into the source, not a copy; the steps below write their results to new
    // matrices, so the source stays unchanged.
    cv::Mat work = crop_ ? source(cv::Rect(crop_x_pos_, crop_y_pos_, crop_width_, crop_height_)) : source;
    // from_channel_ matters only when the channel counts differ. The result has one channel, so a
    // destination with several then fails the type assertion further down.
    if (source.channels() != destination.channels()) {
        cv::Mat channel;
        cv::extractChannel(work, channel, from_channel_);
        work = channel;
    }
    // Width and height apply before the rotation: a resize to 200 by 100 followed by 90 degrees
    // fills an area 100 wide and 200 high.
    if (resize_) {
        cv::Mat resized;
        cv::resize(work, resized, cv::Size(resize_width_, resize_height_), 0.0, 0.0, cv::INTER_LINEAR);
        work = resized;
    }
    // 0 degrees is accepted and skipped; values such as -90 or 360 reach the default branch and
    // throw.
    if (rotate_ && degrees_ != 0) {
        cv::Mat rotated;
        switch (degrees_) {
        case 90: cv::rotate(work, rotated, cv::ROTATE_90_CLOCKWISE); break;
        case 180: cv::rotate(work, rotated, cv::ROTATE_180); break;
        case 270: cv::rotate(work, rotated, cv::ROTATE_90_COUNTERCLOCKWISE); break;
        default:
            invalid_directive(
                "Calibration preprocessor directive is invalid! Rotation only supported for 90, 180 or 270 degrees!");
        }
        work = rotated;
    }
    // Checked against the final size, after cropping, resizing and rotating. The 64-bit sum cannot
    // overflow: in a destination 640 wide, x 540 with 100 columns just fits, x 600 gives 700 and
    // throws.
    if (to_x_pos_ < 0 || to_y_pos_ < 0 || std::int64_t{to_x_pos_} + work.cols > destination.cols ||
        std::int64_t{to_y_pos_} + work.rows > destination.rows) {
        invalid_directive(
            "Calibration preprocessor directive is invalid! Destination for frame copy is out of bounds!");
    }
    const double factor = value_scale_ ? factor_ : 1.0;
    cv::Mat converted;
    // Scales and converts in one step, rounding and clamping for integer types: with a factor of
    // 0.0625 a 16-bit 4000 becomes 250 in 8 bits, while 5000 ends at 255.
    work.convertTo(converted, destination.depth(), factor);
    cv::Mat target = destination(cv::Rect(to_x_pos_, to_y_pos_, work.cols, work.rows));
    // copyTo would silently reallocate a target of another channel count instead of writing the destination.
    CV_Assert(converted.type() == target.type());
    converted.copyTo(target);
}

std::string CopyFrame::getName() const
{
    return "copy_frame";
}

// Lists only the steps switched on, in the order they are applied. The channel is always printed,
// even when equal channel counts leave it unused.
std::string CopyFrame::toString() const
{
    std::ostringstream text;
    text << "copy_frame"
         << "("
         << "From '" << from_id_ << "'[" << from_channel_ << "]; "
         << "To '" << to_id_ << "'; "
         << "At (" << to_x_pos_ << ", " << to_y_pos_ << ")"
         << "){ Processing options: ";
    if (crop_) {
        text << "Crop: (" << crop_x_pos_ << ", " << crop_y_pos_ << ")[" << crop_width_ << ", " << crop_height_ << "]; ";
    }
    if (resize_) {
        text << "Resize: [" << resize_width_ << ", " << resize_height_ << "]; ";
    }
    if (rotate_) {
        text << "Rotate: " << degrees_ << " Degrees; ";
    }
    if (value_scale_) {
        text << "Value Scale by: " << factor_ << "; ";
    }
    text << "}";
    return text.str();
}
}  // namespace halvex::computation::preprocessing
