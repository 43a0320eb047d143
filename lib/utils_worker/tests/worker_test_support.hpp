#pragma once
// What the worker tests share: the smallest measurement, and an exporter that answers as told.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include <halvex/data/measurement.hpp>
#include <halvex/processing/general_export_settings.hpp>
#include <halvex/processing/single_exporter.hpp>

namespace halvex::processing::testing {

/// How long a test waits for what must come; the watchdog or ctest ends a test that hangs.
inline constexpr auto generous = std::chrono::minutes(2);

/// A measurement without items, named "m<frame>", with frame id `frame`.
inline std::shared_ptr<data::Measurement> measurement(std::uint64_t frame)
{
    using data::Measurement;
    return std::make_shared<Measurement>(
        "", "m" + std::to_string(frame), 1.0, nullptr, nullptr, Measurement::time_point{}, Measurement::time_point{},
        "", nullptr, std::nullopt, std::nullopt, std::nullopt, "", "", "", 0, 0, 1, frame,
        Measurement::capabilities_t{}, false, data::OperatingMode::Internal, std::nullopt);
}

/// An exporter that counts its calls and answers `stored`, or throws what the library does not.
class CountingExporter : public SingleExporter {
public:
    enum class answer {
        stored,
        refused,
        foreign_exception
    };
    explicit CountingExporter(const std::filesystem::path& dir, answer kind = answer::stored)
        : SingleExporter(std::make_shared<const GeneralExportSettings>(
              dir, "all", 1, 0.0, GeneralExportSettings::InterpolationType::Nearest,
              GeneralExportSettings::Algorithm::Noop, false, false, false, false, 0.0)),
          kind_(kind)
    {
    }
    bool apply(std::shared_ptr<data::Measurement>) const override
    {
        ++calls;
        if (kind_ == answer::foreign_exception) {
            throw std::runtime_error("disk on fire");
        }
        return kind_ == answer::stored;
    }
    bool apply(std::shared_ptr<data::Measurement> measurement, std::filesystem::path) const override
    {
        return apply(std::move(measurement));
    }
    mutable std::atomic<int> calls{0};

private:
    answer kind_;
};

}  // namespace halvex::processing::testing
