// SPDX-License-Identifier: MIT
/*
 * A Varnel host in a page, on the host library: open the receiver by its
 * serial number, configure its FPGA with the loader library for the rate,
 * open it with the control library, tune, and toggle the 30 MHz low-pass
 * filter in and out again. A failed operation prints its error name, the
 * request it met and that request's libusb status. Copy it as the start of
 * your own host.
 *
 *   varnel_example [SERIAL [RATE [FREQUENCY_HZ]]]   (default: the one receiver, 1536000, 7050000)
 *
 * The host library finds the libraries ($VARNEL_LIBDIR, the build tree, the
 * installed libdir) and binds their requests to its observer, whatever order
 * this program links libusb and it in. Under the virtual receiver:
 *
 *   varnel-sim --stall 5 -- varnel_example VRN-SIM-0001
 */
#include <libusb.h>
#include <stdio.h>
#include <stdlib.h>

#include "varnel_host.h"

/* Says what the failed operation met; gives 1, the exit status. */
static int failed(varnel_host_receiver *rx, const char *what, int error) {
  fprintf(stderr, "%s: %s (%s)", what, varnel_host_error_name(error), varnel_host_strerror(error));
  struct varnel_host_request r;
  if (rx && varnel_host_failed_count(rx) > 0 && varnel_host_failed_request(rx, 0, &r) == 0)
    fprintf(stderr, ": request 0x%02X (wValue 0x%04X) met %s", r.request, r.value,
            libusb_error_name(r.status));
  else if (*varnel_host_error_detail())
    fprintf(stderr, ": %s", varnel_host_error_detail());
  fputc('\n', stderr);
  varnel_host_close(rx);
  return 1;
}

int main(int argc, char **argv) {
  struct varnel_host_choice choice;
  varnel_host_choice_init(&choice);
  if (argc > 1 && argv[1][0]) choice.serial = argv[1];
  struct varnel_host_settings settings;
  varnel_host_settings_init(&settings);
  if (argc > 2) settings.rate = atoi(argv[2]);
  int32_t frequency = argc > 3 ? (int32_t)strtoul(argv[3], NULL, 0) : 7050000;
  settings.timeout_ms = 5000; /* a receiver that does not answer ends the call */

  varnel_host_receiver *rx = NULL;
  int error = varnel_host_open_chosen(&choice, &settings, &rx);
  if (error) return failed(NULL, "opening the receiver", error);
  const struct varnel_host_device *d = varnel_host_receiver_device(rx);
  printf("receiver %04x:%04x serial %s at %s\n", d->vid, d->pid, d->serial ? d->serial : "-",
         d->path);

  int status = 0;
  if ((error = varnel_host_init(rx, NULL, NULL, &status)) != 0) return failed(rx, "init", error);
  printf("\nconfiguration status: %d\n", status);
  int result = 0;
  if ((error = varnel_host_open_hw(rx, &result)) != 0) return failed(rx, "open", error);
  if ((error = varnel_host_tune(rx, frequency, &result)) != 0) return failed(rx, "tune", error);

  const double *level = varnel_host_state_object(rx, "offsetLevel");
  if ((error = varnel_host_set_toggle(rx, VARNEL_HOST_LP30, 1)) != 0)
    return failed(rx, "lp30 on", error);
  printf("\noffsetLevel with the low-pass filter in: %.6f\n", level ? *level : 0.0);
  if ((error = varnel_host_set_toggle(rx, VARNEL_HOST_LP30, 0)) != 0)
    return failed(rx, "lp30 off", error);
  printf("\noffsetLevel: %.6f\n", level ? *level : 0.0);
  varnel_host_close(rx);
  return 0;
}
