/*
 * Supplies the exporter tests with measurements, settings and expected bytes that are computed in
 * code instead of read from sample files. A typical test takes bare_measurement, puts data from
 * ramp_item into it with add_cube, and hands settings_in to an exporter. Afterwards cube_of finds
 * the same image again, and bytes_of or channel_bytes turn it into the content the written file
 * should have. Items are filled first and frozen last, since they are passed on as const.
 */
#pragma once
// Measurements built in code and a fresh directory per test, for the exporter tests.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/processing/general_export_settings.hpp>
#include <halvex/processing/single_exporter.hpp>
#include <halvex/test/expect_refusal.hpp>
#include <halvex/test/temp_directory.hpp>

namespace halvex::processing::testing {

using Algorithm = GeneralExportSettings::Algorithm;
using Interpolation = GeneralExportSettings::InterpolationType;
using time_point = data::Measurement::time_point;

// Counts from the clock's epoch, so at_ns(0) is the epoch itself.
inline time_point at_ns(std::int64_t ns)
{
    return time_point(std::chrono::nanoseconds(ns));
}

/// A measurement without items: 12.5 ms, product "Cam" with serial "SN-1", captured 1700000000.123456789 s.
inline std::shared_ptr<data::Measurement> bare_measurement(const std::string& folder, const std::string& name,
                                                           std::int64_t capture_ns = 1'700'000'000'123'456'789)
{
    return std::make_shared<data::Measurement>(
        folder, name, 12.5, nullptr, std::make_shared<const data::ProductData>("Cam", "SN-1"), at_ns(capture_ns),
        at_ns(0), "factory.xml", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "a comment", "session", 0, 0, 1,
        0, data::Measurement::capabilities_t{}, false, data::OperatingMode::Software, std::nullopt);
}

/// A frozen item whose element i holds i times `step` plus `offset`.
template <typename T>
std::shared_ptr<const data::IGenericData> ramp_item(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                                    double step = 1.0, double offset = 0.0)
{
    // create takes rows before columns, the reverse of this function's own parameters; swapping
    // them would go unnoticed with square images only.
    auto item = data::GenericData<T>::create(rows, columns, channels, data::MemoryFactory::FactoryArgs{});
    auto* values = static_cast<T*>(item->memory()->get_mutable());
    for (std::uint64_t i = 0; i < item->length(); ++i) {
        // The value is computed in double, which holds large 32-bit integers such as 3999998999
        // exactly where float would round them. Channels vary fastest, so with 2 channels pixel 3
        // holds elements 6 and 7.
        values[i] = static_cast<T>(static_cast<double>(i) * step + offset);
    }
    return item->freeze();
}

/// Puts `data` as the processed cube, with wavelengths and capture mode.
inline void add_cube(data::Measurement& measurement, std::shared_ptr<const data::IGenericData> cube_data,
                     std::vector<std::uint32_t> wavelengths, data::CaptureMode::CaptureMode mode)
{
    auto cube = std::make_shared<const data::Cube>(
        std::move(cube_data), std::make_shared<const std::vector<std::uint32_t>>(std::move(wavelengths)),
        static_cast<std::uint8_t>(mode));
    // The ProcDataGen wrapper is required: cube_of casts to it, and the exporters refuse a bare
    // image under this name.
    measurement.addDataElement(data::literals::cube_name, {std::make_shared<data::ProcDataGen>(cube)});
}

// The defaults ask for all channels, no sharpening, no pan and strict handling, so a test sets
// only the values it is about.
struct SettingsArgs {
    std::string selection = "all";
    std::uint8_t multiplier = 1;
    double pan_scale = 0.0;
    Interpolation interpolation = Interpolation::Nearest;
    Algorithm algorithm = Algorithm::Noop;
    bool add_pan = false;
    bool add_fullres_pan = false;
    bool permissive = false;
};

inline std::shared_ptr<const GeneralExportSettings> settings_in(const std::filesystem::path& dir,
                                                                const SettingsArgs& a = {})
{
    // The arguments are positional, with several bools in a row. The literal false is the
    // pre-sharpen flag and the closing 0.0 the blend opacity; neither can be changed through
    // SettingsArgs.
    return std::make_shared<const GeneralExportSettings>(dir, a.selection, a.multiplier, a.pan_scale, a.interpolation,
                                                         a.algorithm, false, a.add_pan, a.add_fullres_pan, a.permissive,
                                                         0.0);
}

inline std::string read_file(const std::filesystem::path& path)
{
    // A file that cannot be opened yields an empty string and no error, so a missing file shows up
    // only as a failed comparison.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline std::string bytes_of(const data::IGenericData& item)
{
    // The explicit length keeps zero bytes in the string; without it the text would end at the
    // first one.
    return std::string(static_cast<const char*>(item.get_const_anonymous()), item.totalBytes());
}

/// Channel `k` of an interleaved item, as bytes.
inline std::string channel_bytes(const data::IGenericData& item, std::uint64_t k)
{
    const auto* bytes = static_cast<const char*>(item.get_const_anonymous());
    std::string out;
    for (std::uint64_t p = 0; p < item.getColumns() * item.getRows(); ++p) {
        // Skips p whole pixels and then k samples. With 2 channels of two bytes, pixel 3 of
        // channel 1 starts at byte (3 * 2 + 1) * 2 = 14.
        out.append(bytes + (p * item.getChannels() + k) * item.bytes(), item.bytes());
    }
    return out;
}

/// The image of the measurement's processed cube.
inline const data::IGenericData& cube_of(const data::Measurement& m)
{
    // Throws if the cube is absent or is not a ProcDataGen. The reference points into the
    // measurement's own image, so the measurement must outlive it.
    return *dynamic_cast<const data::ProcDataGen&>(*m.getData().at(data::literals::cube_name).front()).cube()->data();
}

/// A frozen float item whose values were last written on the device; `values` receives them.
inline std::shared_ptr<const data::IGenericData> device_written_item(std::uint64_t columns, std::uint64_t rows,
                                                                     std::uint64_t channels, std::vector<float>& values)
{
    data::MemoryFactory::FactoryArgs args;
    args.type = data::CudaOptimized;
    args.zeroInit = true;
    auto item = data::GenericData<float>::create(rows, columns, channels, args);
    values.resize(item->length());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Gives 1.0, 1.5, 2.0 and so on, all different from the zeros the item starts with, so
        // data that never arrived is noticed.
        values[i] = 0.5F * static_cast<float>(i) + 1.0F;
    }
    // The values go in through the device pointer and no host pointer is written here. A failed
    // copy marks the test as failed, but the item is still returned.
    EXPECT_EQ(cudaMemcpy(item->memory()->get_mutable_device(), values.data(), values.size() * sizeof(float),
                         cudaMemcpyHostToDevice),
              cudaSuccess);
    return item->freeze();
}

/// Applies `exporter` `rounds` times to each measurement, one thread per measurement, all at once.
inline void export_from_threads(const SingleExporter& exporter,
                                const std::vector<std::shared_ptr<data::Measurement>>& measurements, int rounds)
{
    // The jthreads join when this vector is destroyed at the end of the function. That makes it
    // sound to capture the exporter by reference, and callers can read the files as soon as the
    // call returns.
    std::vector<std::jthread> threads;
    for (const auto& m : measurements) {
        threads.emplace_back([&exporter, m, rounds] {
            for (int round = 0; round < rounds; ++round) {
                // The returned bool is dropped, so a caller learns of an export that wrote nothing
                // only by checking the files. An exception leaving this lambda would end the whole
                // program.
                exporter.apply(m);
            }
        });
    }
}

/// Keeps the message ids of the error records of "vurex_libs"; the logger calls sinks one at a time.
class ErrorRecords : public common::sink {
public:
    explicit ErrorRecords(std::shared_ptr<std::vector<std::string>> ids) : ids_(std::move(ids)) {}
    std::string get_name() const override { return "export_error_records"; }
    // Plain strings and formats are ignored; only the wmessage overload below carries a message id
    // to keep.
    void log(const std::string&, common::level) override {}
    void log(const wformat&, common::level, const std::string&) override {}
    void log(const wmessage& message, common::level record_level, const std::string& logger_name) override
    {
        if (record_level == common::level::error && logger_name == "vurex_libs") {
            // Storing the id instead of the displayed text keeps comparisons independent of the
            // language in use.
            ids_->push_back(get_msgid(message));
        }
    }

private:
    std::shared_ptr<std::vector<std::string>> ids_;
};

using halvex::test::expect_refusal;

/// A fresh directory per test, removed afterwards.
using TempDir = halvex::test::temp_directory;

}  // namespace halvex::processing::testing
