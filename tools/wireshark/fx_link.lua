-- Wireshark dissector for the line captures of fxhost --record: the FX
-- ASCII link protocol's requests and replies between a host and an FX-series
-- controller, with fxhost's record of each (direction, line settings, the
-- driver's kind of request, what came back, DataCom's result, callbacks).
--
--   tshark -X lua_script:fx_link.lua -r run.pcap -V  (the build folder's or
--   the installed copy), or copy the three files into ~/.local/lib/wireshark/plugins/
--
-- The capture (link type DLT_USER0, 147): each packet is a 36-byte header,
-- big-endian, then the line's bytes; tools/capture/FxCapture.h describes it.
-- Device names follow fxhost's trace: the entry's register type decides
-- between devices whose address ranges overlap (M and SM, M and C), else
-- the narrowest range; element numbers are written as the user writes them
-- (X and Y octal, SM, SD and 32CV from their written offsets). Word values
-- are shown in the format of the variable that covers them (the session
-- note says which), else signed, as fxhost shows them; fx_link_values.lua,
-- beside this file, reads the note and the formats, and loads the device map
-- that the build writes from the driver's register table (fx_link_devices.lua).

local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or ""
local loaded, V = pcall(dofile, here .. "fx_link_values.lua")
if not loaded then error("fx_link.lua: fx_link_values.lua, from the same folder, did not load: " .. tostring(V)) end

local fx = Proto("fx_link", "FX link (fxhost capture)")

local DIRECTIONS = { [0] = "host to controller", [1] = "controller to host", [2] = "fxhost note" }
local REQUEST_KINDS = { [1] = "poll block", [2] = "once-read", [3] = "write", [4] = "D_bit read half",
                        [5] = "sync read" }
local REPLY_KINDS = { [1] = "reply", [2] = "no reply", [3] = "cut", [4] = "late bytes discarded",
                      [5] = "stale reply discarded", [6] = "line lost" }
local NOTE_KINDS = { [1] = "session", [2] = "plan", [3] = "callback", [4] = "cycle end" }
local LATE_PLACES = { [1] = "before the request", [2] = "while resynchronising",
                      [3] = "while getting back in step" }
local CALLBACK_RESULTS = { [1] = "done", [2] = "given up" }
local COMMANDS = { ["0"] = "block read", ["1"] = "block write", ["7"] = "force on", ["8"] = "force off" }

local STX, ETX, ACK, NAK = 0x02, 0x03, 0x06, 0x15

local f = fx.fields
f.version = ProtoField.uint8("fx_link.version", "Format version")
f.direction = ProtoField.uint8("fx_link.direction", "Direction", base.DEC, DIRECTIONS)
f.request_kind = ProtoField.uint8("fx_link.request_kind", "Request kind", base.DEC, REQUEST_KINDS)
f.reply_kind = ProtoField.uint8("fx_link.reply_kind", "Reply event", base.DEC, REPLY_KINDS)
f.note_kind = ProtoField.uint8("fx_link.note_kind", "Note", base.DEC, NOTE_KINDS)
f.baud = ProtoField.uint32("fx_link.baud", "Baud")
f.data_bits = ProtoField.uint8("fx_link.data_bits", "Data bits")
f.parity = ProtoField.string("fx_link.parity", "Parity")
f.stop_bits = ProtoField.uint8("fx_link.stop_bits", "Stop bits")
f.exchange = ProtoField.uint32("fx_link.exchange", "Exchange")
f.expected = ProtoField.int32("fx_link.expected", "Reply length expected")
f.entry_addr = ProtoField.int32("fx_link.entry_addr", "Entry's first element")
f.entry_count = ProtoField.int32("fx_link.entry_count", "Entry's count")
f.turnaround = ProtoField.int32("fx_link.turnaround_us", "Turnaround (us, request's end to reply's start)")
f.result = ProtoField.int32("fx_link.datacom", "DataCom result")
f.discarded = ProtoField.int32("fx_link.discarded", "Bytes discarded")
f.late_place = ProtoField.int32("fx_link.late_place", "Discarded", base.DEC, LATE_PLACES)
f.owner_kind = ProtoField.int32("fx_link.owner_kind", "Owner kind")
f.owner_id = ProtoField.int32("fx_link.owner_id", "Owner id")
f.cb_result = ProtoField.int32("fx_link.callback_result", "Callback result", base.DEC, CALLBACK_RESULTS)
f.cycle = ProtoField.int32("fx_link.cycle", "Cycle")
f.reg_type = ProtoField.string("fx_link.reg_type", "Entry's register type")
f.text = ProtoField.string("fx_link.text", "Text")
f.command = ProtoField.string("fx_link.command", "Command")
f.address = ProtoField.uint16("fx_link.address", "Device address", base.HEX)
f.device = ProtoField.string("fx_link.device", "Device")
f.count = ProtoField.uint8("fx_link.count", "Byte count")
f.data = ProtoField.string("fx_link.data", "Data")
f.values = ProtoField.string("fx_link.values", "Values")
f.value = ProtoField.string("fx_link.value", "Value")
f.give_up = ProtoField.string("fx_link.give_up", "Given up")
f.fault = ProtoField.string("fx_link.fault", "Fault")
f.sum = ProtoField.string("fx_link.sum", "Sum")
f.sum_good = ProtoField.bool("fx_link.sum_good", "Sum good")
f.answer = ProtoField.string("fx_link.answer", "Answer")
f.response_in = ProtoField.framenum("fx_link.response_in", "Response in", base.NONE, frametype.RESPONSE)
f.request_in = ProtoField.framenum("fx_link.request_in", "Request in", base.NONE, frametype.REQUEST)

local e = fx.experts
e.nak = ProtoExpert.new("fx_link.nak", "The controller refused the request (NAK)", expert.group.RESPONSE_CODE, expert.severity.WARN)
e.bad_sum = ProtoExpert.new("fx_link.bad_sum", "Bad sum", expert.group.CHECKSUM, expert.severity.ERROR)
e.cut = ProtoExpert.new("fx_link.cut", "Reply cut short", expert.group.MALFORMED, expert.severity.WARN)
e.no_reply = ProtoExpert.new("fx_link.no_reply", "No reply by the time-out", expert.group.SEQUENCE, expert.severity.WARN)
e.late = ProtoExpert.new("fx_link.late", "Late bytes discarded", expert.group.SEQUENCE, expert.severity.WARN)
e.stale = ProtoExpert.new("fx_link.stale", "Stale reply discarded", expert.group.SEQUENCE, expert.severity.WARN)
e.lost = ProtoExpert.new("fx_link.lost", "The line hung up", expert.group.SEQUENCE, expert.severity.ERROR)
e.given_up = ProtoExpert.new("fx_link.given_up", "Entry given up", expert.group.RESPONSE_CODE, expert.severity.WARN)
e.no_etx = ProtoExpert.new("fx_link.no_etx", "ETX missing: the reply is damaged", expert.group.MALFORMED, expert.severity.ERROR)
e.malformed = ProtoExpert.new("fx_link.malformed", "Not a frame of the link protocol", expert.group.MALFORMED, expert.severity.ERROR)

local element_text, device_at, block_span, force_span, block_range =
    V.element_text, V.device_at, V.block_span, V.force_span, V.block_range

local function hex_value(s)
    if not s or s == "" or not s:match("^[0-9A-Fa-f]+$") then return nil end
    return tonumber(s, 16)
end

local function byte_sum(s, from, to)
    local sum = 0
    for i = from, to do sum = sum + s:byte(i) end
    return sum % 256
end

-- Data bytes from hex characters; false for a pair that is no hex or missing.
local function data_bytes(s, from, n)
    local out = {}
    for i = 0, n - 1 do
        local pair = s:sub(from + 2 * i, from + 2 * i + 1)
        out[#out + 1] = #pair == 2 and hex_value(pair) or false
    end
    return out
end

local function data_text(bytes)
    local parts = {}
    for i, b in ipairs(bytes) do
        if i > 32 then parts[#parts + 1] = "..." break end
        parts[#parts + 1] = b and string.format("%02X", b) or "??"
    end
    return table.concat(parts, " ")
end

-- The run's session note as read (variables' formats, give-up codes); nil
-- until the note is seen.
local session

-- Word devices: each value by name, low byte first, in the format of the
-- variable covering it, else signed (a pair needs its low word first in
-- the block); bit devices: the elements on. The text and each value's.
local function values_text(bytes, d, first)
    if not d then return nil end
    local parts = {}
    if d[2] > 0 then
        local words = {}
        for i = 1, #bytes - d[2] + 1, d[2] do
            local v = 0
            for k = d[2] - 1, 0, -1 do
                if not bytes[i + k] then v = false break end
                v = v * 256 + bytes[i + k]
            end
            words[#words + 1] = v
        end
        local k = 1
        while k <= #words do
            local elem, w = first + k - 1, words[k]
            local var = V.variable_at(session, d[1], elem)
            local text
            if not w then
                text = "?"
            elseif var and var.stride == 2 and (elem - var.elem) % 2 == 0 and words[k + 1] then
                text = V.value_text(w + words[k + 1] * 65536, 32, var.format)
                k = k + 1
            else
                text = V.value_text(w, 8 * d[2], var and var.stride == 1 and var.format or "signed")
            end
            parts[#parts + 1] = element_text(d, elem) .. "=" .. text
            k = k + 1
        end
        return table.concat(parts, " "), parts
    end
    for i, b in ipairs(bytes) do
        for bit = 0, 7 do
            if b and math.floor(b / 2 ^ bit) % 2 == 1 then
                parts[#parts + 1] = element_text(d, first + (i - 1) * 8 + bit)
            end
        end
    end
    return #parts > 0 and ("on: " .. table.concat(parts, " ")) or "all off", {}
end

-- The values under their item, one a value, for filters on one of them.
local function add_values(tree, range, bytes, d, first)
    local text, parts = values_text(bytes, d, first)
    if not text then return nil end
    local item = tree:add(f.values, range, text)
    for _, part in ipairs(parts) do item:add(f.value, range, part) end
    return text
end

-- The sum after the ETX at etx (1-based) against the bytes [2, etx].
local function check_sum(tree, tvb, s, etx, off)
    if etx + 2 > #s then
        tree:add(f.sum, tvb(off + etx - 1, #s - etx + 1), "missing")
        tree:add_proto_expert_info(e.bad_sum, "Sum missing")
        tree:add(f.fault, tvb(off + etx - 1, #s - etx + 1), "bad sum")
        return false
    end
    local want = byte_sum(s, 2, etx)
    local got = hex_value(s:sub(etx + 1, etx + 2))
    local good = got == want
    local item = tree:add(f.sum, tvb(off + etx, 2),
        good and string.format("%02X good", want) or string.format("%s bad (should be %02X)", s:sub(etx + 1, etx + 2), want))
    tree:add(f.sum_good, tvb(off + etx, 2), good)
    if not good then
        item:add_proto_expert_info(e.bad_sum)
        tree:add(f.fault, tvb(off + etx, 2), "bad sum")
    end
    return good
end

-- The requests seen on the first pass, by exchange: their frame number,
-- device and the answer's frame number.
local exchanges = {}

function fx.init()
    exchanges = {}
    session = nil
end

local function dissect_request(tvb, tree, s, off, hint, x)
    if #s < 2 or s:byte(1) ~= STX then
        tree:add_proto_expert_info(e.malformed)
        return "not a frame"
    end
    local cmd = s:sub(2, 2)
    local name = COMMANDS[cmd]
    if not name then
        tree:add_proto_expert_info(e.malformed, "Unknown command " .. cmd)
        return "unknown command " .. cmd
    end
    tree:add(f.command, tvb(off + 1, 1), name)
    local least = (cmd == "7" or cmd == "8") and 6 or 8
    if #s < least then
        tree:add_proto_expert_info(e.malformed, string.format("%s cut short: %d bytes, %d at least (STX, command, %s)",
            name:gsub("^%l", string.upper), #s, least, least == 6 and "bit address" or "address, byte count"))
        return name .. " cut short"
    end
    if cmd == "7" or cmd == "8" then
        local lo, hi = hex_value(s:sub(3, 4)), hex_value(s:sub(5, 6))
        if not lo or not hi then return "malformed " .. name end
        local bit = hi * 256 + lo
        tree:add(f.address, tvb(off + 2, 4), bit)
        local d = device_at(bit, hint, force_span)
        local target = d and element_text(d, bit - d[4]) or "no device"
        tree:add(f.device, tvb(off + 2, 4), target)
        if #s >= 7 and s:byte(7) == ETX then check_sum(tree, tvb, s, 7, off) end
        return name .. " " .. target
    end
    local address, n = hex_value(s:sub(3, 6)), hex_value(s:sub(7, 8))
    if not address or not n then return "malformed " .. name end
    tree:add(f.address, tvb(off + 2, 4), address)
    tree:add(f.count, tvb(off + 6, 2), n)
    local d, range = block_range(address, n, hint)
    tree:add(f.device, tvb(off + 2, 6), range)
    x.device, x.count = d, n
    x.first = d and (d[2] == 0 and (address - d[3]) * 8 or math.floor((address - d[3]) / d[2])) or 0
    local etx = 9
    local text = name .. " " .. range .. " (" .. n .. (n == 1 and " byte)" or " bytes)")
    if cmd == "1" then
        local bytes = data_bytes(s, 9, n)
        local held = math.min(2 * n, #s - 8)
        if held < 2 * n then
            tree:add_proto_expert_info(e.malformed, string.format("Block write cut short: %d of %d data characters",
                held, 2 * n))
        end
        local data = held > 0 and tvb(off + 8, held) or tvb(off + 6, 2)
        tree:add(f.data, data, data_text(bytes))
        local v = add_values(tree, data, bytes, d, x.first)
        etx = 9 + 2 * n
        if v then text = text .. " = " .. v end
    end
    if #s >= etx and s:byte(etx) == ETX then
        if not check_sum(tree, tvb, s, etx, off) then text = text .. " [bad sum]" end
    end
    return text
end

local function dissect_answer(tvb, tree, s, off, x, expected)
    if #s == 0 then return "nothing" end
    if #s == 1 and s:byte(1) == ACK then
        tree:add(f.answer, tvb(off, 1), "ACK")
        return "ACK"
    end
    if s:byte(1) == NAK then
        tree:add(f.answer, tvb(off, 1), "NAK"):add_proto_expert_info(e.nak)
        tree:add(f.fault, tvb(off, 1), "nak")
        return "NAK"
    end
    if s:byte(1) ~= STX then
        tree:add_proto_expert_info(e.malformed, "No STX")
        return "no STX"
    end
    -- A reply of the length expected has its ETX third from the end; a
    -- shorter one is looked through for it.
    local etx
    if #s == expected then
        etx = s:byte(#s - 2) == ETX and #s - 2 or nil
    else
        etx = s:find(string.char(ETX), 2, true)
    end
    local last = etx and etx - 1 or (#s == expected and #s - 3 or #s)
    local n = math.floor((last - 1) / 2)
    local bytes = data_bytes(s, 2, n)
    tree:add(f.answer, tvb(off, 1), "data")
    if n > 0 then tree:add(f.data, tvb(off + 1, 2 * n), data_text(bytes)) end
    local text = "data " .. n .. (n == 1 and " byte" or " bytes")
    local v = n > 0 and x and add_values(tree, tvb(off + 1, 2 * n), bytes, x.device, x.first)
    if v then text = text .. " = " .. v end
    -- A reply cut short lacks its ETX anyway: the cut is what is marked.
    if not etx and #s < expected then return text .. ", no ETX" end
    if not etx then
        tree:add(f.sum_good, tvb(off, #s), false):add_proto_expert_info(e.no_etx)
        tree:add(f.fault, tvb(off, #s), "ETX missing")
        return text .. " [ETX missing]"
    end
    if not check_sum(tree, tvb, s, etx, off) then text = text .. " [bad sum]" end
    return text
end

local function dissect_reply(tvb, pinfo, tree, kind, s, off, x)
    local a1, a2, a3 = tvb(16, 4):int(), tvb(20, 4):int(), tvb(24, 4):int()
    local name = REPLY_KINDS[kind] or "?"
    if kind == 4 or kind == 5 then
        tree:add(f.discarded, tvb(16, 4), a1)
        if kind == 4 then tree:add(f.late_place, tvb(20, 4), a2) end
        tree:add_proto_expert_info(kind == 4 and e.late or e.stale)
        tree:add(f.fault, tvb(2, 1), kind == 4 and "late" or "stale")
        return name .. ": " .. a1 .. " byte(s)" .. (kind == 4 and (" " .. (LATE_PLACES[a2] or "")) or "")
    end
    tree:add(f.turnaround, tvb(16, 4), a1)
    local rc = tree:add(f.result, tvb(20, 4), a2)
    tree:add(f.expected, tvb(24, 4), a3)
    local given_up = ""
    if a2 ~= 0 and a2 ~= 1 and a2 ~= 100 then
        local meaning = V.code_meaning(session, a2)
        rc:add_proto_expert_info(e.given_up, "Entry given up: DataCom " .. a2 .. ", " ..
            (meaning or "a give-up code this capture does not name (see docs/return-codes.md)"))
        tree:add(f.give_up, tvb(20, 4), meaning or ("code " .. a2))
        tree:add(f.fault, tvb(20, 4), "given up")
        given_up = " [given up: " .. (meaning or ("code " .. a2)) .. "]"
    end
    if kind == 2 or kind == 6 then
        tree:add_proto_expert_info(kind == 2 and e.no_reply or e.lost)
        tree:add(f.fault, tvb(2, 1), kind == 2 and "no reply" or "lost")
        return name .. given_up
    end
    local text = dissect_answer(tvb, tree, s, off, x, a3)
    if kind == 3 then
        tree:add_proto_expert_info(e.cut, string.format("Reply cut short: %d of %d bytes", #s, a3))
        tree:add(f.fault, tvb(2, 1), "cut")
        text = "cut (" .. #s .. " of " .. a3 .. " bytes): " .. text
    end
    return text .. given_up
end

local function dissect_note(tvb, tree, kind, s, off)
    if kind == 3 then
        tree:add(f.owner_kind, tvb(16, 4))
        tree:add(f.owner_id, tvb(20, 4))
        tree:add(f.cb_result, tvb(24, 4))
        return string.format("callback: owner %d/%d %s", tvb(16, 4):int(), tvb(20, 4):int(),
            CALLBACK_RESULTS[tvb(24, 4):int()] or tostring(tvb(24, 4):int()))
    end
    if kind == 4 then
        tree:add(f.cycle, tvb(16, 4))
        return "cycle " .. tvb(16, 4):int() .. " ended"
    end
    if #s > 0 then tree:add(f.text, tvb(off, #s)) end
    if kind == 1 then
        local facts, why = V.session(s)
        if facts then
            session = facts
        else
            tree:add_proto_expert_info(e.malformed, "Session note not read (" .. why ..
                "): values are shown signed, give-ups by code")
        end
    end
    return (NOTE_KINDS[kind] or "note") .. ": " .. s:sub(1, 120)
end

-- A record that is not one of ours says so, and goes no further.
local function header_fault(tvb)
    if tvb:len() < 36 then return string.format("Record header cut short: %d of 36 bytes", tvb:len()) end
    if tvb(0, 1):uint() ~= 1 then
        return string.format("Format version %d: this dissector reads version 1", tvb(0, 1):uint())
    end
    if tvb(1, 1):uint() > 2 then
        return string.format("Direction %d unknown (0 host to controller, 1 controller to host, 2 note)",
            tvb(1, 1):uint())
    end
    return nil
end

local function dissect(tvb, pinfo, tree)
    local fault = header_fault(tvb)
    if fault then
        tree:add_proto_expert_info(e.malformed, fault)
        pinfo.cols.info = fault
        return
    end
    local dir, kind = tvb(1, 1):uint(), tvb(2, 1):uint()
    tree:add(f.version, tvb(0, 1))
    tree:add(f.direction, tvb(1, 1))
    local hint = tvb(28, 8):stringz()
    local off = 36
    local s = tvb:len() > off and tvb(off):raw() or ""
    local number = tvb(12, 4):uint()
    if dir ~= 2 then
        tree:add(f.baud, tvb(4, 4))
        tree:add(f.data_bits, tvb(8, 1))
        tree:add(f.parity, tvb(9, 1))
        tree:add(f.stop_bits, tvb(10, 1))
        tree:add(f.exchange, tvb(12, 4))
        tree:add(f.reg_type, tvb(28, 8), hint)
    end
    local x = exchanges[number]
    local info
    if dir == 0 then
        tree:add(f.request_kind, tvb(2, 1))
        tree:add(f.expected, tvb(16, 4))
        tree:add(f.entry_addr, tvb(20, 4))
        tree:add(f.entry_count, tvb(24, 4))
        if not pinfo.visited or not x then
            x = x or {}
            x.request = pinfo.number
            exchanges[number] = x
        end
        info = (REQUEST_KINDS[kind] or "request") .. ": " .. dissect_request(tvb, tree, s, off, hint, x)
        if x.response then tree:add(f.response_in, x.response) end
    elseif dir == 1 then
        tree:add(f.reply_kind, tvb(2, 1))
        if x and (kind ~= 4 or tvb(20, 4):int() ~= 1) then
            if not pinfo.visited and not x.response then x.response = pinfo.number end
            tree:add(f.request_in, x.request)
        end
        info = dissect_reply(tvb, pinfo, tree, kind, s, off, x)
    else
        tree:add(f.note_kind, tvb(2, 1))
        info = dissect_note(tvb, tree, kind, s, off)
    end
    pinfo.cols.info = (dir == 0 and "-> " or (dir == 1 and "<- " or "   ")) .. info
end

-- Whatever a damaged record holds, it gets an item that says so, never a
-- Lua error in place of the dissection.
function fx.dissector(tvb, pinfo, root)
    pinfo.cols.protocol = "FX"
    local tree = root:add(fx, tvb())
    local ok, why = pcall(dissect, tvb, pinfo, tree)
    if not ok then
        tree:add_proto_expert_info(e.malformed, "Record not decoded: " .. tostring(why))
        pinfo.cols.info = "record not decoded: " .. tostring(why)
    end
    return tvb:len()
end

local encaps = wtap_encaps or wtap
DissectorTable.get("wtap_encap"):add(encaps.USER0, fx)
