// Seeds of delvane_chunk_fuzz: the record documents of synthetic calibrations (lens with a mild distortion,
// homography, dispersion in both map modes, bad pixels, lattice), written by the records' own savers and stored
// uncompressed, the form the target wraps into chunks; and one chunk text as it stands.
#include <cstddef>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

#include <zlib.h>

#include "chunk_text.hpp"
#include "delvane_synth.hpp"

namespace {
namespace fs = std::filesystem;

std::string uncompressed(const fs::path& file)
{
    const gzFile in = gzopen(file.c_str(), "rb");
    if (in == nullptr)
        throw std::runtime_error("cannot open " + file.string());
    std::string text;
    char buffer[65536];
    int got = 0;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0)
        text.append(buffer, static_cast<std::size_t>(got));
    gzclose(in);
    if (got < 0)
        throw std::runtime_error("cannot inflate " + file.string());
    return text;
}

void write(const fs::path& file, const std::string& text)
{
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;
}
}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <corpus directory>\n", argv[0]);
        return 2;
    }
    try {
        const fs::path out = argv[1];
        const fs::path scratch = out / "records";
        fs::create_directories(scratch);
        for (const int map_mode : {1, 2}) {
            // Small, so the fuzzer's mutations reach every part of a document.
            auto parameters = halvex::tools::synth::small_delvane_parameters();
            parameters.map_mode = map_mode;
            parameters.lens_k1 = 0.05;
            parameters.lattice = true;
            const auto records = halvex::tools::synth::make_delvane_records(parameters);
            records.lens.save(scratch.string());
            records.homography.save(scratch.string());
            records.dispersion.save(scratch.string());
            records.lattice->save(scratch.string());
            const std::string mode = std::to_string(map_mode);
            write(out / ("dispersion_mode" + mode + ".xml"), uncompressed(scratch / "dispersion.xml.gz"));
            if (map_mode == 2) {
                for (const char* name : {"lensCalib", "homography", "bad_px_pos", "latticeCalib"})
                    write(out / (std::string(name) + ".xml"), uncompressed(scratch / (std::string(name) + ".xml.gz")));
                write(out / "homography_chunk.txt", halvex::tools::synth::chunk_text(scratch / "homography.xml.gz"));
            }
        }
        fs::remove_all(scratch);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "delvane_chunk_corpus: %s\n", error.what());
        return 1;
    }
    return 0;
}
