// The routines every cube, preview and reference operation of a Delvane1 shares: offsets, reference cubes, cube
// storage with its flag counts, image items and the reference consistency test.
#include <cmath>
#include <cstdint>
#include <string>

#include <halvex/common/exception_handler.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_conversions.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/string_data.hpp>

#include "delvane1_pimpl.hpp"

namespace halvex::mods::delvane {
namespace {
namespace lit = data::literals;

// Info bits counted by assign_cube.
constexpr std::uint16_t over_illuminated_bits = 0x0003;
// Joins the four bits 0x0004, 0x0008, 0x0010 and 0x0020, which reference_arithmetic.hpp defines as
// white_flag, dark_flag, white_dark_flag and overflow_flag. A reference flag added there has to be
// added here too, or assign_cube will not count it.
constexpr std::uint16_t poor_reference_bits = 0x003c;

// Matches only buffers of const elements, so one whose elements are still writable is rejected. A
// null pointer gives false, because a dynamic_cast of null is null, and callers need no separate
// test.
bool is_cube_buffer(const data::IGenericData* buffer)
{
    return dynamic_cast<const data::GenericData<const unsigned char>*>(buffer) != nullptr ||
           dynamic_cast<const data::GenericData<const unsigned short>*>(buffer) != nullptr ||
           dynamic_cast<const data::GenericData<const float>*>(buffer) != nullptr;
}

// Looks at the first element stored under the name and gives null when the name is absent, its
// list is empty or the element has another type. The pointer is borrowed from the measurement and
// must not outlive the item there.
const data::ProcDataGen* proc_data(const data::Measurement& measurement, const std::string& name)
{
    const auto& items = measurement.getData();
    const auto found = items.find(name);
    if (found == items.end() || found->second.empty())
        return nullptr;
    return dynamic_cast<const data::ProcDataGen*>(found->second.front().get());
}

// Same lookup as proc_data for camera info, but a null measurement is accepted, so ref_consistency
// can pass on its arguments untested.
const data::CamDataInfo* cam_info(const data::Measurement* measurement, const std::string& name)
{
    if (measurement == nullptr)
        return nullptr;
    const auto& items = measurement->getData();
    const auto found = items.find(name);
    if (found == items.end() || found->second.empty())
        return nullptr;
    return dynamic_cast<const data::CamDataInfo*>(found->second.front().get());
}

void store_text(data::Measurement& target, const std::string& name, const std::string& text)
{
    target.addDataElement(name, {std::make_shared<const data::StringData>(text)});
}

// The exception text is the same for each cause; the log entry written just before the call is
// what tells them apart.
[[noreturn]] void throw_invalid_state()
{
    throw common::exception_invalid_state(translate("invalid state exception"), 1);
}
}  // namespace

// Tries three sources and returns the first that tests true: the distance measurement, then the
// offsets recorded in the target as used, then current_offsets. When none is usable the result
// itself tests false, so the caller has to check it.
delvane_common::offsets Delvane1::pimpl::getOffsets(const data::Measurement* distance,
                                                    const data::Measurement* target) const
{
    delvane_common::offsets result(distance, "DISTANCE_CHANNEL_OFFSETS", "DISTANCE_ZOOM", "DISTANCE_PAN_OFFSETS", "",
                                   "PAN_DIST_ZOOM", "DISTANCE_DATA", "OFFSETS_CUBE_INFO_LAYER",
                                   "OFFSETS_PAN_INFO_LAYER");
    if (!result)
        result = delvane_common::offsets(target, "DISTANCE_CHANNEL_OFFSETS_USED", "DISTANCE_ZOOM_USED",
                                         "DISTANCE_PAN_OFFSETS_USED", "", "PAN_DIST_ZOOM", "DISTANCE_DATA",
                                         "OFFSETS_CUBE_INFO_LAYER", "OFFSETS_PAN_INFO_LAYER");
    if (!result) {
        // The mutex guards current_offsets and is taken only when both measurements failed. The
        // value is copied under the lock, so the caller never holds a reference to the shared
        // state.
        std::scoped_lock lock(offsets_mutex);
        if (current_offsets)
            result = *current_offsets;
    }
    return result;
}

// Returns an empty reference_cube instead of throwing. A missing measurement or cube is silent,
// while a cube or info layer that is present but unreadable also logs a warning. Dimensions are
// not compared here; the launchers' check_shapes does that for the buffers it is given.
Delvane1::pimpl::reference_cube Delvane1::pimpl::load_cube(const data::Measurement* reference) const
{
    if (reference == nullptr)
        return {};
    const auto* proc = proc_data(*reference, lit::cube_name);
    if (proc == nullptr || !proc->cube())
        return {};
    auto buffer = proc->cube()->data();
    if (!is_cube_buffer(buffer.get())) {
        log_warning(translate("loaded cube has unknown format (Delvane1::load_cube)"), "vurex_libs");
        return {};
    }
    auto info = data::mat_from_measurement(borrowed(reference), lit::cube_info_name);
    if (!info) {
        log_warning(translate("loaded cube_info has unknown format (Delvane1::load_cube)"), "vurex_libs");
        return {};
    }
    return {std::move(buffer), *info};
}

// Stores the cube under `name`, then derives the flag texts from the info layer. The unnamed
// cube_size argument is ignored. Exceptions end in the handler below, so a failure while counting
// can leave the cube stored without its flags.
void Delvane1::pimpl::assign_cube(std::shared_ptr<data::Measurement>& target, const std::string& name,
                                  data::CaptureMode::CaptureMode mode, int bit_depth,
                                  std::shared_ptr<const data::IGenericData> cube, cube_size,
                                  std::shared_ptr<std::vector<unsigned int>> wavelengths, const cv::Mat& info) const
{
    try {
        // Built before the target is touched: if freeze or an allocation throws, the old flags and
        // the old cube are still in place.
        auto item = std::make_shared<const data::ProcDataGen>(
            std::make_shared<const data::Cube>(cube->freeze(), std::move(wavelengths), static_cast<std::uint8_t>(mode),
                                               static_cast<std::uint16_t>(bit_depth)));
        // Must run before the counts are stored, because the poor-reference flag is among the
        // names it deletes and a fresh count would be lost.
        remove_flags_on_cube_assignment(target);
        target->addDataElement(name, {item});

        // Counts pixels, not bits: a word adds at most one to each counter, whatever number of its
        // bits are set. For example 0x000D has bit 0x0001 and the reference bits 0x0004 and
        // 0x0008, so it adds one to over and one to poor.
        unsigned long over = 0;
        unsigned long poor = 0;
        for (int y = 0; y < info.rows; ++y) {
            // The row pointer is taken anew for each y, so padded rows are read correctly. The
            // elements must be single-channel 16-bit words, since ptr does not convert them; an
            // empty matrix leaves both counts at 0.
            const auto* row = info.ptr<std::uint16_t>(y);
            for (int x = 0; x < info.cols; ++x) {
                over += (row[x] & over_illuminated_bits) != 0 ? 1 : 0;
                poor += (row[x] & poor_reference_bits) != 0 ? 1 : 0;
            }
        }
        // Both counts share the limit max_over_illuminated, and a count equal to it stores
        // nothing. The stored text is the number of pixels.
        if (over > max_over_illuminated)
            store_text(*target, lit::overillumination_flag_name, std::to_string(over));
        if (poor > max_over_illuminated)
            store_text(*target, lit::poor_reference_flag_name, std::to_string(poor));
    } catch (...) {
        common::exception_handler("Assign cube.", common::level::error, false);
    }
}

// Drops texts that describe the cube being replaced. Anything stored under these names before
// assign_cube is lost, so flags meant for the new cube have to be stored after it.
void Delvane1::pimpl::remove_flags_on_cube_assignment(std::shared_ptr<data::Measurement>& target)
{
    for (const auto* name :
         {&lit::poor_reference_flag_name, &lit::err_inttime_flag_name_dark, &lit::err_temp_flag_name_dark,
          &lit::err_inttime_flag_name_whitedark, &lit::err_temp_flag_name_whitedark, &lit::err_inttime_flag_name_white,
          &lit::err_temp_flag_name_white, &lit::poor_white_balancing_data_name,
          &lit::poor_white_balancing_reference_name})
        target->del_Data(*name);
}

// Unlike load_cube this throws when no usable cube is found, so the result is never null. The
// caller gets no share in the ownership and must keep the measurement and its item alive while
// using the pointer.
const data::IGenericData* Delvane1::pimpl::get_measurement_raw_ptr(const data::Measurement& measurement,
                                                                   const std::string& name) const
{
    if (!measurement.has_tag(name)) {
        log_debug("Measurement has no tag '" + name + "'");
        throw_invalid_state();
    }
    const auto* proc = proc_data(measurement, name);
    if (proc == nullptr || !proc->cube()) {
        log_debug("Measurement (tag '" + name + "') failed to convert to ProcDataGen");
        throw_invalid_state();
    }
    const auto* buffer = proc->cube()->data().get();
    if (!is_cube_buffer(buffer)) {
        log_warning(translate("loaded cube has unknown format (Delvane1::get_measurement_raw_ptr)"), "vurex_libs");
        throw_invalid_state();
    }
    return buffer;
}

// Replaces the item under `name`. The old one is deleted before the type is tested, so after the
// exception for an unsupported type the name is gone.
void Delvane1::pimpl::store_as_image(const cv::Mat& image, std::shared_ptr<data::Measurement>& measurement,
                                     const std::string& name, bool not_persistent) const
{
    measurement->del_Data(name);
    std::shared_ptr<data::IGenericData> frozen;
    if (image.type() == CV_16UC1) {
        auto item = data::GenericData<unsigned short>::create(image, data::MemoryFactory::FactoryArgs{});
        // Set through the writable typed item, before freeze yields the object that is stored.
        item->persistent = !not_persistent;
        frozen = item->freeze();
    } else if (image.type() == CV_8UC1) {
        auto item = data::GenericData<unsigned char>::create(image, data::MemoryFactory::FactoryArgs{});
        item->persistent = !not_persistent;
        frozen = item->freeze();
    } else {
        throw common::exception_implementation_error(translate("Unknown image type in store_as_image"), 1);
    }
    measurement->addDataElement(name, {frozen});
}

// Returns whether the integration time differs, then whether the temperature differs. If camera
// info is missing on either side nothing can be compared and both are false, so false does not
// prove a match. A null target skips only the stored texts.
std::pair<bool, bool> Delvane1::pimpl::ref_consistency(data::Measurement* target, const data::Measurement* current,
                                                       const data::Measurement* reference, const std::string& label,
                                                       const std::string& integration_flag,
                                                       const std::string& temperature_flag) const
{
    const auto* now = cam_info(current, channel_id + "_info");
    const auto* then = cam_info(reference, channel_id + "_info");
    if (now == nullptr || then == nullptr)
        return {false, false};
    // Static, so the limits are read once, by the first call that finds camera info on both sides;
    // later changes to the settings have no effect in the running process.
    static const double max_rel_time_diff = common::settings_file::instance("").get("max_rel_time_diff", 0.01);
    static const double abs_temperature_diff = common::settings_file::instance("").get("abs_temperature_diff", 5.0);

    // A current integration time of 0 gives infinity or NaN: a mismatch either way.
    const double r = std::abs(now->integration_time_ms - then->integration_time_ms) / now->integration_time_ms;
    // With the default limit of 0.01, a current 10 ms against a reference of 10.05 ms gives 0.005
    // and passes, while 10.2 ms gives 0.02 and differs. The negated comparison makes NaN a
    // mismatch.
    const bool time_differs = !(r <= max_rel_time_diff);
    // The exchange lets one caller claim the pending warning, even with several threads. It is
    // evaluated only on a mismatch, so matching references do not use the warning up.
    if (time_differs && integration_warning_pending.exchange(false))
        log_warning(wformat(translate("{1}'s integration time differs from current measurement.")) %
                        to_wstr_replacing(label),
                    "vurex_libs");
    const double d = std::abs(now->temperature - then->temperature);
    // An absolute difference, unlike the relative one for time: exactly 5.0 still passes with the
    // default limit, and NaN counts as differing.
    const bool temperature_differs = !(d <= abs_temperature_diff);
    if (temperature_differs && temperature_warning_pending.exchange(false))
        log_warning(wformat(translate("{1}'s current temperature does not fit temperature when recording the dark.")) %
                        to_wstr_replacing(label),
                    "vurex_libs");
    // Independent of the pending warnings: each mismatching call marks its target, even when the
    // log message was already spent.
    if (time_differs && target != nullptr)
        store_text(*target, integration_flag,
                   "Measurement's integration time does not match " + label + "'s integration time");
    if (temperature_differs && target != nullptr)
        store_text(*target, temperature_flag,
                   "Device temperature at time of recording of this measurement does not fit the temperature of the "
                   "device when recording the " +
                       label + ".");
    return {time_differs, temperature_differs};
}
}  // namespace halvex::mods::delvane
