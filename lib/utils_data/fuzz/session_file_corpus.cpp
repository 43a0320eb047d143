// Writes the seed corpus of the session-file fuzz target: small session files made by the writer, closed, only
// flushed, and empty, into the directory given as the first argument.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include <opencv2/core.hpp>

#include <halvex/calibfile/calib_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/session_file.hpp>
#include <halvex/data/types/assembly_data.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/product_data.hpp>
#include <halvex/data/types/string_data.hpp>

namespace {

using namespace halvex::data;

// sequence_no also sets the capture second, the frame id and every pixel, so the frames differ in
// content: 4 gives second 1700000004, frame id 4 and a 2 by 2 image of fours. Without a
// calibration the pointer is null.
std::shared_ptr<Measurement> small_measurement(const std::string& name, std::uint32_t sequence_no, bool with_calib)
{
    auto calib = with_calib ? std::make_shared<halvex::calibfile::CalibFile>(
                                  halvex::calibfile::CalibFile{"<calibration/>", "unit-1", std::nullopt})
                            : nullptr;
    auto m = std::make_shared<Measurement>(
        "", name, 5.0, AssemblyData::currentAssemblyData(), std::make_shared<ProductData>("Sim", "0001"),
        Measurement::time_point(std::chrono::seconds(1700000000 + sequence_no)), Measurement::time_point{},
        "factory.xml", std::move(calib), std::nullopt, std::nullopt, std::nullopt, "", "", "seed", sequence_no, 1, 1,
        sequence_no, Measurement::capabilities_t{}, false, OperatingMode::Software, 10.0);
    cv::Mat pixels(2, 2, CV_16UC1, cv::Scalar(sequence_no));
    MemoryFactory::FactoryArgs args;
    args.type = Host;
    m->addDataElement("raw", {GenericData<std::uint16_t>::create(pixels, args)});
    m->addDataElement("note", {std::make_shared<StringData>(name)});
    return m;
}

void write_session(const std::filesystem::path& path, bool close)
{
    // The file object lives until this pointer goes out of scope at the end of the function, after
    // the copy below.
    auto file = std::make_unique<SessionFile>(path, SessionFile::IOmode::create);
    file->write(SessionFileHeader{OperatingMode::Internal, 15.0});
    file->save_ref(small_measurement("dark", 0, false), SessionFile::RefType::dark);
    file->save_ref(small_measurement("white", 0, false), SessionFile::RefType::white);
    file->set_thumbnail(cv::Mat(8, 8, CV_8UC3, cv::Scalar(10, 20, 30)));
    // The sequence numbers skip 3, and only f1 carries a calibration.
    for (std::uint32_t seq : {1U, 2U, 4U}) {
        std::string name = "f";
        name += std::to_string(seq);
        file->write(small_measurement(name, seq, seq == 1));
    }
    file->flush();
    // `path` itself is left to the destructor in both cases; with `close` false there is also a
    // copy, such as flushed_unclosed.qv3s, taken while the file is still open. The flush has to
    // come first, since copy_file sees only what has been written out.
    if (!close) {
        // Keep the bytes as they stand after the flush, as a crash would leave them.
        std::filesystem::copy_file(path, path.parent_path() / ("flushed_" + path.filename().string()));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: session_file_fuzz_corpus <directory>\n";
        return 2;
    }
    try {
        const std::filesystem::path dir = argv[1];
        // Everything the directory held is deleted. A second run needs this: copy_file throws when
        // its target, here flushed_unclosed.qv3s, already exists.
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        write_session(dir / "session.qv3s", true);
        write_session(dir / "unclosed.qv3s", false);
        {
            // Created and destroyed at once, with no header, reference or frame written in
            // between.
            SessionFile empty(dir / "empty.qv3s", SessionFile::IOmode::create);
        }
        {
            // Unlike in write_session, no header is written here: the file gets one white
            // reference and one frame with a calibration.
            SessionFile calib(dir / "calibration.qv3c", SessionFile::IOmode::create);
            calib.save_ref(small_measurement("white", 0, false), SessionFile::RefType::white);
            calib.write(small_measurement("f1", 1, true));
        }
        return 0;
    } catch (const std::exception& e) {
        std::cerr << "session corpus: " << e.what() << "\n";
        return 1;
    }
}
