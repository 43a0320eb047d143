#pragma once
// Tables of cases over the 25 pairs of input and output element types of the GPU operations.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "cube_math_reference.hpp"

namespace halvex::cuda::computation::testing {

struct element_pair {
    element_kind input;
    element_kind output;
};

inline std::vector<element_pair> all_element_pairs()
{
    constexpr element_kind kinds[] = {element_kind::u8, element_kind::u16, element_kind::u32, element_kind::f32,
                                      element_kind::f64};
    std::vector<element_pair> pairs;
    for (const element_kind t : kinds) {
        for (const element_kind u : kinds) {
            pairs.push_back({t, u});
        }
    }
    return pairs;
}

/// "u16_to_f32", for INSTANTIATE_TEST_SUITE_P.
inline std::string element_pair_name(const ::testing::TestParamInfo<element_pair>& info)
{
    return std::string(kind_name(info.param.input)) + "_to_" + kind_name(info.param.output);
}

/// f(type_tag<T>{}, type_tag<U>{}) for the input type T and output type U of `pair`.
template <typename F>
void with_element_pair(const element_pair& pair, F&& f)
{
    with_element_type(pair.input,
                      [&](auto input) { with_element_type(pair.output, [&](auto output) { f(input, output); }); });
}

}  // namespace halvex::cuda::computation::testing
