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
#include <halvex/cuda/data/cuda_memory_pool.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/test/expect_refusal.hpp>

#include "element_dispatch.hpp"
#include "gpu_buffers.hpp"

namespace halvex::cuda::computation::testing::operation_contract_test {
namespace {
namespace data = halvex::data;  // not halvex::cuda::data, which the memory pool's header opens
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

bool creates_output(const operation_contract& contract)
{
    return static_cast<bool>(contract.create);
}

std::size_t output_index(const operation_contract& contract)
{
    const auto it = std::find_if(contract.roles.begin(), contract.roles.end(), [](const auto& r) { return r.output; });
    EXPECT_NE(it, contract.roles.end()) << "a contract names its output";
    return static_cast<std::size_t>(it - contract.roles.begin());
}

/// Runs the operation; returns its output, the given one or the one it made.
std::shared_ptr<data::IGenericData> run(const operation_contract& contract, const buffer_list& buffers)
{
    if (creates_output(contract)) {
        return contract.create(buffers);
    }
    contract.call(buffers);
    return buffers[output_index(contract)];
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

/// Gives the pool's idle blocks back to the device: a temporary the call takes then is new, where a reused block
/// would add a wait for its last stream to the output's stream and blur the count of the call's own waits.
void forget_idle_blocks()
{
    halvex::cuda::data::CudaMemoryPool::getInstance().trim();
}

std::size_t count_of(const std::vector<operation_kind>& kinds, operation_kind kind)
{
    return static_cast<std::size_t>(std::count(kinds.begin(), kinds.end(), kind));
}

/// Queues a fill of every byte of `item` with 1 on `stream`; its device copy becomes the only current one.
void queue_fill(const std::shared_ptr<data::IGenericData>& item, cudaStream_t stream)
{
    void* device = detail::dispatch_readable(item, "an input of the five element types",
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
            const auto out = creates_output(contract) ? nullptr : buffers[output_index(contract)];
            const auto content = out ? host_bytes(*out) : std::vector<unsigned char>{};
            buffers[r] = bad.make(role, *buffers[r], stream);
            const std::size_t before = queued(stream);
            const auto call = [&] { run(contract, buffers); };
            const auto departs = role.departures.find(bad.name);
            if (departs != role.departures.end()) {
                switch (departs->second.what) {
                case departure::outcome::accepted: continue;
                case departure::outcome::ignored: EXPECT_NO_THROW(call()); break;
                case departure::outcome::refused: departs->second.expect(call); break;
                }
            } else if (bad.memory_layer) {
                test::expect_refusal<common::exception_implementation_error>(call, role.host_refusal);
            } else {
                test::expect_refusal<common::exception_cast_error_dynamic>(call, role.refusal);
            }
            EXPECT_EQ(queued(stream), before) << "a refused call queues nothing";
            if (out) {
                EXPECT_EQ(host_bytes(*out), content);
            }
        }
    }
}

TEST_P(OperationContract, BuffersOnOneStreamTakeNoEvent)
{
    if (!gpu_route()) {
        GTEST_SKIP() << "host route: no device";
    }
    const operation_contract& contract = GetParam();
    if (creates_output(contract)) {
        GTEST_SKIP() << "the operation makes its output, on a stream of the output's own";
    }
    const cudaStream_t stream = new_stream();
    const buffer_list buffers = make_buffers(contract, std::vector<cudaStream_t>(contract.roles.size(), stream));
    forget_idle_blocks();
    const std::size_t before = queued(stream);
    contract.call(buffers);
    const auto kinds = queued_since(stream, before);
    EXPECT_EQ(count_of(kinds, operation_kind::event_record), contract.pool_records);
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
    forget_idle_blocks();
    std::vector<std::size_t> before;
    for (const cudaStream_t s : streams) {
        before.push_back(queued(s));
    }
    const auto output = run(contract, buffers);

    if (creates_output(contract)) {
        // A new output's stream comes from the pools with a history of its own (a reused block adds a wait): only
        // the end of its log is this call's.
        const auto on_output = queued_since(output->get_cuda_stream(), 0);
        const auto last_wait = std::find(on_output.rbegin(), on_output.rend(), operation_kind::event_wait);
        ASSERT_NE(last_wait, on_output.rend()) << "the output's stream waits for the input's";
        EXPECT_EQ(static_cast<std::size_t>(std::count(on_output.rbegin(), last_wait, operation_kind::kernel)),
                  contract.kernels)
            << "the kernels follow the last wait";
    }
    const std::size_t out = creates_output(contract) ? contract.roles.size() : output_index(contract);
    if (out < contract.roles.size()) {
        const auto on_output = queued_since(streams[out], before[out]);
        EXPECT_EQ(count_of(on_output, operation_kind::event_wait), contract.roles.size() - 1);
        EXPECT_EQ(count_of(on_output, operation_kind::kernel), contract.kernels);
        const auto first_kernel = std::find(on_output.begin(), on_output.end(), operation_kind::kernel);
        EXPECT_EQ(std::count(first_kernel, on_output.end(), operation_kind::event_wait), 0) << "waits before kernels";
    }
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
    const bool creates = creates_output(contract);
    const std::size_t out = creates ? contract.roles.size() : output_index(contract);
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
        const auto expected = host_bytes(*run(contract, filled_first));
        const buffer_list unfilled = make_buffers(contract, streams);
        ASSERT_NE(host_bytes(*run(contract, unfilled)), expected)
            << "the contract's buffers must let a fill change the result";

        const buffer_list buffers = make_buffers(contract, streams);
        const auto content = creates ? std::vector<unsigned char>{} : host_bytes(*buffers[out]);
        ASSERT_NE(content, expected) << "the contract's output must change";
        queue_fill(buffers[r], streams[r]);
        const auto output = run(contract, buffers);
        if (!creates) {
            EXPECT_EQ(peek_device(*output), content) << "the call returned with its work queued, not run";
        }
        const auto log = halvex_cuda::stream_operations(output->get_cuda_stream());
        ASSERT_FALSE(log.empty());
        // What the kernel read goes back after it: freed, or, for temporaries bound to the stream, returned to the
        // pool, which records an event there.
        const auto released = [&](const halvex_cuda::operation& o) {
            return o.kind == operation_kind::free ||
                   (contract.pool_records > 0 && o.kind == operation_kind::event_record);
        };
        EXPECT_EQ(std::find_if_not(log.rbegin(), log.rend(), released)->kind, operation_kind::kernel)
            << "the call ends with its kernel, or with releasing what the kernel read";
        EXPECT_EQ(host_bytes(*output), expected);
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
    if (contract.host_route_refusal.empty()) {
        EXPECT_NO_THROW(run(contract, buffers)) << "the operation works on the host";
        return;
    }
    test::expect_refusal<common::exception_implementation_error>([&] { run(contract, buffers); },
                                                                 contract.host_route_refusal);
}

}  // namespace
}  // namespace halvex::cuda::computation::testing::operation_contract_test
