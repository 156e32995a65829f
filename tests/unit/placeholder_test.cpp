#include <gtest/gtest.h>

// Keeps the unit-test binary buildable before the first facility tests exist.
TEST(Build, Links) { SUCCEED(); }
