-- ardour-lua: a session with one mono track, Ardour's own noise generator and Gloamer Mono after
-- it, recorded for a moment in a running JACK server so that the session has a range, then
-- saved. Where to: the environment's SESSION_DIR and SESSION_NAME.
local dir, name = os.getenv("SESSION_DIR"), os.getenv("SESSION_NAME")
assert(AudioEngine:set_backend("JACK", "", ""), "no JACK backend")
local session = create_session(dir, name, 48000)
assert(session, "no session")

local track = session:new_audio_track(1, 2, nil, 1, "wah", ARDOUR.PresentationInfo.max_order,
                                      ARDOUR.TrackMode.Normal, true):front()
local noise = ARDOUR.LuaAPI.new_plugin(session, "ACE Noise", ARDOUR.PluginType.Lua, "")
assert(not noise:isnil(), "no ACE Noise")
track:add_processor_by_index(noise, 0, nil, true)
local gloamer = ARDOUR.LuaAPI.new_plugin(session, "urn:qelt:gloamer:mono", ARDOUR.PluginType.LV2, "")
assert(not gloamer:isnil(), "Gloamer Mono not found")
track:add_processor_by_index(gloamer, 1, nil, true)
-- Control inputs by index: 0 sensitivity, 7 mix.
assert(ARDOUR.LuaAPI.set_processor_param(gloamer, 0, 18.0))
assert(ARDOUR.LuaAPI.set_processor_param(gloamer, 7, 1.0))

track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
session:maybe_enable_record(false)
session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(2000000)
session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1000000)
assert(session:current_end_sample() > 48000, "nothing recorded")
session:save_state("", false, false, false, false, false)
close_session()
print("ardour-session: saved")
