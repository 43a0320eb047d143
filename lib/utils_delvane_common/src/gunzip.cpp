#include "gunzip.hpp"

#include <algorithm>
#include <climits>
#include <string>

#include <zlib.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::delvane_common::detail {
namespace {
[[noreturn]] void refuse(const std::string& why)
{
    log_debug("calibration chunk refused: " + why);
    throw common::exception_corrupted_calibration(translate("corrupted calibration"), 1);
}

// The first allocation: the size the gzip trailer records (modulo 2^32), so a document is inflated without copies,
// but never more than deflate's largest ratio (1032:1) allows for these bytes, nor beyond `limit`.
std::size_t first_allocation(const std::vector<unsigned char>& bytes, std::size_t limit)
{
    constexpr std::size_t smallest = 4096;
    if (bytes.size() < 18)  // header and trailer alone take 18 bytes
        return smallest;
    const unsigned char* tail = bytes.data() + bytes.size() - 4;
    const std::size_t recorded = static_cast<std::size_t>(tail[0]) | static_cast<std::size_t>(tail[1]) << 8 |
                                 static_cast<std::size_t>(tail[2]) << 16 | static_cast<std::size_t>(tail[3]) << 24;
    return std::max(smallest, std::min({recorded, bytes.size() * 1032, limit + 1}));
}
}  // namespace

std::string gunzip(const std::vector<unsigned char>& bytes, std::size_t limit)
{
    z_stream stream{};
    // 16 + MAX_WBITS: a gzip wrapper and nothing else, so zlib or raw deflate data is refused too.
    if (inflateInit2(&stream, 16 + MAX_WBITS) != Z_OK)
        throw common::exception_implementation_error(translate("implementation error exception"), 1);
    struct end_guard {
        z_stream* s;
        ~end_guard() { inflateEnd(s); }
    } guard{&stream};

    if (bytes.size() > UINT_MAX)
        refuse("larger than 4 GiB");
    stream.next_in = const_cast<Bytef*>(bytes.data());  // zlib's interface is not const-correct; it only reads
    stream.avail_in = static_cast<uInt>(bytes.size());
    std::string content(first_allocation(bytes, limit), '\0');
    std::size_t produced = 0;
    for (;;) {
        if (produced == content.size()) {
            if (content.size() > limit)
                refuse("inflates beyond " + std::to_string(limit) + " bytes");
            content.resize(std::min(content.size() * 2, limit + 1));
        }
        stream.next_out = reinterpret_cast<Bytef*>(content.data() + produced);
        stream.avail_out = static_cast<uInt>(std::min<std::size_t>(content.size() - produced, UINT_MAX));
        const uInt room = stream.avail_out;
        const int status = inflate(&stream, Z_NO_FLUSH);
        produced += room - stream.avail_out;
        if (status == Z_STREAM_END)
            break;
        if (status == Z_BUF_ERROR && stream.avail_out != 0)
            refuse("the gzip stream is truncated");  // no input left and no output room wanted: it ended early
        if (status != Z_OK && status != Z_BUF_ERROR)
            refuse(stream.msg != nullptr ? stream.msg : "no gzip stream");
    }
    if (produced > limit)
        refuse("inflates beyond " + std::to_string(limit) + " bytes");
    content.resize(produced);
    return content;
}
}  // namespace halvex::delvane_common::detail
