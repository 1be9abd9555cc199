-- ardour-lua: a session with one mono track, Ardour's own noise generator and the plug-in after
-- it, recorded for a moment in a running JACK server so that the session has a range, then
-- saved. From the environment: SESSION_DIR and SESSION_NAME (where to), PLUGIN_URI (the LV2
-- plug-in), PLUGIN_PARAMS (control inputs by index, "INDEX=VALUE" separated by blanks),
-- PLUGIN_PRINTS (control ports by index, in and out counted alike, whose values are printed
-- after recording as "ardour-session: control INDEX = VALUE") and SESSION_TEMPO (beats per
-- minute, optional).
local dir, name = os.getenv("SESSION_DIR"), os.getenv("SESSION_NAME")
local uri, params = os.getenv("PLUGIN_URI"), os.getenv("PLUGIN_PARAMS") or ""
local prints = os.getenv("PLUGIN_PRINTS") or ""
local tempo = tonumber(os.getenv("SESSION_TEMPO") or "")
assert(AudioEngine:set_backend("JACK", "", ""), "no JACK backend")
local session = create_session(dir, name, 48000)
assert(session, "no session")
if tempo then
  local map = Temporal.TempoMap.write_copy()
  map:set_tempo(Temporal.Tempo(tempo, tempo, 4), Temporal.timepos_t(0))
  Temporal.TempoMap.update(map)
end

local track = session:new_audio_track(1, 2, nil, 1, "fx", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local noise = ARDOUR.LuaAPI.new_plugin(session, "ACE Noise", ARDOUR.PluginType.Lua, "")
assert(not noise:isnil(), "no ACE Noise")
track:add_processor_by_index(noise, 0, nil, true)
local plugin = ARDOUR.LuaAPI.new_plugin(session, uri, ARDOUR.PluginType.LV2, "")
assert(not plugin:isnil(), uri .. " not found")
track:add_processor_by_index(plugin, 1, nil, true)
for index, value in params:gmatch("(%d+)=([^%s]+)") do
  assert(ARDOUR.LuaAPI.set_processor_param(plugin, tonumber(index), tonumber(value)),
         "control " .. index .. " not set")
end

track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
session:maybe_enable_record(false)
session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(2000000)
session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
assert(session:current_end_sample() > 48000, "nothing recorded")
-- What the plug-in last wrote to its outputs (a meter) while Ardour ran it.
for index in prints:gmatch("%d+") do
  local value = ARDOUR.LuaAPI.get_plugin_insert_param(plugin:to_insert(), tonumber(index), false)
  print(string.format("ardour-session: control %s = %.6f", index, value))
end
session:save_state("", false, false, false, false, false)
close_session()
print("ardour-session: saved")
