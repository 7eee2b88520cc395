// SPDX-License-Identifier: MIT
// The control library's operations as one list, in the order of its public
// header, which declares each one. The export list (exports.map) and the
// Python package's declarations are made from it by the tables program
// (tables/), which takes each operation's types from its declaration.
#pragma once

// clang-format off
#define VARNEL_OPERATIONS(X) \
  X(RecvDatatoControlEndpoint) \
  X(OpenHW) \
  X(VRNhwVersion) \
  X(USBfwVersion) \
  X(SetHWLO) \
  X(TuningXil) \
  X(EEPROMread) \
  X(ReadEEPROMLevelOffset) \
  X(ReadEEPROMallOffsetLevels) \
  X(GetEEPROM_LOoffset) \
  X(InitRefOffsetLevel) \
  X(ConfigureADS4142_45) \
  X(WriteRegADS4142_45) \
  X(ReadRegADS4142_45) \
  X(WriteADCregister) \
  X(ReadADCregister) \
  X(HardwareManage) \
  X(CompensateLevel) \
  X(SetExtIOfilters) \
  X(InitExtIO) \
  X(DefaultFrontEndConfiguration) \
  X(Cmd_ExtIO) \
  X(set_en_ext_io_LP30) \
  X(set_en_ext_io_ATT20) \
  X(set_en_ext_io_SWAPIQ) \
  X(StartFIFO) \
  X(StopFIFO) \
  X(InitializeFIFO)
// clang-format on
