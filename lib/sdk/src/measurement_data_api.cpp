// The data-item accessors of the C interface: one item of a measurement by its key, as text, image view, sensor
// information or GPS fix.

#include <vurex.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>
#include <halvex/data/types/string_data.hpp>

#include "c_text.hpp"
#include "call_frame.hpp"
#include "fragment_access.hpp"
#include "registries.hpp"

namespace {

using halvex::data::IData;
using halvex::data::IGenericData;
using halvex::data::Measurement;
using namespace halvex::sdk;

// Serves C calls that read one data item of a measurement by key. Each entry point runs inside
// call_frame, checks its arguments, looks up the measurement and takes the item's first element;
// dynamic_cast then decides whether that element fits the request. An absent key returns
// VUREX_STATUS_NOT_AVAILABLE, whereas an element of the wrong kind throws through this helper or a
// similar error. Text and scalar fields are written to the caller's memory, but image records only
// point into the item's storage.
[[noreturn]] void unsupported_buffer()
{
    throw halvex::common::exception_cast_error(halvex::translate("Unsupported buffer format."), 1);
}

/// The first element of the item `key`, kept alive by the returned measurement's item; nullopt when absent.
std::optional<std::shared_ptr<const IData>> first_element(const Measurement& measurement, const char* key)
{
    const auto& items = measurement.getData();
    const auto item = items.find(key);
    if (item == items.end()) {
        // An empty optional means no such key. It differs from an optional holding a null pointer,
        // which callers do not treat as absent.
        return std::nullopt;
    }
    // A key with an empty list gives an engaged optional with a null pointer. Every dynamic_cast
    // on that null fails, so the caller ends in the unsupported format error and not in
    // NOT_AVAILABLE.
    return item->second.empty() ? nullptr : item->second.front();
}

/// The text of a string item, or the file path a reference item names; nullopt for another kind.
std::optional<std::string> item_text(const IData* element)
{
    if (const auto* text = dynamic_cast<const halvex::data::StringData*>(element)) {
        return text->get_string();
    }
    if (const auto* ref = dynamic_cast<const halvex::data::MeasurementRefData*>(element)) {
        // The path is only composed, not checked on disk: folder "a" and name "b" give "b.qv3"
        // inside "a".
        return (std::filesystem::path(ref->get_folder()) / (ref->get_name() + ".qv3")).string();
    }
    if (const auto* ref = dynamic_cast<const halvex::data::SessionRefData*>(element)) {
        return (std::filesystem::path(ref->get_path()) / (ref->get_name() + ".qv3")).string();
    }
    return std::nullopt;
}

/// The record's int and 16-bit fields cannot carry every size a buffer may have; refuse rather than wrap around.
int c_int(std::uint64_t value)
{
    // 2147483647 still passes, 2147483648 throws. The comparison is made in 64 bits, before the
    // narrowing cast could change the value.
    if (value > static_cast<std::uint64_t>(INT_MAX)) {
        throw halvex::common::exception_invalid_value(
            halvex::translate("Data item exceeds the limits of the image record."), 1);
    }
    return static_cast<int>(value);
}

// A plain cast would turn 65536 channels into 0, so larger counts are refused.
std::uint16_t c_channels(std::uint64_t value)
{
    if (value > std::numeric_limits<std::uint16_t>::max()) {
        // Called for its exception alone: the 64-bit maximum is above INT_MAX, so c_int throws the
        // shared error here and the cast below is not reached.
        c_int(std::numeric_limits<std::uint64_t>::max());
    }
    return static_cast<std::uint16_t>(value);
}

/// Points `record` at the elements of `buffer` when they are of type T; false for another element type.
template <typename T>
bool fill_imbuf(const IGenericData& buffer, vurex_imbuffer_t& record, int format, const std::uint32_t* wavelengths)
{
    // The type test comes before the first write, so a mismatch leaves the record untouched for
    // the next candidate type.
    if (dynamic_cast<const halvex::data::GenericData<T>*>(&buffer) == nullptr) {
        return false;
    }
    const std::uint64_t* size = buffer.size();
    // The record's length is in bytes. A 16-bit buffer of 640 x 480 x 2 has 614400 elements and
    // gives 1228800.
    record.length = c_int(buffer.length() * sizeof(T));
    record.width = c_int(size[0]);
    record.height = c_int(size[1]);
    record.channels = c_channels(size[2]);
    // No elements are copied. The pointer is valid only as long as the buffer's own storage lives.
    record.raw = buffer.get_const_anonymous();
    record.bytes = static_cast<int>(sizeof(T));
    record.format = format;
    record.wavelength = wavelengths;
    return true;
}

bool fill_any_imbuf(const IGenericData& buffer, vurex_imbuffer_t& record, const std::uint32_t* wavelengths)
{
    // The || chain stops at the first element type that matches. An element type outside these
    // four, such as double, returns false and the caller raises the error.
    return fill_imbuf<unsigned char const>(buffer, record, VUREX_IMBUFFER_FORMAT_UINT8, wavelengths) ||
           fill_imbuf<unsigned short const>(buffer, record, VUREX_IMBUFFER_FORMAT_UINT16, wavelengths) ||
           fill_imbuf<unsigned int const>(buffer, record, VUREX_IMBUFFER_FORMAT_UINT32, wavelengths) ||
           fill_imbuf<float const>(buffer, record, VUREX_IMBUFFER_FORMAT_FLOAT, wavelengths);
}

void fill_image(const IData* element, vurex_imbuffer_t& record)
{
    if (const auto* buffer = dynamic_cast<const IGenericData*>(element)) {
        // A buffer with this flag is refused unless the allow_access_fragmented switch is on, even
        // when its element type is supported.
        if (buffer->get_forceNoFragment() && !allow_access_fragmented().load()) {
            unsupported_buffer();
        }
        if (!fill_any_imbuf(*buffer, record, nullptr)) {
            unsupported_buffer();
        }
        return;
    }
    // Processed data is not a buffer itself; its cube supplies both the elements and the
    // wavelength list.
    if (const auto* processed = dynamic_cast<const halvex::data::IProcData*>(element)) {
        const auto* cube = processed->get_const_cube();
        const auto& wavelengths = cube != nullptr ? cube->wavelengths_nm() : nullptr;
        // A caller reads one wavelength per channel: a shorter list is not handed out.
        const bool per_channel = cube != nullptr && cube->data() && wavelengths && !wavelengths->empty() &&
                                 wavelengths->size() >= cube->data()->size()[2];
        // A missing or short wavelength list does not refuse the image. With 10 channels and 8
        // wavelengths the elements are still delivered and the wavelength pointer is null. The
        // null checks come first because the fill dereferences cube->data().
        if (cube == nullptr || !cube->data() ||
            !fill_any_imbuf(*cube->data(), record, per_channel ? wavelengths->data() : nullptr)) {
            throw halvex::common::exception_cast_error(halvex::translate("Unsupported cube buffer format."), 1);
        }
        return;
    }
    // A point spectrum is presented as a single pixel with one channel per value: 256 values give
    // width 1, height 1, 256 channels and 1024 bytes.
    if (const auto* spectrum = dynamic_cast<const halvex::data::PointSpectrumData*>(element)) {
        const auto& values = spectrum->get_values();
        record.raw = values.data();
        record.bytes = static_cast<int>(sizeof(float));
        record.length = c_int(values.size() * sizeof(float));
        record.width = 1;
        record.height = 1;
        record.channels = c_channels(values.size());
        record.format = VUREX_IMBUFFER_FORMAT_FLOAT;
        record.wavelength = spectrum->get_wavelengths().data();
        return;
    }
    // Reached by a null element and by any kind not handled above.
    unsupported_buffer();
}

}  // namespace

extern "C" {

int vurex_measurement_get_data_string(int i_mesu, const char* i_key, uint64_t i_length, char* o_buffer) noexcept
{
    return call_frame("vurex_measurement_get_data_string", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(i_key, "i_key");
        frame.require(o_buffer, "o_buffer");
        const auto measurement = lookup(_mesuVault, i_mesu);
        const auto element = first_element(*measurement, i_key);
        if (!element) {
            return frame.keep_message(VUREX_STATUS_NOT_AVAILABLE);
        }
        // Zeroing the whole buffer first supplies the terminator when there is room: "abc" in 4
        // bytes ends in a zero, in 3 bytes it does not. An item that is not text leaves the buffer
        // zeroed, while an absent key leaves it unchanged.
        std::memset(o_buffer, 0, i_length);
        const auto text = item_text(element->get());
        if (!text) {
            unsupported_buffer();
        }
        // Like strncpy: a buffer no longer than the text receives it without terminator.
        std::memcpy(o_buffer, text->data(), std::min<std::uint64_t>(i_length, text->size()));
        return VUREX_STATUS_OK;
    });
}

// Reports the buffer size that vurex_measurement_get_data_string needs for a terminated text, so
// "abc" gives 4. Both use item_text, which keeps size and content consistent for reference paths
// too.
int vurex_measurement_get_data_string_length(int i_mesu, const char* i_key, uint64_t* o_length) noexcept
{
    return call_frame("vurex_measurement_get_data_string_length", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(i_key, "i_key");
        frame.require(o_length, "o_length");
        const auto measurement = lookup(_mesuVault, i_mesu);
        const auto element = first_element(*measurement, i_key);
        if (!element) {
            return frame.keep_message(VUREX_STATUS_NOT_AVAILABLE);
        }
        const auto text = item_text(element->get());
        if (!text) {
            unsupported_buffer();
        }
        *o_length = text->size() + 1;
        return VUREX_STATUS_OK;
    });
}

// The local pointers to measurement and element end with the call, so the raw and wavelength
// pointers handed out stay usable only while something else keeps the item alive.
int vurex_measurement_get_data_image(int i_mesu, const char* i_key, vurex_imbuffer_t* o_image) noexcept
{
    return call_frame("vurex_measurement_get_data_image", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(i_key, "i_key");
        frame.require(o_image, "o_image");
        const auto measurement = lookup(_mesuVault, i_mesu);
        const auto element = first_element(*measurement, i_key);
        if (!element) {
            return frame.keep_message(VUREX_STATUS_NOT_AVAILABLE);
        }
        // Filled in a copy so that a refused item leaves the caller's record as it was.
        vurex_imbuffer_t record{};
        // Throws for a refused item, which skips the assignment below.
        fill_image(element->get(), record);
        *o_image = record;
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_get_data_sensor_info(int i_mesu, const char* i_key, vurex_sensor_info_t* o_info) noexcept
{
    return call_frame("vurex_measurement_get_data_sensor_info", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(i_key, "i_key");
        frame.require(o_info, "o_info");
        const auto measurement = lookup(_mesuVault, i_mesu);
        const auto element = first_element(*measurement, i_key);
        if (!element) {
            return frame.keep_message(VUREX_STATUS_NOT_AVAILABLE);
        }
        // The kind is settled before the first field is written, so a wrong or null element leaves
        // the caller's record unchanged.
        const auto* info = dynamic_cast<const halvex::data::CamDataInfo*>(element->get());
        if (info == nullptr) {
            unsupported_buffer();
        }
        o_info->averages = info->averaged_frames;
        o_info->temperature = info->temperature;
        o_info->gain = info->gain;
        // count() drops the time unit, so to_c_milliseconds must match the tick length of
        // capture_time. A changed clock type would still compile and give wrong times.
        o_info->timestamp = to_c_milliseconds(info->capture_time.time_since_epoch().count());
        o_info->width = static_cast<int>(info->width);
        o_info->height = static_cast<int>(info->height);
        o_info->frame_id = info->frame_id;
        copy_c_text(o_info->pixel_format, info->pixel_format);
        o_info->binning = info->binning ? 1 : 0;
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_get_data_gps(int i_mesu, const char* i_key, vurex_gps_t* o_gps) noexcept
{
    return call_frame("vurex_measurement_get_data_gps", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(i_key, "i_key");
        frame.require(o_gps, "o_gps");
        const auto measurement = lookup(_mesuVault, i_mesu);
        const auto element = first_element(*measurement, i_key);
        if (!element) {
            return frame.keep_message(VUREX_STATUS_NOT_AVAILABLE);
        }
        // As with the sensor information, a failed cast throws before the caller's record is
        // touched.
        const auto* gps = dynamic_cast<const halvex::data::GPSData*>(element->get());
        if (gps == nullptr) {
            unsupported_buffer();
        }
        o_gps->longitude = gps->get_longitude();
        o_gps->latitude = gps->get_latitude();
        o_gps->altitude = gps->get_altitude();
        // Again a bare tick count, tied to the duration type that get_time returns.
        o_gps->time = to_c_milliseconds(gps->get_time().time_since_epoch().count());
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"
