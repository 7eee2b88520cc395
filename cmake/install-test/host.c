// SPDX-License-Identifier: MIT
/* A host built against an installed Varnel: links the control library as a
 * host does (libusb and libm its own), loads a loader library with dlopen
 * (from LIBDIR, or by its bare file name as the dynamic loader finds it), and
 * checks what it sees. Needs no receiver: only calls that send nothing. */
#include <dlfcn.h>
#include <stdio.h>
#include <string.h>

#include "varnel_hw_ctrl.h"
#include "varnel_hw_init.h"

int main(int argc, char **argv) {
  if (argc > 2) {
    fprintf(stderr, "usage: host [LIBDIR]\n");
    return 2;
  }
  int bad = 0;
  /* State block objects resolve to the library's initial values. */
  if (RegAddrVect[0] != 0x25 || RegValueVect[4] != 0xFC || IsOpenedHw != 0) {
    fprintf(stderr, "state block: unexpected initial values\n");
    bad = 1;
  }
  /* pow comes from the host's libm: 20 dB in all is a factor of 10. */
  globalOffsetLevel_dB = 20.0;
  if (CompensateLevel(0x80) != 10.0) {
    fprintf(stderr, "CompensateLevel(0x80) at 20 dB is %f, expected 10\n", CompensateLevel(0x80));
    bad = 1;
  }
  char path[4096];
  if (argc == 2)
    snprintf(path, sizeof path, "%s/libvarnel_hw_init_1536000.so.1.0", argv[1]);
  else
    snprintf(path, sizeof path, "libvarnel_hw_init_1536000.so.1.0");
  void *loader = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!loader) {
    fprintf(stderr, "%s\n", dlerror());
    return 1;
  }
  const unsigned char *image = (const unsigned char *)dlsym(loader, "XilData");
  const unsigned char start[8] = {0xFF, 0xFF, 0xFF, 0xFF, 0x55, 0x99, 0xAA, 0x66};
  if (!image || memcmp(image, start, sizeof start) != 0 || !dlsym(loader, "varnel_hw_init")) {
    fprintf(stderr, "%s: no image in stored form or no varnel_hw_init\n", path);
    bad = 1;
  }
  printf("host: state block, CompensateLevel and the loader as installed: %s\n",
         bad ? "FAIL" : "ok");
  return bad;
}
