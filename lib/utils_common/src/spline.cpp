/*
 * Fits an interpolating spline through samples and evaluates it. The constructor checks the
 * samples, takes the range of x and fits over positions scaled to 0..1. Evaluation applies the
 * same scaling, so x_min and x_max must keep the values used for the fit.
 */
#include <halvex/common/spline.hpp>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include <halvex/common/exceptions.hpp>
#include <halvex/common/translation.hpp>

namespace halvex::common {
namespace {
using spline_type = Eigen::Spline<double, 1>;

spline_type fit(const Eigen::VectorXd& x, const Eigen::VectorXd& y, double x_min, double x_max)
{
    const Eigen::Index n = x.size();
    // The fit needs the parameters in increasing order; samples given in another order are sorted.
    std::vector<Eigen::Index> order(static_cast<std::size_t>(n));
    std::iota(order.begin(), order.end(), Eigen::Index{0});
    std::sort(order.begin(), order.end(), [&x](Eigen::Index a, Eigen::Index b) { return x(a) < x(b); });
    Eigen::RowVectorXd parameters(n);
    Eigen::RowVectorXd points(n);
    for (Eigen::Index i = 0; i < n; ++i) {
        const Eigen::Index k = order[static_cast<std::size_t>(i)];
        // Positions 10, 20 and 40 become 0, 1/3 and 1.
        parameters(i) = (x(k) - x_min) / (x_max - x_min);
        points(i) = y(k);
        // After sorting, equal positions are neighbours. If all are equal, the scaling gives 0/0,
        // and the negated comparison rejects that NaN too.
        if (i > 0 && !(parameters(i) > parameters(i - 1))) {
            throw exception_invalid_argument(translate("A spline needs distinct sample positions."), 1);
        }
    }
    // Cubic from four samples on; three give a parabola and two a straight line.
    const Eigen::DenseIndex degree = std::min<Eigen::DenseIndex>(n - 1, 3);
    return Eigen::SplineFitting<spline_type>::Interpolate(points, degree, parameters);
}

void check_samples(const Eigen::VectorXd& x, const Eigen::VectorXd& y)
{
    if (x.size() != y.size() || x.size() < 2) {
        throw exception_invalid_argument(
            translate("A spline needs at least two samples and as many values as positions."), 1);
    }
    if (!x.allFinite() || !y.allFinite()) {
        throw exception_invalid_argument(translate("A spline needs finite samples."), 1);
    }
}

// Checks inside the first initialiser, so bad samples throw before maxCoeff and fit see them. This
// relies on the class declaring x_min before x_max, and both before spline.
double checked_min(const Eigen::VectorXd& x, const Eigen::VectorXd& y)
{
    check_samples(x, y);
    return x.minCoeff();
}
}  // namespace

SplineFunction::SplineFunction(const Eigen::VectorXd& x, const Eigen::VectorXd& y)
    : x_min(checked_min(x, y)), x_max(x.maxCoeff()), spline(fit(x, y, x_min, x_max))
{
}

double SplineFunction::operator()(double x) const
{
    return spline((x - x_min) / (x_max - x_min))(0);
}
}  // namespace halvex::common
