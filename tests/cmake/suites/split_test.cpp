// The processes that CTest runs this executable in (tests/cmake/suites/
// CMakeLists.txt): suites that share a process as a group, which closes once
// it holds 32 tests or more, so that the suites after it share the next one;
// a suite whose tests each keep one, a suite split between the two, a
// parameterised suite whose tests keep one each, and one dealt to two
// processes.  Every test checks that its process runs exactly the tests it
// should run with.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

namespace {

// The tests that this process runs, by their full names.
std::set<std::string> runHere() {
    std::set<std::string> names;
    const ::testing::UnitTest &unit = *::testing::UnitTest::GetInstance();
    for (int i = 0; i < unit.total_test_suite_count(); ++i) {
        const ::testing::TestSuite &suite = *unit.GetTestSuite(i);
        for (int j = 0; j < suite.total_test_count(); ++j) {
            const ::testing::TestInfo &test = *suite.GetTestInfo(j);
            if (test.should_run()) names.insert(std::string(suite.name()) + "." + test.name());
        }
    }
    return names;
}

void expectRunWith(const std::set<std::string> &expected) {
    if (std::getenv("QZ_SPLIT_CHECK") == nullptr) GTEST_SKIP() << "run by CTest only";
    EXPECT_EQ(runHere(), expected);
}

std::string self() {
    const ::testing::TestInfo &test = *::testing::UnitTest::GetInstance()->current_test_info();
    return std::string(test.test_suite_name()) + "." + test.name();
}

// The first group, in the order of the listing (the plain suites, then the
// parameterised ones): Together, the rest of Mixed and the 30 rows of
// Filled/Rows, 35 tests, after which the group closes.
std::set<std::string> firstGroup() {
    std::set<std::string> names = {"Together.First", "Together.Second", "Together.Third", "Mixed.First",
                                   "Mixed.Second"};
    for (int row = 0; row < 30; ++row) names.insert("Filled/Many.FillTheFirstGroup/" + std::to_string(row));
    return names;
}

TEST(Together, First) { expectRunWith(firstGroup()); }
TEST(Together, Second) { expectRunWith(firstGroup()); }
TEST(Together, Third) { expectRunWith(firstGroup()); }

TEST(Alone, First) { expectRunWith({self()}); }
TEST(Alone, Second) { expectRunWith({self()}); }

TEST(Mixed, First) { expectRunWith(firstGroup()); }
TEST(Mixed, OnItsOwn) { expectRunWith({self()}); }
TEST(Mixed, Second) { expectRunWith(firstGroup()); }

class Param : public ::testing::TestWithParam<int> {};

TEST_P(Param, RunsAlone) { expectRunWith({self()}); }

INSTANTIATE_TEST_SUITE_P(Shard, Param, ::testing::Range(0, 3));

// A suite dealt to two processes (SPLIT): the first runs the rows 0, 2 and
// 4, the second the rows 1 and 3.
class Rows : public ::testing::TestWithParam<int> {};

TEST_P(Rows, ShareAProcessWithEveryOtherRow) {
    std::set<std::string> expected;
    for (int row = GetParam() % 2; row < 5; row += 2)
        expected.insert("Dealt/Rows.ShareAProcessWithEveryOtherRow/" + std::to_string(row));
    expectRunWith(expected);
}

INSTANTIATE_TEST_SUITE_P(Dealt, Rows, ::testing::Range(0, 5));

class Many : public ::testing::TestWithParam<int> {};

TEST_P(Many, FillTheFirstGroup) { expectRunWith(firstGroup()); }

INSTANTIATE_TEST_SUITE_P(Filled, Many, ::testing::Range(0, 30));

// The suite after the group that closed: the next group, alone.
class Later : public ::testing::TestWithParam<int> {};

TEST_P(Later, StartTheNextGroup) {
    expectRunWith({"Next/Later.StartTheNextGroup/0", "Next/Later.StartTheNextGroup/1"});
}

INSTANTIATE_TEST_SUITE_P(Next, Later, ::testing::Range(0, 2));

}  // namespace
