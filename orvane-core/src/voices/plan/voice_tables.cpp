// The voice tables, as the voice design fixes them, and the two formant-set
// operations.
#include "voices/plan/voice_tables.hpp"

#include <algorithm>
#include <cmath>

#include "base/convert.hpp"
#include "base/panic.hpp"

namespace orvane_core::voices {

namespace {

// Holds the fixed numbers behind the voices, singers, vowels and consonants, and picks or reshapes
// rows of them. Parameter values arrive as doubles and are rounded and bounded into a row index or
// style before they are used. A note is folded into its voice type's range first, and the folded
// note then finds the choir part, whose index leads back into the voice type table. The tables are
// constant and live as long as the program, so the spans, references and pointers handed out need
// no owner. The two formant-set operations return new sets and leave the rows as they are.
constexpr std::array<ChoirPart, 4> kMixedChoir = {{{50, 0}, {58, 2}, {65, 3}, {128, 5}}};
// Each part is an exclusive upper note bound and an index into kVoiceTypeRows. Bounds must rise,
// because part_for takes the first one above the note, and the last is 128 so that every MIDI note
// finds a part. Here note 64 goes to the Alto (3) and note 65 to the Soprano (5).
constexpr std::array<ChoirPart, 2> kWomensChoir = {{{65, 3}, {128, 5}}};
// The indices point at rows of kVoiceTypeRows by position, so inserting or moving a row there
// changes who sings these parts. Note 54 goes to the Bass (0) and note 55 to the Tenor (2).
constexpr std::array<ChoirPart, 2> kMensChoir = {{{55, 0}, {128, 2}}};

// A row's position is the voice type number that voice_type_of and the choir parts use, so the
// order must stay. The six single voices have an empty part list, which makes part_for return the
// type itself. The mixed choir carries the men's flag although two of its parts are women's
// voices, so the flag of the part's own row is the one that fits the part. Every note range here
// spans well over an octave, which lets fold_note land inside it.
constexpr std::array<VoiceType, kVoiceTypes> kVoiceTypeRows = {{
    {"Bass", {}, 0.94f, -0.1f, 36, 67, false},
    {"Baritone", {}, 0.97f, 0.0f, 40, 71, false},
    {"Tenor", {}, 0.98f, 0.0f, 43, 76, false},
    {"Alto", {}, 0.90f, -0.5f, 50, 79, true},
    {"Mezzo-soprano", {}, 0.93f, -1.9f, 53, 84, true},
    {"Soprano", {}, 0.96f, -4.5f, 57, 88, true},
    {"Mixed choir", kMixedChoir, 1.0f, 0.0f, 36, 88, false},
    {"Women's choir", kWomensChoir, 1.0f, 0.0f, 50, 88, true},
    {"Men's choir", kMensChoir, 1.0f, 0.0f, 36, 76, false},
}};

// name, formant_scales, level men / women, tract open edge tilt bright ring
// effort breath nasal smoke rasp grit, vibrato rate and depth factors.
constexpr std::array<SingerRow, kSingers> kSingerRows = {{
    {"1 Warm Deep",
     {{{0.94f, 0.95f, 0.96f, 0.96f},
       {0.95f, 0.94f, 0.96f, 0.96f},
       {0.96f, 0.94f, 0.96f, 0.96f},
       {0.93f, 0.94f, 0.96f, 0.96f},
       {0.94f, 0.94f, 0.96f, 0.96f}}},
     0.0f,
     0.0f,
     -0.22f,
     1.12f,
     -0.25f,
     0.05f,
     -0.22f,
     0.0f,
     -0.06f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.88f,
     1.25f},
    {"2 Clear Forward",
     {{{1.02f, 1.03f, 1.02f, 1.01f},
       {1.02f, 1.04f, 1.02f, 1.01f},
       {1.01f, 1.03f, 1.01f, 1.01f},
       {1.02f, 1.03f, 1.02f, 1.01f},
       {1.01f, 1.03f, 1.01f, 1.01f}}},
     0.0f,
     0.0f,
     0.04f,
     0.95f,
     0.16f,
     -0.03f,
     0.14f,
     0.0f,
     0.05f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     1.02f,
     0.55f},
    {"3 Rich Chest",
     {{{1.04f, 1.0f, 0.98f, 0.98f},
       {1.03f, 1.02f, 0.99f, 0.98f},
       {1.0f, 1.0f, 0.99f, 0.98f},
       {1.03f, 1.0f, 0.98f, 0.98f},
       {1.02f, 0.99f, 0.98f, 0.98f}}},
     0.0f,
     0.0f,
     -0.08f,
     0.93f,
     0.22f,
     -0.07f,
     0.12f,
     0.12f,
     0.16f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.18f,
     1.08f,
     1.2f},
    {"4 Husky Dark",
     {{{0.95f, 0.96f, 0.95f, 0.96f},
       {0.94f, 0.95f, 0.95f, 0.96f},
       {0.96f, 0.95f, 0.95f, 0.96f},
       {0.94f, 0.95f, 0.95f, 0.96f},
       {0.95f, 0.96f, 0.95f, 0.96f}}},
     0.0f,
     0.0f,
     -0.16f,
     1.15f,
     -0.18f,
     0.07f,
     -0.28f,
     0.0f,
     -0.08f,
     0.0f,
     0.0f,
     0.28f,
     0.0f,
     0.0f,
     0.9f,
     0.95f},
    {"5 Reedy Bright",
     {{{1.04f, 1.05f, 1.03f, 1.02f},
       {1.03f, 1.05f, 1.02f, 1.02f},
       {1.02f, 1.04f, 1.02f, 1.02f},
       {1.04f, 1.05f, 1.02f, 1.02f},
       {1.03f, 1.04f, 1.02f, 1.02f}}},
     1.6f,
     1.6f,
     0.08f,
     0.92f,
     0.32f,
     -0.04f,
     0.18f,
     0.0f,
     0.06f,
     0.0f,
     0.1f,
     0.0f,
     0.0f,
     0.0f,
     1.04f,
     0.45f},
    {"6 Gravelly",
     {{{0.96f, 0.98f, 0.96f, 0.97f},
       {0.97f, 0.97f, 0.96f, 0.97f},
       {0.96f, 0.96f, 0.96f, 0.97f},
       {0.95f, 0.97f, 0.96f, 0.97f},
       {0.96f, 0.96f, 0.96f, 0.97f}}},
     0.0f,
     0.0f,
     -0.14f,
     1.02f,
     0.12f,
     -0.05f,
     0.0f,
     0.0f,
     0.12f,
     0.0f,
     0.0f,
     0.15f,
     0.4f,
     0.28f,
     0.94f,
     0.65f},
    {"7 Soft Velvet",
     {{{0.98f, 0.99f, 1.0f, 1.0f},
       {0.97f, 0.98f, 1.0f, 1.0f},
       {0.98f, 0.98f, 0.99f, 1.0f},
       {0.96f, 0.98f, 1.0f, 1.0f},
       {0.97f, 0.98f, 0.99f, 1.0f}}},
     0.0f,
     0.0f,
     -0.02f,
     1.18f,
     -0.25f,
     0.09f,
     -0.22f,
     0.0f,
     -0.12f,
     0.12f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.92f,
     0.45f},
    {"8 Hollow Deep",
     {{{0.91f, 0.92f, 0.94f, 0.94f},
       {0.92f, 0.92f, 0.94f, 0.94f},
       {0.94f, 0.91f, 0.94f, 0.94f},
       {0.91f, 0.92f, 0.94f, 0.94f},
       {0.92f, 0.92f, 0.94f, 0.94f}}},
     0.0f,
     0.0f,
     -0.28f,
     1.08f,
     -0.32f,
     0.03f,
     -0.25f,
     0.3f,
     -0.02f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.92f,
     1.15f},
    {"9 Light Agile",
     {{{1.03f, 1.04f, 1.03f, 1.02f},
       {1.02f, 1.04f, 1.03f, 1.02f},
       {1.02f, 1.03f, 1.02f, 1.02f},
       {1.02f, 1.04f, 1.03f, 1.02f},
       {1.02f, 1.03f, 1.02f, 1.02f}}},
     0.0f,
     0.0f,
     0.1f,
     0.98f,
     0.1f,
     0.03f,
     0.15f,
     0.0f,
     -0.02f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     1.06f,
     0.65f},
    {"10 Concert Ring",
     {{{0.96f, 0.96f, 0.96f, 0.97f},
       {0.98f, 0.97f, 0.96f, 0.97f},
       {0.96f, 0.96f, 0.96f, 0.97f},
       {0.95f, 0.95f, 0.96f, 0.97f},
       {0.96f, 0.95f, 0.96f, 0.97f}}},
     0.0f,
     0.0f,
     -0.1f,
     0.92f,
     0.0f,
     -0.04f,
     0.06f,
     0.7f,
     0.12f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     1.04f,
     1.4f},
    {"11 Edgy Grit",
     {{{1.04f, 1.05f, 1.02f, 1.01f},
       {1.03f, 1.04f, 1.02f, 1.01f},
       {1.02f, 1.03f, 1.02f, 1.01f},
       {1.04f, 1.04f, 1.02f, 1.01f},
       {1.03f, 1.03f, 1.02f, 1.01f}}},
     1.6f,
     1.6f,
     0.06f,
     0.92f,
     0.35f,
     -0.08f,
     0.2f,
     0.0f,
     0.2f,
     0.0f,
     0.08f,
     0.0f,
     0.35f,
     0.4f,
     1.05f,
     0.25f},
    {"12 Heavy Boom",
     {{{0.92f, 0.94f, 0.95f, 0.95f},
       {0.93f, 0.95f, 0.95f, 0.95f},
       {0.95f, 0.93f, 0.95f, 0.95f},
       {0.92f, 0.93f, 0.95f, 0.95f},
       {0.93f, 0.93f, 0.95f, 0.95f}}},
     1.0f,
     1.2f,
     -0.24f,
     0.96f,
     0.08f,
     -0.08f,
     -0.08f,
     0.12f,
     0.18f,
     0.0f,
     0.0f,
     0.08f,
     0.1f,
     0.22f,
     0.93f,
     0.85f},
}};

// F1..F5, B1..B5, amp, nasal, nasal_zero.
constexpr std::array<FormantSet, kVowels> kMenVowels = {{
    {{730.0f, 1090.0f, 2440.0f, 3300.0f, 3750.0f}, {90.0f, 90.0f, 120.0f, 200.0f, 250.0f}, 1.0f, 0.0f, 0.0f},   // 0 "a"
    {{530.0f, 1840.0f, 2480.0f, 3300.0f, 3750.0f}, {70.0f, 100.0f, 120.0f, 200.0f, 250.0f}, 1.0f, 0.0f, 0.0f},  // 1 "e"
    {{270.0f, 2290.0f, 3010.0f, 3400.0f, 3800.0f}, {55.0f, 100.0f, 150.0f, 200.0f, 250.0f}, 0.9f, 0.0f, 0.0f},  // 2 "i"
    {{497.0f, 910.0f, 2459.0f, 3300.0f, 3750.0f}, {70.0f, 80.0f, 120.0f, 200.0f, 250.0f}, 1.0f, 0.0f, 0.0f},    // 3 "o"
    {{300.0f, 820.0f, 2240.0f, 3300.0f, 3750.0f}, {60.0f, 80.0f, 120.0f, 200.0f, 250.0f}, 0.85f, 0.0f, 0.0f},   // 4 "u"
    {{640.0f, 1190.0f, 2390.0f, 3300.0f, 3750.0f}, {80.0f, 90.0f, 120.0f, 200.0f, 250.0f}, 1.0f, 0.0f, 0.0f},   // 5 "a"
    {{250.0f, 1100.0f, 2300.0f, 3300.0f, 3750.0f},
     {70.0f, 300.0f, 400.0f, 500.0f, 500.0f},
     0.65f,
     1.0f,
     600.0f},  // 6 "m"
    {{270.0f, 1750.0f, 2050.0f, 3300.0f, 3750.0f}, {60.0f, 100.0f, 140.0f, 200.0f, 250.0f}, 0.85f, 0.0f, 0.0f},  // 7
                                                                                                                 // "y"
    {{400.0f, 1450.0f, 2150.0f, 3300.0f, 3750.0f}, {70.0f, 90.0f, 140.0f, 200.0f, 250.0f}, 0.95f, 0.0f, 0.0f},   // 8
                                                                                                                 // "oe"
    {{300.0f, 1350.0f, 2350.0f, 3300.0f, 3750.0f}, {60.0f, 100.0f, 140.0f, 200.0f, 250.0f}, 0.9f, 0.0f, 0.0f},   // 9
                                                                                                                 // "ui"
    {{427.0f, 2034.0f, 2684.0f, 3300.0f, 3750.0f}, {60.0f, 100.0f, 130.0f, 200.0f, 250.0f}, 0.95f, 0.0f, 0.0f},  // 10
                                                                                                                 // "ih"
    {{660.0f, 1720.0f, 2410.0f, 3300.0f, 3750.0f}, {80.0f, 100.0f, 130.0f, 200.0f, 250.0f}, 1.0f, 0.0f, 0.0f},   // 11
                                                                                                                 // "ae"
    {{450.0f, 1050.0f, 2400.0f, 3300.0f, 3750.0f}, {65.0f, 90.0f, 130.0f, 200.0f, 250.0f}, 0.9f, 0.0f, 0.0f},    // 12
                                                                                                                 // "uh"
    {{620.0f, 960.0f, 2500.0f, 3300.0f, 3750.0f}, {80.0f, 90.0f, 130.0f, 200.0f, 250.0f}, 1.0f, 0.0f, 0.0f},  // 13 "aw"
    {{470.0f, 1360.0f, 1620.0f, 3300.0f, 3750.0f}, {65.0f, 90.0f, 105.0f, 200.0f, 250.0f}, 0.9f, 0.0f, 0.0f},   // 14
                                                                                                                // "er"
    {{500.0f, 1480.0f, 2480.0f, 3300.0f, 3750.0f}, {75.0f, 95.0f, 125.0f, 200.0f, 250.0f}, 0.95f, 0.0f, 0.0f},  // 15
                                                                                                                // "ax"
}};

// Rows follow the order of kMenVowels, so one vowel index means the same sound in both tables. F1
// and F2 of rows 0 to 4 are repeated in kWomenRefs; a change to one has to be made in the other,
// or the singer ratios are weighted around the old vowel. Row 6, the hum, is the only one with a
// nasal amount and a nasal zero, and fit_to_pitch recognises it by a nasal amount of at least 0.8.
// Frequencies and bandwidths must stay above zero, since blend divides by them and
// apply_vowel_ratios takes logarithms.
constexpr std::array<FormantSet, kVowels> kWomenVowels = {{
    {{850.0f, 1220.0f, 2810.0f, 4100.0f, 4600.0f}, {100.0f, 100.0f, 140.0f, 220.0f, 280.0f}, 1.0f, 0.0f, 0.0f},  // 0
                                                                                                                 // "a"
    {{610.0f, 2330.0f, 2990.0f, 4100.0f, 4600.0f}, {80.0f, 110.0f, 140.0f, 220.0f, 280.0f}, 1.0f, 0.0f, 0.0f},  // 1 "e"
    {{310.0f, 2790.0f, 3310.0f, 4100.0f, 4600.0f}, {60.0f, 110.0f, 160.0f, 220.0f, 280.0f}, 0.9f, 0.0f, 0.0f},  // 2 "i"
    {{555.0f, 1035.0f, 2828.0f, 4100.0f, 4600.0f}, {80.0f, 90.0f, 140.0f, 220.0f, 280.0f}, 1.0f, 0.0f, 0.0f},   // 3 "o"
    {{360.0f, 920.0f, 2670.0f, 4100.0f, 4600.0f}, {70.0f, 90.0f, 140.0f, 220.0f, 280.0f}, 0.85f, 0.0f, 0.0f},   // 4 "u"
    {{760.0f, 1400.0f, 2780.0f, 4100.0f, 4600.0f}, {90.0f, 100.0f, 140.0f, 220.0f, 280.0f}, 1.0f, 0.0f, 0.0f},  // 5 "a"
    {{280.0f, 1250.0f, 2600.0f, 4100.0f, 4600.0f},
     {80.0f, 320.0f, 420.0f, 520.0f, 520.0f},
     0.65f,
     1.0f,
     660.0f},  // 6 "m"
    {{310.0f, 2050.0f, 2450.0f, 4100.0f, 4600.0f}, {70.0f, 110.0f, 150.0f, 220.0f, 280.0f}, 0.85f, 0.0f, 0.0f},  // 7
                                                                                                                 // "y"
    {{460.0f, 1700.0f, 2550.0f, 4100.0f, 4600.0f}, {80.0f, 100.0f, 150.0f, 220.0f, 280.0f}, 0.95f, 0.0f, 0.0f},  // 8
                                                                                                                 // "oe"
    {{340.0f, 1550.0f, 2750.0f, 4100.0f, 4600.0f}, {70.0f, 110.0f, 150.0f, 220.0f, 280.0f}, 0.9f, 0.0f, 0.0f},   // 9
                                                                                                                 // "ui"
    {{483.0f, 2365.0f, 3053.0f, 4100.0f, 4600.0f}, {70.0f, 110.0f, 150.0f, 220.0f, 280.0f}, 0.95f, 0.0f, 0.0f},  // 10
                                                                                                                 // "ih"
    {{860.0f, 2050.0f, 2850.0f, 4100.0f, 4600.0f}, {90.0f, 110.0f, 150.0f, 220.0f, 280.0f}, 1.0f, 0.0f, 0.0f},   // 11
                                                                                                                 // "ae"
    {{510.0f, 1180.0f, 2800.0f, 4100.0f, 4600.0f}, {75.0f, 100.0f, 150.0f, 220.0f, 280.0f}, 0.9f, 0.0f, 0.0f},   // 12
                                                                                                                 // "uh"
    {{740.0f, 1100.0f, 2810.0f, 4100.0f, 4600.0f}, {90.0f, 100.0f, 150.0f, 220.0f, 280.0f}, 1.0f, 0.0f, 0.0f},   // 13
                                                                                                                 // "aw"
    {{520.0f, 1580.0f, 1860.0f, 4100.0f, 4600.0f}, {75.0f, 100.0f, 115.0f, 220.0f, 280.0f}, 0.9f, 0.0f, 0.0f},   // 14
                                                                                                                 // "er"
    {{580.0f, 1720.0f, 2850.0f, 4100.0f, 4600.0f}, {85.0f, 105.0f, 145.0f, 220.0f, 280.0f}, 0.95f, 0.0f, 0.0f},  // 15
                                                                                                                 // "ax"
}};

using K = ConsonantKind;
// name, formant set, voicing, frication band (freq, bw, level), base_dur,
// burst band (freq, bw, level), kind.
constexpr std::array<ConsonantRow, kConsonants> kConsonantRows = {{
    {"m",
     {{250.0f, 1050.0f, 2200.0f, 3300.0f, 3750.0f}, {60.0f, 250.0f, 350.0f, 450.0f, 500.0f}, 0.34f, 1.0f, 950.0f},
     1.0f,
     0.0f,
     0.0f,
     0.0f,
     0.07f,
     0.0f,
     0.0f,
     0.0f,
     K::Sonorant},
    {"n",
     {{250.0f, 1650.0f, 2600.0f, 3300.0f, 3750.0f}, {60.0f, 250.0f, 350.0f, 450.0f, 500.0f}, 0.34f, 1.0f, 1650.0f},
     1.0f,
     0.0f,
     0.0f,
     0.0f,
     0.07f,
     0.0f,
     0.0f,
     0.0f,
     K::Sonorant},
    {"l",
     {{360.0f, 1050.0f, 2700.0f, 3300.0f, 3750.0f}, {80.0f, 120.0f, 200.0f, 250.0f, 300.0f}, 0.58f, 0.0f, 0.0f},
     1.0f,
     0.0f,
     0.0f,
     0.0f,
     0.07f,
     0.0f,
     0.0f,
     0.0f,
     K::Sonorant},
    {"w",
     {{300.0f, 650.0f, 2200.0f, 3300.0f, 3750.0f}, {70.0f, 90.0f, 200.0f, 250.0f, 300.0f}, 0.52f, 0.0f, 0.0f},
     1.0f,
     0.0f,
     0.0f,
     0.0f,
     0.07f,
     0.0f,
     0.0f,
     0.0f,
     K::Sonorant},
    {"y",
     {{270.0f, 2150.0f, 2950.0f, 3400.0f, 3800.0f}, {60.0f, 110.0f, 200.0f, 250.0f, 300.0f}, 0.58f, 0.0f, 0.0f},
     1.0f,
     0.0f,
     0.0f,
     0.0f,
     0.07f,
     0.0f,
     0.0f,
     0.0f,
     K::Sonorant},
    {"s",
     {{300.0f, 1700.0f, 2700.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     6500.0f,
     3500.0f,
     1.0f,
     0.09f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"sh",
     {{300.0f, 1900.0f, 2500.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     3300.0f,
     2200.0f,
     0.9f,
     0.09f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"f",
     {{300.0f, 1100.0f, 2400.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     5500.0f,
     7000.0f,
     0.3f,
     0.08f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"h",
     {{500.0f, 1500.0f, 2500.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.06f,
     0.0f,
     0.0f,
     0.0f,
     K::Aspirate},
    {"t",
     {{200.0f, 1800.0f, 2700.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.042f,
     4500.0f,
     3500.0f,
     1.0f,
     K::Stop},
    {"k",
     {{200.0f, 1900.0f, 2300.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.045f,
     2200.0f,
     1500.0f,
     0.9f,
     K::Stop},
    {"d",
     {{200.0f, 1800.0f, 2700.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.24f,
     0.0f,
     0.0f,
     0.0f,
     0.032f,
     3800.0f,
     3000.0f,
     0.55f,
     K::Stop},
    {"g",
     {{200.0f, 1900.0f, 2300.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.24f,
     0.0f,
     0.0f,
     0.0f,
     0.032f,
     2000.0f,
     1500.0f,
     0.5f,
     K::Stop},
    {"p",
     {{200.0f, 900.0f, 2200.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.045f,
     1200.0f,
     2500.0f,
     0.65f,
     K::Stop},
    {"b",
     {{200.0f, 900.0f, 2200.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.24f,
     0.0f,
     0.0f,
     0.0f,
     0.032f,
     1000.0f,
     2000.0f,
     0.4f,
     K::Stop},
    {"r",
     {{350.0f, 1500.0f, 1900.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.35f,
     0.0f,
     0.0f,
     0.0f,
     0.022f,
     0.0f,
     0.0f,
     0.0f,
     K::Tap},
    {"v",
     {{300.0f, 1100.0f, 2400.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.55f,
     5000.0f,
     6000.0f,
     0.3f,
     0.065f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"z",
     {{300.0f, 1700.0f, 2700.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.55f,
     6500.0f,
     3500.0f,
     0.65f,
     0.075f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"ch",
     {{220.0f, 1900.0f, 2500.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.038f,
     3300.0f,
     2200.0f,
     0.9f,
     K::Affricate},
    {"j",
     {{220.0f, 1900.0f, 2500.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.22f,
     0.0f,
     0.0f,
     0.0f,
     0.032f,
     3000.0f,
     2000.0f,
     0.55f,
     K::Affricate},
    {"ng",
     {{250.0f, 1500.0f, 2300.0f, 3300.0f, 3750.0f}, {60.0f, 250.0f, 350.0f, 450.0f, 500.0f}, 0.34f, 1.0f, 2800.0f},
     1.0f,
     0.0f,
     0.0f,
     0.0f,
     0.065f,
     0.0f,
     0.0f,
     0.0f,
     K::Sonorant},
    {"kh",
     {{400.0f, 1300.0f, 2300.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     1600.0f,
     1500.0f,
     0.8f,
     0.08f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"'",
     {{500.0f, 1500.0f, 2500.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     0.0f,
     0.0f,
     0.0f,
     0.03f,
     1000.0f,
     1000.0f,
     0.0f,
     K::Stop},
    {"th",
     {{300.0f, 1400.0f, 2600.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.0f,
     5000.0f,
     6000.0f,
     0.2f,
     0.07f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"dh",
     {{300.0f, 1400.0f, 2600.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.6f,
     5000.0f,
     6000.0f,
     0.15f,
     0.05f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"zh",
     {{300.0f, 1900.0f, 2500.0f, 3300.0f, 3750.0f}, {80.0f, 150.0f, 250.0f, 300.0f, 350.0f}, 0.4f, 0.0f, 0.0f},
     0.5f,
     3300.0f,
     2200.0f,
     0.6f,
     0.07f,
     0.0f,
     0.0f,
     0.0f,
     K::Fricative},
    {"r",
     {{330.0f, 1060.0f, 1480.0f, 3300.0f, 3750.0f}, {70.0f, 100.0f, 110.0f, 200.0f, 250.0f}, 0.6f, 0.0f, 0.0f},
     1.0f,
     0.0f,
     0.0f,
     0.0f,
     0.06f,
     0.0f,
     0.0f,
     0.0f,
     K::Sonorant},
}};

// Rows run in the order of kConsonantRows, two to a line, so the first line is \"m\" and \"n\" and
// the third is \"y\" and \"s\". A row is all zero exactly where the consonant has neither a
// frication level nor a burst level, as with the sonorants, \"h\", the tap and the glottal stop. A
// consonant added or moved there needs the same change here.
constexpr std::array<std::array<float, 6>, kConsonants> kBranchGains = {{
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},      {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},      {0.0f, 0.0f, 0.0f, 0.0f, 56.0f, 0.0f},
    {0.0f, 57.0f, 49.0f, 49.0f, 47.0f, 0.0f},  {0.0f, 0.0f, 0.0f, 34.0f, 38.0f, 51.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},      {0.0f, 34.0f, 48.0f, 58.0f, 64.0f, 0.0f},
    {60.0f, 58.0f, 44.0f, 44.0f, 42.0f, 0.0f}, {0.0f, 44.0f, 56.0f, 60.0f, 58.0f, 0.0f},
    {58.0f, 56.0f, 42.0f, 42.0f, 40.0f, 0.0f}, {52.0f, 44.0f, 0.0f, 0.0f, 0.0f, 60.0f},
    {50.0f, 42.0f, 0.0f, 0.0f, 0.0f, 58.0f},   {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 32.0f, 36.0f, 50.0f},   {0.0f, 0.0f, 0.0f, 0.0f, 54.0f, 0.0f},
    {0.0f, 46.0f, 60.0f, 54.0f, 54.0f, 0.0f},  {0.0f, 46.0f, 58.0f, 52.0f, 52.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},      {55.0f, 50.0f, 40.0f, 40.0f, 0.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},      {0.0f, 0.0f, 0.0f, 44.0f, 46.0f, 52.0f},
    {0.0f, 0.0f, 0.0f, 42.0f, 44.0f, 50.0f},   {0.0f, 57.0f, 48.0f, 48.0f, 46.0f, 0.0f},
    {0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f},
}};

// The reference vowels of the ratio groups: (F1, F2) of a, e, i, o, u.
constexpr std::array<std::array<float, 2>, 5> kMenRefs = {
    {{730, 1090}, {530, 1840}, {270, 2290}, {497, 910}, {300, 820}}};
// These are F1 and F2 of the first five rows of kWomenVowels. Their order must match the five
// ratio groups of a singer row, because apply_vowel_ratios uses one index for both.
constexpr std::array<std::array<float, 2>, 5> kWomenRefs = {
    {{850, 1220}, {610, 2330}, {310, 2790}, {555, 1035}, {360, 920}}};

}  // namespace

// The span has its length in its type, so a caller written for another number of rows does not
// compile. The same holds for the other table accessors below.
std::span<const VoiceType, kVoiceTypes> voice_types() noexcept { return kVoiceTypeRows; }

const VoiceType& voice_type_row(std::size_t index) noexcept {
  // The index is checked here and not clamped. A raw parameter value has to go through
  // voice_type_of first, which brings it into range.
  ORVANE_ASSERT(index < kVoiceTypes, "voice type index out of range");
  return kVoiceTypeRows[index];
}

// Moves a note by whole octaves into the voice type's range, so the pitch class stays the same.
// For the Soprano (57 to 88), note 40 rises through 52 to 64 and note 96 falls to 84. The downward
// loop runs last, so the upper limit holds in any case; a range narrower than an octave could
// leave the note under the lower limit.
std::uint8_t fold_note(std::size_t voice_type, std::uint8_t note) noexcept {
  const VoiceType& row = voice_type_row(voice_type);
  unsigned n = note;
  while (n < row.low_note && n + 12 <= 127) n += 12;
  // The limit is never taken below 11. The loop then subtracts only from 12 or more, so the
  // unsigned n cannot wrap below zero.
  const unsigned high = row.high_note < 12 ? 11u : row.high_note;
  while (n > high) n -= 12;
  // After the second loop n is at most `high`, which is 88 at most in this table, so the narrowing
  // loses nothing.
  return static_cast<std::uint8_t>(n);
}

// Gives the voice type whose row should sing the note. It expects the note as fold_note returns it
// for the same voice type, because the part bounds are set within that choir's range.
std::size_t part_for(std::size_t voice_type, std::uint8_t folded_note) noexcept {
  const VoiceType& row = voice_type_row(voice_type);
  // The first bound above the note wins. For the mixed choir, note 50 is not below the first bound
  // of 50, so it passes the Bass and stops at 58, the Tenor; note 60 stops at 65, the Alto.
  for (const ChoirPart& part : row.parts)
    if (part.bound > folded_note) return part.voice_type;
  // Reached by the single voices, whose part list is empty: they sing the note themselves.
  return voice_type;
}

// Position 0 is the singer named \"1 Warm Deep\", so these positions are one less than the values
// singer_of takes.
std::span<const SingerRow, kSingers> singer_rows() noexcept { return kSingerRows; }

std::size_t voice_type_of(double value) noexcept {
  // Halves round away from zero, so 2.5 gives 3, the Alto. A plain cast of a double outside the
  // target type's range is undefined in C++, which is why the value goes through saturating_cast
  // before the minimum limits it to the last row, the men's choir.
  return std::min<std::size_t>(saturating_cast<std::size_t>(std::round(value)), kVoiceTypes - 1);
}

// Unlike voice_type_of, this does not move a value to the nearest valid one: whatever lies outside
// the styles becomes Classical.
std::uint8_t style_of(double value) noexcept {
  const double s = std::round(value);
  // The range is tested on the double, so the cast only sees values that fit. NaN fails both
  // comparisons and gives Classical. A value of -0.4 rounds to negative zero, which passes s >=
  // 0.0 and gives style 0.
  return (s >= 0.0 && s < static_cast<double>(kStyles)) ? static_cast<std::uint8_t>(s) : std::uint8_t{Classical};
}

// Returns null for \"no singer\", so a caller has to test the pointer before reading it, as
// sung_base does. Otherwise it points into the constant table and must not be freed.
const SingerRow* singer_of(double value) noexcept {
  const auto k = saturating_cast<std::size_t>(std::round(value));
  // Values count from 1 and rows from 0: 1 gives the first row, 12 the last, and 15 is held at 12
  // and gives the last as well. The test for 0 must come first, because 0 - 1 would wrap to a huge
  // index.
  return k == 0 ? nullptr : &kSingerRows[std::min(k, kSingers) - 1];
}

// Both tables share one order of vowels, so a caller may switch between them and keep its vowel
// index. apply_vowel_ratios has to be given the same choice, or the set is compared with the other
// table's reference vowels.
std::span<const FormantSet, kVowels> vowel_table(bool women) noexcept {
  return women ? std::span<const FormantSet, kVowels>(kWomenVowels) : std::span<const FormantSet, kVowels>(kMenVowels);
}

// A consonant is known by its position, not its name: two rows are called \"r\", the tap at 15 and
// the sonorant at 26, so a search by name would find only one of them.
std::span<const ConsonantRow, kConsonants> consonant_table() noexcept { return kConsonantRows; }

// Row i belongs to row i of consonant_table(), so both are read with the same index.
std::span<const std::array<float, 6>, kConsonants> branch_gain_table() noexcept { return kBranchGains; }

// Moves from set a (t = 0) to set b (t = 1). Frequencies and bandwidths move by ratio, the
// amplitude and the nasal amount in a straight line. t is not limited here, so a value outside 0
// to 1 goes past the two sets.
FormantSet blend(const FormantSet& a, const FormantSet& b, float t) noexcept {
  FormantSet out = a;
  for (std::size_t i = 0; i < 5; ++i) {
    // Equal steps of t give equal musical intervals. Halfway from a man's \"a\" to \"e\", F2 goes
    // from 1090 to about 1416 Hz, the geometric mean, and not to 1465. The frequency in `a` must
    // not be zero, since it is the divisor.
    out.freq[i] = a.freq[i] * std::pow(b.freq[i] / a.freq[i], t);
    // Bandwidths follow the same rule: halfway between 120 and 150 Hz lies about 134 Hz.
    out.bw[i] = a.bw[i] * std::pow(b.bw[i] / a.bw[i], t);
  }
  // A straight line also works where one end is zero, which a ratio could not do. Halfway from
  // \"a\" (1.0) to the hum (0.65) the amplitude is 0.825.
  out.amp = a.amp + (b.amp - a.amp) * t;
  out.nasal = a.nasal + (b.nasal - a.nasal) * t;
  // A nasal zero of 0 means the set has none, and a ratio to it would be meaningless. When only
  // one set has a zero, its frequency is used unchanged for the whole blend: from a man's \"a\" to
  // the hum it stays at 600 Hz for every t, even t = 0, while the nasal amount rises from 0 to 1.
  // The zero thus does not sweep up from 0 Hz.
  if (a.nasal_zero > 0.0f && b.nasal_zero > 0.0f)
    out.nasal_zero = a.nasal_zero * std::pow(b.nasal_zero / a.nasal_zero, t);
  else if (b.nasal_zero > 0.0f)
    out.nasal_zero = b.nasal_zero;
  else if (a.nasal_zero > 0.0f)
    out.nasal_zero = a.nasal_zero;
  else
    out.nasal_zero = 0.0f;
  return out;
}

// Shifts the formants of any vowel by ratios that are given for five vowels only. Each reference
// vowel is weighted by how near it lies to the base set in F1 and F2, and the weighted mean of the
// five ratios is applied. Vowels between the references so get ratios between theirs, with no jump
// from one group to the next. F1 and F2 of the base and all the ratios must be above zero because
// their logarithms are taken.
FormantSet apply_vowel_ratios(const FormantSet& base, const VowelRatios& ratios, bool female) noexcept {
  const auto& refs = female ? kWomenRefs : kMenRefs;
  // Logarithms turn the distance into one of ratios, so 300 against 330 Hz in F1 counts as much as
  // 2000 against 2200 Hz in F2.
  const float l1 = std::log(base.freq[0]);
  const float l2 = std::log(base.freq[1]);
  std::array<float, 5> weight{};
  float total = 0.0f;
  for (std::size_t k = 0; k < 5; ++k) {
    const float d2 = l2 - std::log(refs[k][1]);
    const float d1 = l1 - std::log(refs[k][0]);
    // The 0.01 keeps the weight finite when the base lies exactly on a reference, where it is 100.
    // For a man's \"a\" (730, 1090) the nearest other vowel, \"o\", gets about 5.3, and \"a\"
    // holds about 91 percent of the total. The other vowels therefore always have a small say,
    // even on a reference.
    weight[k] = 1.0f / (d2 * d2 + d1 * d1 + 0.01f);
    // Each weight is positive, so the total that divides the sum below cannot be zero.
    total += weight[k];
  }
  std::array<float, 4> rho{};
  // The four columns are the ratios of F1, F2 and F3, and one that F4 and F5 share.
  for (std::size_t j = 0; j < 4; ++j) {
    float sum = 0.0f;
    // Averaging the logarithms gives a geometric mean, in which 0.5 and 2.0 at equal weight cancel
    // to 1. Five ratios of 1 give a mean of 1 and so leave the formant where it was.
    for (std::size_t k = 0; k < 5; ++k) sum += weight[k] * std::log(ratios[k][j]);
    rho[j] = std::exp(sum / total);
  }
  // The copy brings over the bandwidths, the amplitude and the nasal values, which the ratios do
  // not touch.
  FormantSet out = base;
  out.freq[0] = base.freq[0] * rho[0];
  // Each formant must lie at least 8 percent above the one below, so that ratios cannot make two
  // of them meet or cross: with F1 at 500 Hz, an F2 that comes out at 520 is raised to 540. The
  // limit reads the finished value of the lower formant, so these lines have to run from F1
  // upward.
  out.freq[1] = std::max(base.freq[1] * rho[1], 1.08f * out.freq[0]);
  out.freq[2] = std::max(base.freq[2] * rho[2], 1.08f * out.freq[1]);
  out.freq[3] = std::max(base.freq[3] * rho[3], 1.08f * out.freq[2]);
  // F5 takes the ratio of F4, as a singer row gives only four per vowel.
  out.freq[4] = std::max(base.freq[4] * rho[3], 1.08f * out.freq[3]);
  return out;
}

}  // namespace orvane_core::voices
