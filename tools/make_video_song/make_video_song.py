#!/usr/bin/python3
"""Writes the video benchmark's song: three minutes of piano, a melody over
broken chords, as a format 1 file with one track at 480 ticks a quarter note
and 96 beats a minute (288 beats, 72 bars of 4/4).

The right hand plays a melody of eighths and quarters in the octave above
middle C, the left hand broken chords of a four-bar progression, both with
sustain pedal held through each bar, on MIDI channel 1. Notes and velocities
come from a fixed linear congruential sequence, so the file is the same every
time. Usage: make_video_song.py [OUTPUT] (default:
orvane/bench/data/video_song.mid beside this tool's folder). The output is
committed; the build never runs this.
"""
import pathlib
import sys

import mido

TICKS = 480
BARS = 72
PROGRESSION = [(48, (0, 7, 12, 16)), (45, (0, 7, 12, 15)), (41, (0, 7, 12, 16)), (43, (0, 7, 11, 14))]
SCALE = [60, 62, 64, 65, 67, 69, 71, 72, 74, 76, 77, 79]


def numbers(seed=12345):
    while True:
        seed = (seed * 1103515245 + 12345) % (1 << 31)
        yield seed


def main():
    out = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else (
        pathlib.Path(__file__).resolve().parent.parent.parent / "orvane" / "bench" / "data" / "video_song.mid")
    draw = numbers()
    timed = []  # (tick, order, message): offs before ons at the same tick
    for bar in range(BARS):
        start = bar * 4 * TICKS
        root, shape = PROGRESSION[bar % 4]
        timed.append((start, 0, mido.Message("control_change", control=64, value=0)))
        timed.append((start + 10, 2, mido.Message("control_change", control=64, value=127)))
        for step in range(8):  # the left hand's eighths
            key = root + shape[step % 4]
            at = start + step * TICKS // 2
            velocity = 50 + next(draw) % 25
            timed.append((at, 1, mido.Message("note_on", note=key, velocity=velocity)))
            timed.append((at + TICKS // 2 - 20, 0, mido.Message("note_off", note=key, velocity=0)))
        at = start
        place = next(draw) % len(SCALE)
        while at < start + 4 * TICKS:  # the melody
            length = TICKS if next(draw) % 3 == 0 else TICKS // 2
            place = max(0, min(len(SCALE) - 1, place + next(draw) % 5 - 2))
            velocity = 70 + next(draw) % 40
            timed.append((at, 1, mido.Message("note_on", note=SCALE[place], velocity=velocity)))
            timed.append((at + length - 10, 0, mido.Message("note_off", note=SCALE[place], velocity=0)))
            at += length
    end = BARS * 4 * TICKS
    timed.append((end, 0, mido.Message("control_change", control=64, value=0)))
    timed.sort(key=lambda t: (t[0], t[1]))
    track = mido.MidiTrack()
    track.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(96), time=0))
    last = 0
    for tick, _, message in timed:
        track.append(message.copy(time=tick - last))
        last = tick
    track.append(mido.MetaMessage("end_of_track", time=0))
    song = mido.MidiFile(type=1, ticks_per_beat=TICKS)
    song.tracks.append(track)
    song.save(out)


if __name__ == "__main__":
    main()
