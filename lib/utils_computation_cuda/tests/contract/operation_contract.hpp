#pragma once
// The contract every GPU operation of this library keeps, checked by one set of tests (operation_contract_test.cpp)
// that each operation instantiates with its own description:
//   INSTANTIATE_TEST_SUITE_P(CubeMath, OperationContract, ::testing::Values(cube_math_contract()), contract_name);
// - each buffer role refuses a null buffer, a read-only view and a GenericData<short> with that role's message
//   (exception_cast_error_dynamic), and host memory with the memory layer's (exception_implementation_error); a
//   refused call queues nothing and leaves the output as it was;
// - buffers that share one stream take no event; each input on a stream of its own makes the output's stream wait
//   once;
// - with deferred streams the call returns with its kernels queued, not run, and they see work queued on an input's
//   stream before the call;
// - on the host route (no device) every call refuses with the memory layer's message.
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/memory_factory.hpp>

namespace halvex::cuda::computation::testing {

/// One buffer argument of an operation.
struct buffer_role {
    std::string name;
    bool output = false;
    /// The message for a null, read-only or foreign buffer in this role.
    std::string refusal;
    /// The memory layer's message when this role's buffer, alone, is in host memory.
    std::string host_refusal;
    /// A valid buffer for the role, holding content, in the memory that `args` asks for.
    std::function<std::shared_ptr<data::IGenericData>(const data::MemoryFactory::FactoryArgs& args)> make;
};

/// An operation as the harness calls it.
struct operation_contract {
    std::string name;
    /// In the order `call` takes them; exactly one is the output.
    std::vector<buffer_role> roles;
    /// Runs the operation on one buffer per role.
    std::function<void(const std::vector<std::shared_ptr<data::IGenericData>>& buffers)> call;
    /// Kernels one call queues on the output's stream.
    std::size_t kernels = 1;
    /// The refusal when every buffer is in host memory, as on the host route.
    std::string host_route_refusal;
};

class OperationContract : public ::testing::TestWithParam<operation_contract> {};

/// The contract's name, for INSTANTIATE_TEST_SUITE_P.
inline std::string contract_name(const ::testing::TestParamInfo<operation_contract>& info)
{
    return info.param.name;
}

}  // namespace halvex::cuda::computation::testing
