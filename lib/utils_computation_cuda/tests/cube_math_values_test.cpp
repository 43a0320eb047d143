// Values of the cube arithmetic: every kernel against the host reference on edge values, worked examples, and the
// wiring of operations, shapes and element types.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/cuda/computation/cube_math.hpp>

#include "cube_math_reference.hpp"
#include "cube_math_support.hpp"
#include "gpu_buffers.hpp"
#include "value_text.hpp"

namespace halvex::cuda::computation::testing::cube_math_values_test {
namespace {

// Runs the cube arithmetic on the GPU and judges the stored results in three ways. Edge values go
// through run_math for 25 pairs of operand and output type and are compared with a host reference.
// Hand-computed rows and one plain pair of operands go through run_uniform and are compared with
// fixed numbers. Both helpers also expect the kernel of the requested shape to have run. The order
// of this array matters, because the wiring test uses one index for it and for its list of
// expected results.
constexpr MathType all_operations[] = {MathType::add,    MathType::subtract, MathType::multiply,
                                       MathType::divide, MathType::power,    MathType::logarithm};

/// Compares each element of `got` with the reference of its pair of operands; reports the first few misses.
template <typename T, typename U>
void expect_reference(MathType op, operand_shape shape, const std::vector<U>& got, const std::vector<T>& second,
                      const std::vector<T>& first_per_element)
{
    // ASSERT_EQ returns from this helper on a size mismatch, so the loop cannot run past the end
    // of second; the caller still goes on with its next shape. first_per_element is not checked
    // and has to be as long as second.
    ASSERT_EQ(got.size(), second.size());
    int reported = 0;
    // The loop ends at the fifth miss, so a broken kernel does not flood the log with a line for
    // each pair. Elements after that miss are not compared.
    for (std::size_t e = 0; e < got.size() && reported < 5; ++e) {
        // The arguments follow out = second (op) first. Swapping them would change the result of
        // subtract, divide, power and logarithm.
        const U want = reference_math<T, U>(op, second[e], first_per_element[e]);
        if (!matches_reference(op, got[e], want)) {
            ++reported;
            ADD_FAILURE() << shape_name(shape) << " op " << static_cast<int>(op) << ": " << text(second[e]) << ", "
                          << text(first_per_element[e]) << " gave " << text(got[e]) << ", expected " << text(want);
        }
    }
}

/// Every pair of edge values of T meets in each shape: `second` and `first` are laid out so that element e combines
/// values[i] with values[j] for every i, j.
template <typename T, typename U>
void check_every_kernel_of_the_pair()
{
    // The grids below hold n * n pairs, so each value added to the edge values lengthens every run
    // for every type pair.
    const std::vector<T> v = edge_values<T>();
    const std::size_t n = v.size();
    for (const MathType op : all_operations) {
        std::vector<T> grid_second(n * n);
        std::vector<T> grid_first(n * n);
        // With n = 3, element 5 comes from i = 1 and j = 2, so grid_second holds v[2] and
        // grid_first holds v[1]. The same index means row 1, column 2 in the full shape and pixel
        // 1, channel 2 in the spatial and spectral shapes, which is why two grids serve all three.
        // The spectral run swaps their roles, because there the small operand varies by channel.
        for (std::size_t i = 0; i < n; ++i) {
            for (std::size_t j = 0; j < n; ++j) {
                grid_second[i * n + j] = v[j];
                grid_first[i * n + j] = v[i];
            }
        }
        // Full: n columns, n rows, one channel.
        expect_reference<T>(op, operand_shape::full,
                            run_math<T, U>(op, operand_shape::full, {n, n, 1}, grid_second, {n, n, 1}, grid_first),
                            grid_second, grid_first);
        // Spatial: n pixels of n channels, channel c holding v[c], against an image whose pixel p holds v[p].
        expect_reference<T>(op, operand_shape::spatial,
                            run_math<T, U>(op, operand_shape::spatial, {n, 1, n}, grid_second, {n, 1, 1}, v),
                            grid_second, grid_first);
        // Spectral: pixel p holding v[p] in every channel, against a spectrum whose channel c holds v[c].
        expect_reference<T>(op, operand_shape::spectral,
                            run_math<T, U>(op, operand_shape::spectral, {n, 1, n}, grid_first, {1, 1, n}, v),
                            grid_first, grid_second);
        // Scalar: each value against n pixels of one channel.
        for (const T value : v) {
            // The kernel gets a single value, but the comparison wants one operand per element, so
            // the value is repeated n times. Over the loop n scalars meet n pixels, which gives
            // the same n * n pairs as the grids.
            expect_reference<T>(op, operand_shape::scalar,
                                run_math<T, U>(op, operand_shape::scalar, {n, 1, 1}, v, {1, 1, 1}, {value}), v,
                                std::vector<T>(n, value));
        }
    }
}

// Holds the types as runtime values so that a test parameter can carry them; with_element_type
// turns them back into types.
struct type_pair {
    element_kind operand;
    element_kind output;
};

std::vector<type_pair> all_type_pairs()
{
    constexpr element_kind kinds[] = {element_kind::u8, element_kind::u16, element_kind::u32, element_kind::f32,
                                      element_kind::f64};
    std::vector<type_pair> pairs;
    // The operand type varies slowest, and 5 kinds by 5 kinds give 25 pairs.
    for (const element_kind t : kinds) {
        for (const element_kind u : kinds) {
            pairs.push_back({t, u});
        }
    }
    return pairs;
}

// Googletest wants parameter names that are unique within the suite and made of letters, digits
// and underscores; operand u8 with output f32 becomes u8_to_f32.
std::string pair_name(const ::testing::TestParamInfo<type_pair>& info)
{
    return std::string(kind_name(info.param.operand)) + "_to_" + kind_name(info.param.output);
}

// WithParamInterface only adds the parameter, since GpuTest already supplies the test base class;
// TestWithParam would bring in a second one.
class CubeMathReference : public GpuTest, public ::testing::WithParamInterface<type_pair> {};

TEST_P(CubeMathReference, EveryKernelOfThePairMatchesTheHostReferenceOnEdgeValues)
{
    // The lambdas receive tag objects whose nested type is the element type. decltype recovers it,
    // so the runtime pair selects one instantiation of the check.
    with_element_type(GetParam().operand, [&](auto operand) {
        with_element_type(GetParam().output, [&](auto output) {
            check_every_kernel_of_the_pair<typename decltype(operand)::type, typename decltype(output)::type>();
        });
    });
}

INSTANTIATE_TEST_SUITE_P(TypePairs, CubeMathReference, ::testing::ValuesIn(all_type_pairs()), pair_name);

/// One worked example: `second` (op) `first` in types T and U gives `expected` in every shape.
struct worked_example {
    // Becomes part of the test's name, so it must be unique among the rows and hold only letters,
    // digits and underscores.
    const char* name;
    element_kind operand;
    element_kind output;
    MathType op;
    // Operands and result are doubles because a double holds each u8, u16, u32 and f32 value
    // exactly. An operand must lie within the range of its type T, since the test converts it with
    // a plain cast.
    double second;
    double first;
    double expected;
};

class CubeMathExample : public GpuTest, public ::testing::WithParamInterface<worked_example> {};

TEST_P(CubeMathExample, GivesItsResultInEveryShape)
{
    const worked_example& row = GetParam();
    with_element_type(row.operand, [&](auto operand) {
        with_element_type(row.output, [&](auto output) {
            using T = typename decltype(operand)::type;
            using U = typename decltype(output)::type;
            for (const operand_shape shape : all_shapes) {
                SCOPED_TRACE(shape_name(shape));
                // Both operands are uniform, so each of the six output elements has to equal the
                // row's result.
                for (const U value :
                     run_uniform<T, U>(row.op, shape, static_cast<T>(row.second), static_cast<T>(row.first))) {
                    // NaN is unequal to itself, so EXPECT_EQ could never pass for a row that
                    // expects it.
                    if (std::isnan(row.expected)) {
                        EXPECT_TRUE(std::isnan(static_cast<double>(value))) << text(value);
                    } else {
                        // The comparison has no tolerance. 0.1 + 0.2 in f64 has to give the
                        // single-precision sum 0.30000001192092896, and a true double sum would
                        // fail.
                        EXPECT_EQ(static_cast<double>(value), row.expected);
                    }
                }
            }
        });
    });
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();
using enum element_kind;

// Several rows pin the order of conversion and arithmetic. 2.7 + 3.6 into u8 is 2 + 3 = 5 and not
// 6, because the operands are truncated first. 200 + 100 = 300 keeps 300 - 256 = 44. 4097 * 4097 =
// 16785409 rounds to the float 16785408, whose low 16 bits are 8192. In u32, 4294967295 + 1 wraps
// to 0, while 4294967295 + 0 rounds up to 2^32 as a float and is clamped back to 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Rows, CubeMathExample,
    ::testing::Values(
        worked_example{"u8_difference_below_zero_stores_0", u8, u8, MathType::subtract, 10, 20, 0},
        worked_example{"u8_sum_keeps_low_bits", u8, u8, MathType::add, 200, 100, 44},
        worked_example{"u8_product_keeps_low_bits", u8, u8, MathType::multiply, 255, 255, 1},
        worked_example{"u16_product_keeps_low_bits", u16, u16, MathType::multiply, 300, 300, 24464},
        worked_example{"u16_product_through_float", u16, u16, MathType::multiply, 4097, 4097, 8192},
        worked_example{"u16_product_above_2e31_stores_0", u16, u16, MathType::multiply, 50000, 50000, 0},
        worked_example{"u16_largest_product_stores_0", u16, u16, MathType::multiply, 65535, 65535, 0},
        worked_example{"u32_difference_wraps", u32, u32, MathType::subtract, 3, 5, 4294967295.0},
        worked_example{"u32_sum_keeps_24_bits", u32, u32, MathType::add, 16777217, 0, 16777216},
        worked_example{"u32_sum_wraps_to_0", u32, u32, MathType::add, 4294967295.0, 1, 0},
        worked_example{"u32_largest_value_saturates_through_float", u32, u32, MathType::add, 4294967295.0, 0,
                       4294967295.0},
        worked_example{"float_operands_truncate_into_u8", f32, u8, MathType::add, 2.7, 3.6, 5},
        worked_example{"float_300_7_enters_u8_as_44", f32, u8, MathType::add, 300.7, 0, 44},
        worked_example{"float_minus_5_enters_u8_as_0", f32, u8, MathType::add, -5, 0, 0},
        worked_example{"float_1e10_enters_u8_as_255", f32, u8, MathType::add, 1e10, 0, 255},
        worked_example{"float_nan_enters_u8_as_0", f32, u8, MathType::add, nan, 0, 0},
        worked_example{"float_quotient_into_u8_divides_integers", f32, u8, MathType::divide, 7.9, 2.9, 3},
        worked_example{"float_quotient_7_9_by_2_5_into_u8", f32, u8, MathType::divide, 7.9, 2.5, 3},
        worked_example{"u8_division_truncates", u8, u8, MathType::divide, 7, 2, 3},
        worked_example{"u8_division_by_0_stores_0", u8, u8, MathType::divide, 7, 0, 0},
        worked_example{"u32_division_by_0_stores_0", u32, u32, MathType::divide, 4294967295.0, 0, 0},
        worked_example{"float_divisor_converting_to_0_stores_0", f32, u16, MathType::divide, 5, 0.4, 0},
        worked_example{"double_sum_carries_single_precision", f64, f64, MathType::add, 0.1, 0.2, 0.30000001192092896},
        worked_example{"double_quotient_carries_single_precision", f64, f64, MathType::divide, 1, 3,
                       0.3333333432674408},
        worked_example{"float_division_by_0_is_infinite", f32, f32, MathType::divide, 1, 0, inf},
        worked_example{"float_0_by_0_is_nan", f32, f32, MathType::divide, 0, 0, nan},
        worked_example{"u8_power", u8, u8, MathType::power, 2, 3, 8},
        worked_example{"u8_power_keeps_low_bits", u8, u8, MathType::power, 2, 9, 0},
        worked_example{"u8_power_of_1024_keeps_low_bits", u8, u8, MathType::power, 2, 10, 0},
        worked_example{"u8_0_to_the_0_is_1", u8, u8, MathType::power, 0, 0, 1},
        worked_example{"u32_base_enters_through_float", u32, u32, MathType::power, 16777217, 1, 16777216},
        worked_example{"float_base_1_to_nan_is_1", f32, f32, MathType::power, 1, nan, 1},
        worked_example{"u8_logarithm", u8, u8, MathType::logarithm, 8, 2, 3},
        worked_example{"u8_logarithm_just_below_an_integer_truncates", u8, u8, MathType::logarithm, 243, 3, 4},
        worked_example{"u8_logarithm_to_base_1_above_1_saturates", u8, u8, MathType::logarithm, 9, 1, 255},
        worked_example{"u8_logarithm_of_1_to_base_1_is_0", u8, u8, MathType::logarithm, 1, 1, 0},
        worked_example{"float_logarithm", f32, f32, MathType::logarithm, 8, 2, 3},
        worked_example{"float_logarithm_to_base_1_above_1", f32, f32, MathType::logarithm, 2, 1, inf},
        worked_example{"float_logarithm_to_base_1_below_1", f32, f32, MathType::logarithm, 0.5, 1, -inf},
        worked_example{"float_logarithm_of_1_to_base_1", f32, f32, MathType::logarithm, 1, 1, nan},
        worked_example{"float_logarithm_of_a_negative_value", f32, f32, MathType::logarithm, -2, 1, nan}),
    [](const auto& row) { return std::string(row.param.name); });

class CubeMathWiring : public GpuTest {};

// The six results differ from one another, so a call that reaches the wrong operation fails, and
// all of them fit in a u8, so no output type alters them. Swapped operands would show as well, for
// instance as 2 / 8 in place of 8 / 2.
TEST_F(CubeMathWiring, EveryOperationShapeAndTypePairReachesItsKernel)
{
    // second 8, first 2: add, subtract, multiply, divide, power, logarithm.
    constexpr double expected[] = {10, 6, 16, 4, 64, 3};
    for (const type_pair& pair : all_type_pairs()) {
        with_element_type(pair.operand, [&](auto operand) {
            with_element_type(pair.output, [&](auto output) {
                using T = typename decltype(operand)::type;
                using U = typename decltype(output)::type;
                // The bound is the length of both arrays. A new operation needs an entry at the
                // same position in each and a larger bound here.
                for (std::size_t op = 0; op < 6; ++op) {
                    for (const operand_shape shape : all_shapes) {
                        // One test covers 25 * 6 * 4 = 600 runs, so the trace is what tells which
                        // combination failed.
                        SCOPED_TRACE(std::string(kind_name(pair.operand)) + " to " + kind_name(pair.output) + ", op " +
                                     std::to_string(op) + ", " + shape_name(shape));
                        // The braces make the compiler reject an operand that T cannot hold.
                        for (const U value : run_uniform<T, U>(all_operations[op], shape, T{8}, T{2})) {
                            EXPECT_EQ(static_cast<double>(value), expected[op]);
                        }
                    }
                }
            });
        });
    }
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::cube_math_values_test
