#include "files/audio.hpp"

#include <FLAC/stream_decoder.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

#include "base/convert.hpp"
#include "base/files.hpp"
#include "files/wav.hpp"

namespace orvane::files::audio {

using orvane_core::read_file;
using orvane_core::saturating_cast;
namespace {

struct FlacRun {
  std::string_view bytes;
  std::size_t pos = 0;
  std::vector<float> samples;
  std::size_t reserve_limit = 0;
  unsigned channels = 0;
  unsigned bits = 0;
  std::uint32_t rate = 0;
  std::uint64_t total = 0;
  bool got_info = false;
  std::string error;  // first decoder complaint
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto* run = static_cast<FlacRun*>(data);
  const std::size_t left = run->bytes.size() - run->pos;
  if (left == 0) {
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM;
  }
  const std::size_t n = std::min(*bytes, left);
  std::memcpy(buffer, run->bytes.data() + run->pos, n);
  run->pos += n;
  *bytes = n;
  return FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  auto* run = static_cast<FlacRun*>(data);
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  const auto& si = m->data.stream_info;
  run->channels = si.channels;
  run->bits = si.bits_per_sample;
  run->rate = si.sample_rate;
  run->total = si.total_samples;
  run->got_info = true;
  // Room for the samples the header announces, but never more than the
  // stream's bytes could hold (a forged count must not exhaust memory).
  const std::uint64_t wanted = si.total_samples * si.channels;
  run->samples.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(wanted, run->reserve_limit)));
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
  auto* run = static_cast<FlacRun*>(data);
  if (!run->error.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const unsigned bits = std::max(1u, run->bits != 0 ? run->bits : frame->header.bits_per_sample);
  const float scale = std::ldexp(1.0f, -static_cast<int>(bits - 1));
  const unsigned ch = frame->header.channels;
  for (unsigned i = 0; i < frame->header.blocksize; ++i)
    for (unsigned c = 0; c < ch; ++c) run->samples.push_back(static_cast<float>(buffer[c][i]) * scale);
  return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
}

void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus status, void* data) {
  auto* run = static_cast<FlacRun*>(data);
  if (!run->error.empty()) return;
  switch (status) {
    case FLAC__STREAM_DECODER_ERROR_STATUS_LOST_SYNC:
      run->error = "Ill-formed FLAC stream: lost sync, no frame header found";
      break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_BAD_HEADER:
      run->error = "Ill-formed FLAC stream: invalid frame header";
      break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_FRAME_CRC_MISMATCH:
      run->error = "Ill-formed FLAC stream: frame CRC mismatch";
      break;
    case FLAC__STREAM_DECODER_ERROR_STATUS_UNPARSEABLE_STREAM:
      run->error = "A currently unsupported feature of the FLAC format was encountered: unparseable stream";
      break;
    default:
      run->error = "Ill-formed FLAC stream: invalid metadata";
      break;
  }
}

std::uint32_t be16(std::string_view b, std::size_t at) {
  return (static_cast<std::uint8_t>(b[at]) << 8) | static_cast<std::uint8_t>(b[at + 1]);
}

// The STREAMINFO checks a strict reader makes before it decodes anything;
// libFLAC alone would accept some of these streams, but a file the rest of
// the world refuses should not pass here either.
std::expected<void, std::string> check_streaminfo(std::string_view b) {
  if (b.size() < 8) return std::unexpected("Expected more bytes.");
  if ((static_cast<std::uint8_t>(b[4]) & 0x7F) != 0)
    return std::unexpected("Ill-formed FLAC stream: streaminfo block missing");
  const std::uint32_t len = (static_cast<std::uint8_t>(b[5]) << 16) | be16(b, 6);
  if (len != 34) return std::unexpected("Ill-formed FLAC stream: invalid streaminfo block length");
  if (b.size() < 8 + 34) return std::unexpected("Expected more bytes.");
  const std::uint32_t min_block = be16(b, 8), max_block = be16(b, 10);
  if (min_block < 16) return std::unexpected("Ill-formed FLAC stream: invalid block size, must be at least 16");
  if (max_block < min_block)
    return std::unexpected("Ill-formed FLAC stream: inconsistent bounds, min block size > max block size");
  const std::uint32_t rate = (static_cast<std::uint8_t>(b[18]) << 12) | (static_cast<std::uint8_t>(b[19]) << 4) |
                             (static_cast<std::uint8_t>(b[20]) >> 4);
  if (rate == 0) return std::unexpected("Ill-formed FLAC stream: invalid sample rate");
  return {};
}

std::expected<Decoded, std::string> flac_once(std::string_view bytes) {
  if (auto ok = check_streaminfo(bytes); !ok) return std::unexpected(ok.error());
  FlacRun run;
  run.bytes = bytes;
  // A FLAC sample takes at least a bit in the stream (verbatim subframes of
  // constant... are smaller, so allow a generous factor, but bounded).
  run.reserve_limit = std::min<std::size_t>(bytes.size() * 8, std::size_t{1} << 28);
  std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> dec(FLAC__stream_decoder_new(),
                                                                                   &FLAC__stream_decoder_delete);
  if (!dec) return std::unexpected("the FLAC decoder could not be made");
  FLAC__stream_decoder_set_md5_checking(dec.get(), false);
  if (FLAC__stream_decoder_init_stream(dec.get(), read_cb, nullptr, nullptr, nullptr, nullptr, write_cb, metadata_cb,
                                       error_cb, &run) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return std::unexpected("the FLAC decoder could not be started");
  if (!FLAC__stream_decoder_process_until_end_of_metadata(dec.get()) || !run.got_info) {
    if (run.error.empty())
      run.error = run.got_info ? "Expected more bytes." : "Ill-formed FLAC stream: streaminfo block missing";
    return std::unexpected(run.error);
  }
  for (;;) {
    const bool ok = FLAC__stream_decoder_process_single(dec.get());
    const auto state = FLAC__stream_decoder_get_state(dec.get());
    if (!run.error.empty() || !ok || state == FLAC__STREAM_DECODER_END_OF_STREAM ||
        state == FLAC__STREAM_DECODER_ABORTED)
      break;
  }
  if (run.samples.empty() && !run.error.empty()) return std::unexpected(run.error);
  if (run.samples.empty() && run.total > 0) return std::unexpected("Expected more bytes.");
  // A break after the first samples keeps what was decoded (whole blocks only,
  // since a damaged frame never reaches the write callback).
  return Decoded{stereo(std::move(run.samples), run.channels), run.rate};
}

}  // namespace

std::expected<Decoded, std::string> flac(std::string& bytes) {
  auto first = flac_once(bytes);
  if (first) return first;
  // Some writers put a minimum block size the format forbids into STREAMINFO;
  // with the minimum made equal to the maximum such a stream still reads.
  if (bytes.size() >= 13 && (static_cast<std::uint8_t>(bytes[4]) & 0x7F) == 0 &&
      (bytes[8] != bytes[10] || bytes[9] != bytes[11])) {
    bytes[8] = bytes[10];
    bytes[9] = bytes[11];
    if (auto second = flac_once(bytes)) return second;
  }
  return first;
}

std::expected<Decoded, std::string> wav(std::string_view bytes) {
  auto reader = files::wav::Reader::open(bytes);
  if (!reader) return std::unexpected(reader.error());
  // Nothing can be timed, measured or resampled at a rate of 0.
  if (reader->header().rate == 0) return std::unexpected("the WAV header gives a sample rate of 0 Hz");
  return Decoded{stereo(reader->samples(), reader->header().channels), reader->header().rate};
}

std::vector<float> stereo(std::vector<float> samples, std::size_t channels) {
  if (channels == 0) return {};
  if (channels == 1) {
    std::vector<float> out;
    out.reserve(samples.size() * 2);
    for (float s : samples) {
      out.push_back(s);
      out.push_back(s);
    }
    return out;
  }
  if (channels == 2) {
    samples.resize(samples.size() - samples.size() % 2);
    return samples;
  }
  std::vector<float> out;
  out.reserve(samples.size() / channels * 2);
  for (std::size_t f = 0; f + channels <= samples.size(); f += channels) {
    out.push_back(samples[f]);
    out.push_back(samples[f + 1]);
  }
  return out;
}

std::expected<Decoded, std::string> decode(const std::filesystem::path& path) {
  auto bytes = read_file(path);
  if (!bytes) return std::unexpected(path.string() + ": " + bytes.error());
  std::expected<Decoded, std::string> r;
  if (bytes->size() >= 4 && bytes->compare(0, 4, "fLaC") == 0)
    r = flac(*bytes);
  else if (bytes->size() >= 4 && bytes->compare(0, 4, "RIFF") == 0)
    r = wav(*bytes);
  else
    return std::unexpected(path.string() + ": neither a FLAC nor a WAV file");
  if (!r) return std::unexpected(path.string() + ": " + r.error());
  return r;
}

namespace {
std::pair<std::vector<float>, std::vector<float>> split(const std::vector<float>& inter) {
  std::pair<std::vector<float>, std::vector<float>> lr;
  lr.first.reserve(inter.size() / 2);
  lr.second.reserve(inter.size() / 2);
  for (std::size_t i = 0; i + 1 < inter.size(); i += 2) {
    lr.first.push_back(inter[i]);
    lr.second.push_back(inter[i + 1]);
  }
  return lr;
}
}  // namespace

std::expected<Stereo, std::string> read_audio_file(const std::filesystem::path& path) {
  auto d = decode(path);
  if (!d) return std::unexpected(d.error());
  auto [l, r] = split(d->interleaved);
  return Stereo{std::move(l), std::move(r), static_cast<double>(d->rate)};
}

std::pair<std::vector<float>, std::vector<float>> resample(const std::vector<float>& inter, std::uint32_t from,
                                                           std::uint32_t to) {
  const std::size_t n = inter.size() / 2;
  const double r = static_cast<double>(from) / static_cast<double>(to);
  const double by_step = std::floor(std::max(static_cast<double>(n) - 2.0, 0.0) / r);
  const double by_len = std::floor(static_cast<double>(n) * to / from);
  const auto m = saturating_cast<std::uint64_t>(std::min(by_step, by_len));
  std::pair<std::vector<float>, std::vector<float>> out;
  if (n <= 2 || m == 0) return out;
  std::vector<double> frames(static_cast<std::size_t>(m) * 2);
  const auto at = [&](long long i, int c) {
    const long long k = std::clamp<long long>(i, 0, static_cast<long long>(n) - 1);
    return static_cast<double>(inter[static_cast<std::size_t>(k) * 2 + c]);
  };
  for (std::uint64_t k = 0; k < m; ++k) {
    const double p = static_cast<double>(k) * r;
    const double fi = std::floor(p);
    const auto i = static_cast<long long>(fi);
    const double t = p - fi;
    for (int c = 0; c < 2; ++c) {
      const double y0 = at(i - 1, c), y1 = at(i, c), y2 = at(i + 1, c), y3 = at(i + 2, c);
      const double c3 = -0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3;
      const double c2 = y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3;
      const double c1 = 0.5 * (y2 - y0);
      frames[k * 2 + c] = ((c3 * t + c2) * t + c1) * t + y1;
    }
  }
  out.first.resize(m);
  out.second.resize(m);
  for (std::uint64_t k = 0; k < m; ++k) {
    out.first[k] = static_cast<float>(frames[k * 2]);
    out.second[k] = static_cast<float>(frames[k * 2 + 1]);
  }
  return out;
}

std::expected<std::pair<std::vector<float>, std::vector<float>>, std::string> load_audio(
    const std::filesystem::path& path, std::uint32_t rate) {
  auto d = decode(path);
  if (!d) return std::unexpected(d.error());
  if (d->rate == rate) return split(d->interleaved);
  return resample(d->interleaved, d->rate, rate);
}

}  // namespace orvane::files::audio
