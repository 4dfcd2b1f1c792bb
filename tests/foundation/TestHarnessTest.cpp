// The shared test main's rule for problem-report boxes: a box that no test
// expected (no TraceSandbox captures it) fails the test that raised it, on any
// thread, instead of only being printed.
#include "foundation/SQATrace.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <thread>

namespace {

// Reports only to the box: the test writes no log file.
class BoxOnly {
public:
    BoxOnly() : FSaved(SQAReportOutputs) { SQAReportOutputs = sqaToBox; }
    ~BoxOnly() { SQAReportOutputs = FSaved; }
    BoxOnly(const BoxOnly&) = delete;
    BoxOnly& operator=(const BoxOnly&) = delete;

private:
    unsigned FSaved;
};

} // namespace

TEST(TestHarness, UnexpectedReportBoxFailsTheTest)
{
    BoxOnly outputs;
    EXPECT_NONFATAL_FAILURE(SQAUnexpected(L"THarness", L"Probe", L"", L"no test expects this box"),
                            "unexpected message box");
    EXPECT_NONFATAL_FAILURE_ON_ALL_THREADS(
        {
            std::thread t([] { SQAUnimplemented(L"THarness", L"Worker", L"", L"nor this one"); });
            t.join();
        },
        "unexpected message box");
}
