#pragma once
// Frames and a log sink for the frame-buffer tests.
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <halvex/common/log.hpp>
#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/tools/chrono_frame_buffer.hpp>
#include <halvex/data/types/string_data.hpp>

namespace frame_buffer_test {
using buffer = halvex::data::tools::ChronoFrameBuffer;
using time_point = buffer::time_point;

/// A fixed instant, so capture times are exact.
inline time_point base_time()
{
    return time_point(std::chrono::seconds(1'700'000'000));
}

inline time_point at_ms(std::int64_t offset_ms)
{
    return base_time() + std::chrono::milliseconds(offset_ms);
}

/// A frame holding one text item that names its trigger id.
inline halvex::mods::frame_data_map frame(std::uint64_t trigger_id)
{
    return {{"raw", std::make_shared<halvex::data::StringData>(std::to_string(trigger_id))}};
}

/// The trigger id a frame of `frame()` names.
inline std::uint64_t id_of(const halvex::mods::frame_data_map& map)
{
    return std::stoull(std::dynamic_pointer_cast<halvex::data::StringData>(map.at("raw"))->get_string());
}

/// Every record the logger delivers, as its untranslated text with its level. Thread-safe.
class log_book : public halvex::common::sink {
public:
    struct shared {
        std::mutex mutex;  // guards records
        std::vector<std::pair<int, std::string>> records;
    };
    explicit log_book(std::shared_ptr<shared> target) : target_(std::move(target)) {}
    std::string get_name() const override { return "frame_buffer_test"; }
    void log(const std::string& text, halvex::common::level level) override { add(level, text); }
    void log(const halvex::wformat& format, halvex::common::level level, const std::string&) override
    {
        add(level, halvex::get_msgid(format));
    }
    void log(const halvex::wmessage& message, halvex::common::level level, const std::string&) override
    {
        add(level, halvex::get_msgid(message));
    }

    /// Starts recording; the logger owns the sink, the caller the records.
    static std::shared_ptr<shared> record()
    {
        auto target = std::make_shared<shared>();
        halvex::get_logger()->add_sink(std::make_unique<log_book>(target));
        return target;
    }

private:
    void add(halvex::common::level level, std::string text)
    {
        std::scoped_lock lock(target_->mutex);
        target_->records.emplace_back(static_cast<int>(level), std::move(text));
    }
    std::shared_ptr<shared> target_;
};

}  // namespace frame_buffer_test
