#pragma once
// Fixtures of the reference-cache tests: small reference measurements and a session file, built in a fresh temporary
// directory, and the process's settings directory.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <opencv2/core.hpp>

#include <halvex/common/log.hpp>
#include <halvex/common/seam_registry.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>
#include <halvex/factory/calibration.hpp>
#include <halvex/factory/module_registry.hpp>
#include <halvex/mods/product.hpp>

#include <halvex/test/settings_document.hpp>
#include <halvex/test/temp_directory.hpp>

namespace halvex::processing::testing {

using RefType = data::SessionFile::RefType;

/// Registers `Product` (default-constructible) as the camera-line module of the plugin key `key`.
template <class Product>
void register_product(const std::string& key)
{
    static common::SeamRegistry seams;
    factory::ModuleRegistry(seams).add_product(key, [](const pugi::xml_node&) {
        return std::shared_ptr<mods::IProduct>(new Product, &data::ForeignDelete::static_release);
    });
}

/// A measurement in `folder` named `name` whose "raw" item is a 4 x 4 x 3 u16 cube filled with `value`.
inline std::shared_ptr<data::Measurement> cube_measurement(const std::filesystem::path& folder, const std::string& name,
                                                           std::uint16_t value)
{
    using namespace std::chrono;
    auto m = std::make_shared<data::Measurement>(
        folder.string(), name, 10.0, data::AssemblyData::currentAssemblyData(),
        std::make_shared<data::ProductData>("Sim", "0001"), data::Measurement::time_point(seconds(1700000000)),
        data::Measurement::time_point{}, "factory.xml", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "",
        1, 0, 1, 1, data::Measurement::capabilities_t{}, false, data::OperatingMode::Software, std::nullopt);
    const cv::Mat cube(4, 4, CV_16UC3, cv::Scalar::all(value));
    m->addDataElement("raw", {data::GenericData<std::uint16_t>::create(cube, data::MemoryFactory::FactoryArgs{})});
    return m;
}

/// `m`, marked as taken with `calibration`: its calibration id, serial number and factory calibration date, as a
/// reference set on that calibration's context must be.
inline std::shared_ptr<data::Measurement> taken_with(const factory::Calibration& calibration,
                                                     std::shared_ptr<data::Measurement> m)
{
    m->setUniqueFactoryFilename(calibration.getUniqueId());
    m->setProductData(calibration.getProductData());
    m->setFactoryCalibrationDate(
        std::chrono::time_point_cast<std::chrono::nanoseconds>(calibration.getFactoryCalibrationDate()));
    return m;
}

/// Writes `folder`/`name`.qv3 (see cube_measurement) and returns its path.
inline std::filesystem::path write_reference(const std::filesystem::path& folder, const std::string& name,
                                             std::uint16_t value)
{
    std::filesystem::create_directories(folder);
    cube_measurement(folder, name, value)->save(false, true);
    return folder / (name + ".qv3");
}

/// The value every element of the "raw" item holds; 0 for an empty pointer.
inline std::uint16_t raw_value(const std::shared_ptr<const data::Measurement>& m)
{
    if (!m) {
        return 0;
    }
    const auto* raw = dynamic_cast<const data::IGenericData*>(m->getData().at("raw").at(0).get());
    return raw->to_mat_const().at<cv::Vec<std::uint16_t, 3>>(3, 3)[2];
}

/// The values of the references of the session file of `write_session`, by index.
inline constexpr std::uint16_t session_ref_values[] = {10, 200, 300};

/// Writes a session file of 2 frames and the references dark (10), white (200), white (300).
inline void write_session(const std::filesystem::path& path)
{
    data::SessionFile file(path, data::SessionFile::IOmode::create);
    for (std::uint16_t frame = 1; frame <= 2; ++frame) {
        file.write(std::shared_ptr<const data::Measurement>(cube_measurement("", "frame", frame)));
    }
    file.save_ref(cube_measurement("", "dark", session_ref_values[0]), RefType::dark);
    file.save_ref(cube_measurement("", "white", session_ref_values[1]), RefType::white);
    file.save_ref(cube_measurement("", "white2", session_ref_values[2]), RefType::white);
    file.flush();
}

inline std::shared_ptr<const data::MeasurementRefData> file_ref(const std::string& name, const std::string& folder,
                                                                std::int64_t time_ns = 0)
{
    return std::make_shared<data::MeasurementRefData>(name, folder, time_ns);
}

inline std::shared_ptr<const data::SessionRefData> session_ref(const std::filesystem::path& path, std::uint64_t index,
                                                               std::int64_t time_ns = 0)
{
    return std::make_shared<data::SessionRefData>("ref", path.string(), time_ns, index);
}

/// Builds the process's settings store from `dir`/"settings", holding `measurement_cache_size` when given and the
/// property elements `properties`. The store is built once per process: call it before anything reads a setting.
inline void use_settings(const test::temp_directory& dir, const std::optional<std::string>& cache_size = {},
                         const std::string& properties = "")
{
    const auto folder = dir.path() / "settings";
    std::filesystem::create_directories(folder);
    if (cache_size || !properties.empty()) {
        const std::string cache = cache_size ? "<property id=\"measurement_cache_size\" value=\"" + *cache_size + "\"/>"
                                             : "";
        dir.write("settings/processing.settings", test::settings_document(cache + properties));
    }
    common::settings_file::instance(folder.string());
}

/// A fresh temporary directory made the working directory (its "cwd" folder) for the test, with the settings store
/// built from it.
class sandbox {
public:
    explicit sandbox(const std::optional<std::string>& cache_size = {}, const std::string& properties = "")
    {
        // Before anything logs: each log overload fixes its gate at its first call.
        set_global_loglevel(common::level::debug);
        std::filesystem::create_directories(cwd());
        std::filesystem::current_path(cwd());
        use_settings(dir_, cache_size, properties);
    }
    ~sandbox()
    {
        std::error_code ignored;
        std::filesystem::current_path(dir_.path().parent_path(), ignored);
    }
    sandbox(const sandbox&) = delete;
    sandbox& operator=(const sandbox&) = delete;

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path cwd() const { return dir_.path() / "cwd"; }
    const test::temp_directory& dir() const { return dir_; }

private:
    test::temp_directory dir_;
};

}  // namespace halvex::processing::testing
