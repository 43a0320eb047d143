// The session-file family of the C interface: open, release, list sizes, thumbnail, header values, identifier, and
// frames and references as new measurement handles.

#include <vurex.h>

#include <climits>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include <opencv2/core/mat.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>

#include "c_text.hpp"
#include "call_frame.hpp"
#include "registries.hpp"

namespace {

using halvex::data::SessionFile;
using namespace halvex::sdk;

// Only the low byte of a read or reference type counts.
SessionFile::ReadType read_type_of(int value)
{
    return static_cast<SessionFile::ReadType>(static_cast<std::uint8_t>(value));
}

SessionFile::RefType ref_type_of(int value)
{
    return static_cast<SessionFile::RefType>(static_cast<std::uint8_t>(value));
}

/// Reads entry `index` of a list into a new measurement handle. `bound` is the list length the index must stay
/// below (a negative index never does); `beyond` the reason reported when it does not.
int read_into_handle(Frame& frame, const SessionFile& file, int index, std::uint64_t bound, const char* beyond,
                     SessionFile::ReadType type, SessionFile::RefType ref_type, int* o_pMesu)
{
    if (static_cast<std::uint64_t>(static_cast<std::int64_t>(index)) >= bound) {
        return frame.report(VUREX_STATUS_ERROR, halvex::translate(beyond));
    }
    auto measurement = file.read(static_cast<std::uint64_t>(index), type, ref_type);
    if (!measurement) {
        return frame.keep_message(VUREX_STATUS_NO_MEASUREMENT);
    }
    *o_pMesu = store(_mesuVault, std::move(measurement));
    return VUREX_STATUS_OK;
}

}  // namespace

extern "C" {

int vurex_session_file_load(const char* i_path, int* o_pSess) noexcept
{
    return call_frame("vurex_session_file_load", [&](Frame& frame) -> int {
        frame.require(i_path, "i_path");
        frame.require(o_pSess, "o_pSess");
        // Opened under the registry's lock, so other session-file calls wait until the file is read.
        store_built(_sessionFileVault, o_pSess, [&] {
            return std::make_shared<SessionFile>(std::filesystem::path(i_path), SessionFile::IOmode::read,
                                                 SessionFile::session_file_settings_t{});
        });
        return VUREX_STATUS_OK;
    });
}

int vurex_session_file_free(int* io_pSess) noexcept
{
    return call_frame("vurex_session_file_free", [&](Frame& frame) -> int {
        frame.require(io_pSess, "io_pSess");
        release(_sessionFileVault, io_pSess);
        return VUREX_STATUS_OK;
    });
}

int vurex_session_file_get_size(int i_sess, int i_read_type, int* o_size) noexcept
{
    return call_frame("vurex_session_file_get_size", [&](Frame& frame) -> int {
        frame.require(i_sess, "i_sess");
        frame.require(o_size, "o_size");
        *o_size = 0;
        const std::uint64_t size = lookup(_sessionFileVault, i_sess)->frames(read_type_of(i_read_type));
        // Refused rather than wrapped around: a negative or small size would be taken as the real one.
        if (size > static_cast<std::uint64_t>(INT_MAX)) {
            throw halvex::common::exception_invalid_value(
                halvex::translate("Session file list exceeds the limits of int."), 1);
        }
        *o_size = static_cast<int>(size);
        return VUREX_STATUS_OK;
    });
}

int vurex_session_file_get_thumbnail(int i_sess, vurex_imbuffer_t* o_thumbnail) noexcept
{
    return call_frame("vurex_session_file_get_thumbnail", [&](Frame& frame) -> int {
        frame.require(i_sess, "i_sess");
        frame.require(o_thumbnail, "o_thumbnail");
        *o_thumbnail = vurex_imbuffer_t{};
        // The image shares the session file's own buffer, which lives as long as the session file.
        const cv::Mat image = lookup(_sessionFileVault, i_sess)->get_thumbnail();
        o_thumbnail->raw = image.empty() ? nullptr : image.data;
        o_thumbnail->bytes = 1;
        o_thumbnail->length = image.empty() ? 0 : image.cols * image.rows;
        o_thumbnail->width = image.empty() ? 0 : image.cols;
        o_thumbnail->height = image.empty() ? 0 : image.rows;
        o_thumbnail->channels = 3;
        o_thumbnail->format = VUREX_IMBUFFER_FORMAT_UINT8;
        return VUREX_STATUS_OK;
    });
}

int vurex_session_file_get_fps(int i_sess, double* o_fps) noexcept
{
    return call_frame("vurex_session_file_get_fps", [&](Frame& frame) -> int {
        frame.require(i_sess, "i_sess");
        frame.require(o_fps, "o_fps");
        const auto file = lookup(_sessionFileVault, i_sess);
        const auto fps = file->get_header().fps;
        if (!fps) {
            return frame.keep_message(VUREX_STATUS_NOT_AVAILABLE);
        }
        *o_fps = *fps;
        return VUREX_STATUS_OK;
    });
}

int vurex_session_file_get_hash(int i_sess, char* o_hash) noexcept
{
    return call_frame("vurex_session_file_get_hash", [&](Frame& frame) -> int {
        frame.require(i_sess, "i_sess");
        frame.require(o_hash, "o_hash");
        const std::string hash = lookup(_sessionFileVault, i_sess)->get_hash();
        copy_c_text(o_hash, hash);
        if (hash.size() < 2) {
            return frame.keep_message(VUREX_STATUS_NOT_AVAILABLE);
        }
        return VUREX_STATUS_OK;
    });
}

int vurex_session_file_get_operation_mode(int i_sess, int* o_mode) noexcept
{
    return call_frame("vurex_session_file_get_operation_mode", [&](Frame& frame) -> int {
        frame.require(i_sess, "i_sess");
        frame.require(o_mode, "o_mode");
        const auto file = lookup(_sessionFileVault, i_sess);
        *o_mode = static_cast<int>(file->get_header().operating_mode);
        return VUREX_STATUS_OK;
    });
}

int vurex_session_file_get_mesu(int i_sess, int i_index, int i_read_type, int* o_pMesu) noexcept
{
    return call_frame("vurex_session_file_get_mesu", [&](Frame& frame) -> int {
        frame.require(i_sess, "i_sess");
        frame.require(o_pMesu, "o_pMesu");
        *o_pMesu = 0;
        const auto file = lookup(_sessionFileVault, i_sess);
        // The bound is the number of all frame slots, whatever list is read.
        return read_into_handle(frame, *file, i_index, file->frames(SessionFile::ReadType::all_frames),
                                "Index exceeds number of frames.", read_type_of(i_read_type), SessionFile::RefType::any,
                                o_pMesu);
    });
}

int vurex_session_file_get_reference_mesu(int i_sess, int i_index, int i_ref_type, int* o_pMesu) noexcept
{
    return call_frame("vurex_session_file_get_reference_mesu", [&](Frame& frame) -> int {
        frame.require(i_sess, "i_sess");
        frame.require(o_pMesu, "o_pMesu");
        *o_pMesu = 0;
        const auto file = lookup(_sessionFileVault, i_sess);
        return read_into_handle(frame, *file, i_index, file->frames(SessionFile::ReadType::references),
                                "Index exceeds number of references.", SessionFile::ReadType::references,
                                ref_type_of(i_ref_type), o_pMesu);
    });
}

}  // extern "C"
