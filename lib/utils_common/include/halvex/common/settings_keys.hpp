#pragma once
#include <string>

#include <halvex/common/settings_key.hpp>

// The settings keys that several parts of the library share. The identifier is only the name in the code;
// settings files and every comparison use the key text. Built at load, before anything can read them.
namespace halvex::common::literals_settings_file {
// Thread roles: priority (narrowed to 8 bits, static priority), scheduler name (a key of
// literals::pthread_scheduler_types) and core affinity (range-selection text; empty leaves the processor set alone).
inline const key_default<std::string, int> driver_thread_prio{"camera_driver_thread_priority", 5};
inline const key_default<std::string, std::string> driver_thread_sched{"camera_driver_thread_scheduler", "SCHED_RR"};
inline const key_default<std::string, std::string> driver_thread_core_affinity{"camera_driver_thread_core_affinity",
                                                                               ""};

inline const key_default<std::string, int> critical_thread_prio{"frame_time_critical_thread_priority", 5};
inline const key_default<std::string, std::string> critical_thread_sched{"frame_time_critical_thread_scheduler",
                                                                         "SCHED_RR"};
inline const key_default<std::string, std::string> critical_thread_core_affinity{
    "frame_time_critical_thread_core_affinity", ""};

inline const key_default<std::string, int> high_prio_thread_prio{"high_priority_processing_thread_priority", 4};
inline const key_default<std::string, std::string> high_prio_thread_sched{"high_priority_processing_thread_scheduler",
                                                                          "SCHED_RR"};
inline const key_default<std::string, std::string> high_prio_thread_core_affinity{
    "high_priority_processing_thread_core_affinity", ""};

inline const key_default<std::string, int> processing_thread_prio{"processing_thread_priority", 3};
inline const key_default<std::string, std::string> processing_thread_sched{"processing_thread_scheduler",
                                                                           "SCHED_OTHER"};
inline const key_default<std::string, std::string> processing_thread_core_affinity{"processing_thread_core_affinity",
                                                                                   ""};

inline const key_default<std::string, int> viewer_thread_prio{"viewer_thread_priority", 2};
inline const key_default<std::string, std::string> viewer_thread_sched{"viewer_thread_scheduler", "SCHED_OTHER"};
inline const key_default<std::string, std::string> viewer_thread_core_affinity{"viewer_thread_core_affinity", ""};

inline const key_default<std::string, int> other_thread_prio{"other_thread_priority", 2};
inline const key_default<std::string, std::string> other_thread_sched{"other_thread_scheduler", "SCHED_OTHER"};
inline const key_default<std::string, std::string> other_thread_core_affinity{"other_thread_core_affinity", ""};

inline const key_default<std::string, int> device_thread_prio{"device_communication_thread_priority", 1};
inline const key_default<std::string, std::string> device_thread_sched{"device_communication_thread_scheduler",
                                                                       "SCHED_OTHER"};
inline const key_default<std::string, std::string> device_thread_core_affinity{
    "device_communication_thread_core_affinity", ""};

inline const key_default<std::string, int> export_thread_prio{"exporter_thread_priority", 4};
inline const key_default<std::string, std::string> export_thread_sched{"exporter_thread_scheduler", "SCHED_RR"};
inline const key_default<std::string, std::string> export_thread_core_affinity{"exporter_thread_core_affinity", ""};

// Pool sizes: the number of worker threads.
inline const key_default<std::string, int> global_worker_thread_count{"background_workers_thread_count", 4};
inline const key_default<std::string, int> processing_worker_thread_count{"processing_thread_count", 8};
inline const key_default<std::string, int> baumer_worker_thread_count{"device_acquisition_thread_count", 4};
inline const key_default<std::string, int> userplugin_worker_thread_count{"viewer_thread_count", 4};

// Keys of older releases: only the deprecated-environment-variable check names most of them.
inline const key_default<std::string, int> gsoap_port{"soap_port", 9392};
inline const key<std::string> overwrite_home{"measurement_dir"};
inline const key<std::string> gps_port{"gps_port"};
inline const key<std::string> gps_baud{"gps_baud"};
inline const key<std::string> gps_databits{"gps_databits"};
inline const key<std::string> gps_stopbits{"gps_stopbits"};
inline const key<std::string> gps_parity{"gps_parity"};
inline const key_default<std::string, double> gpio_raw_fps{"max_raw_fps", 120.0};
inline const key_default<std::string, double> gpio_ref_fps{"max_ref_fps", 120.0};
inline const key_default<std::string, double> auto_max_fps{"auto_exp_max_fps", 3.0};
inline const key<std::string> simdata_directory{"simdata_directory"};
inline const key<std::string> no_valid_init{"no_valid_init"};
inline const key_default<std::string, int> max_sensor_desync{"max_sensor_desync", 100};
inline const key_default<std::string, double> slow_fps{"view_fps", 25.1};

// Acquisition: auto exposure and the wait time of a capture.
inline const key_default<std::string, bool> apply_auto_exposure_exposure_limit{"apply_auto_exposure_exposure_limit",
                                                                               true};
inline const key_default<std::string, double> auto_exposure_exposure_limit{"auto_exposure_exposure_limit", 500.0};
inline const key_default<std::string, double> wait_time_integration_time_factor{"wait_time_integration_time_factor",
                                                                                1.0};
// 0: the pause of an averaged software capture is the readout (100 ms) plus the integration time, which suits a live
// camera; 300 ms more per frame, as once, made ten averages take four seconds.
inline const key_default<std::string, double> wait_time_integration_time_offset{"wait_time_integration_time_offset",
                                                                                0.0};
inline const key_default<std::string, double> wait_time_average_count_offset{"wait_time_average_count_offset", 0.0};
inline const key_default<std::string, double> wait_time_debug_offset{"wait_time_debug_offset", 0.0};

// Devices, computation and output.
inline const key<std::string> vimba_throughputlimit{"vimba_throughputlimit"};
inline const key<std::string> force_cubalize_algorithm{"force_cubalize_algorithm"};  // read by its text, not here
inline const key<std::string> force_gpu_mode{"force_gpu_mode"};
inline const key_default<std::string, int> worker_statistics_interval{"worker_statistics_interval", 10};
inline const key_default<std::string, int> sequence_number_overflow{"sequence_number_overflow", 10000};
inline const key_default<std::string, float> normalization_adjustment_factor{"normalization_adjustment_factor", 0.5F};
inline const key_default<std::string, std::string> userplugins_computation_target_device{
    "userplugins_computation_target_device", "cuda"};
inline const key_default<std::string, bool> enable_cube_prefetching{"enable_cube_prefetching", false};
}  // namespace halvex::common::literals_settings_file
