/*
 * Computes metric values from counter inputs, with one small stateless function for each formula
 * family. formulaOf turns the family named in a catalogue row into the function to run later on a
 * CalcInput. The functions share x to read a value by position, arity to check the count and
 * divide for every quotient.
 */
#include "src/pfm/wb2/wb2_metric_formulas.h"

#include <cmath>
#include <cstddef>
#include <stdexcept>

#include "src/pfm/jd1/jd1_metric_formulas.h"

namespace pfm::wb2 {

namespace {

// The index is not checked here, so callers test arity first.
double x(const CalcInput &in, size_t i) { return in.values[i].value; }

// The denominator is checked before the division; exactly 1e-9 and negative denominators
// divide.
double divide(double numerator, double denominator) {
    // A NaN denominator fails this comparison, so it is divided by and the result is NaN, with no
    // exception.
    if (std::fabs(denominator) < 1e-9) {
        throw std::runtime_error("Division by zero");
    }
    return numerator / denominator;
}

bool arity(const CalcInput &in, size_t n) { return in.values.size() == n; }

double sumOfTwo(const CalcInput &in) { return arity(in, 2) ? x(in, 0) + x(in, 1) : 0.0; }
double difference(const CalcInput &in) { return arity(in, 2) ? x(in, 0) - x(in, 1) : 0.0; }
// Values 10, 7 and 2 give 10 - (7 - 2) = 5: the third value is added back.
double nestedDifference(const CalcInput &in) { return arity(in, 3) ? x(in, 0) - (x(in, 1) - x(in, 2)) : 0.0; }
double times4(const CalcInput &in) { return arity(in, 1) ? 4 * x(in, 0) : 0.0; }
double times8(const CalcInput &in) { return arity(in, 1) ? 8 * x(in, 0) : 0.0; }
double times32(const CalcInput &in) { return arity(in, 1) ? 32 * x(in, 0) : 0.0; }
double times8Then4(const CalcInput &in) { return arity(in, 1) ? (8 * x(in, 0)) * 4 : 0.0; }
double sumOfTwoX32(const CalcInput &in) { return arity(in, 2) ? 32 * x(in, 0) + 32 * x(in, 1) : 0.0; }

double sumOfFourX16(const CalcInput &in) {
    return arity(in, 4) ? ((16 * x(in, 0) + 16 * x(in, 1)) + 16 * x(in, 2)) + 16 * x(in, 3) : 0.0;
}

// The smaller of the counted bytes and the cycles' byte capacity; the counted bytes when
// they are smaller.
double clampedByteCount(const CalcInput &in) {
    if (!arity(in, 3)) {
        return 0.0;
    }
    const double counted = 16 * x(in, 1) + 16 * x(in, 2);
    // For inputs 2, 3 and 4 the capacity is 128 and the count 112, so 112 is returned; with 6 in
    // place of 3 the count is 160 and the result is 128.
    const double capacity = (x(in, 0) * 8) * 8;
    return counted < capacity ? counted : capacity;
}

double ratio(const CalcInput &in) { return arity(in, 2) ? divide(x(in, 0), x(in, 1)) : 0.0; }

double ratioOfSums(const CalcInput &in) {
    return arity(in, 4) ? divide(x(in, 0) + x(in, 1), x(in, 2) + x(in, 3)) : 0.0;
}

// Inputs 1, 8 and 8 give 1 - 128 / 256 = 0.5. The result is not clamped and turns negative once
// the numerator exceeds a positive denominator.
double oneMinusRatio128By16(const CalcInput &in) {
    return arity(in, 3) ? 1 - divide(128 * x(in, 0), 16 * x(in, 1) + 16 * x(in, 2)) : 0.0;
}

double oneMinusRatio128By8(const CalcInput &in) {
    return arity(in, 2) ? 1 - divide(128 * x(in, 0), 8 * x(in, 1)) : 0.0;
}

// The factors cancel in the quotient, but divide tests 32 * x1 against its limit, not x1 itself.
double oneMinusRatio32By32(const CalcInput &in) {
    return arity(in, 2) ? 1 - divide(32 * x(in, 0), 32 * x(in, 1)) : 0.0;
}

double oneMinusRatioOfSums(const CalcInput &in) {
    return arity(in, 4) ? 1 - divide(x(in, 0) + x(in, 1), x(in, 2) + x(in, 3)) : 0.0;
}

// A fraction of the interval (no factor 100); end - start in 64-bit unsigned arithmetic.
double perInterval(const CalcInput &in) {
    // Subtracting before the conversion keeps a short span exact even when both times are too
    // large for a double to hold exactly.
    return arity(in, 1) ? divide(x(in, 0), static_cast<double>(in.end - in.start)) : 0.0;
}

}  // namespace

MetricFormula formulaOf(FormulaFamily family) {
    // Without a default label, compilers that check enum switches can warn when a new family has
    // no case.
    switch (family) {
    case FormulaFamily::Single: return calOneCounterValue;
    case FormulaFamily::SumOfTwo: return sumOfTwo;
    case FormulaFamily::Difference: return difference;
    case FormulaFamily::NestedDifference: return nestedDifference;
    case FormulaFamily::Times4: return times4;
    case FormulaFamily::Times8: return times8;
    case FormulaFamily::Times32: return times32;
    case FormulaFamily::Times8Then4: return times8Then4;
    case FormulaFamily::SumOfTwoX32: return sumOfTwoX32;
    case FormulaFamily::SumOfFourX16: return sumOfFourX16;
    case FormulaFamily::ClampedByteCount: return clampedByteCount;
    case FormulaFamily::Ratio: return ratio;
    case FormulaFamily::RatioOfSums: return ratioOfSums;
    case FormulaFamily::OneMinusRatio128By16: return oneMinusRatio128By16;
    case FormulaFamily::OneMinusRatio128By8: return oneMinusRatio128By8;
    case FormulaFamily::OneMinusRatio32By32: return oneMinusRatio32By32;
    case FormulaFamily::OneMinusRatioOfSums: return oneMinusRatioOfSums;
    case FormulaFamily::PerInterval: return perInterval;
    }
    // Reached only by a value that is none of the enumerators, which gets a null formula.
    return nullptr;
}

}  // namespace pfm::wb2
