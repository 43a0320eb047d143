#pragma once
// Cubes, evaluations and node values for the evaluation tests. Buffers are made when a test runs, after the
// test program has installed the CUDA memory provider.
#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/userplugin/expression_data.hpp>
#include <halvex/userplugin/userplugin.hpp>

#include "algorithm_tree.hpp"
#include "tree_documents.hpp"

namespace halvex::test {
/// A cube of `columns` x `rows` x `channels` host values (channels of a pixel adjacent), read-only unless
/// `writable`.
template <typename T>
std::shared_ptr<data::Cube> cube_of(std::uint64_t columns, std::uint64_t rows, std::uint64_t channels,
                                    const std::vector<T>& values, std::vector<std::uint32_t> wavelengths,
                                    bool writable = false)
{
    auto buffer = data::GenericData<T>::create(rows, columns, channels, data::MemoryFactory::FactoryArgs{});
    EXPECT_EQ(values.size(), buffer->length());
    std::copy(values.begin(), values.end(), static_cast<T*>(buffer->memory()->get_mutable()));
    std::shared_ptr<const data::IGenericData> data = buffer;
    if (!writable) {
        data = buffer->freeze();
    }
    return std::make_shared<data::Cube>(std::move(data),
                                        std::make_shared<const std::vector<std::uint32_t>>(std::move(wavelengths)), 0);
}

/// The values of a buffer, as float.
inline std::vector<float> values_of(const data::IGenericData& buffer)
{
    const auto* first = static_cast<const float*>(buffer.get_const_anonymous());
    return {first, first + buffer.length()};
}

/// The values of a plug-in value.
inline std::vector<float> values_of(const userplugin::IExpressionData& value)
{
    return values_of(*value.get_gendata());
}

/// The values of the one record of a plug-in evaluation.
inline std::vector<float> only_record(const userplugin::return_t& records)
{
    EXPECT_EQ(records.size(), 1U);
    return records.empty() ? std::vector<float>{} : values_of(*records.front().data);
}

/// The calculation of data output `index` of a tree.
template <typename T>
const userplugin::expression_interface<float, T>&
data_node(const userplugin::AlgorithmTree_specific<unsigned char, T>& tree, std::size_t index = 0)
{
    const auto* output = dynamic_cast<const userplugin::Output_data<float, T>*>(tree.outputs().at(index).get());
    EXPECT_NE(output, nullptr);
    return output->expression();
}

/// Whether a node still waits to compute in this pass.
template <typename T>
bool is_dirty(const userplugin::expression_interface<float, T>& node)
{
    return dynamic_cast<const userplugin::Expression<float, T>&>(node).dirty();
}

/// The value a node computed in this pass (read back without computing: the node must be clean).
template <typename T>
std::shared_ptr<const userplugin::ExpressionData<float>>
value_of(const userplugin::expression_interface<float, T>& node)
{
    EXPECT_FALSE(is_dirty(node));
    return node.evaluate(nullptr, false);
}

/// The 2 x 2 x 5 unsigned 16-bit cube of the value tests, 450 to 850 nm in steps of 100 nm.
inline std::shared_ptr<data::Cube> tiny_cube()
{
    const std::vector<unsigned short> values = {
        1000, 1000, 1000, 3000, 3000,  // p0
        2000, 2000, 2000, 2000, 2000,  // p1
        500,  500,  4000, 500,  500,   // p2
        1000, 1000, 1000, 1000, 3000,  // p3
    };
    return cube_of<unsigned short>(2, 2, 5, values, {450, 550, 650, 750, 850});
}
}  // namespace halvex::test
