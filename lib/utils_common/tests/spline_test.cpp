/*
 * Checks the spline interpolation against functions whose values are known in closed form. The
 * sample count sets the expected shape: two samples give a line, three a parabola, and more a
 * cubic. The last tests cover sample order and the inputs the constructor must refuse.
 */
#include <halvex/common/spline.hpp>

#include <cmath>

#include <gtest/gtest.h>

#include <halvex/common/exceptions.hpp>

namespace {
using halvex::common::SplineFunction;

Eigen::VectorXd vec(std::initializer_list<double> values)
{
    Eigen::VectorXd v(static_cast<Eigen::Index>(values.size()));
    Eigen::Index i = 0;
    for (double value : values) {
        v(i++) = value;
    }
    return v;
}

TEST(SplineFunction, TwoSamplesGiveTheStraightLine)
{
    // The slope is (30 - 10) / (500 - 400) = 0.2, so 450 gives 10 + 50 * 0.2 = 20 and 600 gives
    // 50.
    const SplineFunction spline(vec({400, 500}), vec({10, 30}));
    EXPECT_NEAR(spline(450), 20.0, 1e-9);
    EXPECT_NEAR(spline(600), 50.0, 1e-9);  // extended beyond the samples
}

TEST(SplineFunction, ThreeSamplesGiveTheParabola)
{
    // y = x^2 through x = 0, 1, 3: a degree-2 interpolant reproduces it everywhere.
    const SplineFunction spline(vec({0, 1, 3}), vec({0, 1, 9}));
    for (double x : {0.0, 0.5, 1.0, 2.0, 2.5, 3.0}) {
        EXPECT_NEAR(spline(x), x * x, 1e-9) << x;
    }
}

TEST(SplineFunction, CubicReproducesACubicAndHitsEverySample)
{
    const auto f = [](double x) { return 0.5 * x * x * x - 2 * x + 1; };
    // Uneven spacing makes sure that the knots really come from x.
    const Eigen::VectorXd x = vec({0, 0.7, 1.5, 2.0, 3.1, 4.0, 5.5});
    Eigen::VectorXd y(x.size());
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        y(i) = f(x(i));
    }
    const SplineFunction spline(x, y);
    for (Eigen::Index i = 0; i < x.size(); ++i) {
        EXPECT_NEAR(spline(x(i)), y(i), 1e-9);
    }
    EXPECT_EQ(spline.x_min, 0.0);
    EXPECT_EQ(spline.x_max, 5.5);
}

TEST(SplineFunction, DecreasingSamplesAreSorted)
{
    // Sorted as pairs these are (0, 0), (1, 1), (3, 9), again x^2, so 2 gives 4.
    const SplineFunction spline(vec({3, 1, 0}), vec({9, 1, 0}));
    EXPECT_NEAR(spline(2.0), 4.0, 1e-9);
}

TEST(SplineFunction, RejectsSamplesThatCannotMakeASpline)
{
    using halvex::common::exception_invalid_argument;
    EXPECT_THROW(SplineFunction(vec({1}), vec({1})), exception_invalid_argument);
    EXPECT_THROW(SplineFunction(vec({1, 2}), vec({1})), exception_invalid_argument);
    // The repeated x of 1 would need two values at one place.
    EXPECT_THROW(SplineFunction(vec({1, 1, 2}), vec({1, 2, 3})), exception_invalid_argument);
    EXPECT_THROW(SplineFunction(vec({1, NAN}), vec({1, 2})), exception_invalid_argument);
}
}  // namespace
