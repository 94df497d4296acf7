-- Devices and values named as fxhost names them, for fx_link.lua (which
-- loads this file from its own folder): the device map (the build's
-- fx_link_devices.lua), the session note's JSON, each variable's place and
-- format from it, the texts of the formats and the give-up codes in fxhost's
-- words. On its own it does nothing.
--
-- The session note (tools/fxhost/record/Recorder.cpp) carries
-- "variable_formats" (type, elem, count, stride, bits, format) and
-- "give_up_codes" (first, last, meaning: fxhost's CodeMeaning, so that the
-- words here are the ones fxhost prints, from the same table).

local M = {}

-- The device map, written by the build from the driver's register table
-- (fx_link_devices.lua beside this file says what each column holds): a row
-- a device, d[1] its name .. d[7] its written offset.
local here = debug.getinfo(1, "S").source:match("^@(.*[/\\])") or ""
local loaded, devices = pcall(dofile, here .. "fx_link_devices.lua")
if not loaded then
    error("fx_link_values.lua needs fx_link_devices.lua in the same folder: the build writes it into "
        .. "tools/wireshark of the build folder and installs it into share/mitsubishi-fx/wireshark; "
        .. "load the dissector from one of those or copy all three files (" .. tostring(devices) .. ")")
end
M.DEVICES = devices

function M.element_text(d, n)
    local number = n + d[7]
    if d[6] == 8 then
        return d[1] .. string.format("%o", number)
    end
    return d[1] .. tostring(number)
end

-- The hinted device when its range holds the address, else the narrowest.
function M.device_at(address, hint, range)
    if hint == "D_bit" then hint = "D" end
    local best, best_span
    for _, d in ipairs(M.DEVICES) do
        local first, span = range(d)
        if first and address >= first and address < first + span then
            if d[1] == hint then return d end
            if not best or span < best_span then best, best_span = d, span end
        end
    end
    return best
end

function M.block_span(d)
    if d[2] > 0 then return d[3], d[5] * d[2] end
    return d[3], math.floor((d[5] + 7) / 8)
end

function M.force_span(d)
    if d[4] < 0 then return nil end
    return d[4], d[5]
end

-- "D100", "D100..D109", "X0..X17" for a block address and byte count.
function M.block_range(address, nbytes, hint)
    local d = M.device_at(address, hint, M.block_span)
    if not d then return nil, "no device range" end
    local first, count
    if d[2] == 0 then
        first, count = (address - d[3]) * 8, nbytes * 8
    else
        first, count = math.floor((address - d[3]) / d[2]), math.floor(nbytes / d[2])
    end
    if count <= 1 then return d, M.element_text(d, first) end
    return d, M.element_text(d, first) .. ".." .. M.element_text(d, first + count - 1)
end

local ESCAPES = { ['"'] = '"', ["\\"] = "\\", ["/"] = "/", b = "\b", f = "\f", n = "\n", r = "\r", t = "\t" }
local MAX_DEPTH = 32

-- A JSON text to Lua values (null as M.null); nil and why for one that
-- is not JSON. Never raises, whatever the text.
M.null = setmetatable({}, { __tostring = function() return "null" end })
local ARRAY = {}

function M.json(text)
    local pos = 1
    local function fail(what) error({ why = what .. " at byte " .. pos }, 0) end
    local function space() pos = text:find("[^ \t\r\n]", pos) or #text + 1 end
    local value
    local function str()
        local out = {}
        pos = pos + 1
        while true do
            local stop = text:find('["\\]', pos)
            if not stop then fail("a string not closed") end
            out[#out + 1] = text:sub(pos, stop - 1)
            pos = stop
            if text:sub(pos, pos) == '"' then
                pos = pos + 1
                return table.concat(out)
            end
            local e = text:sub(pos + 1, pos + 1)
            if ESCAPES[e] then
                out[#out + 1] = ESCAPES[e]
                pos = pos + 2
            elseif e == "u" and text:sub(pos + 2, pos + 5):match("^%x%x%x%x$") then
                local code = tonumber(text:sub(pos + 2, pos + 5), 16)
                out[#out + 1] = code < 128 and string.char(code) or "?"
                pos = pos + 6
            else
                fail("a bad escape in a string")
            end
        end
    end
    local function items(close, depth, one)
        pos = pos + 1
        space()
        if text:sub(pos, pos) == close then pos = pos + 1 return end
        while true do
            one(depth)
            space()
            local c = text:sub(pos, pos)
            pos = pos + 1
            if c == close then return end
            if c ~= "," then fail("',' or '" .. close .. "' expected") end
            space()
        end
    end
    value = function(depth)
        if depth > MAX_DEPTH then fail("nested too deep") end
        space()
        local c = text:sub(pos, pos)
        if c == "{" then
            local o = {}
            items("}", depth, function(d)
                if text:sub(pos, pos) ~= '"' then fail("a name expected") end
                local k = str()
                space()
                if text:sub(pos, pos) ~= ":" then fail("':' expected") end
                pos = pos + 1
                o[k] = value(d + 1)
            end)
            return o
        elseif c == "[" then
            local a = setmetatable({}, ARRAY)
            items("]", depth, function(d) a[#a + 1] = value(d + 1) end)
            return a
        elseif c == '"' then
            return str()
        end
        local number = text:match("^-?%d+%.?%d*[eE]?[-+]?%d*", pos)
        if number and tonumber(number) then
            pos = pos + #number
            return tonumber(number)
        end
        for word, v in pairs({ ["true"] = true, ["false"] = false, null = M.null }) do
            if text:sub(pos, pos + #word - 1) == word then
                pos = pos + #word
                return v
            end
        end
        fail("a value expected")
    end
    local ok, result = pcall(function()
        local v = value(0)
        space()
        if pos <= #text then fail("text after the value") end
        return v
    end)
    if ok then return result end
    return nil, type(result) == "table" and result.why or tostring(result)
end

local function whole(n, lo, hi)
    return type(n) == "number" and n == math.floor(n) and n >= lo and n <= hi
end

local FORMATS = { bit = true, signed = true, unsigned = true, hex = true, bcd = true, float = true }

-- The session note's facts: { formats = {...}, codes = {...} } (either may
-- be empty: a capture of an older fxhost has neither); nil and why for a
-- note that is no JSON object.
function M.session(text)
    local s, why = M.json(text)
    if not s then return nil, why end
    if type(s) ~= "table" or s == M.null or getmetatable(s) == ARRAY then return nil, "not a JSON object" end
    local out = { formats = {}, codes = {} }
    for _, v in ipairs(type(s.variable_formats) == "table" and s.variable_formats or {}) do
        if type(v) == "table" and type(v.type) == "string" and whole(v.elem, 0, 1e6) and whole(v.count, 1, 1e6)
            and whole(v.stride, 1, 2) and whole(v.bits, 1, 32) and FORMATS[v.format] then
            out.formats[#out.formats + 1] = v
        end
    end
    for _, c in ipairs(type(s.give_up_codes) == "table" and s.give_up_codes or {}) do
        if type(c) == "table" and whole(c.first, 0, 1e6) and whole(c.last, 0, 1e6) and type(c.meaning) == "string" then
            out.codes[#out.codes + 1] = c
        end
    end
    return out
end

-- The variable whose values cover element elem of the type; nil for none.
function M.variable_at(session, type_name, elem)
    for _, v in ipairs(session and session.formats or {}) do
        if v.type == type_name and elem >= v.elem and elem < v.elem + v.count * v.stride then return v end
    end
    return nil
end

-- What a DataCom give-up code says, as fxhost says it, with the owner kind
-- the code carries; nil where the capture does not name its codes.
function M.code_meaning(session, rc)
    for _, c in ipairs(session and session.codes or {}) do
        if rc >= c.first and rc <= c.last then
            return c.meaning .. (rc > c.first and string.format(" (owner kind %d)", rc - c.first) or "")
        end
    end
    return nil
end

-- The shortest text that reads back as the float of the bit pattern: a
-- decimal within half a unit in the last place of it, as fxhost prints it.
local function float_text(p)
    local negative, e, m = p >= 2 ^ 31, math.floor(p / 2 ^ 23) % 256, p % 2 ^ 23
    if e == 255 then
        if m ~= 0 then return "nan" end
        return negative and "-inf" or "inf"
    end
    local value, ulp
    if e == 0 then
        value, ulp = m * 2 ^ -149, 2 ^ -149
    else
        value, ulp = (1 + m / 2 ^ 23) * 2 ^ (e - 127), 2 ^ (e - 150)
    end
    -- Below a power of two the floats lie twice as close.
    local below = (m == 0 and e > 1) and ulp / 2 or ulp
    if negative then value = -value end
    local text
    for digits = 1, 9 do
        text = string.format("%." .. digits .. "g", value)
        local back = tonumber(text)
        local off = math.abs(back) - math.abs(value)
        local half = (off < 0 and below or ulp) / 2
        if math.abs(off) < half or (math.abs(off) == half and m % 2 == 0) then break end
    end
    return text
end

-- A value of the given bits (16 or 32) in a format, from its bit pattern.
function M.value_text(pattern, bits, format)
    if format == "bit" then return pattern ~= 0 and "1" or "0" end
    if format == "unsigned" then return string.format("%d", pattern) end
    if format == "hex" then return string.format("0x%0" .. math.floor(bits / 4) .. "X", pattern) end
    if format == "bcd" then
        local digits = string.format("%X", pattern)
        if digits:match("^%d+$") then return string.format("%d", tonumber(digits)) end
        return string.format("?0x%0" .. math.floor(bits / 4) .. "X", pattern)
    end
    if format == "float" and bits == 32 then return float_text(pattern) end
    if pattern >= 2 ^ (bits - 1) then pattern = pattern - 2 ^ bits end
    return string.format("%d", pattern)
end

return M
