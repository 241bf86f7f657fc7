// Test helper: a fixture that counts the assertion reports raised during each test, for tests of
// code that must report (not crash on) a misuse.
#pragma once

#include <gtest/gtest.h>

#include "COMMON/BM_UTIL/bmassert.h"

inline int gReports = 0;

class AssertionCountTest : public ::testing::Test {
protected:
    void SetUp() override {
        gReports = 0;
        SetAssertionObserver([](const BmString&) { ++gReports; });
    }
    void TearDown() override { SetAssertionObserver(nullptr); }
};
