#include "operation_contract.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>
#include <halvex_cuda/control.hpp>

#include <halvex/common/exceptions.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "element_dispatch.hpp"
#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing {
namespace {
using buffer_list = std::vector<std::shared_ptr<data::IGenericData>>;
using halvex_cuda::operation_kind;

/// Valid buffers for every role, role i on streams[i], with both copies current: a call then queues nothing but
/// its own work.
buffer_list make_buffers(const operation_contract& contract, const std::vector<cudaStream_t>& streams)
{
    buffer_list buffers;
    for (std::size_t i = 0; i < contract.roles.size(); ++i) {
        auto item = contract.roles[i].make(gpu_args(streams[i]));
        item->get_const_device_anonymous();
        item->get_const_anonymous();
        buffers.push_back(std::move(item));
    }
    return buffers;
}

std::size_t output_index(const operation_contract& contract)
{
    const auto it = std::find_if(contract.roles.begin(), contract.roles.end(), [](const auto& r) { return r.output; });
    EXPECT_NE(it, contract.roles.end()) << "a contract names its output";
    return static_cast<std::size_t>(it - contract.roles.begin());
}

/// The content as the host sees it once the buffer's stream has run.
std::vector<unsigned char> host_bytes(const data::IGenericData& item)
{
    const auto* first = static_cast<const unsigned char*>(item.get_const_anonymous());
    return std::vector<unsigned char>(first, first + item.totalBytes());
}

std::size_t queued(cudaStream_t stream)
{
    return halvex_cuda::stream_operations(stream).size();
}

/// Kinds of the operations queued on `stream` from position `from` of its log on.
std::vector<operation_kind> queued_since(cudaStream_t stream, std::size_t from)
{
    std::vector<operation_kind> kinds;
    const auto log = halvex_cuda::stream_operations(stream);
    for (std::size_t i = from; i < log.size(); ++i) {
        kinds.push_back(log[i].kind);
    }
    return kinds;
}

std::size_t count_of(const std::vector<operation_kind>& kinds, operation_kind kind)
{
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

/// Queues a fill of every byte of `item` with 1 on `stream`; its device copy becomes the only current one.
void queue_fill(const std::shared_ptr<data::IGenericData>& item, cudaStream_t stream)
{
    void* device = detail::dispatch_mutable(item, "an input of the five element types",
                                            [](auto typed) { return typed->memory()->get_mutable_device(); });
    ASSERT_EQ(cudaMemsetAsync(device, 1, item->totalBytes(), stream), cudaSuccess);
}

/// A buffer that a role must refuse, made from the role's valid buffer.
struct bad_buffer {
    const char* name;
    bool memory_layer;  // refused by the memory layer (host memory), not by the operation's type dispatch
    std::function<std::shared_ptr<data::IGenericData>(const buffer_role&, const data::IGenericData& valid,
                                                      cudaStream_t stream)>
        make;
};

const std::vector<bad_buffer>& bad_buffers()
{
    static const std::vector<bad_buffer> kinds{
        {"null", false, [](const buffer_role&, const data::IGenericData&, cudaStream_t) { return nullptr; }},
        {"read_only_view", false,
         [](const buffer_role& role, const data::IGenericData&, cudaStream_t stream) {
             return role.make(gpu_args(stream))->freeze();
         }},
        {"short_elements", false,
         [](const buffer_role&, const data::IGenericData& valid, cudaStream_t stream) {
             return std::shared_ptr<data::IGenericData>(data::GenericData<short>::create(
                 valid.getRows(), valid.getColumns(), valid.getChannels(), gpu_args(stream)));
         }},
        {"host_memory", true,
         [](const buffer_role& role, const data::IGenericData&, cudaStream_t) {
             return role.make(data::MemoryFactory::FactoryArgs{});
         }},
    };
    return kinds;
}

TEST_P(OperationContract, RefusesBadBuffersOfEachRoleAndQueuesNothing)
{
    if (!gpu_route()) {
        GTEST_SKIP() << "host route: no device";
    }
    const operation_contract& contract = GetParam();
    const cudaStream_t stream = new_stream();
    const std::vector<cudaStream_t> streams(contract.roles.size(), stream);
    for (std::size_t r = 0; r < contract.roles.size(); ++r) {
        const buffer_role& role = contract.roles[r];
        for (const bad_buffer& bad : bad_buffers()) {
            SCOPED_TRACE(role.name + ": " + bad.name);
            buffer_list buffers = make_buffers(contract, streams);
            const auto out = buffers[output_index(contract)];
            const auto content = host_bytes(*out);
            buffers[r] = bad.make(role, *buffers[r], stream);
            const std::size_t before = queued(stream);
            const auto call = [&] { contract.call(buffers); };
            if (bad.memory_layer) {
                test::expect_refusal<common::exception_implementation_error>(call, role.host_refusal);
            } else {
                test::expect_refusal<common::exception_cast_error_dynamic>(call, role.refusal);
            }
            EXPECT_EQ(queued(stream), before) << "a refused call queues nothing";
            EXPECT_EQ(host_bytes(*out), content);
        }
    }
}

TEST_P(OperationContract, BuffersOnOneStreamTakeNoEvent)
{
    if (!gpu_route()) {
        GTEST_SKIP() << "host route: no device";
    }
    const operation_contract& contract = GetParam();
    const cudaStream_t stream = new_stream();
    const buffer_list buffers = make_buffers(contract, std::vector<cudaStream_t>(contract.roles.size(), stream));
    const std::size_t before = queued(stream);
    contract.call(buffers);
    const auto kinds = queued_since(stream, before);
    EXPECT_EQ(count_of(kinds, operation_kind::event_record), 0U);
    EXPECT_EQ(count_of(kinds, operation_kind::event_wait), 0U);
    EXPECT_EQ(count_of(kinds, operation_kind::kernel), contract.kernels);
}

TEST_P(OperationContract, OutputStreamWaitsOnceForEachInputOnAnotherStream)
{
    if (!gpu_route()) {
        GTEST_SKIP() << "host route: no device";
    }
    const operation_contract& contract = GetParam();
    std::vector<cudaStream_t> streams;
    for (std::size_t i = 0; i < contract.roles.size(); ++i) {
        streams.push_back(new_stream());
    }
    const buffer_list buffers = make_buffers(contract, streams);
    std::vector<std::size_t> before;
    for (const cudaStream_t s : streams) {
        before.push_back(queued(s));
    }
    contract.call(buffers);

    const std::size_t out = output_index(contract);
    const auto on_output = queued_since(streams[out], before[out]);
    EXPECT_EQ(count_of(on_output, operation_kind::event_wait), contract.roles.size() - 1);
    EXPECT_EQ(count_of(on_output, operation_kind::kernel), contract.kernels);
    const auto first_kernel = std::find(on_output.begin(), on_output.end(), operation_kind::kernel);
    EXPECT_EQ(std::count(first_kernel, on_output.end(), operation_kind::event_wait), 0) << "waits before kernels";
    for (std::size_t i = 0; i < streams.size(); ++i) {
        if (i != out) {
            SCOPED_TRACE(contract.roles[i].name);
            EXPECT_EQ(queued_since(streams[i], before[i]), std::vector<operation_kind>{operation_kind::event_record})
                << "an input's stream only records the event it is waited for by";
        }
    }
}

TEST_P(OperationContract, DeferredKernelsSeeWorkQueuedOnAnInputBeforeTheCall)
{
    if (!gpu_route()) {
        GTEST_SKIP() << "host route: no device";
    }
    halvex_cuda::set_stream_mode(halvex_cuda::stream_mode::deferred);
    const operation_contract& contract = GetParam();
    const std::size_t out = output_index(contract);
    for (std::size_t r = 0; r < contract.roles.size(); ++r) {
        if (r == out) {
            continue;
        }
        SCOPED_TRACE(contract.roles[r].name);
        std::vector<cudaStream_t> streams;
        for (std::size_t i = 0; i < contract.roles.size(); ++i) {
            streams.push_back(new_stream());
        }
        // What the operation gives once the fill has run, and what it gives on the input as made.
        buffer_list filled_first = make_buffers(contract, streams);
        queue_fill(filled_first[r], streams[r]);
        ASSERT_EQ(cudaStreamSynchronize(streams[r]), cudaSuccess);
        contract.call(filled_first);
        const auto expected = host_bytes(*filled_first[out]);
        const buffer_list unfilled = make_buffers(contract, streams);
        contract.call(unfilled);
        ASSERT_NE(host_bytes(*unfilled[out]), expected) << "the contract's buffers must let a fill change the result";

        const buffer_list buffers = make_buffers(contract, streams);
        const auto content = host_bytes(*buffers[out]);
        ASSERT_NE(content, expected) << "the contract's output must change";
        queue_fill(buffers[r], streams[r]);
        contract.call(buffers);
        EXPECT_EQ(peek_device(*buffers[out]), content) << "the call returned with its work queued, not run";
        const auto log = halvex_cuda::stream_operations(streams[out]);
        ASSERT_FALSE(log.empty());
        EXPECT_EQ(log.back().kind, operation_kind::kernel);
        EXPECT_EQ(host_bytes(*buffers[out]), expected);
    }
}

TEST_P(OperationContract, HostRouteRefusesEveryCall)
{
    if (gpu_route()) {
        GTEST_SKIP() << "GPU route";
    }
    const operation_contract& contract = GetParam();
    buffer_list buffers;
    for (const buffer_role& role : contract.roles) {
        buffers.push_back(role.make(gpu_args()));
    }
    test::expect_refusal<common::exception_implementation_error>([&] { contract.call(buffers); },
                                                                 contract.host_route_refusal);
}

}  // namespace
}  // namespace halvex::cuda::computation::testing
