#pragma once
// Fixtures of the session-file tests: small measurements and the canonical session of 10 frame slots (2 dropped)
// with the references dark, white, white.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/string_data.hpp>

namespace halvex::data::testing {

inline std::shared_ptr<const calibfile::CalibFile> test_calibration()
{
    return std::make_shared<calibfile::CalibFile>(calibfile::CalibFile{"<calibration/>", "unit-7", "<delta/>"});
}

/// A 3 x 4 raw frame whose values derive from the sequence number, and a text item.
inline std::shared_ptr<Measurement> make_measurement(const std::string& name, std::uint32_t sequence_no,
                                                     std::shared_ptr<const calibfile::CalibFile> calib = nullptr)
{
    using namespace std::chrono;
    auto m = std::make_shared<Measurement>(
        "", name, 12.5, AssemblyData::currentAssemblyData(), std::make_shared<ProductData>("Sim", "0001"),
        Measurement::time_point(seconds(1700000000 + sequence_no)), Measurement::time_point{}, "factory.xml",
        std::move(calib), std::nullopt, std::nullopt, std::nullopt, "", "", "run", sequence_no, 7, 1, sequence_no,
        Measurement::capabilities_t{}, false, OperatingMode::Internal, 20.0);
    cv::Mat pixels(3, 4, CV_16UC1);
    for (int i = 0; i < 12; ++i) {
        pixels.at<std::uint16_t>(i / 4, i % 4) = static_cast<std::uint16_t>(sequence_no * 100 + i);
    }
    MemoryFactory::FactoryArgs args;
    args.type = Host;
    m->addDataElement("raw", {GenericData<std::uint16_t>::create(pixels, args)});
    m->addDataElement("note", {std::make_shared<StringData>("frame " + std::to_string(sequence_no))});
    return m;
}

/// "f<sequence number>".
inline std::string frame_name(std::uint32_t sequence_no)
{
    std::string name = "f";
    name += std::to_string(sequence_no);
    return name;
}

/// The first pixel of the "raw" item.
inline std::uint16_t first_pixel(const Measurement& m)
{
    const auto& items = m.getData().at("raw");
    const auto* data = dynamic_cast<const IGenericData*>(items.at(0).get());
    return data->to_mat_const().at<std::uint16_t>(0, 0);
}

inline cv::Mat test_thumbnail()
{
    cv::Mat image(256, 256, CV_8UC3);
    cv::randu(image, 0, 256);
    return image;
}

/// Writes the canonical session: header (Internal, 29.97 fps), references dark, white, white, the thumbnail, and
/// frames with sequence numbers 1 to 10 except 4 and 8 (so 10 slots, 2 dropped, 8 stored).
inline void write_canonical_session(const std::filesystem::path& path, const cv::Mat& thumbnail)
{
    SessionFile file(path, SessionFile::IOmode::create);
    file.write(SessionFileHeader{OperatingMode::Internal, 29.97});
    file.save_ref(make_measurement("dark", 0), SessionFile::RefType::dark);
    file.save_ref(make_measurement("white1", 0), SessionFile::RefType::white);
    file.save_ref(make_measurement("white2", 0), SessionFile::RefType::white);
    file.set_thumbnail(thumbnail);
    for (std::uint32_t seq = 1; seq <= 10; ++seq) {
        if (seq != 4 && seq != 8) {
            file.write(make_measurement(frame_name(seq), seq, test_calibration()));
        }
    }
}

inline std::vector<std::uint8_t> read_bytes(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace halvex::data::testing
