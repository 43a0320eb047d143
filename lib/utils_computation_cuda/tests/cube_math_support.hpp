#pragma once
// Runs the cube arithmetic on small buffers of every operand shape and tells which kernel ran.
#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/cuda/computation/cube_math.hpp>

#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing {

struct extents {
    std::uint64_t columns;
    std::uint64_t rows;
    std::uint64_t channels;
};

/// The operand shapes and the `first` each takes against a `second` of C x R x N.
enum class operand_shape {
    full,
    spatial,
    spectral,
    scalar
};

inline const char* shape_name(operand_shape shape)
{
    constexpr const char* names[] = {"full", "spatial", "spectral", "scalar"};
    return names[static_cast<int>(shape)];
}

inline constexpr operand_shape all_shapes[] = {operand_shape::full, operand_shape::spatial, operand_shape::spectral,
                                               operand_shape::scalar};

/// out = second (op) first through compute_math, with out of second's extents. Expects the kernel of `shape` to run.
template <typename T, typename U>
std::vector<U> run_math(MathType op, operand_shape shape, const extents& s, const std::vector<T>& second,
                        const extents& f, const std::vector<T>& first)
{
    const auto second_buffer = make_buffer<T>(s.columns, s.rows, s.channels, second);
    const auto first_buffer = make_buffer<T>(f.columns, f.rows, f.channels, first);
    const auto out = make_buffer<U>(s.columns, s.rows, s.channels, {});
    compute_math(first_buffer, second_buffer, out, op);
    const std::string kernel = last_kernel(out->get_cuda_stream());
    EXPECT_NE(kernel.find(std::string("kernel_math_") + shape_name(shape) + "<"), std::string::npos) << kernel;
    return values_of(*out);
}

/// out = second (op) first where `second` is 2 x 1 x 3 values s and `first` the shape's operand of values f.
template <typename T, typename U>
std::vector<U> run_uniform(MathType op, operand_shape shape, T s, T f)
{
    constexpr extents second_extents{2, 1, 3};
    const extents first_extents = shape == operand_shape::full       ? second_extents
                                  : shape == operand_shape::spatial  ? extents{2, 1, 1}
                                  : shape == operand_shape::spectral ? extents{1, 1, 3}
                                                                     : extents{1, 1, 1};
    return run_math<T, U>(op, shape, second_extents, std::vector<T>(6, s), first_extents,
                          std::vector<T>(first_extents.columns * first_extents.rows * first_extents.channels, f));
}

}  // namespace halvex::cuda::computation::testing
