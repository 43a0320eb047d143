/*
 * Sums blocks of neighbouring pixels into a smaller 16-bit image, each channel on its own. The
 * public function checks the factors, finds out whether the image holds 8-bit or 16-bit elements
 * and passes it to one shared template, which reads the source in its own memory layout and writes
 * interleaved rows. Other element types end in an exception.
 */
#include <halvex/mods/software_binning.hpp>

#include <algorithm>
#include <cstdint>
#include <limits>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/generic_data.hpp>

namespace halvex::mods {
namespace {

template <class T>
std::shared_ptr<data::IGenericData> bin(const data::GenericData<T>& source, std::uint32_t x, std::uint32_t y)
{
    // Integer division drops an incomplete block at the right and bottom edges: 5 columns with x =
    // 2 give 2 output columns, and the fifth column is never read.
    const std::uint64_t columns = source.getColumns();
    const std::uint64_t rows = source.getRows();
    const std::uint64_t channels = source.getChannels();
    const std::uint64_t out_columns = columns / x;
    const std::uint64_t out_rows = rows / y;
    data::MemoryFactory::FactoryArgs args;
    args.type = source.getMemoryType();
    auto binned = data::GenericData<unsigned short>::create(out_rows, out_columns, channels, args,
                                                            source.get_forceNoFragment(), data::RowColumnChannel);
    const auto* in = static_cast<const T*>(source.get_const_anonymous());
    auto* out = static_cast<unsigned short*>(binned->memory()->get_mutable());
    const data::MemoryLayout layout = source.getMemoryLayout();
    const bool row_major = layout == data::RowColumnChannel;
    // Sums saturate instead of wrapping: four 16-bit pixels of 20000 add up to 80000 and are
    // stored as 65535, while four 8-bit pixels of 255 give 1020 and fit.
    constexpr std::uint32_t ceiling = std::numeric_limits<unsigned short>::max();
    for (std::uint64_t v = 0; v < out_rows; ++v) {
        for (std::uint64_t u = 0; u < out_columns; ++u) {
            for (std::uint64_t c = 0; c < channels; ++c) {
                std::uint64_t sum = 0;
                for (std::uint64_t j = 0; j < y; ++j) {
                    const std::uint64_t row = v * y + j;
                    for (std::uint64_t i = 0; i < x; ++i) {
                        const std::uint64_t column = u * x + i;
                        // The interleaved case is computed inline; with 4 columns and one channel,
                        // row 3 and column 2 give index 14.
                        sum += in[row_major ? (row * columns + column) * channels + c
                                            : data::element_index(layout, columns, rows, channels, column, row, c)];
                    }
                }
                out[(v * out_columns + u) * channels + c] = static_cast<unsigned short>(
                    std::min<std::uint64_t>(sum, ceiling));
            }
        }
    }
    return binned;
}

}  // namespace

std::shared_ptr<data::IGenericData> bin_by_sum(const std::shared_ptr<data::IData>& image, std::uint32_t x,
                                               std::uint32_t y)
{
    // Both factors are divisors in the template, so zero has to be refused before it.
    if (x == 0 || y == 0) {
        throw common::exception_invalid_argument(to_wmsg("software binning factors must be at least 1 (x " +
                                                         std::to_string(x) + ", y " + std::to_string(y) + ")"),
                                                 1);
    }
    // A null image fails both casts and so reaches the exception at the end.
    if (const auto* bytes = dynamic_cast<const data::GenericData<unsigned char>*>(image.get());
        bytes != nullptr && *bytes) {
        return bin(*bytes, x, y);
    }
    if (const auto* words = dynamic_cast<const data::GenericData<unsigned short>*>(image.get());
        words != nullptr && *words) {
        return bin(*words, x, y);
    }
    log_debug("Binning unsupported data type");
    throw common::exception_not_implemented(translate("not implemented exception"), 1);
}

}  // namespace halvex::mods
