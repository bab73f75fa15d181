#!/usr/bin/python3
"""Writes the MIDI test files with programs other than ours (mido, abc2midi),
so the reader is checked against files it did not write itself.
Run from this folder: /usr/bin/python3 make_fixtures.py (needs python3-mido, abcmidi)."""
import subprocess
import mido

M = mido.Message


def delta(events):
    """(absolute tick, message) pairs to a track of delta times, in order."""
    track, last = mido.MidiTrack(), 0
    for tick, msg in events:
        track.append(msg.copy(time=tick - last))
        last = tick
    return track


# Format 1, 480 ticks a quarter. Track 1 changes the tempo to 1000000 us at
# tick 960, so tick 1440 lies at 2.0 s. Track 2 uses running status (mido
# writes it for repeated status bytes) and a velocity-0 note-on.
f = mido.MidiFile(type=1, ticks_per_beat=480)
f.tracks.append(delta([
    (0, mido.MetaMessage('track_name', name='tempo')),
    (960, mido.MetaMessage('set_tempo', tempo=1000000)),
    (1440, M('note_on', channel=0, note=50, velocity=90)),
]))
f.tracks.append(delta([
    (0, M('note_on', channel=0, note=60, velocity=100)),
    (0, M('note_on', channel=0, note=20, velocity=64)),    # below A0: dropped
    (0, M('note_on', channel=0, note=109, velocity=64)),   # above C8: dropped
    (480, M('note_on', channel=0, note=60, velocity=0)),   # a note-off
    (480, M('note_on', channel=0, note=20, velocity=0)),   # nothing, not counted
    (480, M('note_off', channel=0, note=109, velocity=30)),  # nothing, not counted
    (960, M('control_change', channel=0, control=64, value=127)),
    (960, M('control_change', channel=0, control=7, value=100)),   # ignored
    (960, M('program_change', channel=0, program=5)),              # ignored
    (960, M('control_change', channel=0, control=121, value=0)),
    (1440, M('note_on', channel=0, note=64, velocity=80)),
    (1440, M('pitchwheel', channel=0, pitch=-8192)),
    (1680, M('pitchwheel', channel=0, pitch=8191)),
    (1680, M('aftertouch', channel=0, value=10)),                  # ignored
    (1680, M('polytouch', channel=0, note=64, value=10)),          # ignored
    (1920, M('note_off', channel=0, note=64, velocity=0)),
    (1920, M('control_change', channel=0, control=66, value=100)),
    (1920, M('control_change', channel=0, control=67, value=20)),
    (1920, M('control_change', channel=0, control=1, value=33)),
]))
f.tracks.append(delta([
    (1440, M('note_on', channel=3, note=72, velocity=70)),
    (1440, M('control_change', channel=3, control=10, value=1)),   # ignored
    (2400, M('note_off', channel=3, note=72)),
]))
f.save('format1_tempo.mid')

# abc2midi: four quarter notes at 120 beats a minute, then a half note.
with open('scale.abc', 'w') as abc:
    abc.write('X:1\nT:scale\nM:4/4\nL:1/4\nQ:1/4=120\nK:C\nC D E F | G2 z2 |]\n')
subprocess.run(['abc2midi', 'scale.abc', '-o', 'scale.mid'], check=True, stdout=subprocess.DEVNULL)

# abc2midi: a four-part chorale, eight bars at 90 beats a minute, one voice a
# channel (the voices' choir and offline tests sing it).
subprocess.run(['abc2midi', 'chorale.abc', '-o', 'chorale.mid'], check=True, stdout=subprocess.DEVNULL)

# mido: a dense piano piece for the piano engine's benchmark. 60 s at 120
# beats a minute (960 ticks a second): ten notes a second over keys 36 to 96
# at velocities 40 to 110, each held 0.15 to 0.9 s, the sustain pedal down
# at the start of every 2-s bar and up 50 ms before the next. The draws come
# from a seeded generator, so the file is the same on every run.
import random

rng = random.Random(2402)
TICKS_PER_SECOND = 960
events = [(0, mido.MetaMessage('set_tempo', tempo=500000))]
for i in range(600):
    start = i * TICKS_PER_SECOND // 10
    note, velocity = rng.randint(36, 96), rng.randint(40, 110)
    held = rng.randint(144, 864)  # 0.15 to 0.9 s
    events.append((start, M('note_on', channel=0, note=note, velocity=velocity)))
    events.append((start + held, M('note_off', channel=0, note=note, velocity=0)))
for bar in range(30):
    events.append((bar * 2 * TICKS_PER_SECOND, M('control_change', channel=0, control=64, value=127)))
    events.append(((bar + 1) * 2 * TICKS_PER_SECOND - 48, M('control_change', channel=0, control=64, value=0)))
# In time order; at equal ticks note-offs and pedal-ups first, as a player
# lifts before striking again.
first = lambda m: 0 if m.type == 'note_off' or (m.type == 'control_change' and m.value == 0) else 1
events.sort(key=lambda e: (e[0], first(e[1]) if not e[1].is_meta else -1))
f = mido.MidiFile(type=0, ticks_per_beat=480)
f.tracks.append(delta(events))
f.save('dense_piano.mid')
