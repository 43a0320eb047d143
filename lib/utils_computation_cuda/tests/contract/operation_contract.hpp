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
// Operations depart from this where their own contract says so: a role may pass a bad buffer over, accept it, or
// refuse it otherwise (`departures`); an operation may create its output (`create`) or work on the host too.
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/data/types/generic_data_interface.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/test/expect_refusal.hpp>

namespace halvex::cuda::computation::testing {

/// How a role treats one kind of bad buffer where it does not refuse it as exception_cast_error_dynamic with the
/// role's message (or, for host memory, as the memory layer does).
struct departure {
    enum class outcome {
        ignored,   ///< no exception, nothing queued, nothing changed
        accepted,  ///< a valid argument of the operation, checked by its own tests
        refused,   ///< refused as `expect` checks; nothing queued, nothing changed
    };
    outcome what = outcome::ignored;
    /// For `refused`: runs the call and checks the exception's class and message.
    std::function<void(const std::function<void()>& call)> expect;
};

/// A departure refusing with exception E and `message`.
template <typename E>
departure refused_as(std::string message)
{
    return {departure::outcome::refused,
            [message](const std::function<void()>& call) { test::expect_refusal<E>(call, message); }};
}

/// One buffer argument of an operation.
struct buffer_role {
    std::string name;
    bool output = false;
    /// The message for a null, read-only or foreign buffer in this role.
    std::string refusal;
    /// The memory layer's message when this role's buffer, alone, is in host memory.
    std::string host_refusal;
    /// A valid buffer for the role, holding content, in the memory that `args` asks for.
    std::function<std::shared_ptr<halvex::data::IGenericData>(const halvex::data::MemoryFactory::FactoryArgs& args)>
        make;
    /// By kind of bad buffer: "null", "read_only_view", "short_elements", "host_memory".
    std::map<std::string, departure> departures = {};
};

/// An operation as the harness calls it.
struct operation_contract {
    std::string name;
    /// In the order `call` takes them; exactly one is the output.
    std::vector<buffer_role> roles;
    /// Runs the operation on one buffer per role.
    std::function<void(const std::vector<std::shared_ptr<halvex::data::IGenericData>>& buffers)> call;
    /// Instead of `call`, for operations that create their output (no role is the output then): runs the operation
    /// and returns the new buffer.
    std::function<std::shared_ptr<halvex::data::IGenericData>(
        const std::vector<std::shared_ptr<halvex::data::IGenericData>>& buffers)>
        create = {};
    /// Kernels one call queues on the output's stream.
    std::size_t kernels = 1;
    /// Events the memory pool records on the output's stream when temporary buffers bound to it go back to the pool
    /// (it keeps an event for a stream it does not own); they make no stream wait.
    std::size_t pool_records = 0;
    /// The refusal when every buffer is in host memory, as on the host route; empty when the operation then works
    /// on the host instead.
    std::string host_route_refusal;
};

class OperationContract : public ::testing::TestWithParam<operation_contract> {};

/// The contract's name, for INSTANTIATE_TEST_SUITE_P.
inline std::string contract_name(const ::testing::TestParamInfo<operation_contract>& info)
{
    return info.param.name;
}

}  // namespace halvex::cuda::computation::testing
