-- Makes a session on the dummy backend with one MIDI track playing Cantiva
-- and prints the plug-in's parameters as Ardour lists them, one a line.
local folder = os.getenv("ORVANE_SESSION")
assert(create_session(folder, "session", 48000))
local info = ARDOUR.LuaAPI.new_plugin_info("Cantiva", ARDOUR.PluginType.VST3)
assert(not info:isnil(), "Cantiva is not among the VST3 plug-ins")
local tracks = Session:new_midi_track(ARDOUR.ChanCount(ARDOUR.DataType("midi"), 1),
  ARDOUR.ChanCount(ARDOUR.DataType("audio"), 2), true, info, nil, nil, 1, "piano",
  ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true, false)
for track in tracks:iter() do
  local plugin = track:to_route():nth_plugin(0):to_insert():plugin(0)
  for k = 0, plugin:parameter_count() - 1 do
    print("parameter " .. plugin:parameter_label(k))
  end
end
close_session()
