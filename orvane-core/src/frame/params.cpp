/*
 * Holds the table of all parameters with their ranges and defaults, and the settings object that
 * stores one value for each row plus per-key curves and lyrics. A name is turned into a row
 * position first, and that position indexes both the table and the stored values, so the two must
 * keep the same order. Changes arrive as numbers or as text such as "key=value", are checked
 * against the row, and are stored only when they pass; a refused change leaves the object as it
 * was. Two further steps derive new objects without touching the source: one folds the curves into
 * the values for a single key, the other applies the macro knobs.
 */
#include "frame/params.hpp"

#include <fmt/format.h>
#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "base/numtext.hpp"
#include "base/panic.hpp"
#include "base/utf8.hpp"

namespace orvane_core::params {

namespace {

// The rows, in their fixed order. The hint texts are what the console
// listing and the live window show.
constexpr std::array<ParamSpec, kParamCount> kRows = {{
    {"size",
     "Build: the piano's size; 1 = the measured 2 m grand; toward 0 a small upright (more bass inharmonicity, shorter "
     "ring from middle C up, weaker lowest fundamentals, smaller body); toward 1.5 a concert grand (the same the other "
     "way).",
     0.0, 1.5, 1.0},
    {"hammer_weight",
     "Build: hammer mass against the piano's own (1); heavier = longer contact, darker, rounder, more thump; lighter = "
     "brighter, quicker.",
     0.5, 2.0, 1.0},
    {"build_model",
     "Model switch: 1 = the Build knobs (size, strike point, hammer weight) act on the measured piano; 0 = size "
     "changes only inharmonicity and body. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"hardness", "Hammer felt hardness, soft and warm to hard and bright. Takes a curve.", 0.0, 1.0, 0.5},
    {"velocity_brightness", "How much brightness grows with velocity. Takes a curve.", 0.0, 1.0, 0.8},
    {"dynamic_range", "Loudness range from softest to hardest strike, dB.", 12.0, 54.0, 25.0},
    {"unison", "Unison string detune spread, cents (beating, chorus); also the pace of beating.", 0.0, 6.0, 1.5},
    {"sustain",
     "How slowly a note's ring dies away: 0.45 = the ring of the recorded grands, more = longer, 0 = no ring. Takes a "
     "curve.",
     0.0, 2.5, 0.45},
    {"prompt_ratio", "How much faster the first (prompt) decay is than the aftersound.", 1.5, 14.0, 5.0},
    {"prompt_model",
     "A partial's first fall: 2 = as fast as recorded on every key, quickened by strike (1.7 times at 1); 1 = as "
     "measured, slowed with the ring by sustain; 0 = the older rule.",
     0.0, 2.0, 2.0},
    {"aftersound", "Level of the slow-decaying aftersound against the prompt sound, dB. Takes a curve.", -36.0, -6.0,
     -21.99},
    {"damper",
     "Damper strength on every key: 1 = full (a released note stops at once), 0.75 about twice as long, 0.5 four "
     "times, 0.25 almost undamped, 0 = none. Takes a curve.",
     0.0, 1.0, 1.0},
    {"damper_scale",
     "How damper reads: 1 = strength is the square of the knob (0 to 1); 0 = strength as the knob (the older 0 to 3 "
     "scale of older preset files). Not a panel knob.",
     0.0, 1.0, 1.0},
    {"release_cutoff",
     "A released, damped note is stopped once it lies this far under its strike, dB; -90 = off; the sustain pedal and "
     "undamped keys are never cut.",
     -90.0, -20.0, -34.0},
    {"stretch", "Stretch tuning amount (1 = typical concert tuning).", 0.0, 1.5, 1.0},
    {"phantom", "Phantom partials (the nonlinear clang of loud bass and tenor notes).", 0.0, 0.6, 0.2},
    {"resonance_mix",
     "Macro: overall level of the piano's own resonance (body, soundboard, string ringing) keeping their balance; 1 = "
     "as set, 0 = dry.",
     0.0, 2.0, 1.0},
    {"body", "Soundboard and body resonance amount.", 0.0, 1.0, 0.45},
    {"knock", "Hammer knock, attack thump level. Takes a curve.", 0.0, 1.0, 0.35},
    {"body_low",
     "How much of the strings' sound below 300 Hz rings the body: 0 = none, 1 = all; the strike's thump always reaches "
     "the body in full.",
     0.0, 1.0, 0.0},
    {"body_ring", "Ring time (T60, s) of the lowest body and soundboard modes (higher modes ring shorter).", 0.1, 3.0,
     1.0},
    {"resonance",
     "String resonance: how strongly undamped strings ring along with what is played; at 1 as loud as the partials "
     "that drive them.",
     0.0, 1.0, 0.65},
    {"stereo_spread",
     "Spaced-microphone stereo: each partial reaches the two channels with its own level and phase (coherent below "
     "about 110 Hz, decorrelated above about 290 Hz); 0 = panned mono.",
     0.0, 1.0, 1.0},
    {"resonance_wash",
     "First resonance model only (resonance_model 0): every undamped string rings softly at its own pitches after each "
     "strike.",
     0.0, 1.0, 0.2},
    {"resonance_model",
     "String resonance: 0 = first model (centred, with the strike wash); 1 = rebuilt (only strings in tune with a "
     "sounding partial ring, through the soundboard; held keys' strings answer too).",
     0.0, 1.0, 1.0},
    {"resonance_tone",
     "Colour of the rebuilt string resonance: 0 = dark (falls away above 500 Hz), 0.35 = from 1.3 kHz, 1 = bright (up "
     "to 8 kHz).",
     0.0, 1.0, 0.35},
    {"width", "Stereo width (keyboard spread).", 0.0, 1.0, 0.6},
    {"strike_position",
     "Build: strike point as a fraction of the string length (0.12 = as measured); partials near multiples of 1 / this "
     "are weak.",
     0.06, 0.2, 0.12},
    {"hammer_noise", "Felt-on-string contact noise in the attack (0.3 = the measured noisiness of a real grand).", 0.0,
     1.0, 0.5},
    {"attack", "Attack sharpness: 0.5 = the measured rise time, higher = snappier, lower = softer.", 0.0, 1.0, 0.75},
    {"onset", "Onset build-up: 0 = instant, plucky; 1 = the measured rise.", 0.0, 1.0, 1.0},
    {"transient", "Bright, fast-dying burst of high partials at the strike.", 0.0, 1.0, 0.8},
    {"irregularity", "Soundboard coupling irregularity: uneven partial levels and decays.", 0.0, 1.0, 0.6},
    {"soundboard", "Designed soundboard resonance and bloom.", 0.0, 1.0, 0.5},
    {"string_ring", "Always-on ringing of undamped treble and duplex strings.", 0.0, 1.0, 0.4},
    {"treble_taper", "Top-octave voicing: 0 = brighter (satin), 1 = realistic steep roll-off.", 0.0, 1.0, 1.0},
    {"hf_ceiling",
     "Frequency (Hz) above which string loss stops growing, so high partials ring on; 0 = off (loss grows with "
     "frequency squared).",
     0.0, 12000.0, 4500.0},
    {"hf_sustain", "How long high partials ring (higher = more bell and shimmer).", 0.25, 4.0, 1.0},
    {"hf_register", "Upper partials ring longer in the bass and middle: 0 = uniform rule, 1 = as measured.", 0.0, 1.0,
     1.0},
    {"unison_register", "Unison detune grows from bass to treble: 0 = uniform, 1 = as measured.", 0.0, 1.0, 1.0},
    {"decay_register",
     "Two-stage decay by register: 0 = rule (strongest around B4), 1 = as measured (strongest in the bass).", 0.0, 1.0,
     1.0},
    {"seed",
     "Tone seed: arranges each note's 20 partial strands in a circle (distance from the centre = strength, angle = "
     "phase, clusters swell together); 0 = neutral piano.",
     0.0, 1000000000000.0, 0.0},
    {"character",
     "Character strength: how far the seed moves the sound from the piano without one; 0 = not at all, 10 to 25 a "
     "slightly different piano, 50 clearly another, 100 as far as it goes.",
     0.0, 100.0, 25.0},
    {"variation",
     "How much of the character is replaced by its variation (the second seed); 0 = the character itself, 20 a close "
     "relative, 100 as different as another character.",
     0.0, 100.0, 20.0},
    {"variation_seed", "The variation's seed (0 = none).", 0.0, 1000000000000.0, 0.0},
    {"seed_knobs", "0 = character sets the six seed settings; 1 = they apply as set.", 0.0, 1.0, 0.0},
    {"seed_spread", "How strongly the seed's strands interact (0 neutral, 1 normal, 2 extreme).", 0.0, 2.0, 1.0},
    {"seed_range", "How far a seed may move the sound from the measured piano (0 none, 1 normal, 2 far).", 0.0, 2.0,
     1.0},
    {"template", "Template seed (0 = none): the seed then picks a variation of this seed's strand layout.", 0.0,
     1000000000000.0, 0.0},
    {"attractor",
     "How strongly the seed's strands clump toward one main body (0 loose groups, 1 the seed's own, 2 one tight "
     "voice).",
     0.0, 2.0, 1.0},
    {"seed_depth",
     "How strongly the seed shapes each note's onset (groups flash and settle, or bloom in over 80 to 400 ms); 0 = all "
     "start together.",
     0.0, 2.0, 1.0},
    {"seed_texture",
     "Graininess of the grainy strand groups (small fast random shakes of level and pitch); 0 = glassy.", 0.0, 2.0,
     1.0},
    {"key_variation",
     "How much each key's strands differ from the seed's shared layout (0 all alike, 1 individual, 2 to 4 uneven like "
     "an old piano).",
     0.0, 4.0, 1.0},
    {"polarization", "Frequency spread (cents) between a string's two vibration directions.", 0.0, 6.0, 2.0},
    {"rattle",
     "String rattle: fast random jolts of strand level and pitch, stronger for harder strikes, fading with the note.",
     0.0, 1.5, 0.0},
    {"tone", "Macro: 0 = warm and mellow, 0.5 = neutral (as measured), 1 = bright, bell-like.", 0.0, 1.0, 0.5},
    {"phase_scatter", "Soundboard phase scrambling of upper partials (removes the dispersive zap in the bass).", 0.0,
     1.0, 0.8},
    {"key_phases",
     "Phase scrambling: 1 = each key's own, the same at every strike; 0 = drawn anew at every strike. Not a panel "
     "knob.",
     0.0, 1.0, 1.0},
    {"bass_taper", "Steeper high-frequency roll-off of the heavy bass hammers.", 0.0, 1.0, 0.6},
    {"residual",
     "Measured attack residual of a real grand (thump, action noise, soundboard ring-up) instead of rule-based contact "
     "noise.",
     0.0, 1.0, 1.0},
    {"hammer_model", "Hammer: 0 = spectral rules, 1 = physical felt hammer simulated against the string.", 0.0, 1.0,
     1.0},
    {"tone_match",
     "Measured tone match: 0 = the rules alone, 1 = loudness and partial balance by key and velocity as measured, and "
     "a weaker low end of the body.",
     0.0, 1.0, 1.0},
    {"purity", "Evens out each note's partial levels and decays: 0 = as measured, 1 = smooth and even.", 0.0, 1.0, 0.6},
    {"between_keys",
     "Keys between the measured ones (every third key recorded): 0 = blend of the neighbours with the table's "
     "placeholders, 1 = blend without them, 2 = after the nearest measured key, 3 = every key from A0 to G#5 as "
     "measured on its own.",
     0.0, 3.0, 3.0},
    {"purity_model",
     "What purity and bell even out: 0 = each partial toward its neighbours' average; 1 = each partial's distance from "
     "the note's own slope, the fundamental left. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"beating",
     "How strongly a unison's other strings sound against the first: 0 = still, 0.25 about as recorded, 1 = full "
     "three-string beating.",
     0.0, 1.0, 0.5},
    {"stereo_low", "Width of the low end (partials below about 250 Hz): 0.35 nearly together, 1 as wide as the middle.",
     0.35, 1.0, 0.35},
    {"top_dampers", "1 = every key has a damper; 0 = none from F6 up, as on a grand.", 0.0, 1.0, 1.0},
    {"beat_model",
     "Strings' beating pace: 1 = each partial its own pace as on recorded grands; 0 = from the tuning in cents alone. "
     "Not a panel knob.",
     0.0, 1.0, 1.0},
    {"ring_model",
     "Slow-stage ring: 1 = each key's first 12 partials as on recorded grands; 0 = as the measured partials. Not a "
     "panel knob.",
     0.0, 1.0, 1.0},
    {"ring_tone",
     "The ring's tone: 1 = from F5 up each partial above the fundamental rings as far under it as on recorded grands; "
     "0 = as before. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"hardness_model",
     "How hardness acts on measured notes: 1 = a harder felt adds upper partials and takes nothing from the "
     "fundamental; 0 = the note keeps its energy. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"damper_drop",
     "Damper landing: dB taken within the first 0.1 s when the damper comes down (11 = measured; 0 = the damped decay "
     "alone).",
     0.0, 20.0, 11.0},
    {"treble_fall",
     "Fall of the high notes (the top two octaves drop 15 to 20 dB in 100 to 200 ms): 0 = first measurement, 1 = keys "
     "from A5 up as measured from the first 20 ms, a blend between.",
     0.0, 1.0, 1.0},
    {"top_balance",
     "Top keys' partial levels at the strike (A5 up) taken from the recording and fitted (1), or as before (0). Not a "
     "panel knob.",
     0.0, 1.0, 1.0},
    {"movement_model",
     "How a ringing note moves: 1 = each unison string takes its own share of each partial and has its own way to the "
     "two microphones; 0 = one share and one way for all. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"soft_model",
     "Soft end of the touch: 1 = below the softest measured strength (35) notes go on mellowing; 0 = they are only "
     "quieter. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"ring_even",
     "Every key rings on like its neighbours (1; needs ring_model 1), or as fitted at one instant (0). Not a panel "
     "knob.",
     0.0, 1.0, 1.0},
    {"top_decay",
     "Top keys' high partials: 1 = from D5 up (in full from G#5) a partial above 4 kHz falls at least 57 dB a second "
     "at first and rings 25 dB or more under its strike; 0 = as before. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"tuning_model",
     "1 = each octave tuned to this piano's own strings as a tuner would; 0 = one smooth stretch curve (stretch scales "
     "either). Not a panel knob.",
     0.0, 1.0, 1.0},
    {"treble_motion",
     "Movement of the high notes from C5 up (the unison's other strings come up to the first): 0 = none, 1 = in full "
     "by C7, 2 = in full by C6.",
     0.0, 2.0, 0.25},
    {"impact",
     "Knock of the struck soundboard, from C4 up and more toward the top (0 none, 1 as measured, 2 to 3 more).", 0.0,
     3.0, 0.5},
    {"measured_strike", "The strike as measured again on recorded grands (1), or as before (0). Not a panel knob.", 0.0,
     1.0, 1.0},
    {"strike",
     "How fast a note drops right after the hammer: 0 = as recorded, 1 = 1.7 times as fast, each further 1.33 doubles "
     "it again; from 2 up the ring comes down too. Takes a curve.",
     0.0, 4.0, 1.2},
    {"even_tone",
     "One piano across the keys: 1 = each key's partial balance on the register line of the recorded grands; 0 = each "
     "measured key as fitted. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"even_keys", "Every key answers like the keys around it (1), or each its own way (0).", 0.0, 1.0, 1.0},
    {"strike_level",
     "The strike on top of the ring, dB: each partial's fast-dying first part that much louder or softer, the ring "
     "unchanged.",
     -6.0, 9.0, 0.0},
    {"unison_strike",
     "Strings of one note struck in step are 4 to 5 dB louder until their tuning draws them apart: 1 = all of that, 0 "
     "= none. Needs even_keys 1.",
     0.0, 1.0, 0.0},
    {"bell",
     "Moves each note toward a bell or vibraphone bar: upper partials die sooner, the fundamental rings longer (at 1 "
     "twice as long, each octave above the 2nd partial half as long again), partials hold steady; 0 = as measured, up "
     "to 2.",
     0.0, 2.0, 0.4},
    {"ping",
     "The strike's ping: short pitched ring of the high partials (1.5 to 11 kHz) in the first 0.1 s (0 none, 1 as "
     "measured, 2 twice).",
     0.0, 2.0, 0.5},
    {"regulation", "How evenly the keys speak: 0 = as the notes come, 1 = every key and velocity levelled.", 0.0, 1.0,
     1.0},
    {"regulation_model",
     "How regulation levels: 1 = each note's level over its first 0.5 s worked out from the note itself and brought to "
     "the level of its octave; 0 = a fitted table. Not a panel knob.",
     0.0, 1.0, 1.0},
    {"restrike",
     "A key struck again while it sounds: how much of its earlier sound rings on (0 none, 1 all of it underneath).",
     0.0, 1.0, 0.0},
    {"attack_len", "Hybrid engine: seconds of recorded attack before the modelled strings take over.", 0.08, 1.5, 0.3},
    {"model_mix", "Hybrid engine: continuation from the recording (0) to fully modelled strings (1).", 0.0, 1.0, 0.0},
    {"age", "Piano age: some keys drift out of tune and unisons get less clean; which keys follows the tone seed.", 0.0,
     1.0, 0.0},
    {"tuning", "Concert pitch: frequency of A4, Hz.", 415.0, 466.0, 440.0},
    {"velocity_curve",
     "Velocity response: above 0 reaches loud and bright with lighter playing, below 0 needs harder playing.", -1.0,
     1.0, -0.6},
    {"una_corda", "Soft pedal (CC67) depth: how much quieter and darker.", 0.0, 1.0, 0.5},
    {"mic_inside",
     "Inside microphone (over the strings near the hammers): bright, strong attack, little body, very wide.", 0.0, 1.0,
     0.0},
    {"mic_player", "Player microphone (at the pianist's head): natural balance, slightly darker and narrower.", 0.0,
     1.0, 0.0},
    {"mic_side", "Side microphone (facing the open lid from a metre or two): the reference perspective.", 0.0, 1.0,
     1.0},
    {"mic_ambient", "Ambient microphone (several metres away): softer highs, more body, narrow, early reflections.",
     0.0, 1.0, 0.0},
    {"mic_width", "Stereo width of the microphone mix (0 mono, 1 as picked up, 2 extra wide).", 0.0, 2.0, 1.0},
    {"eq_63", "EQ shelf below about 90 Hz, dB (after the microphones, before the room).", -12.0, 12.0, 0.0},
    {"eq_125", "EQ band around 125 Hz, dB.", -12.0, 12.0, 0.0},
    {"eq_250", "EQ band around 250 Hz, dB.", -12.0, 12.0, 0.0},
    {"eq_500", "EQ band around 500 Hz, dB.", -12.0, 12.0, 0.0},
    {"eq_1k", "EQ band around 1 kHz, dB.", -12.0, 12.0, 0.0},
    {"eq_2k", "EQ band around 2 kHz, dB.", -12.0, 12.0, 0.0},
    {"eq_4k", "EQ band around 4 kHz, dB.", -12.0, 12.0, 0.0},
    {"eq_8k", "EQ shelf above about 5.7 kHz, dB.", -12.0, 12.0, 0.0},
    {"presence", "Broad lift or cut around 2.5 kHz on the microphone mix, dB.", -6.0, 12.0, 0.0},
    {"reverb_amount", "Reverb added on top of the dry sound (0 = off; the dry sound always stays at full level).", 0.0,
     1.0, 0.0},
    {"reverb_decay", "Reverb decay time (RT60), s.", 0.2, 10.0, 1.6},
    {"reverb_size", "Space size: 0 = small room (reflections close together) to 1 = large hall.", 0.0, 1.0, 0.5},
    {"reverb_predelay", "Gap before the reverb starts, ms.", 0.0, 80.0, 12.0},
    {"reverb_character",
     "The reverb's room shape, set by the reverb type: 0 = the first generator, 1 and up = a room shape. Not a panel "
     "knob.",
     0.0, 64.0, 15.0},
    {"reverb_brightness", "Reverb brightness: 0 = dark (highs die fast) to 1 = bright.", 0.0, 1.0, 0.5},
    {"gain", "Output gain, dB.", -40.0, 12.0, 0.7},
    {"piano_level",
     "Level (dB) that comes with the Piano list's choice; added to the output gain; set by the list, not a panel knob.",
     -12.0, 12.0, 0.0},
    {"style_level", "Level (dB) that comes with the Style list's choice; as piano_level.", -12.0, 12.0, 0.0},
    {"space_level", "Level (dB) that comes with the Space list's choice; as piano_level.", -12.0, 12.0, 0.0},
    {"dynamics",
     "Dynamic range (dB) of the whole instrument as a loudness meter reads it: every velocity's level moved in "
     "proportion, its tone kept; 0 = the instrument's own. Set beside the volume, not a panel knob.",
     0.0, 60.0, 0.0},
    {"engine",
     "The instrument: 0 = piano, 1 = voices; the voice_ rows act on the voices alone, the piano rows on the piano "
     "alone; room, EQ, gain, tuning and dynamics on both.",
     0.0, 1.0, 0.0},
    {"voice_type",
     "Voice type: 0 bass, 1 baritone, 2 tenor, 3 alto, 4 mezzo-soprano, 5 soprano, 6 mixed choir, 7 women's choir, 8 "
     "men's choir (each note to the part that sings it); sets the range notes fold into and the formants.",
     0.0, 8.0, 2.0},
    {"voice_style", "How they sing: 0 Classical, 1 Pop, 2 Ballad, 3 Rock, 4 Metal.", 0.0, 4.0, 0.0},
    {"voice_singer",
     "Which singer: 0 Standard (the plain voice type); 1 to 12 Warm Deep, Clear Forward, Rich Chest, Husky Dark, Reedy "
     "Bright, Gravelly, Soft Velvet, Hollow Deep, Light Agile, Concert Ring, Edgy Grit, Heavy Boom.",
     0.0, 12.0, 0.0},
    {"voice_character",
     "Continuous character morph: -1 dark, hollow, soft; 0 neutral; 0.5 forward, bright; 1 gritty, driven.", -1.0, 1.0,
     0.0},
    {"voice_tract",
     "Vocal tract length against the type's own: -1 longer (formants about 13 % lower) to 1 shorter (13 % higher).",
     -1.0, 1.0, 0.0},
    {"voice_vowel",
     "Vowel when it does not change: 0 Aah, 1 Eh, 2 Ee, 3 Oh, 4 Ooh, 5 Uh, 6 Mmm (a hum); between two, a blend.", 0.0,
     6.0, 0.0},
    {"voice_vowel_change", "How often a new note changes the vowel: 0 never, 1 every note.", 0.0, 1.0, 0.0},
    {"voice_consonants", "How often a note begins with a soft consonant (m, n, l, w, y): 0 never, 1 every note.", 0.0,
     1.0, 0.0},
    {"voice_language",
     "Language sung: 0 free syllables, 1 Lumari, 2 Sefaro, 3 Solva, 4 Keldan, 5 Veshka, 6 Grakh, 7 Haneko, 8 Velaire.",
     0.0, 8.0, 0.0},
    {"voice_lyrics",
     "Real English words: 0 off, 1 in order (the lyrics given, or a test verse; one syllable a note), 2 random words.",
     0.0, 2.0, 0.0},
    {"voice_vocab", "How many words the language's vocabulary holds.", 3.0, 64.0, 36.0},
    {"voice_word_len", "About how many syllables the language's words have.", 1.0, 4.0, 2.0},
    {"voice_repeat", "How surely a tune that comes back brings its words back (0 never).", 0.0, 1.0, 0.8},
    {"voice_word_seed", "Another number, other words in the same language.", 0.0, 99.0, 0.0},
    {"voice_hardness", "The language's hard consonants: 0 none, 0.5 its own, 1 twice as many.", 0.0, 1.0, 0.5},
    {"voice_closed", "How often syllables close with a consonant: 0 never, 0.5 its own, 1 twice as often.", 0.0, 1.0,
     0.5},
    {"voice_accent", "How strongly the language is spoken its own way: 0 only its sounds, 1 its accent, 1.5 stronger.",
     0.0, 1.5, 1.0},
    {"voice_patter",
     "Syllables within a held note: 0 one syllable a note; more = a long note sings on through the words, from 2 "
     "syllables a second up to 8 at 1.",
     0.0, 1.0, 0.0},
    {"voice_breaths",
     "How often a solo singer breathes in a line without rests: 0 never, 0.5 after some 3 to 4 s, 1 after some 2 s.",
     0.0, 1.0, 0.5},
    {"voice_phrase_end",
     "How a solo line ends a phrase when nothing is left sounding: 0 closes at once (80 ms), 0.3 some 160 ms, 1 fades "
     "over the release.",
     0.0, 1.0, 0.3},
    {"voice_steady",
     "How steady a line's loudness is: 0 every note as played, 0.25 a little of the line's dynamic kept, 0.75 follows "
     "the playing over a few seconds, 1 only the phrase's.",
     0.0, 1.0, 0.25},
    {"voice_consonant_len", "How long a consonant is held before its vowel, as a factor of 70 ms.", 0.3, 3.0, 1.0},
    {"voice_melisma", "How often a legato note keeps its vowel through the pitch change: 0 never, 1 always.", 0.0, 1.0,
     0.4},
    {"voice_quick",
     "A note sooner than this many seconds after its syllable began (same word) slurs on the same vowel; 0 = every "
     "note its own syllable; the sustain pedal slurs every joined note.",
     0.0, 0.4, 0.2},
    {"voice_effort", "How hard the voice works at a medium velocity: 0 soft and open, 1 full and pressed.", 0.0, 1.0,
     0.45},
    {"voice_breath", "Breath noise pulsed with each cycle of the folds; 0 = clean.", 0.0, 2.0, 0.0},
    {"voice_bright",
     "The source's upper harmonics stronger or weaker than the effort gives, about an octave of tilt a step.", -1.5,
     1.5, 0.0},
    {"voice_ring", "Singer's formant (F3 to F5 drawn together near 2.5 to 3.2 kHz): 0 none, 1 an opera singer's.", 0.0,
     1.5, 0.2},
    {"voice_intensity",
     "How hard the voice is pushed past its effort (harder closure, less breath, deeper growl and rasp, stronger ring, "
     "a touch sharp at the top); 0 = off.",
     0.0, 1.0, 0.0},
    {"voice_growl", "Growl: false folds closing on every other cycle, an undertone an octave down; 0 = none.", 0.0, 1.0,
     0.0},
    {"voice_growl_chaos", "Growl irregularity: 0 even, 1 chaotic.", 0.0, 1.0, 0.5},
    {"voice_growl_pitch", "Where the growl's undertone sits: 0 an octave under the note, 1 on the note.", 0.0, 1.0,
     0.0},
    {"voice_rasp", "Rasp: turbulent throat noise pulsed with the folds; 0 = none.", 0.0, 3.0, 0.0},
    {"voice_fry", "Vocal fry (creaky pulse register); 0 = none.", 0.0, 1.0, 0.0},
    {"voice_smoke", "Smoky, mellow tone; 0 = none.", 0.0, 1.0, 0.0},
    {"voice_air", "Air above 4 kHz: 0 clean, 1 bright and close, 3 airy.", 0.0, 3.0, 0.0},
    {"voice_nasal", "How much of the voice goes through the nose: 0 none, 1 fully nasal.", 0.0, 1.0, 0.0},
    {"voice_vib_rate", "Vibrato rate, Hz.", 3.0, 8.0, 5.6},
    {"voice_vib_depth", "Vibrato depth, cents either side.", 0.0, 120.0, 30.0},
    {"voice_vib_delay", "Time into a note before the vibrato begins, s (it then grows over half a second).", 0.0, 2.0,
     0.35},
    {"voice_vib_wander", "How much vibrato rate and depth wander; 0 = steady.", 0.0, 2.0, 1.0},
    {"voice_scoop", "How far under a note (cents) the voice starts when it begins from silence.", 0.0, 200.0, 50.0},
    {"voice_scoop_time", "How quickly the scoop reaches the note, s (to about two thirds of the way).", 0.01, 0.4,
     0.07},
    {"voice_jitter", "Cycle-to-cycle pitch and level changes: 0 none, 1 a healthy voice, 3 rough.", 0.0, 3.0, 1.0},
    {"voice_drift", "Slow pitch drift around the note, cents.", 0.0, 30.0, 5.0},
    {"voice_onset", "How rough and breathy a note's first 70 ms or so are; 0 = clean.", 0.0, 2.0, 0.6},
    {"voice_attack", "Swell-in time, s (shorter for a harder note).", 0.005, 0.5, 0.06},
    {"voice_release", "Fade time after release, s to fall 60 dB.", 0.05, 4.0, 0.6},
    {"voice_velocity_loudness",
     "How much of the dynamic range velocity gives the loudness: 1 the whole range, 0.6 the piano's span.", 0.2, 1.0,
     0.6},
    {"voice_even",
     "Level evenness from syllable to syllable: 0 as the vowels and pitches fall; 1 every vowel as loud as an aah at "
     "its pitch and half the rise over the range taken back.",
     0.0, 1.0, 0.8},
    {"voice_glide", "How quickly the mouth moves from one sound to the next, s.", 0.01, 0.2, 0.045},
    {"voice_portamento", "How quickly a solo voice slides between legato notes, s.", 0.01, 0.5, 0.06},
    {"voice_singers", "Singers per note: 1 = solo, more = a section.", 1.0, 16.0, 1.0},
    {"voice_spread", "Tuning scatter of a section's singers, cents.", 0.0, 40.0, 12.0},
    {"voice_timing", "Entry scatter of a section's singers, ms.", 0.0, 120.0, 35.0},
    {"voice_width", "Stereo width of a section (0 = all in the middle; a solo voice is always in the middle).", 0.0,
     1.0, 0.7},
    {"voice_mono",
     "1 = a solo line (one note at a time; a note that comes while another is held is joined to it), 0 = chords.", 0.0,
     1.0, 1.0},
    {"voice_variation", "How much a singer differs from note to note and singers from one another; 0 = all alike.", 0.0,
     2.0, 1.0},
}};

// Name to position, built once per process and never destroyed: threads
// left running at exit (the piano's render-ahead workers) may still read it.
const std::unordered_map<std::string_view, std::size_t>& by_name() {
  // The initialiser of a function-local static runs once even when several threads arrive
  // together, and later calls only read the map. Its keys are views of the string literals in the
  // table, so they stay valid as long as the process runs.
  static const auto* const table = [] {
    auto* map = new std::unordered_map<std::string_view, std::size_t>;
    map->reserve(kParamCount);
    for (std::size_t i = 0; i < kParamCount; ++i) map->emplace(kRows[i].name, i);
    // emplace leaves an existing entry alone, so two rows with the same name would give a smaller
    // map and the second row could not be reached by name. The size comparison shows that on first
    // use.
    ORVANE_ASSERT(map->size() == kParamCount, "parameter names are not unique");
    return map;
  }();
  return *table;
}

// For names that must exist: an unknown one panics here, where Params::index returns nothing and
// Params::set returns an error. Text typed by a user therefore has to go through those and not
// through here. The aliases that index knows work here too.
std::size_t position_of(std::string_view name) {
  const auto found = Params::index(name);
  if (!found) panic(fmt::format("unknown param {}", name));
  return *found;
}

// Error texts print NaN as "NaN"; everything else in its shortest form.
std::string number_text(double x) { return std::isnan(x) ? std::string("NaN") : short_number(x); }

// Length of the Unicode white space character starting at s[i], or 0.
std::size_t space_at(std::string_view s, std::size_t i) {
  // `i` must lie inside the text. `utf8::next` moves `end` past the character it reads, so the
  // difference is that character's length in bytes: 1 for a space, 3 for the ideographic space
  // U+3000.
  std::size_t end = i;
  return utf8::is_space(utf8::next(s, end)) ? end - i : 0;
}

// Length of the white space character ending at s[end - 1], or 0.
std::size_t space_before(std::string_view s, std::size_t end) {
  // Steps back to the byte that starts the last character. Three bytes are enough, because no
  // Unicode white space character takes more in UTF-8. For U+3000 (E3 80 80) the first two steps
  // meet continuation bytes and the third finds E3.
  for (std::size_t n = 1; n <= 3 && n <= end; ++n) {
    const std::size_t at = end - n;
    // A continuation byte: the character starts further back.
    if ((static_cast<unsigned char>(s[at]) & 0xC0) == 0x80) continue;
    // The character found must end exactly at `end`. If its length differs from the distance
    // walked back, the bytes do not form one whole space character there, and nothing is trimmed.
    return space_at(s, at) == n ? n : 0;
  }
  return 0;
}

bool is_blank(std::string_view s) { return trim(s).empty(); }

// The second text must already be in lower case, since only the first is folded. Just the ASCII
// letters are folded, so the result does not depend on the locale.
bool equals_ignoring_case(std::string_view a, std::string_view lower) {
  if (a.size() != lower.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

// Takes plain ASCII digits whatever the locale, and works for a negative `char` too, for which
// std::isdigit has no defined result.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Used where a sum or product may leave the row's range, in on_key and resolved. Values set by
// name are refused instead of clamped.
double clamp_to(std::size_t pos, double x) { return std::clamp(x, kRows[pos].min, kRows[pos].max); }

// Compares the name exactly as given; the aliases that Params::index understands are not
// translated here.
bool is_curve_name(std::string_view name) {
  return std::find(kCurveNames.begin(), kCurveNames.end(), name) != kCurveNames.end();
}

}  // namespace

// A view of the constant table, valid for the whole run. Position i in it describes position i of
// Params::values.
std::span<const ParamSpec, kParamCount> registry() noexcept { return kRows; }

// Removes Unicode white space from both ends of UTF-8 text. The result is a view into `s`, so the
// text behind it must outlive the result. Text of white space alone gives an empty view, because
// the second loop stops at `begin`.
std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  while (begin < s.size()) {
    const std::size_t n = space_at(s, begin);
    if (n == 0) break;
    begin += n;
  }
  std::size_t end = s.size();
  while (end > begin) {
    const std::size_t n = space_before(s, end);
    if (n == 0) break;
    end -= n;
  }
  return s.substr(begin, end - begin);
}

// The whole text must be one number: surrounding spaces are refused, so callers trim first.
// Infinity and NaN are accepted here as numbers, and it is left to set and set_curve to refuse
// them as out of range. Three steps follow: the sign is taken off, the form is checked by hand,
// and from_chars works out the value.
std::optional<double> parse_number(std::string_view text) {
  bool negative = false;
  std::string_view body = text;
  // The sign is handled by hand because from_chars does not take a leading plus. A second sign, as
  // in "+-1", then fails the form check, since it is neither a digit nor a point.
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  const double sign = negative ? -1.0 : 1.0;
  if (equals_ignoring_case(body, "inf") || equals_ignoring_case(body, "infinity")) return sign * HUGE_VAL;
  // copysign and not a product, so that the sign bit is set for certain on a NaN.
  if (equals_ignoring_case(body, "nan")) return std::copysign(std::nan(""), sign);

  // digits [. digits] [e [sign] digits], at least one mantissa digit. This is
  // checked here because from_chars also takes forms the text forms refuse
  // ("nan(...)", hexadecimal with the hex format).
  std::size_t i = 0;
  std::size_t int_digits = 0;  // integer digits after leading zeros
  std::size_t lead_frac_zeros = 0;
  bool any_digit = false;
  bool nonzero_seen = false;
  // Besides checking the form, this loop notes the number's size for the overflow case below.
  // "00120.5" counts three integer digits, as leading zeros are not counted but a zero after the
  // first nonzero digit is.
  while (i < body.size() && is_digit(body[i])) {
    any_digit = true;
    if (body[i] != '0') nonzero_seen = true;
    if (nonzero_seen) ++int_digits;
    ++i;
  }
  if (i < body.size() && body[i] == '.') {
    ++i;
    while (i < body.size() && is_digit(body[i])) {
      any_digit = true;
      if (body[i] != '0') nonzero_seen = true;
      // Counts the zeros between the point and the first nonzero digit: two for "0.0012". After a
      // nonzero integer digit the count stays at 0.
      if (!nonzero_seen) ++lead_frac_zeros;
      ++i;
    }
  }
  // Refuses an empty text, a lone point and "e5", while "5." and ".5" pass, as one digit on either
  // side of the point is enough.
  if (!any_digit) return std::nullopt;
  long long exponent = 0;
  if (i < body.size() && (body[i] == 'e' || body[i] == 'E')) {
    ++i;
    bool exp_negative = false;
    if (i < body.size() && (body[i] == '+' || body[i] == '-')) exp_negative = body[i++] == '-';
    // An exponent mark needs at least one digit after it and its sign, so "1e" and "1e+" are
    // refused.
    if (i == body.size() || !is_digit(body[i])) return std::nullopt;
    while (i < body.size() && is_digit(body[i])) {
      // Stops growing once it reaches 100000, so it never exceeds 999999 and a very long exponent
      // cannot overflow. That is far beyond what a double holds, and the digits left out are still
      // stepped over so the form check can go on.
      if (exponent < 100000) exponent = exponent * 10 + (body[i] - '0');
      ++i;
    }
    if (exp_negative) exponent = -exponent;
  }
  // Anything left over makes the text invalid, for example the "x" in "1.5x" or a second point.
  if (i != body.size()) return std::nullopt;

  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  // from_chars reports the same error for too large and too small and leaves `value` unchanged, so
  // the direction has to come from the digits counted above.
  if (ec == std::errc::result_out_of_range) {
    // Too large becomes infinity (and is then refused by the range checks);
    // too small becomes zero.
    if (!nonzero_seen) return sign * 0.0;
    // Roughly the power of ten of the number; its sign tells overflow from underflow. "1e999" has
    // one integer digit, so 999 + 1 = 1000 and the result is infinity. "0.001e-400" has two
    // leading zeros, so -400 - 2 = -402 and the result is zero.
    const long long magnitude =
        exponent + (int_digits > 0 ? static_cast<long long>(int_digits) : -static_cast<long long>(lead_frac_zeros));
    return sign * (magnitude > 0 ? HUGE_VAL : 0.0);
  }
  if (ec != std::errc{} || end != body.data() + body.size()) return std::nullopt;
  // The sign goes on at the end, so "-0" gives negative zero.
  return sign * value;
}

// Starts from every row's default, with no curves and no lyrics.
Params::Params() : curves(), lyrics() {
  for (std::size_t i = 0; i < kParamCount; ++i) values[i] = kRows[i].default_value;
}

// Translates the aliases first, then looks the name up. Since set, get and curve come through
// here, they all accept "room" and "reverb_mix" for the reverb amount and "room_size" for its
// size. Upper and lower case count as different, and an unknown name gives an empty result.
std::optional<std::size_t> Params::index(std::string_view name) {
  if (name == "room" || name == "reverb_mix")
    name = "reverb_amount";
  else if (name == "room_size")
    name = "reverb_size";
  const auto& map = by_name();
  const auto found = map.find(name);
  if (found == map.end()) return std::nullopt;
  return found->second;
}

// The value as stored, before any curve or macro acts on it. The name must exist, or position_of
// panics; for a name that may be unknown, ask index first.
double Params::get(std::string_view name) const { return values[position_of(name)]; }

// Stores the value only when the name is known and the value lies within the row's range, both
// ends included. For reverb_decay 0.2 and 10 are taken and 10.1 is refused.
Params::Status Params::set(std::string_view name, double value) {
  // This name is accepted with any number and changes nothing; the value is not checked.
  if (name == "pattern") return {};
  const auto pos = index(name);
  if (!pos) return std::unexpected(fmt::format("unknown parameter '{}' (see `cantiva-cli params`)", name));
  const ParamSpec& row = kRows[*pos];
  // isfinite is needed for NaN, which compares false with both limits and would otherwise be
  // stored.
  if (!std::isfinite(value) || value < row.min || value > row.max)
    return std::unexpected(fmt::format("parameter '{}' = {} out of range [{}, {}]", name, number_text(value),
                                       number_text(row.min), number_text(row.max)));
  values[*pos] = value;
  return {};
}

// An empty result has two meanings: the name is unknown, or the parameter has no curve. set_curve
// keeps no curve of eight zeros, so a flat curve reads back as none. The bars are returned as a
// copy, and changing them does not change the object.
std::optional<Bars> Params::curve(std::string_view name) const {
  const auto pos = index(name);
  if (!pos) return std::nullopt;
  // The first match is enough, because set_curve removes the old entry of a position before it
  // adds a new one.
  for (const Curve& c : curves)
    if (c.position == *pos) return c.bars;
  return std::nullopt;
}

// The eight bars are offsets added to the parameter's own value, not values in themselves. A new
// curve replaces the old one, and eight zeros remove it. All checks come before the first change,
// so a refused curve leaves the earlier one in place.
Params::Status Params::set_curve(std::string_view name, const Bars& bars) {
  if (!is_curve_name(name)) {
    std::string list;
    for (std::string_view n : kCurveNames) {
      if (!list.empty()) list += ", ";
      list += n;
    }
    return std::unexpected(fmt::format("'{}' takes no curve (those that do: {})", name, list));
  }
  // Read without a test: this relies on each name in kCurveNames also being a row of the table. A
  // curve name added without its row would leave the optional empty here.
  const std::size_t pos = *index(name);
  // A bar may move the value by the whole width of the range, up or down: with limits of 0 and
  // 2.5, from -2.5 to 2.5. The 1e-9 in the test below lets through a bar that rounding has put a
  // hair beyond. The sum of value and bar may still leave the range, which on_key deals with.
  const double range = kRows[pos].max - kRows[pos].min;
  for (double bar : bars)
    if (!std::isfinite(bar) || std::fabs(bar) > range + 1e-9)
      return std::unexpected(
          fmt::format("curve of '{}': a bar beyond the slider's range of {}", name, number_text(range)));
  // Erasing comes first and serves both cases: it makes room for the new curve, and it is all that
  // is needed when every bar is 0.
  std::erase_if(curves, [pos](const Curve& c) { return c.position == pos; });
  if (std::any_of(bars.begin(), bars.end(), [](double b) { return b != 0.0; })) {
    curves.push_back(Curve{pos, bars});
    // Keeps the list in table order, so the same set of curves gives the same list, and the same
    // debug text, in whatever order they were set.
    std::stable_sort(curves.begin(), curves.end(),
                     [](const Curve& a, const Curve& b) { return a.position < b.position; });
  }
  return {};
}

// Splits at the first equals sign and trims both halves, so " gain = -3 " sets gain to -3. The
// number is parsed before the name is looked up, so a text wrong in both is reported for its
// number. A second equals sign lands in the number part and makes it invalid.
Params::Status Params::apply_override(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::unexpected(fmt::format("expected key=value, got '{}'", text));
  const auto value = parse_number(trim(text.substr(eq + 1)));
  if (!value) return std::unexpected(fmt::format("invalid number in '{}'", text));
  // set does the name and range checks and its error is passed on unchanged.
  return set(trim(text.substr(0, eq)), *value);
}

// The text form of set_curve: a name, an equals sign and eight numbers parted by commas, with
// white space allowed around each piece. Nothing is stored until all eight have been read and
// set_curve has accepted them.
Params::Status Params::apply_curve(std::string_view text) {
  const auto eq = text.find('=');
  if (eq == std::string_view::npos) return std::unexpected(fmt::format("expected knob=b1,...,b8, got '{}'", text));
  std::vector<double> bars;
  std::string_view rest = text.substr(eq + 1);
  while (true) {
    const auto comma = rest.find(',');
    // For the last piece `comma` is npos, and substr then takes all that is left. An empty piece,
    // from two commas in a row or a comma at the end, fails in parse_number and is reported as an
    // invalid number.
    const auto value = parse_number(trim(rest.substr(0, comma)));
    if (!value) return std::unexpected(fmt::format("invalid number in '{}'", text));
    bars.push_back(*value);
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  // Counted after parsing, so a bad number is reported ahead of a wrong count. The copy into the
  // fixed array below depends on this test, as a ninth number would be written past its end.
  if (bars.size() != 8) return std::unexpected(fmt::format("a curve has 8 bars (C1 to C8): '{}'", text));
  Bars fixed{};
  std::copy(bars.begin(), bars.end(), fixed.begin());
  return set_curve(trim(text.substr(0, eq)), fixed);
}

// Stores the text in one normal form: lines end in LF, each line is trimmed, and empty lines at
// the start and end are dropped while those between verses stay. No text, or text with nothing but
// white space, leaves the lyrics unset. The old lyrics are dropped first, so `text` must not be a
// view into this object's own lyrics.
void Params::set_lyrics(std::optional<std::string_view> text) {
  lyrics.reset();
  if (!text) return;
  // Line ends: CR LF, then any lone CR, become LF.
  std::string unified;
  unified.reserve(text->size());
  for (std::size_t i = 0; i < text->size(); ++i) {
    const char c = (*text)[i];
    if (c == '\r') {
      unified += '\n';
      // Steps over the LF of a CR LF pair, so that the pair gives one line end and not an extra
      // empty line.
      if (i + 1 < text->size() && (*text)[i + 1] == '\n') ++i;
    } else {
      unified += c;
    }
  }
  std::string joined;
  joined.reserve(unified.size());
  std::string_view rest = unified;
  while (true) {
    const auto lf = rest.find('\n');
    // Trimming each line turns a line of spaces into an empty one. That is why the search below,
    // which looks for LF alone, also drops such lines at both ends.
    joined += trim(rest.substr(0, lf));
    // Tested before the LF is added, so the joined text has as many line ends as the input and
    // gains none after its last line.
    if (lf == std::string_view::npos) break;
    joined += '\n';
    rest.remove_prefix(lf + 1);
  }
  const auto first = joined.find_first_not_of('\n');
  // Only line ends are left, so there are no words to keep; the lyrics were already cleared at the
  // top.
  if (first == std::string::npos) return;
  const auto last = joined.find_last_not_of('\n');
  std::string normal = joined.substr(first, last - first + 1);
  if (is_blank(normal)) return;
  lyrics = std::move(normal);
}

// Gives the settings as they apply to one key, with each curve's offset added to its parameter.
// The result carries the lyrics but no curves, so running it through on_key again changes nothing
// more. The macro knobs are not applied here; resolved does that.
Params Params::on_key(std::uint8_t note) const {
  Params out;
  out.values = values;
  out.lyrics = lyrics;
  for (const Curve& c : curves) {
    // After the loop `k` is the number of curve keys at or below the note: 0 for a note below the
    // first, the full count for a note at or above the last. This relies on the keys being in
    // rising order.
    std::size_t k = 0;
    while (k < kCurveKeys.size() && kCurveKeys[k] <= note) ++k;
    double offset;
    if (k == 0) {
      // Below the first key its bar holds as it is; the line between the first two bars is not
      // carried on downward.
      offset = c.bars[0];
    } else if (k == kCurveKeys.size()) {
      // The last key itself also comes here, as the loop counts keys equal to the note, so the
      // branch below never reads past the last bar.
      offset = c.bars[7];
    } else {
      // The note's place between its two neighbours, from 0 up to but not including 1. With keys
      // 12 apart and a note 3 above the lower one, f is 0.25 and the offset is 0.75 of the lower
      // bar plus 0.25 of the upper.
      const double f =
          static_cast<double>(note - kCurveKeys[k - 1]) / static_cast<double>(kCurveKeys[k] - kCurveKeys[k - 1]);
      offset = (1.0 - f) * c.bars[k - 1] + f * c.bars[k];
    }
    // Clamped because a bar may be as large as the whole range: hardness at 0.5 with a bar of 0.8
    // would be 1.3 and becomes 1.
    out.values[c.position] = clamp_to(c.position, out.values[c.position] + offset);
  }
  return out;
}

// Returns a copy in which the macros tone and resonance_mix have been worked into the parameters
// they steer. The two macros keep their own values in the copy, so calling this on its own result
// would apply them a second time; apply it once to the settings as stored. Curves and lyrics are
// carried along unchanged.
Params Params::resolved() const {
  Params out = *this;
  auto& v = out.values;
  // Turns tone from 0 to 1 into -1 (warm) to 1 (bright), with 0 at the neutral 0.5. At neutral the
  // block is passed over and the values stay exactly as set.
  const double b = (v[position_of("tone")] - 0.5) * 2.0;
  if (b != 0.0) {
    // What a full turn to bright adds, in each parameter's own unit; a full turn to warm takes the
    // same away. With tone 1, aftersound goes from -21.99 to -17.99 dB. treble_taper has a
    // negative factor because a lower taper is brighter: its default 1 becomes 0.65. With tone
    // 0.75 half applies, and hardness goes from 0.5 to 0.625.
    static constexpr std::pair<std::string_view, double> kToneFactors[] = {
        {"hardness", 0.25},  {"transient", 0.3},      {"string_ring", 0.3},
        {"aftersound", 4.0}, {"treble_taper", -0.35}, {"hammer_noise", 0.15}};
    for (const auto& [name, factor] : kToneFactors) {
      const std::size_t pos = position_of(name);
      v[pos] = clamp_to(pos, v[pos] + factor * b);
    }
    const std::size_t hf = position_of("hf_sustain");
    // A time is scaled by a ratio rather than moved by a step: about 2.46 times at tone 1 and 0.41
    // times at tone 0. The limits repeat the hf_sustain row, so a change to that row has to be
    // made here as well.
    v[hf] = std::clamp(v[hf] * std::exp2(1.3 * b), 0.25, 4.0);
  }
  // This comes after the tone block, and the order counts because string_ring is in both lists.
  // From 0.4, tone 1 and a mix of 0.5 give (0.4 + 0.3) * 0.5 = 0.35; the other way round it would
  // be 0.4 * 0.5 + 0.3 = 0.5.
  const double m = v[position_of("resonance_mix")];
  if (m != 1.0) {
    for (std::string_view name : {"body", "soundboard", "resonance", "string_ring"}) {
      const std::size_t pos = position_of(name);
      // The four amounts keep their proportion until one meets its limit. At a mix of 2, body goes
      // from 0.45 to 0.9, while resonance would go from 0.65 to 1.3 and is held at 1.
      v[pos] = clamp_to(pos, v[pos] * m);
    }
  }
  // Covers all rows, not just those changed above, so a value written straight into the array past
  // the checks in set shows up here. A NaN fails as well, because its comparisons are false.
  for (std::size_t i = 0; i < kParamCount; ++i)
    ORVANE_ASSERT(v[i] >= kRows[i].min && v[i] <= kRows[i].max, "resolved parameter out of its range");
  return out;
}

// Decibels add where gains multiply, so the three levels that come with the list choices sit on
// top of the player's own gain. The sum is not clamped: with the rows' limits it can run from -76
// to 48 dB.
double Params::output_gain_db() const {
  return get("gain") + get("piano_level") + get("style_level") + get("space_level");
}

namespace {
// Escapes quotes, backslashes, line ends, CRs and tabs, so text of several lines prints on one.
// Other bytes, UTF-8 sequences among them, pass through unchanged.
std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += c;
    }
  }
  return out + "\"";
}
}  // namespace

// One line with everything the object holds: all values in table order, then the curves, then the
// lyrics. Parameters appear by position and not by name, so the text has to be read beside the
// table, and a row put in the middle shifts what follows it.
std::string Params::debug_text() const {
  std::string out = "Params { values: [";
  for (std::size_t i = 0; i < kParamCount; ++i) {
    if (i > 0) out += ", ";
    out += number_text(values[i]);
  }
  out += "], curves: [";
  for (std::size_t i = 0; i < curves.size(); ++i) {
    if (i > 0) out += ", ";
    // The opening bracket here is closed after the eight bars, so each curve reads as a pair of
    // its table position and its bars.
    out += fmt::format("({}, [", curves[i].position);
    for (std::size_t k = 0; k < 8; ++k) {
      if (k > 0) out += ", ";
      out += number_text(curves[i].bars[k]);
    }
    out += "])";
  }
  out += "], lyrics: ";
  // The quotes keep lyrics that happen to say None apart from having no lyrics at all.
  out += lyrics ? "Some(" + quoted(*lyrics) + ")" : std::string("None");
  return out + " }";
}

}  // namespace orvane_core::params
