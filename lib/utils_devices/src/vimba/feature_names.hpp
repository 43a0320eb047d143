/*
 * The strings are keys for looking up camera features by name, so they have to match the camera's
 * spelling exactly, case included; a misspelt one compiles and then behaves like a feature the
 * camera lacks.
 */
#pragma once
// The GenICam names of the camera features the Allied Vision driver writes or reads.

namespace halvex::mods::vimba {

inline constexpr const char* Gain = "Gain";
// A selector decides which instance its companion features address, so BalanceRatioSelector has to
// be written before BalanceRatio.
inline constexpr const char* BalanceRatioSelector = "BalanceRatioSelector";
inline constexpr const char* BalanceRatio = "BalanceRatio";
inline constexpr const char* BinningVerticalMode = "BinningVerticalMode";
inline constexpr const char* BinningHorizontalMode = "BinningHorizontalMode";
inline constexpr const char* BinningVertical = "BinningVertical";
inline constexpr const char* BinningHorizontal = "BinningHorizontal";
inline constexpr const char* ReverseY = "ReverseY";
inline constexpr const char* ReverseX = "ReverseX";
inline constexpr const char* PixelFormat = "PixelFormat";
inline constexpr const char* TriggerMode = "TriggerMode";
inline constexpr const char* DeviceTemperature = "DeviceTemperature";
inline constexpr const char* TriggerActivation = "TriggerActivation";
inline constexpr const char* TriggerSoftware = "TriggerSoftware";
inline constexpr const char* TriggerSource = "TriggerSource";
inline constexpr const char* TriggerSelector = "TriggerSelector";
inline constexpr const char* LineSource = "LineSource";
inline constexpr const char* LineMode = "LineMode";
// Written before LineMode and LineSource, because both act on the line selected at that moment.
inline constexpr const char* LineSelector = "LineSelector";
inline constexpr const char* AcquisitionMode = "AcquisitionMode";
inline constexpr const char* AcquisitionFrameRate = "AcquisitionFrameRate";
// updateParams() switches this on for the internal clock before it writes AcquisitionFrameRate,
// and off for external and software triggering.
inline constexpr const char* AcquisitionFrameRateEnable = "AcquisitionFrameRateEnable";
inline constexpr const char* ExposureTime = "ExposureTime";
inline constexpr const char* DeviceLinkThroughputLimitMode = "DeviceLinkThroughputLimitMode";
inline constexpr const char* DeviceLinkThroughputLimit = "DeviceLinkThroughputLimit";

}  // namespace halvex::mods::vimba
