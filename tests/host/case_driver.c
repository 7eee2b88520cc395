// SPDX-License-Identifier: MIT
/*
 * The C API's front end for the table of cases (front_end_cases.json): runs
 * one operation on the receiver chosen and writes its answer as one JSON line
 * "answer {...}" on standard error (the libraries print on standard output).
 *
 *   case_driver list|open|tune|init_open|info [--serial S] [--path P]
 *               [--bus N --address N] [--device VID:PID] [--timeout MS]
 */
#include <libusb.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "varnel_host.h"

// Builds the line piece by piece. serials may be null when n is 0, and info must already be JSON
// text, as it goes in without quotes.
static void answer(varnel_host_receiver *rx, int error, const char *const *serials, size_t n,
                   const char *info) {
  fprintf(stderr, "answer {\"error\": \"%s\", \"serials\": [", varnel_host_error_name(error));
  for (size_t i = 0; i < n; ++i) fprintf(stderr, "%s\"%s\"", i ? ", " : "", serials[i]);
  fprintf(stderr, "]");
  struct varnel_host_request r;
  // "met" names the libusb status of failed request 0, and is left out when there is no receiver
  // or nothing failed.
  if (rx && varnel_host_failed_count(rx) > 0 && varnel_host_failed_request(rx, 0, &r) == 0)
    fprintf(stderr, ", \"met\": \"%s\"", libusb_error_name(r.status));
  fprintf(stderr, "%s%s}\n", info ? ", \"info\": " : "", info ? info : "");
}

int main(int argc, char **argv) {
  if (argc < 2) return 2;
  const char *operation = argv[1];
  struct varnel_host_choice choice;
  varnel_host_choice_init(&choice);
  struct varnel_host_settings settings;
  varnel_host_settings_init(&settings);
  settings.timeout_ms = 5000;
  // Options come in pairs: with argc 5, i stops after 2, so a last word without its value is
  // ignored.
  for (int i = 2; i + 1 < argc; i += 2) {
    if (!strcmp(argv[i], "--serial")) choice.serial = argv[i + 1];
    if (!strcmp(argv[i], "--path")) choice.path = argv[i + 1];
    if (!strcmp(argv[i], "--bus")) choice.bus = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--address")) choice.address = atoi(argv[i + 1]);
    if (!strcmp(argv[i], "--device") && varnel_host_choice_set_ids(&choice, argv[i + 1])) return 2;
    if (!strcmp(argv[i], "--timeout")) settings.timeout_ms = (unsigned)atoi(argv[i + 1]);
  }

  if (!strcmp(operation, "list")) {
    varnel_host_list *list = NULL;
    int error = varnel_host_find(&choice, 1, &list);
    const char *serials[16];
    size_t n = 0;
    // The error is tested first, so a failed find never reaches the list; the bound of 16 is the
    // size of serials.
    for (; !error && n < varnel_host_list_count(list) && n < 16; ++n) {
      const char *serial = varnel_host_list_device(list, n)->serial;
      serials[n] = serial ? serial : "";
    }
    // The serials still point into the list's devices, so the answer is written before the list is
    // freed.
    answer(NULL, error, serials, n, NULL);
    varnel_host_list_free(list);
    // Exit status 0 even after an error, which travels in the answer; 2 means bad arguments and no
    // answer line.
    return 0;
  }

  varnel_host_receiver *rx = NULL;
  int error = varnel_host_open_chosen(&choice, &settings, &rx);
  const char *serial = rx ? varnel_host_receiver_device(rx)->serial : NULL;
  int result = 0, status = 0;
  // Each step runs only while error is 0, so the first failure is the one reported; "open" matches
  // no step and answers with the opening's own result.
  if (!error && !strcmp(operation, "tune")) error = varnel_host_tune(rx, 7050000, &result);
  if (!error && !strcmp(operation, "init_open")) {
    error = varnel_host_init(rx, NULL, NULL, &status);
    if (!error) error = varnel_host_open_hw(rx, &result);
  }
  varnel_host_info *info = NULL;
  if (!error && !strcmp(operation, "info")) error = varnel_host_read_info(rx, &info);
  // Written before the frees below, since it reads the failed requests from rx and the serial from
  // its device.
  answer(rx, error, serial ? &serial : NULL, serial ? 1 : 0,
         info ? varnel_host_info_json(info) : NULL);
  varnel_host_info_free(info);
  varnel_host_close(rx);
  return 0;
}
