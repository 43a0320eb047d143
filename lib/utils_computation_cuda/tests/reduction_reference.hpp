#pragma once
// Host reference of the whole-buffer sum: the same additions in the same order as the device's two passes (each
// thread strides through the elements by the grid's width, then each block adds its threads' sums in a tree of
// halvings), so that the device result can be compared bit for bit.
#include <cstddef>
#include <random>
#include <vector>

namespace halvex::cuda::computation::testing {

/// What block `block` of a grid of `blocks` blocks of `threads` threads adds up from values[0 .. n).
template <typename V>
double block_tree_sum(const std::vector<V>& values, std::size_t block, std::size_t blocks, std::size_t threads)
{
    std::vector<double> cells(threads, 0.0);
    const std::size_t width = blocks * threads;
    for (std::size_t t = 0; t < threads; ++t) {
        double running = 0.0;
        for (std::size_t i = block * threads + t; i < values.size(); i += width) {
            running += static_cast<double>(values[i]);
        }
        cells[t] = running;
    }
    for (std::size_t stride = threads / 2; stride > 0; stride /= 2) {
        for (std::size_t t = 0; t < stride; ++t) {
            cells[t] += cells[t + stride];
        }
    }
    return cells[0];
}

/// The total of the first pass (256 blocks of 512 threads) and the second (one block of 32 threads).
template <typename V>
double tree_order_sum(const std::vector<V>& values)
{
    std::vector<double> partials(256);
    for (std::size_t b = 0; b < partials.size(); ++b) {
        partials[b] = block_tree_sum(values, b, 256, 512);
    }
    return block_tree_sum(partials, 0, 1, 32);
}

/// count floats of 1e16, 1 and -1e16 in a fixed random mix, whose double total depends on the order of the
/// additions.
inline std::vector<float> cancelling_floats(std::size_t count)
{
    constexpr float choices[] = {1e16f, 1.0f, -1e16f, 1.0f};
    std::mt19937 generator(54);
    std::uniform_int_distribution<int> pick(0, 3);
    std::vector<float> values(count);
    for (float& v : values) {
        v = choices[pick(generator)];
    }
    return values;
}

}  // namespace halvex::cuda::computation::testing
