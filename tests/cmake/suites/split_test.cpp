// The processes that CTest runs this executable in (tests/cmake/suites/
// CMakeLists.txt): a suite whose tests all share a process, a suite whose
// tests each keep one, a suite split between the two, a parameterised suite
// whose tests keep one each, and one dealt to two processes.  Every test
// checks that its process runs exactly the tests it should run with.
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

const std::set<std::string> kTogether = {"Together.First", "Together.Second", "Together.Third"};

TEST(Together, First) { expectRunWith(kTogether); }
TEST(Together, Second) { expectRunWith(kTogether); }
TEST(Together, Third) { expectRunWith(kTogether); }

TEST(Alone, First) { expectRunWith({self()}); }
TEST(Alone, Second) { expectRunWith({self()}); }

const std::set<std::string> kMixedRest = {"Mixed.First", "Mixed.Second"};

TEST(Mixed, First) { expectRunWith(kMixedRest); }
TEST(Mixed, OnItsOwn) { expectRunWith({self()}); }
TEST(Mixed, Second) { expectRunWith(kMixedRest); }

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

}  // namespace
