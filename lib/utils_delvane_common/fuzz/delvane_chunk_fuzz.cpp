// Fuzz target of the embedded calibration chunks: every input goes to every record reader twice, once as chunk text
// as it stands (Base64, gzip and the document all in the fuzzer's hands) and once as a storage document wrapped into
// a chunk, so the readers see documents the fuzzer shapes. Any input must read or give a library exception or the
// storage library's cv::Exception.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include <opencv2/core.hpp>
#include <pugixml.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/delvane_common/dispersion.hpp>
#include <halvex/delvane_common/homography.hpp>
#include <halvex/delvane_common/lattice_calib.hpp>
#include <halvex/delvane_common/lens_calib.hpp>

#include "chunk_text.hpp"
#include "quiet_log.hpp"

namespace {
namespace dc = halvex::delvane_common;

// Up to 512 channels of 8 bytes each stay far below the fuzzer's allocation limit.
constexpr double largest_matrix_elements = 1 << 16;

double declared_elements(const cv::FileNode& map)
{
    if (!map["sizes"].empty()) {  // an n-dimensional matrix
        double product = 1.0;
        for (auto it = map["sizes"].begin(); it != map["sizes"].end(); ++it)
            product *= std::abs(static_cast<double>(*it));
        return product;
    }
    return std::abs(static_cast<double>(map["rows"]) * static_cast<double>(map["cols"]));
}

// The storage library allocates a matrix as its header declares before it checks the data against it, which the
// fuzzer's allocation limit would report as a fault of ours; such documents are left out.
bool declares_large_matrix(const cv::FileNode& node, int depth)
{
    if (depth > 32)
        return false;
    if (node.isMap() && declared_elements(node) > largest_matrix_elements)
        return true;
    if (node.isMap() || node.isSeq()) {
        for (auto it = node.begin(); it != node.end(); ++it) {
            if (declares_large_matrix(*it, depth + 1))
                return true;
        }
    }
    return false;
}

bool declares_large_matrix(const std::string& document)
{
    if (document.find('\0') != std::string::npos)
        return false;  // the readers refuse it before the storage library sees it
    try {
        const cv::FileStorage storage(document,
                                      cv::FileStorage::READ | cv::FileStorage::MEMORY | cv::FileStorage::FORMAT_XML);
        return declares_large_matrix(storage.root(), 0);
    } catch (const cv::Exception&) {
        return false;  // the readers meet the same parse error
    }
}

template <class Read>
void read(Read&& read_record)
{
    try {
        read_record();
    } catch (const halvex::common::exception_base&) {
    } catch (const cv::Exception&) {
    }
}

void read_every_record(const std::string& chunk)
{
    static const std::string dispersion_chunk = halvex::tools::synth::chunk_of_document(
        "<?xml version=\"1.0\"?>\n<opencv_storage>\n<version>\"0.3.0\"</version>\n<mapMode>2</mapMode>\n"
        "</opencv_storage>\n");
    pugi::xml_document document;
    auto property = document.append_child("property");
    property.append_child(pugi::node_pcdata).set_value(chunk.c_str());
    auto valid = document.append_child("property");
    valid.append_child(pugi::node_pcdata).set_value(dispersion_chunk.c_str());
    const pugi::xml_node node = property.first_child();

    read([&] { dc::lensCalib::data record(node); });
    read([&] { dc::homography::data record(node); });
    read([&] { dc::dispersion::data record(node, std::nullopt); });
    read([&] { dc::dispersion::data record(valid.first_child(), node); });
    read([&] { dc::latticeCalib::data record(node); });
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const bool quiet = halvex::fuzz::quiet_log();
    (void)quiet;
    const std::string input(reinterpret_cast<const char*>(data), size);
    read_every_record(input);
    if (!declares_large_matrix(input))
        read_every_record(halvex::tools::synth::chunk_of_document(input));
    return 0;
}
