#pragma once
// Buffers and results for the tests of the classification operations (correlation and threshold): values written
// as doubles in the tables and turned into the element type under test, results read back as doubles.
#include <cmath>
#include <cstdint>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/generic_data.hpp>

#include "gpu_buffers.hpp"
#include "value_text.hpp"

namespace halvex::cuda::computation::testing {

/// `values` as elements of T; each must be a value of T (the tables only hold such values).
template <typename T>
std::vector<T> elements_of(const std::vector<double>& values)
{
    std::vector<T> elements;
    for (const double v : values) {
        elements.push_back(static_cast<T>(v));
    }
    return elements;
}

/// A GPU buffer of T holding `values`.
template <typename T>
std::shared_ptr<halvex::data::GenericData<T>>
buffer_of(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels, const std::vector<double>& values,
          const halvex::data::MemoryFactory::FactoryArgs& args = gpu_args())
{
    return make_buffer<T>(columns, rows, channels, elements_of<T>(values), args);
}

/// A GPU buffer of U whose every element is `fill`, so that a test can tell the elements a call writes.
template <typename U>
std::shared_ptr<halvex::data::GenericData<U>>
filled_buffer(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels, U fill,
              const halvex::data::MemoryFactory::FactoryArgs& args = gpu_args())
{
    return make_buffer<U>(columns, rows, channels, std::vector<U>(columns * rows * channels, fill), args);
}

/// The elements as doubles, once the buffer's stream has run.
template <typename U>
std::vector<double> doubles_of(const halvex::data::GenericData<U>& item)
{
    std::vector<double> values;
    for (const U v : values_of(item)) {
        values.push_back(static_cast<double>(v));
    }
    return values;
}

/// Element-wise equality, NaN equal to NaN.
inline void expect_same_values(const std::vector<double>& actual, const std::vector<double>& expected)
{
    ASSERT_EQ(actual.size(), expected.size());
    for (std::size_t i = 0; i < actual.size(); ++i) {
        if (std::isnan(expected[i])) {
            EXPECT_TRUE(std::isnan(actual[i])) << "element " << i << ": " << text(actual[i]);
        } else {
            EXPECT_EQ(actual[i], expected[i]) << "element " << i << ": " << text(actual[i]);
        }
    }
}

}  // namespace halvex::cuda::computation::testing
