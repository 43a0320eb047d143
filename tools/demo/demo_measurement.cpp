/*
 * Builds one measurement in memory and stores it twice, first plain and then compressed, reading
 * each file back through a second Measurement object made from its path. The compression switch
 * belongs to the measurement file code and not to the measurement, so it is set before each save
 * and turned off at the end.
 */
#include "demo_measurement.hpp"

#include <cstdint>
#include <memory>
#include <vector>

#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/measurement_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>

namespace halvex::demo {

void show_measurement(const std::filesystem::path& out_dir, std::ostream& out)
{
    namespace data = halvex::data;
    const auto folder = out_dir / "measurements";
    auto m = std::make_shared<data::Measurement>(
        folder.string(), "demo", 10.0, data::AssemblyData::currentAssemblyData(),
        std::make_shared<const data::ProductData>("Demo camera", "0001"), std::chrono::system_clock::now(),
        data::Measurement::time_point{}, "", nullptr, std::nullopt, std::nullopt, std::nullopt, "",
        "written by the demo", "", 0, 0, 1, 1, data::Measurement::capabilities_t{}, false,
        data::OperatingMode::Software, std::nullopt);
    // The sizes are given as rows, columns, channels, while at() takes the column first: 48 rows
    // of 64 pixels are addressed as at(x, y, 0) with x below 64.
    auto raw = data::GenericData<unsigned short>::create(48, 64, 1, data::MemoryFactory::FactoryArgs{});
    for (std::uint64_t y = 0; y < 48; ++y) {
        for (std::uint64_t x = 0; x < 64; ++x) {
            // The largest value is 63 * 47 = 2961, which fits the 12 bits that the camera record's
            // "Mono12" stands for.
            raw->at(x, y, 0) = static_cast<unsigned short>(x * y);
        }
    }
    data::MemoryFactory::FactoryArgs zeroed;
    zeroed.zeroInit = true;
    // No loop fills this cube, so it relies on zeroInit for its contents. Its four channels match
    // the four wavelengths below.
    auto cube = data::GenericData<float>::create(8, 8, 4, zeroed);
    auto wavelengths = std::make_shared<const std::vector<std::uint32_t>>(
        std::vector<std::uint32_t>{500, 550, 600, 650});
    auto info = std::make_shared<data::CamDataInfo>();
    info->width = 64;
    info->height = 48;
    info->pixel_format = "Mono12";
    m->addDataElement("raw", {std::shared_ptr<const data::IData>(raw)});
    m->addDataElement("raw_info", {info});
    m->addDataElement(data::literals::cube_name,
                      {std::make_shared<data::ProcDataGen>(std::make_shared<const data::Cube>(
                          cube->freeze(), wavelengths, data::CaptureMode::Cube_Reflectance))});

    for (const bool compressed : {false, true}) {
        data::measurement_file::set_compression(compressed);
        m->setName(compressed ? "demo_snappy" : "demo");
        const bool stored = m->save(false, true);
        // The path is asked for again in each round because the name has just changed.
        const data::Measurement back(m->getFilePath(), true);
        out << "  " << m->getFilePath() << (stored ? " written" : " NOT written") << ", "
            << std::filesystem::file_size(m->getFilePath()) << " bytes; read back: " << back.getData().size()
            << " items, comment \"" << back.getComment() << "\", capture mode " << static_cast<int>(back.get_Mode())
            << "\n";
    }
    // The switch outlasts this function, so without this line later saves in the same process
    // would be compressed.
    data::measurement_file::set_compression(false);
}

}  // namespace halvex::demo
