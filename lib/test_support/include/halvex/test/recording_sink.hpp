#pragma once
// A log sink that keeps what it receives, so a test can check what was logged.
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <halvex/common/logger.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::test {
/// One record as a sink received it; wide records are kept as their untranslated text.
struct record {
    enum class form {
        plain,
        message,
        format
    };
    form kind;
    common::level level;
    std::string text;
    std::string logger_name;  // empty for plain records
    bool operator==(const record&) const = default;
};

/// Records received by a recording sink; outlives the sink, which the logger owns. Thread-safe.
class record_book {
public:
    void add(record entry)
    {
        std::scoped_lock lock(mutex_);
        records_.push_back(std::move(entry));
    }
    std::vector<record> records() const
    {
        std::scoped_lock lock(mutex_);
        return records_;
    }
    std::vector<std::string> texts() const
    {
        std::vector<std::string> out;
        for (const auto& entry : records())
            out.push_back(entry.text);
        return out;
    }

private:
    mutable std::mutex mutex_;  // guards records_
    std::vector<record> records_;
};

/// A sink that writes every record, whatever its level, into a record book; `tag` is put before each
/// text so the order of several sinks shows.
class recording_sink : public common::sink {
public:
    recording_sink(std::string name, std::shared_ptr<record_book> book, std::string tag = {})
        : name_(std::move(name)), book_(std::move(book)), tag_(std::move(tag))
    {
    }
    std::string get_name() const override { return name_; }
    void log(const std::string& text, common::level level) override
    {
        book_->add({record::form::plain, level, tag_ + text, {}});
    }
    void log(const wformat& format, common::level level, const std::string& logger_name) override
    {
        book_->add({record::form::format, level, tag_ + get_msgid(format), logger_name});
    }
    void log(const wmessage& message, common::level level, const std::string& logger_name) override
    {
        book_->add({record::form::message, level, tag_ + get_msgid(message), logger_name});
    }

private:
    std::string name_;
    std::shared_ptr<record_book> book_;
    std::string tag_;
};

/// Registers a recording sink for the life of a test and removes it afterwards.
class scoped_recording_sink {
public:
    explicit scoped_recording_sink(std::string name = "test_recorder") : name_(std::move(name))
    {
        common::logger::instance()->add_sink(std::make_unique<recording_sink>(name_, book_));
    }
    ~scoped_recording_sink() { common::logger::instance()->remove_sink(name_); }
    scoped_recording_sink(const scoped_recording_sink&) = delete;
    scoped_recording_sink& operator=(const scoped_recording_sink&) = delete;

    std::vector<record> records() const { return book_->records(); }
    std::vector<std::string> texts() const { return book_->texts(); }

private:
    std::string name_;
    std::shared_ptr<record_book> book_ = std::make_shared<record_book>();
};

/// The texts of the records at `level`.
inline std::vector<std::string> texts_at(const scoped_recording_sink& sink, common::level level)
{
    std::vector<std::string> out;
    for (const auto& entry : sink.records()) {
        if (entry.level == level) {
            out.push_back(entry.text);
        }
    }
    return out;
}
}  // namespace halvex::test
