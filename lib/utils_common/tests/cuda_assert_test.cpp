#include <halvex/common/cuda_assert.hpp>

#include <string>

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

namespace {
using halvex::common::cuda::cudaAssert;

void empty_kernel() {}
}  // namespace

TEST(CudaAssert, SuccessClearsAnErrorLeftByAnEarlierLaunch) {
    // A launch of zero blocks fails only through the last-error slot.
    (void)halvex_cuda::launch<&empty_kernel, halvex_cuda::sync_mode::barrier_free>(dim3(0), dim3(1), 0, nullptr);
    ASSERT_NE(cudaPeekAtLastError(), cudaSuccess);
    EXPECT_NO_THROW(cudaAssert(cudaSuccess, __FILE__, __LINE__, false));
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

TEST(CudaAssert, FailureReportsOnStandardErrorAndThrows) {
    const std::string text = cudaGetErrorString(cudaErrorInvalidValue);
    ::testing::internal::CaptureStderr();
    try {
        cudaAssert(cudaErrorInvalidValue, "lib/some/unit", 42, false);
        ADD_FAILURE() << "a failed status must throw";
    } catch (const halvex::common::exception_cuda_general_failure& e) {
        EXPECT_STREQ(e.what(), "CUDA API call error");
        EXPECT_EQ(halvex::get_msgid(e.message()), "CUDA API call error");
        EXPECT_EQ(e.code(), 1U);
    }
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\tGPUassert: " + text + " lib/some/unit 42\n");
}

TEST(CudaAssertDeathTest, AbortEndsTheProcessWithTheStatus) {
    EXPECT_EXIT(cudaAssert(cudaErrorMemoryAllocation, "lib/some/unit", 7, true),
                ::testing::ExitedWithCode(static_cast<int>(cudaErrorMemoryAllocation)), "GPUassert: .* lib/some/unit 7");
}
