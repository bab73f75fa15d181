-- Makes (ORVANE_MODE "make") or reloads ("reload") a session on the dummy
-- backend whose MIDI track plays Cantiva, fed by the note table before it,
-- and exports ORVANE_FRAMES frames of it as ORVANE_NAME in ORVANE_OUT
-- (Ardour's "WAV @ session-rate", 16 bits). A made session is saved.
local folder = os.getenv ("ORVANE_SESSION")
local mode = os.getenv ("ORVANE_MODE")
local frames = tonumber (os.getenv ("ORVANE_FRAMES"))
if mode == "make" then
	assert (create_session (folder, "session", 48000))
	local info = ARDOUR.LuaAPI.new_plugin_info ("Cantiva", ARDOUR.PluginType.VST3)
	assert (not info:isnil (), "Cantiva is not among the VST3 plug-ins")
	local tracks = Session:new_midi_track (ARDOUR.ChanCount (ARDOUR.DataType ("midi"), 1),
		ARDOUR.ChanCount (ARDOUR.DataType ("audio"), 2), true, info, nil, nil, 1, "piano",
		ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
	for track in tracks:iter () do
		local route = track:to_route ()
		local notes = ARDOUR.LuaAPI.new_plugin (Session, "Orvane Note Table", ARDOUR.PluginType.Lua, "")
		assert (not notes:isnil (), "the note table is not among the Lua plug-ins")
		assert (route:add_processor_by_index (notes, 0, nil, true) == 0)
	end
else
	assert (load_session (folder, "session"))
end
local export = Session:simple_export ()
export:set_range (0, frames)
export:set_folder (os.getenv ("ORVANE_OUT"))
export:set_name (os.getenv ("ORVANE_NAME"))
assert (export:set_preset ("75969a1c-3133-4694-864b-a1fa50e43348"))
assert (export:run_export ())
if mode == "make" then
	assert (Session:save_state ("", false, false, false, false, false) == 0)
end
print ("exported")
close_session ()
