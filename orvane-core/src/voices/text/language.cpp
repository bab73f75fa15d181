/*
 * Builds the vocabulary of an invented language and hands out its syllables note by note. Each row
 * of kRows ties weighted sound lists to a seed and a set of odds; the Lang constructor draws words
 * from them, spells each one and drops real, offensive or repeated ones. Singing takes over the
 * finished words and walks through them, going back to an earlier place when the last four note
 * steps recur, or it sings given lyrics with a separate position for each part. The place that
 * next leaves behind is what next_within and stressed work from, so next comes first for a note.
 */
#include "voices/text/language.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_set>

#include "base/convert.hpp"
#include "base/panic.hpp"
#include "base/rng.hpp"

namespace orvane_core::voices::language {
namespace {

// Vowel and consonant codes as the rows name them. The languages' r is the
// tapped one; "a5" is the central vowel of "but", told apart from "a".
constexpr std::uint8_t a = lyrics::vow::a, e = lyrics::vow::e, i = lyrics::vow::i, o = lyrics::vow::o,
                       u = lyrics::vow::u, a5 = lyrics::vow::uh_a, yv = lyrics::vow::y, oe = lyrics::vow::oe,
                       ui = lyrics::vow::ui;
namespace c = lyrics::cons;
constexpr std::uint8_t r = c::tap_r;

using W = Weighted<std::uint8_t>;
using WP = Weighted<Pair>;

// Hard consonants have their weights scaled by the hardness setting.
constexpr bool is_hard(std::uint8_t k) {
  // Nasals, l, w, y, h and the tapped r reach the default and keep their weights. The test is
  // applied to single onsets and codas; cluster lists are drawn with their weights as written.
  switch (k) {
    case c::s:
    case c::sh:
    case c::f:
    case c::t:
    case c::k:
    case c::d:
    case c::g:
    case c::p:
    case c::b:
    case c::v:
    case c::z:
    case c::ch:
    case c::j:
    case c::kh:
    case c::th:
    case c::dh:
    case c::zh:
      return true;
    default:
      return false;
  }
}

// Lumari
constexpr W lu_vowels[] = {{a, .32f}, {e, .18f}, {i, .14f}, {o, .2f}, {u, .16f}};
// Weights are relative and need not add up to one. These add up to 1.04, so at a hardness of .5,
// where hard consonants keep their weights, m comes up in .18 / 1.04, about 17% of the picks.
constexpr W lu_onsets[] = {{c::m, .18f}, {c::n, .16f}, {c::l, .2f},  {c::y, .08f}, {c::w, .06f},
                           {r, .12f},    {c::s, .1f},  {c::h, .06f}, {c::d, .04f}, {c::v, .04f}};
constexpr W lu_codas[] = {{c::n, .5f}, {c::l, .3f}, {c::ng, .2f}};
// The first code of a pair is the vowel it belongs to and the second is the glide. The vowel is
// already chosen when this list is read, so a pick adds the glide alone.
constexpr WP lu_diph[] = {{{a, i}, .6f}, {{a, u}, .4f}};

// Sefaro
constexpr W se_vowels[] = {{e, .45f}, {o, .4f}, {a, .1f}, {i, .05f}};
constexpr W se_onsets[] = {{c::l, .14f}, {r, .26f},    {c::m, .11f}, {c::n, .11f}, {c::t, .11f},
                           {c::d, .12f}, {c::p, .08f}, {c::f, .04f}, {c::s, .05f}, {c::v, .06f}};
constexpr W se_codas[] = {{c::n, .45f}, {c::l, .3f}, {r, .25f}};
constexpr WP se_diph[] = {{{e, i}, .5f}, {{a, i}, .5f}};
// The two halves of a cluster are picked independently, so each first can meet each second: t with
// r makes up .4 x .6 = 24% of this language's clusters.
constexpr W se_firsts[] = {{c::t, .4f}, {c::p, .35f}, {c::k, .25f}};
constexpr W se_seconds[] = {{r, .6f}, {c::l, .4f}};

// Solva
constexpr W so_vowels[] = {{a, .16f}, {e, .14f}, {i, .12f}, {o, .1f}, {u, .08f}, {yv, .12f}, {oe, .14f}};
constexpr W so_onsets[] = {{c::s, .18f}, {c::t, .07f}, {c::k, .07f},  {c::v, .08f}, {c::h, .06f}, {c::l, .07f},
                           {r, .05f},    {c::b, .05f}, {c::d, .04f},  {c::f, .08f}, {c::y, .06f}, {c::m, .04f},
                           {c::n, .04f}, {c::g, .04f}, {c::sh, .08f}, {c::p, .03f}};
constexpr W so_codas[] = {{c::s, .25f}, {c::n, .2f}, {r, .15f}, {c::l, .1f}, {c::t, .1f}, {c::k, .1f}, {c::ng, .1f}};
constexpr WP so_diph[] = {{{e, i}, .4f}, {{a, u}, .3f}, {{oe, i}, .3f}};
constexpr W so_firsts[] = {{c::k, .3f}, {c::b, .25f}, {c::f, .2f}, {c::g, .25f}};
constexpr W so_seconds[] = {{r, .6f}, {c::l, .4f}};
// Here the two consonants are picked together as a pair. In a longer word the first goes before
// the onset and the second becomes the onset itself.
constexpr WP so_s[] = {{{c::s, c::t}, .4f}, {{c::s, c::k}, .35f}, {{c::s, c::p}, .15f}, {{c::s, c::v}, .1f}};

// Keldan
constexpr W ke_vowels[] = {{a5, .26f}, {e, .18f}, {i, .18f}, {a, .16f}, {o, .13f}, {u, .09f}};
constexpr W ke_onsets[] = {{c::t, .1f},  {c::s, .09f}, {c::n, .06f}, {r, .07f},     {c::d, .07f},
                           {c::l, .07f}, {c::k, .07f}, {c::m, .07f}, {c::w, .07f},  {c::h, .06f},
                           {c::b, .06f}, {c::p, .05f}, {c::f, .05f}, {c::sh, .03f}, {c::ch, .02f},
                           {c::j, .02f}, {c::g, .03f}, {c::v, .02f}, {c::y, .02f},  {c::z, .01f}};
constexpr W ke_codas[] = {{c::t, .2f},  {c::n, .15f},  {c::s, .13f}, {c::d, .1f},  {r, .08f},   {c::l, .08f},
                          {c::k, .08f}, {c::ng, .06f}, {c::z, .06f}, {c::m, .04f}, {c::p, .02f}};
// For the vowel a the choice is .35 against .15, so 70% glide to i and 30% to u; for o it is 75%
// to u and 25% to i. The vowels i, u and a5 have no pair and spend no draw on a diphthong.
constexpr WP ke_diph[] = {{{a, i}, .35f}, {{e, i}, .3f}, {{a, u}, .15f}, {{o, u}, .15f}, {{o, i}, .05f}};
constexpr W ke_firsts[] = {{c::t, .15f}, {c::k, .15f}, {c::p, .15f}, {c::b, .15f},
                           {c::g, .1f},  {c::f, .15f}, {c::s, .15f}};
constexpr W ke_seconds[] = {{r, .6f}, {c::l, .4f}};
constexpr WP ke_s[] = {{{c::s, c::t}, .4f}, {{c::s, c::k}, .3f}, {{c::s, c::p}, .3f}};

// Veshka
constexpr W ve_vowels[] = {{a, .24f}, {o, .22f}, {ui, .2f}, {a5, .14f}, {e, .12f}, {u, .08f}};
constexpr W ve_onsets[] = {{c::kh, .07f}, {c::sh, .13f}, {c::k, .12f}, {c::d, .1f},  {c::g, .09f},
                           {c::b, .09f},  {r, .1f},      {c::s, .06f}, {c::n, .06f}, {c::l, .08f},
                           {c::v, .06f},  {c::z, .05f},  {c::ch, .06f}};
constexpr W ve_codas[] = {{c::n, .3f}, {c::sh, .35f}, {c::ng, .25f}, {c::s, .1f}};
constexpr WP ve_diph[] = {{{o, i}, 1.0f}};
constexpr W ve_firsts[] = {{c::k, .35f}, {c::g, .25f}, {c::b, .2f}, {c::t, .2f}};
constexpr W ve_seconds[] = {{r, 1.0f}};

// Grakh
constexpr W gr_vowels[] = {{a, .34f}, {o, .3f}, {a5, .24f}, {e, .12f}};
constexpr W gr_onsets[] = {{c::k, .16f},  {c::g, .14f}, {c::d, .12f},  {c::b, .1f},  {c::t, .1f},
                           {c::kh, .12f}, {r, .12f},    {c::sh, .08f}, {c::ch, .06f}};
// All of these but n are hard, so a hardness of 0 leaves n as the single possible coda, and r as
// the single possible onset from the list above.
constexpr W gr_codas[] = {{c::k, .3f}, {c::t, .2f}, {c::g, .15f}, {c::sh, .15f}, {c::kh, .12f}, {c::n, .08f}};
constexpr W gr_firsts[] = {{c::k, .35f}, {c::g, .35f}, {c::b, .15f}, {c::t, .15f}};
constexpr W gr_seconds[] = {{r, 1.0f}};

// Haneko
constexpr W ha_vowels[] = {{a, .26f}, {i, .2f}, {u, .18f}, {e, .16f}, {o, .2f}};
constexpr W ha_onsets[] = {{c::k, .14f}, {c::t, .1f},   {c::s, .1f},  {c::sh, .06f}, {c::n, .1f},  {c::m, .08f},
                           {c::h, .08f}, {r, .1f},      {c::y, .06f}, {c::w, .04f},  {c::g, .04f}, {c::d, .03f},
                           {c::b, .03f}, {c::ch, .04f}, {c::z, .02f}, {c::j, .02f},  {c::f, .02f}};
// A drawn coda is n whatever the hardness, since n is not a hard consonant. Other closing
// consonants can come from the geminate step, which copies the next onset.
constexpr W ha_codas[] = {{c::n, 1.0f}};
constexpr WP ha_diph[] = {{{a, i}, .5f}, {{e, i}, .3f}, {{o, u}, .2f}};
constexpr W ha_firsts[] = {{c::k, .3f}, {r, .2f}, {c::n, .15f}, {c::h, .15f}, {c::m, .1f}, {c::g, .1f}};
constexpr W ha_seconds[] = {{c::y, 1.0f}};

// Velaire
constexpr W vl_vowels[] = {{a, .2f}, {e, .2f}, {i, .12f}, {oe, .1f}, {yv, .08f}, {o, .1f}, {u, .1f}, {a5, .1f}};
constexpr W vl_onsets[] = {{c::l, .13f}, {c::d, .08f}, {c::s, .08f},  {c::t, .07f}, {c::p, .07f}, {c::m, .08f},
                           {c::k, .06f}, {c::v, .08f}, {c::kh, .03f}, {r, .05f},    {c::n, .07f}, {c::sh, .04f},
                           {c::j, .04f}, {c::f, .04f}, {c::b, .04f},  {c::z, .02f}, {c::w, .02f}};
constexpr W vl_codas[] = {{c::kh, .08f}, {c::ng, .22f}, {c::l, .28f}, {c::s, .12f}, {c::t, .08f}, {c::n, .22f}};
constexpr WP vl_diph[] = {{{e, i}, .5f}, {{a, i}, .5f}};
constexpr W vl_firsts[] = {{c::p, .2f}, {c::t, .2f}, {c::b, .15f}, {c::k, .15f}, {c::g, .1f}, {c::f, .2f}};
constexpr W vl_seconds[] = {{c::l, .72f}, {r, .08f}, {c::kh, .2f}};

// Accent records, a1..a24 in stored order (a19 is the marked-vowel chance).
constexpr Accent kLumariAccent{1,   .08f, 1.3f, -35, -20, .95f, 1.05f, 1.05f, 1, .99f, 1, .04f, -.02f,
                               .9f, .45f, .55f, 0,   0,   .1f,  0,     0,     0, 0,    0, 0};
constexpr Accent kSefaroAccent{3,   .08f, 1.5f, 0, -10, 1.25f, .85f, .85f, 1, 1.04f, 1.01f, .03f, .06f,
                               .6f, .25f, .95f, 0, 0,   0,     .4f,  .35f, 1, 1,     0,     0};
constexpr Accent kSolvaAccent{2.5f, .1f,   1.3f, 30, 35,  1,    1.1f, 1.05f, .98f, 1.04f, 1.02f, 0, 0,
                              .85f, 1.35f, .25f, 0,  .5f, .35f, 0,    -.35f, 0,    0,     0,     0};
constexpr Accent kKeldanAccent{2.8f, .12f,  1.4f, 0, -20, 1.1f, 1, 1.05f, 1, 1, 1, .02f, 0,
                               .85f, 1.25f, .25f, 0, .5f, .15f, 0, 0,     0, 0, 0, 0};
constexpr Accent kVeshkaAccent{3.5f, .18f,  1.5f, -35, -55,  .95f, 1.05f, .9f,  .86f, .88f, .96f, 0, .05f,
                               .5f,  1.45f, .25f, 0,   .55f, 0,    0,     .35f, 0,    0,    0,    0};
constexpr Accent kGrakhAccent{3,   .12f,  1.3f, -75, -90, 1.35f, .65f, .45f,  1.02f, .94f, 1, 0, .2f,
                              .5f, 1.45f, .85f, 0,   0,   0,     0,    -.85f, 0,     0,    0, 0};
constexpr Accent kHanekoAccent{.8f,  .04f, 1.05f, 0, -15, 1.35f, .72f, .9f,  1, 1.02f, 1, 0, .08f,
                               .75f, .35f, 1,     0, 0,   0,     0,    .15f, 0, 0,     0, 0};
constexpr Accent kVelaireAccent{1.2f, .05f, 1.35f, 0, -15, 1.15f, .9f, .95f, 1, 1.02f, 1, .12f, 0,
                                .85f, .12f, .9f,   0, 0,   0,     0,   0,    2, 0,     0, 0};

// The rows hold spans into the lists above, not copies, so those lists need static storage.
// Changing a weight, an odds value or a row's seed changes the vocabulary that existing word seeds
// produce.
constexpr LangRow kRows[] = {
    {"Lumari", lu_vowels, lu_onsets, lu_codas, lu_diph, {}, {}, {}, 0, 0x1a3f, .8f, .15f, .12f, 0, 0, 0, kLumariAccent},
    {"Sefaro",
     se_vowels,
     se_onsets,
     se_codas,
     se_diph,
     se_firsts,
     se_seconds,
     {},
     0,
     0x2b71,
     .85f,
     .08f,
     .1f,
     .03f,
     0,
     0,
     kSefaroAccent},
    {"Solva", so_vowels, so_onsets, so_codas, so_diph, so_firsts, so_seconds, so_s, 2, 0xbe55, .85f, .4f, .1f, .15f,
     .15f, .32f, kSolvaAccent},
    {"Keldan", ke_vowels, ke_onsets, ke_codas, ke_diph, ke_firsts, ke_seconds, ke_s, 3, 0xe4a1, .85f, .55f, .22f, .15f,
     0, .08f, kKeldanAccent},
    {"Veshka",
     ve_vowels,
     ve_onsets,
     ve_codas,
     ve_diph,
     ve_firsts,
     ve_seconds,
     {},
     0,
     0x4d09,
     .9f,
     .5f,
     .05f,
     .45f,
     0,
     0,
     kVeshkaAccent},
    {"Grakh",
     gr_vowels,
     gr_onsets,
     gr_codas,
     {},
     gr_firsts,
     gr_seconds,
     {},
     0,
     0x6f2d,
     .95f,
     .6f,
     0,
     .38f,
     0,
     0,
     kGrakhAccent},
    {"Haneko",
     ha_vowels,
     ha_onsets,
     ha_codas,
     ha_diph,
     ha_firsts,
     ha_seconds,
     {},
     3,
     0xad19,
     .65f,
     .12f,
     .08f,
     .04f,
     .1f,
     0,
     kHanekoAccent},
    {"Velaire",
     vl_vowels,
     vl_onsets,
     vl_codas,
     vl_diph,
     vl_firsts,
     vl_seconds,
     {},
     3,
     0xe6c5,
     .85f,
     .25f,
     .04f,
     .09f,
     0,
     0,
     kVelaireAccent},
};

// Real words that a made-up word must not be, matched whole.
constexpr std::string_view kTaken[] = {
    "mama",   "papa", "nana",  "lala",  "mami",   "papi",  "baby",    "lady",  "money", "honey", "mono",   "nada",
    "nero",   "nino", "nina",  "sole",  "luna",   "lune",  "mare",    "mari",  "amore", "amor",  "bella",  "bello",
    "dolce",  "casa", "cosa",  "kasa",  "tomate", "salsa", "pasta",   "pizza", "pollo", "pala",  "palo",   "pelo",
    "pena",   "pene", "polo",  "peso",  "sino",   "sono",  "suna",    "tuna",  "tutu",  "toto",  "tata",   "dada",
    "dodo",   "lolo", "momo",  "mimi",  "kiki",   "koko",  "lulu",    "nene",  "bebe",  "baba",  "gaga",   "haha",
    "hehe",   "hola", "hello", "halo",  "hallo",  "hula",  "hulu",    "aloha", "sake",  "sushi", "kimono", "tofu",
    "taco",   "toga", "tora",  "kilo",  "lima",   "loma",  "lomo",    "mesa",  "mesas", "rosa",  "rose",   "rosso",
    "rojo",   "ropa", "rata",  "rato",  "rana",   "rama",  "ramo",    "rubi",  "ruta",  "sala",  "sapo",   "seda",
    "sede",   "selo", "sena",  "sera",  "seso",   "tela",  "telo",    "tema",  "temo",  "tina",  "tino",   "toma",
    "tomo",   "tono", "toro",  "tumba", "dama",   "dame",  "dano",    "data",  "dato",  "debe",  "dedo",   "deme",
    "dime",   "dina", "dino",  "dona",  "dono",   "duna",  "duro",    "fama",  "fata",  "fato",  "feta",   "fila",
    "filo",   "fina", "fino",  "foto",  "fuma",   "fumo",  "gala",    "gana",  "gato",  "kafe",  "kaka",   "kaki",
    "keto",   "kino", "kola",  "koala", "kuna",   "bala",  "bata",    "bebo",  "besa",  "beso",  "bola",   "bolo",
    "boca",   "boka", "bota",  "bote",  "buda",   "moda",  "modo",    "mole",  "mona",  "mora",  "moto",   "muda",
    "mula",   "muro", "nota",  "nube",  "nuda",   "nudo",  "nula",    "nulo",  "lado",  "lago",  "lata",   "lava",
    "lema",   "lena", "leno",  "lila",  "lima",   "lino",  "lisa",    "liso",  "lobo",  "loco",  "lodo",   "loto",
    "lupa",   "lupo", "yoga",  "yoyo",  "wiki",   "wawa",  "sofa",    "soda",  "sopa",  "mano",  "mana",   "mena",
    "mina",   "mine", "mino",  "mira",  "miro",   "misa",  "momento", "nene",  "nino",  "hasta", "manana", "domani",
    "sabato", "solo", "sola",
};

// Offensive words and word parts in the languages whose sounds the invented
// languages borrow (English, Spanish, Italian, French, German, Russian,
// Japanese, Arabic), in the spellings `spell` can produce and the usual
// ones; matched anywhere inside a word.
constexpr std::string_view kBlocked[] = {
    "fuck",   "fuk",    "fack",    "shit",    "shite",  "cunt",     "kunt",    "cock",    "dick",    "piss",   "twat",
    "wank",   "whore",  "slut",    "bitch",   "bich",   "fagot",    "nigg",    "niga",    "nigr",    "kike",   "spik",
    "spic",   "chink",  "gook",    "rape",    "porn",   "dildo",    "jizz",    "tits",    "anus",    "anal",   "seks",
    "sexy",   "boob",   "nazi",    "hitler",  "puta",   "puto",     "mierd",   "kabron",  "cabron",  "pendej", "chinga",
    "verga",  "joder",  "kulo",    "culo",    "kojon",  "cojon",    "marikon", "maricon", "polla",   "zorra",  "kazzo",
    "cazzo",  "katso",  "merda",   "stronz",  "vaffan", "troia",    "troya",   "minkia",  "minchia", "pompin", "merde",
    "putain", "salop",  "konnard", "connard", "enkul",  "encul",    "nique",   "batard",  "scheis",  "shais",  "fotze",
    "fotse",  "fick",   "fiken",   "arsch",   "arsh",   "hure",     "wichs",   "khui",    "khuy",    "huy",    "pizd",
    "blyad",  "blyat",  "suka",    "yebat",   "ebat",   "mudak",    "pidor",   "pidar",   "govno",   "zalup",  "dermo",
    "kuso",   "chinko", "chinpo",  "manko",   "unko",   "kichigai", "sharmut",
};

// Short real words, matched whole, for the languages that sound closest to
// English and the Romance languages.
constexpr std::string_view kShortReal[] = {
    "as",   "is",   "it",   "at",   "an",   "in",   "on",   "no",  "so",   "do",  "go",   "me",   "we",  "he",   "be",
    "to",   "up",   "us",   "am",   "if",   "of",   "or",   "oh",  "mai",  "hai", "bai",  "sei",  "dei", "wei",  "mei",
    "nau",  "hau",  "kau",  "boi",  "toi",  "joi",  "pei",  "lei", "rei",  "wai", "tai",  "nai",  "yes", "sit",  "set",
    "sat",  "hit",  "hot",  "hat",  "but",  "bit",  "bet",  "bat", "kat",  "kit", "pin",  "pen",  "pan", "ten",  "tin",
    "tan",  "man",  "men",  "net",  "not",  "nut",  "pit",  "pet", "pot",  "put", "rat",  "rot",  "red", "rid",  "rod",
    "sun",  "son",  "run",  "ran",  "fun",  "fan",  "fin",  "bed", "bad",  "bid", "bud",  "dad",  "did", "god",  "gun",
    "get",  "got",  "lit",  "let",  "lot",  "map",  "mat",  "met", "mud",  "nip", "nod",  "sad",  "big", "bag",  "beg",
    "bug",  "dig",  "dog",  "fig",  "fog",  "hug",  "jug",  "leg", "log",  "mug", "pig",  "rag",  "rug", "tag",  "wig",
    "kid",  "kiss", "hop",  "hip",  "lip",  "top",  "tip",  "tap", "sip",  "pop", "pup",  "mop",  "bus", "gas",  "yet",
    "wet",  "wit",  "win",  "wish", "ship", "shop", "shot", "ha",  "hi",   "ho",  "hey",  "ok",   "la",  "las",  "los",
    "el",   "lo",   "le",   "les",  "de",   "del",  "des",  "di",  "da",   "en",  "es",   "et",   "il",  "un",   "una",
    "uno",  "si",   "se",   "te",   "mi",   "tu",   "su",   "yo",  "kon",  "por", "sin",  "mas",  "mon", "ton",  "sur",
    "per",  "non",  "ke",   "ki",   "sono", "sei",  "noi",  "voi", "lui",  "lei", "kosa", "bene", "ben", "vino", "pan",
    "pain", "vie",  "nuit", "jour", "roi",  "moi",  "toi",  "soi", "kafe", "rio", "dia",
};

// One-syllable words too plain to be a word of their own language.
constexpr std::string_view kPlainSyllables[] = {
    "a",   "e",   "i",   "o",   "u",   "ah",  "oh",   "no",   "so",  "go",  "lo",  "sho", "mi",  "wi",  "hi",  "shi",
    "si",  "bi",  "di",  "ti",  "ki",  "pi",  "li",   "fi",   "ni",  "du",  "tu",  "yu",  "nu",  "lu",  "mu",  "bu",
    "hu",  "zu",  "su",  "shu", "chu", "dai", "mai",  "wai",  "hai", "bai", "lai", "pai", "tai", "sai", "nau", "hau",
    "kau", "wau", "dei", "sei", "wei", "mei", "pei",  "lei",  "hei", "boi", "toi", "joi", "ye",  "ma",  "pa",  "ha",
    "yo",  "ya",  "ja",  "fu",  "ku",  "gu",  "shai", "chai", "noi", "hoi", "kai", "nai",
};
// Adding or removing a syllable means changing this count too. It also changes which short
// candidates are refused, and with that the words that later draws yield.
static_assert(std::size(kPlainSyllables) == 76);

// Compares whole words exactly, by a linear search. That is affordable because the lists are
// consulted while a vocabulary is built, not while it is sung.
template <class Range>
bool holds(const Range& list, std::string_view word) {
  return std::find(std::begin(list), std::end(list), word) != std::end(list);
}

// One uniform draw from a SplitMix64 state kept by the caller.
double draw(std::uint64_t& state) {
  // The state moves on before it is mixed, so successive calls differ. The shift keeps the top 53
  // bits, as many as a double holds exactly, and the scaling by 2^-53 gives a value from 0 up to
  // but not including 1.
  state += SplitMix64::kIncrement;
  return static_cast<double>(SplitMix64::mix(state) >> 11) * (1.0 / 9007199254740992.0);
}

// A weighted pick with one draw; hard consonants' weights times `hard`. None
// when every weight is zero.
template <class T>
std::optional<T> pick(std::span<const Weighted<T>> list, SplitMix64& rng, float hard = 1.0f, bool consonants = false) {
  // The draw is taken before the list is looked at, so a list with nothing to offer still uses up
  // one number and the draws after it stay in step.
  const double x = rng.uniform();
  const auto weight = [&](const Weighted<T>& w) {
    // Vowels and consonants share one code type, so a vowel's number could pass for a hard
    // consonant. The flag keeps the scaling away from vowel lists; pairs are not scaled at all.
    if constexpr (std::is_same_v<T, std::uint8_t>)
      return static_cast<double>(consonants && is_hard(w.item) ? w.weight * hard : w.weight);
    else
      return static_cast<double>(w.weight);
  };
  // Negative weights count as zero here and in the loop below; the two must agree or the target
  // could miss the running sum. The negated comparison also turns a NaN total into no result.
  double total = 0.0;
  for (const auto& w : list) total += std::max(weight(w), 0.0);
  if (!(total > 0.0)) return std::nullopt;
  // With n .5, l .3 and ng .2, a draw of .6 passes n at .5 and stops at l, where the running sum
  // reaches .8.
  const double target = x * total;
  double run = 0.0;
  std::optional<T> last;
  for (const auto& w : list) {
    const double wt = std::max(weight(w), 0.0);
    // Skipping entries without weight keeps them out of the fallback as well, so a rounding error
    // cannot return an item that was switched off.
    if (wt <= 0.0) continue;
    run += wt;
    last = w.item;
    if (target < run) return w.item;
  }
  return last;  // rounding at the very top
}

}  // namespace

// The span refers to static storage, which suits Lang: it keeps the address of the row it was
// built from.
std::span<const LangRow> languages() noexcept { return kRows; }

// The order is the sung one: consonants before the vowel, the vowel, its glide, the coda. Nothing
// marks the syllable borders, so two words divided differently can share one text, and the
// constructor then treats the second as a duplicate. A held coda is written like any other, which
// makes a geminate appear as a doubled consonant.
std::string spell(std::span<const Syl> word) {
  std::string text;
  for (const Syl& s : word) {
    for (const auto& k : {s.pre, s.onset, s.post})
      if (k) text += lyrics::consonant_name(*k);
    text += lyrics::vowel_name(s.vowel);
    if (s.long_vowel) text += lyrics::vowel_name(s.vowel);
    // Any glide other than i is written as u, so a diphthong list with a third glide would be
    // misspelled here and compared wrongly with the word lists.
    if (s.offglide) text += *s.offglide == lyrics::vow::i ? "i" : "u";
    if (s.coda) text += lyrics::consonant_name(*s.coda);
  }
  return text;
}

// The tests differ in reach: "luna" is refused as a whole word while "lunara" passes, but a
// blocked part is found anywhere, even across a syllable border. The short list applies to some
// rows only, so "tan" is refused for Keldan and passes for Grakh.
bool is_real_in(const LangRow& row, std::string_view word) {
  if (holds(kTaken, word)) return true;
  for (std::string_view f : kBlocked)
    if (word.find(f) != std::string_view::npos) return true;
  const bool english_like = row.name == "Velaire" || row.name == "Keldan" || row.name.ends_with("-like");
  return english_like && holds(kShortReal, word);
}

// The draws come in one fixed order, so a word seed always gives the same
// vocabulary: per word the length (not for short words); per syllable the
// onset chance (and a second chance, at the same odds, after an open syllable
// of the same word), the cluster chance and its two picks, else the s-cluster
// chance and its pick, else the single onset pick; the vowel (again while it
// repeats the previous one); the diphthong chance and pick (only for a vowel
// that has diphthongs); the coda chance and pick (not for short words); the
// long-vowel chance. Geminate chances follow, per eligible syllable.
Lang::Lang(const LangRow& lang_row, std::uint64_t size, float word_len, float hardness, float closed, float consonants,
           std::uint64_t word_seed)
    : row(&lang_row) {
  // The object keeps a pointer to this row, so the row must outlive it.
  const LangRow& L = lang_row;
  // The row's seed is mixed in so that two languages given the same word seed follow different
  // sequences. The increment is odd, so multiplying by it maps different word seeds to different
  // states, with wrap-around intended.
  SplitMix64 rng(L.seed ^ SplitMix64::kIncrement ^ (word_seed * SplitMix64::kIncrement));
  const auto chance = [&](double p) { return rng.uniform() < p; };

  // The factor of two makes a setting of .5 neutral: the row's own odds apply, 0 removes the
  // feature and 1 doubles it. A row value of .8 with a setting of .75 gives 1.2, which is cut to
  // 1.
  const double onset_prob = std::min(2.0 * consonants * L.onset_p, 1.0);
  const double cluster_prob = 2.0 * hardness * L.cluster_p;
  const double s_cluster_prob = 2.0 * hardness * L.s_cluster_p;
  // The cap of .9 leaves at least one final syllable in ten without a drawn coda, even at the
  // highest setting.
  const double close = std::min(2.0 * closed * L.coda_p, 0.9);
  const float hard = 2.0f * hardness;
  // Entries without weight cannot be drawn, so they do not count as an alternative when a repeated
  // vowel is drawn again below.
  std::size_t distinct_vowels = 0;
  for (const auto& v : L.vowels) distinct_vowels += v.weight > 0 ? 1 : 0;

  // Fifty tries are allowed for each word wanted, with the product held at the maximum instead of
  // wrapping. A language with too few distinct words therefore ends with a shorter vocabulary,
  // possibly an empty one, and not in an endless loop.
  const std::uint64_t attempts = size > UINT64_MAX / 50 ? UINT64_MAX : size * 50;
  std::unordered_set<std::string> seen;
  for (std::uint64_t attempt = 0; attempt < attempts && words.size() < size; ++attempt) {
    // The test looks at accepted words, not attempts, so a refused short word is followed by
    // another short one until the quota is filled. Short words thus sit at the front of the list,
    // where pick_word chooses most often.
    const bool short_word = words.size() < L.short_words;
    std::size_t n = 1;
    if (!short_word) {
      // The length is spread by up to one syllable either way. A word_len of 2 gives 1 to 3 before
      // rounding: about a quarter of the words get one syllable, half get two and a quarter three.
      // The upper limit of 4 must match the size of single_onset.
      const double x = (2.0 * rng.uniform() - 1.0) + word_len;
      n = static_cast<std::size_t>(std::clamp<std::int64_t>(saturating_cast<std::int64_t>(std::round(x)), 1, 4));
    }
    Word word(n);
    std::array<bool, 4> single_onset{};
    for (std::size_t k = 0; k < n; ++k) {
      Syl& s = word[k];
      bool onset = chance(onset_prob);
      // With odds of .8 the second try raises the chance to 1 - .2 x .2 = .96, which makes two
      // vowels in direct contact rare.
      if (!onset && k > 0 && !word[k - 1].coda) onset = chance(onset_prob);  // a second chance after an open syllable
      if (onset) {
        // The empty test comes first, so a language without clusters spends no draw on them. The
        // s-cluster chance is tried only after this one fails: odds of .2 here and .3 there give
        // s-clusters in .8 x .3 = 24% of the onsets.
        if (!L.cluster_firsts.empty() && chance(cluster_prob)) {
          s.onset = pick(L.cluster_firsts, rng);
          // The second consonant is drawn for short words too and then dropped, so both kinds of
          // word use the same number of draws here.
          const auto second = L.cluster_seconds.empty() ? std::nullopt : pick(L.cluster_seconds, rng);
          if (!short_word) s.post = second;
        } else if (!L.s_clusters.empty() && chance(s_cluster_prob)) {
          const auto pair = pick(L.s_clusters, rng);
          // The pair is read without a test, which relies on a list that is not empty having some
          // positive weight, as so_s and ke_s do. A short word keeps the first consonant alone.
          if (short_word) {
            s.onset = pair->first;
          } else {
            s.pre = pair->first;
            s.onset = pair->second;
          }
        } else {
          // When scaling leaves no weight at all, the pick gives nothing and the syllable starts
          // with its vowel. Recording that in single_onset also keeps it out of the geminate step,
          // which must not touch clusters.
          s.onset = pick(L.onsets, rng, hard, true);
          single_onset[k] = s.onset.has_value();
        }
      }

      s.vowel = pick(L.vowels, rng).value_or(lyrics::vow::a);
      // Drawing again shares the repeated vowel's weight among the others: in Sefaro, after e, the
      // vowel o comes up in .4 / .55, about 73% of cases. With a single usable vowel the loop
      // could not succeed and is skipped; the limit of 64 bounds it when one vowel dominates.
      if (k > 0 && distinct_vowels > 1)
        for (int tries = 0; s.vowel == word[k - 1].vowel && tries < 64; ++tries)
          s.vowel = pick(L.vowels, rng).value_or(lyrics::vow::a);

      // The matching pairs are gathered in a small local array because pick needs them side by
      // side. A ninth pair for the same vowel would be ignored.
      std::array<WP, 8> glides{};
      std::size_t count = 0;
      for (const auto& d : L.diphthongs)
        if (d.item.first == s.vowel && count < glides.size()) glides[count++] = d;
      if (count > 0 && chance(L.diphthong_p)) {
        if (const auto g = pick(std::span<const WP>(glides.data(), count), rng)) s.offglide = g->second;
      }

      // Inner syllables close at 40% of the final odds, so at most .36 of them against .9 at the
      // end of a word. A hardness that removes all weights leaves the syllable open.
      if (!short_word && chance(k + 1 == n ? close : 0.4 * close)) s.coda = pick(L.codas, rng, hard, true);

      s.long_vowel = chance(L.accent.marked_p);
    }

    // This waits until the whole word is drawn, because a geminate closes one syllable with the
    // onset of the next. It must also precede the spelling, so that the doubled consonant takes
    // part in the word checks.
    if (L.geminate_p > 0 && n >= 2 && !short_word) {
      for (std::size_t k = 1; k < n; ++k) {
        namespace lc = lyrics::cons;
        const auto on = word[k].onset;
        // A syllable that already has a coda is left alone, since the copy would overwrite it.
        if (!single_onset[k] || !on || word[k - 1].coda) continue;
        // Consonants outside this list are not doubled. The continue in the default case moves on
        // to the next syllable, while break only leaves the switch.
        switch (*on) {
          case lc::m:
          case lc::n:
          case lc::l:
          case lc::s:
          case lc::sh:
          case lc::t:
          case lc::k:
          case lc::d:
          case lc::g:
          case lc::p:
          case lc::b:
            break;
          default:
            continue;
        }
        if (chance(L.geminate_p)) {
          // The copy goes into the earlier syllable and the onset stays, so the consonant stands
          // on both sides of the border; held tells this coda from a drawn one.
          word[k - 1].coda = *on;
          word[k - 1].held = true;
        }
      }
    }

    std::string text = spell(word);
    // A candidate is refused only after all its draws are made, so a refusal costs one attempt and
    // the next candidate goes on from there. The plain syllables are barred for short words only;
    // a longer-word draw that comes out as one syllable may still match them.
    if (is_real_in(L, text) || seen.contains(text) || (short_word && holds(kPlainSyllables, text))) continue;
    seen.insert(std::move(text));
    words.push_back(std::move(word));
  }
}

namespace {
// Steps are differences of two notes below 256, so no motif packs to this.
constexpr std::uint64_t kFree = 0x8000'8000'8000'8000ull;

// Four steps of 16 bits fill the key exactly, oldest on top. The cast to unsigned stops a negative
// step from spreading ones over the steps before it: 2, -1, 0, 3 packs to 0x0002ffff00000003.
std::uint64_t pack(const MotifMap::Key& m) noexcept {
  std::uint64_t packed = 0;
  for (std::int16_t step : m) packed = (packed << 16) | static_cast<std::uint16_t>(step);
  return packed;
}
}  // namespace

// The number of slots must be a power of two, because probing uses the size less one as a bit
// mask; grow keeps this by doubling.
MotifMap::MotifMap() : slots_(kRoom, Slot{kFree, {}}) {}

// Linear probing from the mixed key; the table is never more than half full.
std::size_t MotifMap::slot_of(std::uint64_t key) const noexcept {
  // The result is the slot holding the key or, if it is absent, the free slot where it belongs.
  // The search wraps at the end of the table and stops because free slots remain.
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = static_cast<std::size_t>(SplitMix64::mix(key)) & mask;
  while (slots_[at].key != key && slots_[at].key != kFree) at = (at + 1) & mask;
  return at;
}

// The pointer leads into the table itself, so it is good only until an insertion makes the table
// grow. Singing::next copies both numbers out before it inserts.
const MotifMap::Value* MotifMap::find(const Key& motif) const noexcept {
  const Slot& s = slots_[slot_of(pack(motif))];
  return s.key == kFree ? nullptr : &s.value;
}

MotifMap::Value& MotifMap::operator[](const Key& motif) {
  const std::uint64_t key = pack(motif);
  std::size_t at = slot_of(key);
  if (slots_[at].key == kFree) {
    // The check counts the key about to be added: 8 slots take four keys, and the fifth doubles
    // the table first. Growing moves entries, so the slot found before it is no longer valid and
    // is looked up again.
    if (2 * (count_ + 1) > slots_.size()) {
      grow();
      at = slot_of(key);
    }
    slots_[at] = Slot{key, {}};
    ++count_;
  }
  return slots_[at].value;
}

void MotifMap::insert_or_assign(const Key& motif, Value value) { (*this)[motif] = value; }

void MotifMap::grow() {
  // The swap comes before the loop so that slot_of probes the larger, empty table with its new
  // mask. The number of keys is unchanged, so count_ stays as it is.
  std::vector<Slot> old(slots_.size() * 2, Slot{kFree, {}});
  old.swap(slots_);
  for (const Slot& s : old)
    if (s.key != kFree) slots_[slot_of(s.key)] = s;
}

// A NaN would pass through the clamp, so it is replaced by 0 first. At 0 no motif is recalled and
// at 1 each known one is, because a draw lies below 1.
Singing::Singing(Lang lang, float repeat_amount)
    : words(std::move(lang.words)), repeat(std::isnan(repeat_amount) ? 0.0f : std::clamp(repeat_amount, 0.0f, 1.0f)) {}

// An empty list changes nothing, so whatever was being sung goes on. Otherwise the positions of
// all parts start again, and the word starts of the former lyrics are dropped because they would
// point into the wrong text; random_words must therefore be called after this.
void Singing::sing_lyrics(std::vector<LSyl> syllables) {
  if (syllables.empty()) return;
  lyrics = std::move(syllables);
  word_starts.clear();
  pos.fill(0);
  last_syl.fill(0);
  last_word.fill(std::nullopt);
}

Singing& Singing::random_words() {
  if (!lyrics) return *this;
  // The first word starts at 0 and each later one after a syllable marked as a word end. Five
  // syllables with marks on the second and the fifth give starts 0 and 2; the mark on the last
  // syllable adds none.
  word_starts.assign(1, 0);
  for (std::size_t k = 1; k < lyrics->size(); ++k)
    if ((*lyrics)[k - 1].word_end) word_starts.push_back(k);
  return *this;
}

void Singing::pick_word(std::uint64_t& rng) {
  const std::size_t n = words.size();
  // The power favours the front of the list. With 99 words a draw of .5 gives 100^.5 - 1 = 9, so
  // about half of the picks fall on the first nine words. Converting the draw to float can round
  // it up to 1, which would give 99; the limit on the next line brings that back to 98.
  const float x = std::floor(std::pow(static_cast<float>(n + 1), static_cast<float>(draw(rng))) - 1.0f);
  word = n == 0 ? 0 : std::min<std::uint64_t>(x > 0.0f ? static_cast<std::uint64_t>(x) : 0, n - 1);
  syl = 0;
}

Syl Singing::current() const {
  if (word < words.size() && syl < words[word].size()) return words[word][syl];
  Syl bare;  // only an empty vocabulary gets here: sing a plain "a"
  bare.vowel = lyrics::vow::a;
  return bare;
}

Syl Singing::next(std::uint8_t note, std::uint64_t& rng) {
  // The part is the index into the position arrays used in lyrics mode.
  ORVANE_ASSERT(part < kParts, "a singer part is below 16");
  if (lyrics) {
    const auto& ly = *lyrics;
    const std::uint64_t n = ly.size();
    std::uint64_t& p = pos[part];
    // A new word is chosen at the start, past the end or after a word end. The order of the tests
    // matters: the first two keep p - 1 inside the lyrics.
    if (!word_starts.empty() && (p == 0 || p >= n || ly[p - 1].word_end)) {
      const double x = draw(rng);
      const std::uint64_t count = word_starts.size();
      std::uint64_t l = 0;
      const auto& last = last_word[part];
      if (count > 1 && last && *last < count) {
        // One word fewer is drawn from and the last one is stepped over. With 4 words and word 1
        // sung last, the draws 0, 1 and 2 become words 0, 2 and 3, all equally likely.
        l = std::min<std::uint64_t>(static_cast<std::uint64_t>(x * static_cast<double>(count - 1)), count - 2);
        if (l >= *last) ++l;  // never the same word twice in a row
      } else {
        l = std::min<std::uint64_t>(static_cast<std::uint64_t>(x * static_cast<double>(count)), count - 1);
      }
      last_word[part] = l;
      p = word_starts[l];
    }
    // Without random words the position simply runs on, and the remainder brings it back to the
    // first syllable after the last.
    const std::uint64_t at = p % n;
    // Position p already points past this syllable, so it is noted separately for next_within and
    // stressed.
    last_syl[part] = at;
    p = at + 1;
    return ly[at];
  }

  // The first note has no step, so five notes are needed before a motif is complete: 60, 62, 64,
  // 62, 60 gives 2, 2, -2, -2. This history, like the current word, is shared by all parts.
  std::optional<std::int16_t> step;
  if (started) step = static_cast<std::int16_t>(static_cast<int>(note) - static_cast<int>(last_note));
  started = true;
  last_note = note;
  std::rotate(intervals.begin(), intervals.begin() + 1, intervals.end());
  intervals.back() = step;
  const bool complete = std::all_of(intervals.begin(), intervals.end(), [](const auto& s) { return s.has_value(); });
  // The zeros only fill gaps; an incomplete motif is neither looked up nor stored.
  const std::array<std::int16_t, 4> motif = {intervals[0].value_or(0), intervals[1].value_or(0),
                                             intervals[2].value_or(0), intervals[3].value_or(0)};

  bool repeated = false;
  if (complete) {
    // A recall needs a known motif and a successful draw, and the draw is spent only when the
    // motif is known. Singing then goes on from the recalled syllable, so a returning melody
    // brings back its words.
    if (const auto* found = motifs.find(motif); found && repeat > draw(rng)) {
      word = found->first;
      syl = found->second;
      repeated = true;
    }
  }
  if (!repeated) {
    // The current word is finished before another is chosen. The first call finds no syllable yet
    // and picks a word.
    if (syl != kNone && word < words.size() && syl + 1 < words[word].size())
      ++syl;
    else
      pick_word(rng);
  }
  // Storing happens after the choice, so a motif that was not recalled is tied to its newest place
  // in the text.
  if (complete) motifs.insert_or_assign(motif, std::pair{word, syl});
  return current();
}

// With lyrics the note holds the vowel of the part's last syllable, without consonants, and
// neither the position nor the random state moves. With the vocabulary it advances as next does
// but leaves the note history alone, so extra syllables do not disturb the motifs.
Syl Singing::next_within(std::uint64_t& rng) {
  ORVANE_ASSERT(part < kParts, "a singer part is below 16");
  if (lyrics) {
    const LSyl& s = (*lyrics)[last_syl[part] % lyrics->size()];
    Syl bare;
    bare.vowel = s.vowel;
    bare.long_vowel = s.long_vowel;
    return bare;
  }
  if (syl != kNone && word < words.size() && syl + 1 < words[word].size())
    ++syl;
  else
    pick_word(rng);
  return current();
}

// Lyrics carry their own marks and ignore the rule. Otherwise rule 0 stresses the first syllable,
// 1 the last but one and other values the last: in a word of three, rule 1 picks index 1.
bool Singing::stressed(std::uint8_t rule) const {
  if (lyrics) return (*lyrics)[last_syl[part % kParts] % lyrics->size()].stressed;
  if (word >= words.size()) return false;
  const std::uint64_t count = words[word].size();
  if (count > 1) {
    const std::uint64_t at = rule == 0 ? 0 : rule == 1 ? count - 2 : count - 1;
    return syl == at;
  }
  // A word of one syllable has no place to choose, so every third word of the list is stressed, by
  // index: 0, 3, 6 and so on. The same word thus gets the same answer each time.
  return count == 1 && word % 3 == 0;
}

}  // namespace orvane_core::voices::language
