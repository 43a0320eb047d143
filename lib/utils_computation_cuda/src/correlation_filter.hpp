#pragma once
// The clean-up of a label image after the spectral-angle labelling: one morphological opening or closing with a
// square of L x L pixels, through NPP on the output's stream, which removes the match regions that cannot hold the
// square.
#include <cstdint>

#include <cuda_runtime.h>

#include <halvex/data/types/generic_data.hpp>

namespace halvex::cuda::computation::detail {

/// The side of the square that a minimum result size L stands for. Beyond 2 x max(columns, rows) + 1 the square
/// covers the whole image from every pixel, so every larger L gives the same result as that side does.
std::uint64_t filter_mask_side(std::uint32_t min_result_size, std::uint64_t columns, std::uint64_t rows);

/// The label image and the square as NPP takes them: in int.
struct filter_geometry {
    int columns;
    int rows;
    int line_step;  ///< bytes from one row to the next
    int mask_side;
};

/// The geometry of a label image of U elements. Throws exception_invalid_argument with `refusal` when columns, rows,
/// the line step in bytes or the square's side exceed what an int holds.
template <typename U>
filter_geometry filter_geometry_of(std::uint64_t columns, std::uint64_t rows, std::uint32_t min_result_size,
                                   const char* refusal);

/// Queues on `stream` the opening (match_label > nomatch_label) or else the closing of the label image at `labels`
/// (device memory written on `stream`) into `out`, of `geometry`, with a square mask anchored at (side / 2,
/// side / 2) and the border replicated. U is unsigned 8 or 16 bits or float. The mask and the scratch memory are
/// released in stream order. Throws exception_cuda_general_failure when the runtime fails, and what the memory layer
/// throws.
template <typename U>
void filter_labels(const U* labels, halvex::data::GenericData<U>& out, const filter_geometry& geometry,
                   float match_label, float nomatch_label, cudaStream_t stream);

}  // namespace halvex::cuda::computation::detail
