#include <halvex/common/logger.hpp>

#include <atomic>
#include <cstdio>
#include <exception>
#include <map>
#include <mutex>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/file_log_sink.hpp>

namespace halvex::common {
namespace {
// Set while this thread delivers a record: a sink that logs would otherwise lock the logger's mutex a
// second time and deadlock.
thread_local bool delivering = false;

class delivery_scope {
public:
    delivery_scope() : outer_(delivering) { delivering = true; }
    ~delivery_scope() { delivering = outer_; }
    delivery_scope(const delivery_scope&) = delete;
    delivery_scope& operator=(const delivery_scope&) = delete;

private:
    bool outer_;
};

// The file log is the fallback unless a test registers another one before the logger exists.
std::unique_ptr<sink> make_file_log_sink()
{
    return std::make_unique<spdlog>(level::debug);
}

std::atomic<logger::fallback_factory> registered_factory{&make_file_log_sink};
std::atomic<logger*> created_instance{nullptr};

void refuse_inside_sink()
{
    if (delivering)
        throw exception_lock_error(translate("The logger cannot be changed or queried from inside a log sink."), 1);
}

// Written to stderr, never through the logger: the logger is what failed.
void report_sink_failure(const std::string& name, const char* reason) noexcept
{
    std::fprintf(stderr, "vurex: log sink \"%s\" failed, record lost (reported once per sink): %s\n", name.c_str(),
                 reason);
}
}  // namespace

sink::~sink() = default;

struct logger::Impl {
    struct entry {
        std::unique_ptr<sink> target;
        std::string name;
        bool failure_reported = false;  // one report per sink, however often it fails
    };

    mutable std::mutex mutex;  // guards sinks, use_fallback, fallback, stopped
    std::map<std::string, entry> sinks;
    bool use_fallback = true;
    std::unique_ptr<entry> fallback;
    bool stopped = false;
    std::atomic<std::uint64_t> dropped{0};
    std::once_flag fallback_made;

    // Delivers to one sink; a failure is counted and reported, never passed on.
    template <typename Deliver>
    void deliver(entry& target, Deliver&& call) noexcept
    {
        try {
            call(*target.target);
            return;
        } catch (const std::exception& error) {
            if (!target.failure_reported)
                report_sink_failure(target.name, error.what());
        } catch (...) {
            if (!target.failure_reported)
                report_sink_failure(target.name, "unknown exception");
        }
        target.failure_reported = true;
        dropped.fetch_add(1, std::memory_order_relaxed);
    }

    template <typename Deliver>
    void deliver_all(Deliver&& call) noexcept
    {
        if (delivering) {
            dropped.fetch_add(1, std::memory_order_relaxed);
            return;
        }
        delivery_scope scope;
        try {
            std::scoped_lock lock(mutex);
            for (auto& [name, target] : sinks)
                deliver(target, call);
            if (use_fallback && fallback)
                deliver(*fallback, call);
        } catch (...) {
            dropped.fetch_add(1, std::memory_order_relaxed);  // the mutex itself failed
        }
    }

    // Creates the fallback with no lock held and installs it unless one exists or the logger was stopped.
    void install_fallback(logger::fallback_factory factory) noexcept
    {
        if (factory == nullptr)
            return;
        delivery_scope scope;  // records logged while the fallback starts cannot reach it yet
        try {
            std::unique_ptr<sink> created = factory();
            if (!created)
                return;
            auto candidate = std::make_unique<entry>();
            candidate->name = created->get_name();
            candidate->target = std::move(created);
            std::scoped_lock lock(mutex);
            if (!stopped && !fallback)
                fallback = std::move(candidate);
            // A candidate that was not taken is destroyed with no lock held: `lock` ends first.
        } catch (const std::exception& error) {
            report_sink_failure("fallback", error.what());
        } catch (...) {
            report_sink_failure("fallback", "unknown exception");
        }
    }
};

logger::logger() : impl_(std::make_unique<Impl>())
{
}

logger::~logger() = default;

logger* logger::instance()
{
    // Never destroyed, so records logged while other static objects are destroyed stay safe; the
    // sinks themselves are destroyed at exit by the guard below.
    static logger* const singleton = [] {
        auto* created = new logger();
        created_instance.store(created);
        return created;
    }();
    struct exit_guard {
        ~exit_guard()
        {
            try {
                singleton->stop();
            } catch (...) {  // only when the process ends from inside a sink; the sinks then stay
            }
        }
    };
    static exit_guard guard;
    // Other threads wait until the fallback is in place, so none of their records misses it. The
    // factory may log; that call comes back here on this thread while `delivering` is set and must
    // not wait for itself.
    if (!delivering)
        std::call_once(singleton->impl_->fallback_made,
                       [] { singleton->impl_->install_fallback(registered_factory.load()); });
    return singleton;
}

void logger::set_fallback_factory(fallback_factory factory)
{
    registered_factory.store(factory);
    if (auto* existing = created_instance.load())
        existing->impl_->install_fallback(factory);
}

void logger::log(const std::string& text, level record_level) noexcept
{
    impl_->deliver_all([&](sink& target) { target.log(text, record_level); });
}

void logger::log(const wmessage& message, level record_level, const std::string& logger_name) noexcept
{
    impl_->deliver_all([&](sink& target) { target.log(message, record_level, logger_name); });
}

void logger::log(const wformat& format, level record_level, const std::string& logger_name) noexcept
{
    impl_->deliver_all([&](sink& target) { target.log(format, record_level, logger_name); });
}

bool logger::add_sink(std::unique_ptr<sink>&& new_sink)
{
    refuse_inside_sink();
    if (!new_sink)
        throw exception_invalid_argument(translate("An empty log sink cannot be added."), 1);
    Impl::entry added;
    added.name = new_sink->get_name();
    added.target = std::move(new_sink);
    std::unique_ptr<sink> replaced;
    {
        std::scoped_lock lock(impl_->mutex);
        auto& slot = impl_->sinks[added.name];
        replaced = std::move(slot.target);
        slot = std::move(added);
    }
    return true;  // a replaced sink is destroyed here, outside the lock
}

void logger::remove_sink(const std::string& name)
{
    refuse_inside_sink();
    std::unique_ptr<sink> removed;
    {
        std::scoped_lock lock(impl_->mutex);
        auto found = impl_->sinks.find(name);
        if (found == impl_->sinks.end())
            return;
        removed = std::move(found->second.target);
        impl_->sinks.erase(found);
    }
}

bool logger::has_sink(const std::string& name) const
{
    refuse_inside_sink();
    std::scoped_lock lock(impl_->mutex);
    return impl_->sinks.contains(name);
}

unsigned logger::sink_count() const
{
    refuse_inside_sink();
    std::scoped_lock lock(impl_->mutex);
    return static_cast<unsigned>(impl_->sinks.size());
}

bool logger::has_sinks() const
{
    return sink_count() > 0;
}

void logger::set_use_fallback_sink(bool use)
{
    refuse_inside_sink();
    std::scoped_lock lock(impl_->mutex);
    impl_->use_fallback = use;
}

void logger::stop()
{
    refuse_inside_sink();
    std::map<std::string, Impl::entry> sinks;
    std::unique_ptr<Impl::entry> fallback;
    {
        std::scoped_lock lock(impl_->mutex);
        sinks.swap(impl_->sinks);
        fallback.swap(impl_->fallback);
        impl_->use_fallback = false;
        impl_->stopped = true;
    }
}

std::uint64_t logger::dropped_records() const
{
    return impl_->dropped.load(std::memory_order_relaxed);
}
}  // namespace halvex::common
