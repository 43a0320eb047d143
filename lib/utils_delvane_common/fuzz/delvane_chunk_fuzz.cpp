// Fuzz target of the embedded calibration chunks: every input goes to every record reader twice, once as chunk text
// as it stands (Base64, gzip and the document all in the fuzzer's hands) and once as a storage document wrapped into
// a chunk, so the readers see documents the fuzzer shapes. Any input must read or give a library exception or the
// storage library's cv::Exception, within the fuzzer's memory limit: matrix headers that declare more than their
// data holds are the readers' to refuse.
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
    read_every_record(halvex::tools::synth::chunk_of_document(input));
    return 0;
}
