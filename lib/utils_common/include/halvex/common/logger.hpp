#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include <halvex/common/export.hpp>
#include <halvex/common/level.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
/// A log destination. The logger calls it under its lock, on the thread that logs; a sink must not
/// log or change the logger's sinks itself (such records are dropped, such calls refused).
class HALVEX_EXPORT sink {
public:
    /// The name the logger registers the sink under; asked once, when it is added.
    virtual std::string get_name() const = 0;
    /// A plain-text record.
    virtual void log(const std::string& text, level record_level) = 0;
    /// A formatted record; `logger_name` is the message domain of its text.
    virtual void log(const wformat& format, level record_level, const std::string& logger_name) = 0;
    /// A translatable record; `logger_name` is the message domain of its text.
    virtual void log(const wmessage& message, level record_level, const std::string& logger_name) = 0;
    virtual ~sink();
};

/// The process-wide logger: hands every record to each registered sink in ascending byte-wise order
/// of name, then to the fallback sink. Thread-safe. Logging never throws: a sink that throws is
/// skipped for that record (reported once on standard error), and a record logged from inside a sink
/// on the same thread is dropped. Dropped deliveries are counted.
class HALVEX_EXPORT logger {
public:
    /// Creates the fallback sink; called with no lock held.
    using fallback_factory = std::unique_ptr<sink> (*)();

    /// The singleton, created on first use.
    static logger* instance();
    /// Replaces the creator of the fallback sink, which is the file log unless replaced. The logger
    /// calls it when it is created, or at once when it exists already, has no fallback and was not
    /// stopped. The last factory registered wins.
    static void set_fallback_factory(fallback_factory factory);

    /// Delivers a plain-text record; the logger itself never filters by level.
    void log(const std::string& text, level record_level) noexcept;
    /// Delivers a translatable record.
    void log(const wmessage& message, level record_level, const std::string& logger_name) noexcept;
    /// Delivers a formatted record.
    void log(const wformat& format, level record_level, const std::string& logger_name) noexcept;

    /// Registers a sink under its `get_name()`, replacing (and destroying) a sink of the same name.
    /// Returns true. Throws exception_invalid_argument for an empty pointer and exception_lock_error
    /// when called from inside a sink.
    bool add_sink(std::unique_ptr<sink>&& new_sink);
    /// Removes and destroys the sink of that name; nothing happens when there is none.
    /// Throws exception_lock_error when called from inside a sink.
    void remove_sink(const std::string& name);
    /// Whether a sink of that name is registered (the fallback does not count).
    bool has_sink(const std::string& name) const;
    /// The number of registered sinks (the fallback does not count).
    unsigned sink_count() const;
    /// Whether at least one sink is registered (the fallback does not count).
    bool has_sinks() const;
    /// Whether records also go to the fallback sink.
    void set_use_fallback_sink(bool use);
    /// Destroys every sink and the fallback for good; later records go only to sinks added afterwards.
    void stop();
    /// Deliveries lost since the start: a sink that threw, or a record logged from inside a sink.
    std::uint64_t dropped_records() const;

    logger(const logger&) = delete;
    logger& operator=(const logger&) = delete;
    ~logger();

private:
    logger();
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
}  // namespace halvex::common
