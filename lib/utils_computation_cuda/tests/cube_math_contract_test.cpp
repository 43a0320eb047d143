// The cube arithmetic under the contract of every GPU operation (contract/operation_contract_test.cpp).
#include <cstddef>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/cuda/computation/cube_math.hpp>

#include "contract/operation_contract.hpp"
#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing::cube_math_contract_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which another source of the batch may open

// Describes `compute_math` to the shared OperationContract suite: which buffers it takes, what
// refusal each one gives, and how to call it. The role helper returns a factory that the suite can
// invoke with memory arguments of its choice, so the same 4 x 3 x 2 contents can be built in
// different kinds of memory. The contract then binds the three roles, in order, to the arguments
// of an addition.
template <typename T>
buffer_role cube_math_role(const char* name, bool output, const char* refusal, const char* host_refusal,
                           unsigned int factor)
{
    return {name, output, refusal, host_refusal, [factor, output](const data::MemoryFactory::FactoryArgs& args) {
                std::vector<T> values(4 * 3 * 2);
                for (std::size_t i = 0; i < values.size(); ++i) {
                    // Inputs stay within 0 to 6, which every element type can hold. Sums are
                    // therefore never negative, and the output's preset -1 cannot be mistaken for
                    // a result.
                    values[i] = static_cast<T>(output ? -1.0 : static_cast<double>(i * factor % 7));
                }
                return std::shared_ptr<data::IGenericData>(make_buffer<T>(4, 3, 2, values, args));
            }};
}

operation_contract cube_math_contract()
{
    constexpr const char* source = "Invalid datatype encountered for source data in Math operator!";
    constexpr const char* destination = "Invalid datatype encountered for destination data in Math operator!";
    constexpr const char* no_device = "MemoryHostTyped has no device pointer to get!";
    constexpr const char* no_stream = "MemoryHostTyped has no cuda stream to get!";
    operation_contract contract;
    contract.name = "compute_math";
    // Different factors make the operands differ: element 1 is 3 in `first` and 5 in `second`, so
    // its sum is 8. The output ignores its factor. The order of the roles has to match the buffer
    // indices used in `call`.
    contract.roles = {cube_math_role<unsigned char>("first", false, source, no_device, 3),
                      cube_math_role<unsigned char>("second", false, source, no_device, 5),
                      cube_math_role<float>("out", true, destination, no_stream, 1)};
    contract.call = [](const std::vector<std::shared_ptr<data::IGenericData>>& buffers) {
        compute_math(buffers[0], buffers[1], buffers[2], MathType::add);
    };
    contract.host_route_refusal = no_stream;
    return contract;
}

INSTANTIATE_TEST_SUITE_P(CubeMath, OperationContract, ::testing::Values(cube_math_contract()), contract_name);

}  // namespace
}  // namespace halvex::cuda::computation::testing::cube_math_contract_test
