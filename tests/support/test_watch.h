// A test that hangs names itself. With VELOSTRIN_TEST_PROGRESS set to a file
// name, every test's start and end are written to that file and flushed at
// once (the file survives a kill of the whole run). With
// VELOSTRIN_TEST_CASE_TIMEOUT set to a number of seconds, a test that runs
// longer ends the program: its name goes to the file and to the error
// output, and the program exits with a failure well before the run's own
// timeout would kill it without a word. The program's start before its
// first test, the time between two tests (suite setups and teardowns) and
// the program's end after its last test are held to the same time.
#pragma once

#include <gtest/gtest.h>

namespace velostrin::test {

// Appends the listener to the test framework's listeners (after
// InitGoogleTest) when either variable is set.
void watchTestsFromEnvironment();

}  // namespace velostrin::test
