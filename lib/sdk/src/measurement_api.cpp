// The measurement family of the C interface: load, copy, rename, comment, save, metadata, item listing, calibration
// id, capabilities, clearing of references and of the cube, release.

#include <vurex.h>

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>
#include <halvex/data/types/string_data.hpp>

#include "c_text.hpp"
#include "call_frame.hpp"
#include "capability_bitmap.hpp"
#include "fragment_access.hpp"
#include "registries.hpp"

namespace {

using halvex::data::IData;
using halvex::data::Measurement;
using namespace halvex::sdk;

/// The flag items in bit order; "Flag_DataUsesPoorWhiteBalancingReference" has no bit.
const std::array<const std::string*, 9> flag_items{
    &halvex::data::literals::overillumination_flag_name,     &halvex::data::literals::poor_reference_flag_name,
    &halvex::data::literals::poor_white_balancing_data_name, &halvex::data::literals::err_inttime_flag_name_dark,
    &halvex::data::literals::err_temp_flag_name_dark,        &halvex::data::literals::err_inttime_flag_name_white,
    &halvex::data::literals::err_temp_flag_name_white,       &halvex::data::literals::err_inttime_flag_name_whitedark,
    &halvex::data::literals::err_temp_flag_name_whitedark,
};

// Builds the bit mask from the names of the items alone; their elements are not read, so a flag
// item counts even when its element list is empty. Names outside `flag_items` add nothing.
int measurement_flags(const Measurement& measurement)
{
    int flags = 0;
    for (const auto& [name, elements] : measurement.getData()) {
        for (std::size_t bit = 0; bit < flag_items.size(); ++bit) {
            if (name == *flag_items[bit]) {
                // The position in `flag_items` is the bit, so reordering the table would change
                // what C callers read. The first entry gives 1, the fourth 8 and the ninth 256;
                // the first and the ninth together give 257.
                flags |= 1 << bit;
            }
        }
    }
    return flags;
}

std::int64_t milliseconds_of(Measurement::time_point time)
{
    // The raw tick count is passed on in the unit `time_point` counts in, so `to_c_milliseconds`
    // has to expect that same unit.
    return to_c_milliseconds(time.time_since_epoch().count());
}

/// The C kind of an item by the dynamic type of its first element; hidden image items count as unsupported.
int item_kind(const IData* element)
{
    // The casts are tried in order and the first match decides. A null element fails them all and
    // ends as unsupported.
    if (const auto* buffer = dynamic_cast<const halvex::data::IGenericData*>(element)) {
        // The switch is read anew on each call, so flipping it changes the kind reported for such
        // an item, but neither the item count nor its index.
        const bool hidden = buffer->get_forceNoFragment() && !allow_access_fragmented().load();
        return hidden ? VUREX_DATA_TYPE_UNSUPPORTED : VUREX_DATA_TYPE_IMAGE;
    }
    // These two types are images as well, but the fragment switch does not affect them.
    if (dynamic_cast<const halvex::data::IProcData*>(element) != nullptr ||
        dynamic_cast<const halvex::data::PointSpectrumData*>(element) != nullptr) {
        return VUREX_DATA_TYPE_IMAGE;
    }
    if (dynamic_cast<const halvex::data::GPSData*>(element) != nullptr) {
        return VUREX_DATA_TYPE_GPS;
    }
    // Both reference types share the string kind, so a caller cannot tell them from plain text by
    // the kind alone.
    if (dynamic_cast<const halvex::data::StringData*>(element) != nullptr ||
        dynamic_cast<const halvex::data::MeasurementRefData*>(element) != nullptr ||
        dynamic_cast<const halvex::data::SessionRefData*>(element) != nullptr) {
        return VUREX_DATA_TYPE_STRING;
    }
    if (dynamic_cast<const halvex::data::CamDataInfo*>(element) != nullptr) {
        return VUREX_DATA_TYPE_SENSOR_INFO;
    }
    return VUREX_DATA_TYPE_UNSUPPORTED;
}

// Writes straight into the caller's record, field by field, so after an exception the earlier
// fields are already changed. Missing parts get a fixed substitute instead of keeping what the
// record held before.
void fill_metadata(const Measurement& m, vurex_mesu_metadata_t& record)
{
    copy_c_text(record.name, m.getName());
    copy_c_text(record.path, m.getContainingFolderPath());
    copy_c_text(record.comment, m.getComment());
    record.capture_time = to_c_milliseconds(m.get_capture_timestamp());
    record.factory_calibration = milliseconds_of(m.getFactoryCalibrationDate());
    const auto product = m.getProductData();
    // The product data may be absent; both texts are then written as empty.
    copy_c_text(record.product_name, product ? product->display_name() : std::string());
    copy_c_text(record.serial_number, product ? product->serial_number() : std::string());
    const auto assembly = m.getAssemblyData();
    // Version "1.2", platform "linux" and architecture "x64" give "1.2 platform: linux
    // architecture: x64". Without assembly data the text is empty.
    copy_c_text(record.assembly, assembly ? assembly->version() + " platform: " + assembly->platform() +
                                                " architecture: " + assembly->architecture()
                                          : std::string());
    record.integration_time = m.get_integrationTime();
    record.averages = static_cast<int>(m.get_numAvg());
    // The record has no way to mark a missing value, so -1.0 stands for an unknown distance.
    record.distance = m.getDistance().value_or(-1.0);
    copy_c_text(record.session_info_name, m.get_sessionName());
    record.session_info_session_no = static_cast<int>(m.get_videoNo());
    record.session_info_sequence_no = static_cast<int>(m.get_sequenceNo());
    record.processing_mode = static_cast<int>(m.get_Mode());
    record.processing_mode_orig = static_cast<int>(m.get_Mode_orig());
    record.measurement_flags = measurement_flags(m);
    record.frame_id = m.getFrameID();
}

/// Why `Measurement::save` stored nothing, in the words it logged.
halvex::wmessage not_stored_reason(const Measurement& m)
{
    // The cause is worked out from the disk after the failed save, so the path set for that save
    // must still be in place. The folder is tested first; when it exists, an already existing
    // target is the reason given.
    const std::string& folder = m.getContainingFolderPath();
    if (!std::filesystem::is_directory(folder)) {
        return halvex::translate_replacing("Measurement was supposed to be stored in '" + folder +
                                           "' but the directory could not be created. Measurement is not stored.");
    }
    return halvex::translate_replacing("Measurement was supposed to be stored as '" + m.getFilePath() +
                                       "' but that file already exists. The current measurement is not stored.");
}

}  // namespace

extern "C" {

int vurex_measurement_load(const char* i_path, int* o_pMesu) noexcept
{
    // The function is `noexcept` while its body may throw, so all work stays inside `call_frame`,
    // which turns the outcome into the returned status.
    return call_frame("vurex_measurement_load", [&](Frame& frame) -> int {
        frame.require(i_path, "i_path");
        frame.require(o_pMesu, "o_pMesu");
        // The file is read under the registry's lock, so other measurement calls wait for the load.
        store_built(_mesuVault, o_pMesu, [&] { return std::make_shared<Measurement>(std::string(i_path), true); });
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_deep_copy(int i_mesu, int* o_pMesu) noexcept
{
    return call_frame("vurex_measurement_deep_copy", [&](Frame& frame) -> int {
        frame.require(o_pMesu, "o_pMesu");
        frame.require(i_mesu, "i_mesu");
        // `source` holds its own share of the measurement, so another thread freeing the handle
        // during the clone does not end it.
        const auto source = lookup(_mesuVault, i_mesu);
        auto copy = source->clone();
        // The copy is renamed before it is stored, so no other call meets it under the old name.
        // "scan" becomes "scan_copy", and a copy of that copy "scan_copy_copy".
        copy->setName(source->getName() + "_copy");
        *o_pMesu = store(_mesuVault, std::move(copy));
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_set_name(int i_mesu, const char* i_name) noexcept
{
    return call_frame("vurex_measurement_set_name", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(i_name, "i_name");
        // Works on the object behind the handle, not on a copy, so other calls using this handle
        // see the new name.
        lookup(_mesuVault, i_mesu)->setName(i_name);
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_set_comment(int i_mesu, const char* i_comment) noexcept
{
    return call_frame("vurex_measurement_set_comment", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(i_comment, "i_comment");
        // An empty comment is passed on, unlike an empty folder in `vurex_measurement_save`.
        lookup(_mesuVault, i_mesu)->setComment(i_comment);
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_save(int i_mesu, const char* i_path, vurex_save_args_t i_args) noexcept
{
    return call_frame("vurex_measurement_save", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(i_path, "i_path");
        const auto measurement = lookup(_mesuVault, i_mesu);
        // An empty folder would store the file wherever the process happens to run.
        if (*i_path == '\0') {
            throw halvex::common::exception_invalid_argument(halvex::translate("Measurement folder is empty."), 1);
        }
        // `save` takes no folder, so it has to be set first. The measurement keeps the new folder
        // even when nothing gets stored, and its metadata reports it from then on.
        measurement->setPath(i_path);
        // A false result is an ordinary refusal, reported with its reason under a status of its
        // own; other failures arrive as exceptions.
        if (!measurement->save(i_args.allow_fragmentation != 0, i_args.allow_overwrite != 0)) {
            return frame.report(VUREX_STATUS_NOT_STORED, not_stored_reason(*measurement));
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_get_metadata(int i_mesu, vurex_mesu_metadata_t* o_metadata) noexcept
{
    return call_frame("vurex_measurement_get_metadata", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(o_metadata, "o_metadata");
        // The pointer returned by `lookup` lives until the end of this statement, so the
        // measurement outlasts the filling of the record.
        fill_metadata(*lookup(_mesuVault, i_mesu), *o_metadata);
        return VUREX_STATUS_OK;
    });
}

// Counts named items, not their elements, and includes those that
// `vurex_measurement_get_data_info` reports as unsupported. Its valid indexes therefore run from 0
// to this count less one.
int vurex_measurement_get_data_count(int i_mesu, int* o_count) noexcept
{
    return call_frame("vurex_measurement_get_data_count", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(o_count, "o_count");
        *o_count = static_cast<int>(lookup(_mesuVault, i_mesu)->getData().size());
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_get_data_info(int i_mesu, char* o_key, int* o_type, int i_index) noexcept
{
    return call_frame("vurex_measurement_get_data_info", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(o_key, "o_key");
        frame.require(o_type, "o_type");
        const auto measurement = lookup(_mesuVault, i_mesu);
        // A reference into the measurement, valid because `measurement` is held until the call
        // ends.
        const auto& items = measurement->getData();
        // The sign is tested before the cast to an unsigned type. With three items the indexes 0
        // to 2 pass; with no items each index is refused, so the iterator below never leaves the
        // container.
        if (i_index < 0 || static_cast<std::size_t>(i_index) >= items.size()) {
            throw halvex::common::exception_invalid_argument(halvex::translate("Index exceeds limits."), 1);
        }
        // Index 0 is the item with the greatest name.
        auto item = items.rbegin();
        // With items "a", "b" and "c", index 0 reaches "c" and index 2 reaches "a". Adding or
        // removing an item can shift the indexes, so a listing holds only while the items stay the
        // same.
        std::advance(item, i_index);
        // Emptiness is tested first because `front` needs an element. The first element speaks for
        // the whole item.
        const int kind = item->second.empty() ? VUREX_DATA_TYPE_UNSUPPORTED : item_kind(item->second.front().get());
        *o_type = kind;
        // An unsupported or hidden item keeps its index but gives away no name, so callers walking
        // the list should check the type before using the key.
        copy_c_text(o_key, kind == VUREX_DATA_TYPE_UNSUPPORTED ? std::string() : item->first);
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_get_calib_id(int i_mesu, char* o_calib_id) noexcept
{
    return call_frame("vurex_measurement_get_calib_id", [&](Frame& frame) -> int {
        frame.require(o_calib_id, "o_calib_id");
        // The function receives no buffer size, so the caller must provide as much room as
        // `copy_c_text` may write.
        copy_c_text(o_calib_id, lookup(_mesuVault, i_mesu)->getUniqueFactoryFilename());
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_clear_implicit_reference(int i_mesu, unsigned int i_ref_type) noexcept
{
    return call_frame("vurex_measurement_clear_implicit_reference", [&](Frame&) -> int {
        const auto measurement = lookup(_mesuVault, i_mesu);
        // The numbers are part of the C interface and must keep their meaning. A caller's -1
        // arrives as 4294967295 and, like 5, ends in the default branch, which leaves the
        // measurement unchanged.
        switch (i_ref_type) {
        case 0: measurement->clear_implicit_dark(); break;
        case 1: measurement->clear_implicit_white(); break;
        case 2: measurement->clear_implicit_whitedark(); break;
        case 3: measurement->clear_implicit_sprad(); break;
        case 4: measurement->clear_implicit_distance(); break;
        default: throw halvex::common::exception_enum_not_handled(halvex::translate("unkown reference type"), 1);
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_clear_cube(int i_mesu) noexcept
{
    return call_frame("vurex_measurement_clear_cube", [&](Frame&) -> int {
        // The handle stays registered, so the measurement can still be used and must still be
        // freed.
        lookup(_mesuVault, i_mesu)->clear_cube();
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_get_capabilities(int i_mesu, int* o_capabilities) noexcept
{
    return call_frame("vurex_measurement_get_capabilities", [&](Frame& frame) -> int {
        frame.require(i_mesu, "i_mesu");
        frame.require(o_capabilities, "o_capabilities");
        *o_capabilities = capability2bitmap(lookup(_mesuVault, i_mesu)->get_Capabilities());
        return VUREX_STATUS_OK;
    });
}

int vurex_measurement_free(int* io_pMesu) noexcept
{
    return call_frame("vurex_measurement_free", [&](Frame& frame) -> int {
        frame.require(io_pMesu, "io_pMesu");
        // `release` gets the address of the handle, not just its value. A call on another thread
        // that has already looked the handle up keeps its own share, so the measurement ends only
        // after that call lets go.
        release(_mesuVault, io_pMesu);
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"
