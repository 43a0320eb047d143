#pragma once
// The candidate loop of the pan zoom search; private, shared with the tests.
namespace halvex::delvane_common::detail {
/// Tries the zooms 0.8, 0.801, ... while at most 1.0 (steps added in double precision, so 1.0 itself is not
/// reached) and returns the zoom of the first strictly best positive score; `start` when no score is above 0.
/// `score` is called once per candidate; `report(zoom, score)` after each.
template <typename Score, typename Report>
double search_zoom(double start, Score&& score, Report&& report)
{
    double chosen = start;
    double best = 0.0;
    for (double z = 0.8; z <= 1.0; z += 0.001) {
        const double value = score(z);
        report(z, value);
        if (value > best) {
            best = value;
            chosen = z;
        }
    }
    return chosen;
}
}  // namespace halvex::delvane_common::detail
