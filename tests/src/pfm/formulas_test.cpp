// The formula families of both catalogues: their values, the division guard, the input
// count check and the order in which they add.
#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <stdexcept>
#include <string>
#include <vector>

#include "src/pfm/jd1/jd1_metric_formulas.h"
#include "src/pfm/wb2/wb2_metric_formulas.h"

namespace {

using pfm::CalcInput;

// Each value goes in with a running total of 0, and the interval has no length unless `start` and
// `end` are given, so a formula that divides by time needs both.
CalcInput input(std::initializer_list<double> values, uint64_t start = 0, uint64_t end = 0) {
    CalcInput in{};
    for (double v : values) {
        in.values.push_back({v, 0.0});
    }
    in.start = start;
    in.end = end;
    return in;
}

// Values 2, 3, 4, ... over an interval of 4.
CalcInput ramp(unsigned n) {
    CalcInput in{};
    for (unsigned i = 0; i < n; ++i) {
        // The values start at 2 and grow, so the plain and summed divisors the tables take from
        // them stay well away from zero.
        in.values.push_back({2.0 + i, 0.0});
    }
    // A start other than 0 tells `end - start` from `end` alone: 2 over the interval is 2 / 4 =
    // 0.5, but 2 / 14 if the start were ignored.
    in.start = 10;
    in.end = 14;
    return in;
}

// Returns the text of the `std::runtime_error` that the formula throws, or "" when it returns
// normally. An exception of another type passes through and fails the calling test.
std::string thrownBy(pfm::MetricFormula formula, const CalcInput &in) {
    try {
        formula(in);
    } catch (const std::runtime_error &e) {
        return e.what();
    }
    return "";
}

TEST(SingleCounterFormula, OneValueOnly) {
    EXPECT_EQ(pfm::calOneCounterValue(input({})), 0.0);
    // Two values give 0.0, neither the first of them nor their sum.
    EXPECT_EQ(pfm::calOneCounterValue(input({1.0, 2.0})), 0.0);
    EXPECT_EQ(pfm::calOneCounterValue(input({7.5})), 7.5);
}

// `inputs` sets the length of the ramp and, by one less and one more, the two wrong counts that
// must be refused.
struct Jd1Family {
    pfm::jd1::FormulaFamily family;
    unsigned inputs;
    double onRamp;  // the value over ramp(inputs); busy time sees acc0 > acc1
};

using J = pfm::jd1::FormulaFamily;
// The values follow from the ramp 2, 3, 4, ...: `Ratio1By3` is 2 / (3 + 4 + 5), `Ratio2By6` is (2
// + 3) / (4 + ... + 9) = 5 / 39, `DifferenceRatio` is (2 - 3) / 4 and `SumOfFourX16` is (2 + 3 + 4
// + 5) * 16. The time-based rows use the interval 14 - 10 = 4: `RateOverTime` divides 2 by it,
// `BusyTime` returns it whole.
const Jd1Family kJd1Families[] = {
    {J::Single, 1, 2.0},
    {J::Scaled8, 1, 16.0},
    {J::Scaled32, 1, 64.0},
    {J::Scaled128, 1, 256.0},
    {J::Scaled16x2, 1, 64.0},
    {J::Scaled16x4, 1, 128.0},
    {J::Scaled8x8, 1, 128.0},
    {J::Scaled32x4, 1, 256.0},
    {J::SumOfTwo, 2, 5.0},
    {J::SumOfFour, 4, 14.0},
    {J::SumOfTwoX32, 2, 160.0},
    {J::SumOfFourX16, 4, 224.0},
    {J::Ratio1By1, 2, 2.0 / 3.0},
    {J::Ratio1By2, 3, 2.0 / 7.0},
    {J::Ratio1By3, 4, 2.0 / 12.0},
    {J::Ratio1By4, 5, 2.0 / 18.0},
    {J::Ratio2By2, 4, 5.0 / 9.0},
    {J::Ratio4By4, 8, 14.0 / 30.0},
    {J::Ratio2By6, 8, 5.0 / 39.0},
    {J::Ratio4By1Quarter, 5, 14.0 / 6.0 * 0.25},
    {J::DifferenceRatio, 3, -0.25},
    {J::RateOverTime, 1, 0.5},
    {J::BusyTime, 2, 4.0},
};

CalcInput jd1Ramp(const Jd1Family &f) {
    CalcInput in = ramp(f.inputs);
    // `ramp` leaves both running totals at 0, which counts as idle and would give 0. Totals of 2
    // and 1 put the starts ahead, so the whole interval of 4 is expected.
    if (f.family == J::BusyTime) {
        in.values[0].accumulated = 2.0;
        in.values[1].accumulated = 1.0;
    }
    return in;
}

TEST(Jd1Formulas, EveryFamilyComputesItsValueAndRefusesAnotherInputCount) {
    for (const Jd1Family &f : kJd1Families) {
        // The assertions share their lines across all rows, so the trace carries the enum value
        // that tells which family failed.
        SCOPED_TRACE(static_cast<int>(f.family));
        pfm::MetricFormula formula = pfm::jd1::formulaOf(f.family);
        // A fatal check, because the next lines call through the pointer.
        ASSERT_NE(formula, nullptr);
        EXPECT_DOUBLE_EQ(formula(jd1Ramp(f)), f.onRamp);
        // One value short or one too many: 0.0 and no throw, even where the values would
        // divide by zero.
        CalcInput shorter = ramp(f.inputs - 1);
        // For a family of one input the shorter list is empty, so a formula has to check the count
        // before it reads its first value.
        CalcInput longer = ramp(f.inputs + 1);
        // The short input gets an interval of no length, the divisor of the time-based rate; the
        // long one gets zero values, the divisors of the ratios. A formula that tested its divisor
        // before its count would throw here.
        shorter.end = shorter.start;
        for (auto &v : longer.values) {
            v.value = 0.0;
        }
        EXPECT_EQ(formula(shorter), 0.0);
        EXPECT_EQ(formula(longer), 0.0);
    }
}

// The guard is strict, applies to negative divisors by magnitude, and is checked on the
// whole divisor.
TEST(Jd1Formulas, DivisionGuard) {
    struct Case {
        J family;
        CalcInput in;
        bool throws;
        // Not read when `throws` is set; those rows just hold 0.
        double value;
    };
    // With 1e-10 refused and 1e-9 accepted (6 / 1e-9 = 6e9), the rows close in on the limit from
    // both sides. In {1, 5, -5} each divisor term is large but their sum is 0, so guarding the
    // terms singly would miss it. A lone 6 for `Ratio1By1` returns 0.0 through the count check.
    // `Ratio4By1Quarter` gives (1 + 2 + 3 + 4) / 5 * 0.25 = 0.5.
    const Case cases[] = {
        {J::Ratio1By1, input({6, 3}), false, 2.0},
        {J::Ratio1By1, input({6, -2}), false, -3.0},
        {J::Ratio1By1, input({6, 1e-10}), true, 0},
        {J::Ratio1By1, input({6, -1e-10}), true, 0},
        {J::Ratio1By1, input({6, 1e-9}), false, 6e9},
        {J::Ratio1By1, input({6}), false, 0.0},
        {J::Ratio1By2, input({1, 5, -5}), true, 0},
        {J::Ratio2By2, input({1, 1, 0, 0}), true, 0},
        {J::Ratio2By6, input({1, 1, 1, -1, 0, 0, 0, 0}), true, 0},
        {J::DifferenceRatio, input({6, 6, 0}), true, 0},
        {J::DifferenceRatio, input({6, 6, 2}), false, 0.0},
        {J::Ratio4By1Quarter, input({1, 2, 3, 4, 5}), false, 0.5},
        {J::Ratio4By1Quarter, input({1, 2, 3, 4, 0}), true, 0},
        {J::RateOverTime, input({32}, 100, 164), false, 0.5},
        {J::RateOverTime, input({32}, 100, 100), true, 0},
    };
    for (const Case &c : cases) {
        pfm::MetricFormula formula = pfm::jd1::formulaOf(c.family);
        if (c.throws) {
            // A formula that does not throw yields "", so this fails both on a missing throw and
            // on a different message.
            EXPECT_EQ(thrownBy(formula, c.in), "Division by zero") << static_cast<int>(c.family);
        } else {
            EXPECT_DOUBLE_EQ(formula(c.in), c.value) << static_cast<int>(c.family);
        }
    }
}

TEST(Jd1Formulas, BusyTimeCountsTheWholeIntervalWhileStartsLeadEnds) {
    pfm::MetricFormula busy = pfm::jd1::formulaOf(J::BusyTime);
    // Both plain values are 0, so the result can come from nothing but the running totals and the
    // interval.
    auto withAcc = [](double started, double ended, uint64_t start, uint64_t end) {
        CalcInput in = input({0, 0}, start, end);
        in.values[0].accumulated = started;
        in.values[1].accumulated = ended;
        return in;
    };
    // Six starts against five ends leave one still running, so the whole 164 - 100 = 64 counts.
    // Equal totals mean idle, and more ends than starts also give 0, not a negative time.
    EXPECT_EQ(busy(withAcc(6, 5, 100, 164)), 64.0);
    EXPECT_EQ(busy(withAcc(5, 5, 100, 164)), 0.0);
    EXPECT_EQ(busy(withAcc(4, 5, 100, 164)), 0.0);
    // An interval of no length is no division: 0 busy cycles, no throw.
    EXPECT_EQ(busy(withAcc(6, 5, 100, 100)), 0.0);
    // The span is formed in 64 bits before it becomes a double.
    EXPECT_EQ(busy(withAcc(6, 5, 0, uint64_t{1} << 40)), static_cast<double>(uint64_t{1} << 40));
}

// Sums run left to right: with 1e16 + 1 rounding back to 1e16, only that order gives 1.
TEST(Jd1Formulas, SumsAddLeftToRight) {
    // Left to right: 1e16 + 1 rounds to 1e16, minus 1e16 is 0, plus 1 is 1. Adding in pairs would
    // give 0, and exact arithmetic 2.
    EXPECT_EQ(pfm::jd1::formulaOf(J::SumOfFour)(input({1e16, 1, -1e16, 1})), 1.0);
    // Numerator and divisor each come to 1 in this order; summed in pairs, the divisor would be 0
    // and the guard would throw.
    EXPECT_EQ(pfm::jd1::formulaOf(J::Ratio4By4)(input({1e16, 1, -1e16, 1, 1e16, 1, -1e16, 1})), 1.0);
    // The divisor 1e16 - 1e16 + 1 is 1 from the left. From the right, -1e16 + 1 rounds back to
    // -1e16 and the sum becomes 0.
    EXPECT_EQ(pfm::jd1::formulaOf(J::Ratio1By3)(input({1, 1e16, -1e16, 1})), 1.0);
}

struct Wb2Family {
    pfm::wb2::FormulaFamily family;
    unsigned inputs;
    double onRamp;
};

using W = pfm::wb2::FormulaFamily;
// On the ramp `NestedDifference` is 2 - (3 - 4) = 3, where (2 - 3) - 4 would be -5.
// `ClampedByteCount` gives (3 + 4) * 16 = 112, which is below 2 * 64 = 128 and so is not clamped.
// `OneMinusRatio128By16` is 1 - 2 * 128 / ((3 + 4) * 16), a negative result that is kept as it is.
const Wb2Family kWb2Families[] = {
    {W::Single, 1, 2.0},
    {W::SumOfTwo, 2, 5.0},
    {W::Difference, 2, -1.0},
    {W::NestedDifference, 3, 3.0},
    {W::Times4, 1, 8.0},
    {W::Times8, 1, 16.0},
    {W::Times32, 1, 64.0},
    {W::Times8Then4, 1, 64.0},
    {W::SumOfTwoX32, 2, 160.0},
    {W::SumOfFourX16, 4, 224.0},
    {W::ClampedByteCount, 3, 112.0},
    {W::Ratio, 2, 2.0 / 3.0},
    {W::RatioOfSums, 4, 5.0 / 9.0},
    {W::OneMinusRatio128By16, 3, 1.0 - 256.0 / 112.0},
    {W::OneMinusRatio128By8, 2, 1.0 - 256.0 / 24.0},
    {W::OneMinusRatio32By32, 2, 1.0 - 64.0 / 96.0},
    {W::OneMinusRatioOfSums, 4, 1.0 - 5.0 / 9.0},
    {W::PerInterval, 1, 0.5},
};

TEST(Wb2Formulas, EveryFamilyComputesItsValueAndRefusesAnotherInputCount) {
    for (const Wb2Family &f : kWb2Families) {
        SCOPED_TRACE(static_cast<int>(f.family));
        pfm::MetricFormula formula = pfm::wb2::formulaOf(f.family);
        ASSERT_NE(formula, nullptr);
        EXPECT_DOUBLE_EQ(formula(ramp(f.inputs)), f.onRamp);
        CalcInput shorter = ramp(f.inputs - 1);
        CalcInput longer = ramp(f.inputs + 1);
        // Only `PerInterval` divides by time, and its short input is an empty list: the count has
        // to be refused before the interval is looked at.
        shorter.end = shorter.start;
        for (auto &v : longer.values) {
            v.value = 0.0;
        }
        EXPECT_EQ(formula(shorter), 0.0);
        EXPECT_EQ(formula(longer), 0.0);
    }
}

TEST(Wb2Formulas, DivisionGuardAndClamp) {
    struct Case {
        W family;
        CalcInput in;
        bool throws;
        double value;
    };
    // The guard sees the divisor after scaling: 1e-10 * 8 = 8e-10 is refused. For the factor 32
    // the input has to be 1e-11, since 1e-10 * 32 = 3.2e-9 would pass. Sums that cancel, such as 2
    // + -2, are refused too. `OneMinusRatio128By16` over {1, 2, 2} is 1 - 128 / 64 = -1.
    const Case cases[] = {
        // mcu_stall_ratio
        {W::Ratio, input({3, 0}), true, 0},
        {W::Ratio, input({3, -6}), false, -0.5},
        {W::Ratio, input({3, 1e-9}), false, 3e9},
        // vdm_ddm_mp_non_empty_percentage
        {W::PerInterval, input({500}, 1000, 2000), false, 0.5},
        {W::PerInterval, input({500}, 1000, 1000), true, 0},
        // total_texel_byte_read: the smaller of 80 and 64; the counted bytes when smaller
        {W::ClampedByteCount, input({1, 2, 3}), false, 64.0},
        {W::ClampedByteCount, input({10, 2, 3}), false, 80.0},
        // tex_read_total_hit_ratio: no clamping of ratios
        {W::OneMinusRatio128By16, input({1, 2, 2}), false, -1.0},
        {W::OneMinusRatio128By16, input({1, 1, -1}), true, 0},
        {W::OneMinusRatio128By8, input({1, 1e-10}), true, 0},
        {W::OneMinusRatio32By32, input({1, 1e-11}), true, 0},
        {W::RatioOfSums, input({1, 1, 2, -2}), true, 0},
        {W::OneMinusRatioOfSums, input({1, 1, 0, 0}), true, 0},
        {W::OneMinusRatioOfSums, input({1, 1, 1, 1}), false, 0.0},
    };
    for (const Case &c : cases) {
        pfm::MetricFormula formula = pfm::wb2::formulaOf(c.family);
        if (c.throws) {
            EXPECT_EQ(thrownBy(formula, c.in), "Division by zero") << static_cast<int>(c.family);
        } else {
            EXPECT_DOUBLE_EQ(formula(c.in), c.value) << static_cast<int>(c.family);
        }
    }
}

// primitive_culled given three values: 0.0 and no throw.
TEST(Wb2Formulas, WrongInputCountIsZero) {
    EXPECT_EQ(pfm::wb2::formulaOf(W::SumOfTwo)(input({1, 2, 3})), 0.0);
    // The second value is 0, so this would throw if the divisor were tested before the count.
    EXPECT_EQ(pfm::wb2::formulaOf(W::Ratio)(input({1, 0, 0})), 0.0);
}

// No wb2 formula reads the running totals.
TEST(Wb2Formulas, RunningTotalsAreIgnored) {
    for (const Wb2Family &f : kWb2Families) {
        CalcInput in = ramp(f.inputs);
        for (auto &v : in.values) {
            // A total this far from the ramp values would shift the result of any formula that
            // read it.
            v.accumulated = 1e6;
        }
        EXPECT_DOUBLE_EQ(pfm::wb2::formulaOf(f.family)(in), f.onRamp) << static_cast<int>(f.family);
    }
}

}  // namespace
