// SPDX-License-Identifier: MIT
// The one source of the test trees' shared precompiled header.
