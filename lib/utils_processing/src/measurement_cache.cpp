#include <halvex/processing/measurement_cache.hpp>

#include <cstdint>
#include <functional>
#include <iterator>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <halvex/common/file_kinds.hpp>
#include <halvex/common/log.hpp>
#include <halvex/common/settings_file.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/plain_file_name.hpp>
#include <halvex/data/ref_data_order.hpp>
#include <halvex/processing/lazy_load_measurement.hpp>
#include <halvex/processing/settings_keys.hpp>

namespace halvex::processing {
namespace {

// Items are compared by value, not by pointer: two measurements naming one reference share its entry.
template <class Ref>
struct by_value {
    bool operator()(const Ref& left, const Ref& right) const noexcept { return left < right; }
};

using file_map_t =
    std::map<data::MeasurementRefData, std::shared_ptr<LazyLoadMeasurement>, by_value<data::MeasurementRefData>>;
using session_map_t =
    std::map<data::SessionRefData, std::shared_ptr<LazyLoadMeasurement>, by_value<data::SessionRefData>>;

// The draws of every cache of the process; the generators are shared, so draws from several caches at once
// are serialised here.
std::mutex& draw_mutex()
{
    static std::mutex mutex;
    return mutex;
}

// One set per map type, shared by all caches, made once by whichever thread comes first.
template <class Map>
struct eviction_state {
    std::int32_t max_size;
    std::mt19937 rng;
    std::uniform_int_distribution<std::uint64_t> dist;

    static eviction_state& get()
    {
        static eviction_state state = make();
        return state;
    }

private:
    static eviction_state make()
    {
        const std::int32_t limit = common::settings_file::instance("").get<int>(
            literals_settings_file::measurement_cache_size);
        std::random_device device("default");
        // A negative limit never evicts, so the distribution's bounds do not matter then.
        const auto upper = limit < 0 ? std::uint64_t{0} : static_cast<std::uint64_t>(limit);
        return {limit, std::mt19937(device()), std::uniform_int_distribution<std::uint64_t>(0, upper)};
    }
};

bool file_exists(const std::filesystem::path& path)
{
    std::error_code ignored;
    return std::filesystem::exists(path, ignored);
}

// A reference name comes from a measurement file: anything that could reach outside its folder is refused.
bool is_reference_name(const std::string& name)
{
    return data::is_plain_file_name(name) && name.find('\\') == std::string::npos;
}

}  // namespace

struct MeasurementCache::pimpl {
    file_map_t file_refs;
    session_map_t session_refs;
    LazyLoadMeasurement::callback_t noop = [](std::shared_ptr<data::Measurement>) {};
    data::SessionFile::RefType ref_type;
    // Guards file_refs and session_refs. Held only to change them or copy an entry out, never during a load.
    mutable std::mutex mutex;

    explicit pimpl(data::SessionFile::RefType type) : ref_type(type) {}

    bool announce(const std::shared_ptr<const data::MeasurementRefData>& reference,
                  const std::filesystem::path& folder);

    template <class Map>
    static void shrink_to_fit(Map& map);

    template <class Map, class Ref>
    std::shared_ptr<LazyLoadMeasurement> find(const Map& map, const std::shared_ptr<const Ref>& reference) const
    {
        if (!reference) {
            return nullptr;
        }
        std::scoped_lock lock(mutex);
        const auto entry = map.find(*reference);
        return entry == map.end() ? nullptr : entry->second;
    }
};

template <class Map>
void MeasurementCache::pimpl::shrink_to_fit(Map& map)
{
    auto& state = eviction_state<Map>::get();
    // Widened with its sign and compared unsigned: a negative limit never evicts.
    if (map.size() <= static_cast<std::uint64_t>(static_cast<std::int64_t>(state.max_size))) {
        return;
    }
    log_debug("MeasurementCache exceeding limit, removing image");
    std::uint64_t position = 0;
    {
        std::scoped_lock lock(draw_mutex());
        position = state.dist(state.rng);
    }
    map.erase(std::next(map.begin(), static_cast<std::ptrdiff_t>(position)));
}

bool MeasurementCache::pimpl::announce(const std::shared_ptr<const data::MeasurementRefData>& reference,
                                       const std::filesystem::path& folder)
{
    if (!reference) {
        return false;
    }
    const std::string& name = reference->get_name();
    if (!is_reference_name(name)) {
        log_debug("MeasurementCache: reference name \"" + name + "\" is not a plain file name; not registered");
        return false;
    }
    {
        std::scoped_lock lock(mutex);
        if (file_refs.contains(*reference)) {
            return false;
        }
    }
    // The existence tests run unlocked; a reference registered meanwhile by another thread is kept (see below).
    const std::string file_name = name + ".qv3";
    const std::filesystem::path own_folder = reference->get_folder().empty() ? "." : reference->get_folder();
    std::filesystem::path chosen;
    if (file_exists(own_folder / file_name)) {
        chosen = own_folder / file_name;
    } else if (file_exists(folder / file_name)) {
        chosen = folder / file_name;
    } else {
        return false;
    }
    std::scoped_lock lock(mutex);
    if (file_refs.contains(*reference)) {
        return false;
    }
    shrink_to_fit(file_refs);
    file_refs.emplace(*reference, std::make_shared<LazyLoadMeasurement>(chosen, noop, ref_type));
    return true;
}

MeasurementCache::MeasurementCache(const data::SessionFile::RefType& ref_type)
    : impl_(std::make_unique<pimpl>(ref_type))
{
}

MeasurementCache::~MeasurementCache() = default;

bool MeasurementCache::announce(const std::shared_ptr<const data::MeasurementRefData>& reference,
                                std::filesystem::path folder)
{
    return impl_->announce(reference, folder);
}

bool MeasurementCache::announce(const std::shared_ptr<const data::SessionRefData>& reference)
{
    if (!reference) {
        return false;
    }
    if (!common::is_session_file(reference->get_path())) {
        log_debug("MeasurementCache: \"" + reference->get_path() + "\" is no session file; reference not registered");
        return false;
    }
    std::scoped_lock lock(impl_->mutex);
    if (impl_->session_refs.contains(*reference)) {
        return false;
    }
    pimpl::shrink_to_fit(impl_->session_refs);
    impl_->session_refs.emplace(*reference,
                                std::make_shared<LazyLoadMeasurement>(*reference, impl_->noop, impl_->ref_type));
    return true;
}

std::shared_ptr<data::Measurement>
MeasurementCache::get(const std::shared_ptr<const data::MeasurementRefData>& reference) const
{
    const auto entry = impl_->find(impl_->file_refs, reference);
    return entry ? entry->mesu() : nullptr;
}

std::shared_ptr<data::Measurement>
MeasurementCache::get(const std::shared_ptr<const data::SessionRefData>& reference) const
{
    const auto entry = impl_->find(impl_->session_refs, reference);
    return entry ? entry->mesu() : nullptr;
}

}  // namespace halvex::processing
