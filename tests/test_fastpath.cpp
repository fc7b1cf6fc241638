#include <gtest/gtest.h>
TEST(FastPath, Placeholder) {}
