/*
 * Builds measurements and typed buffers with fixed, predictable content, and turns stored items
 * and folders back into plain vectors that tests can compare. Metadata comes from one builder, on
 * which the fuller one stacks its items; the buffers get their bytes from a formula that depends
 * only on the position. Two buffers of the same type and shape therefore hold the same bytes, and
 * a test can build its expected value anew. The tests rely on details such as the number of
 * profile steps, so a change of content here can break them.
 */
#pragma once
// A small measurement holding one item of every kind, for the measurement and measurement-file tests.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/gps_data.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/profile_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>
#include <halvex/data/types/string_data.hpp>

namespace halvex::data::testing {

using time_point = Measurement::time_point;

// The count starts at the clock's epoch; a negative one, such as the -7 used below, lies before
// it.
inline time_point at_ns(std::int64_t ns)
{
    return time_point(std::chrono::nanoseconds(ns));
}

// Fills the buffer byte by byte, not value by value: byte i is (7 * i + 3) mod 256, so 3, 10, 17
// and so on, with byte 36 being 255 and byte 37 wrapping to 6. As 7 is odd, the pattern repeats
// only after 256 bytes, so shifted or swapped bytes show. The resulting numbers mean nothing for
// wider types; compare them as bytes.
template <typename T>
std::shared_ptr<const IData> ramp(std::uint64_t rows, std::uint64_t columns, std::uint64_t channels,
                                  bool force_no_fragment = false, MemoryLayout layout = RowColumnChannel)
{
    auto item = GenericData<T>::create(rows, columns, channels, MemoryFactory::FactoryArgs{}, force_no_fragment,
                                       layout);
    // The accessor hands out only a const pointer. Writing through it is allowed here because the
    // buffer was just created with the writable type T and nobody else holds it yet.
    auto* bytes = static_cast<std::uint8_t*>(const_cast<void*>(item->get_const_anonymous()));
    for (std::uint64_t i = 0; i < item->totalBytes(); ++i) {
        bytes[i] = static_cast<std::uint8_t>(i * 7 + 3);
    }
    return item;
}

// Empty means without data items; the metadata is filled in, mostly with differing values, so that
// a lost or swapped field shows. It includes a calibration, which a test of the calibration lookup
// has to clear first.
inline std::shared_ptr<Measurement> empty_measurement(const std::string& folder, const std::string& name)
{
    Measurement::capabilities_t capabilities{static_cast<OperatingModeCapabilities::OperatingModeCapabilities>(1),
                                             static_cast<OperatingModeCapabilities::OperatingModeCapabilities>(7)};
    return std::make_shared<Measurement>(
        folder, name, 12.5, AssemblyData::currentAssemblyData(), std::make_shared<const ProductData>("Cam", "SN-1"),
        at_ns(1'700'000'000'123'456'789), at_ns(1'600'000'000'000'000'000), "factory.xml",
        std::make_shared<const calibfile::CalibFile>(calibfile::CalibFile{"<configuration/>", "uid-1", "<delta/>"}),
        at_ns(5), std::nullopt, at_ns(-7), "ff/path", "a comment", "session A", 4, 2, 3, 99, capabilities, true,
        OperatingMode::Internal, 30.0);
}

/// Every element type, one buffer that must stay inline, one in another layout, a cube with wavelengths, every
/// metadata item, a flag and a distance.
inline std::shared_ptr<Measurement> full_measurement(const std::string& folder, const std::string& name)
{
    auto m = empty_measurement(folder, name);
    m->addDataElement("u8", {ramp<unsigned char>(3, 4, 1)});
    m->addDataElement("s8", {ramp<signed char>(2, 3, 2)});
    m->addDataElement("char", {ramp<char>(1, 5, 1)});
    m->addDataElement("u16", {ramp<unsigned short>(3, 4, 3)});
    m->addDataElement("s16", {ramp<short>(2, 2, 1)});
    m->addDataElement("u32", {ramp<unsigned int>(2, 3, 1)});
    // The one item with two elements, of different shapes, so that code handling only the first
    // element of a list is noticed.
    m->addDataElement("s32", {ramp<int>(2, 3, 1), ramp<int>(1, 1, 1)});
    m->addDataElement("f32", {ramp<float>(4, 3, 1)});
    m->addDataElement("f64", {ramp<double>(2, 2, 2)});
    m->addDataElement("s64", {ramp<long>(1, 2, 1)});
    m->addDataElement("u64", {ramp<unsigned long>(2, 1, 1)});
    // The last argument is force_no_fragment, which ramp passes on to the buffer.
    m->addDataElement("inline only", {ramp<unsigned short>(2, 2, 1, true)});
    m->addDataElement("planes", {ramp<float>(2, 3, 4, true, ChannelRowColumn)});
    // ramp returns the general element type, so a cast is needed to reach freeze(), which gives
    // the read-only buffer for the cube.
    auto cube_data = std::dynamic_pointer_cast<const IGenericData>(ramp<float>(3, 4, 5))->freeze();
    // One wavelength for each of the cube's five channels; change both together.
    auto wavelengths = std::make_shared<const std::vector<std::uint32_t>>(
        std::vector<std::uint32_t>{450, 500, 550, 600, 650});
    m->addDataElement(literals::cube_name, {std::make_shared<ProcDataGen>(std::make_shared<const Cube>(
                                               cube_data, wavelengths, CaptureMode::Cube_Reflectance, 12))});
    auto info = std::make_shared<CamDataInfo>();
    info->capture_time = at_ns(123456789);
    info->integration_time_ms = 12.5;
    info->gain = 2.0;
    info->bit_depth = 12;
    info->temperature = 31.5;
    info->width = 4;
    info->height = 3;
    info->sensor_type = "cmos";
    info->driver_name = "Vimba";
    info->user_field = "user";
    info->averaged_frames = 200;
    info->frame_id = 77;
    info->pixel_format = "Mono12";
    info->binning = true;
    m->addDataElement("raw_info", {info});
    m->addDataElement(literals::processing_settings, {std::make_shared<StringData>("k=v", false)});
    m->addDataElement(literals::poor_reference_flag_name, {std::make_shared<StringData>("1")});
    m->addDataElement(literals::dark_ref_name, {std::make_shared<MeasurementRefData>("dark", "refs", 11)});
    m->addDataElement(literals::white_ref_name, {std::make_shared<SessionRefData>("white", "/s/a.qv3s", 12, 3)});
    m->addDataElement(literals::gps_name, {std::make_shared<GPSData>(8.5, 47.25, 410.0, at_ns(99))});
    m->addDataElement("spectrum", {std::make_shared<PointSpectrumData>(std::vector<std::uint32_t>{400, 410},
                                                                       std::vector<float>{0.5f, 0.25f}, 3.0, 0.75)});
    // Exactly one step to start with: the clone test counts on it when it expects 1 and 3 steps.
    m->addDataElement("profiling",
                      {std::make_shared<ProfileData>(
                          "sensorReadoutTime", 42, std::vector<ProfileData::step_t>{{"sensorReadoutTime", at_ns(1)}})});
    m->setDistance(1.75);
    return m;
}

/// The bytes of the first element of item `name`, a typed buffer.
inline std::vector<std::uint8_t> item_bytes(const Measurement& m, const std::string& name)
{
    // The item must exist, have at least one element and be a typed buffer. A missing name or an
    // empty list throws in at(), while the result of the cast is used as it is.
    const auto* item = dynamic_cast<const IGenericData*>(m.getData().at(name).at(0).get());
    const auto* p = static_cast<const std::uint8_t*>(item->get_const_anonymous());
    // The bytes are copied, so the result stays valid when the measurement was only a temporary in
    // the caller's expression.
    return std::vector<std::uint8_t>(p, p + item->totalBytes());
}

/// The names of the entries of `folder`, sorted.
inline std::vector<std::string> files_in(const std::filesystem::path& folder)
{
    std::vector<std::string> files;
    // Only the folder's own entries are listed: a subfolder appears by name without its content. A
    // folder that does not exist throws.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        files.push_back(entry.path().filename().string());
    }
    // Directory iteration has no specified order; without sorting, two listings of the same folder
    // could not be compared for equality.
    std::sort(files.begin(), files.end());
    return files;
}

}  // namespace halvex::data::testing
