# SPDX-License-Identifier: MIT
"""What the package knows of the libraries and the receiver: every function
and state-block object the libraries export, with the ctypes types of its C
declaration and the Python type each object reads as; the Cmd_ExtIO commands
(number, buffer size, reply meaning); the front end's elements and code bits;
the EEPROM's address map and how its values decode; the output rates; the
build's default USB IDs and udev rule (generated from the public headers,
the libraries' lists of operations and state objects, protocol/ and usbcap/
by the tables program, tables/; do not edit)."""
from ctypes import (POINTER, c_double, c_float, c_int, c_int16, c_int32,
                    c_uint8, c_uint16, c_uint32, c_void_p)
from typing import List

# The control library's operations: name -> (restype, argtypes).
CONTROL_FUNCTIONS = {
    "RecvDatatoControlEndpoint": (c_int, [c_void_p, c_uint8, c_uint16, c_uint16, POINTER(c_uint8), c_uint16, POINTER(c_uint8)]),
    "OpenHW": (c_int, [c_void_p, c_int32]),
    "VRNhwVersion": (c_float, [c_void_p]),
    "USBfwVersion": (c_float, [c_void_p]),
    "SetHWLO": (c_int, [c_void_p, POINTER(c_int32)]),
    "TuningXil": (c_int, [c_void_p, c_uint32]),
    "EEPROMread": (c_int, [c_void_p, POINTER(c_uint8), c_uint16, c_uint16, POINTER(c_uint8)]),
    "ReadEEPROMLevelOffset": (c_int, [c_void_p, POINTER(c_double), c_uint16, c_uint16]),
    "ReadEEPROMallOffsetLevels": (None, [c_void_p, c_int32]),
    "GetEEPROM_LOoffset": (c_int, [c_void_p]),
    "InitRefOffsetLevel": (c_float, [c_int32]),
    "ConfigureADS4142_45": (c_int, [c_void_p]),
    "WriteRegADS4142_45": (c_int, [c_void_p, c_uint16, c_uint16]),
    "ReadRegADS4142_45": (c_int, [c_void_p, c_uint16, POINTER(c_uint8)]),
    "WriteADCregister": (c_int, [c_void_p, c_uint16, c_uint8]),
    "ReadADCregister": (c_int, [c_void_p, c_uint16, POINTER(c_uint8)]),
    "HardwareManage": (c_int, [c_void_p, c_int32, c_int32]),
    "CompensateLevel": (c_double, [c_int32]),
    "SetExtIOfilters": (c_int, [c_void_p, c_int32]),
    "InitExtIO": (c_int, [c_void_p]),
    "DefaultFrontEndConfiguration": (c_int, [c_void_p]),
    "Cmd_ExtIO": (c_int, [c_void_p, c_int32, c_void_p, c_int32]),
    "set_en_ext_io_LP30": (None, [c_void_p, POINTER(c_int32)]),
    "set_en_ext_io_ATT20": (None, [c_void_p, POINTER(c_int32)]),
    "set_en_ext_io_SWAPIQ": (None, [c_void_p, POINTER(c_int32)]),
    "StartFIFO": (c_int, [c_void_p]),
    "StopFIFO": (c_int, [c_void_p]),
    "InitializeFIFO": (c_int, [c_void_p]),
}

# Each loader library's operations: name -> (restype, argtypes).
LOADER_FUNCTIONS = {
    "varnel_hw_init": (c_int, [c_void_p]),
    "FreeLibUsbDevice": (None, [c_void_p]),
}

# The control library's state block, in the order of its header: name -> type.
STATE_OBJECTS = {
    "hwVersion": c_float,
    "fwUSBversion": c_float,
    "IsOpenedHw": c_int32,
    "UsbStatus": c_int32,
    "freqSamplingXil": c_uint32,
    "freqSamplingXiloffset": c_int32,
    "freqSamplingXilcorr": c_uint32,
    "uSampleFrequencyCorr": c_uint32,
    "tuningWord": c_uint32,
    "tuningWordHex": c_uint32,
    "tuningWordTmp": c_uint32,
    "cntTune": c_uint8,
    "idxTune": c_uint8,
    "twLS": c_uint16,
    "twMS": c_uint16,
    "globalOffsetLevel_dB": c_double,
    "refOffsetLevel_dB": c_double,
    "lp30MOffsetLevel_dB": c_double,
    "attenOffsetLevel_dB": c_double,
    "offsetLevel": c_double,
    "hwConfigurationCode": c_uint8,
    "filter_code": c_int16,
    "swapIQchannels": c_int32,
    "index_code": c_uint8 * 8,
    "index_code_n": c_uint8 * 8,
    "indexADS4142_45": c_uint8 * 15,
    "registerADS4142_45": c_uint8 * 15,
    "RegAddrVect": c_uint8 * 6,
    "RegValueVect": c_uint8 * 6,
    "enableLOoffset": c_int32,
    "NormFactor": c_float,
    "hwStatusFlags": c_uint8,
    "RunUsbIoFlag": c_int32,
    "nEndpoint": c_int32,
    "nTimeout": c_int32,
    "max_packet_size": c_int32,
    "BytesRead": c_int32,
    "m_recv_samples_per_packet": c_int32,
    "m_nSamplesReceived": c_int32,
    "m_nOverflows": c_int32,
    "m_bRunning": c_int32,
    "m_nBufferSize": c_int32,
    "m_nBufferStart": c_int32,
    "m_nBufferItems": c_int32,
    "m_pUSBBuffer": POINTER(c_uint8),
    "m_bBuffering": c_int32,
    "m_nReadLength": c_int32,
    "m_nBufferMultiplier": c_int32,
    "m_bUseBuffer": c_int32,
    "m_fBufferLevel": c_float,
    "m_nReadPacketCount": c_int32,
    "m_nBufferOverflowCount": c_int32,
    "m_nBufferUnderrunCount": c_int32,
    "m_verbose": c_int32,
    "devs": POINTER(c_void_p),
    "dev_handle": c_void_p,
    "ctx": c_void_p,
}


class StateTypes:
    """The Python type each state-block object reads as, in the header's
    order: a float for the floating ones, an int for the integers and the
    pointers (an address), a list of ints for the arrays."""

    __slots__ = ()
    hwVersion: float
    fwUSBversion: float
    IsOpenedHw: int
    UsbStatus: int
    freqSamplingXil: int
    freqSamplingXiloffset: int
    freqSamplingXilcorr: int
    uSampleFrequencyCorr: int
    tuningWord: int
    tuningWordHex: int
    tuningWordTmp: int
    cntTune: int
    idxTune: int
    twLS: int
    twMS: int
    globalOffsetLevel_dB: float
    refOffsetLevel_dB: float
    lp30MOffsetLevel_dB: float
    attenOffsetLevel_dB: float
    offsetLevel: float
    hwConfigurationCode: int
    filter_code: int
    swapIQchannels: int
    index_code: List[int]
    index_code_n: List[int]
    indexADS4142_45: List[int]
    registerADS4142_45: List[int]
    RegAddrVect: List[int]
    RegValueVect: List[int]
    enableLOoffset: int
    NormFactor: float
    hwStatusFlags: int
    RunUsbIoFlag: int
    nEndpoint: int
    nTimeout: int
    max_packet_size: int
    BytesRead: int
    m_recv_samples_per_packet: int
    m_nSamplesReceived: int
    m_nOverflows: int
    m_bRunning: int
    m_nBufferSize: int
    m_nBufferStart: int
    m_nBufferItems: int
    m_pUSBBuffer: int
    m_bBuffering: int
    m_nReadLength: int
    m_nBufferMultiplier: int
    m_bUseBuffer: int
    m_fBufferLevel: float
    m_nReadPacketCount: int
    m_nBufferOverflowCount: int
    m_nBufferUnderrunCount: int
    m_verbose: int
    devs: int
    dev_handle: int
    ctx: int


# Bytes of the buffer each Cmd_ExtIO command reads or writes (0: none).
COMMAND_SIZES = {
    3: 4,
    6: 1,
    7: 1,
    9: 32,
    11: 2,
    27: 4,
    37: 4,
    38: 4,
    39: 4,
    48: 1,
    51: 0,
    52: 2,
    55: 1,
    56: 4,
}

# Cmd_ExtIO's command numbers: name -> number.
COMMAND_NUMBERS = {
    "UsbStatus": 3,
    "LowPass": 6,
    "Atten": 7,
    "EepromBlock": 9,
    "HwVersion": 11,
    "EepromWord": 27,
    "GlobalLevel": 37,
    "LowPassLevel": 38,
    "AttenLevel": 39,
    "FilterCode": 48,
    "AdcConfigure": 51,
    "AdcWrite": 52,
    "SwapIq": 55,
    "SamplingClock": 56,
}

# What each command's buffer holds after the call: number -> meaning.
COMMAND_REPLIES = {
    3: "status_word",
    6: "front_end_state",
    7: "front_end_state",
    9: "eeprom_block",
    11: "hw_version",
    27: "eeprom_word",
    37: "level_db",
    38: "level_db",
    39: "level_db",
    48: "filter_code",
    51: "none",
    52: "adc_register",
    55: "iq_swap",
    56: "sampling_clock_hz",
}

# Front-end elements (wIndex of the front-end request): name -> element.
FRONT_END_ELEMENTS = {
    "LowPass30M": 2,
    "Atten20dB": 3,
}

# Front-end configuration code bits (hwConfigurationCode): name -> bit.
FRONT_END_CODES = {
    "Opened": 128,
    "LowPassIn": 1,
    "AttenIn": 2,
}

# The EEPROM's address map (wValue of the EEPROM read): name -> address;
# the ...Bytes entries count bytes.
EEPROM_MAP = {
    "Block": 0x4000,
    "Word": 0x4020,
    "ClockOffset": 0x4024,
    "GlobalLevel": 0x4028,
    "LowPassLevel": 0x402C,
    "AttenLevel": 0x4030,
    "HwVersion": 0x404C,
    "Bytes": 80,
    "BlockBytes": 32,
    "WordBytes": 4,
    "ValueBytes": 4,
}

# How each EEPROM value decodes (struct format, the receiver's little-endian).
EEPROM_FORMATS = {
    "ClockOffset": "<i",
    "GlobalLevel": "<f",
    "LowPassLevel": "<f",
    "AttenLevel": "<f",
    "HwVersion": "<bb",
}

# The calibration levels: (name in the map, command that reads it again, name).
EEPROM_LEVELS = [
    ("GlobalLevel", 37, "global level"),
    ("LowPassLevel", 38, "low-pass level"),
    ("AttenLevel", 39, "attenuator level"),
]

# The output rates (one loader library each, and OpenHW's rate), and the default.
OUTPUT_RATES = (1536000, 768000)
DEFAULT_RATE = 1536000

# The receiver's USB IDs and udev rule name a build takes unless told others.
DEFAULT_USB_VID = 0x1209
DEFAULT_USB_PID = 0x0001
DEFAULT_UDEV_RULE_NAME = "60-varnel.rules"
