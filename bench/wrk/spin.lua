-- wrk script of the HTTP benchmarks: POST /mosvek/slot/spin with a static
-- SpinReq (bet 1), rotating the logged-in players' uid/token headers, and a
-- count of the replies that are not played spins. Needs `players` (a list of
-- {uid, token}) defined before it: cat players.lua spin.lua > script.lua
-- SpinReq{bet: 1}: field 1, 64-bit, 1.0 little-endian.
-- With `keyed` defined true before it, every spin carries an Idempotency-Key
-- of its own (the wrk thread's number and a count).
local body = "\9\0\0\0\0\0\0\240\63"
local counter = 0
-- With `select_every` defined (n > 0), every n-th pass over the players
-- sends each a mode choice (playerSelect, sticky wilds) instead of a spin,
-- so that a player whose spin won a series is not refused ("server.series")
-- for the rest of the run.
local select_body = "\8\1"
request = function()
  counter = counter + 1
  local p = players[(counter % #players) + 1]
  local headers = {["Content-Type"] = "application/x-protobuf",
                   ["uid"] = p[1], ["gt"] = "MOSVEK", ["token"] = p[2]}
  if keyed then
    headers["Idempotency-Key"] = "w" .. tostring(thread_id or 0) .. "-" .. counter
  end
  local every = select_every or 0
  if every > 0 and math.floor(counter / #players) % every == every - 1 then
    return wrk.format("POST", "/mosvek/slot/playerSelect", headers, select_body)
  end
  return wrk.format("POST", "/mosvek/slot/spin", headers, body)
end

-- A played spin answers a SpinRet without its field 4 (err); count the rest.
local function varint(s, i)
  local v, m = 0, 1
  while true do
    local b = s:byte(i)
    if b == nil then return nil, i end
    i = i + 1
    v = v + (b % 128) * m
    if b < 128 then return v, i end
    m = m * 128
  end
end
local function refused(s)
  if #s == 0 then return true end
  local i = 1
  while i <= #s do
    local key
    key, i = varint(s, i)
    if key == nil then return true end
    local field, wire = math.floor(key / 8), key % 8
    if field == 4 then return true end
    if wire == 0 then
      local _; _, i = varint(s, i)
    elseif wire == 1 then i = i + 8
    elseif wire == 2 then
      local len; len, i = varint(s, i)
      if len == nil then return true end
      i = i + len
    elseif wire == 5 then i = i + 4
    else return true end
  end
  return false
end
local threads = {}
function setup(thread)
  table.insert(threads, thread)
  thread:set("thread_id", #threads)
end
function init(args) failed = 0; bytes = 0 end
function response(status, headers, reply)
  if status ~= 200 or refused(reply) then failed = failed + 1 end
  bytes = #reply
end
function done(summary, latency, requests)
  local n, b = 0, 0
  for _, t in ipairs(threads) do n = n + t:get("failed"); b = t:get("bytes") end
  print(string.format("spins not played (status, empty body or err set): %d", n))
  print(string.format("reply body: %d bytes", b))
end
