// principal.cpp -- the test programs' main on Windows. ACE's object manager
// is not static there: it lives in the main that ACE's own macro wraps, and
// without it ACE's process-wide locks (the one an append-mode open takes,
// for one) do not exist.
#include <ace/OS_main.h>

#include <gtest/gtest.h>

int ACE_TMAIN(int argc, ACE_TCHAR* argv[]) {
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
