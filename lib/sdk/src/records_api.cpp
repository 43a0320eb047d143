// The _allocate and _free functions of the C records. Records are zero-filled blocks (padding included, so a
// caller may compare them bytewise) released only by their own _free.
#include <cstddef>
#include <cstdlib>

#include "vurex.h"

// The layouts are binary interface: records are passed by value and embedded in callers' own structures.
static_assert(sizeof(vurex_imbuffer_t) == 40);
// Assuming 8-byte pointers, raw and the four ints after it fill bytes 0 to 23. The 16-bit channels
// then sits at 24, and two padding bytes bring format to 28.
static_assert(offsetof(vurex_imbuffer_t, channels) == 24 && offsetof(vurex_imbuffer_t, format) == 28);
static_assert(offsetof(vurex_imbuffer_t, wavelength) == 32);
static_assert(sizeof(vurex_session_info_t) == 264);
static_assert(sizeof(vurex_mesu_metadata_t) == 1864);
static_assert(offsetof(vurex_mesu_metadata_t, capture_time) == 768);
static_assert(offsetof(vurex_mesu_metadata_t, integration_time) == 1552);
static_assert(offsetof(vurex_mesu_metadata_t, distance) == 1568);
static_assert(offsetof(vurex_mesu_metadata_t, session_info_name) == 1576);
static_assert(offsetof(vurex_mesu_metadata_t, measurement_flags) == 1848);
static_assert(offsetof(vurex_mesu_metadata_t, frame_id) == 1856);
static_assert(sizeof(vurex_gps_t) == 32 && offsetof(vurex_gps_t, time) == 24);
static_assert(sizeof(vurex_sensor_info_t) == 312);
static_assert(offsetof(vurex_sensor_info_t, temperature) == 8 && offsetof(vurex_sensor_info_t, frame_id) == 40);
static_assert(offsetof(vurex_sensor_info_t, pixel_format) == 48 && offsetof(vurex_sensor_info_t, binning) == 304);
static_assert(sizeof(vurex_proc_args_t) == 8);
static_assert(sizeof(vurex_export_general_settings_t) == 568);
static_assert(offsetof(vurex_export_general_settings_t, pan_scale) == 520);
static_assert(offsetof(vurex_export_general_settings_t, blend_opacity) == 544);
static_assert(offsetof(vurex_export_general_settings_t, permissive) == 560);
static_assert(sizeof(vurex_export_cube_settings_t) == 48);
static_assert(offsetof(vurex_export_cube_settings_t, fps) == 24);
static_assert(offsetof(vurex_export_cube_settings_t, full_export) == 44);
static_assert(sizeof(vurex_save_args_t) == 48);
static_assert(sizeof(vurex_export_tiff_settings_t) == 8);
static_assert(sizeof(vurex_export_view_settings_t) == 8);
// vurex_viewer_create takes this record by value, so a caller built against another size would
// pass its arguments wrongly. A mismatch stops the build here instead.
static_assert(sizeof(vurex_viewer_settings_t) == 40);
static_assert(offsetof(vurex_viewer_settings_t, blend_opacity) == 32);
static_assert(sizeof(vurex_view_data_t) == 312);
// data is an embedded vurex_imbuffer_t, so its 40 bytes put show at 264 + 40 = 304. Any growth of
// the image record moves show and breaks this layout too.
static_assert(offsetof(vurex_view_data_t, data) == 264 && offsetof(vurex_view_data_t, show) == 304);
// 1028 is a multiple of 4 but not of 8, so the record can hold no member with 8-byte alignment.
// Adding one would change the size and the alignment.
static_assert(sizeof(vurex_component_info_t) == 1028);
static_assert(sizeof(vurex_worker_settings_t) == 48);
static_assert(offsetof(vurex_worker_settings_t, can_skip_measurements) == 32);
static_assert(sizeof(vurex_worker_state_t) == 48);
static_assert(offsetof(vurex_worker_state_t, has_acquisition_context) == 40);
static_assert(offsetof(vurex_worker_state_t, is_processing) == 44);
static_assert(sizeof(vurex_calibration_info_t) == 1288);
static_assert(offsetof(vurex_calibration_info_t, calibration_date) == 512);
// The path starts at 1032 in a record of 1288 bytes, which leaves it at most 256 bytes, terminator
// included.
static_assert(offsetof(vurex_calibration_info_t, file_path) == 1032);

namespace {
// calloc runs no constructor, so Record must stay a plain C type for which all-zero bytes are a
// valid value. Memory from here has to go back through std::free, not delete.
template <class Record>
Record* allocate_record() noexcept
{
    // Failure comes back as a return value, not as an exception, so noexcept holds here and in the
    // C functions built on it.
    return static_cast<Record*>(std::calloc(1, sizeof(Record)));  // NULL when memory is exhausted
}
}  // namespace

// The argument is pasted between vurex_ and the suffix: imbuffer gives vurex_imbuffer_allocate and
// vurex_imbuffer_free for vurex_imbuffer_t. The macro writes no extern "C", so C linkage can only
// come from an earlier declaration in vurex.h. Freeing NULL does nothing. Only the block itself is
// released: memory that a member such as raw points to is left alone, and the caller's pointer is
// not cleared, so it must not be freed twice.
#define VUREX_RECORD_FUNCTIONS(name)                                                                                   \
    vurex_##name##_t* vurex_##name##_allocate(void) noexcept                                                           \
    {                                                                                                                  \
        return allocate_record<vurex_##name##_t>();                                                                    \
    }                                                                                                                  \
    void vurex_##name##_free(vurex_##name##_t* p) noexcept                                                             \
    {                                                                                                                  \
        std::free(p);                                                                                                  \
    }

// Each expansion is two complete function definitions, hence no semicolons. Every record listed
// has its size asserted above, so a new record needs both lines.
VUREX_RECORD_FUNCTIONS(imbuffer)
VUREX_RECORD_FUNCTIONS(session_info)
VUREX_RECORD_FUNCTIONS(mesu_metadata)
VUREX_RECORD_FUNCTIONS(save_args)
VUREX_RECORD_FUNCTIONS(gps)
VUREX_RECORD_FUNCTIONS(sensor_info)
VUREX_RECORD_FUNCTIONS(proc_args)
VUREX_RECORD_FUNCTIONS(export_general_settings)
VUREX_RECORD_FUNCTIONS(export_cube_settings)
VUREX_RECORD_FUNCTIONS(export_tiff_settings)
VUREX_RECORD_FUNCTIONS(export_view_settings)
VUREX_RECORD_FUNCTIONS(viewer_settings)
VUREX_RECORD_FUNCTIONS(view_data)
VUREX_RECORD_FUNCTIONS(component_info)
VUREX_RECORD_FUNCTIONS(worker_settings)
VUREX_RECORD_FUNCTIONS(worker_state)
VUREX_RECORD_FUNCTIONS(calibration_info)
