// The band math of the plug-ins' CPU route: GenericDataHelper<float>::math's element-wise combinations, per-pixel
// statistics and whole-buffer reductions.
#include <halvex/data/types/generic_data_helper.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::computation {
namespace {
using buffer = data::GenericData<float>;
// Limit for clamped results and the starting value of the minval and maxval searches, which keeps
// both finite when no band beats it.
constexpr float float_max = std::numeric_limits<float>::max();
constexpr float quiet_nan = std::numeric_limits<float>::quiet_NaN();

// Shared exit of the argument checks. It does not return, so the code after a check may rely on
// the condition checked.
[[noreturn]] void refuse(const char* message)
{
    throw common::exception_invalid_argument(translate(message), 1);
}

// Extended-precision results into float, limited to the finite float range; NaN stays NaN.
float clamped(long double value)
{
    // Infinities are caught by these comparisons too: minus infinity becomes -float_max and plus
    // infinity float_max. NaN fails both and reaches the cast.
    if (value < -static_cast<long double>(float_max)) {
        return -float_max;
    }
    if (value > static_cast<long double>(float_max)) {
        return float_max;
    }
    return static_cast<float>(value);
}

float clamped(double value)
{
    return clamped(static_cast<long double>(value));
}

// --- element-wise

enum class shape_class {
    // One value for the whole result.
    scalar,
    // One value per channel, repeated for each pixel.
    spectrum,
    // One value per pixel, repeated for each of its channels.
    image,
    // One value per element of the result.
    full,
};

// Spreads one operand over the result and folds it in with `op`. The result is indexed as p *
// channels + c, so the channels of a pixel must lie next to each other. The caller must have
// checked that `x` holds as many values as `kind` reads.
template <class Op>
void fold_in(float* out, const float* x, std::uint64_t pixels, std::uint64_t channels, shape_class kind, bool first,
             Op op)
{
    // The first operand is stored as it is, so `op` never sees what the output held before. Later
    // operands become the right-hand side, which makes the whole a left fold: 10, 3, 2 under
    // subtract gives (10 - 3) - 2 = 5.
    const auto put = [&](std::uint64_t i, float value) { out[i] = first ? value : op(out[i], value); };
    switch (kind) {
    case shape_class::scalar: {
        const float value = x[0];
        for (std::uint64_t i = 0; i < pixels * channels; ++i) {
            put(i, value);
        }
        break;
    }
    case shape_class::spectrum:
        for (std::uint64_t p = 0; p < pixels; ++p) {
            for (std::uint64_t c = 0; c < channels; ++c) {
                // With 2 pixels and 3 channels, x[0..2] lands in out[0..2] and again in out[3..5].
                put(p * channels + c, x[c]);
            }
        }
        break;
    case shape_class::image:
        for (std::uint64_t p = 0; p < pixels; ++p) {
            for (std::uint64_t c = 0; c < channels; ++c) {
                // With 2 pixels and 3 channels, x[0] fills out[0..2] and x[1] fills out[3..5].
                put(p * channels + c, x[p]);
            }
        }
        break;
    case shape_class::full:
        for (std::uint64_t i = 0; i < pixels * channels; ++i) {
            put(i, x[i]);
        }
        break;
    }
}

// Folds the operands into `out` in the order given, choosing for each one how it is spread from
// its size relative to the result. Since `out` is written operand by operand, a refusal at a later
// operand leaves the earlier ones already folded in.
template <class Op>
void combine(buffer& out, const buffer* const* operands, std::uint8_t count, Op op)
{
    // No operands means nothing to do: the output keeps its content, and a null operand list is
    // accepted in this case.
    if (count == 0) {
        return;
    }
    if (operands == nullptr) {
        refuse("Operands missing.");
    }
    const std::uint64_t pixels = out.getColumns() * out.getRows();
    const std::uint64_t channels = out.getChannels();
    // An empty result returns before its memory is requested or any operand is looked at.
    if (pixels * channels == 0) {
        return;
    }
    auto* result = static_cast<float*>(out.memory()->get_mutable());
    for (std::uint8_t k = 0; k < count; ++k) {
        const buffer* operand = operands[k];
        if (operand == nullptr) {
            refuse("Operands missing.");
        }
        // Pixels are compared as a product, so a 2 x 6 operand matches a 3 x 4 result. For a
        // result of 4 pixels and 3 channels, a 1-pixel, 1-channel operand is a scalar, 1 pixel
        // with 3 channels a spectrum, and 4 pixels with 1 channel an image.
        const bool fewer_pixels = operand->getColumns() * operand->getRows() < pixels;
        const bool fewer_channels = operand->getChannels() < channels;
        shape_class kind = shape_class::full;
        // Number of values fold_in will read from the operand: for 4 pixels and 3 channels that is
        // 12 for full, 1 for scalar, 3 for spectrum and 4 for image. An empty operand therefore
        // fails the length check whatever its class.
        std::uint64_t reads = pixels * channels;
        if (fewer_pixels && fewer_channels) {
            kind = shape_class::scalar;
            reads = 1;
        } else if (fewer_pixels) {
            kind = shape_class::spectrum;
            reads = channels;
        } else if (fewer_channels) {
            kind = shape_class::image;
            reads = pixels;
        }
        // The shape classes say which values are read, not that they exist: a shape that fits none is refused.
        if (operand->length() < reads) {
            refuse("Operand does not cover the result.");
        }
        // With a single operand `op` is not applied at all; the output becomes that operand,
        // spread over the result.
        fold_in(result, static_cast<const float*>(operand->get_const_anonymous()), pixels, channels, kind, k == 0, op);
    }
}

// --- per-pixel statistics

// The input's values and the pixel count after the checks every statistic makes.
struct statistic_input {
    // Borrowed from the input buffer, which must outlive the pass over the pixels.
    const float* values;
    std::uint64_t channels;
    // Pixel count of the output, which may be smaller than the input's; surplus input pixels are
    // not read.
    std::uint64_t pixels;
    // Receives one float per pixel, written consecutively from the start.
    float* out;
};

// Checks everything per_pixel later indexes without checking. `wavelengths` is passed only by the
// statistics that look up a wavelength per band. The output is asked for writable memory last, so
// a refusal leaves it untouched.
statistic_input prepare(buffer& out, const buffer& in, const std::vector<std::uint32_t>& bands,
                        const std::vector<std::uint32_t>* wavelengths = nullptr)
{
    const std::uint64_t channels = in.getChannels();
    for (const std::uint32_t band : bands) {
        // Bands are zero-based: with 4 channels, band 3 passes and band 4 is refused. When
        // wavelengths are given, the band must index that list as well.
        if (band >= channels || (wavelengths != nullptr && band >= wavelengths->size())) {
            refuse("Band index beyond the input's channels.");
        }
    }
    const std::uint64_t pixels = out.getColumns() * out.getRows();
    if (pixels > in.getColumns() * in.getRows() || out.length() < pixels) {
        refuse("Statistic output does not fit the input.");
    }
    return {static_cast<const float*>(in.get_const_anonymous()), channels, pixels,
            static_cast<float*>(out.memory()->get_mutable())};
}

// Calls `statistic(values of pixel p in band order)` for every pixel and stores what it returns.
template <class Statistic>
void per_pixel(const statistic_input& input, const std::vector<std::uint32_t>& bands, Statistic statistic)
{
    // One scratch vector serves all pixels. It is refilled before each call, so a statistic may
    // reorder or overwrite it, as the median and the width do.
    std::vector<float> v(bands.size());
    // A window of consecutive bands (as ranges give) is one contiguous run of each spectrum.
    bool consecutive = true;
    // Bands 5, 6, 7 count as consecutive, 5, 7 or 7, 6 do not. A single band does, as there is no
    // pair to fail.
    for (std::size_t k = 1; k < bands.size() && consecutive; ++k) {
        consecutive = bands[k] == bands[k - 1] + 1;
    }
    for (std::uint64_t p = 0; p < input.pixels; ++p) {
        // The spectrum of pixel p starts at p * channels, which requires the channels of a pixel
        // to be adjacent in the input.
        const float* pixel = input.values + p * input.channels;
        // The emptiness test protects bands.front(), because an empty list also leaves
        // `consecutive` true. With no bands the statistic still runs, on an empty vector.
        if (consecutive && !bands.empty()) {
            std::copy_n(pixel + bands.front(), bands.size(), v.begin());
        } else {
            for (std::size_t k = 0; k < bands.size(); ++k) {
                // Keeps the caller's band order, and a band listed twice contributes twice.
                v[k] = pixel[bands[k]];
            }
        }
        input.out[p] = statistic(v);
    }
}

// The wide accumulator lets intermediate sums exceed the float range, so an average of very large
// values can still come out finite. An empty vector gives 0.
long double sum_of(const std::vector<float>& v)
{
    long double total = 0;
    for (const float value : v) {
        total += value;
    }
    return total;
}

// The sample variance (Q - S^2 / N) / (N - 1); 0 for fewer than two values.
long double variance_of(const std::vector<float>& v)
{
    // Avoids dividing by n - 1 = 0.
    if (v.size() <= 1) {
        return 0;
    }
    long double s = 0;
    long double q = 0;
    for (const float value : v) {
        s += value;
        // Widened before multiplying, so the square is not rounded or overflowed in float. The
        // subtraction below can cancel most leading digits, which is why both sums are kept in
        // extended precision. For 1, 2, 3: s = 6, q = 14, and (14 - 36 / 3) / 2 = 1.
        q += static_cast<long double>(value) * value;
    }
    const auto n = static_cast<long double>(v.size());
    return (q - s * s / n) / (n - 1);
}

// Orders NaN after every number, so selection stays a strict weak ordering whatever the values.
bool ascending(float a, float b)
{
    // Under plain `<`, NaN would look equivalent to both 1 and 2 although 1 < 2, which breaks the
    // ordering std::nth_element requires.
    return a < b || (std::isnan(b) && !std::isnan(a));
}

// Finds the median by partial selection instead of a full sort. `v` must not be empty, and `less`
// must be a strict weak ordering over its values.
template <class Less>
float middle_by(std::vector<float>& v, Less less)
{
    const std::size_t n = v.size();
    const auto upper = v.begin() + static_cast<std::ptrdiff_t>(n / 2);
    std::nth_element(v.begin(), upper, v.end(), less);
    if (n % 2 == 1) {
        return *upper;
    }
    // After the selection nothing before `upper` orders after it, so the lower middle value is the
    // largest of the front half. For 4, 1, 3, 2 the upper value is 3, the front half holds 1 and
    // 2, and the result is 2.5.
    const float lower = *std::max_element(v.begin(), upper, less);
    return static_cast<float>(0.5 * static_cast<double>(lower) + 0.5 * static_cast<double>(*upper));
}

// The middle value of `v` (reordered), or the mean of the two middle values in double; NaN for none.
float middle_of(std::vector<float>& v)
{
    // middle_by would dereference the end iterator of an empty vector.
    if (v.empty()) {
        return quiet_nan;
    }
    // The plain order is the fast one, and a strict weak ordering as long as no value is NaN.
    if (std::none_of(v.begin(), v.end(), [](float value) { return std::isnan(value); })) {
        return middle_by(v, std::less<float>());
    }
    // NaN counts as the largest value here: 1, NaN, 2 has the median 2, while 1, NaN averages its
    // two middle values to NaN.
    return middle_by(v, ascending);
}

// Signed distance between the wavelengths of two bands. Widening before subtracting keeps
// descending bands correct: from 700 to 500 gives -200 rather than a wrapped unsigned value. The
// indices must have passed prepare.
std::int64_t step(const std::vector<std::uint32_t>& wavelengths, std::uint32_t from, std::uint32_t to)
{
    return static_cast<std::int64_t>(wavelengths[to]) - static_cast<std::int64_t>(wavelengths[from]);
}

// The full width at half maximum of `d` (changed in place) at wavelengths `w`.
float width_at_half_maximum(std::vector<float>& d, const std::vector<std::int32_t>& w)
{
    const std::size_t n = d.size();
    // A peak needs a neighbour on each side.
    if (n < 3) {
        return 0.0F;
    }
    // Edge runs that fall towards the centre are shifted one position outwards.
    for (std::size_t j = 0; j < n / 2 && d[j] > d[j + 1]; ++j) {
        // Keeps a high edge from being taken for the peak. For 9, 5, 2, 8, 3 the left pass gives
        // 5, 2, 2, 8, 3, so the maximum becomes the 8 at index 3; with the 9 left at index 0 the
        // width would be 0.
        d[j] = d[j + 1];
    }
    for (std::size_t j = n - 1; j >= (n + 1) / 2 && d[j] > d[j - 1]; --j) {
        // The mirror image from the right end. The loop stops at (n + 1) / 2, at least 2 here, so
        // the unsigned index cannot wrap.
        d[j] = d[j - 1];
    }
    std::size_t m = 0;
    for (std::size_t j = 1; j < n; ++j) {
        // The strict comparison keeps the first of several equal maxima.
        if (d[j] > d[m]) {
            m = j;
        }
    }
    // A maximum on the first or last position has no flank on one side, and a zero peak has no
    // usable half height; both report a width of 0.
    if (m == 0 || m > n - 2 || d[m] == 0.0F) {
        return 0.0F;
    }
    const double half = static_cast<double>(d[m]) * 0.5;
    std::size_t k = m;
    // Walks outwards while the neighbour is above half the peak, so only the run connected to the
    // maximum counts and separate side peaks are ignored.
    while (k > 0 && static_cast<double>(d[k - 1]) > half) {
        --k;
    }
    std::size_t j = m;
    while (j + 1 < n && static_cast<double>(d[j + 1]) > half) {
        ++j;
    }
    // The run reached an end of the window without falling to half height, so there is no crossing
    // to interpolate.
    if (k == 0 || j + 1 == n) {
        return 0.0F;
    }
    --k;  // the first value not above half on each side
    ++j;
    // Each slope joins the last sample above half height to the first one not above it, so the
    // crossing lies between those two samples.
    const float left_slope = (d[k + 1] - d[k]) / static_cast<float>(w[k + 1] - w[k]);
    const float right_slope = (d[j] - d[j - 1]) / static_cast<float>(w[j] - w[j - 1]);
    // Solves each flank's line for the wavelength at half height. For 0, 0, 8, 0, 0 at 500 to 540
    // in steps of 10, half is 4 and the slopes are 0.8 and -0.8, giving 515 and 525 and a width of
    // 10.
    const double left = (half - (static_cast<double>(d[k]) - static_cast<double>(w[k]) * left_slope)) / left_slope;
    const double right = (half - (static_cast<double>(d[j - 1]) - static_cast<double>(w[j - 1]) * right_slope)) /
                         right_slope;
    return clamped(right - left);
}

// --- whole-buffer reductions

struct reduction_input {
    const float* values;
    // Counts elements, not pixels: a reduction runs over all channels of all pixels.
    std::uint64_t length;
    float* out;
};

// Only element 0 of the output is written by the reductions, so one element is enough and any
// further ones keep their content.
reduction_input prepare_reduction(buffer& out, const buffer& in)
{
    if (out.length() == 0) {
        refuse("Accumulation output has no element.");
    }
    return {static_cast<const float*>(in.get_const_anonymous()), in.length(),
            static_cast<float*>(out.memory()->get_mutable())};
}
}  // namespace

// Defines one element-wise member and instantiates it for float. `a` is the value folded so far
// and `b` the next operand. A comma in `expression` must stand inside parentheses, as in powf(a,
// b), or the preprocessor splits it into another argument.
#define HALVEX_ELEMENTWISE(name, expression)                                                                           \
    template <typename T>                                                                                              \
    template <typename U>                                                                                              \
    void GenericDataHelper<T>::math::name(data::GenericData<U>& out, const data::GenericData<U>* const* operands,      \
                                          std::uint8_t count)                                                          \
    {                                                                                                                  \
        combine(out, operands, count, [](float a, float b) { return expression; });                                    \
    }                                                                                                                  \
    template void GenericDataHelper<float>::math::name<float>(buffer&, const buffer* const*, std::uint8_t);
// More than two operands chain from the left: 2, 3, 2 under power gives (2^3)^2 = 64. The
// logarithm takes `b` as its base, so 8 and 2 give 3. These results do not pass through clamped,
// so dividing 1 by 0 yields infinity.
HALVEX_ELEMENTWISE(add, a + b)
HALVEX_ELEMENTWISE(subtract, a - b)
HALVEX_ELEMENTWISE(multiply, a* b)
HALVEX_ELEMENTWISE(divide, a / b)
HALVEX_ELEMENTWISE(power, ::powf(a, b))
HALVEX_ELEMENTWISE(logarithm, static_cast<float>(std::log(static_cast<double>(a)) / std::log(static_cast<double>(b))))
#undef HALVEX_ELEMENTWISE

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::average(data::GenericData<U>& out, const data::GenericData<U>& in,
                                         const std::vector<std::uint32_t>& bands)
{
    // With no bands this is 0 / 0, so each pixel becomes NaN, which clamped passes on.
    const auto n = static_cast<long double>(bands.size());
    per_pixel(prepare(out, in, bands), bands, [n](const std::vector<float>& v) { return clamped(sum_of(v) / n); });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::sum(data::GenericData<U>& out, const data::GenericData<U>& in,
                                     const std::vector<std::uint32_t>& bands)
{
    // A sum beyond the float range is stored as the largest finite float. No bands give 0.
    per_pixel(prepare(out, in, bands), bands, [](const std::vector<float>& v) { return clamped(sum_of(v)); });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::minval(data::GenericData<U>& out, const data::GenericData<U>& in,
                                        const std::vector<std::uint32_t>& bands)
{
    per_pixel(prepare(out, in, bands), bands, [](const std::vector<float>& v) {
        // NaN never compares less, so it is skipped. With no bands, or only NaN, float_max itself
        // is the result.
        float best = float_max;
        for (const float value : v) {
            if (value < best) {
                best = value;
            }
        }
        return best;
    });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::maxval(data::GenericData<U>& out, const data::GenericData<U>& in,
                                        const std::vector<std::uint32_t>& bands)
{
    per_pixel(prepare(out, in, bands), bands, [](const std::vector<float>& v) {
        // Starts from the lowest finite float, not from 0, so spectra with only negative values
        // work. NaN is skipped as in minval.
        float best = -float_max;
        for (const float value : v) {
            if (value > best) {
                best = value;
            }
        }
        return best;
    });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::varval(data::GenericData<U>& out, const data::GenericData<U>& in,
                                        const std::vector<std::uint32_t>& bands)
{
    // Fewer than two bands give 0, by the rule in variance_of.
    per_pixel(prepare(out, in, bands), bands, [](const std::vector<float>& v) { return clamped(variance_of(v)); });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::stdval(data::GenericData<U>& out, const data::GenericData<U>& in,
                                        const std::vector<std::uint32_t>& bands)
{
    per_pixel(prepare(out, in, bands), bands,
              [](const std::vector<float>& v) { return clamped(std::sqrt(variance_of(v))); });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::median(data::GenericData<U>& out, const data::GenericData<U>& in,
                                        const std::vector<std::uint32_t>& bands)
{
    // Takes the scratch vector by non-const reference because the selection reorders it.
    per_pixel(prepare(out, in, bands), bands, [](std::vector<float>& v) { return middle_of(v); });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::envelope(data::GenericData<U>& out, const data::GenericData<U>& in,
                                          const std::vector<std::uint32_t>& wavelengths,
                                          const std::vector<std::uint32_t>& bands)
{
    const statistic_input input = prepare(out, in, bands, &wavelengths);
    // Has to come before front() and back() below, which need at least one band.
    if (bands.empty()) {
        std::fill_n(input.out, input.pixels, quiet_nan);
        return;
    }
    // Distance from the first listed band to the last, the same for each pixel. It is negative
    // when the bands run towards shorter wavelengths.
    const auto span = static_cast<double>(step(wavelengths, bands.front(), bands.back()));
    per_pixel(input, bands, [span](const std::vector<float>& v) {
        // The span is 0 for a single band, but an infinite value times 0 would be NaN, so 0 is
        // returned directly.
        if (v.size() == 1) {
            return 0.0F;
        }
        // Area under the straight line from the first to the last band; the values between have no
        // influence. For 2, 6, 4 at 500, 510, 530 it is (2 + 4) / 2 * 30 = 90.
        return static_cast<float>((static_cast<double>(v.back() - v.front()) * 0.5 + static_cast<double>(v.front())) *
                                  span);
    });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::integral(data::GenericData<U>& out, const data::GenericData<U>& in,
                                          const std::vector<std::uint32_t>& wavelengths,
                                          const std::vector<std::uint32_t>& bands)
{
    const statistic_input input = prepare(out, in, bands, &wavelengths);
    // One step per pair of neighbouring bands, computed once for all pixels. The empty case is
    // separate because size() - 1 would wrap to a huge count.
    std::vector<double> steps(bands.empty() ? 0 : bands.size() - 1);
    for (std::size_t k = 0; k < steps.size(); ++k) {
        steps[k] = static_cast<double>(step(wavelengths, bands[k], bands[k + 1]));
    }
    per_pixel(input, bands, [&steps](const std::vector<float>& v) {
        long double total = 0;
        for (std::size_t k = 1; k < v.size(); ++k) {
            // Trapezoidal rule: mean of two neighbouring values times their distance. For 2, 6, 4
            // at 500, 510, 530 this adds 4 * 10 and 5 * 20, giving 140. Fewer than two bands leave
            // the total at 0, also for an empty list, where envelope gives NaN.
            total += (static_cast<double>(v[k] - v[k - 1]) * 0.5 + static_cast<double>(v[k - 1])) * steps[k - 1];
        }
        return static_cast<float>(total);
    });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::fwhm(data::GenericData<U>& out, const data::GenericData<U>& in,
                                      const std::vector<std::uint32_t>& wavelengths,
                                      const std::vector<std::uint32_t>& bands)
{
    const statistic_input input = prepare(out, in, bands, &wavelengths);
    std::vector<std::int32_t> w(bands.size());
    for (std::size_t k = 0; k < bands.size(); ++k) {
        // Signed, so that wavelength differences in the width calculation may be negative. Entry k
        // belongs to the k-th listed band, matching the order in which per_pixel fills its vector.
        w[k] = static_cast<std::int32_t>(wavelengths[bands[k]]);
    }
    // The width calculation overwrites edge values, but only in the scratch copy, so the input
    // stays as it was.
    per_pixel(input, bands, [&w](std::vector<float>& v) { return width_at_half_maximum(v, w); });
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::accumulate_sum(data::GenericData<U>& out, const data::GenericData<U>& in)
{
    const reduction_input input = prepare_reduction(out, in);
    long double total = 0;
    if (input.length > 0) {
        // Adds element 0 first and then goes from the last element down to 1. Rounding depends on
        // the order, so another order can change the last bits of the result. Stopping at 1 also
        // keeps the unsigned counter from wrapping.
        total = input.values[0];
        for (std::uint64_t i = input.length - 1; i >= 1; --i) {
            total += input.values[i];
        }
    }
    input.out[0] = static_cast<float>(total);
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::accumulate_avg(data::GenericData<U>& out, const data::GenericData<U>& in)
{
    const reduction_input input = prepare_reduction(out, in);
    long double total = 0;
    for (std::uint64_t i = 0; i < input.length; ++i) {
        total += input.values[i];
    }
    // An empty input divides 0 by 0 and stores NaN, whereas accumulate_sum stores 0.
    input.out[0] = static_cast<float>(total / static_cast<long double>(input.length));
}

template <typename T>
template <typename U>
void GenericDataHelper<T>::math::accumulate_median(data::GenericData<U>& out, const data::GenericData<U>& in)
{
    const reduction_input input = prepare_reduction(out, in);
    // A full copy, because the selection reorders its argument and the input is const. It needs as
    // much extra memory as the input has values; an empty input gives NaN.
    std::vector<float> values(input.values, input.values + input.length);
    input.out[0] = middle_of(values);
}

// The bodies above are templates defined in this source file, so other translation units can link
// only the float versions instantiated here. A new statistic needs its own line in this list.
template void GenericDataHelper<float>::math::average<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::sum<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::minval<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::maxval<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::varval<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::stdval<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::median<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::envelope<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&,
                                                              const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::integral<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&,
                                                              const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::fwhm<float>(buffer&, const buffer&, const std::vector<std::uint32_t>&,
                                                          const std::vector<std::uint32_t>&);
template void GenericDataHelper<float>::math::accumulate_sum<float>(buffer&, const buffer&);
template void GenericDataHelper<float>::math::accumulate_avg<float>(buffer&, const buffer&);
template void GenericDataHelper<float>::math::accumulate_median<float>(buffer&, const buffer&);
}  // namespace halvex::computation
