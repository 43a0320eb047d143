#pragma once
// The memory floor of a cube build: one pass on the processing pool, one job per cube row as the host processor
// runs, that reads every table record and every frame pixel (and raw info word) once and writes every cube element.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include <halvex/common/processing_pool.hpp>
#include <halvex/common/thread_pool.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/delvane_common/lut_data.hpp>

namespace vurex_bench {
/// Writes `cube` (of Cube, the table's dims) from one read of `lut`, `raw` and, when given, `raw_info`.
template <typename Cube>
void cube_build_floor(const halvex::data::IGenericData& lut, const halvex::data::IGenericData& raw,
                      const halvex::data::IGenericData* raw_info, halvex::data::IGenericData& cube)
{
    const auto* records = static_cast<const unsigned char*>(lut.get_const_anonymous());
    const auto* frame = static_cast<const unsigned char*>(raw.get_const_anonymous());
    const auto* info = raw_info != nullptr ? static_cast<const unsigned char*>(raw_info->get_const_anonymous())
                                           : nullptr;
    auto* out = static_cast<Cube*>(dynamic_cast<halvex::data::GenericData<Cube>&>(cube).memory()->get_mutable());
    const std::size_t row_records = lut.getColumns() * lut.getChannels();
    const std::size_t row_bytes = row_records * sizeof(halvex::delvane_common::lut_data_t);
    const std::size_t frame_bytes = raw.getColumns() * raw.getRows() * raw.bytes();
    const std::size_t frame_bytes_per_job = (frame_bytes + lut.getRows() - 1) / lut.getRows();
    std::vector<std::size_t> rows(lut.getRows());
    std::iota(rows.begin(), rows.end(), std::size_t{0});
    halvex::common::runOnThreadPool(
        rows,
        [&](std::size_t y) {
            std::uint32_t sum = 0;
            for (std::size_t i = 0; i < row_bytes; i += 64)
                sum += records[y * row_bytes + i];
            const std::size_t first = y * frame_bytes_per_job;
            const std::size_t last = std::min(first + frame_bytes_per_job, frame_bytes);
            for (std::size_t i = first; i < last; i += 64) {
                sum += frame[i];
                if (info != nullptr)
                    sum += info[i];
            }
            Cube* row = out + y * row_records;
            for (std::size_t i = 0; i < row_records; ++i)
                row[i] = static_cast<Cube>(sum + i);
        },
        halvex::delvane_common::getProcessingThreadPool(), true);
}
}  // namespace vurex_bench
