// Closed-form real roots of the lens radius polynomials.
#pragma once

namespace vlm {

// The real root of a x^4 + b x^3 + c x^2 + d x + e = 0 in [lo, hi] (both ends included), by the
// closed-form quartic (evaluated in double-precision complex arithmetic): of the four roots,
// tried in a fixed order, the first whose real part lies in the interval and whose imaginary
// part is below 1.1920929e-7 times its real part's magnitude. NaN when none qualifies.
float QuarticRootInRange(float a, float b, float c, float d, float e, float lo, float hi);

// The real root of a x^3 + b x^2 + c x + d = 0 by Cardano's formula (in double-precision
// complex arithmetic). When the polynomial has one real root that root is taken without a range
// test; otherwise the first of the three in [lo, hi]. NaN when none qualifies.
float CubicRootInRange(float a, float b, float c, float d, float lo, float hi);

}  // namespace vlm

// A real root of coeffs[0] + coeffs[1] x + ... + coeffs[4] x^4 (five consecutive doubles) that
// lies in [lo, hi] give or take 1e-4, by the same closed-form quartic in double precision;
// -1.0 when none does. A complex root does not count, however close its real part lies.
double solveQuartic(const double* coeffs, double lo, double hi);
