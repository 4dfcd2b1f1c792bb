// Shared main of the test executables.
#include <gtest/gtest.h>
#include <windows.h>

#include "foundation/SQATrace.h"

#include <cstdio>

namespace {

// A report box that no test expected (a test that expects boxes captures them
// with a TraceSandbox): it fails the running test, and must not wait for a click
// under Xvfb.
int UnexpectedBox(const std::wstring& Text, const std::wstring& Caption, unsigned)
{
    fwprintf(stderr, L"[message box] %ls: %ls\n", Caption.c_str(), Text.c_str());
    ADD_FAILURE() << "unexpected message box \"" << testing::PrintToString(Caption) << "\": "
                  << testing::PrintToString(Text);
    return IDOK;
}

} // namespace

int main(int argc, char** argv)
{
    // No error boxes from the system: a failing test must end, not wait for a click.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
    SQASetMessageBox(UnexpectedBox);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
