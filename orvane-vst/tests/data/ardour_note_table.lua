ardour {
	["type"]    = "dsp",
	name        = "Orvane Note Table",
	category    = "Utility",
	license     = "MIT",
	author      = "Tarvo Works",
	description = [[The plug-in test's performance: a fixed table of notes and one sustain pedal press, played from the transport's position at 48 kHz. The session tool can neither import MIDI files nor make MIDI regions, so the notes come from here.]]
}

-- frame, status, data1, data2, in time order (the same table as in
-- ardour_slow_test.cpp).
local events = {
	{  4800, 0x90, 48, 100 },
	{ 24000, 0x80, 48, 0 },
	{ 48000, 0x90, 55, 90 },
	{ 52800, 0xB0, 64, 127 },
	{ 67200, 0x80, 55, 0 },
	{ 72000, 0xB0, 64, 0 },
	{ 91200, 0x90, 60, 80 },
	{ 110400, 0x80, 60, 0 },
	{ 134400, 0x90, 64, 110 },
	{ 153600, 0x80, 64, 0 },
}

function dsp_ioconfig ()
	return { { midi_in = 1, midi_out = 1, audio_in = 0, audio_out = 0 } }
end

function dsp_run (_, _, n_samples)
	assert (type (midiout) == "table")
	if not Session:transport_rolling () then return end
	local pos = Session:transport_sample ()
	local cnt = 1
	for _, e in ipairs (events) do
		if e[1] >= pos and e[1] < pos + n_samples then
			midiout[cnt] = { time = e[1] - pos + 1, data = { e[2], e[3], e[4] } }
			cnt = cnt + 1
		end
	end
end
