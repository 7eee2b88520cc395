-- The Varnel receiver's vendor requests on endpoint 0, for Wireshark and
-- tshark 4.0. The build puts the receiver's catalogue (the table `catalogue`)
-- above this code and installs both as one file, varnel.lua.
--
-- Which traffic is the receiver's:
--  * a device whose device descriptor is in the capture with the receiver's
--    IDs (usb.product);
--  * else a device whose vendor requests fit the catalogue: code, direction
--    and EEPROM addresses (a heuristic; a device with a descriptor naming
--    other IDs is never taken);
--  * or any device through Decode As (usb.device, usb.product).
-- A reply is decoded with the request it answers. A reply that never came
-- is seen only once the whole capture has been read (tshark -2, or the GUI).
-- The USB fields this code reads exist only where Wireshark builds a tree:
-- a pass without one (tshark -2's first) leaves every frame to the next.

-- Loaded twice (installed, and again with -X lua_script:), the first copy
-- serves: a second Proto of the same name would be an error.
local loaded, earlier = pcall(Dissector.get, "varnel")
if loaded and earlier then return end

local varnel = Proto("varnel", "Varnel receiver")

local requests = catalogue.requests
local request_names = {}
for code, request in pairs(requests) do request_names[code] = request.name end
local element_names = {}
for number, element in pairs(catalogue.elements) do element_names[number] = element.name end
local image = catalogue.image
local image_chunks = math.ceil(image.size / image.chunk)

local f = {
  request = ProtoField.uint8("varnel.request", "Request", base.HEX, request_names),
  reply_to = ProtoField.framenum("varnel.reply_to", "Reply to the request in", base.NONE,
                                 frametype.REQUEST),
  reply_in = ProtoField.framenum("varnel.reply_in", "Reply in", base.NONE, frametype.RESPONSE),
  reply = ProtoField.bytes("varnel.reply", "Reply"),
  reply_byte = ProtoField.uint8("varnel.reply_byte", "Reply byte", base.HEX),
  config_chunk = ProtoField.uint32("varnel.config.chunk", "Chunk", base.DEC),
  config_chunks = ProtoField.uint32("varnel.config.chunks", "Chunks of the image", base.DEC),
  config_offset = ProtoField.uint32("varnel.config.offset", "Image offset", base.DEC),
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
  tune_frequency = ProtoField.double("varnel.tune.frequency",
                                     "Frequency at the nominal clock (Hz)"),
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
end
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

local usb_urb_type = Field.new("usb.urb_type")
local usb_urb_status = Field.new("usb.urb_status")
local usb_request_in = Field.new("usb.request_in")
local usb_response_in = Field.new("usb.response_in")
local usb_request_type = Field.new("usb.bmRequestType")
local usb_bus = Field.new("usb.bus_id")
local usb_address = Field.new("usb.device_address")
local usb_vendor = Field.new("usb.idVendor")
local usb_product = Field.new("usb.idProduct")

-- Errno values a Linux urb reports.
local EPIPE, ENODEV, ESHUTDOWN = 32, 19, 108

-- State of a capture, rebuilt on every read of a file: the requests by the
-- frame of their submission, and each device's IDs and heuristic score.
local seen, devices

local function reset()
  seen = {}
  devices = {}
end
reset()
varnel.init = reset

local function device_of()
  local bus, address = usb_bus(), usb_address()
  local key = (bus and bus.value or 0) .. "." .. (address and address.value or 0)
  local device = devices[key]
  if not device then
    device = { fits = 0, misfits = 0, uploaded = 0, chunks = 0 }
    devices[key] = device
  end
  return device
end

local function u16(tvb, offset) return tvb(offset, 2):le_uint() end

local function hex(value, digits) return string.format("0x%0" .. digits .. "X", value) end

-- The setup of a submission: the tvb starts at bRequest.
local function setup_of(tvb)
  local type_field = usb_request_type()
  return {
    type = type_field and type_field.value or 0,
    code = tvb(0, 1):uint(),
    value = u16(tvb, 1),
    index = u16(tvb, 3),
    length = u16(tvb, 5),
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

-- ---------------------------------------------------------------- requests

local request_decoders = {}

function request_decoders.eeprom_read(s, tvb, tree, pinfo)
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

function request_decoders.config_data(s, tvb, tree, pinfo, r)
  local data = tvb:len() > 7 and tvb(7) or nil
  if r.closing then
    if not data then return "closing byte (not captured)" end
    tree:add(f.config_closing, data(0, 1))
    return "closing byte " .. hex(data(0, 1):uint(), 2)
  end
  tree:add(f.config_chunk, r.chunk):set_generated()
  tree:add(f.config_chunks, image_chunks):set_generated()
  tree:add(f.config_offset, r.offset):set_generated()
  tree:add_le(f.config_length, tvb(5, 2))
  if data then tree:add(f.config_data, data) end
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

local function tune_frequency(word)
  return word * catalogue.nominal_clock_hz / 4294967296
end

function request_decoders.tune(s, tvb, tree)
  local word = s.index * 65536 + s.value
  tree:add(f.tune_word, tvb(1, 4), word):set_generated()
  tree:add_le(f.tune_low, tvb(1, 2))
  tree:add_le(f.tune_high, tvb(3, 2))
  local hz = tune_frequency(word)
  tree:add(f.tune_frequency, tvb(1, 4), hz):set_generated()
  return string.format("word %s, %.3f Hz at %d Hz", hex(word, 8), hz, catalogue.nominal_clock_hz)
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

function reply_decoders.eeprom_read(r, tvb, tree)
  tree:add(f.eeprom_address, r.setup.value):set_generated()
  local parts = {}
  for _, entry in ipairs(eeprom_entries(r.setup.value, r.setup.length)) do
    local at = entry.address - r.setup.value
    if at + entry.size <= tvb:len() then
      local range = tvb(at, entry.size)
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
  if #parts == 0 and tvb:len() > 0 then
    tree:add(f.reply, tvb())
    parts[1] = tvb:bytes():tohex()
  end
  if #parts == 0 then return hex(r.setup.value, 4) end
  return string.format("%s: %s", hex(r.setup.value, 4), table.concat(parts, ", "))
end

local function reply_byte(tvb, tree)
  if tvb:len() < 1 then return nil end
  tree:add(f.reply_byte, tvb(0, 1))
  return tvb(0, 1):uint()
end

function reply_decoders.config_begin(r, tvb, tree)
  local byte = reply_byte(tvb, tree)
  return byte and hex(byte, 2) or ""
end
reply_decoders.fifo = reply_decoders.config_begin
reply_decoders.tune = reply_decoders.config_begin
reply_decoders.filter_code = reply_decoders.config_begin
reply_decoders.front_end = reply_decoders.config_begin

function reply_decoders.config_data() return "done" end

function reply_decoders.config_status(r, tvb, tree)
  if tvb:len() < 1 then return "" end
  local status = tvb(0, 1):uint()
  local item = tree:add(f.config_status, tvb(0, 1))
  if status == 0 then
    item:add_proto_expert_info(e.failed)
    return "status 0: failed"
  end
  return string.format("status %d: configured", status)
end

function reply_decoders.adc_write(r, tvb, tree)
  tree:add(f.adc_register, r.setup.index):set_generated()
  tree:add(f.adc_value, r.setup.value % 256):set_generated()
  if tvb:len() < 1 then return "" end
  local ack = tvb(0, 1):uint()
  tree:add(f.adc_ack, tvb(0, 1))
  local ok = ack == catalogue.adc_write_ack
  local item = tree:add(f.adc_acknowledged, ok):set_generated()
  if not ok then
    item:add_proto_expert_info(e.not_ack)
    return string.format("%s not acknowledged (%s)", hex(r.setup.index, 2), hex(ack, 2))
  end
  return string.format("%s acknowledged", hex(r.setup.index, 2))
end

function reply_decoders.adc_read(r, tvb, tree)
  tree:add(f.adc_register, r.setup.index):set_generated()
  if tvb:len() < 1 then return "" end
  tree:add(f.adc_value, tvb(0, 1))
  return string.format("%s = %s", hex(r.setup.index, 2), hex(tvb(0, 1):uint(), 2))
end

function reply_decoders.fifo_restart(r, tvb, tree)
  if tvb:len() < 1 then return "" end
  tree:add(f.reply_byte, tvb(0, 1))
  tree:add(f.fifo_restart, tvb(0, 1))
  return (tvb(0, 1):uint() % 2 == 1) and "restart (bit 0 set)" or "no restart (bit 0 clear)"
end

function reply_decoders.firmware_version(r, tvb, tree)
  if tvb:len() < 2 then return "" end
  tree:add(f.fw_major, tvb(0, 1))
  tree:add(f.fw_minor, tvb(1, 1))
  local text = version_text(tvb(0, 1):uint(), tvb(1, 1):uint(), 2)
  tree:add(f.fw_version, tvb(0, 2), text):set_generated()
  return text
end

for code, request in pairs(requests) do
  assert(request_decoders[request.decoder] and reply_decoders[request.decoder],
         "no decoder for request " .. hex(code, 2) .. " (" .. request.decoder .. ")")
end

-- ---------------------------------------------------------------- dissection

local function set_columns(pinfo, text)
  pinfo.cols.protocol = "VARNEL"
  pinfo.cols.info = text
end

-- First read of a submission: its place in an upload, counted per device.
local function note_request(pinfo, s)
  local r = seen[pinfo.number]
  if r then return r end
  r = { setup = s }
  local device = device_of()
  local request = requests[s.code]
  local decoder = request and request.decoder
  if decoder == "config_begin" then
    device.uploaded, device.chunks = 0, 0
  elseif decoder == "config_data" then
    if device.uploaded >= image.size and s.length == 1 then
      r.closing = true
    else
      device.chunks = device.chunks + 1
      r.chunk, r.offset = device.chunks, device.uploaded
      device.uploaded = device.uploaded + s.length
    end
  end
  seen[pinfo.number] = r
  return r
end

local function dissect_request(tvb, pinfo, tree)
  if tvb:len() < 7 then
    set_columns(pinfo, "Request with its setup not captured")
    return
  end
  local s = setup_of(tvb)
  local r = note_request(pinfo, s)
  local request = requests[s.code]
  tree:add(f.request, tvb(0, 1))
  -- Once the capture has been read through, Wireshark pairs every
  -- submission with its completion: one without is a request never answered.
  local reply_in = usb_response_in()
  local unanswered = pinfo.visited and not reply_in
  if reply_in then tree:add(f.reply_in, reply_in.value):set_generated() end
  if unanswered then tree:add_proto_expert_info(e.no_reply) end
  if not request then
    tree:add_proto_expert_info(e.unknown)
    set_columns(pinfo, string.format("Unknown request %s (wValue %s, wIndex %s, wLength %d)",
                                     hex(s.code, 2), hex(s.value, 4), hex(s.index, 4), s.length))
    return
  end
  if not type_fits(s) then tree:add_proto_expert_info(e.wrong_type) end
  tree:append_text(": " .. request.name)
  local text = request_decoders[request.decoder](s, tvb, tree, pinfo, r)
  set_columns(pinfo, request.name .. (text ~= "" and " " .. text or "")
                     .. (unanswered and " [no reply]" or ""))
end

local function dissect_reply(tvb, pinfo, tree)
  local request_in = usb_request_in()
  local r = request_in and seen[request_in.value]
  if not r then
    tree:add(f.reply, tvb())
    set_columns(pinfo, "Reply to a request outside the capture")
    return
  end
  tree:add(f.reply_to, request_in.value):set_generated()
  local s = r.setup
  -- The request's code on its reply too, so a filter on it shows both.
  tree:add(f.request, s.code):set_generated()
  local request = requests[s.code]
  local name = request and request.name or ("Unknown request " .. hex(s.code, 2))
  tree:append_text(": " .. name .. " reply")
  local status_field = usb_urb_status()
  local status = status_field and status_field.value or 0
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
  -- What the receiver sent, also where the capture kept less of it.
  local got = tvb:reported_len()
  local notes = ""
  if request and not request.out and got < s.length then
    tree:add_proto_expert_info(e.short, string.format("Short reply: %d of %d bytes", got, s.length))
    notes = string.format(" [short reply: %d of %d bytes]", got, s.length)
  end
  if not request then
    if tvb:len() > 0 then tree:add(f.reply, tvb()) end
    set_columns(pinfo, name .. " reply" .. notes)
    return
  end
  local text = reply_decoders[request.decoder](r, tvb, tree, pinfo)
  set_columns(pinfo, name .. " reply" .. (text ~= "" and ": " .. text or "") .. notes)
end

local function dissect(tvb, pinfo, tree)
  local urb_type = usb_urb_type()
  if not urb_type then return math.max(tvb:len(), 1) end
  local subtree = tree:add(varnel, tvb())
  if urb_type.value == string.byte("S") then
    dissect_request(tvb, pinfo, subtree)
  else
    dissect_reply(tvb, pinfo, subtree)
  end
  -- An empty reply (a stall, a command with no data stage) is still ours.
  return math.max(tvb:len(), 1)
end

function varnel.dissector(tvb, pinfo, tree)
  return dissect(tvb, pinfo, tree)
end

-- A device counts as the receiver while its vendor requests so far fit the
-- catalogue: at least one fits, and at most one in five does not (an
-- unknown code among the receiver's requests is still shown as such).
local function looks_like_receiver(device)
  if device.ids ~= nil and not catalogue.ids[device.ids] then return false end
  return device.fits > 0 and device.misfits * 4 <= device.fits
end

local function heuristic(tvb, pinfo, tree)
  local urb_type = usb_urb_type()
  if not urb_type then return false end
  local device = device_of()
  if urb_type.value == string.byte("S") then
    local type_field = usb_request_type()
    -- Vendor requests to the device only.
    if not type_field or tvb:len() < 7 or (type_field.value % 128) ~= 0x40 then return false end
    device.counted = device.counted or {}
    if not device.counted[pinfo.number] then
      device.counted[pinfo.number] = true
      if fits(setup_of(tvb)) then
        device.fits = device.fits + 1
      else
        device.misfits = device.misfits + 1
      end
    end
    if not looks_like_receiver(device) then return false end
  else
    local request_in = usb_request_in()
    if not request_in or not seen[request_in.value] then return false end
  end
  dissect(tvb, pinfo, tree)
  return true
end

-- The device descriptors in the capture: a device with other IDs is never
-- taken by the heuristic.
local ids = Proto("varnel_ids", "Varnel receiver: device IDs")
function ids.dissector(tvb, pinfo, tree)
  local vendor, product = usb_vendor(), usb_product()
  if vendor and product then device_of().ids = vendor.value * 65536 + product.value end
end
register_postdissector(ids)

local product_table = DissectorTable.get("usb.product")
for id in pairs(catalogue.ids) do product_table:add(id, varnel) end
product_table:add_for_decode_as(varnel)
DissectorTable.get("usb.device"):add_for_decode_as(varnel)
varnel:register_heuristic("usb.control", heuristic)
