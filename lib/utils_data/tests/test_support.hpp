#pragma once
// Helpers shared by the tests of the data containers.

#include <cstdint>
#include <filesystem>
#include <string>

#include <unistd.h>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/types/memory_factory.hpp>
#include <halvex/test/temp_directory.hpp>

namespace halvex::data::testing {

/// Whether this process runs on the GPU route (fixed per process by the emulated device count).
inline bool gpu_route()
{
    return common::cudaUse(false);
}

/// The memory type a request for `type` yields on this route.
inline MemoryType expected_type(MemoryType type)
{
    return gpu_route() ? type : Host;
}

inline MemoryFactory::FactoryArgs args_for(MemoryType type, bool zero_init = false)
{
    MemoryFactory::FactoryArgs args;
    args.type = type;
    args.zeroInit = zero_init;
    return args;
}

/// The untranslated message of a library exception.
inline std::string message_of(const common::exception_base& e)
{
    return get_msgid(e.message());
}

/// A fresh directory per test, removed afterwards.
using TempDir = halvex::test::temp_directory;

}  // namespace halvex::data::testing

/// Expects `statement` to throw `type` whose untranslated message is `text`.
#define EXPECT_THROW_MESSAGE(statement, type, text)                                                                    \
    do {                                                                                                               \
        try {                                                                                                          \
            statement;                                                                                                 \
            ADD_FAILURE() << "no exception from " #statement;                                                          \
        } catch (const type& e) {                                                                                      \
            EXPECT_EQ(::halvex::data::testing::message_of(e), std::string(text));                                      \
        }                                                                                                              \
    } while (false)
