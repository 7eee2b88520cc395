// SPDX-License-Identifier: MIT
// Hardware version as stored in the EEPROM at 0x404C, shared by VRNhwVersion
// and dispatcher command 11.
#pragma once

#include <stdint.h>

namespace varnel {

// whole + tenths x (the single nearest to 0.1), formed in double and rounded
// once to single precision. Both bytes are signed.
float hw_version_from_bytes(unsigned char whole, unsigned char tenths);

}  // namespace varnel
