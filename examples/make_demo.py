#!/usr/bin/python3
"""Writes the demo song that `make demo` renders, from the one table below:
demo.mid (a sung melody on MIDI channel 1 with its words as lyric events, a
piano with its sustain pedal on channel 2) and demo_preset.json (a layered
preset: a tenor singing those words on channel 1, the piano on channel 2, both
heard in the tenor's room). Run it again after changing the table; the output
is the same bytes for the same table.

    /usr/bin/python3 examples/make_demo.py [folder]
"""
import json
import pathlib
import sys

import mido

TEMPO_BPM = 80
TICKS = 480  # per beat

# One row a bar (4 beats): the piano's chords (name, beats), then the sung
# notes (MIDI note, beats, word); a word of several syllables would take one
# note each. The first bar is the piano's alone.
SONG = [
    ([("C", 4)], [(None, 4, None)]),
    ([("C", 4)], [(64, 1, "sun"), (67, 1, "comes"), (69, 1, "up"), (67, 1, "slow")]),
    ([("Am", 4)], [(64, 1, "on"), (72, 1, "the"), (71, 1, "green"), (69, 1, "hill")]),
    ([("F", 4)], [(69, 1.5, "light"), (67, 0.5, "on"), (65, 1, "the"), (69, 1, "sea")]),
    ([("G", 4)], [(67, 1, "and"), (71, 1, "the"), (74, 2, "wind")]),
    ([("C", 4)], [(76, 1, "sings"), (74, 1, "a"), (72, 1, "soft"), (67, 1, "song")]),
    ([("Am", 4)], [(69, 1, "home"), (72, 1, "to"), (71, 2, "me")]),
    ([("F", 2), ("G", 2)], [(69, 1, "all"), (67, 1, "the"), (65, 1, "day"), (62, 1, "long")]),
    ([("C", 4)], [(60, 4, "home")]),
]

# Each chord: its bass note, then the three notes the right hand rolls in eighths.
CHORDS = {
    "C": (36, (60, 64, 67)),
    "Am": (45, (57, 60, 64)),
    "F": (41, (57, 60, 65)),
    "G": (43, (55, 59, 62)),
}

SINGER = 0  # MIDI channel 1
PIANO = 1   # MIDI channel 2


def ticks(beats):
    return int(round(beats * TICKS))


def track_of(events):
    """(tick, order, message) in absolute ticks to a track of delta times."""
    track = mido.MidiTrack()
    now = 0
    for tick, _, message in sorted(events, key=lambda e: (e[0], e[1])):
        track.append(message.copy(time=tick - now))
        now = tick
    track.append(mido.MetaMessage("end_of_track", time=0))
    return track


def melody():
    events, words, at = [], [], 0
    for _, notes in SONG:
        line = []
        for note, beats, word in notes:
            if note is not None:
                events.append((at, 1, mido.MetaMessage("lyrics", text=word)))
                events.append((at, 2, mido.Message("note_on", channel=SINGER, note=note, velocity=84)))
                events.append((at + ticks(beats) - 10, 0, mido.Message("note_off", channel=SINGER, note=note)))
                line.append(word)
            at += ticks(beats)
        if line:
            words.append(" ".join(line))
    return events, " / ".join(words)


def piano():
    events, at = [], 0
    for chords, _ in SONG:
        for name, beats in chords:
            bass, hand = CHORDS[name]
            # The pedal changes just after each new chord sounds.
            events.append((at + 30, 3, mido.Message("control_change", channel=PIANO, control=64, value=127)))
            events.append((at, 2, mido.Message("note_on", channel=PIANO, note=bass, velocity=70)))
            events.append((at + ticks(beats) - 20, 0, mido.Message("note_off", channel=PIANO, note=bass)))
            for i in range(int(beats * 2)):
                note = hand[[0, 1, 2, 1][i % 4]]
                start = at + ticks(i / 2)
                events.append((start, 2, mido.Message("note_on", channel=PIANO, note=note, velocity=60 if i % 2 else 66)))
                events.append((start + ticks(0.5) - 20, 0, mido.Message("note_off", channel=PIANO, note=note)))
            at += ticks(beats)
            events.append((at - 15, 1, mido.Message("control_change", channel=PIANO, control=64, value=0)))
    # The last chord rings under the pedal for two beats more.
    events = [e for e in events if not (e[0] == at - 15 and e[2].type == "control_change")]
    events.append((at + ticks(2), 1, mido.Message("control_change", channel=PIANO, control=64, value=0)))
    return events


def main():
    folder = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parent
    sung, lyrics = melody()
    song = mido.MidiFile(type=1, ticks_per_beat=TICKS)
    head = mido.MidiTrack()
    head.append(mido.MetaMessage("track_name", name="Demo", time=0))
    head.append(mido.MetaMessage("set_tempo", tempo=mido.bpm2tempo(TEMPO_BPM), time=0))
    head.append(mido.MetaMessage("time_signature", numerator=4, denominator=4, time=0))
    head.append(mido.MetaMessage("end_of_track", time=0))
    song.tracks.append(head)
    voice = track_of(sung)
    voice.insert(0, mido.MetaMessage("track_name", name="Voice", time=0))
    song.tracks.append(voice)
    keys = track_of(piano())
    keys.insert(0, mido.MetaMessage("track_name", name="Piano", time=0))
    song.tracks.append(keys)
    song.save(folder / "demo.mid")

    # The tenor: the default piano preset turned into the Smooth Tenor's voice
    # (the knobs where that built-in differs from its base), singing the words.
    tenor = {
        "engine": 1.0, "gain": -11.6, "dynamic_range": 28.0, "velocity_curve": 0.0,
        "voice_style": 1.0, "voice_consonants": 0.35, "voice_vowel_change": 1.0, "voice_lyrics": 1.0,
        "bell": 0.6, "mic_ambient": 0.3, "mic_inside": 0.5,
        "reverb_amount": 0.2, "reverb_character": 6.0, "reverb_decay": 1.4, "reverb_predelay": 14.0,
        "reverb_size": 0.45,
    }
    preset = {
        "layers": [
            {"slot": "A", "base": "default", "channels": [1], "level": 0.0, "lyrics": lyrics, "params": tenor},
            {"slot": "B", "base": "default", "channels": [2], "level": 10.0, "params": {}},
        ],
        "room": "A",
    }
    (folder / "demo_preset.json").write_text(json.dumps(preset, indent=1, sort_keys=True) + "\n")


if __name__ == "__main__":
    main()
