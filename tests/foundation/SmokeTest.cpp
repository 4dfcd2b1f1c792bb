/*
 * Checks that the test program starts and can call Windows.
 */
#include <gtest/gtest.h>
#include <windows.h>

TEST(Smoke, RunsUnderWindows) { EXPECT_NE(GetModuleHandleW(nullptr), nullptr); }
