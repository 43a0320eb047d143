#pragma once
// Fixtures of the cube exporter tests: recording frames built in code (camera item, cube, preview, calibration),
// reference measurements, items of each persistence, and reading back what was written.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <gtest/gtest.h>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/cam_data_info.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/measurement_ref_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/session_ref_data.hpp>
#include <halvex/processing/cube_exporter.hpp>
#include <halvex/processing/general_export_settings.hpp>

#include <halvex/test/recording_sink.hpp>

#include "reference_fixtures.hpp"

namespace halvex::processing::testing {

using data::Measurement;
using SessionFile = data::SessionFile;

/// A factory file name of the form calibration lookup accepts; its delta ends in "c".
inline const std::string factory_name = "init_0123456789abcdef0123456789abcdef.xml";
inline const std::string delta_name = "init_0123456789abcdef0123456789abcdef.xmc";

inline std::shared_ptr<const calibfile::CalibFile> test_calibration(bool with_delta)
{
    return std::make_shared<const calibfile::CalibFile>(
        calibfile::CalibFile{"<factory serial=\"0001\"/>\n", factory_name,
                             with_delta ? std::optional<std::string>("<delta/>\n") : std::nullopt});
}

/// Where a frame belongs in a recording.
struct FrameSpec {
    std::string session = "run";
    std::uint32_t video = 7;
    std::uint32_t sequence = 1;
    std::optional<double> fps = 29.97;
    data::OperatingMode::OperatingMode mode = data::OperatingMode::Internal;
};

/// A recorded frame in `folder`: a 4 x 4 u16 "raw" item (persistence 0), its camera item "raw_info" (10 ms, gain 1,
/// 12 bits) and the calibration. No cube and no preview.
inline std::shared_ptr<Measurement>
recorded_frame(const std::filesystem::path& folder, const std::string& name, const FrameSpec& spec = {},
               std::shared_ptr<const calibfile::CalibFile> calibration = test_calibration(true))
{
    using namespace std::chrono;
    auto m = std::make_shared<Measurement>(
        folder.string(), name, 10.0, nullptr, std::make_shared<data::ProductData>("Sim", "0001"),
        Measurement::time_point(seconds(1700000000) + milliseconds(spec.sequence)), Measurement::time_point{},
        factory_name, std::move(calibration), std::nullopt, std::nullopt, std::nullopt, "", "", spec.session,
        spec.sequence, spec.video, 1, spec.sequence, Measurement::capabilities_t{}, false, spec.mode, spec.fps);
    const cv::Mat raw(4, 4, CV_16UC1, cv::Scalar::all(spec.sequence));
    m->addDataElement("raw", {data::GenericData<std::uint16_t>::create(raw, data::MemoryFactory::FactoryArgs{})});
    auto camera = std::make_shared<data::CamDataInfo>();
    camera->integration_time_ms = 10.0;
    camera->gain = 1.0;
    camera->bit_depth = 12;
    camera->width = 4;
    camera->height = 4;
    m->addDataElement("raw_info", {camera});
    return m;
}

/// Sets the camera item's exposure values.
inline void set_exposure(Measurement& m, double integration_ms, double gain = 1.0, std::uint8_t bit_depth = 12)
{
    auto camera = std::make_shared<data::CamDataInfo>();
    camera->integration_time_ms = integration_ms;
    camera->gain = gain;
    camera->bit_depth = bit_depth;
    m.addDataElement("raw_info", {camera});
}

/// A processed 4 x 4 x 3 float cube.
inline void add_cube(Measurement& m)
{
    const cv::Mat values(4, 4, CV_32FC3, cv::Scalar::all(0.5));
    auto image = data::GenericData<float>::create(values, data::MemoryFactory::FactoryArgs{})->freeze();
    auto cube = std::make_shared<const data::Cube>(
        image, std::make_shared<const std::vector<std::uint32_t>>(std::vector<std::uint32_t>{500, 600, 700}),
        static_cast<std::uint8_t>(data::CaptureMode::Cube_Raw));
    m.addDataElement(data::literals::cube_name, {std::make_shared<data::ProcDataGen>(cube)});
}

/// A 6 x 8 preview of one colour (B, G, R); 16-bit when `depth` is CV_16U.
inline void add_preview(Measurement& m, cv::Scalar colour, int depth = CV_8U, int channels = 3)
{
    const cv::Mat image(6, 8, CV_MAKETYPE(depth, channels), colour);
    if (depth == CV_8U) {
        m.addDataElement("preview",
                         {data::GenericData<std::uint8_t>::create(image, data::MemoryFactory::FactoryArgs{})});
    } else {
        m.addDataElement("preview",
                         {data::GenericData<std::uint16_t>::create(image, data::MemoryFactory::FactoryArgs{})});
    }
}

/// An item that is never stored, as a plug-in result reports itself.
class TransientItem : public data::IData {
public:
    flatbuffers::Offset<data::fb::DataVectorElement> write(flatbuffers::FlatBufferBuilder&, bool, std::string,
                                                           std::string) const override
    {
        ADD_FAILURE() << "a transient item was written";
        return {};
    }
    data::DataPersistancy getDataPersistancy() const override { return data::Transient; }
};

/// Items "permanent" (persistence 0), "derived" (1) and "plugin" (2).
inline void add_persistence_items(Measurement& m)
{
    const cv::Mat values(2, 2, CV_8UC1, cv::Scalar::all(3));
    m.addDataElement("permanent",
                     {data::GenericData<std::uint8_t>::create(values, data::MemoryFactory::FactoryArgs{})});
    auto derived = data::GenericData<std::uint8_t>::create(values, data::MemoryFactory::FactoryArgs{});
    derived->persistent = false;
    m.addDataElement("derived", {derived});
    m.addDataElement("plugin", {std::make_shared<TransientItem>()});
}

inline std::shared_ptr<const GeneralExportSettings> general_settings(const std::filesystem::path& dir,
                                                                     bool permissive = false)
{
    return std::make_shared<const GeneralExportSettings>(
        dir, "all", 1, 0.0, GeneralExportSettings::InterpolationType::Nearest, GeneralExportSettings::Algorithm::Noop,
        false, false, false, permissive, 0.0);
}

struct CubeArgs {
    bool fragmentation = false;
    bool overwrite = false;
    bool session_file = true;
    bool info_file = true;
    bool drop = false;
    std::uint64_t soft_limit = 16;
    std::uint64_t hard_limit = 32;
    bool full_export = false;
};

inline std::shared_ptr<const CubeExportSettings> cube_settings(const CubeArgs& a = {})
{
    return std::make_shared<const CubeExportSettings>(a.fragmentation, a.overwrite, a.session_file, std::nullopt,
                                                      a.info_file, a.drop, a.soft_limit, a.hard_limit,
                                                      std::chrono::milliseconds(1000), a.full_export);
}

inline std::unique_ptr<CubeExporter> cube_exporter(const std::filesystem::path& dir, const CubeArgs& a = {},
                                                   bool permissive = false)
{
    return std::make_unique<CubeExporter>(general_settings(dir, permissive), cube_settings(a));
}

inline std::vector<std::string> lines_of(const std::filesystem::path& path)
{
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        lines.push_back(line);
    }
    return lines;
}

inline std::string text_of(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

/// The sequence numbers of the stored frames of a session file, in file order.
inline std::vector<std::uint32_t> stored_sequence(const SessionFile& file)
{
    std::vector<std::uint32_t> numbers;
    for (std::uint64_t i = 0; i < file.frames(SessionFile::ReadType::stored_frames); ++i) {
        numbers.push_back(file.read(i, SessionFile::ReadType::stored_frames)->get_sequenceNo());
    }
    return numbers;
}

/// The session files below `dir`, by file name.
inline std::vector<std::string> session_files_in(const std::filesystem::path& dir)
{
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        if (entry.path().extension() == ".qv3s") {
            names.push_back(entry.path().filename().string());
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

/// The first element of the reference item `name` when it names a reference in a session file.
inline std::shared_ptr<const data::SessionRefData> session_ref(const Measurement& m, const std::string& name)
{
    const auto found = m.getData().find(name);
    return found == m.getData().end() ? nullptr
                                      : std::dynamic_pointer_cast<const data::SessionRefData>(found->second.front());
}

/// Counts the records of `texts` equal to `text`.
inline std::size_t count_of(const std::vector<std::string>& texts, const std::string& text)
{
    return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), text));
}

}  // namespace halvex::processing::testing
