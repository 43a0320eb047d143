#pragma once
// Device properties of a calibration whose value names a settings key: the value itself comes from the settings
// store, so one calibration serves hosts that need different values.
#include <string>

namespace halvex::factory::literals_factory_file::reference_ids {
inline const std::string packet_delay = "packet_delay_ref";
inline const std::string transmission_delay = "transmission_delay_ref";
inline const std::string stream_driver_model = "stream_driver_model_ref";
inline const std::string forced_packet_size = "forced_packet_size_ref";
inline const std::string device_buffer_count = "device_buffer_count_ref";
inline const std::string device_throughput_limit = "device_throughput_limit_ref";
}  // namespace halvex::factory::literals_factory_file::reference_ids
