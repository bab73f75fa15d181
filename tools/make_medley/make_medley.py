#!/usr/bin/python3
"""Writes the level medley: nine short MIDI pieces that level measuring plays
through a sound to hear how loud it is. Five solo lines serve the solo voice
types, four choir phrases the choirs.

Each piece is a format 1 file with one track at 960 ticks a quarter note: a
tempo event at tick 0, then note-ons and note-offs (status 0x80, velocity 0)
on MIDI channel 1 in time order, note-offs before note-ons at the same tick,
and the end of the track at the last note-off. mido writes the channel
messages with running status.

The notes below were composed for the properties measuring relies on (file
size, tempo, note count, range, median note, the most notes sounding at once,
the length and the velocity span); the medley test checks every one of them.
Usage: make_medley.py [OUTPUT_FOLDER] (default: orvane/data/medley beside this
tool's folder). The output is committed; the build never runs this.
"""
import io
import pathlib
import sys

import mido

TICKS_PER_QUARTER = 960

# (name, beats a minute, notes as (start tick, length in ticks, MIDI note, velocity))
PIECES = [
    # C major: a rising line to E5 and back; the E5 is held briefly into the D5 after it
    ('solo1', 82, [
        (0, 480, 67, 43), (480, 960, 72, 62), (1440, 960, 74, 80), (2400, 1500, 76, 108),
        (3840, 480, 74, 90), (4320, 960, 72, 72), (5760, 960, 69, 60), (6720, 960, 71, 68),
        (7680, 960, 72, 76), (8640, 960, 74, 70), (9600, 1404, 72, 55),
    ]),
    # D minor, slow, with breaths; the G5 is held briefly into the F5 after it
    ('solo2', 66, [
        (0, 720, 74, 43), (960, 480, 77, 58), (1440, 960, 76, 66), (2640, 780, 79, 84),
        (3360, 480, 77, 76), (3840, 1200, 81, 108), (5280, 480, 79, 88), (5760, 960, 76, 64),
        (6960, 1685, 77, 50),
    ]),
    # D major, lively, arching twice up to A5
    ('solo3', 136, [
        (0, 480, 69, 43), (480, 480, 74, 56), (960, 960, 78, 70), (1920, 1920, 81, 96),
        (4320, 480, 79, 80), (4800, 480, 78, 74), (5280, 960, 76, 66), (6240, 1440, 78, 78),
        (8160, 960, 79, 88), (9120, 1920, 81, 108), (11520, 480, 78, 84), (12000, 960, 74, 70),
        (13440, 960, 76, 62), (14880, 480, 79, 58), (15360, 3132, 78, 52),
    ]),
    # A major: running eighths around E5, up to B5
    ('solo4', 112, [
        (0, 960, 76, 60), (960, 480, 73, 43), (1440, 480, 74, 50), (1920, 480, 76, 58),
        (2400, 480, 78, 66), (2880, 480, 76, 62), (3360, 480, 74, 56), (3840, 480, 73, 52),
        (4320, 480, 74, 58), (4800, 960, 76, 64), (6240, 480, 80, 74), (6720, 480, 81, 86),
        (7200, 960, 83, 108), (8160, 480, 81, 96), (8640, 480, 78, 84), (9120, 960, 76, 72),
        (10560, 480, 74, 62), (11040, 480, 73, 56), (11520, 480, 74, 60), (12000, 960, 78, 70),
        (13200, 1143, 76, 54),
    ]),
    # C minor: a leap up to C6 and a falling answer
    ('solo5', 88, [
        (0, 480, 67, 43), (480, 480, 72, 54), (960, 480, 75, 64), (1440, 480, 79, 76),
        (1920, 1440, 84, 108), (3360, 480, 82, 96), (3840, 480, 80, 88), (4320, 960, 79, 82),
        (5280, 480, 77, 74), (5760, 960, 75, 68), (7200, 480, 74, 62), (7680, 480, 75, 66),
        (8160, 960, 72, 60), (9120, 480, 74, 56), (9600, 480, 71, 50), (10080, 985, 72, 46),
    ]),
    # three held chords (G, D with F sharp on top, G), breathing between them
    ('choir1', 82, [
        (0, 3360, 55, 52), (0, 3360, 59, 56), (0, 3360, 62, 60), (3840, 3360, 50, 62),
        (3840, 3360, 57, 66), (3840, 3360, 66, 69), (7680, 3623, 55, 46), (7680, 3623, 59, 50),
        (7680, 3623, 67, 54),
    ]),
    # three chords, the top voice moving in the first two
    ('choir2', 66, [
        (0, 720, 65, 60), (0, 1920, 50, 52), (0, 1920, 57, 56), (960, 960, 64, 58),
        (2160, 960, 60, 66), (2160, 1920, 52, 60), (2160, 1920, 55, 64), (3120, 960, 59, 69),
        (4320, 5078, 50, 50), (4320, 5078, 57, 46), (4320, 5078, 62, 48),
    ]),
    # a four-part phrase in B minor, the basses holding over each chord
    ('choir3', 112, [
        (0, 960, 50, 50), (0, 960, 54, 50), (0, 960, 62, 50), (0, 1200, 47, 50),
        (1440, 960, 57, 54), (1440, 960, 62, 54), (1440, 960, 66, 54), (1440, 1200, 50, 54),
        (2880, 960, 55, 58), (2880, 960, 59, 58), (2880, 960, 67, 58), (2880, 1200, 52, 58),
        (4320, 960, 57, 64), (4320, 960, 61, 64), (4320, 1200, 54, 64), (4560, 720, 69, 64),
        (5760, 960, 55, 69), (5760, 960, 62, 69), (5760, 960, 67, 69), (5760, 1200, 47, 69),
        (7200, 960, 55, 62), (7200, 960, 59, 62), (7200, 960, 64, 62), (7200, 1200, 52, 62),
        (8640, 960, 57, 58), (8640, 960, 61, 58), (8640, 960, 64, 58), (8640, 1200, 49, 58),
        (10080, 960, 57, 54), (10080, 960, 61, 54), (10080, 1200, 54, 54), (10320, 720, 66, 54),
        (11520, 2158, 54, 46), (11520, 2158, 59, 46), (11520, 2158, 62, 46), (11520, 2398, 47, 46),
    ]),
    # seven detached three-part chords in G minor
    ('choir4', 88, [
        (0, 1200, 55, 50), (0, 1200, 58, 54), (0, 1200, 62, 58), (1440, 1200, 55, 52),
        (1440, 1200, 58, 56), (1440, 1200, 63, 60), (2880, 1200, 55, 54), (2880, 1200, 58, 58),
        (2880, 1200, 62, 62), (4320, 1200, 57, 58), (4320, 1200, 60, 62), (4320, 1200, 65, 66),
        (5760, 1200, 58, 60), (5760, 1200, 62, 64), (5760, 1200, 65, 69), (7200, 1200, 57, 56),
        (7200, 1200, 62, 60), (7200, 1200, 66, 64), (8640, 2111, 55, 46), (8640, 2111, 58, 48),
        (8640, 2111, 67, 50),
    ]),
]


def piece_bytes(bpm, notes):
    events = []
    for start, length, note, velocity in notes:
        events.append((start, 1, note, velocity))
        events.append((start + length, 0, note, 0))
    events.sort(key=lambda e: (e[0], e[1]))
    track = mido.MidiTrack()
    track.append(mido.MetaMessage('set_tempo', tempo=round(60_000_000 / bpm), time=0))
    now = 0
    for tick, on, note, velocity in events:
        kind = 'note_on' if on else 'note_off'
        track.append(mido.Message(kind, channel=0, note=note, velocity=velocity, time=tick - now))
        now = tick
    track.append(mido.MetaMessage('end_of_track', time=0))
    file = mido.MidiFile(type=1, ticks_per_beat=TICKS_PER_QUARTER)
    file.tracks.append(track)
    out = io.BytesIO()
    file.save(file=out)
    return out.getvalue()


def main():
    here = pathlib.Path(__file__).resolve().parent
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else here.parent.parent / 'orvane' / 'data' / 'medley'
    folder.mkdir(parents=True, exist_ok=True)
    for name, bpm, notes in PIECES:
        (folder / (name + '.mid')).write_bytes(piece_bytes(bpm, notes))


if __name__ == '__main__':
    main()
