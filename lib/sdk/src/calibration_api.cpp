// The calibration family of the C interface: open a calibration from a directory or a session file, read its id,
// its description and the capabilities of a mode, release the handle.

#include <vurex.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/data/dictionaries.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/calibration_cache.hpp>

#include "c_text.hpp"
#include "call_frame.hpp"
#include "capability_bitmap.hpp"
#include "registries.hpp"

namespace {

using halvex::factory::CalibrationCache;
using namespace halvex::sdk;

}  // namespace

extern "C" {

int vurex_calib_create_from_path(const char* i_path, int* o_pCalib) noexcept
{
    return call_frame("vurex_calib_create_from_path", [&](Frame& frame) -> int {
        frame.require(i_path, "i_path");
        frame.require(o_pCalib, "o_pCalib");
        // Loaded under the registry's write lock, so every other calibration call waits for the load. The cache
        // calls back into nothing of the C interface.
        store_built(_calibrationContVault, o_pCalib,
                    [&] { return CalibrationCache::get_instance().get_Calibration(std::filesystem::path(i_path)); });
        return VUREX_STATUS_OK;
    });
}

int vurex_calib_create_from_session_file(int i_sess, int* o_pCalib) noexcept
{
    return call_frame("vurex_calib_create_from_session_file", [&](Frame& frame) -> int {
        frame.require(o_pCalib, "o_pCalib");
        const auto file = lookup(_sessionFileVault, i_sess);  // never both registries at once
        // As in vurex_calib_create_from_path: the load runs under the calibration registry's write lock.
        store_built(_calibrationContVault, o_pCalib, [&] {
            const auto stored = file->read_calib_file();
            return CalibrationCache::get_instance().get_Calibration(stored->stored_calibration, stored->stored_delta);
        });
        return VUREX_STATUS_OK;
    });
}

int vurex_calib_get_id(int i_calib, char* o_id) noexcept
{
    return call_frame("vurex_calib_get_id", [&](Frame& frame) -> int {
        frame.require(o_id, "o_id");
        copy_c_text(o_id, lookup(_calibrationContVault, i_calib)->getUniqueId());
        return VUREX_STATUS_OK;
    });
}

int vurex_calib_get_info(int i_calib, vurex_calibration_info_t* o_info) noexcept
{
    return call_frame("vurex_calib_get_info", [&](Frame& frame) -> int {
        frame.require(o_info, "o_info");
        const auto calibration = lookup(_calibrationContVault, i_calib);
        // Everything is gathered before the record is touched, so a failure (the module cannot be created for
        // the date) leaves it as it was.
        const auto product = calibration->getProductData();
        const auto since_epoch = calibration->getFactoryCalibrationDate().time_since_epoch();
        const std::string annotation = calibration->getAnnotationName().value_or("null");
        const std::string id = calibration->getUniqueId();
        const std::string path = calibration->path().string();

        copy_c_text(o_info->model_name, product->display_name());
        copy_c_text(o_info->serial_no, product->serial_number());
        o_info->calibration_date = to_c_milliseconds(
            std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count());
        copy_c_text(o_info->annotation_name, annotation);
        copy_c_text(o_info->unique_id, id);
        copy_c_text(o_info->file_path, path);
        return VUREX_STATUS_OK;
    });
}

int vurex_calib_get_capabilities(int i_calib, int i_mode, int* o_capabilities) noexcept
{
    return call_frame("vurex_calib_get_capabilities", [&](Frame& frame) -> int {
        frame.require(o_capabilities, "o_capabilities");
        const auto capabilities = lookup(_calibrationContVault, i_calib)->get_capabilities();
        // Only the low byte names the mode. Asking for a mode the calibration does not offer is an ordinary
        // question with a negative answer, not a fault: a status and a text, nothing logged as an error.
        namespace mode = halvex::data::OperatingMode;
        const auto code = static_cast<std::uint8_t>(i_mode);
        const auto named = mode::dict2.find(static_cast<mode::OperatingMode>(code));
        if (named == mode::dict2.end()) {
            return frame.report(
                VUREX_STATUS_ERROR,
                halvex::translate_replacing("Operation mode " + std::to_string(code) + " is no operation mode."));
        }
        const auto listed = capabilities.find(named->second);
        if (listed == capabilities.end()) {
            return frame.report(
                VUREX_STATUS_ERROR,
                halvex::translate_replacing("The calibration lists no operation mode '" + named->second + "'."));
        }
        *o_capabilities = capability2bitmap(listed->second);
        return VUREX_STATUS_OK;
    });
}

int vurex_calib_free(int* io_pCalib) noexcept
{
    return call_frame("vurex_calib_free", [&](Frame& frame) -> int {
        frame.require(io_pCalib, "io_pCalib");
        release(_calibrationContVault, io_pCalib);
        return VUREX_STATUS_OK;
    });
}

}  // extern "C"
