#include <halvex/mods/ketrane/worker407.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <optional>
#include <string>
#include <utility>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/log.hpp>

#include "readout_settings.hpp"

namespace halvex::mods::ketrane {
namespace {
// Truncated toward zero; NaN and negative values count as 0, values beyond the type as its largest.
std::uint32_t truncate_count(double value)
{
    if (!(value >= 0.0)) {
        return 0;
    }
    // Converting a double beyond the target's range is undefined in C++, so the limit is tested
    // before the cast.
    if (value >= static_cast<double>(std::numeric_limits<std::uint32_t>::max())) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(value);
}

// floor for values known to lie in (-1, 2^31): a cast truncates toward zero, which is floor but for negatives.
double floor_small(double value)
{
    // For -0.25 the cast gives 0, which is larger than the value, so the result is -1. For 3.7 the
    // cast gives 3 and stays.
    const double t = static_cast<double>(static_cast<std::int64_t>(value));
    return t > value ? t - 1.0 : t;
}

// Never returns normally. The constructor relies on this to stop before it reads a missing table
// or divides the work among zero lines.
void refuse_geometry(const std::string& what)
{
    throw common::exception_invalid_value(translate("Invalid readout geometry: " + what + "."), 1);
}
}  // namespace

// Everything here is derived from the geometry during construction; afterwards only the scratch
// spectrum changes.
struct Worker407::Impl {
    Geometry g;
    std::uint32_t L = 0;  // lines
    std::uint32_t B = 0;  // bands
    std::uint32_t N = 0;  // grid side
    std::uint32_t R = 0;  // neighbour radius
    std::uint32_t K = 0;  // neighbours per grid point

    // Per line: start point (line, position), unit direction, scale, grid location.
    std::vector<double> start_line, start_pos, dir_line, dir_pos, scale, loc_x, loc_y;
    // Per grid point: coordinates (position axis, line axis).
    std::vector<double> grid_x, grid_y;
    // Per grid point K slots: line index and weight; empty slots hold line 0 and weight 0.
    std::vector<std::uint32_t> slot_line;
    // The weights of one grid point add up to 1, or to 0 when no line lies within the radius.
    std::vector<double> slot_weight;

    std::vector<double> scratch;  // one spectrum, reused by every line readout
    double band_min = 0;          // smallest and largest band distance of the band table
    double band_max = 0;

    void init_internals();
    void FillIm2FrameTranslation();
};

void Worker407::Impl::init_internals()
{
    const double* t = g.lines.get();
    start_line.resize(L);
    start_pos.resize(L);
    dir_line.resize(L);
    dir_pos.resize(L);
    scale.resize(L);
    loc_x.resize(L);
    loc_y.resize(L);
    for (std::uint32_t k = 0; k < L; ++k) {
        // Each line takes six numbers, two points of three. The first point gives position, line
        // and scale; the second gives the end point that fixes the direction.
        const double* first = t + 6ULL * k;
        const double* second = first + 3;
        // Subtracting 1 maps the table's coordinate 1 to frame index 0. The magnitude keeps the
        // result from going negative, so 0.5 becomes 0.5.
        start_line[k] = std::abs(first[1] - 1.0);
        start_pos[k] = std::abs(first[0] - 1.0);
        const double end_line = std::abs(second[1] - 1.0);
        const double end_pos = std::abs(second[0] - 1.0);
        const double dl = end_line - start_line[k];
        const double dp = end_pos - start_pos[k];
        const double length = std::hypot(dl, dp);
        // A line of zero length has no direction: its bands all sit at its start instead of at NaN positions.
        dir_line[k] = length > 0.0 ? dl / length : 0.0;
        dir_pos[k] = length > 0.0 ? dp / length : 0.0;
        scale[k] = std::abs(first[2]);
        // The second point doubles as the line's place on the cube grid, here taken as it stands
        // in the table, without the shift by 1.
        loc_x[k] = second[0];
        loc_y[k] = second[1];
    }
    if (g.rotation_deg != 0.0) {
        const double theta = g.rotation_deg * std::numbers::pi / 180.0;
        const double c = std::cos(theta);
        const double s = std::sin(theta);
        for (std::uint32_t k = 0; k < L; ++k) {
            // Both old coordinates are copied first because each new one needs both. A rotation of
            // 90 degrees takes (1, 0) to (0, 1).
            const double x = loc_x[k];
            const double y = loc_y[k];
            loc_x[k] = x * c - y * s;
            loc_y[k] = x * s + y * c;
        }
    }
    grid_x.resize(static_cast<std::size_t>(N) * N);
    grid_y.resize(grid_x.size());
    // Grid points are stored row by row, and the cube uses the same order. With N = 3, step 2 and
    // both shifts 1, row 1 and column 2 land at index 5 with the coordinates (3, 5).
    for (std::uint32_t r = 0; r < N; ++r) {
        for (std::uint32_t c = 0; c < N; ++c) {
            grid_x[static_cast<std::size_t>(r) * N + c] = g.step * r + g.shift_x;
            grid_y[static_cast<std::size_t>(r) * N + c] = g.step * c + g.shift_y;
        }
    }
}

// Gives each grid point its neighbouring lines, weighted by inverse distance. It compares all grid
// points with all lines, which is why it runs once at construction and the readout only follows
// the stored slots.
void Worker407::Impl::FillIm2FrameTranslation()
{
    const std::size_t points = grid_x.size();
    slot_line.assign(points * K, 0);
    slot_weight.assign(points * K, 0.0);
    // Without slots there is nowhere to write, and the case of a line on the grid point would
    // store past the end.
    if (K == 0) {
        return;
    }
    std::vector<std::pair<std::uint32_t, double>> candidates;  // line, distance; in line order
    for (std::size_t p = 0; p < points; ++p) {
        candidates.clear();
        std::optional<std::uint32_t> on_point;
        for (std::uint32_t k = 0; k < L; ++k) {
            const double d = std::hypot(grid_x[p] - loc_x[k], grid_y[p] - loc_y[k]);
            // R is the distance limit cut to a whole number and the test is strict: a limit of 2.9
            // becomes 2, and a line exactly 2 away is left out. With R = 0 no line qualifies, not
            // even one on the point.
            if (d < R) {
                candidates.emplace_back(k, d);
                if (d == 0.0 && !on_point) {
                    on_point = k;
                }
            }
        }
        std::uint32_t* lines = slot_line.data() + p * K;
        double* weights = slot_weight.data() + p * K;
        if (on_point) {
            // 1 / 0 has no share to normalise: a line on the grid point gives its value alone.
            lines[0] = *on_point;
            weights[0] = 1.0;
            continue;
        }
        // Slots are filled in line order, so with more than K candidates the lowest line indices
        // are kept, whatever their distances.
        const std::size_t kept = std::min<std::size_t>(candidates.size(), K);
        double sum = 0.0;
        for (std::size_t i = 0; i < kept; ++i) {
            sum += 1.0 / candidates[i].second;
        }
        // Dividing by the sum makes the kept weights add up to 1. Distances 1 and 3 give 1 and 1/3
        // with the sum 4/3, hence the weights 0.75 and 0.25.
        for (std::size_t i = 0; i < kept; ++i) {
            lines[i] = candidates[i].first;
            weights[i] = (1.0 / candidates[i].second) / sum;
        }
    }
}

Worker407::Worker407(Geometry geometry) : impl_(std::make_unique<Impl>())
{
    Impl& m = *impl_;
    m.g = std::move(geometry);
    // The checks come before any table is read or any buffer sized, since the later steps index
    // the tables without testing them again.
    if (m.g.grid_n == 0 || m.g.grid_n != m.g.grid_m) {
        refuse_geometry("the cube grid must be square and not empty");
    }
    if (m.g.band_count == 0 || m.g.line_rows / 2 == 0 || m.g.width == 0) {
        refuse_geometry("bands, lines and the window width must be at least 1");
    }
    if (!m.g.lines || !m.g.bands) {
        refuse_geometry("a table is missing");
    }
    // Two table rows describe one line; an odd last row is ignored.
    m.L = m.g.line_rows / 2;
    m.B = m.g.band_count;
    m.N = m.g.grid_n;
    m.R = truncate_count(m.g.max_distance);
    m.K = truncate_count(m.g.max_points);
    m.scratch.assign(m.B, 0.0);
    // The band table holds pairs whose second entry is the distance. Seeding with the first pair
    // is possible because an empty table has been refused above.
    m.band_min = m.band_max = m.g.bands.get()[1];
    for (std::uint32_t j = 0; j < m.B; ++j) {
        m.band_min = std::min(m.band_min, m.g.bands.get()[2ULL * j + 1]);
        m.band_max = std::max(m.band_max, m.g.bands.get()[2ULL * j + 1]);
    }
    // The order matters: the neighbour search needs the line locations and grid coordinates that
    // init_internals fills in.
    m.init_internals();
    m.FillIm2FrameTranslation();
}

Worker407::~Worker407() = default;

std::uint32_t Worker407::line_total() const
{
    return impl_->L;
}
std::uint32_t Worker407::band_count() const
{
    return impl_->B;
}
std::uint32_t Worker407::grid_size() const
{
    return impl_->N;
}

bool Worker407::check_preview(std::uint64_t columns, std::uint64_t rows) const
{
    // True as soon as one dimension is smaller than the full frame; an image of equal or larger
    // size in both is not a preview.
    return columns < impl_->g.line_length || rows < impl_->g.line_count;
}

// Reads one line's spectrum. For each band it walks to the band's distance along the line and
// samples a window across it, interpolating between four pixels. The counter rises by at most one
// per call, however many bands are over-illuminated.
bool Worker407::Frame2Spec(const std::uint16_t* frame, std::uint32_t k, std::uint32_t* counter, double* spectrum,
                           std::uint16_t max_value) const
{
    const Impl& m = *impl_;
    const auto& settings = detail::readout_settings(max_value);
    // The window reaches h samples to either side of the line: a width of 5 gives h = 2 and the
    // offsets -2 to 2.
    const int h = static_cast<int>(m.g.width / 2);
    int first = -h;
    int last = h;
    if (settings.select) {
        const int v = *settings.select;
        // A selected offset may lie one step outside the window, so a width of 5 accepts -3 to 3.
        if (v < -h - 1 || v > h + 1) {
            throw common::exception_invalid_value(translate("Invalid value for property 'ketrane_select_spec'."), 1);
        }
        first = last = v;
    }
    // Locals, so that the stores into the spectrum cannot make the compiler reload them.
    const double offset_x = settings.offset_x;
    const double offset_y = settings.offset_y;
    const std::uint32_t threshold = settings.threshold;
    const std::uint32_t il_min = settings.il_pos_min;
    const std::uint32_t il_max = settings.il_pos_max;
    const bool truncate = settings.truncate;
    const double lines = m.g.line_count;
    const double positions = m.g.line_length;
    const std::size_t row = m.g.line_length;
    const double dl = m.dir_line[k];
    const double dp = m.dir_pos[k];
    const double* bands = m.g.bands.get();
    // When every sample of the line has its four corners inside the frame (with a margin for rounding), no sample
    // needs a bounds test. The scale is not negative, so the band distances span scale * [band_min, band_max].
    const auto span = [](double base, double d_lo, double d_hi, double along, double i_lo, double i_hi) {
        // Directions can be negative, so either end may be the lower one. With base 10, distances
        // 0 to 5, direction -0.8 and window shifts -2 to 2, the range is 10 - 4 - 2 = 4 to 10 + 0
        // + 2 = 12.
        const double a = d_lo * along;
        const double b = d_hi * along;
        return std::pair{base + std::min(a, b) + std::min(i_lo, i_hi), base + std::max(a, b) + std::max(i_lo, i_hi)};
    };
    const double d_lo = m.scale[k] * m.band_min + m.g.readout_offset;
    const double d_hi = m.scale[k] * m.band_max + m.g.readout_offset;
    const auto [line_lo, line_hi] = span(m.start_line[k] + m.g.line_offset + offset_y, d_lo, d_hi, dl, -first * dp,
                                         -last * dp);
    const auto [pos_lo, pos_hi] = span(m.start_pos[k] + m.g.position_offset + offset_x, d_lo, d_hi, dp, first * dl,
                                       last * dl);
    constexpr double margin = 1e-6;
    // The upper limits stop one short of the frame because interpolation also reads the next line
    // and the next position.
    const bool inside = line_lo >= margin && line_hi < lines - 1.0 - margin && pos_lo >= margin &&
                        pos_hi < positions - 1.0 - margin;
    bool flagged = false;
    for (std::uint32_t j = 0; j < m.B; ++j) {
        const double dist = m.scale[k] * bands[2ULL * j + 1] + m.g.readout_offset;
        const double centre_line = m.start_line[k] + dist * dl + m.g.line_offset + offset_y;
        const double centre_pos = m.start_pos[k] + dist * dp + m.g.position_offset + offset_x;
        // Bands outside this inclusive range are still measured, but a bright pixel in them does
        // not flag the line.
        const bool can_flag = il_min <= j && j <= il_max;
        double total = 0.0;
        bool over = false;
        for (int i = first; inside && i <= last; ++i) {
            // The window runs at right angles to the line's direction (dl, dp), hence the swapped
            // components and the one minus sign.
            const double line = centre_line - i * dp;
            const double pos = centre_pos + i * dl;
            // Not negative: truncation is floor. Signed, which converts in one instruction each way.
            const auto a0 = static_cast<std::int64_t>(line);
            const auto p0 = static_cast<std::int64_t>(pos);
            const double wa1 = line - static_cast<double>(a0);
            const double wa0 = 1.0 - wa1;
            const double wp1 = pos - static_cast<double>(p0);
            const double wp0 = 1.0 - wp1;
            const std::uint16_t* at = frame + static_cast<std::size_t>(a0) * row + static_cast<std::size_t>(p0);
            const std::uint16_t v00 = at[0];
            const std::uint16_t v01 = at[1];
            const std::uint16_t v10 = at[row];
            const std::uint16_t v11 = at[row + 1];
            total += (v00 * wp0 + v01 * wp1) * wa0 + (v10 * wp0 + v11 * wp1) * wa1;
            // The raw pixels are tested, not the interpolated value, so a bright corner counts
            // even when its weight is 0.
            over |= (v00 >= threshold) | (v01 >= threshold) | (v10 >= threshold) | (v11 >= threshold);
        }
        for (int i = first; !inside && i <= last; ++i) {
            const double line = centre_line - i * dp;
            const double pos = centre_pos + i * dl;
            // No corner inside (NaN included): nothing to add. Beyond this test the coordinates are small enough
            // to cast.
            if (!(line >= -1.0 && line < lines && pos >= -1.0 && pos < positions)) {
                continue;
            }
            const double a0 = floor_small(line);
            const double p0 = floor_small(pos);
            const double a1 = a0 + 1.0;
            const double p1 = p0 + 1.0;
            // 1 - |line - a0| and 1 - |line - a1| for a0 <= line < a1, likewise for positions.
            const double wa1 = line - a0;
            const double wa0 = 1.0 - wa1;
            const double wp1 = pos - p0;
            const double wp0 = 1.0 - wp1;
            if (a0 >= 0.0 && a1 < lines && p0 >= 0.0 && p1 < positions) {
                const std::uint16_t* at = frame + static_cast<std::size_t>(a0) * row + static_cast<std::size_t>(p0);
                const std::uint16_t v00 = at[0];
                const std::uint16_t v01 = at[1];
                const std::uint16_t v10 = at[row];
                const std::uint16_t v11 = at[row + 1];
                total += (v00 * wp0 + v01 * wp1) * wa0 + (v10 * wp0 + v11 * wp1) * wa1;
                over |= (v00 >= threshold) | (v01 >= threshold) | (v10 >= threshold) | (v11 >= threshold);
                continue;
            }
            // On the frame's edge: only the corners inside add, without renormalising.
            for (const auto& [ac, wa] : {std::pair{a0, wa0}, std::pair{a1, wa1}}) {
                if (!(ac >= 0.0 && ac < lines)) {
                    continue;
                }
                // At position -0.25 the corners are -1 and 0 with the weights 0.25 and 0.75. Only
                // the second exists, so a pixel of 100 adds 75 before the line weight.
                for (const auto& [pc, wp] : {std::pair{p0, wp0}, std::pair{p1, wp1}}) {
                    if (!(pc >= 0.0 && pc < positions)) {
                        continue;
                    }
                    const std::uint16_t value =
                        frame[static_cast<std::size_t>(ac) * row + static_cast<std::size_t>(pc)];
                    total += value * wa * wp;
                    over |= value >= threshold;
                }
            }
        }
        flagged |= can_flag && over;
        if (m.g.sum_mode) {
            // With a maximum of 1000, a window total of 1200.5 is stored as 1000. Clipping flags
            // the line even for bands outside the il_pos range.
            if (truncate && total > max_value) {
                total = max_value;
                flagged = true;
            }
            spectrum[j] = total;
        } else {
            spectrum[j] = total / m.g.width;
        }
    }
    if (flagged) {
        const std::uint32_t count = ++*counter;
        // Limits the log to 99 flagged lines and one closing message, while the counter itself
        // goes on.
        if (count >= 1 && count <= 99) {
            log_debug("OI ASSPIX LINE: " + std::to_string(2ULL * k + 1));
        } else if (count == 100) {
            log_debug("OI output truncated.");
        }
    }
    return true;
}

void Worker407::Im2Frame(const std::uint16_t* frame, std::uint32_t* counter, std::vector<double>& spectra,
                         std::uint16_t max_value, std::vector<std::uint16_t>& line_flags)
{
    Impl& m = *impl_;
    if (frame == nullptr || m.L == 1) {
        return;
    }
    // Line 0 is the filler of empty neighbour slots: lines 1 to L - 1 are read.
    for (std::uint32_t k = 1; k < m.L; ++k) {
        // Frame2Spec reports over-illumination only through the counter, so comparing it before
        // and after the call yields this line's flag.
        const std::uint32_t before = *counter;
        Frame2Spec(frame, k, counter, m.scratch.data(), max_value);
        line_flags[k] = *counter != before ? 1 : 0;
        for (std::uint32_t j = 0; j < m.B; ++j) {
            spectra[static_cast<std::size_t>(j) * m.L + k] = m.scratch[j];
        }
    }
}

bool Worker407::DeScatter(const double* per_line, double* per_grid) const
{
    const Impl& m = *impl_;
    const std::size_t points = m.grid_x.size();
    const std::uint32_t* lines = m.slot_line.data();
    const double* weights = m.slot_weight.data();
    for (std::size_t g = 0; g < points; ++g) {
        double sum = 0.0;
        for (std::uint32_t s = 0; s < m.K; ++s) {
            sum += per_line[lines[s]] * weights[s];
        }
        // Adds to what is already there, so the caller must clear the buffer before each band.
        per_grid[g] += sum;
        lines += m.K;
        weights += m.K;
    }
    return true;
}

bool Worker407::DeScatter_info(const std::uint16_t* per_line, std::uint16_t* per_grid) const
{
    const Impl& m = *impl_;
    const std::size_t points = m.grid_x.size();
    for (std::size_t g = 0; g < points; ++g) {
        for (std::uint32_t s = 0; s < m.K; ++s) {
            per_grid[g] |= per_line[m.slot_line[g * m.K + s]];
        }
    }
    return true;
}

void Worker407::calc(const std::uint16_t* frame, std::vector<double>& cube, std::vector<double>& spectra,
                     std::uint32_t* counter, std::uint16_t max_value, std::vector<std::uint16_t>& line_flags,
                     std::vector<std::uint16_t>& grid_flags, bool preview)
{
    if (preview) {
        throw common::exception_not_implemented(translate("preview mode not implemented for this camera model"), 1);
    }
    Impl& m = *impl_;
    const std::size_t points = m.grid_x.size();
    // Larger buffers are accepted and only their leading part is used. The check precedes the
    // readout because the steps below index without bounds tests.
    if (cube.size() < points * m.B || spectra.size() < static_cast<std::size_t>(m.L) * m.B || line_flags.size() < m.L ||
        grid_flags.size() < points || counter == nullptr) {
        throw common::exception_invalid_argument(translate("Readout buffers do not match the readout geometry."), 1);
    }
    *counter = 0;
    Im2Frame(frame, counter, spectra, max_value, line_flags);

    std::vector<std::uint16_t> flags(line_flags.begin(), line_flags.begin() + m.L);
    flags[0] = 0;
    std::fill(grid_flags.begin(), grid_flags.begin() + static_cast<std::ptrdiff_t>(points), 0);
    DeScatter_info(flags.data(), grid_flags.data());
    // The counter changes meaning here: the readout used it for flagged lines, and the caller
    // receives the number of grid points they reach. Im2Frame writes flags of 0 or 1, so their sum
    // is that number.
    std::uint32_t reached = 0;
    for (std::size_t g = 0; g < points; ++g) {
        reached += grid_flags[g];
    }
    *counter = reached;

    std::vector<double> per_line(m.L, 0.0);
    std::vector<double> per_grid(points);
    for (std::uint32_t b = 0; b < m.B; ++b) {
        // Entry 0 is skipped and keeps its initial zero. For L = 100 and band 2, the entries 201
        // to 299 are copied to places 1 to 99.
        std::copy_n(spectra.begin() + static_cast<std::ptrdiff_t>(b) * m.L + 1, m.L - 1, per_line.begin() + 1);
        std::fill(per_grid.begin(), per_grid.end(), 0.0);
        DeScatter(per_line.data(), per_grid.data());
        for (std::size_t g = 0; g < points; ++g) {
            // The cube keeps all bands of a grid point together, whereas the spectra keep all
            // lines of a band together.
            cube[g * m.B + b] = per_grid[g];
        }
    }
}
}  // namespace halvex::mods::ketrane
