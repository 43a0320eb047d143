#pragma once
// In the common library with the other shared literal tables: data files, processing and sdk code all use them.
#include <string>

// The names under which a measurement keeps its data items and flags. Built at load, never changed;
// every comparison is exact and case-sensitive, and the names are stored in measurement files.
namespace halvex::data::literals {
inline const std::string cube_name = "cube";
inline const std::string cube_info_name = "cube_info_layer";
inline const std::string preview_name = "preview";
inline const std::string pan_name = "pan";
inline const std::string pan_name16 = "pan_16";
inline const std::string pan_info_name = "pan_info_layer";
inline const std::string pan_ratio_name = "pan_ratio";
inline const std::string dark_ref_name = "dark_ref";
inline const std::string white_ref_name = "white_ref";
inline const std::string white_dark_ref_name = "white_dark_ref";  // the dark that belongs to the white reference
inline const std::string spectralradiance_calib_ref_name = "spradcalib_ref";
inline const std::string distance_calib_reference_name = "distancecalib_ref";
inline const std::string spectral_radiance_name = "SpRad";
inline const std::string spectral_radiance_dark_name = "SpRadDark";
inline const std::string spectral_radiance_cal_name = "SpRadCal";
inline const std::string spectral_radiance_cal2_name = "SpRadCal2";
inline const std::string spec_raw_avg = "SPEC_RAW_AVG";
inline const std::string spec_raw_oi_cnt = "SPEC_RAW_OI_CNT";
inline const std::string spec_raw_oi_frac = "SPEC_RAW_OI_FRAC";
inline const std::string record_settings = "settings_rec";       // the settings text stored by acquisition
inline const std::string processing_settings = "settings_proc";  // the settings text stored by processing
inline const std::string view_name = "view";
inline const std::string gps_name = "GPS_data";

// Flags: markers a measurement carries under these names.
inline const std::string overillumination_flag_name = "Flag_DataIsOverilluminated";
inline const std::string poor_reference_flag_name = "Flag_DataUsesPoorReference";
inline const std::string err_inttime_flag_name_dark = "Flag_IntegrationTimeMismatchDark";
inline const std::string err_temp_flag_name_dark = "Flag_TemperatureMismatchDark";
inline const std::string err_inttime_flag_name_whitedark = "Flag_IntegrationTimeMismatchWhiteDark";
inline const std::string err_temp_flag_name_whitedark = "Flag_TemperatureMismatchWhiteDark";
inline const std::string err_inttime_flag_name_white = "Flag_IntegrationTimeMismatchWhite";
inline const std::string err_temp_flag_name_white = "Flag_TemperatureMismatchWhite";
inline const std::string poor_white_balancing_data_name = "Flag_PoorWhiteBalancingData";
inline const std::string poor_white_balancing_reference_name = "Flag_DataUsesPoorWhiteBalancingReference";

/// Short texts of the capture modes.
namespace capture_mode_short_string {
inline const std::string reflectance = "ref";
inline const std::string raw = "raw";
inline const std::string dark_subtract = "ds";
inline const std::string spectral_radiance = "sprad";
inline const std::string flat_fielding = "ff";
inline const std::string sensor_raw = "";
}  // namespace capture_mode_short_string
}  // namespace halvex::data::literals
