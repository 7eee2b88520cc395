-- The Varnel receiver's vendor requests on endpoint 0, for Wireshark and
-- tshark 4.0. The build puts the receiver's catalogue (the table `catalogue`)
-- above this code and installs both as one file, varnel.lua.
--
-- The dissector adds its tree beside the USB dissector's, never in place of
-- it: it runs after every frame (a postdissector) and reads the usbmon
-- record itself, so usb.setup.bRequest, usb.setup.wValue and the rest stay
-- as Wireshark shows them without it, and so that tshark -2's first pass,
-- which builds no tree and so has no fields to read, still sees every
-- request, reply and device descriptor.
--
-- Which traffic is the receiver's: control transfers on endpoint 0 only (bulk
-- and interrupt data are samples, not requests), of
--  * a device whose device descriptor is in the capture with the receiver's
--    IDs;
--  * else a device whose vendor requests fit the catalogue: code, direction
--    and EEPROM addresses (a heuristic; a device with a descriptor naming
--    other IDs is never taken, with -2 also where the descriptor comes after
--    the requests);
--  * or any device through Decode As (usb.device, usb.product).
-- A reply is decoded with the request it answers. A reply that never came
-- is seen only once the whole capture has been read (tshark -2, or the GUI).

-- Which copy this is: the build's version and a digest of the file, shown in
-- each frame's tree, so a capture read with an older copy installed says so.
local version = "@PROJECT_VERSION@"
local source = debug.getinfo(1, "S").source:gsub("^@", "")

-- FNV-1a over the file's bytes, in 32-bit steps a double holds exactly.
local function digest_of(path)
  local file = io.open(path, "rb")
  if not file then return "unknown" end
  local bytes = file:read("*a")
  file:close()
  local hash = 2166136261
  for i = 1, #bytes do
    hash = bit32.bxor(hash, bytes:byte(i))
    hash = (hash * 403 + bit32.lshift(hash, 24)) % 4294967296
  end
  return string.format("%08x", hash)
end

local identity = { version = version, digest = digest_of(source), file = source }
local function describe(copy)
  return string.format("%s (%s, build %s)", copy.file, copy.version, copy.digest)
end

-- Loaded twice (installed, and again with -X lua_script:), the first copy
-- serves: a second Proto of the same name would be an error. The same file
-- twice is no news; two different copies are, since the second one's names
-- and fields would silently not be the ones shown. The copies meet in
-- package.loaded, the one table every script shares.
local registry_key = "varnel.dissector"
local earlier = package.loaded[registry_key]
if type(earlier) == "table" then
  if earlier.digest ~= identity.digest then
    report_failure(string.format(
      "varnel.lua: %s is not used: %s, loaded first, dissects the receiver; remove the older one",
      describe(identity), describe(earlier)))
  end
  return
end
local loaded, prior = pcall(Dissector.get, "varnel")
if loaded and prior then
  report_failure(string.format(
    "varnel.lua: %s is not used: an older varnel.lua without a version, loaded first from a "
    .. "plugin folder (tshark -G folders), dissects the receiver; remove it", describe(identity)))
  return
end
package.loaded[registry_key] = identity

local varnel = Proto("varnel", "Varnel receiver")

local requests = catalogue.requests
local request_names = {}
for code, request in pairs(requests) do request_names[code] = request.name end
local element_names = {}
for number, element in pairs(catalogue.elements) do element_names[number] = element.name end
local image = catalogue.image
local image_chunks = math.ceil(image.size / image.chunk)
-- A write of one byte is the closing byte only while no chunk of the image is that short.
assert(image.size % image.chunk ~= 1 and image.chunk > 1, "an image chunk of one byte")

local f = {
  dissector = ProtoField.string("varnel.dissector", "Dissector"),
  request = ProtoField.uint8("varnel.request", "Request", base.HEX, request_names),
  reply_to = ProtoField.framenum("varnel.reply_to", "Reply to the request in", base.NONE,
                                 frametype.REQUEST),
  reply_in = ProtoField.framenum("varnel.reply_in", "Reply in", base.NONE, frametype.RESPONSE),
  reply = ProtoField.bytes("varnel.reply", "Reply"),
  reply_byte = ProtoField.uint8("varnel.reply_byte", "Reply byte", base.HEX),
  config_chunk = ProtoField.uint32("varnel.config.chunk", "Chunk", base.DEC),
  config_chunks = ProtoField.uint32("varnel.config.chunks", "Chunks of the image", base.DEC),
  config_offset = ProtoField.uint32("varnel.config.offset", "Image offset", base.DEC),
  config_unknown = ProtoField.string("varnel.config.position", "Chunk number and offset"),
  config_length = ProtoField.uint16("varnel.config.length", "Chunk length", base.DEC),
  config_data = ProtoField.bytes("varnel.config.data", "Image bytes"),
  config_closing = ProtoField.uint8("varnel.config.closing_byte", "Closing byte", base.HEX),
  config_status = ProtoField.uint8("varnel.config.status", "Configuration status", base.DEC,
                                   { [0] = "failed" }),
  eeprom_address = ProtoField.uint16("varnel.eeprom.address", "EEPROM address", base.HEX),
  eeprom_length = ProtoField.uint16("varnel.eeprom.length", "Length", base.DEC),
  eeprom_field = ProtoField.string("varnel.eeprom.field", "Holds"),
  tune_word = ProtoField.uint32("varnel.tune.word", "NCO word", base.HEX),
  tune_low = ProtoField.uint16("varnel.tune.low", "Low half (wValue)", base.HEX),
  tune_high = ProtoField.uint16("varnel.tune.high", "High half (wIndex)", base.HEX),
  tune_frequency = ProtoField.double("varnel.tune.frequency", "Frequency (Hz)"),
  tune_clock = ProtoField.uint32("varnel.tune.clock", "Sampling clock (Hz)", base.DEC),
  tune_clock_offset = ProtoField.int32("varnel.tune.clock_offset", "Clock offset (Hz)", base.DEC),
  tune_clock_offset_in = ProtoField.framenum("varnel.tune.clock_offset_in",
                                             "Clock offset read in", base.NONE),
  tune_nominal = ProtoField.string("varnel.tune.nominal_clock",
                                   "Nominal clock (no clock offset in the capture)"),
  element = ProtoField.uint16("varnel.frontend.element", "Element", base.DEC, element_names),
  element_state = ProtoField.uint16("varnel.frontend.state", "State", base.DEC,
                                    { [0] = "out", [1] = "in" }),
  filter_code = ProtoField.uint16("varnel.filter.code", "Filter code", base.DEC),
  adc_register = ProtoField.uint16("varnel.adc.register", "ADC register", base.HEX),
  adc_value = ProtoField.uint8("varnel.adc.value", "Value", base.HEX),
  adc_ack = ProtoField.uint8("varnel.adc.ack", "Acknowledgement", base.HEX),
  adc_acknowledged = ProtoField.bool("varnel.adc.acknowledged", "Acknowledged"),
  fifo_restart = ProtoField.bool("varnel.fifo.restart", "Restart the FIFO (bit 0)", 8, nil, 0x01),
  fw_version = ProtoField.string("varnel.firmware.version", "Firmware version"),
  fw_major = ProtoField.uint8("varnel.firmware.major", "Major", base.DEC),
  fw_minor = ProtoField.uint8("varnel.firmware.minor", "Minor (hundredths)", base.DEC),
  urb_status = ProtoField.int32("varnel.urb_status", "URB status", base.DEC),
}
-- One field per EEPROM entry, named by its key (varnel.eeprom.clock_offset, ...).
local eeprom_fields = {}
local clock_entry
for _, entry in ipairs(catalogue.eeprom.fields) do
  local abbrev = "varnel.eeprom." .. entry.key
  local label = entry.name .. (entry.unit ~= "" and " (" .. entry.unit .. ")" or "")
  local field
  if entry.codec == "int32" then
    field = ProtoField.int32(abbrev, label, base.DEC)
  elseif entry.codec == "float" then
    field = ProtoField.float(abbrev, label)
  elseif entry.codec == "version" then
    field = ProtoField.string(abbrev, entry.name)
  else
    field = ProtoField.bytes(abbrev, entry.name)
  end
  eeprom_fields[entry.key] = field
  f["eeprom_" .. entry.key] = field
  if entry.key == "clock_offset" then clock_entry = entry end
end
assert(clock_entry, "no clock offset in the EEPROM map")
local field_list = {}
for _, field in pairs(f) do field_list[#field_list + 1] = field end
varnel.fields = field_list

-- The expert items: key, abbreviation, text, group, severity.
local E, G = expert.severity, expert.group
local e = {}
varnel.experts = {}
for _, item in ipairs({
  { "stall", "stall", "The receiver stalled the request", G.RESPONSE_CODE, E.ERROR },
  { "gone", "gone", "The receiver is gone (unplugged)", G.RESPONSE_CODE, E.ERROR },
  { "urb_error", "urb_error", "The request failed", G.RESPONSE_CODE, E.ERROR },
  { "short", "short_reply", "Short reply", G.PROTOCOL, E.WARN },
  { "no_reply", "no_reply", "No reply in the capture", G.SEQUENCE, E.WARN },
  { "unknown", "unknown_request", "Request code outside the catalogue", G.UNDECODED, E.WARN },
  { "wrong_type", "wrong_type", "Request type or direction unlike the catalogue's", G.PROTOCOL,
    E.WARN },
  { "failed", "config_failed", "Configuration failed (status 0)", G.RESPONSE_CODE, E.ERROR },
  { "not_ack", "adc_not_acknowledged", "ADC write not acknowledged", G.RESPONSE_CODE, E.ERROR },
  { "outside", "eeprom_outside", "EEPROM read outside the map", G.PROTOCOL, E.WARN },
  { "unknown_element", "unknown_element", "Front-end element outside the catalogue", G.PROTOCOL,
    E.WARN },
}) do
  e[item[1]] = ProtoExpert.new("varnel." .. item[2], item[3], item[4], item[5])
  varnel.experts[#varnel.experts + 1] = e[item[1]]
end

-- Errno values a Linux urb reports.
local EPIPE, ENODEV, ESHUTDOWN = 32, 19, 108

-- State of a capture, rebuilt on every read of a file: each device by bus
-- and address (its IDs, heuristic score, upload and clock offset), each
-- request by the frame of its submission, each reply by its frame, and the
-- submissions still waiting for their completion by urb.
local devices, submissions, completions, waiting

local function reset()
  devices = {}
  submissions = {}
  completions = {}
  waiting = {}
end
reset()
varnel.init = reset

local function device_at(key)
  local device = devices[key]
  if not device then
    device = { fits = 0, misfits = 0, uploaded = 0, chunks = 0 }
    devices[key] = device
  end
  return device
end

local function u16(tvb, offset) return tvb(offset, 2):le_uint() end

local function hex(value, digits) return string.format("0x%0" .. digits .. "X", value) end

local function length_of(data) return data and data:len() or 0 end

-- A Linux usbmon record (link types 189 and 220: a 48- or 64-byte header,
-- the setup packet at 40, then the data), or nil for any other frame. The
-- USB dissector has put the host on one side of it.
local function usbmon_record(tvb, pinfo)
  if tvb:len() < 48 or (tostring(pinfo.src) ~= "host" and tostring(pinfo.dst) ~= "host") then
    return nil
  end
  local captured = tvb(36, 4):le_uint()
  local header = pinfo.len - captured
  local kind = tvb(8, 1):uint()
  if (header ~= 48 and header ~= 64) or (kind ~= string.byte("S") and kind ~= string.byte("C")) then
    return nil
  end
  local bus, address = tvb(12, 2):le_uint(), tvb(11, 1):uint()
  local record = {
    submission = kind == string.byte("S"),
    transfer = tvb(9, 1):uint(),
    endpoint = tvb(10, 1):uint(),
    device = bus .. "." .. address,
    with_setup = tvb(14, 1):uint() == 0,
    status = tvb(28, 4):le_int(),
    length = tvb(32, 4):le_uint(),
  }
  record.urb = tvb(0, 8):bytes():tohex() .. "/" .. record.device
  -- The data the capture kept (a snap length may have cut it).
  local kept = math.min(captured, tvb:len() - header)
  record.data = kept > 0 and tvb(header, kept):tvb() or nil
  return record
end

-- The setup of a submission: setup_tvb starts at bRequest.
local function setup_of(type, setup_tvb)
  return {
    type = type,
    code = setup_tvb(0, 1):uint(),
    value = u16(setup_tvb, 1),
    index = u16(setup_tvb, 3),
    length = u16(setup_tvb, 5),
  }
end

local function eeprom_entries(address, length)
  local out = {}
  for _, entry in ipairs(catalogue.eeprom.fields) do
    if entry.address >= address and entry.address + entry.size <= address + length then
      out[#out + 1] = entry
    end
  end
  return out
end

local function eeprom_inside(address, length)
  local map = catalogue.eeprom
  return address >= map.first and address + length <= map.first + map.bytes
end

-- Whether the request type is the one the catalogue gives the code.
local function type_fits(s)
  local request = requests[s.code]
  if not request then return false end
  return s.type == (request.out and catalogue.request_type_out or catalogue.request_type_in)
end

-- Whether a request is one the receiver's host sends: its code, the
-- direction of its data stage and, for EEPROM reads, the address range.
local function fits(s)
  if not type_fits(s) then return false end
  if requests[s.code].decoder == "eeprom_read" then return eeprom_inside(s.value, s.length) end
  return true
end

local function version_text(whole, part, digits)
  return string.format("%d.%0" .. digits .. "d", whole, part)
end

local STANDARD, VENDOR_TO_DEVICE = 0x00, 0x40
local function kind_of(type) return bit32.band(type, 0x60) end

-- Whether a request of this device is the receiver's: by Decode As; by the
-- device's descriptor; else, for vendor requests to the device, by the
-- heuristic: at least one fits, and at most one in five does not (an unknown
-- code among the receiver's requests is still shown as such). With -2 the
-- counts and the descriptor are the whole capture's.
local function ours(r)
  local device, type = r.device, r.setup.type
  if kind_of(type) == STANDARD then return false end
  if device.decode_as then return true end
  if device.ids ~= nil then return catalogue.ids[device.ids] == true end
  return bit32.band(type, 0x7F) == VENDOR_TO_DEVICE and device.fits > 0
         and device.misfits * 4 <= device.fits
end

-- ---------------------------------------------------------------- the NCO

-- The frequency in hundredths of a hertz of `word` against `clock` Hz,
-- rounded half up as the host tool does: word x clock exceeds a double's 53
-- bits, so it is taken in 16-bit halves.
local function nco_hundredths(word, clock)
  local wh, wl = math.floor(word / 65536), word % 65536
  local ch, cl = math.floor(clock / 65536), clock % 65536
  local low = (wh * cl + wl * ch) * 65536 + wl * cl
  local high = wh * ch + math.floor(low / 4294967296)
  low = low % 4294967296
  return high * 100 + math.floor((low * 100 + 2147483648) / 4294967296)
end

local function hundredths_text(h)
  return string.format("%d.%02d", math.floor(h / 100), h % 100)
end

-- ---------------------------------------------------------------- requests

local request_decoders = {}

function request_decoders.eeprom_read(s, tvb, tree)
  tree:add_le(f.eeprom_address, tvb(1, 2))
  tree:add_le(f.eeprom_length, tvb(5, 2))
  local names = {}
  for _, entry in ipairs(eeprom_entries(s.value, s.length)) do names[#names + 1] = entry.name end
  if not eeprom_inside(s.value, s.length) then tree:add_proto_expert_info(e.outside) end
  if #names > 0 then tree:add(f.eeprom_field, table.concat(names, ", ")) end
  return string.format("%s %d bytes (%s)", hex(s.value, 4), s.length,
                       #names > 0 and table.concat(names, ", ") or "no named field")
end

function request_decoders.config_begin() return "" end
function request_decoders.config_status() return "" end
function request_decoders.fifo() return "" end
function request_decoders.fifo_restart() return "" end
function request_decoders.firmware_version() return "" end

function request_decoders.config_data(s, tvb, tree, r, data)
  if r.closing then
    if not data then return "closing byte (not captured)" end
    tree:add(f.config_closing, data(0, 1))
    return "closing byte " .. hex(data(0, 1):uint(), 2)
  end
  tree:add(f.config_chunks, image_chunks):set_generated()
  tree:add_le(f.config_length, tvb(5, 2))
  if data then tree:add(f.config_data, data()) end
  if not r.chunk then
    tree:add(f.config_unknown, "unknown: the upload began before the capture"):set_generated()
    return string.format("chunk of %d bytes (number and offset unknown: the upload began before "
                         .. "the capture)", s.length)
  end
  tree:add(f.config_chunk, r.chunk):set_generated()
  tree:add(f.config_offset, r.offset):set_generated()
  return string.format("chunk %d of %d (offset %d, %d bytes)", r.chunk, image_chunks, r.offset,
                       s.length)
end

function request_decoders.adc_write(s, tvb, tree)
  tree:add_le(f.adc_register, tvb(3, 2))
  tree:add(f.adc_value, tvb(1, 1))
  return string.format("%s := %s", hex(s.index, 2), hex(s.value % 256, 2))
end

function request_decoders.adc_read(s, tvb, tree)
  tree:add_le(f.adc_register, tvb(3, 2))
  return hex(s.index, 2)
end

-- The NCO runs at the receiver's sampling clock, the nominal one corrected by
-- the EEPROM's clock offset: the offset the host read before this request.
function request_decoders.tune(s, tvb, tree, r)
  local word = s.index * 65536 + s.value
  tree:add(f.tune_word, tvb(1, 4), word):set_generated()
  tree:add_le(f.tune_low, tvb(1, 2))
  tree:add_le(f.tune_high, tvb(3, 2))
  local nominal = catalogue.nominal_clock_hz
  local clock = r.clock and nominal + r.clock.offset
  if clock and (clock < 1 or clock >= 4294967296) then clock = nil end
  local hz = nco_hundredths(word, clock or nominal)
  tree:add(f.tune_frequency, tvb(1, 4), hz / 100):set_generated()
  tree:add(f.tune_clock, clock or nominal):set_generated()
  if clock then
    tree:add(f.tune_clock_offset, r.clock.offset):set_generated()
    tree:add(f.tune_clock_offset_in, r.clock.frame):set_generated()
    return string.format("word %s, %s Hz at %d Hz (clock offset %d Hz, read in frame %d)",
                         hex(word, 8), hundredths_text(hz), clock, r.clock.offset, r.clock.frame)
  end
  tree:add(f.tune_nominal, "the capture holds no EEPROM clock offset read before"):set_generated()
  return string.format("word %s, %s Hz at the nominal %d Hz (no clock offset in the capture)",
                       hex(word, 8), hundredths_text(hz), nominal)
end

function request_decoders.front_end(s, tvb, tree)
  local element = catalogue.elements[s.index]
  tree:add_le(f.element, tvb(3, 2))
  tree:add_le(f.element_state, tvb(1, 2))
  if not element then tree:add_proto_expert_info(e.unknown_element) end
  local state = ({ [0] = "out", [1] = "in" })[s.value] or ("state " .. s.value)
  return string.format("%s %s", element and element.name or ("element " .. s.index), state)
end

function request_decoders.filter_code(s, tvb, tree)
  tree:add_le(f.filter_code, tvb(1, 2))
  return string.format("%d", s.value)
end

-- ---------------------------------------------------------------- replies

local reply_decoders = {}

local function decode_eeprom_value(entry, range)
  if entry.codec == "int32" then
    local value = range:le_int()
    return value, string.format("%s %d %s", entry.name, value, entry.unit)
  elseif entry.codec == "float" then
    local value = range:le_float()
    return value, string.format("%s %.9g %s", entry.name, value, entry.unit)
  elseif entry.codec == "version" then
    -- Whole and tenths; bytes that are no such pair (an erased EEPROM) as they are.
    local whole, tenths = range(0, 1):int(), range(1, 1):int()
    local text = (tenths >= 0 and tenths <= 9) and version_text(whole, tenths, 1)
                 or string.format("whole %d, tenths %d", whole, tenths)
    return text, string.format("%s %s", entry.name, text)
  end
  return range:bytes(), string.format("%s %s", entry.name, range:bytes():tohex())
end

function reply_decoders.eeprom_read(r, data, tree)
  tree:add(f.eeprom_address, r.setup.value):set_generated()
  local parts = {}
  for _, entry in ipairs(eeprom_entries(r.setup.value, r.setup.length)) do
    local at = entry.address - r.setup.value
    if at + entry.size <= length_of(data) then
      local range = data(at, entry.size)
      local value, text = decode_eeprom_value(entry, range)
      local field = eeprom_fields[entry.key]
      if entry.codec == "int32" or entry.codec == "float" then
        tree:add_le(field, range)
      elseif entry.codec == "version" then
        tree:add(field, range, value)
      else
        tree:add(field, range)
      end
      parts[#parts + 1] = text
    end
  end
  if #parts == 0 and data then
    tree:add(f.reply, data())
    parts[1] = data:bytes():tohex()
  end
  if #parts == 0 then return hex(r.setup.value, 4) end
  return string.format("%s: %s", hex(r.setup.value, 4), table.concat(parts, ", "))
end

local function reply_byte(data, tree)
  if not data then return nil end
  tree:add(f.reply_byte, data(0, 1))
  return data(0, 1):uint()
end

function reply_decoders.config_begin(r, data, tree)
  local byte = reply_byte(data, tree)
  return byte and hex(byte, 2) or ""
end
reply_decoders.fifo = reply_decoders.config_begin
reply_decoders.tune = reply_decoders.config_begin
reply_decoders.filter_code = reply_decoders.config_begin
reply_decoders.front_end = reply_decoders.config_begin

function reply_decoders.config_data() return "done" end

function reply_decoders.config_status(r, data, tree)
  if not data then return "" end
  local status = data(0, 1):uint()
  local item = tree:add(f.config_status, data(0, 1))
  if status == 0 then
    item:add_proto_expert_info(e.failed)
    return "status 0: failed"
  end
  return string.format("status %d: configured", status)
end

function reply_decoders.adc_write(r, data, tree)
  tree:add(f.adc_register, r.setup.index):set_generated()
  tree:add(f.adc_value, r.setup.value % 256):set_generated()
  if not data then return "" end
  local ack = data(0, 1):uint()
  tree:add(f.adc_ack, data(0, 1))
  local ok = ack == catalogue.adc_write_ack
  local item = tree:add(f.adc_acknowledged, ok):set_generated()
  if not ok then
    item:add_proto_expert_info(e.not_ack)
    return string.format("%s not acknowledged (%s)", hex(r.setup.index, 2), hex(ack, 2))
  end
  return string.format("%s acknowledged", hex(r.setup.index, 2))
end

function reply_decoders.adc_read(r, data, tree)
  tree:add(f.adc_register, r.setup.index):set_generated()
  if not data then return "" end
  tree:add(f.adc_value, data(0, 1))
  return string.format("%s = %s", hex(r.setup.index, 2), hex(data(0, 1):uint(), 2))
end

function reply_decoders.fifo_restart(r, data, tree)
  if not data then return "" end
  tree:add(f.reply_byte, data(0, 1))
  tree:add(f.fifo_restart, data(0, 1))
  return (data(0, 1):uint() % 2 == 1) and "restart (bit 0 set)" or "no restart (bit 0 clear)"
end

function reply_decoders.firmware_version(r, data, tree)
  if length_of(data) < 2 then return "" end
  tree:add(f.fw_major, data(0, 1))
  tree:add(f.fw_minor, data(1, 1))
  local text = version_text(data(0, 1):uint(), data(1, 1):uint(), 2)
  tree:add(f.fw_version, data(0, 2), text):set_generated()
  return text
end

for code, request in pairs(requests) do
  assert(request_decoders[request.decoder] and reply_decoders[request.decoder],
         "no decoder for request " .. hex(code, 2) .. " (" .. request.decoder .. ")")
end

-- ---------------------------------------------------------------- first reading

-- The first reading of a submission: the heuristic's count, its place in an
-- upload, the clock offset a tune request runs at. Every control request of
-- the device is read so, ours or not yet known to be.
local function note_submission(pinfo, record, setup_tvb, type)
  local device = device_at(record.device)
  local s = setup_of(type, setup_tvb)
  local r = { setup = s, device = device, frame = pinfo.number }
  if bit32.band(type, 0x7F) == VENDOR_TO_DEVICE then
    if fits(s) then
      device.fits = device.fits + 1
    else
      device.misfits = device.misfits + 1
    end
  end
  local request = kind_of(type) ~= STANDARD and requests[s.code]
  local decoder = request and request.decoder
  if decoder == "config_begin" then
    device.begun, device.uploaded, device.chunks = true, 0, 0
  elseif decoder == "config_data" then
    -- The closing byte is a write of one byte, which no chunk of the image is
    -- (its chunks are full but the last, of image.size % image.chunk bytes).
    if s.length == 1 then
      r.closing = true
    elseif device.begun then
      device.chunks = device.chunks + 1
      r.chunk, r.offset = device.chunks, device.uploaded
      device.uploaded = device.uploaded + s.length
    end
  elseif decoder == "tune" then
    r.clock = device.clock
  end
  submissions[pinfo.number] = r
  waiting[record.urb] = r
  return r
end

-- The first reading of a completion: the reply paired with its request, the
-- device's IDs from its device descriptor, the clock offset from the EEPROM.
local function note_completion(pinfo, record)
  local r = waiting[record.urb]
  if not r then return nil end
  waiting[record.urb] = nil
  r.reply_frame = pinfo.number
  completions[pinfo.number] = r
  local s, data, device = r.setup, record.data, r.device
  if record.status ~= 0 then return r end
  if kind_of(s.type) == STANDARD and s.code == 6 and math.floor(s.value / 256) == 1
     and length_of(data) >= 12 then
    device.ids = u16(data, 8) * 65536 + u16(data, 10)
  end
  local request = kind_of(s.type) ~= STANDARD and requests[s.code]
  if request and request.decoder == "eeprom_read" then
    local at = clock_entry.address - s.value
    if at >= 0 and at + clock_entry.size <= math.min(s.length, length_of(data)) then
      device.clock = { offset = data(at, clock_entry.size):le_int(), frame = pinfo.number }
    end
  end
  return r
end

-- ---------------------------------------------------------------- dissection

local function set_columns(pinfo, text)
  pinfo.cols.protocol = "VARNEL"
  pinfo.cols.info = text
end

local function dissect_request(r, setup_tvb, data, pinfo, tree)
  local s = r.setup
  local request = requests[s.code]
  tree:add(f.request, setup_tvb(0, 1))
  -- Once the capture has been read through, every submission is paired with
  -- its completion: one without is a request never answered.
  local unanswered = pinfo.visited and not r.reply_frame
  if r.reply_frame then tree:add(f.reply_in, r.reply_frame):set_generated() end
  if unanswered then tree:add_proto_expert_info(e.no_reply) end
  if not request then
    tree:add_proto_expert_info(e.unknown)
    set_columns(pinfo, string.format("Unknown request %s (wValue %s, wIndex %s, wLength %d)",
                                     hex(s.code, 2), hex(s.value, 4), hex(s.index, 4), s.length))
    return
  end
  if not type_fits(s) then tree:add_proto_expert_info(e.wrong_type) end
  tree:append_text(": " .. request.name)
  local text = request_decoders[request.decoder](s, setup_tvb, tree, r, data)
  set_columns(pinfo, request.name .. (text ~= "" and " " .. text or "")
                     .. (unanswered and " [no reply]" or ""))
end

local function dissect_reply(r, record, pinfo, tree)
  tree:add(f.reply_to, r.frame):set_generated()
  local s, data = r.setup, record.data
  -- The request's code on its reply too, so a filter on it shows both.
  tree:add(f.request, s.code):set_generated()
  local request = requests[s.code]
  local name = request and request.name or ("Unknown request " .. hex(s.code, 2))
  tree:append_text(": " .. name .. " reply")
  local status = record.status
  if status ~= 0 then
    local item = tree:add(f.urb_status, status)
    local text
    if status == -EPIPE then
      item:add_proto_expert_info(e.stall)
      text = "stalled"
    elseif status == -ENODEV or status == -ESHUTDOWN then
      item:add_proto_expert_info(e.gone)
      text = "receiver gone (unplugged)"
    else
      item:add_proto_expert_info(e.urb_error)
      text = "failed, URB status " .. status
    end
    set_columns(pinfo, name .. " reply: " .. text)
    return
  end
  -- What the receiver sent (the urb's length), also where the capture kept less of it.
  local got = record.length
  local notes = ""
  if request and not request.out and got < s.length then
    tree:add_proto_expert_info(e.short, string.format("Short reply: %d of %d bytes", got, s.length))
    notes = string.format(" [short reply: %d of %d bytes]", got, s.length)
  end
  if not request then
    if data then tree:add(f.reply, data()) end
    set_columns(pinfo, name .. " reply" .. notes)
    return
  end
  local text = reply_decoders[request.decoder](r, data, tree, pinfo)
  set_columns(pinfo, name .. " reply" .. (text ~= "" and ": " .. text or "") .. notes)
end

-- Every frame, after the USB dissector: control transfers on endpoint 0 only.
local function after_usb(tvb, pinfo, tree)
  local record = usbmon_record(tvb, pinfo)
  if not record or record.transfer ~= 2 or record.endpoint % 128 ~= 0 then return end
  local r
  if record.submission then
    if not record.with_setup then return end
    r = submissions[pinfo.number]
        or note_submission(pinfo, record, tvb(41, 7):tvb(), tvb(40, 1):uint())
  else
    r = completions[pinfo.number] or (not pinfo.visited and note_completion(pinfo, record))
  end
  if not r or not ours(r) then return end
  local subtree = tree:add(varnel, tvb())
  subtree:add(f.dissector, string.format("varnel.lua %s, build %s (%s)", identity.version,
                                          identity.digest, identity.file)):set_generated()
  if record.submission then
    dissect_request(r, tvb(41, 7):tvb(), record.data, pinfo, subtree)
  else
    dissect_reply(r, record, pinfo, subtree)
  end
end

-- Called twice: after every frame, with the frame's whole data; and by the
-- USB dissector for Decode As, with the transfer's setup or data, which only
-- marks the device as the receiver (0: the USB dissector keeps its fields).
function varnel.dissector(tvb, pinfo, tree)
  if tvb:offset() == 0 then
    after_usb(tvb, pinfo, tree)
    return
  end
  local host_side = tostring(pinfo.src) == "host"
  local address = tostring(host_side and pinfo.dst or pinfo.src)
  local bus, device = address:match("^(%d+)%.(%d+)%.%d+$")
  if bus then device_at(bus .. "." .. device).decode_as = true end
  return 0
end

register_postdissector(varnel)
DissectorTable.get("usb.product"):add_for_decode_as(varnel)
DissectorTable.get("usb.device"):add_for_decode_as(varnel)
