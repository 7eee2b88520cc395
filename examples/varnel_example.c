// SPDX-License-Identifier: MIT
/*
 * A Varnel host in a page: open the receiver by VID:PID, configure its FPGA
 * with the loader library for the rate, open it with the control library,
 * tune, toggle the 30 MHz low-pass filter and read the level compensation
 * factor. Copy it as the start of your own host.
 *
 *   varnel_example [VID:PID [RATE [FREQUENCY_HZ]]]      (default 1209:0001 1536000 7050000)
 *
 * The loader library is looked for in $VARNEL_LIBDIR, else in the build tree,
 * else by the dynamic loader's usual search.
 */
#include <dlfcn.h>
#include <libusb.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>

#include "varnel_hw_ctrl.h"

#ifndef VARNEL_LOADER_DIR
#define VARNEL_LOADER_DIR "."
#endif

typedef int (*hw_init_fn)(libusb_device_handle *);

static void *load_loader(int rate) {
  char path[4096];
  const char *dir = getenv("VARNEL_LIBDIR");
  snprintf(path, sizeof path, "%s/libvarnel_hw_init_%d.so.1.0", dir ? dir : VARNEL_LOADER_DIR,
           rate);
  void *lib = dlopen(path, RTLD_NOW);
  if (!lib) {
    snprintf(path, sizeof path, "libvarnel_hw_init_%d.so.1.0", rate);
    lib = dlopen(path, RTLD_NOW);
  }
  if (!lib) fprintf(stderr, "cannot load the loader library: %s\n", dlerror());
  return lib;
}

int main(int argc, char **argv) {
  unsigned vid = 0x1209, pid = 0x0001;
  int rate = argc > 2 ? atoi(argv[2]) : 1536000;
  int32_t frequency = argc > 3 ? (int32_t)strtoul(argv[3], NULL, 0) : 7050000;
  if (argc > 1 && sscanf(argv[1], "%x:%x", &vid, &pid) != 2) {
    fprintf(stderr, "usage: %s [VID:PID [RATE [FREQUENCY_HZ]]]\n", argv[0]);
    return 2;
  }

  libusb_context *usb = NULL;
  int r = libusb_init(&usb);
  if (r < 0) {
    fprintf(stderr, "libusb_init: %s\n", libusb_error_name(r));
    return 1;
  }
  libusb_device_handle *handle = libusb_open_device_with_vid_pid(usb, vid, pid);
  if (!handle) {
    fprintf(stderr, "no receiver %04x:%04x (permissions? plugged in?)\n", vid, pid);
    libusb_exit(usb);
    return 1;
  }

  void *loader = load_loader(rate);
  hw_init_fn hw_init = loader ? (hw_init_fn)dlsym(loader, "varnel_hw_init") : NULL;
  if (!hw_init) {
    libusb_close(handle);
    libusb_exit(usb);
    return 1;
  }
  int status = hw_init(handle);
  printf("\nconfiguration status: %d", status);
  if (status == 0) {
    printf("\n");
    libusb_close(handle);
    libusb_exit(usb);
    return 1;
  }

  OpenHW(handle, rate);
  SetHWLO(handle, &frequency);

  int32_t lp30 = 0; /* the toggle flips it to 1: filter in */
  set_en_ext_io_LP30(handle, &lp30);
  printf("\noffsetLevel with the low-pass filter in: %.6f (%.2f dB)", offsetLevel,
         20.0 * log10(offsetLevel));
  set_en_ext_io_LP30(handle, &lp30); /* and out again */
  printf("\noffsetLevel: %.6f (%.2f dB)\n", offsetLevel, 20.0 * log10(offsetLevel));

  libusb_close(handle);
  libusb_exit(usb);
  dlclose(loader);
  return 0;
}
