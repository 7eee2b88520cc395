// SPDX-License-Identifier: MIT
// A stand-in driver library (its file name begins as theirs do) that pauses
// in each of the three ways a library may: sleep, usleep and nanosleep.
#define _GNU_SOURCE
#include <time.h>
#include <unistd.h>

__attribute__((visibility("default"))) int varnel_stand_in_pauses(void) {
  const struct timespec half = {0, 500000000};
  int failed = usleep(250000) != 0;
  failed |= nanosleep(&half, NULL) != 0;
  failed |= sleep(2) != 0;
  return failed;
}
