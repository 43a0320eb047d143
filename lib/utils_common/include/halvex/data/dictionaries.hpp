/*
 * Pairs each enumeration with two tables that translate between its numbers and its stored texts:
 * dict goes from text to value, dict2 from value to text. Each enumeration sits in a namespace of
 * its own name because the enumerators are unscoped and some names, such as Software and External,
 * occur in more than one. The compiler does not compare the tables with the enumeration, so a new
 * enumerator needs an entry in both, or its lookup fails only at run time. The maps are const, so
 * operator[], which would insert a missing key, does not compile.
 */
#pragma once
// In the common library with the other shared literal tables: calibration, data and sdk code all read them.
#include <cstdint>
#include <map>
#include <string>

// Text forms of the enumerations, as calibrations, device descriptions, session files and image metadata write
// them. The numbers cross the C interface unchanged. Lookups use at(): a miss raises std::out_of_range "map::at",
// which the reading operation reports as its own failure. Built at load, never changed.
namespace halvex::data {
namespace CaptureMode {
// The underlying type is fixed at 8 bits, so a wider number cast to it keeps only its low byte:
// 256 becomes 0 and reads as Cube_Raw, while 6 stays 6 and has no entry in dict2. A range check
// therefore belongs before the cast.
enum CaptureMode : std::uint8_t {
    Cube_Raw = 0,
    Cube_DarkSubtract = 1,
    Cube_Reflectance = 2,
    Cube_SpectralRadiance = 3,
    Cube_FlatFielding = 4,
    Preview = 5,
};
// Keys match exactly, including case and the "Cube_" prefix: "Cube_Reflectance" gives 2,
// "Reflectance" misses. If a key were listed twice, the map would keep one entry and report
// nothing.
inline const std::map<std::string, CaptureMode> dict{
    {"Cube_Raw", Cube_Raw},
    {"Cube_DarkSubtract", Cube_DarkSubtract},
    {"Cube_Reflectance", Cube_Reflectance},
    {"Cube_SpectralRadiance", Cube_SpectralRadiance},
    {"Cube_FlatFielding", Cube_FlatFielding},
    {"Preview", Preview},
};
// The exact inverse of dict: all six values have a text, so dict.at(dict2.at(v)) gives v back.
inline const std::map<CaptureMode, std::string> dict2{
    {Cube_Raw, "Cube_Raw"},
    {Cube_DarkSubtract, "Cube_DarkSubtract"},
    {Cube_Reflectance, "Cube_Reflectance"},
    {Cube_SpectralRadiance, "Cube_SpectralRadiance"},
    {Cube_FlatFielding, "Cube_FlatFielding"},
    {Preview, "Preview"},
};
}  // namespace CaptureMode

namespace OperatingMode {
enum OperatingMode : std::uint8_t {  // there is no value 0
    // Because the numbers start at 1, a zero-initialised OperatingMode equals no enumerator, and
    // dict2.at throws for it.
    Software = 1,
    Internal = 2,
    External = 3,
    Changing = 4,
};
inline const std::map<std::string, OperatingMode> dict{
    {"Software", Software}, {"Internal", Internal}, {"External", External}, {"Changing", Changing}};
inline const std::map<OperatingMode, std::string> dict2{
    {Software, "Software"}, {Internal, "Internal"}, {External, "External"}, {Changing, "Changing"}};
}  // namespace OperatingMode

namespace TriggerMode {
// Software and External also exist in OperatingMode under other numbers, so a number carried from
// one enumeration to the other changes its meaning: 1 is External here but Software there.
enum TriggerMode : std::uint8_t {
    // Zero is a real mode here, so a zero-initialised TriggerMode reads as Software and cannot
    // serve as a mark for "not set".
    Software = 0,
    External = 1,
    InternalClock = 2,
    Free = 3,
    Passive = 4,
};
inline const std::map<std::string, TriggerMode> dict{
    {"Software", Software}, {"External", External}, {"InternalClock", InternalClock},
    {"Free", Free},         {"Passive", Passive},
};
inline const std::map<TriggerMode, std::string> dict2{
    {Software, "Software"}, {External, "External"}, {InternalClock, "InternalClock"},
    {Free, "Free"},         {Passive, "Passive"},
};
}  // namespace TriggerMode

namespace CalibrationType {
// SpectralRadiance and Distance have no text: the camera-line modules receive them only in code.
enum CalibrationType : std::uint8_t {
    Dark = 0,
    White = 1,
    SpectralRadiance = 2,
    Distance = 3,
};
// Holds two of the four values, so dict.at("Distance") throws although the enumerator exists.
inline const std::map<std::string, CalibrationType> dict{{"Dark", Dark}, {"White", White}};
// Has the same gap as dict: at(SpectralRadiance) and at(Distance) throw, so code that may hold any
// of the four values must single these two out before asking for a text.
inline const std::map<CalibrationType, std::string> dict2{{Dark, "Dark"}, {White, "White"}};
}  // namespace CalibrationType

namespace OperatingModeCapabilities {
// These are plain numbers, not bit flags: 1010 | 1011 is 1011, so a set of capabilities has to
// keep its members as separate values. They need 16 bits, since even the smallest, 1010, does not
// fit in 8. The numbering has gaps (1031 is followed by 1033), so counting upwards does not
// enumerate them.
enum OperatingModeCapabilities : std::uint16_t {
    ACQUISITION_CAPTURE = 1010,
    ACQUISITION_TIMELAPSE = 1011,
    ACQUISITION_CONTINUOUS = 1020,
    ACQUISITION_SNAPSHOT = 1021,
    ACQUISITION_SETINTEGRATIONTIME = 1030,
    ACQUISITION_SETGAIN = 1031,
    ACQUISITION_AVERAGING = 1033,
    PROCESSING_SENSOR_RAW = 2010,
    PROCESSING_CUBE_RAW = 2011,
    PROCESSING_CUBE_REF = 2012,
    PROCESSING_CUBE_DARKSUBTRACT = 2013,
    PROCESSING_CUBE_FLATFIELDING = 2014,
    PROCESSING_CUBE_SPECTRALRADIANCE = 2015,
    PROCESSING_SAVE_FILE = 2020,
    PROCESSING_CLEAR_RAW = 2031,
    PROCESSING_CALC_LIVE = 2032,
    PROCESSING_AUTOEXPOSURE = 2042,
    PROCESSING_ORIENTATION = 2044,
    PROCESSING_SET_WHITE = 2050,
    PROCESSING_SET_DARK = 2051,
    PROCESSING_SET_SPRADCALIB = 2052,
    PROCESSING_USE_DARK_SPRADCALIB = 2053,
    PROCESSING_USE_WHITE_SPRADCALIB = 2054,
    PROCESSING_SET_DISTANCECALIB = 2055,
    PROCESSING_SET_DISTANCE_VALUE = 2056,
    PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE = 2057,
};
// Calibrations written with the misspelling "PROCESSING_SET_DISTANCECLAIB" are read as 2055 too;
// 2055 is always written with the correct spelling.
inline const std::map<std::string, OperatingModeCapabilities> dict{
    {"ACQUISITION_CAPTURE", ACQUISITION_CAPTURE},
    {"ACQUISITION_TIMELAPSE", ACQUISITION_TIMELAPSE},
    {"ACQUISITION_CONTINUOUS", ACQUISITION_CONTINUOUS},
    {"ACQUISITION_SNAPSHOT", ACQUISITION_SNAPSHOT},
    {"ACQUISITION_SETINTEGRATIONTIME", ACQUISITION_SETINTEGRATIONTIME},
    {"ACQUISITION_SETGAIN", ACQUISITION_SETGAIN},
    {"ACQUISITION_AVERAGING", ACQUISITION_AVERAGING},
    {"PROCESSING_SENSOR_RAW", PROCESSING_SENSOR_RAW},
    {"PROCESSING_CUBE_RAW", PROCESSING_CUBE_RAW},
    {"PROCESSING_CUBE_REF", PROCESSING_CUBE_REF},
    {"PROCESSING_CUBE_DARKSUBTRACT", PROCESSING_CUBE_DARKSUBTRACT},
    {"PROCESSING_CUBE_FLATFIELDING", PROCESSING_CUBE_FLATFIELDING},
    {"PROCESSING_CUBE_SPECTRALRADIANCE", PROCESSING_CUBE_SPECTRALRADIANCE},
    {"PROCESSING_SAVE_FILE", PROCESSING_SAVE_FILE},
    {"PROCESSING_CLEAR_RAW", PROCESSING_CLEAR_RAW},
    {"PROCESSING_CALC_LIVE", PROCESSING_CALC_LIVE},
    {"PROCESSING_AUTOEXPOSURE", PROCESSING_AUTOEXPOSURE},
    {"PROCESSING_ORIENTATION", PROCESSING_ORIENTATION},
    {"PROCESSING_SET_WHITE", PROCESSING_SET_WHITE},
    {"PROCESSING_SET_DARK", PROCESSING_SET_DARK},
    {"PROCESSING_SET_SPRADCALIB", PROCESSING_SET_SPRADCALIB},
    {"PROCESSING_USE_DARK_SPRADCALIB", PROCESSING_USE_DARK_SPRADCALIB},
    {"PROCESSING_USE_WHITE_SPRADCALIB", PROCESSING_USE_WHITE_SPRADCALIB},
    {"PROCESSING_SET_DISTANCECALIB", PROCESSING_SET_DISTANCECALIB},
    {"PROCESSING_SET_DISTANCECLAIB", PROCESSING_SET_DISTANCECALIB},
    {"PROCESSING_SET_DISTANCE_VALUE", PROCESSING_SET_DISTANCE_VALUE},
    {"PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE", PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE},
};
// One entry for each of the 26 enumerators, against 27 in dict, where two spellings lead to 2055.
// Value to text and back always returns the same value; text to value and back does not always
// return the same text, because the misspelled form comes out corrected.
inline const std::map<OperatingModeCapabilities, std::string> dict2{
    {ACQUISITION_CAPTURE, "ACQUISITION_CAPTURE"},
    {ACQUISITION_TIMELAPSE, "ACQUISITION_TIMELAPSE"},
    {ACQUISITION_CONTINUOUS, "ACQUISITION_CONTINUOUS"},
    {ACQUISITION_SNAPSHOT, "ACQUISITION_SNAPSHOT"},
    {ACQUISITION_SETINTEGRATIONTIME, "ACQUISITION_SETINTEGRATIONTIME"},
    {ACQUISITION_SETGAIN, "ACQUISITION_SETGAIN"},
    {ACQUISITION_AVERAGING, "ACQUISITION_AVERAGING"},
    {PROCESSING_SENSOR_RAW, "PROCESSING_SENSOR_RAW"},
    {PROCESSING_CUBE_RAW, "PROCESSING_CUBE_RAW"},
    {PROCESSING_CUBE_REF, "PROCESSING_CUBE_REF"},
    {PROCESSING_CUBE_DARKSUBTRACT, "PROCESSING_CUBE_DARKSUBTRACT"},
    {PROCESSING_CUBE_FLATFIELDING, "PROCESSING_CUBE_FLATFIELDING"},
    {PROCESSING_CUBE_SPECTRALRADIANCE, "PROCESSING_CUBE_SPECTRALRADIANCE"},
    {PROCESSING_SAVE_FILE, "PROCESSING_SAVE_FILE"},
    {PROCESSING_CLEAR_RAW, "PROCESSING_CLEAR_RAW"},
    {PROCESSING_CALC_LIVE, "PROCESSING_CALC_LIVE"},
    {PROCESSING_AUTOEXPOSURE, "PROCESSING_AUTOEXPOSURE"},
    {PROCESSING_ORIENTATION, "PROCESSING_ORIENTATION"},
    {PROCESSING_SET_WHITE, "PROCESSING_SET_WHITE"},
    {PROCESSING_SET_DARK, "PROCESSING_SET_DARK"},
    {PROCESSING_SET_SPRADCALIB, "PROCESSING_SET_SPRADCALIB"},
    {PROCESSING_USE_DARK_SPRADCALIB, "PROCESSING_USE_DARK_SPRADCALIB"},
    {PROCESSING_USE_WHITE_SPRADCALIB, "PROCESSING_USE_WHITE_SPRADCALIB"},
    {PROCESSING_SET_DISTANCECALIB, "PROCESSING_SET_DISTANCECALIB"},
    {PROCESSING_SET_DISTANCE_VALUE, "PROCESSING_SET_DISTANCE_VALUE"},
    {PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE, "PROCESSING_REQUIRE_WHITEDARK_REFLECTANCE"},
};
}  // namespace OperatingModeCapabilities

namespace Orientation {
// Rotation of a cube in steps of 90 degrees, as a product's "CubeRotation" property names it.
enum Orientation : std::uint16_t {
    // The number counts quarter turns, so the angle is the value times 90: rot270 is 3, and 3 * 90
    // = 270. The angle itself is not a valid value: 90 cast to this type has no entry in dict2.
    rot0 = 0,
    rot90 = 1,
    rot180 = 2,
    rot270 = 3,
};
// The "rot" prefix belongs to the key: "rot90" gives 1, a bare "90" misses.
inline const std::map<std::string, Orientation> dict{
    {"rot0", rot0}, {"rot90", rot90}, {"rot180", rot180}, {"rot270", rot270}};
inline const std::map<Orientation, std::string> dict2{
    {rot0, "rot0"}, {rot90, "rot90"}, {rot180, "rot180"}, {rot270, "rot270"}};
}  // namespace Orientation
}  // namespace halvex::data
