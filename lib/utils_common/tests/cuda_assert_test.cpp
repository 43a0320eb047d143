/*
 * Checks what happens to a CUDA status handed to cudaAssert. A success returns quietly and clears
 * the runtime's last-error slot. A failure is written to stderr and to the log, and then either
 * throws or ends the process, as the last argument says.
 */
#include <halvex/common/cuda_assert.hpp>

#include <memory>
#include <string>
#include <vector>

#include <cuda_runtime.h>
#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>

namespace {
using halvex::common::cuda::cudaAssert;

void empty_kernel()
{
}

// Keeps the plain-text error records; the logger calls sinks one at a time.
class ErrorTexts : public halvex::common::sink {
public:
    // The logger owns the sink, so the test shares the vector with it in order to read the texts
    // afterwards.
    explicit ErrorTexts(std::shared_ptr<std::vector<std::string>> texts) : texts_(std::move(texts)) {}
    std::string get_name() const override { return "error_texts"; }
    void log(const std::string& text, halvex::common::level record_level) override
    {
        // Records of other levels are left out, so that the test can compare the whole list with
        // the one expected error.
        if (record_level == halvex::common::level::error) {
            texts_->push_back(text);
        }
    }
    void log(const halvex::wformat&, halvex::common::level, const std::string&) override {}
    void log(const halvex::wmessage&, halvex::common::level, const std::string&) override {}

private:
    std::shared_ptr<std::vector<std::string>> texts_;
};
}  // namespace

TEST(CudaAssert, SuccessClearsAnErrorLeftByAnEarlierLaunch)
{
    // A launch of zero blocks fails only through the last-error slot.
    (void)halvex_cuda::launch<&empty_kernel>(dim3(0), dim3(1), 0, nullptr);
    // Peeking leaves the slot as it is, where cudaGetLastError would clear it and leave nothing
    // for cudaAssert to do.
    ASSERT_NE(cudaPeekAtLastError(), cudaSuccess);
    EXPECT_NO_THROW(cudaAssert(cudaSuccess, __FILE__, __LINE__, false));
    EXPECT_EQ(cudaPeekAtLastError(), cudaSuccess);
}

TEST(CudaAssert, FailureIsReportedTwiceAndThrown)
{
    auto errors = std::make_shared<std::vector<std::string>>();
    // The sink stays in the logger after this test, and its shared pointer keeps the vector alive
    // for later records.
    halvex::get_logger()->add_sink(std::make_unique<ErrorTexts>(errors));
    // Taken from the runtime, so the test does not depend on how a toolkit words the error.
    const std::string text = cudaGetErrorString(cudaErrorInvalidValue);
    ::testing::internal::CaptureStderr();
    try {
        cudaAssert(cudaErrorInvalidValue, "lib/some/unit", 42, false);
        // Without this line a call that returned would skip the checks in the handler unnoticed.
        ADD_FAILURE() << "a failed status must throw";
    } catch (const halvex::common::exception_cuda_general_failure& e) {
        EXPECT_STREQ(e.what(), "CUDA API call error");
        EXPECT_EQ(halvex::get_msgid(e.message()), "CUDA API call error");
        EXPECT_EQ(e.code(), 1U);
    }
    // The stderr line starts with a tab and the log record does not; both end with a line break.
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "\tGPUassert: " + text + " lib/some/unit 42\n");
    EXPECT_EQ(*errors, std::vector<std::string>{"GPUassert: " + text + " lib/some/unit 42\n"});
}

TEST(CudaAssertDeathTest, AbortEndsTheProcessWithTheStatus)
{
    // The death test runs the call in a child process, since it would end the test program. It
    // accepts only a normal exit with the error number as its status, so ending by a signal would
    // fail.
    EXPECT_EXIT(cudaAssert(cudaErrorMemoryAllocation, "lib/some/unit", 7, true),
                ::testing::ExitedWithCode(static_cast<int>(cudaErrorMemoryAllocation)),
                "GPUassert: .* lib/some/unit 7");
}
