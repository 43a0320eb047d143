#pragma once
#include <Eigen/Core>
#include <unsupported/Eigen/Splines>

#include <halvex/common/export.hpp>

namespace halvex::common {
/// A one-dimensional interpolating spline through samples (x, y), of degree min(n - 1, 3), over the
/// parameter u = (x - x_min) / (x_max - x_min). Outside [x_min, x_max] the end pieces extend.
/// Immutable after construction.
class HALVEX_EXPORT SplineFunction {
public:
    /// Throws exception_invalid_argument unless x and y have the same length, at least two samples,
    /// finite values and distinct x. The samples may come in any order of x.
    SplineFunction(const Eigen::VectorXd& x, const Eigen::VectorXd& y);

    /// The spline's value at x.
    double operator()(double x) const;

    double x_min;
    double x_max;
    Eigen::Spline<double, 1> spline;
};
}  // namespace halvex::common
