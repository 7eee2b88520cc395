// SPDX-License-Identifier: MIT
// The receiver state block: every object the host can see, defined with the
// type its header declaration gives it and the initial value of its list
// entry. A list entry the header does not declare does not compile.
#include "state_objects.hpp"
#include "varnel_hw_ctrl.h"

extern "C" {

#define VARNEL_DEFINE(name, ...) decltype(::name) name = {__VA_ARGS__};
VARNEL_STATE_OBJECTS(VARNEL_DEFINE)
#undef VARNEL_DEFINE

}  // extern "C"
