/*
 * Computes metric values from the counter values of one interval. Each formula first checks that
 * it received exactly the number of values it expects and gives 0.0 otherwise; the position of a
 * value decides its role, with numerators before divisors. Formulas that divide throw
 * std::runtime_error on a divisor near zero, so whoever evaluates them has to expect that.
 * formulaOf links the families named in the metric rows to these functions.
 */
#include "src/pfm/jd1/jd1_metric_formulas.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

namespace pfm {

namespace {

// Does not check the index, so a formula must have tested the arity before it reads a value.
double x(const CalcInput &in, size_t i) { return in.values[i].value; }

// The divisor is checked before the division; exactly 1e-9 and negative divisors divide.
double divide(double numerator, double divisor) {
    // The magnitude is compared, so 5e-10 throws while -2 divides. A zero numerator does not help:
    // 0 over 0 throws as well. A NaN divisor passes the comparison and gives NaN.
    if (std::fabs(divisor) < 1e-9) {
        throw std::runtime_error("Division by zero");
    }
    return numerator / divisor;
}

// end - start in 64-bit unsigned arithmetic.
double span(const CalcInput &in) { return static_cast<double>(in.end - in.start); }

// Left-to-right sum of values [first, first + count).
double sum(const CalcInput &in, size_t first, size_t count) {
    // The first value is read before the loop, so `count` must be at least 1.
    double s = x(in, first);
    for (size_t i = first + 1; i < first + count; ++i) {
        s += x(in, i);
    }
    return s;
}

bool arity(const CalcInput &in, size_t n) { return in.values.size() == n; }

}  // namespace

double calOneCounterValue(const CalcInput &input) { return arity(input, 1) ? x(input, 0) : 0.0; }

namespace jd1 {

namespace {

double scaled8(const CalcInput &in) { return arity(in, 1) ? x(in, 0) * 8 : 0.0; }
double scaled32(const CalcInput &in) { return arity(in, 1) ? x(in, 0) * 32 : 0.0; }
double scaled128(const CalcInput &in) { return arity(in, 1) ? x(in, 0) * 128 : 0.0; }
// The factors apply from left to right: a count of 3 gives 3 * 16 * 2 = 96.
double scaled16x2(const CalcInput &in) { return arity(in, 1) ? x(in, 0) * 16 * 2 : 0.0; }
double scaled16x4(const CalcInput &in) { return arity(in, 1) ? x(in, 0) * 16 * 4 : 0.0; }
double scaled8x8(const CalcInput &in) { return arity(in, 1) ? x(in, 0) * 8 * 8 : 0.0; }
double scaled32x4(const CalcInput &in) { return arity(in, 1) ? x(in, 0) * 32 * 4 : 0.0; }
double sumOfTwo(const CalcInput &in) { return arity(in, 2) ? sum(in, 0, 2) : 0.0; }
double sumOfFour(const CalcInput &in) { return arity(in, 4) ? sum(in, 0, 4) : 0.0; }
double sumOfTwoX32(const CalcInput &in) { return arity(in, 2) ? sum(in, 0, 2) * 32 : 0.0; }
// The sum is scaled as a whole: 1, 2, 3 and 4 give 10 * 16 = 160.
double sumOfFourX16(const CalcInput &in) { return arity(in, 4) ? sum(in, 0, 4) * 16 : 0.0; }

double ratio1By1(const CalcInput &in) { return arity(in, 2) ? divide(x(in, 0), x(in, 1)) : 0.0; }
// The ratio names count numerator and divisor terms. Here values 6, 1 and 2 give 6 / (1 + 2) = 2.
double ratio1By2(const CalcInput &in) { return arity(in, 3) ? divide(x(in, 0), sum(in, 1, 2)) : 0.0; }
double ratio1By3(const CalcInput &in) { return arity(in, 4) ? divide(x(in, 0), sum(in, 1, 3)) : 0.0; }
double ratio1By4(const CalcInput &in) { return arity(in, 5) ? divide(x(in, 0), sum(in, 1, 4)) : 0.0; }
double ratio2By2(const CalcInput &in) { return arity(in, 4) ? divide(sum(in, 0, 2), sum(in, 2, 2)) : 0.0; }
double ratio4By4(const CalcInput &in) { return arity(in, 8) ? divide(sum(in, 0, 4), sum(in, 4, 4)) : 0.0; }
// Takes eight values like ratio4By4 but splits them after the second, so the arity check cannot
// tell the two apart. For the values 1 to 8 this gives 3 / 33, where ratio4By4 gives 10 / 26.
double ratio2By6(const CalcInput &in) { return arity(in, 8) ? divide(sum(in, 0, 2), sum(in, 2, 6)) : 0.0; }

// The quarter is taken after the division, as the expression writes it.
double ratio4By1Quarter(const CalcInput &in) { return arity(in, 5) ? divide(sum(in, 0, 4), x(in, 4)) * 0.25 : 0.0; }

// Values 10, 4 and 3 give (10 - 4) / 3 = 2. The result is negative when the second value is larger
// than the first.
double differenceRatio(const CalcInput &in) { return arity(in, 3) ? divide(x(in, 0) - x(in, 1), x(in, 2)) : 0.0; }

// The divisor is the interval length, so 100 events over a span of 50 give 2, and an interval
// whose end equals its start throws.
double rateOverTime(const CalcInput &in) { return arity(in, 1) ? divide(x(in, 0), span(in)) : 0.0; }

// The whole interval while more kernels of the queue have started than ended since
// sampling began; an unordered comparison counts as not busy.
double busyTime(const CalcInput &in) {
    if (!arity(in, 2)) {
        return 0.0;
    }
    // Compares the running totals instead of this interval's values: totals of 7 started and 5
    // ended yield the whole span, and equal totals yield 0.
    return in.values[0].accumulated > in.values[1].accumulated ? span(in) : 0.0;
}

}  // namespace

MetricFormula formulaOf(FormulaFamily family) {
    switch (family) {
    case FormulaFamily::Single: return calOneCounterValue;
    case FormulaFamily::Scaled8: return scaled8;
    case FormulaFamily::Scaled32: return scaled32;
    case FormulaFamily::Scaled128: return scaled128;
    case FormulaFamily::Scaled16x2: return scaled16x2;
    case FormulaFamily::Scaled16x4: return scaled16x4;
    case FormulaFamily::Scaled8x8: return scaled8x8;
    case FormulaFamily::Scaled32x4: return scaled32x4;
    case FormulaFamily::SumOfTwo: return sumOfTwo;
    case FormulaFamily::SumOfFour: return sumOfFour;
    case FormulaFamily::SumOfTwoX32: return sumOfTwoX32;
    case FormulaFamily::SumOfFourX16: return sumOfFourX16;
    case FormulaFamily::Ratio1By1: return ratio1By1;
    case FormulaFamily::Ratio1By2: return ratio1By2;
    case FormulaFamily::Ratio1By3: return ratio1By3;
    case FormulaFamily::Ratio1By4: return ratio1By4;
    case FormulaFamily::Ratio2By2: return ratio2By2;
    case FormulaFamily::Ratio4By4: return ratio4By4;
    case FormulaFamily::Ratio2By6: return ratio2By6;
    case FormulaFamily::Ratio4By1Quarter: return ratio4By1Quarter;
    case FormulaFamily::DifferenceRatio: return differenceRatio;
    case FormulaFamily::RateOverTime: return rateOverTime;
    case FormulaFamily::BusyTime: return busyTime;
    }
    // Reached only for a value that is no listed family; the caller gets a null function and must
    // not call it.
    return nullptr;
}

}  // namespace jd1

}  // namespace pfm
