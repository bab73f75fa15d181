#!/usr/bin/python3
"""Reads the level medley's pieces with mido (an independent MIDI reader) and
checks every property level measuring relies on. Usage: medley_check.py FOLDER
(holding solo1.mid ... choir4.mid). Prints what differs; exit code 1 if any."""
import os
import sys

import mido

# name: size, bpm, notes, lowest, highest, median, most at once, last event (s), velocities
TABLE = {
    'solo1': (131, 82, 11, 67, 76, 72, 2, 8.387, (43, 108)),
    'solo2': (116, 66, 9, 74, 81, 77, 2, 8.187, (43, 108)),
    'solo3': (173, 136, 15, 69, 81, 78, 1, 8.498, (43, 108)),
    'solo4': (225, 112, 21, 73, 83, 76, 1, 8.004, (43, 108)),
    'solo5': (178, 88, 16, 67, 84, 75, 1, 7.859, (43, 108)),
    'choir1': (98, 82, 9, 50, 67, 59, 3, 8.615, (46, 69)),
    'choir2': (117, 66, 11, 50, 65, 57, 3, 8.900, (46, 69)),
    'choir3': (295, 112, 36, 47, 69, 57, 4, 7.767, (46, 69)),
    'choir4': (186, 88, 21, 55, 67, 58, 3, 7.636, (46, 69)),
}

failures = []


def check(name, what, got, want):
    if got != want:
        failures.append(f'{name}: {what} is {got!r}, not {want!r}')


def piece(folder, name, size, bpm, count, lowest, highest, median, most, last_s, velocities):
    path = os.path.join(folder, name + '.mid')
    check(name, 'byte size', os.path.getsize(path), size)
    f = mido.MidiFile(path)
    check(name, 'format', f.type, 1)
    check(name, 'tracks', len(f.tracks), 1)
    check(name, 'ticks per quarter', f.ticks_per_beat, 960)
    tempo = round(60_000_000 / bpm)
    tick = 0
    events = []
    for i, msg in enumerate(f.tracks[0]):
        tick += msg.time
        events.append((tick, msg))
    first_tick, first = events[0]
    check(name, 'first event', (first_tick, first.type, getattr(first, 'tempo', None)), (0, 'set_tempo', tempo))
    end_tick, end = events[-1]
    check(name, 'last event', end.type, 'end_of_track')
    notes = []
    sounding = most_at_once = 0
    last_off = None
    body = events[1:-1]
    # Note-offs count before note-ons at the same tick.
    for tick, msg in sorted(body, key=lambda e: (e[0], e[1].type != 'note_off')):
        if msg.type == 'note_on':
            check(name, 'note-on velocity above 0', msg.velocity > 0, True)
            notes.append((msg.note, msg.velocity))
            sounding += 1
            most_at_once = max(most_at_once, sounding)
        elif msg.type == 'note_off':
            check(name, 'note-off velocity', msg.velocity, 0)
            sounding -= 1
            last_off = tick
        else:
            failures.append(f'{name}: an event that is no note: {msg}')
            continue
        check(name, 'channel', msg.channel, 0)
    check(name, 'events in time order', [t for t, _ in body], sorted(t for t, _ in body))
    check(name, 'last note-off is the last note event', body[-1][1].type, 'note_off')
    check(name, 'notes still sounding at the end', sounding, 0)
    check(name, 'end of track at the last note-off', end_tick, last_off)
    check(name, 'note count', len(notes), count)
    keys = sorted(n for n, _ in notes)
    check(name, 'lowest, highest', (keys[0], keys[-1]), (lowest, highest))
    check(name, 'median', keys[len(keys) // 2], median)
    check(name, 'most notes at once', most_at_once, most)
    vs = [v for _, v in notes]
    check(name, 'velocity span', (min(vs), max(vs)), velocities)
    check(name, 'last event (ms)', round(last_off * tempo / 960 / 1000), round(last_s * 1000))


def main():
    folder = sys.argv[1]
    for name, row in TABLE.items():
        piece(folder, name, *row)
    for line in failures:
        print(line)
    return 1 if failures else 0


if __name__ == '__main__':
    sys.exit(main())
