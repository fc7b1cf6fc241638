// child_killed_gtest.cpp - in the suite's test programs, a run of the built
// program killed for time fails the running test with what was run and the
// limit it met, instead of leaving only a status of -2 to read.
#include <gtest/gtest.h>

#include "test_support.h"

void report_child_killed(const std::string& what) { ADD_FAILURE() << what; }
