/*
 * Builds small audio files, by hand or with the sox and flac tools, reads them back and checks
 * samples, rates, lengths and the exact wording of refusals. Most tests follow one path: wav_bytes
 * lays out a WAV in a string, put writes it into the test's own folder, and read_audio_file or
 * load_audio gets the path. Samples are compared exactly where scaling is by a power of two, and
 * within a tolerance where the arithmetic rounds. The last test goes the other way, from the WAV
 * writer to sox and the reader. Both tools must be on the PATH.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "base/files.hpp"
#include "files/audio.hpp"
#include "files/wav.hpp"
#include "temp_folder.hpp"

namespace fs = std::filesystem;
using namespace orvane_core;
namespace files = orvane::files;

namespace {

class AudioFiles : public orvane::test::TempFolderTest {
 protected:
  AudioFiles() : TempFolderTest("orvane_audio_") {}

  // Binary mode keeps the bytes as given. The stream is a temporary, closed at the end of its
  // statement, so the file is complete before its path is returned. An existing file of that name
  // is replaced, which the refusal cases rely on when they reuse x.bin.
  fs::path put(const std::string& name, const std::string& bytes) {
    const auto p = dir_ / name;
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  // Returns what std::system gives, 0 when the command succeeded, and discards its output. The
  // text goes to the shell unquoted, so the paths put into it must hold no spaces.
  int run(const std::string& cmd) { return std::system((cmd + " >/dev/null 2>&1").c_str()); }
};

// Appends the low byte first, as RIFF wants, whatever the host's byte order. Bits above the
// sixteenth are dropped.
void le16(std::string& s, unsigned v) {
  s += static_cast<char>(v & 0xFF);
  s += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first: 0x3FC00000 becomes the bytes 00 00 C0 3F.
void le32(std::string& s, unsigned v) {
  le16(s, v & 0xFFFF);
  le16(s, v >> 16);
}

// A plain PCM or float WAV made by hand, so each header field is known.
std::string wav_bytes(unsigned tag, unsigned channels, unsigned bits, unsigned container, const std::string& data,
                      unsigned rate = 48000) {
  // The format chunk's body is built first because the RIFF size, written before it, depends on
  // its length. `container` is the bytes one sample takes and `bits` how many of its bits count,
  // so 20 bits in 3 bytes can be described.
  std::string f;
  le16(f, tag);
  le16(f, channels);
  le32(f, rate);
  // Bytes a second, then bytes a frame: 16-bit stereo at 48000 Hz gives 192000 and 4.
  le32(f, rate * channels * container);
  le16(f, channels * container);
  le16(f, bits);
  std::string s = "RIFF";
  // Counts all that follows this field: 4 for "WAVE", 8 for each of the two chunk headers, and
  // both bodies. With 4 bytes of data that is 4 + 8 + 16 + 8 + 4 = 40, in a file of 48 bytes.
  le32(s, static_cast<unsigned>(4 + 8 + f.size() + 8 + data.size()));
  s += "WAVEfmt ";
  le32(s, static_cast<unsigned>(f.size()));
  s += f;
  s += "data";
  le32(s, static_cast<unsigned>(data.size()));
  return s + data;
}

}  // namespace

TEST_F(AudioFiles, IntegerAndFloatSamplesScaleAsStored) {
  std::string d16;
  // The extremes of 16 bits, both divided by 32768: -32768 gives -1 exactly, and 32767 gives
  // 0.999969482421875, just short of 1.
  for (unsigned v : {0x8000u, 0x7FFFu}) le16(d16, v);
  auto a = files::audio::read_audio_file(put("a.wav", wav_bytes(1, 2, 16, 2, d16)));
  ASSERT_TRUE(a) << a.error();
  EXPECT_EQ(a->left, std::vector<float>{-1.0f});
  EXPECT_EQ(a->right, std::vector<float>{0.999969482421875f});
  EXPECT_EQ(a->rate, 48000.0);

  // 8-bit WAV samples are unsigned with silence at 0x80, so 0, 128 and 255 become -128/128, 0 and
  // 127/128. The explicit length is needed because the string begins with a zero byte.
  auto b = files::audio::read_audio_file(put("b.wav", wav_bytes(1, 1, 8, 1, std::string("\x00\x80\xff", 3))));
  ASSERT_TRUE(b) << b.error();
  EXPECT_EQ(b->left, (std::vector<float>{-1.0f, 0.0f, 0.9921875f}));
  EXPECT_EQ(b->left, b->right);  // mono doubled

  std::string df;
  le32(df, 0x3FC00000u);  // 1.5f
  le32(df, 0xBF000000u);  // -0.5f
  // Tag 3 marks IEEE float samples, tag 1 integer PCM.
  auto c = files::audio::read_audio_file(put("c.wav", wav_bytes(3, 2, 32, 4, df)));
  ASSERT_TRUE(c) << c.error();
  EXPECT_EQ(c->left[0], 1.5f);  // not clamped
  EXPECT_EQ(c->right[0], -0.5f);
}

TEST_F(AudioFiles, ManyChannelsGiveTheFirstTwoAndShortDataKeepsWholeFrames) {
  std::string d;
  // Each value names its own place: 1002 is the first channel in the third frame, 2002 the second
  // channel there. A slip by a channel or a frame would show.
  for (int frame = 0; frame < 3; ++frame)
    for (int ch = 0; ch < 6; ++ch) le16(d, static_cast<unsigned>((ch + 1) * 1000 + frame));
  std::string bytes = wav_bytes(1, 6, 16, 2, d);
  auto six = files::audio::read_audio_file(put("six.wav", bytes));
  ASSERT_TRUE(six) << six.error();
  ASSERT_EQ(six->left.size(), 3u);
  EXPECT_EQ(six->left[2], 1002 / 32768.0f);
  EXPECT_EQ(six->right[2], 2002 / 32768.0f);
  // Cut inside the third frame: two whole frames survive, no error.
  auto cut = files::audio::read_audio_file(put("cut.wav", bytes.substr(0, bytes.size() - 4)));
  // A frame is 6 channels of 2 bytes, so the 36 bytes of data become 32 after the cut: two frames
  // of 12 and 8 bytes that are dropped. The header still claims 36.
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(cut->left.size(), 2u);
  // 20 valid bits in 3-byte containers: no layout to read, so no samples and no error.
  std::string d24(6, '\0');
  auto odd = files::audio::read_audio_file(put("odd.wav", wav_bytes(1, 2, 20, 3, d24)));
  ASSERT_TRUE(odd) << odd.error();
  EXPECT_TRUE(odd->left.empty());
}

TEST_F(AudioFiles, RefusalsBeginWithThePath) {
  struct Case {
    std::string bytes, reason;
  };
  // The length is spelled out because the size field holds zero bytes, at which a plain literal
  // would end.
  std::string riff_no_wave("RIFF\x04\x00\x00\x00WAVX", 12);
  std::string zero_channels = wav_bytes(1, 0, 16, 2, "");
  std::string adpcm = wav_bytes(2, 1, 4, 1, "");
  // The first four bytes choose the decoder. "fLa" is one short of the FLAC marker and a leading
  // ID3 tag isn't skipped, so both are neither kind; a bare "RIFF" is enough to be taken as WAV
  // and fails in that reader instead.
  const Case cases[] = {
      {"", "neither a FLAC nor a WAV file"},
      {"fLa", "neither a FLAC nor a WAV file"},
      {"ID3\x04 then a flac stream", "neither a FLAC nor a WAV file"},
      {"RIFF", "Failed to read enough bytes."},
      {riff_no_wave, "Ill-formed WAVE file: no WAVE tag found"},
      {zero_channels, "Ill-formed WAVE file: file contains zero channels"},
      {adpcm, "The wave format of the file is not supported."},
      {std::string("fLaC\x00\x00\x00\x22", 8), "Expected more bytes."},
      {wav_bytes(1, 2, 16, 2, std::string(4, '\0'), 0), "the WAV header gives a sample rate of 0 Hz"},
  };
  for (const auto& c : cases) {
    const auto p = put("x.bin", c.bytes);
    auto r = files::audio::read_audio_file(p);
    ASSERT_FALSE(r) << c.reason;
    EXPECT_EQ(r.error(), p.string() + ": " + c.reason);
  }
  auto missing = files::audio::read_audio_file("no/such/file.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "no/such/file.wav: No such file or directory");
}

TEST_F(AudioFiles, ForgedCountsNeverAskForMoreMemoryThanTheFileHolds) {
  // A data chunk claiming 4 GiB in a 60-byte file reads what is there.
  std::string bytes = wav_bytes(1, 2, 16, 2, std::string(8, '\0'));
  // Bytes 40 to 43 hold the data chunk's size: 12 of RIFF header, 24 of format chunk and the 4
  // letters "data" come before them. With the low byte set to FC the claim is 4294967292 bytes,
  // while 8 bytes, two stereo frames, are there.
  bytes[40] = bytes[41] = bytes[42] = '\xff';
  bytes[43] = '\xff';
  bytes[40] = '\xfc';  // a multiple of the frame size
  auto r = files::audio::read_audio_file(put("forged.wav", bytes));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->left.size(), 2u);
}

TEST_F(AudioFiles, FlacFromTheReferenceEncoderIsReadByContentNotName) {
  ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + (dir_ / "tone.wav").string() + " synth 1 sine 440 sine 660 gain -3"),
            0);
  ASSERT_EQ(run("flac -s -f -o " + (dir_ / "tone.wav.flac").string() + " " + (dir_ / "tone.wav").string()), 0);
  // The name now says WAV while the content is FLAC, so a reader that chose by extension would
  // fail here.
  fs::rename(dir_ / "tone.wav.flac", dir_ / "really_flac.wav");
  auto wav = files::audio::read_audio_file(dir_ / "tone.wav");
  auto flac = files::audio::read_audio_file(dir_ / "really_flac.wav");
  ASSERT_TRUE(wav) << wav.error();
  ASSERT_TRUE(flac) << flac.error();
  EXPECT_EQ(flac->rate, 44100.0);
  // FLAC is lossless, so the samples must match those of the WAV it was made from exactly, not
  // nearly.
  EXPECT_EQ(flac->left, wav->left);
  EXPECT_EQ(flac->right, wav->right);
  EXPECT_EQ(flac->left.size(), 44100u);

  // A stream cut after some frames keeps the whole blocks before the cut.
  auto bytes = read_file(dir_ / "really_flac.wav").value();
  auto cut = files::audio::read_audio_file(put("cut.flac", bytes.substr(0, bytes.size() / 2)));
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_GT(cut->left.size(), 0u);
  EXPECT_LT(cut->left.size(), 44100u);
  // The encoder's blocks hold 4096 frames. The full second is 10 such blocks and a shorter one of
  // 3140, so a multiple of 4096 shows that the block the cut fell into was dropped whole.
  EXPECT_EQ(cut->left.size() % 4096, 0u);
  EXPECT_TRUE(std::equal(cut->left.begin(), cut->left.end(), wav->left.begin()));

  // Damage in the first frame fails with the decoder's complaint.
  std::string damaged = bytes;
  // FF F8 begins a FLAC frame. The search starts at 42, after the 4-byte marker, the 4-byte block
  // header and the 34 bytes of STREAMINFO, whose checksum could hold the same two bytes by chance.
  const std::size_t first_frame = damaged.find("\xff\xf8", 42);
  ASSERT_NE(first_frame, std::string::npos);
  // Inverting changes every byte it touches. A frame header takes at most 16 bytes, so starting 20
  // in leaves it whole and damages the coded samples.
  for (std::size_t i = first_frame + 20; i < first_frame + 60; ++i) damaged[i] = static_cast<char>(~damaged[i]);
  auto bad = files::audio::read_audio_file(put("bad.flac", damaged));
  ASSERT_FALSE(bad);
  // Which of the two complaints comes depends on what the inverted bits happen to decode to, so
  // either is accepted.
  EXPECT_TRUE(bad.error().find("Ill-formed FLAC stream: ") != std::string::npos ||
              bad.error().find("A currently unsupported feature of the FLAC format was encountered: ") !=
                  std::string::npos)
      << bad.error();

  // A minimum block size below 16 in STREAMINFO reads on the second attempt.
  std::string small_min = bytes;
  // Bytes 8 and 9 hold the minimum block size, high byte first, so it now reads 8. The frames
  // themselves are untouched and the samples must come out the same.
  small_min[8] = 0;
  small_min[9] = 8;
  auto fixed = files::audio::read_audio_file(put("min8.flac", small_min));
  ASSERT_TRUE(fixed) << fixed.error();
  EXPECT_EQ(fixed->left, wav->left);
}

TEST_F(AudioFiles, ResamplingLengthsAndTheFirstFrame) {
  ASSERT_EQ(run("sox -n -r 44100 -c 2 -b 16 " + (dir_ / "a.wav").string() + " synth 1 sine 440"), 0);
  ASSERT_EQ(run("sox -n -r 48000 -c 2 -b 16 " + (dir_ / "b.wav").string() + " synth 1 sine 440"), 0);
  auto up = files::audio::load_audio(dir_ / "a.wav", 48000);
  ASSERT_TRUE(up) << up.error();
  // The length is (frames - 2) × new rate / old rate, rounded down: 44098 × 48000 / 44100 =
  // 47997.8. The other way, 47998 × 44100 / 48000 = 44098.2.
  EXPECT_EQ(up->first.size(), 47997u);
  auto down = files::audio::load_audio(dir_ / "b.wav", 44100);
  ASSERT_TRUE(down) << down.error();
  EXPECT_EQ(down->first.size(), 44098u);
  auto same = files::audio::load_audio(dir_ / "a.wav", 44100);
  auto plain = files::audio::read_audio_file(dir_ / "a.wav");
  ASSERT_TRUE(same && plain);
  // At an equal rate the samples pass through untouched, without losing the two frames that
  // resampling costs.
  EXPECT_EQ(same->first, plain->left);
  EXPECT_EQ(up->first[0], plain->left[0]);
  // A target rate of 0 is no error: it succeeds with both channels empty.
  auto none = files::audio::load_audio(dir_ / "a.wav", 0);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->first.empty() && none->second.empty());
}

TEST_F(AudioFiles, ResampledLengthsAreBoundedAsDecodedOnesAre) {
  // 100000 frames at 1 Hz asked at 48 kHz: 4.8 thousand million frames, more
  // than a file of 400 kB can justify. A few frames at 1 Hz still resample.
  const auto big = put("slow.wav", wav_bytes(1, 2, 16, 2, std::string(400000, '\x01'), 1));
  // 99998 × 48000 is about 4.8 thousand million frames, and two floats of 4 bytes for each make
  // the 38 GB of the message.
  auto r = files::audio::load_audio(big, 48000);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), big.string() +
                           ": resampled from 1 Hz to 48000 Hz its samples would take 38 GB, more than a file of 400 kB "
                           "can hold");
  auto small = files::audio::load_audio(put("few.wav", wav_bytes(1, 2, 16, 2, std::string(40, '\x01'), 1)), 48000);
  ASSERT_TRUE(small) << small.error();
  // 40 bytes are 10 frames, and 8 of them count. The result takes about 3 MB from a file of 84
  // bytes, so the limit can't be a plain ratio to the file's size.
  EXPECT_EQ(small->first.size(), 8u * 48000);
}

TEST_F(AudioFiles, OnlyRegularFilesAreRead) {
  // Opening a FIFO to read normally waits for a writer, and /dev/zero has no end, so reading
  // either as a file would hang the test. The kind has to be settled first.
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", dir_ / "zero.wav");
  const auto good = put("good.wav", wav_bytes(1, 1, 16, 2, std::string(4, '\0')));
  fs::create_symlink(good, dir_ / "good_link.wav");
  const struct {
    fs::path path;
    std::string reason;
  } cases[] = {
      {dir_ / "fifo", "not a regular file but a FIFO"},
      {dir_ / "zero.wav", "not a regular file but a character device"},
      {"/dev/null", "not a regular file but a character device"},
      {dir_, "not a regular file but a folder"},
  };
  for (const auto& c : cases) {
    auto r = files::audio::read_audio_file(c.path);
    ASSERT_FALSE(r) << c.path;
    // The link is followed to judge its target, but the message names the path that was asked for:
    // zero.wav, not /dev/zero.
    EXPECT_EQ(r.error(), c.path.string() + ": " + c.reason);
  }
  auto linked = files::audio::read_audio_file(dir_ / "good_link.wav");
  ASSERT_TRUE(linked) << linked.error();
  EXPECT_EQ(linked->left.size(), 2u);
}

TEST_F(AudioFiles, HeadersBehindLargeChunksAndFilesOfManyPiecesReadWhole) {
  // A chunk of 300 kB before the data (more than the first bytes read), and
  // data of several of the reader's pieces: the same samples as in memory.
  std::string data;
  // 700000 samples of 2 bytes make 350000 stereo frames. The product wraps at 65536 and neighbours
  // always differ, so a sample lost or doubled where two pieces meet would show.
  for (int i = 0; i < 700000; ++i) {
    const auto v = static_cast<std::uint16_t>(i * 37);
    data += static_cast<char>(v & 0xFF);
    data += static_cast<char>(v >> 8);
  }
  std::string bytes = wav_bytes(1, 2, 16, 2, data);
  std::string junk = "junk";
  le32(junk, 300000);
  junk += std::string(300000, 'j');
  // Offset 12 lies between "WAVE" and the format chunk, so the format and the data both move back
  // by 300008 bytes. The chunk's length is even and needs no padding byte.
  bytes.insert(12, junk);
  const auto p = put("junk.wav", bytes);
  auto from_file = files::audio::read_audio_file(p);
  ASSERT_TRUE(from_file) << from_file.error();
  // The same bytes decoded from memory serve as the reference for the reading in pieces.
  auto in_memory = files::audio::wav(bytes);
  ASSERT_TRUE(in_memory) << in_memory.error();
  EXPECT_EQ(from_file->left.size(), 350000u);
  EXPECT_EQ(from_file->left, in_memory->left);
  EXPECT_EQ(from_file->right, in_memory->right);
  // The second left sample is the third one written, i = 2, so 2 × 37 = 74, and 0x1p-15 is
  // 1/32768.
  EXPECT_EQ(from_file->left[1], static_cast<float>(static_cast<std::int16_t>(74)) * 0x1p-15f);
}

TEST(Resample, PassesThroughTheSourceSamplesAndFollowsACubicExactly) {
  // Catmull-Rom reproduces a quadratic exactly between interior samples.
  std::vector<float> left, right;
  for (int i = 0; i < 64; ++i) {
    const float v = static_cast<float>(0.001 * i * i);
    left.push_back(v);
    // The right channel is the left one negated, so each result must be the exact opposite; a
    // channel mixed up or treated differently would show.
    right.push_back(-v);
  }
  auto [l, r] = files::audio::resample(left, right, 2, 3);  // step 2/3
  ASSERT_EQ(l.size(), static_cast<std::size_t>(62 * 3 / 2));
  // The ends are left out because the curve needs a neighbour on both sides. k = 3 stands at
  // source position 2, and the last one checked, k = 86, at 57.3 of 63.
  for (std::size_t k = 3; k + 6 < l.size(); ++k) {
    const double p = static_cast<double>(k) * (2.0 / 3.0);
    EXPECT_NEAR(l[k], 0.001 * p * p, 2e-5) << k;
    EXPECT_EQ(r[k], -l[k]);
  }
  EXPECT_EQ(l[3], left[2]);  // t = 0 lands on a source sample
  // Two frames are the two that resampling costs, so nothing is left to give.
  const std::vector<float> two{0.1f, 0.2f};
  EXPECT_TRUE(files::audio::resample(two, two, 44100, 48000).first.empty());
  EXPECT_EQ(files::audio::resampled_frames(48000, 48000, 44100), 44098u);
}

TEST_F(AudioFiles, WavWriterHeadersAreReadBackBySox) {
  struct Case {
    std::uint16_t channels, bits;
    files::wav::SampleFormat format;
    // Bytes before the samples: 44 with a 16-byte format chunk, and 68 with one of 40 bytes, since
    // 12 + 8 + 40 + 8 = 68.
    std::size_t header;
    const char* sox_encoding;
  };
  const Case cases[] = {
      {4, 32, files::wav::SampleFormat::Float, 68, "Floating Point PCM"},
      {2, 32, files::wav::SampleFormat::Float, 68, "Floating Point PCM"},
      {2, 24, files::wav::SampleFormat::Int, 68, "Signed Integer PCM"},
      {2, 16, files::wav::SampleFormat::Int, 44, "Signed Integer PCM"},
  };
  for (const auto& c : cases) {
    const auto p = dir_ / "out.wav";
    auto w = files::wav::Writer::create(p, c.channels, 48000, c.bits, c.format);
    ASSERT_TRUE(w) << w.error();
    // i counts samples across all channels, so this writes 480 frames, interleaved.
    for (int i = 0; i < 480 * c.channels; ++i) w->write(0.25f * std::sin(0.01f * static_cast<float>(i)));
    ASSERT_TRUE(w->finish());
    // After finish nothing may be left under the part name; the file stands under its own. For
    // 24-bit stereo its size is 68 + 480 × 2 × 3 = 2948 bytes.
    EXPECT_FALSE(fs::exists(part_name(p)));
    EXPECT_EQ(fs::file_size(p), c.header + 480u * c.channels * (c.bits / 8));
    const std::string info = dir_ / "info.txt";
    ASSERT_EQ(std::system(("sox --i " + p.string() + " > " + info + " 2>&1").c_str()), 0);
    const auto text = read_file(info).value();
    EXPECT_NE(text.find("Channels       : " + std::to_string(c.channels)), std::string::npos) << text;
    EXPECT_NE(text.find("Sample Rate    : 48000"), std::string::npos) << text;
    EXPECT_NE(text.find(c.sox_encoding), std::string::npos) << text;
    auto back = files::audio::read_audio_file(p);
    ASSERT_TRUE(back) << back.error();
    // Frame 100 of the left channel was written as sample 100 × channels. The tolerance leaves
    // room for rounding to 16 bits, whose step is about 3e-5.
    EXPECT_NEAR(back->left[100], 0.25f * std::sin(0.01f * 100 * c.channels), 1e-4);
  }
  // A rate of 0 is refused when the writer is created, before any sample.
  EXPECT_FALSE(files::wav::Writer::create(dir_ / "r.wav", 2, 0, 32, files::wav::SampleFormat::Float));
  // The header holds the bytes a second in 32 bits and those of a frame in 16:
  // 4 channels of 4 bytes at 268435455 Hz still fit, one more hertz does not,
  // nor do 16384 channels of 4 bytes.
  EXPECT_TRUE(files::wav::Writer::create(dir_ / "r.wav", 4, 268435455, 32, files::wav::SampleFormat::Float));
  // 16 bytes a frame × 268435456 is exactly 2^32, one more than 32 bits hold; one hertz less gives
  // 4294967280.
  EXPECT_FALSE(files::wav::Writer::create(dir_ / "r.wav", 4, 268435456, 32, files::wav::SampleFormat::Float));
  // 16384 × 4 = 65536, one more than 16 bits hold.
  EXPECT_FALSE(files::wav::Writer::create(dir_ / "r.wav", 16384, 1, 32, files::wav::SampleFormat::Float));
  // A missing parent folder is an error; the writer doesn't create it.
  EXPECT_FALSE(files::wav::Writer::create(dir_ / "no/such/dir.wav", 2, 48000, 32, files::wav::SampleFormat::Float));
}
