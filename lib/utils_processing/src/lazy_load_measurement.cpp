#include <halvex/processing/lazy_load_measurement.hpp>

#include <fstream>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/string_utils.hpp>
#include <halvex/common/translation.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/processing/processing_context.hpp>

namespace halvex::processing {

struct LazyLoadMeasurement::pimpl {
    std::shared_ptr<data::Measurement> measurement;
    std::filesystem::path path;
    callback_t on_load;
    bool loaded = false;
    bool from_session = false;
    std::uint64_t index = 0;
    ref_type_t ref_type = ref_type_t::any;
    // Guards measurement and loaded, and serialises loads: a second caller waits for the first load's result.
    std::mutex mutex;

    std::shared_ptr<data::Measurement> load_mesu();
    std::shared_ptr<data::Measurement> load_from_session() const;
    std::shared_ptr<data::Measurement> load_from_file() const;
    void check_kind(ref_type_t read) const;
};

namespace {
LazyLoadMeasurement::callback_t does_nothing()
{
    return [](std::shared_ptr<data::Measurement>) {};
}
}  // namespace

LazyLoadMeasurement::LazyLoadMeasurement(std::shared_ptr<data::Measurement> measurement, std::filesystem::path path,
                                         callback_t on_load, const ref_type_t& ref_type, bool from_session,
                                         std::uint64_t index)
    : impl_(std::make_unique<pimpl>())
{
    impl_->loaded = measurement != nullptr;
    impl_->measurement = std::move(measurement);
    impl_->path = std::move(path);
    impl_->on_load = std::move(on_load);
    impl_->from_session = from_session;
    impl_->index = index;
    impl_->ref_type = ref_type;
}

LazyLoadMeasurement::LazyLoadMeasurement(std::shared_ptr<data::Measurement> measurement, const ref_type_t& ref_type)
    : LazyLoadMeasurement(std::move(measurement), {}, does_nothing(), ref_type, false, 0)
{
    impl_->loaded = true;
}

LazyLoadMeasurement::LazyLoadMeasurement(data::SessionRefData reference, const ref_type_t& ref_type)
    : LazyLoadMeasurement(std::move(reference), does_nothing(), ref_type)
{
}

LazyLoadMeasurement::LazyLoadMeasurement(data::SessionRefData reference, callback_t on_load, const ref_type_t& ref_type)
    : LazyLoadMeasurement(nullptr, reference.get_path(), std::move(on_load), ref_type, true, reference.get_index())
{
    impl_->loaded = false;
}

LazyLoadMeasurement::LazyLoadMeasurement(std::filesystem::path path, const ref_type_t& ref_type)
    : LazyLoadMeasurement(std::move(path), does_nothing(), ref_type)
{
}

LazyLoadMeasurement::LazyLoadMeasurement(std::filesystem::path path, callback_t on_load, const ref_type_t& ref_type)
    : LazyLoadMeasurement(nullptr, std::move(path), std::move(on_load), ref_type, false, 0)
{
    impl_->loaded = false;
}

LazyLoadMeasurement::~LazyLoadMeasurement() = default;

std::shared_ptr<data::Measurement> LazyLoadMeasurement::mesu() const
{
    return impl_->load_mesu();
}

std::shared_ptr<data::Measurement> LazyLoadMeasurement::pimpl::load_mesu()
{
    // The load runs under the lock on purpose: concurrent first callers must get one object, not one each.
    // on_load runs under it too; the cache's callbacks do nothing, and no caller code is reached otherwise.
    std::scoped_lock lock(mutex);
    if (loaded) {
        return measurement;
    }
    auto result = from_session ? load_from_session() : load_from_file();
    measurement = result;
    loaded = true;
    if (on_load) {
        on_load(result);
    }
    return result;
}

void LazyLoadMeasurement::pimpl::check_kind(ref_type_t read) const
{
    // Without this check a white stored at the index could silently serve as a dark.
    if (ref_type != ref_type_t::any && read != ref_type_t::any && read != ref_type) {
        throw common::exception_corrupted_calibration(translate("Reference measurement has the wrong type."), 1);
    }
}

std::shared_ptr<data::Measurement> LazyLoadMeasurement::pimpl::load_from_session() const
{
    auto registered = ProcessingContext::get_session_file_instance(path);
    if (auto file = registered ? registered->lock() : nullptr) {
        auto [reference, kind] = file->read_ref(index, ref_type_t::any);
        check_kind(kind);
        return reference;
    }
    // Not open in the process: open it for this one read and close it again.
    const data::SessionFile file(path, data::SessionFile::IOmode::read);
    auto [reference, kind] = file.read_ref(index, ref_type_t::any);
    check_kind(kind);
    return reference;
}

std::shared_ptr<data::Measurement> LazyLoadMeasurement::pimpl::load_from_file() const
{
    const std::string text = path.string();
    log_debug(text + " needs to be loaded.");
    // Only a regular file: a folder of that name would open too.
    std::error_code ignored;
    if (!std::filesystem::is_regular_file(path, ignored) || !std::ifstream(path, std::ios::binary).is_open()) {
        throw common::exception_file_not_found(translate("file not found exception"), 1);
    }
    // The file constructor lets large buffers point into the bytes it read, instead of copying them out again.
    auto result = std::make_shared<data::Measurement>(text, true);
    const std::string separators = "/\\";
    result->setPath(common::splitDirectoryName(text, separators));
    result->setName(
        common::splitFilename(text.size() >= 4 ? text.substr(0, text.size() - 4) : std::string(), separators));
    return result;
}

}  // namespace halvex::processing
