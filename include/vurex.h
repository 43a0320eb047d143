/*
 * Vurex: the C interface of the hyperspectral snapshot camera SDK.
 *
 * Conventions of every function below:
 * - Objects are reached through int handles; 0 is never a valid handle and a handle is never reused.
 * - Functions return an int status: VUREX_STATUS_OK (1) on success, VUREX_STATUS_ERROR (-1) on failure, and the
 *   other negative codes only where a function names them. After a call, vurex_get_last_error_msg() on the same
 *   thread tells what happened; on success it reads "Last function returned 'ok'." unless the function says
 *   otherwise.
 * - Out-parameters (o_...) are written only on success unless a function says otherwise.
 * - Every function refuses NULL pointers, unknown or released handles, and calls before vurex_init() or after
 *   vurex_shutdown() with VUREX_STATUS_ERROR and a last-error text; none of them crashes on such input.
 * - Texts written into char[256] arrays are cut to 255 bytes and always end with a zero byte; the rest of the
 *   array is zero-filled.
 * - Records (vurex_..._t) are made only by their _allocate() function (all bytes zero) and released only by their
 *   _free() function; never by free().
 * - Functions may be called from any thread, except vurex_shutdown(), which must not overlap any other call.
 */
#ifndef VUREX_H
#define VUREX_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(__GNUC__)
#define VUREX_API __attribute__((visibility("default")))
#else
#define VUREX_API
#endif

#ifdef __cplusplus
#define VUREX_NOEXCEPT noexcept
extern "C" {
#else
#define VUREX_NOEXCEPT
#endif

/* ---- Status codes ------------------------------------------------------------------------------------------- */

/** The status every function returns. */
typedef enum vurex_status_t {
    VUREX_STATUS_OK = 1,               /**< the call succeeded */
    VUREX_STATUS_ERROR = -1,           /**< the call failed; the last error tells why */
    VUREX_STATUS_DEFERRED = -10,       /**< the asynchronous operation has not started yet */
    VUREX_STATUS_OVERWRITTEN = -11,    /**< a setting was overwritten by a later call before it was applied */
    VUREX_STATUS_TIMEOUT = -12,        /**< the operation did not finish within the poll time */
    VUREX_STATUS_NO_MEASUREMENT = -20, /**< no measurement is available */
    VUREX_STATUS_NOT_AVAILABLE = -30,  /**< the requested data item or header value is absent */
    VUREX_STATUS_NOT_PROCESSED = -41,  /**< the measurement could not be processed */
    VUREX_STATUS_NOT_STORED = -42,     /**< the measurement could not be stored or exported */
    VUREX_STATUS_NO_VIEW = -43         /**< no view could be generated */
} vurex_status_t;

/* ---- Enumerations ------------------------------------------------------------------------------------------- */

/** Log levels of vurex_init() and the log callbacks. */
typedef enum vurex_log_level_t {
    VUREX_LOG_LEVEL_FATAL = 0,
    VUREX_LOG_LEVEL_ERROR = 1,
    VUREX_LOG_LEVEL_WARNING = 2,
    VUREX_LOG_LEVEL_INFO = 3,
    VUREX_LOG_LEVEL_DEBUG = 4
} vurex_log_level_t;

/** Element type of a vurex_imbuffer_t. Zero is not a format. */
typedef enum vurex_imbuffer_format_t {
    VUREX_IMBUFFER_FORMAT_UINT8 = 1,
    VUREX_IMBUFFER_FORMAT_UINT16 = 2,
    VUREX_IMBUFFER_FORMAT_UINT32 = 3,
    VUREX_IMBUFFER_FORMAT_FLOAT = 4 /**< 32-bit float */
} vurex_imbuffer_format_t;

/** Kind of a data item of a measurement, as vurex_measurement_get_data_info() reports it. */
typedef enum vurex_data_type_t {
    VUREX_DATA_TYPE_UNSUPPORTED = 0, /**< no kind served here, or a hidden image item */
    VUREX_DATA_TYPE_IMAGE = 1,       /**< image, cube or point spectrum: vurex_measurement_get_data_image() */
    VUREX_DATA_TYPE_GPS = 2,         /**< GPS fix: vurex_measurement_get_data_gps() */
    VUREX_DATA_TYPE_STRING = 3,      /**< text or reference: vurex_measurement_get_data_string() */
    VUREX_DATA_TYPE_SENSOR_INFO = 4  /**< camera data of a raw frame: vurex_measurement_get_data_sensor_info() */
} vurex_data_type_t;

/** Capture mode of a cube (the processing_mode fields). */
typedef enum vurex_processing_mode_t {
    VUREX_PROCESSING_MODE_CUBE_RAW = 0,
    VUREX_PROCESSING_MODE_CUBE_DARK_SUBTRACT = 1,
    VUREX_PROCESSING_MODE_CUBE_REFLECTANCE = 2,
    VUREX_PROCESSING_MODE_CUBE_SPECTRAL_RADIANCE = 3,
    VUREX_PROCESSING_MODE_CUBE_FLAT_FIELDING = 4,
    VUREX_PROCESSING_MODE_PREVIEW = 5
} vurex_processing_mode_t;

/** Operation mode of an acquisition or a session file. */
typedef enum vurex_operation_mode_t {
    VUREX_OPERATION_MODE_SOFTWARE = 1,
    VUREX_OPERATION_MODE_INTERNAL = 2,
    VUREX_OPERATION_MODE_EXTERNAL = 3,
    VUREX_OPERATION_MODE_CHANGING = 4
} vurex_operation_mode_t;

/** List of a session file read by vurex_session_file_get_size() and vurex_session_file_get_mesu(). */
typedef enum vurex_session_read_type_t {
    VUREX_SESSION_READ_ALL_FRAMES = 0,    /**< every frame slot in recording order, dropped frames included */
    VUREX_SESSION_READ_STORED_FRAMES = 1, /**< the stored frames only */
    VUREX_SESSION_READ_REFERENCES = 2     /**< the stored reference measurements */
} vurex_session_read_type_t;

/** Kind of a reference measurement. */
typedef enum vurex_reference_type_t {
    VUREX_REFERENCE_DARK = 0,
    VUREX_REFERENCE_WHITE = 1,
    VUREX_REFERENCE_WHITE_DARK = 2,
    VUREX_REFERENCE_SPECTRAL_RADIANCE = 3,
    VUREX_REFERENCE_DISTANCE = 4,
    VUREX_REFERENCE_ANY = 99 /**< vurex_session_file_get_reference_mesu() only: every reference in file order */
} vurex_reference_type_t;

/** Bits of vurex_mesu_metadata_t.measurement_flags: set when the measurement holds that flag item. */
#define VUREX_MEASUREMENT_FLAG_DATA_IS_OVERILLUMINATED 0x1
#define VUREX_MEASUREMENT_FLAG_DATA_USES_POOR_REFERENCE 0x2
#define VUREX_MEASUREMENT_FLAG_POOR_WHITE_BALANCING_DATA 0x4
#define VUREX_MEASUREMENT_FLAG_INTEGRATION_TIME_MISMATCH_DARK 0x8
#define VUREX_MEASUREMENT_FLAG_TEMPERATURE_MISMATCH_DARK 0x10
#define VUREX_MEASUREMENT_FLAG_INTEGRATION_TIME_MISMATCH_WHITE 0x20
#define VUREX_MEASUREMENT_FLAG_TEMPERATURE_MISMATCH_WHITE 0x40
#define VUREX_MEASUREMENT_FLAG_INTEGRATION_TIME_MISMATCH_WHITE_DARK 0x80
#define VUREX_MEASUREMENT_FLAG_TEMPERATURE_MISMATCH_WHITE_DARK 0x100

/** Bits of the capability bitmap (vurex_measurement_get_capabilities()); bits 26 to 31 are always zero. */
#define VUREX_CAPABILITY_ACQUISITION_CAPTURE 0x1
#define VUREX_CAPABILITY_ACQUISITION_TIMELAPSE 0x2
#define VUREX_CAPABILITY_ACQUISITION_CONTINUOUS 0x4
#define VUREX_CAPABILITY_ACQUISITION_SNAPSHOT 0x8
#define VUREX_CAPABILITY_ACQUISITION_SETINTEGRATIONTIME 0x10
#define VUREX_CAPABILITY_ACQUISITION_SETGAIN 0x20
#define VUREX_CAPABILITY_ACQUISITION_AVERAGING 0x40
#define VUREX_CAPABILITY_PROCESSING_SENSOR_RAW 0x80
#define VUREX_CAPABILITY_PROCESSING_CUBE_RAW 0x100
#define VUREX_CAPABILITY_PROCESSING_CUBE_REF 0x200
#define VUREX_CAPABILITY_PROCESSING_CUBE_DARKSUBTRACT 0x400
#define VUREX_CAPABILITY_PROCESSING_CUBE_FLATFIELDING 0x800
#define VUREX_CAPABILITY_PROCESSING_CUBE_SPECTRALRADIANCE 0x1000
#define VUREX_CAPABILITY_PROCESSING_SAVE_FILE 0x2000
#define VUREX_CAPABILITY_PROCESSING_CLEAR_RAW 0x4000
#define VUREX_CAPABILITY_PROCESSING_CALC_LIVE 0x8000
#define VUREX_CAPABILITY_PROCESSING_AUTOEXPOSURE 0x10000
#define VUREX_CAPABILITY_PROCESSING_ORIENTATION 0x20000
#define VUREX_CAPABILITY_PROCESSING_SET_WHITE 0x40000
#define VUREX_CAPABILITY_PROCESSING_SET_DARK 0x80000
#define VUREX_CAPABILITY_PROCESSING_SET_SPRADCALIB 0x100000
#define VUREX_CAPABILITY_PROCESSING_SET_DISTANCECALIB 0x200000
#define VUREX_CAPABILITY_PROCESSING_SET_DISTANCE_VALUE 0x400000
#define VUREX_CAPABILITY_PROCESSING_USE_DARK_SPRADCALIB 0x800000
#define VUREX_CAPABILITY_PROCESSING_USE_WHITE_SPRADCALIB 0x1000000
#define VUREX_CAPABILITY_PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE 0x2000000

/* ---- Callback types ----------------------------------------------------------------------------------------- */

/** Receives one log record: its English text (valid during the call only) and its level (0 fatal to 4 debug). */
typedef void (*vurex_log_callback_t)(const char* text, int level);
/** Receives one log record translated into the chosen locale (valid during the call only) and its level. */
typedef void (*vurex_log_callback_localized_t)(const wchar_t* text, int level);
/** Receives one event: the subscription id and an event handle valid during the call only. */
typedef void (*vurex_event_callback_t)(int subscription_id, int event);

/** Type masks of vurex_register_external_event_callback(). A mask with neither bit 0x100 nor bit 0x200 (0 among
 * them) subscribes to every event; one with bit 0x100 but not all bits of 0x110 to every acquisition event. */
#define VUREX_EVENT_DROPPED_FRAME 0x111 /**< frames a camera lost */
#define VUREX_EVENT_COMPONENT 0x110     /**< events of one camera component, dropped frames included */
#define VUREX_EVENT_ACQUISITION 0x100   /**< events of an acquisition, component events included */
#define VUREX_EVENT_PROCESSING 0x200    /**< events of the processing side */

/* ---- Records ------------------------------------------------------------------------------------------------ */
/* Times are signed milliseconds since the Unix epoch. Flags are ints read as true when non-zero. Pointers in
 * records are never owned by the record. */

/** A view of an image or cube held by the library; nothing is copied. */
typedef struct vurex_imbuffer_t {
    const void* raw;            /**< element data in host memory, owned by the object it was taken from; read only */
    int bytes;                  /**< bytes per element: 1, 2, 4, 4 for the four formats */
    int length;                 /**< data item: size of the data in bytes; session thumbnail: width * height */
    int width;                  /**< columns */
    int height;                 /**< rows */
    uint16_t channels;          /**< channels (bands) */
    int format;                 /**< vurex_imbuffer_format_t */
    const uint32_t* wavelength; /**< one wavelength per channel for a cube or point spectrum, else NULL */
} vurex_imbuffer_t;

/** Session naming of an acquisition context. */
typedef struct vurex_session_info_t {
    char name[256];
    int session_no;
    int sequence_no;
} vurex_session_info_t;

/** Everything that describes a measurement except its data items. */
typedef struct vurex_mesu_metadata_t {
    char name[256];
    char path[256]; /**< folder that contains the measurement file */
    char comment[256];
    int64_t capture_time;
    int64_t factory_calibration; /**< date of the factory calibration */
    char product_name[256];
    char serial_number[256];
    char assembly[256];      /**< "<version> platform: <platform> architecture: <architecture>" */
    double integration_time; /**< milliseconds */
    int averages;
    double distance; /**< object distance, -1.0 when the measurement has none */
    char session_info_name[256];
    int session_info_session_no;
    int session_info_sequence_no;
    int processing_mode;      /**< vurex_processing_mode_t of the current cube; PREVIEW when there is none */
    int processing_mode_orig; /**< vurex_processing_mode_t stored when the measurement was recorded */
    int measurement_flags;    /**< VUREX_MEASUREMENT_FLAG_... bits */
    uint64_t frame_id;
} vurex_mesu_metadata_t;

/** One GPS fix. */
typedef struct vurex_gps_t {
    double longitude;
    double latitude;
    double altitude;
    int64_t time;
} vurex_gps_t;

/** Camera information of one raw frame. */
typedef struct vurex_sensor_info_t {
    int averages; /**< frames averaged into this frame, 1 for a single frame */
    double temperature;
    double gain;
    int64_t timestamp;
    int width;
    int height;
    uint64_t frame_id;
    char pixel_format[256];
    int binning; /**< 1 when taken with binning, else 0 */
} vurex_sensor_info_t;

/** Processing arguments. */
typedef struct vurex_proc_args_t {
    int processing_mode; /**< vurex_processing_mode_t to produce */
    int allow_recalib;   /**< flag */
} vurex_proc_args_t;

/** Settings shared by all exporters. */
typedef struct vurex_export_general_settings_t {
    char export_dir[256];
    /** The bands to write, as wavelengths in nm (not band indices): "full" or "all" for every band, or numbers and
     * ranges separated by "," or ";" ("a-b", "a:b", or "a:step:b"). Each number picks the band nearest to it; a band
     * is kept when it lies between the lowest and the highest number. So on bands every 10 nm from 400 nm,
     * "450,550-650" keeps 450 nm and 550 to 650 nm; "455-458" keeps none (its nearest band, 450 or 460 nm, lies
     * outside it), and a lone "552" keeps 550 nm. A measurement without pan image is written with every band,
     * whatever the selection. */
    char channel_selection[256];
    int spectra_multiplier;                /**< low 8 bits used; 0 becomes 1 */
    double pan_scale;                      /**< clamped into [0, 1] */
    int pan_sharpening_interpolation_type; /**< 0 nearest, 1 linear, 2 cubic, 3 Lanczos */
    int pan_sharpening_algorithm;          /**< 0 Noop, 1 HalvexMacroPixel, 2 HalvexPanRatio, 3 Alphablend */
    int pre_pan_sharpen_cube;              /**< flag */
    double blend_opacity;
    int add_pan;         /**< flag */
    int add_fullres_pan; /**< flag */
    int permissive;      /**< flag */
} vurex_export_general_settings_t;

/** Settings of the cube exporter; the same layout serves as vurex_save_args_t. */
typedef struct vurex_export_cube_settings_t {
    int allow_fragmentation; /**< flag: data items may be written as separate files */
    int allow_overwrite;     /**< flag: an existing file may be replaced */
    int allow_drop;          /**< flag */
    int allow_session_file;  /**< flag */
    int write_info_file;     /**< flag */
    int operation_mode;      /**< not used: a session file's header takes the first measurement's operation mode */
    double fps;              /**< not used: the header takes the first measurement's frame rate, if it has one */
    int soft_limit;
    int hard_limit;
    int max_queue_time; /**< milliseconds */
    int full_export;    /**< flag */
} vurex_export_cube_settings_t;

/** Arguments of vurex_measurement_save(); only allow_fragmentation and allow_overwrite are read there. */
typedef vurex_export_cube_settings_t vurex_save_args_t;

/** Settings of the TIFF exporter. */
typedef struct vurex_export_tiff_settings_t {
    int compression_format; /**< 0 None, 1 LZW */
    int format;             /**< 0 Single, 1 MultiChannel, 2 MultiPage */
} vurex_export_tiff_settings_t;

/** Settings of the view exporter. */
typedef struct vurex_export_view_settings_t {
    const char* userplugin; /**< zero-terminated user plug-in document, copied when the exporter is created */
} vurex_export_view_settings_t;

/** Settings of a viewer. */
typedef struct vurex_viewer_settings_t {
    const char* userplugin; /**< zero-terminated user plug-in document, copied when the viewer is created */
    double pan_scale;
    int pan_sharpening_interpolation_type;
    int pan_sharpening_algorithm;
    int pre_pan_sharpen_cube; /**< flag */
    int complete;             /**< flag */
    double blend_opacity;
} vurex_viewer_settings_t;

/** One output of a view. */
typedef struct vurex_view_data_t {
    char id[256];
    int category;          /**< 0 image output, 1 data output */
    vurex_imbuffer_t data; /**< wavelength NULL; raw valid while the view handle exists */
    int show;              /**< flag */
} vurex_view_data_t;

/** One device of an acquisition context. */
typedef struct vurex_component_info_t {
    int type; /**< 0 image sensor, 1 other component */
    char display_name[256];
    char sensor_info[256];
    char user_field[256];
    char pixel_format[256]; /**< empty for other components */
} vurex_component_info_t;

/** Settings of a worker. */
typedef struct vurex_worker_settings_t {
    uint64_t input_queue_limit;
    uint64_t mandatory_queue_limit;
    uint64_t supplementary_queue_limit;
    uint64_t output_queue_limit;
    int can_skip_measurements;  /**< true only when greater than 0 */
    int can_skip_supplementary; /**< true only when greater than 0 */
    int can_drop_results;       /**< true only when greater than 0 */
} vurex_worker_settings_t;

/** Snapshot of a worker, filled by vurex_worker_get_state(). */
typedef struct vurex_worker_state_t {
    uint64_t queued_measurements;  /**< measurement entries in the input list */
    uint64_t queued_session_files; /**< session-file entries in the input list */
    uint64_t queued_frames;        /**< measurement entries plus the whole frame selection of each session file */
    uint64_t threads_busy;         /**< items the two pools hold, running, queued or waiting for a slot */
    uint64_t results_waiting;      /**< results ready to be taken */
    int has_acquisition_context;   /**< flag */
    int is_processing;             /**< flag */
} vurex_worker_state_t;

/** Description of a calibration. */
typedef struct vurex_calibration_info_t {
    char model_name[256];
    char serial_no[256];
    int64_t calibration_date;
    char annotation_name[256]; /**< "null" when the calibration has no annotation */
    char unique_id[256];
    char file_path[256];
} vurex_calibration_info_t;

/* ---- Library: start-up, shut-down, version, last error ----------------------------------------------------- */

/**
 * Starts the library: sets the global log level (0 fatal to 4 debug) and builds the settings store from the
 * "*.settings" files of i_settings_dir. The installed default settings lie in <prefix>/share/vurex/settings. ""
 * names the default directory "user/settings" below the directory of the running program ("/etc/vurex/user/settings"
 * for a program in "/bin"); when that directory is missing, the warnings "Required directory '<dir>' not found." and
 * "No settings files found." are logged and the built-in defaults apply. May be called again: the level is set
 * anew, the settings stay those of the first successful call. Returns VUREX_STATUS_ERROR for a NULL text, for a
 * named directory that does not exist or is no directory ("filesystem exception"), and after vurex_shutdown().
 */
VUREX_API int vurex_init(const char* i_settings_dir, int i_log_level) VUREX_NOEXCEPT;
/**
 * Ends the library for the rest of the process: releases every handle, joins the library's threads, stops the
 * logger. Must not overlap any other call. A second call does nothing and returns VUREX_STATUS_OK. It ends every
 * event subscription as vurex_unregister_event_callback() does: it blocks while an event callback runs, unless it
 * is called from inside an event callback, where it never waits for the delivery.
 */
VUREX_API int vurex_shutdown(void) VUREX_NOEXCEPT;
/** Writes "HALVEX SDK v. <major>.<minor>.<patch> build: <build>" into o_version (256 chars). */
VUREX_API int vurex_version(char* o_version) VUREX_NOEXCEPT;
/** Writes the user plug-in engine version ("3.2.0") into o_version (256 chars). */
VUREX_API int vurex_get_userplugin_engine_version(char* o_version) VUREX_NOEXCEPT;

/**
 * The English text of the calling thread's last status, "" before that thread's first call: each thread has its own
 * last status, which calls on other threads leave alone. The text is copied into a buffer of the calling thread,
 * valid until that thread's next call of this function, at most 255 bytes. Never NULL.
 */
VUREX_API const char* vurex_get_last_error_msg(void) VUREX_NOEXCEPT;
/** Chooses the locale (for example "de_DE") of vurex_get_last_error_msg_localized() for every thread; an unknown id
 * is accepted and leaves texts untranslated. Returns VUREX_STATUS_ERROR for NULL. */
VUREX_API int vurex_set_last_error_locale(const char* i_locale) VUREX_NOEXCEPT;
/** The last status, translated; a per-thread buffer as for vurex_get_last_error_msg(), at most 255 characters. */
VUREX_API const wchar_t* vurex_get_last_error_msg_localized(void) VUREX_NOEXCEPT;

/* ---- Records: allocate (all bytes zero, NULL when memory is exhausted) and free (NULL ignored) -------------- */

VUREX_API vurex_imbuffer_t* vurex_imbuffer_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_imbuffer_free(vurex_imbuffer_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_session_info_t* vurex_session_info_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_session_info_free(vurex_session_info_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_mesu_metadata_t* vurex_mesu_metadata_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_mesu_metadata_free(vurex_mesu_metadata_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_save_args_t* vurex_save_args_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_save_args_free(vurex_save_args_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_gps_t* vurex_gps_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_gps_free(vurex_gps_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_sensor_info_t* vurex_sensor_info_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_sensor_info_free(vurex_sensor_info_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_proc_args_t* vurex_proc_args_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_proc_args_free(vurex_proc_args_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_export_general_settings_t* vurex_export_general_settings_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_export_general_settings_free(vurex_export_general_settings_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_export_cube_settings_t* vurex_export_cube_settings_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_export_cube_settings_free(vurex_export_cube_settings_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_export_tiff_settings_t* vurex_export_tiff_settings_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_export_tiff_settings_free(vurex_export_tiff_settings_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_export_view_settings_t* vurex_export_view_settings_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_export_view_settings_free(vurex_export_view_settings_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_viewer_settings_t* vurex_viewer_settings_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_viewer_settings_free(vurex_viewer_settings_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_view_data_t* vurex_view_data_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_view_data_free(vurex_view_data_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_component_info_t* vurex_component_info_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_component_info_free(vurex_component_info_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_worker_settings_t* vurex_worker_settings_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_worker_settings_free(vurex_worker_settings_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_worker_state_t* vurex_worker_state_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_worker_state_free(vurex_worker_state_t* p) VUREX_NOEXCEPT;
VUREX_API vurex_calibration_info_t* vurex_calibration_info_allocate(void) VUREX_NOEXCEPT;
VUREX_API void vurex_calibration_info_free(vurex_calibration_info_t* p) VUREX_NOEXCEPT;

/* ---- Measurements ------------------------------------------------------------------------------------------ */
/* Measurement handles stay valid until vurex_measurement_free() or vurex_shutdown(). */

/** Reads the measurement file (".qv3") at i_path with all its items; new handle in *o_pMesu (0 on failure). */
VUREX_API int vurex_measurement_load(const char* i_path, int* o_pMesu) VUREX_NOEXCEPT;
/** Copies the measurement with all its data items under its name + "_copy"; new handle in *o_pMesu. */
VUREX_API int vurex_measurement_deep_copy(int i_mesu, int* o_pMesu) VUREX_NOEXCEPT;
/** Renames the measurement; the name is the file name vurex_measurement_save() uses. */
VUREX_API int vurex_measurement_set_name(int i_mesu, const char* i_name) VUREX_NOEXCEPT;
VUREX_API int vurex_measurement_set_comment(int i_mesu, const char* i_comment) VUREX_NOEXCEPT;
/**
 * Saves the measurement as "<i_path>/<name>.qv3", creating the folder when needed. Only allow_fragmentation and
 * allow_overwrite of i_args are read. Returns VUREX_STATUS_NOT_STORED when nothing was written (the file exists and
 * overwriting is off, or the folder is no directory), with the reason as last error.
 */
VUREX_API int vurex_measurement_save(int i_mesu, const char* i_path, vurex_save_args_t i_args) VUREX_NOEXCEPT;
/** Fills every field of *o_metadata. */
VUREX_API int vurex_measurement_get_metadata(int i_mesu, vurex_mesu_metadata_t* o_metadata) VUREX_NOEXCEPT;
/** Number of data items, hidden ones included. */
VUREX_API int vurex_measurement_get_data_count(int i_mesu, int* o_count) VUREX_NOEXCEPT;
/** Name (o_key, 256 chars) and vurex_data_type_t (o_type) of the item at i_index (0 to count - 1), items ordered by
 * descending name (byte order): index 0 is the item with the greatest name. An item of a kind not served here gives
 * VUREX_DATA_TYPE_UNSUPPORTED and an empty name. */
VUREX_API int vurex_measurement_get_data_info(int i_mesu, char* o_key, int* o_type, int i_index) VUREX_NOEXCEPT;
/** Unique id of the measurement's calibration into o_calib_id (256 chars). */
VUREX_API int vurex_measurement_get_calib_id(int i_mesu, char* o_calib_id) VUREX_NOEXCEPT;
/** Drops one implicit reference: i_ref_type 0 dark, 1 white, 2 white-dark, 3 spectral radiance, 4 distance. */
VUREX_API int vurex_measurement_clear_implicit_reference(int i_mesu, unsigned int i_ref_type) VUREX_NOEXCEPT;
/** Removes the processed cube; image pointers into it become invalid. */
VUREX_API int vurex_measurement_clear_cube(int i_mesu) VUREX_NOEXCEPT;
/** Capability bitmap (VUREX_CAPABILITY_... bits) of the measurement. */
VUREX_API int vurex_measurement_get_capabilities(int i_mesu, int* o_capabilities) VUREX_NOEXCEPT;
/** Releases the handle in *io_pMesu and writes 0 there; an unknown or 0 handle is no error. */
VUREX_API int vurex_measurement_free(int* io_pMesu) VUREX_NOEXCEPT;

/* Data items by key. An absent key gives VUREX_STATUS_NOT_AVAILABLE, leaves the outputs and the last error
 * unchanged. */

/** Text of a string or reference item: zero-fills o_buffer (i_length bytes), then copies at most i_length bytes of
 * the text; vurex_measurement_get_data_string_length() gives the length that includes the terminator. */
VUREX_API int vurex_measurement_get_data_string(int i_mesu, const char* i_key, uint64_t i_length,
                                                char* o_buffer) VUREX_NOEXCEPT;
/** Text length plus 1 of a string or reference item. */
VUREX_API int vurex_measurement_get_data_string_length(int i_mesu, const char* i_key,
                                                       uint64_t* o_length) VUREX_NOEXCEPT;
/** Points *o_image at an image, cube or point-spectrum item, without copying. The pointers stay valid while the
 * item stays in the measurement and the measurement lives; never write through them. */
VUREX_API int vurex_measurement_get_data_image(int i_mesu, const char* i_key, vurex_imbuffer_t* o_image) VUREX_NOEXCEPT;
/** Fills *o_info from a camera-data item. */
VUREX_API int vurex_measurement_get_data_sensor_info(int i_mesu, const char* i_key,
                                                     vurex_sensor_info_t* o_info) VUREX_NOEXCEPT;
/** Fills *o_gps from a GPS item. */
VUREX_API int vurex_measurement_get_data_gps(int i_mesu, const char* i_key, vurex_gps_t* o_gps) VUREX_NOEXCEPT;

/* ---- Session files ----------------------------------------------------------------------------------------- */

/** Opens the session file (".qv3s") at i_path for reading; new handle in *o_pSess (0 on failure). */
VUREX_API int vurex_session_file_load(const char* i_path, int* o_pSess) VUREX_NOEXCEPT;
/** Releases the handle in *io_pSess and writes 0 there; an unknown or 0 handle is no error. */
VUREX_API int vurex_session_file_free(int* io_pSess) VUREX_NOEXCEPT;
/** Number of entries of the list i_read_type (vurex_session_read_type_t). */
VUREX_API int vurex_session_file_get_size(int i_sess, int i_read_type, int* o_size) VUREX_NOEXCEPT;
/** Points *o_thumbnail at the 256 x 256 x 3 thumbnail (length = width * height), valid while the handle exists
 * and until the next thumbnail call on it; all zero pointers and sizes when the file has none; VUREX_STATUS_ERROR
 * when it is damaged or of a pixel type this library does not know. */
VUREX_API int vurex_session_file_get_thumbnail(int i_sess, vurex_imbuffer_t* o_thumbnail) VUREX_NOEXCEPT;
/** Frame rate of the recording; VUREX_STATUS_NOT_AVAILABLE when the file holds none. */
VUREX_API int vurex_session_file_get_fps(int i_sess, double* o_fps) VUREX_NOEXCEPT;
/** Identifier text of the file into o_hash (256 chars); VUREX_STATUS_NOT_AVAILABLE when it has none. */
VUREX_API int vurex_session_file_get_hash(int i_sess, char* o_hash) VUREX_NOEXCEPT;
/** Operation mode (vurex_operation_mode_t) of the recording. */
VUREX_API int vurex_session_file_get_operation_mode(int i_sess, int* o_mode) VUREX_NOEXCEPT;
/** Entry i_index of the list i_read_type as a new measurement handle in *o_pMesu (0 when there is none).
 * VUREX_STATUS_NO_MEASUREMENT for a dropped frame (last error unchanged); VUREX_STATUS_ERROR ("Index exceeds number of
 * frames.") beyond the frame slots. */
VUREX_API int vurex_session_file_get_mesu(int i_sess, int i_index, int i_read_type, int* o_pMesu) VUREX_NOEXCEPT;
/** Reference i_index of type i_ref_type (vurex_reference_type_t) as a new measurement handle in *o_pMesu (0 when
 * there is none). VUREX_STATUS_ERROR ("Index exceeds number of references.") beyond the references;
 * VUREX_STATUS_NO_MEASUREMENT (last error unchanged) when fewer than i_index + 1 references of that type exist. */
VUREX_API int vurex_session_file_get_reference_mesu(int i_sess, int i_index, int i_ref_type,
                                                    int* o_pMesu) VUREX_NOEXCEPT;

/* ---- Calibrations ------------------------------------------------------------------------------------------- */
/* Calibration handles stay valid until vurex_calib_free() or vurex_shutdown(). Two handles of one calibration (same
 * unique id, both held) name one and the same calibration. */

/**
 * Loads the calibration directory i_path ("init.daq" or "init.xml", and an optional delta "init.dac"); new handle in
 * *o_pCalib. Writes 0 to *o_pCalib first, so it holds 0 after any failure (for example "Factory directory could not
 * be located." or "Factory file not found."). Every other calibration call waits while the directory loads.
 */
VUREX_API int vurex_calib_create_from_path(const char* i_path, int* o_pCalib) VUREX_NOEXCEPT;
/**
 * Loads the calibration stored in the session file i_sess; new handle in *o_pCalib. An unknown session handle leaves
 * *o_pCalib as it was; after that check 0 is written to *o_pCalib first, so it holds 0 after any later failure
 * (for example "Haven't saved calibration file."). Every other calibration call waits while the calibration loads.
 */
VUREX_API int vurex_calib_create_from_session_file(int i_sess, int* o_pCalib) VUREX_NOEXCEPT;
/** Unique id of the calibration ("init_" + 32 hexadecimal digits + ".daq" or ".xml") into o_id (256 chars). */
VUREX_API int vurex_calib_get_id(int i_calib, char* o_id) VUREX_NOEXCEPT;
/**
 * Fills every field of *o_info: product name, serial number, factory calibration date, annotation name ("null"
 * when there is none), unique id and the path it was loaded from. Creates the calibration's camera-line module
 * when it does not exist yet; when that fails *o_info is left as it was.
 */
VUREX_API int vurex_calib_get_info(int i_calib, vurex_calibration_info_t* o_info) VUREX_NOEXCEPT;
/**
 * Capability bitmap (VUREX_CAPABILITY_... bits) of the operation mode i_mode (vurex_operation_mode_t; only the low 8
 * bits count) into *o_capabilities. VUREX_STATUS_ERROR, nothing logged, for a mode that is no operation mode
 * ("Operation mode 5 is no operation mode.") or that the calibration does not list ("The calibration lists no
 * operation mode 'Changing'.").
 */
VUREX_API int vurex_calib_get_capabilities(int i_calib, int i_mode, int* o_capabilities) VUREX_NOEXCEPT;
/** Releases the handle in *io_pCalib and writes 0 there; an unknown or 0 handle is no error. The calibration lives
 * on while another handle or a context holds it. */
VUREX_API int vurex_calib_free(int* io_pCalib) VUREX_NOEXCEPT;

/* ---- Processing contexts ---------------------------------------------------------------------------------- */
/* A processing context turns raw measurements into cubes in a capture mode, with the references set on it. Context
 * handles stay valid until vurex_proc_cont_free() or vurex_shutdown(); a context lives on while the worker still
 * uses it. The three create functions build the context while every other call that names a context waits.
 * Reference types are those of vurex_reference_type_t from VUREX_REFERENCE_DARK to VUREX_REFERENCE_DISTANCE. */

/**
 * A context for the calibration i_calib; new handle in *o_pProcCont. Sets "SpRad.qv3" from the folder above the
 * calibration's path as spectral-radiance reference when the calibration's mode "Internal" produces spectral
 * radiance. An unknown calibration handle leaves *o_pProcCont as it was; after that check 0 is written first, so it
 * holds 0 after any later failure. A calibration that lists no mode "Internal" gives VUREX_STATUS_ERROR ("unhandled
 * exception in funciton: vurex_proc_cont_create_from_calib"); one whose camera-line module cannot be made gives
 * "plug-in/mod exception: " followed by the reason (an unknown plug-in, a value the module refuses).
 */
VUREX_API int vurex_proc_cont_create_from_calib(int i_calib, int* o_pProcCont) VUREX_NOEXCEPT;
/**
 * A context for the calibration the measurement i_mesu names: the one its session file stores, else its calibration
 * file found by name in a "Calibration" folder beside it or above. Writes 0 and the handle as
 * vurex_proc_cont_create_from_calib() does. VUREX_STATUS_ERROR ("The measurement names no calibration.") for a
 * measurement without calibration id.
 */
VUREX_API int vurex_proc_cont_create_from_mesu(int i_mesu, int* o_pProcCont) VUREX_NOEXCEPT;
/**
 * A context for the calibration of the first stored frame of the session file i_sess, with the dark, white, white-dark,
 * spectral-radiance and distance references the file stores (a reference the calibration refuses stays unset). The
 * context keeps the file open. Writes 0 and the handle as vurex_proc_cont_create_from_calib() does.
 * VUREX_STATUS_ERROR ("The session file holds no measurement to take the calibration from.") for a file without
 * stored frames.
 */
VUREX_API int vurex_proc_cont_create_from_session_file(int i_sess, int* o_pProcCont) VUREX_NOEXCEPT;
/** Processes the measurement i_mesu in place with the context's arguments and references. VUREX_STATUS_ERROR
 * ("Could not process measurement." followed by the reason, such as the identity that differs, the capability or
 * reference missing, or the module's failure) when it does not fit the calibration or the capture mode cannot be
 * made. */
VUREX_API int vurex_proc_cont_apply(int i_proc_cont, int i_mesu) VUREX_NOEXCEPT;
/** Sets the context's arguments; only the low 8 bits of processing_mode count (258 gives mode 2), and a mode the
 * context cannot produce is refused only by vurex_proc_cont_apply(). */
VUREX_API int vurex_proc_cont_set_args(int i_proc_cont, vurex_proc_args_t i_args) VUREX_NOEXCEPT;
/** Whether the context could process i_mesu with i_args (1) or not (0), into *o_capable; the context's own
 * arguments stay. */
VUREX_API int vurex_proc_cont_is_capable(int i_proc_cont, int i_mesu, vurex_proc_args_t i_args,
                                         int* o_capable) VUREX_NOEXCEPT;
/** Sets the measurement i_mesu as the reference of type i_ref_type. VUREX_STATUS_ERROR ("Reference could not be
 * set." followed by the reason: the capability the calibration lacks, the calibration id or serial number that
 * differs for a reference of another calibration or camera, the module's refusal or failure, the unknown type) when
 * the calibration or its module refuses it, or for a type outside 0 to 4; the earlier reference stays then. When
 * the reference and the calibration both name a calibration id, the ids must be equal, otherwise the serial numbers
 * must be; a spectral-radiance reference needs the serial number and, when it names an id, a calibration date at
 * most 24 hours from the calibration's; with allow_recalib set in the context's arguments only the serial numbers
 * count. */
VUREX_API int vurex_proc_cont_set_reference(int i_proc_cont, int i_mesu, int i_ref_type) VUREX_NOEXCEPT;
/** Drops the reference of type i_ref_type; a type outside 0 to 4 drops nothing and is no error. */
VUREX_API int vurex_proc_cont_clear_reference(int i_proc_cont, int i_ref_type) VUREX_NOEXCEPT;
/** Whether a reference of type i_ref_type is set (1) or not (0), into *o_has; 0 for a type outside 0 to 4. */
VUREX_API int vurex_proc_cont_has_reference(int i_proc_cont, int i_ref_type, int* o_has) VUREX_NOEXCEPT;
/**
 * The reference of type i_ref_type set on the context as a new measurement handle in *o_pMesu, 0 when none is set.
 * The handle names the context's own reference object (changes through it reach the context) and stays valid after
 * the context is released. Writes 0 to *o_pMesu first. VUREX_STATUS_ERROR ("unkown reference type") for a type
 * outside 0 to 4. Note the order: the out-pointer comes before the type.
 */
VUREX_API int vurex_proc_cont_get_reference(int i_proc_cont, int* o_pMesu, int i_ref_type) VUREX_NOEXCEPT;
/** Has the camera module compute the distance calibration for an object i_distance millimetres away and sets it as
 * distance reference, which prepares the other references again. VUREX_STATUS_ERROR ("Not possible to set distance
 * by value.") when the module cannot; the earlier distance reference stays then. */
VUREX_API int vurex_proc_cont_calc_distance(int i_proc_cont, double i_distance) VUREX_NOEXCEPT;
/** Unique id of the context's calibration into o_calib_id (256 chars). */
VUREX_API int vurex_proc_cont_get_calib_id(int i_proc_cont, char* o_calib_id) VUREX_NOEXCEPT;
/** Releases the handle in *io_pProcCont and writes 0 there; an unknown or 0 handle is no error. */
VUREX_API int vurex_proc_cont_free(int* io_pProcCont) VUREX_NOEXCEPT;

/* ---- Log callbacks ----------------------------------------------------------------------------------------- */
/* Records reach a callback on the thread that logs, one at a time, while every other thread that logs waits. A
 * callback must not call the functions of this section (they return VUREX_STATUS_ERROR then); a record that it makes
 * the library log is dropped. It may read the last error. */

/**
 * Sends every log record of level i_level (0 fatal to 4 debug) or more severe to i_callback as English UTF-8 text,
 * replacing an earlier callback of this kind. Returns VUREX_STATUS_ERROR for a NULL callback or a level outside 0 to
 * 4, and keeps the earlier callback then. Records no last error. May be called in any library state.
 */
VUREX_API int vurex_register_log_callback(vurex_log_callback_t i_callback, int i_level) VUREX_NOEXCEPT;
/**
 * As vurex_register_log_callback(), with the text translated into the locale i_locale (for example "de_DE"; NULL or
 * "" for the system's default locale; a locale without catalogue gives English). Independent of the narrow callback.
 */
VUREX_API int vurex_register_log_callback_localized(vurex_log_callback_localized_t i_callback, int i_level,
                                                    const char* i_locale) VUREX_NOEXCEPT;
/** Removes the narrow callback; once it returns the callback is not called again. VUREX_STATUS_OK also when none. */
VUREX_API int vurex_reset_log_callback(void) VUREX_NOEXCEPT;
/** Removes the localized callback, as vurex_reset_log_callback() does for the narrow one. */
VUREX_API int vurex_reset_log_callback_localized(void) VUREX_NOEXCEPT;
/**
 * Writes log records of level i_level (0 fatal to 4 debug) or more severe to the console: fatal, error and warning
 * to standard error, info and debug to standard output. Records above the level given to vurex_init() are never
 * written. VUREX_STATUS_ERROR ("level_to_string failed") for a level outside 0 to 4.
 */
VUREX_API int vurex_set_log_level(int i_level) VUREX_NOEXCEPT;

/* ---- Event callbacks --------------------------------------------------------------------------------------- */
/* Events reach a callback on the library's event thread, one at a time and in the order raised, with an event handle
 * valid during that call only. A callback may call any function of the library, its own unregistering included.
 * These functions record no last error. */

/**
 * Subscribes i_callback to the events of i_type_mask (VUREX_EVENT_...); writes the subscription id (1, 2, ...; never
 * reused) into *o_id unless o_id is NULL. Registering one function twice gives two subscriptions. Returns
 * VUREX_STATUS_ERROR for a NULL callback, when memory is exhausted, and after vurex_shutdown(), which ends every
 * subscription.
 */
VUREX_API int vurex_register_external_event_callback(vurex_event_callback_t i_callback, int i_type_mask,
                                                     int* o_id) VUREX_NOEXCEPT;
/**
 * Ends the subscription i_id; once it returns the callback is not called again. An unknown id is no error:
 * VUREX_STATUS_OK always. Blocks only while i_id's own callback runs on the delivery thread, until it returns, so
 * that what the callback uses may be freed afterwards; the callbacks of other subscriptions are not waited for.
 * Called from inside any event callback (a callback may end its own subscription) it never blocks. Do not call it
 * while holding a lock that i_id's callback takes: that wait would never end.
 */
VUREX_API int vurex_unregister_event_callback(int i_id) VUREX_NOEXCEPT;
/**
 * Inside an event callback: the handle of the acquisition context the event i_event concerns into *o_acq_cont, 0 when
 * it names none or that context was released. VUREX_STATUS_NOT_AVAILABLE (nothing written) for an event that is not
 * an acquisition event; VUREX_STATUS_ERROR for a NULL o_acq_cont or an event handle that is not (or no longer) valid.
 */
VUREX_API int vurex_event_get_acquisition_data(int i_event, int* o_acq_cont) VUREX_NOEXCEPT;

/* ---- Service commands -------------------------------------------------------------------------------------- */

/**
 * One service command "<key>:=<value>", for service staff. Keys (case-sensitive):
 * - "pc", "ac": a one-time code (decimal) for the force option of the processing or the acquisition context;
 *   VUREX_STATUS_OK when that option is on afterwards. Code 0 only reports the option.
 * - "af": a one-time code that opens the image items stored unfragmented to the measurement data functions; a
 *   refused code closes them again.
 * - "fo": "<acquisition context handle>;<data item name>;<file path>;..." feeds the named image files into a live
 *   acquisition context as frames of one capture.
 * VUREX_STATUS_ERROR with "Invalid argument" for a malformed command, an unknown key or a refused code. A success
 * leaves the last error as it was. The options last for the process, beyond vurex_shutdown().
 */
VUREX_API int vurex_set_special(const char* i_command) VUREX_NOEXCEPT;

/* ---- Asynchronous calls ------------------------------------------------------------------------------------ */
/* Handles of the asynchronous setters. A success leaves the last error as it was. */

/**
 * Writes into *o_status where the call i_async stands, without waiting: VUREX_STATUS_OK when it has finished,
 * VUREX_STATUS_DEFERRED when it has not started, VUREX_STATUS_TIMEOUT when it is running. The handle stays.
 * VUREX_STATUS_ERROR ("Element does not exist.") for an unknown handle.
 */
VUREX_API int vurex_async_call_status(int i_async, int* o_status) VUREX_NOEXCEPT;
/**
 * Collects the call *io_pAsync. With i_timeout_ms > 0: VUREX_STATUS_DEFERRED ("Async call not started yet.") for a
 * call that has not started, VUREX_STATUS_TIMEOUT ("async call not finished yet (poll timeout)") when it does not
 * finish in time; the handle stays in both cases. With i_timeout_ms <= 0 it waits without limit (a call not started
 * runs on this thread). Then the handle is released and 0 written to *io_pAsync, and the result is VUREX_STATUS_OK,
 * VUREX_STATUS_OVERWRITTEN ("Async call overwritten by another call.") when a later call replaced the setting, or
 * VUREX_STATUS_ERROR with the failure of the setting. VUREX_STATUS_ERROR for an unknown handle (*io_pAsync kept).
 */
VUREX_API int vurex_async_call_get(int* io_pAsync, int i_timeout_ms) VUREX_NOEXCEPT;
/** Releases the handle in *io_pAsync and writes 0 there; an unknown or 0 handle is no error. The setting is applied
 * anyway. Leaves the last error as it was. */
VUREX_API int vurex_async_call_free(int* io_pAsync) VUREX_NOEXCEPT;

/* ---- Acquisition contexts ---------------------------------------------------------------------------------- */
/* An acquisition context drives the cameras of one calibration (a live context) or replays the measurements of a
 * session file as if they were being captured (a replay context, which has no components). Context handles stay
 * valid until vurex_acq_cont_free() or vurex_shutdown(); a context lives on while a call in progress uses it. The two
 * create functions build the context while every other call that names a context waits. Measurement handles made here
 * belong to the measurement family (vurex_measurement_free()). Setters without _async wait, without a time limit,
 * until every device has applied the setting; they return VUREX_STATUS_OVERWRITTEN ("Call overwritten by another
 * call (race condition detected).") when a later setting replaced theirs first.
 *
 * Several threads may call on one context at once. Creating a context serialises with every other call that names a
 * context. Setters do not wait for each other: each change is handed to the devices at once, and of two changes of
 * the same setting the earlier one answers VUREX_STATUS_OVERWRITTEN. An operation-mode switch answers only once its
 * own mode's script has run to its end. Captures do not queue: a software capture (vurex_acq_cont_capture(),
 * vurex_acq_cont_capture_async()) while another capture of the context is still collecting its frames is refused
 * with VUREX_STATUS_ERROR ("Cannot capture, device is busy."); wait for the first, then capture again. Calls of
 * vurex_acq_cont_get_next_measurement() share the queue: each measurement goes to one of them. */

/**
 * A live context for the calibration i_calib; new handle in *o_pAcqCont. An unknown calibration handle leaves
 * *o_pAcqCont as it was; after that check 0 is written first, so it holds 0 after any later failure. The context
 * initializes its devices on a thread of its own: vurex_acq_cont_get_state() reports 2 (or 1) once it is ready.
 * A required device that cannot be made gives VUREX_STATUS_ERROR ("plug-in/mod exception: " followed by the reason:
 * an unknown driver, a device node the driver refuses, a vendor SDK that is missing).
 */
VUREX_API int vurex_acq_cont_create_from_calib(int i_calib, int* o_pAcqCont) VUREX_NOEXCEPT;
/**
 * A context for the session file i_sess; new handle in *o_pAcqCont, written as vurex_acq_cont_create_from_calib()
 * does. i_replay 0: a live context on the calibration the file stores, with the settings it was recorded with; any
 * other value: a replay context that hands out the file's stored frames in turn, at the recorded frame rate when
 * continuous. VUREX_STATUS_ERROR for a file without stored frames when replaying.
 */
VUREX_API int vurex_acq_cont_create_from_session_file(int i_sess, int i_replay, int* o_pAcqCont) VUREX_NOEXCEPT;
/** Releases the handle in *io_pAcqCont and writes 0 there; an unknown or 0 handle is no error. The context stops its
 * threads before this returns, unless a call in progress still uses it. Handles of captures and settings started on
 * it stay valid. */
VUREX_API int vurex_acq_cont_free(int* io_pAcqCont) VUREX_NOEXCEPT;
/** Hardware state into *o_state: 0 not ready (initializing, or the primary device unavailable), 1 another device
 * unavailable, 2 ready (a replay context always). Leaves the last error as it was. */
VUREX_API int vurex_acq_cont_get_state(int i_acq_cont, int* o_state) VUREX_NOEXCEPT;
/** Fills *o_info with the session name (cut to 255 bytes), the video number (session_no) and the sequence number. */
VUREX_API int vurex_acq_cont_get_session_info(int i_acq_cont, vurex_session_info_t* o_info) VUREX_NOEXCEPT;
/** Names the following measurements "<name>_<session_no>_<sequence_no>"; the name is read up to its first zero byte,
 * or as 256 bytes when it holds none. */
VUREX_API int vurex_acq_cont_set_session_info(int i_acq_cont, const vurex_session_info_t* i_info) VUREX_NOEXCEPT;
/** Number of components (devices) into *o_count; 0 for a replay context. */
VUREX_API int vurex_acq_cont_get_component_count(int i_acq_cont, int* o_count) VUREX_NOEXCEPT;
/** Fills *o_info for component i_index (0 to count - 1, in ascending order of the device ids). VUREX_STATUS_ERROR
 * for an index beyond the components, and ("Device node does not exist") on a replay context. */
VUREX_API int vurex_acq_cont_get_component_info(int i_acq_cont, int i_index,
                                                vurex_component_info_t* o_info) VUREX_NOEXCEPT;

/**
 * Captures one measurement by software trigger; new measurement handle in *o_pMesu, which holds 0 until then. The
 * measurement does not go into the context's queue. Works in mode Software only ("Cannot capture, operating mode
 * 'Software' is required."), one capture at a time (see above). Each capture starts a new video number
 * (session_no of vurex_acq_cont_get_session_info()), and the cube exporter writes one session file per session name
 * and video number: to collect several captures in one session file, set the same session_no before each capture
 * with vurex_acq_cont_set_session_info() (the capture takes session_no + 1). With i_timeout_ms > 0:
 * VUREX_STATUS_TIMEOUT ("Async capture not finished yet (poll timeout).") when it takes longer (the capture goes on,
 * and its measurement is lost to this call), VUREX_STATUS_DEFERRED ("Async capture not started yet.") for a capture
 * that has not started; with 0 or less it waits without limit. VUREX_STATUS_NO_MEASUREMENT (last error unchanged) when
 * the capture delivered none.
 */
VUREX_API int vurex_acq_cont_capture(int i_acq_cont, int* o_pMesu, int i_timeout_ms) VUREX_NOEXCEPT;
/** Takes the oldest measurement of the context's queue, waiting up to i_timeout_ms; new handle in *o_pMesu, which
 * holds 0 until then. VUREX_STATUS_NO_MEASUREMENT ("No measurement available.") when none came. */
VUREX_API int vurex_acq_cont_get_next_measurement(int i_acq_cont, int* o_pMesu, int i_timeout_ms) VUREX_NOEXCEPT;
/** 1 when a measurement waits in the queue, else 0, into *o_has; -1 is written first, so it holds -1 after a
 * failure. */
VUREX_API int vurex_acq_cont_has_next_measurement(int i_acq_cont, int* o_has) VUREX_NOEXCEPT;
/** Capacity of the measurement queue (low 32 bits) into *o_size. */
VUREX_API int vurex_acq_cont_queue_size_get(int i_acq_cont, int* o_size) VUREX_NOEXCEPT;
/** Sets the capacity of the measurement queue; the value is widened with its sign, so -1 gives the largest size. */
VUREX_API int vurex_acq_cont_queue_size_set(int i_acq_cont, int i_size) VUREX_NOEXCEPT;
/** Number of measurements waiting in the queue into *o_count. */
VUREX_API int vurex_acq_cont_queue_used_get(int i_acq_cont, int* o_count) VUREX_NOEXCEPT;

/** Frame rate in frames per second. */
VUREX_API int vurex_acq_cont_fps_get(int i_acq_cont, double* o_fps) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_fps_set(int i_acq_cont, double i_fps) VUREX_NOEXCEPT;
/** Frames averaged into one measurement. The setter refuses a negative count with VUREX_STATUS_ERROR. */
VUREX_API int vurex_acq_cont_average_get(int i_acq_cont, int* o_count) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_average_set(int i_acq_cont, int i_count) VUREX_NOEXCEPT;
/** Binning (the cameras' preview mode): 1 on, 0 off; the setter takes any non-zero value as on. */
VUREX_API int vurex_acq_cont_binning_get(int i_acq_cont, int* o_binning) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_binning_set(int i_acq_cont, int i_binning) VUREX_NOEXCEPT;
/** Integration time in milliseconds. */
VUREX_API int vurex_acq_cont_integration_time_get(int i_acq_cont, double* o_ms) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_integration_time_set(int i_acq_cont, double i_ms) VUREX_NOEXCEPT;
/** Starts (non-zero) or stops (0) continuous acquisition into the context's queue. */
VUREX_API int vurex_acq_cont_continuous_set(int i_acq_cont, int i_on) VUREX_NOEXCEPT;
/** Operation mode (vurex_operation_mode_t). The setter runs the calibration's script of that mode; only the low 8
 * bits count (257 gives VUREX_OPERATION_MODE_SOFTWARE), and a value that names no mode is refused. */
VUREX_API int vurex_acq_cont_operation_mode_get(int i_acq_cont, int* o_mode) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_operation_mode_set(int i_acq_cont, int i_mode) VUREX_NOEXCEPT;
/** Auto exposure: 1 on, 0 off; the setter takes any non-zero value as on. */
VUREX_API int vurex_acq_cont_auto_exp_get(int i_acq_cont, int* o_on) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_auto_exp_set(int i_acq_cont, int i_on) VUREX_NOEXCEPT;
/** Compensation factor of the auto exposure. */
VUREX_API int vurex_acq_cont_auto_exp_comp_get(int i_acq_cont, double* o_comp) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_auto_exp_comp_set(int i_acq_cont, double i_comp) VUREX_NOEXCEPT;
/** Sum of the devices' bandwidth figures into *o_bandwidth. */
VUREX_API int vurex_acq_cont_bandwidth_get(int i_acq_cont, int* o_bandwidth) VUREX_NOEXCEPT;

/* ---- Components --------------------------------------------------------------------------------------------- */
/* One device of an acquisition context, addressed by its index i_index (0 to vurex_acq_cont_get_component_count() -
 * 1). VUREX_STATUS_ERROR for an index beyond the components, and ("Device node does not exist") for every function
 * on a replay context. Camera properties (gain, factor, pixel formats) give VUREX_STATUS_ERROR for a device that is
 * no camera. Texts go to caller buffers of 256 chars. */

VUREX_API int vurex_comp_gain_get(int i_acq_cont, int i_index, double* o_gain) VUREX_NOEXCEPT;
/** Waits until the camera applied the gain; VUREX_STATUS_OVERWRITTEN as for the context's setters. */
VUREX_API int vurex_comp_gain_set(int i_acq_cont, int i_index, double i_gain) VUREX_NOEXCEPT;
/** The camera's integration time as a multiple of the context's. */
VUREX_API int vurex_comp_integration_time_factor_get(int i_acq_cont, int i_index, double* o_factor) VUREX_NOEXCEPT;
/** Waits until the camera applied the factor; VUREX_STATUS_OVERWRITTEN as for the context's setters. */
VUREX_API int vurex_comp_integration_time_factor_set(int i_acq_cont, int i_index, double i_factor) VUREX_NOEXCEPT;
/** 1 when the device reports itself available, else 0, into *o_online. */
VUREX_API int vurex_comp_online_get(int i_acq_cont, int i_index, int* o_online) VUREX_NOEXCEPT;
VUREX_API int vurex_comp_temperature_get(int i_acq_cont, int i_index, double* o_temperature) VUREX_NOEXCEPT;
VUREX_API int vurex_comp_bandwidth_get(int i_acq_cont, int i_index, int* o_bandwidth) VUREX_NOEXCEPT;
/** Frames the device's driver can queue, and those waiting there. */
VUREX_API int vurex_comp_driver_queue_size_get(int i_acq_cont, int i_index, int* o_size) VUREX_NOEXCEPT;
VUREX_API int vurex_comp_driver_queue_used_get(int i_acq_cont, int i_index, int* o_used) VUREX_NOEXCEPT;
/** Frames the device itself can queue, and those waiting there. */
VUREX_API int vurex_comp_hardware_queue_size_get(int i_acq_cont, int i_index, int* o_size) VUREX_NOEXCEPT;
VUREX_API int vurex_comp_hardware_queue_used_get(int i_acq_cont, int i_index, int* o_used) VUREX_NOEXCEPT;
/** Current pixel format name into o_format (256 chars). */
VUREX_API int vurex_comp_pixel_format_get(int i_acq_cont, int i_index, char* o_format) VUREX_NOEXCEPT;
/** Hands the pixel format i_format on and returns at once: a format the camera refuses later, or a later format,
 * does not change the status. */
VUREX_API int vurex_comp_pixel_format_set(int i_acq_cont, int i_index, const char* i_format) VUREX_NOEXCEPT;
/** Number of pixel formats the camera offers into *o_count. */
VUREX_API int vurex_comp_available_pixel_format_count_get(int i_acq_cont, int i_index, int* o_count) VUREX_NOEXCEPT;
/** Name of offered pixel format i_position (0 to count - 1) into o_format (256 chars). VUREX_STATUS_ERROR ("Index
 * exceeds number of pixel formats.") for a position outside the list. */
VUREX_API int vurex_comp_available_pixel_format_get(int i_acq_cont, int i_index, int i_position,
                                                    char* o_format) VUREX_NOEXCEPT;

/* ---- Asynchronous setters and captures --------------------------------------------------------------------- */
/* An asynchronous setter hands the setting on and returns at once with an async-call handle, which
 * vurex_async_call_status() polls, vurex_async_call_get() collects and vurex_async_call_free() releases. It writes 0
 * to the handle output once the context (and the component) is found, then the new handle. The values are taken as
 * by the setters that wait. */

VUREX_API int vurex_acq_cont_fps_set_async(int i_acq_cont, int* o_pAsync, double i_fps) VUREX_NOEXCEPT;
/** VUREX_STATUS_ERROR for a negative count, no handle made. */
VUREX_API int vurex_acq_cont_average_set_async(int i_acq_cont, int* o_pAsync, int i_count) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_binning_set_async(int i_acq_cont, int* o_pAsync, int i_binning) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_integration_time_set_async(int i_acq_cont, int* o_pAsync, double i_ms) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_continuous_set_async(int i_acq_cont, int* o_pAsync, int i_on) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_operation_mode_set_async(int i_acq_cont, int* o_pAsync, int i_mode) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_auto_exp_set_async(int i_acq_cont, int* o_pAsync, int i_on) VUREX_NOEXCEPT;
VUREX_API int vurex_acq_cont_auto_exp_comp_set_async(int i_acq_cont, int* o_pAsync, double i_comp) VUREX_NOEXCEPT;
VUREX_API int vurex_comp_gain_set_async(int i_acq_cont, int i_index, int* o_pAsync, double i_gain) VUREX_NOEXCEPT;
VUREX_API int vurex_comp_integration_time_factor_set_async(int i_acq_cont, int i_index, int* o_pAsync,
                                                           double i_factor) VUREX_NOEXCEPT;
/** Note the order: the handle output comes before the index. Writes 0 to *o_pAsync before anything else. */
VUREX_API int vurex_comp_pixel_format_set_async(int i_acq_cont, int* o_pAsync, int i_index,
                                                const char* i_format) VUREX_NOEXCEPT;

/**
 * Starts one capture by software trigger. With a handle pointer, writes 0 there once the context is found, then a
 * new async-capture handle; the measurement goes only to that handle. With NULL, the measurement goes into the
 * context's queue (vurex_acq_cont_get_next_measurement()) once it is complete.
 */
VUREX_API int vurex_acq_cont_capture_async(int i_acq_cont, int* o_pAsyncCapture) VUREX_NOEXCEPT;
/**
 * Writes into *o_status where the capture i_async_capture stands, without waiting: VUREX_STATUS_OK when it has
 * finished, VUREX_STATUS_DEFERRED when it has not started, VUREX_STATUS_TIMEOUT when it is running. The handle stays.
 * Leaves the last error as it was; VUREX_STATUS_ERROR ("Element does not exist.") for an unknown handle.
 */
VUREX_API int vurex_async_capture_status(int i_async_capture, int* o_status) VUREX_NOEXCEPT;
/**
 * Collects the capture *io_pAsyncCapture; new measurement handle in *o_pMesu, which holds 0 until then. With
 * i_timeout_ms > 0: VUREX_STATUS_DEFERRED ("Async capture not started yet.") or VUREX_STATUS_TIMEOUT ("Async capture
 * not finished yet (poll timeout).") as vurex_acq_cont_capture(); the handle stays in both cases. With 0 or less it
 * waits without limit. Then the handle is released and 0 written to *io_pAsyncCapture, and the result is
 * VUREX_STATUS_OK, VUREX_STATUS_NO_MEASUREMENT when the capture delivered none, or VUREX_STATUS_ERROR with the failure
 * of the capture. A success leaves the last error as it was.
 */
VUREX_API int vurex_async_capture_get(int* io_pAsyncCapture, int i_timeout_ms, int* o_pMesu) VUREX_NOEXCEPT;
/** Releases the handle in *io_pAsyncCapture and writes 0 there; an unknown or 0 handle is no error. The capture goes
 * on. Leaves the last error as it was. */
VUREX_API int vurex_async_capture_free(int* io_pAsyncCapture) VUREX_NOEXCEPT;

/* ---- Exporters --------------------------------------------------------------------------------------------- */
/* Exporter handles of every kind come from one sequence and stay valid until vurex_exporter_free() or
 * vurex_shutdown(). The creation functions copy the records; the caller may change or free them afterwards. Texts of
 * the records are read up to their first zero byte, or as 256 bytes when they hold none. */

/**
 * Creates a cube exporter: session files (".qv3s", with an ".info" text file when write_info_file is set) or
 * measurement files (".qv3", with a "Calibration" folder beside them), written below i_general.export_dir. Writes 0
 * to *o_pExporter first, then the new handle. VUREX_STATUS_ERROR for a channel selection that does not parse.
 */
VUREX_API int vurex_exporter_create_cube(int* o_pExporter, vurex_export_general_settings_t i_general,
                                         vurex_export_cube_settings_t i_settings) VUREX_NOEXCEPT;
/**
 * Creates a view exporter: each image output of the user plug-in i_settings.userplugin becomes a TIFF file, each data
 * output one ";"-separated text file per channel; as vurex_exporter_create_cube(). VUREX_STATUS_ERROR for a plug-in
 * document that does not load, and for a NULL userplugin.
 */
VUREX_API int vurex_exporter_create_view(int* o_pExporter, vurex_export_general_settings_t i_general,
                                         vurex_export_view_settings_t i_settings) VUREX_NOEXCEPT;
/** Creates an ENVI exporter (header and raw data file per measurement); as vurex_exporter_create_cube(). */
VUREX_API int vurex_exporter_create_envi(int* o_pExporter, vurex_export_general_settings_t i_general) VUREX_NOEXCEPT;
/** Creates a TIFF exporter in the layout and compression of i_settings; as vurex_exporter_create_cube(). */
VUREX_API int vurex_exporter_create_tiff(int* o_pExporter, vurex_export_general_settings_t i_general,
                                         vurex_export_tiff_settings_t i_settings) VUREX_NOEXCEPT;
/**
 * Exports the measurement i_mesu through the exporter i_exporter. VUREX_STATUS_NOT_STORED when the exporter stored
 * nothing without an error: "Failed to export file" from a cube exporter (a session file's queue refused the
 * measurement, a target file exists and is skipped or kept), "Nothing was exported: the channel selection '<text>'
 * picks no channel of the measurement." from an ENVI or TIFF exporter with nothing else to write;
 * VUREX_STATUS_ERROR with the reason when the export failed. A cube exporter stores the measurement's calibration
 * with it (a plain calibration as its XML text), so the recording can be replayed and processed on its own.
 */
VUREX_API int vurex_exporter_apply(int i_exporter, int i_mesu) VUREX_NOEXCEPT;
/** Waits until the exporter has stored what it queued; returns at once for exporters that write at once. */
VUREX_API int vurex_exporter_flush(int i_exporter) VUREX_NOEXCEPT;
/** Number of measurements waiting in the exporter's queue (low 32 bits) into *o_count; 0 for TIFF and ENVI. */
VUREX_API int vurex_exporter_get_queue_used(int i_exporter, int* o_count) VUREX_NOEXCEPT;
/**
 * Releases the handle in *io_pExporter and writes 0 there; an unknown or 0 handle is no error. A cube exporter
 * flushes and closes its session files before this returns, unless another holder keeps it alive.
 */
VUREX_API int vurex_exporter_free(int* io_pExporter) VUREX_NOEXCEPT;

/* ---- Viewers and views -------------------------------------------------------------------------------------- */
/* Viewer handles and view handles come from sequences of their own and stay valid until vurex_viewer_free() or
 * vurex_view_free() (or vurex_shutdown()). Viewer applications run one at a time in the process. */

/**
 * Creates a viewer from i_settings; the plug-in text is copied, an empty text gives a viewer without a plug-in of its
 * own (it shows the measurement's preview, else its pan image, else a gray view of its cube). Writes 0 to
 * *o_pViewer first, then the new handle. VUREX_STATUS_ERROR for a plug-in document that does not load and for a NULL
 * userplugin.
 */
VUREX_API int vurex_viewer_create(int* o_pViewer, vurex_viewer_settings_t i_settings) VUREX_NOEXCEPT;
/** Applies the viewer to the measurement i_mesu and stores its outputs under a new view handle in *o_pView (0 first).
 * VUREX_STATUS_ERROR with the reason when the evaluation fails. */
VUREX_API int vurex_viewer_apply(int i_viewer, int i_mesu, int* o_pView) VUREX_NOEXCEPT;
/** Releases the handle in *io_pViewer and writes 0 there; an unknown or 0 handle is no error. */
VUREX_API int vurex_viewer_free(int* io_pViewer) VUREX_NOEXCEPT;
/** Number of outputs of the view into *o_count. */
VUREX_API int vurex_view_get_data_count(int i_view, int* o_count) VUREX_NOEXCEPT;
/**
 * Fills *o_data with output i_index (from 0) of the view: id (at most 255 bytes and a zero byte), category, show flag
 * and its buffer, which stays valid while the view handle exists; data is all zero for an output without data. An
 * index out of range is VUREX_STATUS_ERROR and leaves *o_data as it was.
 */
VUREX_API int vurex_view_get_data(int i_view, int i_index, vurex_view_data_t* o_data) VUREX_NOEXCEPT;
/** Releases the handle in *io_pView and writes 0 there; an unknown or 0 handle is no error. */
VUREX_API int vurex_view_free(int* io_pView) VUREX_NOEXCEPT;

/* ---- Workers ---------------------------------------------------------------------------------------------- */
/* A worker takes measurements from its acquisition context, or from the caller's ingestions, runs processing, export
 * and views on its own background threads, and hands the results back in the order the measurements entered.
 * Worker handles stay valid until vurex_worker_free(); vurex_shutdown() does not release workers, so free them
 * before it. Every function gives VUREX_STATUS_ERROR with "Element does not exist." for an unknown worker handle and
 * refuses NULL pointers, unless its comment says otherwise. */

/**
 * Creates a worker and starts its threads; it does not process until vurex_worker_start(). Writes 0 to *o_pWorker
 * first, then the new handle. VUREX_STATUS_ERROR for pool limits outside 1 to 1024 and an output limit of 0; an input
 * limit of 0 makes a worker that refuses every ingestion.
 */
VUREX_API int vurex_worker_create(int* o_pWorker, vurex_worker_settings_t i_settings) VUREX_NOEXCEPT;
/** Releases the handle in *io_pWorker and writes 0 there (0 or an unknown handle is no error); the worker's work in
 * flight is dropped and its threads are joined before the call returns. */
VUREX_API int vurex_worker_free(int* io_pWorker) VUREX_NOEXCEPT;
/* The four setters drop everything queued, running and waiting, attach the component (handle 0 detaches) and
 * restore the processing state; an unknown component handle gives "Element does not exist." and changes nothing. */
VUREX_API int vurex_worker_set_acq_cont(int i_worker, int i_acq_cont) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_set_proc_cont(int i_worker, int i_proc_cont) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_set_exporter(int i_worker, int i_exporter) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_set_viewer(int i_worker, int i_viewer) VUREX_NOEXCEPT;
/** Starts taking measurements from the acquisition context or the input list. */
VUREX_API int vurex_worker_start(int i_worker) VUREX_NOEXCEPT;
/** Stops taking measurements; queued entries, running items and waiting results stay. */
VUREX_API int vurex_worker_stop(int i_worker) VUREX_NOEXCEPT;
/** Discards everything queued, running and waiting; the processing state stays as it was. */
VUREX_API int vurex_worker_drop_all_queued(int i_worker) VUREX_NOEXCEPT;
/**
 * Queues the measurement i_mesu itself (not a copy: processing changes what the handle refers to). VUREX_STATUS_ERROR,
 * tested in this order: "Failed to ingest measurement: Worker has acquisition context set!", "Failed to ingest
 * measurement: Empty measurement received!" for handle 0, "Element does not exist.", "Failed to ingest measurement:
 * Worker input queue full!".
 */
VUREX_API int vurex_worker_ingest_mesu(int i_worker, int i_mesu) VUREX_NOEXCEPT;
/**
 * Queues the stored frames of the session file that i_frame_selection picks ("all", "1-2", "0,4:2:10"; NULL means
 * "all"). A file without stored frames or an empty selection queues nothing and succeeds. VUREX_STATUS_ERROR, tested
 * in this order: "Failed to ingest session file: Worker has acquisition context set!", "Failed to ingest session
 * file: Empty session received." for handle 0, "Element does not exist.", "Failed to ingest session file: Worker
 * input queue full!"; also for a selection that does not parse or names a frame beyond the stored ones.
 */
VUREX_API int vurex_worker_ingest_session_file(int i_worker, int i_session_file,
                                               const char* i_frame_selection) VUREX_NOEXCEPT;
/**
 * Writes the share of the first queued session file's frames already taken (0 to 1) into *o_progress. Without a
 * session file first in the input list, writes -1 and returns VUREX_STATUS_ERROR ("Failed to query session progress:
 * No session active!").
 */
VUREX_API int vurex_worker_query_session_progress(int i_worker, double* o_progress) VUREX_NOEXCEPT;
/** Fills *o_state with a fresh snapshot of the worker. */
VUREX_API int vurex_worker_get_state(int i_worker, vurex_worker_state_t* o_state) VUREX_NOEXCEPT;
/** Writes 1 into *o_has_next when the next result in order is ready, else 0. */
VUREX_API int vurex_worker_has_next_result(int i_worker, int* o_has_next) VUREX_NOEXCEPT;
/**
 * Takes the next result in order, waiting up to i_timeout_ms milliseconds (0 or less: only what is ready). Writes the
 * measurement under a new handle into *o_pMesu and its views (when there are any, else 0) under a new view handle
 * into *o_pView; either pointer may be NULL, and with both NULL the result is consumed and only its status returned.
 * Returns VUREX_STATUS_OK, or with the handles VUREX_STATUS_NOT_PROCESSED, VUREX_STATUS_NOT_STORED or
 * VUREX_STATUS_NO_VIEW when a task failed; VUREX_STATUS_NOT_AVAILABLE ("Worker does not have a result ready.") with
 * 0 in both outputs when none came in time. A result carrying a profile adds a line to the process's performance
 * trace file.
 */
VUREX_API int vurex_worker_get_next_result(int i_worker, int* o_pMesu, int* o_pView,
                                           int64_t i_timeout_ms) VUREX_NOEXCEPT;
/** Results waiting in the output into *o_used (at most INT_MAX). */
VUREX_API int vurex_worker_get_queue_used(int i_worker, int* o_used) VUREX_NOEXCEPT;
/** Items the two pools hold into *o_busy (at most INT_MAX). */
VUREX_API int vurex_worker_get_threads_busy(int i_worker, int* o_busy) VUREX_NOEXCEPT;
/** 1 into *o_flag while the worker is started, else 0. */
VUREX_API int vurex_worker_is_processing(int i_worker, int* o_flag) VUREX_NOEXCEPT;
/** 1 into *o_flag when processing is mandatory work with the attached components (it may not be skipped), else 0. */
VUREX_API int vurex_worker_is_processing_mandatory(int i_worker, int* o_flag) VUREX_NOEXCEPT;
/* The settings the worker was created with. */
VUREX_API int vurex_worker_get_input_queue_limit(int i_worker, int64_t* o_limit) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_get_mandatory_queue_limit(int i_worker, int64_t* o_limit) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_get_supplementary_queue_limit(int i_worker, int64_t* o_limit) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_get_output_queue_limit(int i_worker, int64_t* o_limit) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_get_can_drop_results(int i_worker, int* o_flag) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_get_can_skip_measurements(int i_worker, int* o_flag) VUREX_NOEXCEPT;
VUREX_API int vurex_worker_get_can_skip_supplementary(int i_worker, int* o_flag) VUREX_NOEXCEPT;

#ifdef __cplusplus
}
#endif

#endif /* VUREX_H */
