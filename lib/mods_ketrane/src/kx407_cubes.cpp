// Cube assembly per capture mode: the readout of the raw frame, converted per pixel with the references' cubes,
// stored with its info layer and flags.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>
#include <halvex/data/item_names.hpp>
#include <halvex/data/measurement.hpp>
#include <halvex/data/types/cube.hpp>
#include <halvex/data/types/generic_data.hpp>
#include <halvex/data/types/point_spectrum_data.hpp>
#include <halvex/data/types/proc_data_gen.hpp>
#include <halvex/mods/ketrane/data_access.hpp>

#include "kx407_impl.hpp"

namespace halvex::mods::ketrane {
namespace {
using u16_data = data::GenericData<const unsigned short>;

// Bits of a pixel's 16-bit flag word. They combine by OR, so one pixel can carry several at once:
// 24 means flag_dark and flag_white_dark together.
constexpr std::uint16_t flag_over = 1;
constexpr std::uint16_t flag_white = 4;
constexpr std::uint16_t flag_dark = 8;
constexpr std::uint16_t flag_white_dark = 16;
constexpr std::uint16_t flag_overflow = 32;

// A reference's flag words and the bit its over-illumination mark becomes in the new cube.
struct Merge {
    // Borrowed from the reference's info layer, so the reference must outlive the job. Null means
    // nothing to merge, and assemble skips the entry.
    const std::uint16_t* words = nullptr;
    std::uint16_t bit = 0;
};

// The reference's "cube_info_layer" when it holds one 16-bit layer covering every pixel; else none is merged.
Merge info_layer(const data::Measurement* reference, std::uint16_t bit, std::uint64_t pixels)
{
    if (reference == nullptr) {
        return {};
    }
    const auto& items = reference->getData();
    const auto found = items.find(data::literals::cube_info_name);
    if (found == items.end() || found->second.size() != 1) {
        return {};
    }
    const auto* layer = dynamic_cast<const u16_data*>(found->second.front().get());
    // merge.words is later indexed by output pixel without a further check, so a layer shorter
    // than the cube has to be turned away here. A longer one is accepted.
    if (layer == nullptr || layer->length() < pixels) {
        return {};
    }
    return {static_cast<const std::uint16_t*>(layer->get_const_anonymous()), bit};
}

// Only the over-illumination bit is translated; the reference's other bits pass through unchanged.
// For example, word 5 (over and white) with bit 8 becomes (5 & ~1) | 8 = 12, and with flags 32 the
// result is 44. Without the translation, an over-illuminated reference would look like an
// over-illuminated readout.
std::uint16_t merged(std::uint16_t flags, std::uint16_t word, std::uint16_t bit)
{
    return flags | ((word & flag_over) != 0 ? static_cast<std::uint16_t>((word & ~flag_over) | bit) : word);
}

// A reference cube the readout can index: 16-bit data of item `name` with at least one value per pixel and band.
std::shared_ptr<const u16_data> reference_cube(const data::Measurement* reference, const std::string& description,
                                               std::uint64_t values,
                                               const std::string& name = data::literals::cube_name)
{
    auto cube = extract_data_shared<data::ProcDataGen, u16_data>(reference, description, name);
    if (cube && cube->length() < values) {
        log_debug(translate("The " + description + " cube does not match the camera's cube size."), "vurex_libs");
        return {};
    }
    return cube;
}

std::string decimal(std::uint64_t value)
{
    return std::to_string(value);
}

// Takes columns before rows, while create wants rows first; the swap happens here so that callers
// can pass x before y.
template <typename T>
std::shared_ptr<data::GenericData<T>> make_buffer(std::uint32_t columns, std::uint32_t rows, std::uint32_t channels,
                                                  data::MemoryType memory)
{
    return data::GenericData<T>::create(rows, columns, channels, data::MemoryFactory::FactoryArgs{memory}, false,
                                        data::RowColumnChannel);
}

// What a cube operation makes: its capture mode, bit depth, memories, size and readout maximum, and the reference
// flag words it merges.
struct CubeJob {
    data::CaptureMode::CaptureMode mode;
    int bit_depth;
    data::MemoryType cube_memory;
    data::MemoryType info_memory;
    bool transformed_size;
    // Handed to the worker's calc as the limit for the readout; the conversion lambdas don't see
    // it.
    std::uint16_t max_value;
    std::vector<Merge> merges;
};

// The common course of the cube operations. `value` turns the readout value v of element e (pixel index * B + band)
// into the stored value and may add bits to the pixel's flags.
template <typename T, typename State, typename Value>
void assemble(const KX407& module, State& m, std::shared_ptr<data::Measurement>& measurement, const u16_data& raw,
              const CubeJob& job, Value value)
{
    const KX407::Properties& p = m.p;
    const std::uint32_t n = p.spec_resolution_x;
    const std::uint32_t mm = p.spec_resolution_y;
    const std::uint32_t b = p.band_count;
    const std::uint32_t columns = job.transformed_size ? module.get_specTransformedSizeX() : n;
    const std::uint32_t rows = job.transformed_size ? module.get_specTransformedSizeY() : mm;
    auto cube = make_buffer<T>(columns, rows, b, job.cube_memory);
    auto info = make_buffer<unsigned short>(columns, rows, 1, job.info_memory);
    T* out = static_cast<T*>(cube->memory()->get_mutable());
    std::uint16_t* info_out = static_cast<std::uint16_t*>(info->memory()->get_mutable());
    std::uint32_t counter = 0;
    {
        // m.cube, m.grid_flags and the other buffers belong to the module and are reused by each
        // call. The lock therefore spans the readout and the loop that consumes it; released in
        // between, another call could overwrite the values before they are copied.
        std::scoped_lock lock(m.worker_mutex);
        const bool preview = m.worker->check_preview(raw.getColumns(), raw.getRows());
        m.worker->calc(static_cast<const std::uint16_t*>(raw.get_const_anonymous()), m.cube, m.spectra, &counter,
                       job.max_value, m.line_flags, m.grid_flags, preview);
        for (std::uint32_t i = 0; i < n; ++i) {
            for (std::uint32_t j = 0; j < mm; ++j) {
                // Two indexes are in play: g is the pixel in the worker's own grid, while idx is
                // the first band of the same pixel in the turned and flipped output. With mm = 3
                // and b = 10, i = 2 and j = 1 give g = 7, whose values start at m.cube[70].
                const std::size_t g = static_cast<std::size_t>(i) * mm + j;
                const std::size_t idx = module.calculateTransformedSpecArrayIndexXY(i, j);
                std::uint16_t flags = m.grid_flags[g];
                for (const Merge& merge : job.merges) {
                    if (merge.words != nullptr) {
                        // idx counts elements, so dividing by the band count gives the output
                        // pixel that the flag layers are indexed by.
                        flags = merged(flags, merge.words[idx / b], merge.bit);
                    }
                }
                for (std::uint32_t band = 0; band < b; ++band) {
                    // flags is passed by reference and accumulates over the bands, so a problem in
                    // a single band marks the whole pixel. This is why the word is stored only
                    // after the band loop.
                    out[idx + band] = value(m.cube[g * b + band], idx + band, flags);
                }
                info_out[idx / b] = flags;
            }
        }
    }
    // From here on only this call's own buffers are used, so the lock is no longer needed.
    // assign_cube counts the flag words, which must be complete by now.
    module.assign_cube(measurement, data::literals::cube_name, job.mode, job.bit_depth, cube, info);
    measurement->addDataElement(data::literals::cube_info_name, {info->freeze()});
    // The limit itself is still tolerated: with max_over_illuminated at 10, a counter of 10 stays
    // silent and 11 warns.
    if (counter > p.max_over_illuminated) {
        log_warning(wformat(translate("Cube is over-illuminated at {1} spectra")) % counter, "vurex_libs");
        add_string_data(*measurement, data::literals::overillumination_flag_name, decimal(counter));
    }
}

// The callers treat null as nothing to convert and return without adding a cube.
std::shared_ptr<const u16_data> raw_frame(const data::Measurement* measurement, const KX407::Properties& p)
{
    return extract_container_ptr<u16_data>(measurement, "raw", p.spec_channel_id);
}
}  // namespace

// Uses the configured over-illumination threshold as the readout maximum; cubalize_raw_internal
// lets a caller choose another one.
void KX407::cubalize_raw(MeasurementRef measurement, Ref) const
{
    cubalize_raw_internal(measurement, impl_->p.overillumination_threshold);
}

void KX407::cubalize_raw_internal(MeasurementRef measurement, std::uint16_t max_value) const
{
    // The pan window is computed before the raw frame is looked up, so a measurement without a raw
    // frame may still gain its pan elements.
    calcPan(measurement, true);
    const auto raw = raw_frame(measurement.get(), impl_->p);
    if (!raw) {
        return;
    }
    const CubeJob job{
        data::CaptureMode::Cube_Raw, impl_->p.exposed_bit_depth, data::CudaOptimized, data::Host, false, max_value, {}};
    // Fractions are cut off here, not rounded as in the other 16-bit cubes: 1234.9 is stored as
    // 1234. Clamping comes before the cast because converting a double outside the target's range
    // is undefined; -3 becomes 0 and 70000 becomes 65535.
    assemble<unsigned short>(*this, *impl_, measurement, *raw, job, [](double v, std::size_t, std::uint16_t&) {
        return static_cast<unsigned short>(std::clamp(std::trunc(v), 0.0, 65535.0));
    });
}

// Subtracts the dark reference element by element. Without a usable dark cube or raw frame it
// returns without a cube and without throwing.
void KX407::cubalize_ds(MeasurementRef measurement, Ref dark, Ref) const
{
    const Properties& p = impl_->p;
    calcPan(measurement, true);
    const std::uint64_t values = std::uint64_t{p.spec_resolution_x} * p.spec_resolution_y * p.band_count;
    const auto dark_cube = reference_cube(dark, "dark", values);
    const auto raw = raw_frame(measurement.get(), p);
    if (!dark_cube || !raw) {
        return;
    }
    const auto* dk = static_cast<const std::uint16_t*>(dark_cube->get_const_anonymous());
    // The maximum with 1 keeps a band count of zero from dividing by zero.
    const std::uint64_t pixels = values / std::max<std::uint32_t>(p.band_count, 1);
    const CubeJob job{data::CaptureMode::Cube_DarkSubtract,
                      p.exposed_bit_depth,
                      data::CudaManaged,
                      data::CudaManaged,
                      false,
                      p.overillumination_threshold,
                      {info_layer(dark, flag_dark, pixels)}};
    assemble<unsigned short>(*this, *impl_, measurement, *raw, job, [dk](double v, std::size_t e, std::uint16_t& f) {
        const double d = v - dk[e];
        // A readout below the dark would wrap around as an unsigned value, so it is stored as 0
        // and flagged. A readout equal to the dark gives 0 without a flag, unlike in cubalize_ref.
        if (d < 0) {
            f |= flag_dark;
            return static_cast<unsigned short>(0);
        }
        // Rounds half up: a readout of 100.5 over a dark of 98 gives 2.5 and is stored as 3.
        return d > 65535.0 ? static_cast<unsigned short>(65535) : static_cast<unsigned short>(std::floor(d + 0.5));
    });
}

// Computes 10000 * (v - dark) / (white - white's dark) per element, so a target as bright as the
// white is stored as 10000. For example, v = 1100, dark = 100, white = 4100 and white's dark = 100
// give 10000 * 1000 / 4000 = 2500.
void KX407::cubalize_ref(MeasurementRef measurement, Ref dark, Ref white, Ref white_dark, Ref) const
{
    const Properties& p = impl_->p;
    log_debug("using white's dark: " + std::string(white_dark != nullptr ? "1" : "0"));
    log_debug("start cubalize ref");
    calcPan(measurement, true);
    const std::uint64_t values = std::uint64_t{p.spec_resolution_x} * p.spec_resolution_y * p.band_count;
    const std::uint64_t pixels = values / std::max<std::uint32_t>(p.band_count, 1);
    const auto dark_cube = reference_cube(dark, "dark", values);
    // Without a separate dark for the white, the measurement's dark serves both subtractions.
    const data::Measurement* wd_source = white_dark != nullptr ? white_dark : dark;
    const auto wd_cube = reference_cube(wd_source, "white's dark", values);
    const auto white_cube = reference_cube(white, "white", values);
    const auto raw = raw_frame(measurement.get(), p);
    if (!dark_cube || !wd_cube || !white_cube || !raw) {
        return;
    }
    std::vector<Merge> merges{
        info_layer(dark, white_dark != nullptr ? flag_dark : flag_dark | flag_white_dark, pixels)};
    if (white_dark != nullptr) {
        merges.push_back(info_layer(white_dark, flag_white_dark, pixels));
    }
    // The order of the merges doesn't matter, since each one is only ORed into the pixel's flags.
    merges.push_back(info_layer(white, flag_white, pixels));
    const auto* dk = static_cast<const std::uint16_t*>(dark_cube->get_const_anonymous());
    const auto* wd = static_cast<const std::uint16_t*>(wd_cube->get_const_anonymous());
    const auto* wh = static_cast<const std::uint16_t*>(white_cube->get_const_anonymous());
    const std::uint16_t threshold = p.overillumination_threshold;
    const CubeJob job{data::CaptureMode::Cube_Reflectance,
                      16,
                      data::CudaOptimized,
                      data::CudaOptimized,
                      true,
                      threshold,
                      std::move(merges)};
    assemble<unsigned short>(*this, *impl_, measurement, *raw, job,
                             [=](double v, std::size_t e, std::uint16_t& f) -> unsigned short {
                                 // Equal white and white's dark leave no range to scale by. The
                                 // element gets the over-illumination threshold as its value, and
                                 // the dark isn't looked at, so flag_dark isn't set for it.
                                 if (wh[e] == wd[e]) {
                                     f |= flag_white_dark;
                                     return threshold;
                                 }
                                 double numerator = 0.0;
                                 // A readout at or below the dark counts as no signal: the
                                 // numerator stays 0 and the pixel is flagged.
                                 if (v > dk[e]) {
                                     numerator = v - dk[e];
                                 } else {
                                     f |= flag_dark;
                                 }
                                 // Stands in when the white is darker than its own dark, and
                                 // avoids a zero or negative divisor. Any real signal then
                                 // overflows: a numerator of 1 gives 10000 / 0.00001 = 1e9, stored
                                 // as 65535 with flag_overflow. A numerator of 0 still gives 0.
                                 double denominator = 0.00001;
                                 if (wh[e] > wd[e]) {
                                     denominator = static_cast<double>(wh[e]) - wd[e];
                                 } else {
                                     f |= flag_white_dark;
                                 }
                                 const double r = 10000.0 * numerator / denominator;
                                 // The rounded value is tested, because that is what gets stored:
                                 // 65535.4 still fits, whereas 65535.5 would round to 65536 and
                                 // wrap to 0. The overflow starts at a little over 6.55 times the
                                 // white.
                                 if (std::round(r) > 65535.0) {
                                     f |= flag_overflow;
                                     return 65535;
                                 }
                                 return r < 0 ? 0 : static_cast<unsigned short>(std::floor(r + 0.5));
                             });
    log_debug("end cubalize ref");
}

// Multiplies the dark-subtracted readout by a per-element correction and by the ratio of the
// integration times. All inputs are checked before the correction is computed, and a bad reference
// is logged as an error and ends the call without a cube.
void KX407::cubalize_sprad(MeasurementRef measurement, Ref dark, Ref white, Ref spectral_radiance, Ref) const
{
    const Properties& p = impl_->p;
    log_debug("start cubalize sprad");
    calcPan(measurement, true);
    const std::uint64_t values = std::uint64_t{p.spec_resolution_x} * p.spec_resolution_y * p.band_count;
    const std::uint64_t pixels = values / std::max<std::uint32_t>(p.band_count, 1);
    const auto dark_cube = reference_cube(dark, "dark", values);
    const auto white_cube = reference_cube(white, "white", values);
    if (!dark_cube || !white_cube || spectral_radiance == nullptr) {
        log_error(translate("Spectral radiance needs a dark, a white and a spectral radiance reference."),
                  "vurex_libs");
        return;
    }
    const auto sprad = reference_cube(spectral_radiance, "sprad", values, data::literals::spectral_radiance_name);
    const auto sprad_dark = reference_cube(spectral_radiance, "sprad's dark", values,
                                           data::literals::spectral_radiance_dark_name);
    const auto spectrum = extract_container_ptr<data::PointSpectrumData>(spectral_radiance, "sprad spectrum",
                                                                         data::literals::spectral_radiance_cal_name);
    // calc_correction indexes the spectrum by band without a check, so its size must match the
    // band count exactly.
    if (!spectrum || spectrum->get_values().size() != p.band_count || !sprad || !sprad_dark) {
        log_error(translate("Corrupted spectral radiance."), "vurex_libs");
        return;
    }
    const double reference_time = spectral_radiance->get_integrationTime();
    const double time = measurement->get_integrationTime();
    // Written as a negated comparison so that NaN is refused as well as zero and negative times;
    // time is a divisor below.
    if (!(reference_time > 0.0) || !(time > 0.0)) {
        log_error(translate("Spectral radiance needs integration times above zero."), "vurex_libs");
        return;
    }
    // Has to finish before assemble starts, as both lock the same non-recursive mutex. Holding the
    // result here keeps the table alive even if another call replaces the cached one in the
    // meantime.
    const auto correction = calc_correction(dark_cube, white_cube, sprad, sprad_dark, spectrum->get_values());
    const auto raw = raw_frame(measurement.get(), p);
    if (!raw) {
        return;
    }
    const auto* dk = static_cast<const std::uint16_t*>(dark_cube->get_const_anonymous());
    const auto* corr = static_cast<const double*>(correction->get_const_anonymous());
    // Scales the readout to the reference's integration time: a reference taken at 20 and a
    // measurement at 10 give a factor of 2.
    const double f = reference_time / time;
    const CubeJob job{data::CaptureMode::Cube_SpectralRadiance,
                      32,
                      data::CudaManaged,
                      data::CudaManaged,
                      true,
                      p.overillumination_threshold,
                      {info_layer(dark, flag_dark, pixels), info_layer(white, flag_white, pixels)}};
    assemble<float>(*this, *impl_, measurement, *raw, job, [=](double v, std::size_t e, std::uint16_t& flags) {
        double d = 0.0;
        // Same rule as in cubalize_ref: a readout at or below the dark yields 0 and flag_dark.
        if (v > dk[e]) {
            d = v - dk[e];
        } else {
            flags |= flag_dark;
        }
        // Converting a double beyond float's range is undefined, so the product is limited to the
        // largest finite float first.
        constexpr double top = std::numeric_limits<float>::max();
        return static_cast<float>(std::clamp(d * corr[e] * f, -top, top));
    });
    log_debug(translate("end cubalize sprad"), "vurex_libs");
}

// Wraps the data and wavelengths into a Cube, adds it under the given name, then judges its
// quality from the info layer. The layer must hold its final flags when this is called.
void KX407::assign_cube(MeasurementRef measurement, const std::string& name, data::CaptureMode::CaptureMode mode,
                        int bit_depth, const std::shared_ptr<data::IGenericData>& cube_data,
                        const std::shared_ptr<data::GenericData<unsigned short>>& info_layer) const
{
    const Properties& p = impl_->p;
    // The cube gets its own copy of the wavelength list, so it doesn't share the module's.
    auto wavelengths = std::make_shared<const std::vector<std::uint32_t>>(*impl_->wavelengths);
    auto cube = std::make_shared<const data::Cube>(cube_data->freeze(), std::move(wavelengths),
                                                   static_cast<std::uint8_t>(mode),
                                                   static_cast<std::uint16_t>(bit_depth));
    remove_flags_on_cube_assignment(*measurement);
    measurement->addDataElement(name, {std::make_shared<const data::ProcDataGen>(std::move(cube))});

    const auto* words = static_cast<const std::uint16_t*>(info_layer->get_const_anonymous());
    std::uint64_t over = 0;
    std::uint64_t poor = 0;
    constexpr std::uint16_t reference_bits = flag_white | flag_dark | flag_white_dark | flag_overflow;
    for (std::uint64_t i = 0, n = info_layer->length(); i < n; ++i) {
        // In cubes from assemble, merged has already moved the references' over marks to other
        // bits, so this counts over-illumination of the new readout only.
        over += (words[i] & flag_over) != 0 ? 1 : 0;
        // Counts pixels, not bits: the words 1, 9 and 24 give over = 2 and poor = 2, although 24
        // carries two reference bits.
        poor += (words[i] & reference_bits) != 0 ? 1 : 0;
    }
    if (over > p.max_over_illuminated) {
        add_string_data(*measurement, data::literals::overillumination_flag_name, decimal(over));
    }
    // The same limit serves both counts, and it must be exceeded, not just reached.
    if (poor > p.max_over_illuminated) {
        add_string_data(*measurement, data::literals::poor_reference_flag_name, decimal(poor));
    }
    addRawSensorMetrics(measurement);
}

// Flat field of second minus first, so the dark goes first. Each pixel's difference is divided by
// its band's mean over all pixels, and these ratios are averaged over the bands. With one band and
// two pixels whose differences are 100 and 300, the mean is 200 and the results are 0.5 and 1.5.
// Null or short cubes throw.
std::shared_ptr<data::GenericData<double>> KX407::calc_ff(const data::GenericData<const unsigned short>* first,
                                                          const data::GenericData<const unsigned short>* second) const
{
    const Properties& p = impl_->p;
    const std::uint64_t pixels = std::uint64_t{p.spec_resolution_x} * p.spec_resolution_y;
    const std::uint32_t b = p.band_count;
    if (first == nullptr || second == nullptr || first->length() < pixels * b || second->length() < pixels * b) {
        throw common::exception_invalid_argument(translate("Flat field needs two cubes of the camera's cube size."), 1);
    }
    const auto* a = static_cast<const std::uint16_t*>(first->get_const_anonymous());
    const auto* c = static_cast<const std::uint16_t*>(second->get_const_anonymous());
    // A pixel darker than its dark counts as 0; the unsigned subtraction would otherwise wrap to a
    // huge value.
    const auto diff = [&](std::uint64_t e) { return c[e] > a[e] ? std::uint64_t{c[e]} - a[e] : 0; };
    std::vector<double> mean(b);
    for (std::uint32_t band = 0; band < b; ++band) {
        std::uint64_t sum = 0;
        for (std::uint64_t px = 0; px < pixels; ++px) {
            sum += diff(px * b + band);
        }
        mean[band] = static_cast<double>(sum) / p.spec_resolution_x / p.spec_resolution_y;
    }
    auto ff = make_buffer<double>(p.spec_resolution_x, p.spec_resolution_y, 1, data::Host);
    double* out = static_cast<double*>(ff->memory()->get_mutable());
    for (std::uint64_t px = 0; px < pixels; ++px) {
        double sum = 0.0;
        for (std::uint32_t band = 0; band < b; ++band) {
            // A band without signal anywhere has no mean to divide by: it counts as flat.
            sum += mean[band] > 0.0 ? static_cast<double>(diff(px * b + band)) / mean[band] : 1.0;
        }
        // The average is narrowed to float before it goes into the double buffer, so the results
        // carry float precision.
        out[px] = static_cast<float>(sum / b);
    }
    return ff;
}

// Builds, or takes from the cache, the factor that turns dark-subtracted counts into spectral
// radiance. The returned table is the very object held by the cache, so callers must only read it.
std::shared_ptr<data::GenericData<double>> KX407::calc_correction(const std::shared_ptr<const u16_data>& dark,
                                                                  const std::shared_ptr<const u16_data>& white,
                                                                  const std::shared_ptr<const u16_data>& sprad,
                                                                  const std::shared_ptr<const u16_data>& sprad_dark,
                                                                  const std::vector<float>& spectrum) const
{
    Impl& m = *impl_;
    std::scoped_lock lock(m.worker_mutex);
    Impl::Correction& cache = m.correction;
    // The cubes are compared by object identity and the spectrum by value. The cache holds the
    // cubes itself, so their addresses can't be reused by new ones while it compares against them.
    if (cache.table && cache.dark == dark && cache.white == white && cache.sprad == sprad &&
        cache.sprad_dark == sprad_dark && cache.spectrum == spectrum) {
        return cache.table;
    }
    const Properties& p = m.p;
    const std::uint32_t b = p.band_count;
    auto table = make_buffer<double>(get_specTransformedSizeX(), get_specTransformedSizeY(), b, data::Host);
    // Runs under the lock already taken above, so calc_ff must never lock worker_mutex itself.
    const auto ffw = calc_ff(dark.get(), white.get());
    const auto ffs = calc_ff(sprad_dark.get(), sprad.get());
    const auto* fw = static_cast<const double*>(ffw->get_const_anonymous());
    const auto* fs = static_cast<const double*>(ffs->get_const_anonymous());
    const auto* s = static_cast<const std::uint16_t*>(sprad->get_const_anonymous());
    const auto* sd = static_cast<const std::uint16_t*>(sprad_dark->get_const_anonymous());
    double* out = static_cast<double*>(table->memory()->get_mutable());
    const std::uint64_t pixels = std::uint64_t{p.spec_resolution_x} * p.spec_resolution_y;
    for (std::uint64_t px = 0; px < pixels; ++px) {
        for (std::uint32_t band = 0; band < b; ++band) {
            const std::uint64_t e = px * b + band;
            const double x = (static_cast<double>(s[e]) - sd[e]) * fw[px];
            // For s = 1100, sd = 100, a white flat field of 1.25, a spectrum value of 2.5 and fs =
            // 0.5, x is 1250 and the factor 0.001. A zero or negative x yields 0, so such elements
            // end up as radiance 0 instead of infinite or negative.
            out[e] = x < 0.000001 ? 0.0 : spectrum[band] * fs[px] / x;
        }
    }
    // Stored only once the table is filled, so an exception from calc_ff leaves the previous entry
    // whole.
    cache = {dark, white, sprad, sprad_dark, spectrum, table};
    return table;
}
}  // namespace halvex::mods::ketrane
