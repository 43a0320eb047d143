/*
 * Turns calibration data into chunk text in memory: a document is deflated into one gzip stream
 * and then Base64-encoded, while a record file on disk is encoded byte for byte, since it is
 * expected to be compressed already.
 */
#include "chunk_text.hpp"

#include <climits>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include <zlib.h>

#include <halvex/common/string_utils.hpp>

namespace halvex::tools::synth {
std::string gzip(std::string_view bytes)
{
    if (bytes.size() > UINT_MAX)
        throw std::runtime_error("gzip: more than 4 GiB");
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper, as the storage library writes its ".gz" files.
    if (deflateInit2(&stream, Z_BEST_SPEED, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip: deflateInit2 failed");
    // Sized after deflateInit2 because the bound depends on the stream's settings; it gives the
    // single Z_FINISH call room for the worst case.
    std::string out(deflateBound(&stream, static_cast<uLong>(bytes.size())), '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));  // zlib only reads it
    stream.avail_in = static_cast<uInt>(bytes.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int status = deflate(&stream, Z_FINISH);
    // The bound is an upper limit, so the unused tail is cut off.
    out.resize(stream.total_out);
    deflateEnd(&stream);
    // Tested after deflateEnd, so zlib's state is freed before a throw too.
    if (status != Z_STREAM_END)
        throw std::runtime_error("gzip: deflate failed");
    return out;
}

std::string chunk_text(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read the record file " + file.string());
    const std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return common::base64_encode(bytes);
}

std::string chunk_of_document(std::string_view document)
{
    return common::base64_encode(gzip(document));
}
}  // namespace halvex::tools::synth
