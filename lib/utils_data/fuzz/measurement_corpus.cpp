// Writes the seed corpus of the measurement-file fuzz target: small measurements of every item kind, plain and
// compressed, into the directory given as the argument.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include <halvex/data/measurement_file.hpp>
#include <halvex/data/types/write_tiff.hpp>

#include "../src/side_file_reader.hpp"
#include "../tests/measurement_test_support.hpp"

namespace {
// Takes the bytes unformatted, so blanks, line ends and zero bytes survive; a file that does not
// open gives an empty string.
std::string read(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes the side file again without compression, under the same name.
void rewrite_uncompressed(const std::filesystem::path& path)
{
    // The side file is named by its folder and its stem, without the extension. The item has to be
    // read before the removal below takes its source away.
    const auto item = halvex::data::detail::read_side_file(path.parent_path().string(), path.stem().string(),
                                                           halvex::data::detail::ElementType::unknown, false);
    const std::uint64_t* size = item->size();
    // The seeds hold u16 images and float cubes: unsigned or floating-point samples.
    const bool floating = dynamic_cast<const halvex::data::GenericData<const float>*>(item.get()) != nullptr;
    std::filesystem::remove(path);
    // Sample format as TIFF numbers it: 3 for floating-point, 1 for unsigned integers, so the cube
    // takes 3 and the u16 image 1.
    halvex::data::writeTiff(path.string(), item->get_const_anonymous(), static_cast<std::uint32_t>(size[0]),
                            static_cast<std::uint32_t>(size[1]), static_cast<std::uint16_t>(size[2]),
                            static_cast<std::uint16_t>(item->bytes()), floating ? 3 : 1, false);
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output directory>\n", argv[0]);
        return 2;
    }
    namespace data = halvex::data;
    const std::filesystem::path out(argv[1]);
    std::filesystem::create_directories(out);
    int written = 0;
    // Each call gives two seeds from one measurement, such as empty.qv3 and empty_snappy.qv3.
    // Compression has to be set before encode, and the setting outlives the call: the last pass
    // leaves it on.
    const auto store = [&](const std::string& name, const data::Measurement& m) {
        for (const bool compressed : {false, true}) {
            data::measurement_file::set_compression(compressed);
            const auto bytes = data::measurement_file::encode(m, false, "", name);
            std::ofstream(out / (name + (compressed ? "_snappy" : "") + ".qv3"), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
            ++written;
        }
    };
    store("empty", *data::testing::empty_measurement("", "empty"));
    store("full", *data::testing::full_measurement("", "full"));
    auto cube_only = data::testing::empty_measurement("", "cube");
    const auto full = data::testing::full_measurement("", "full");
    cube_only->addDataElement(data::literals::cube_name, full->getData().at(data::literals::cube_name));
    store("cube", *cube_only);

    // Fragmented: the record followed by its side files, as the fuzz target reads them, once LZW-compressed (as
    // the writer makes them) and once uncompressed.
    const std::filesystem::path side_folder = out / "side_files.tmp";
    for (const bool compressed : {true, false}) {
        // save is told not to overwrite, so a record left from the first pass would make the
        // second save return false, and old side files would end up in the wrong seed.
        std::filesystem::remove_all(side_folder);
        auto fragmented = data::testing::empty_measurement(side_folder.string(), "fragmented");
        fragmented->addDataElement("image", {data::testing::ramp<unsigned short>(16, 12, 1)});
        fragmented->addDataElement(data::literals::cube_name, full->getData().at(data::literals::cube_name));
        // The record is uncompressed in both passes, which needs this call because store left
        // compression on; `compressed` here concerns the side files only.
        data::measurement_file::set_compression(false);
        fragmented->save(true, false);
        // The record goes first: the fuzz target takes all bytes before the first separator as the
        // measurement.
        std::string input = read(fragmented->getFilePath());
        for (const auto& entry : std::filesystem::directory_iterator(side_folder)) {
            if (entry.path().extension() != ".tiff") {
                continue;
            }
            if (!compressed) {
                rewrite_uncompressed(entry.path());
            }
            // The separator line carries the stem because the target adds .tiff again, and the
            // name must stay the one the record refers to. The bytes run to the next separator or
            // the end of the input.
            input += "\nVUREX-SIDE-FILE " + entry.path().stem().string() + "\n" + read(entry.path());
        }
        std::ofstream(out / (std::string("fragmented_") + (compressed ? "lzw" : "uncompressed") + ".qv3"),
                      std::ios::binary)
            .write(input.data(), static_cast<std::streamsize>(input.size()));
        ++written;
    }
    std::filesystem::remove_all(side_folder);
    // Three store calls with two files each and the two fragmented seeds make 8.
    std::printf("%d seed files written to %s\n", written, out.string().c_str());
    return 0;
}
