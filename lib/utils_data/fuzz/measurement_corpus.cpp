// Writes the seed corpus of the measurement-file fuzz target: small measurements of every item kind, plain and
// compressed, into the directory given as the argument.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <halvex/data/measurement_file.hpp>

#include "../tests/measurement_test_support.hpp"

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
    std::printf("%d seed files written to %s\n", written, out.string().c_str());
    return 0;
}
