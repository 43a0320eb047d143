#pragma once
// Evaluations of small documents for the tests of the view nodes and displays: the records of one evaluation, the
// bytes of an image record, and the route a test runs on.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <halvex/common/cuda_probes.hpp>
#include <halvex/common/log.hpp>
#include <halvex/test/recording_sink.hpp>

#include "evaluation_support.hpp"

namespace halvex::test {
/// Whether the GPU route runs (the emulated device); false on the host route.
inline bool gpu_route()
{
    return common::cudaUse(false);
}

/// The bytes of an image record.
inline std::vector<unsigned char> bytes_of(const userplugin::output_t& record)
{
    const auto* first = static_cast<const unsigned char*>(record.data->get_const_anonymous());
    return {first, first + record.data->length()};
}

/// The values of the only output of `document` evaluated on `cube`.
inline std::vector<float> data_of(const std::string& document, const data::Cube& cube)
{
    return only_record(trees_of(document)->evaluate(&cube));
}

/// The bytes of the only output of `document` evaluated on `cube`.
inline std::vector<unsigned char> image_of(const std::string& document, const data::Cube& cube)
{
    const auto records = trees_of(document)->evaluate(&cube);
    EXPECT_EQ(records.size(), 1U);
    return records.empty() ? std::vector<unsigned char>{} : bytes_of(records.front());
}

/// The untranslated message of the library exception `run` throws, or "" when it throws none.
template <typename Run>
std::string refusal_of(Run&& run)
{
    try {
        run();
    } catch (const common::exception_base& e) {
        return get_msgid(e.message());
    }
    return "";
}

/// How many warnings logged during a recording read `text`, under any logger name.
inline std::size_t warnings_reading(const scoped_recording_sink& sink, const std::string& text)
{
    std::size_t count = 0;
    for (const auto& entry : sink.records()) {
        count += entry.level == common::level::warning && entry.text == text ? 1 : 0;
    }
    return count;
}
}  // namespace halvex::test
