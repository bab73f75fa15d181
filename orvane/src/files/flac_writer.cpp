#include "files/flac_writer.hpp"

#include <FLAC/stream_encoder.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "base/convert.hpp"
#include "base/cpu.hpp"
#include "base/files.hpp"
#include "base/panic.hpp"

namespace orvane::files {
namespace {

constexpr std::uint32_t kBlock = 4096;
constexpr std::size_t kStreamInfoEnd = 4 + 4 + 34;  // marker, block header, STREAMINFO

float full_scale(std::uint32_t bits) {
  return static_cast<float>((std::int32_t{1} << (bits - 1)) - 1);  // 8388607 or 32767, exact in f32
}

inline std::int32_t flac_sample(float x, float scale) {
  const float limited = x < -1.0f ? -1.0f : (x > 1.0f ? 1.0f : x);  // not a number stays one
  return orvane_core::saturating_cast<std::int32_t>(std::round(limited * scale));
}

void samples_scalar(const float* left, const float* right, std::size_t frames, float scale, std::int32_t* out) {
  for (std::size_t i = 0; i < frames; ++i) {
    out[2 * i] = flac_sample(left[i], scale);
    out[2 * i + 1] = flac_sample(right[i], scale);
  }
}

__attribute__((target("avx2,fma"))) void samples_avx2(const float* left, const float* right, std::size_t frames,
                                                      float scale, std::int32_t* out) {
  const __m256 one = _mm256_set1_ps(1.0f);
  const __m256 minus_one = _mm256_set1_ps(-1.0f);
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 sign = _mm256_set1_ps(-0.0f);
  const __m256 s = _mm256_set1_ps(scale);
  std::size_t i = 0;
  for (; i + 4 <= frames; i += 4) {
    const __m128 l = _mm_loadu_ps(left + i);
    const __m128 r = _mm_loadu_ps(right + i);
    const __m256 x = _mm256_set_m128(_mm_unpackhi_ps(l, r), _mm_unpacklo_ps(l, r));  // l0 r0 l1 r1 | l2 r2 l3 r3
    // min and max give their second operand when either is not a number, so
    // such a sample passes the limits unchanged, as in the scalar form.
    const __m256 v = _mm256_mul_ps(_mm256_max_ps(minus_one, _mm256_min_ps(one, x)), s);
    // Halves away from zero, exactly: the magnitude's whole part, plus one
    // where the fraction (exact below 2^24) is a half or more; then the sign.
    const __m256 mag = _mm256_andnot_ps(sign, v);
    const __m256 whole = _mm256_round_ps(mag, _MM_FROUND_TO_ZERO | _MM_FROUND_NO_EXC);
    const __m256 up = _mm256_and_ps(_mm256_cmp_ps(_mm256_sub_ps(mag, whole), half, _CMP_GE_OQ), one);
    const __m256 rounded = _mm256_or_ps(_mm256_add_ps(whole, up), _mm256_and_ps(v, sign));
    const __m256 number = _mm256_and_ps(rounded, _mm256_cmp_ps(v, v, _CMP_ORD_Q));  // not a number: 0
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 2 * i), _mm256_cvttps_epi32(number));
  }
  samples_scalar(left + i, right + i, frames - i, scale, out + 2 * i);
}

// The encoded stream on its way to the file. The encoder writes "fLaC" and
// its metadata blocks first, then the frames, and at the end seeks back to
// fill in STREAMINFO (frame sizes, sample count, MD5). The metadata waits in
// `head` until the first frame comes, so that the VORBIS_COMMENT block the
// encoder adds can be left out; the file's bytes then lie `dropped` bytes
// before the encoder's positions. What the encoder writes into STREAMINFO is
// also kept in `info`, to be mended and written over once more at the end.
struct Sink {
  orvane_core::PartFile* file = nullptr;
  std::string head;
  bool head_out = false;
  std::uint64_t pos = 0;  // the encoder's position
  std::uint64_t dropped = 0;
  std::uint64_t file_end = 0;
  std::array<char, kStreamInfoEnd> info{};
  std::string error;
};

std::expected<void, std::string> keep_streaminfo_only(std::string& b);

FLAC__StreamEncoderWriteStatus fail_with(Sink& sink, std::string error) {
  if (sink.error.empty()) sink.error = std::move(error);
  return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
}

// Puts the metadata, VORBIS_COMMENT left out, at the start of the file.
bool put_head(Sink& sink) {
  const std::uint64_t encoded = sink.head.size();
  if (auto kept = keep_streaminfo_only(sink.head); !kept) {
    sink.error = kept.error();
    return false;
  }
  sink.dropped = encoded - sink.head.size();
  if (auto w = sink.file->write(sink.head); !w) {
    sink.error = orvane_core::os_error_text(w.error());
    return false;
  }
  sink.file_end = sink.head.size();
  sink.head_out = true;
  return true;
}

FLAC__StreamEncoderWriteStatus write_cb(const FLAC__StreamEncoder*, const FLAC__byte buffer[], size_t n,
                                        uint32_t samples, uint32_t, void* data) {
  auto& sink = *static_cast<Sink*>(data);
  const char* bytes = reinterpret_cast<const char*>(buffer);
  for (std::size_t i = 0; i < n; ++i)
    if (sink.pos + i < kStreamInfoEnd) sink.info[sink.pos + i] = bytes[i];
  if (!sink.head_out && samples == 0) {
    try {
      if (sink.pos + n > sink.head.size()) sink.head.resize(sink.pos + n);
    } catch (const std::bad_alloc&) {
      return fail_with(sink, "FLAC encoding failed: out of memory");
    }
    std::memcpy(sink.head.data() + sink.pos, bytes, n);
    sink.pos += n;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  if (!sink.head_out && !put_head(sink)) return FLAC__STREAM_ENCODER_WRITE_STATUS_FATAL_ERROR;
  if (sink.pos < kStreamInfoEnd) {
    // STREAMINFO filled in at the end: written once more, mended, after the
    // encoder is done.
    if (sink.pos + n > kStreamInfoEnd) return fail_with(sink, "FLAC encoding failed: a rewrite past STREAMINFO");
    sink.pos += n;
    return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
  }
  if (sink.pos < sink.dropped + kStreamInfoEnd)
    return fail_with(sink, "FLAC encoding failed: a write into the left-out metadata");
  const std::uint64_t at = sink.pos - sink.dropped;
  const std::string_view view(bytes, n);
  auto w = at == sink.file_end ? sink.file->write(view) : sink.file->write_at(at, view);
  if (!w) return fail_with(sink, orvane_core::os_error_text(w.error()));
  sink.file_end = std::max(sink.file_end, at + n);
  sink.pos += n;
  return FLAC__STREAM_ENCODER_WRITE_STATUS_OK;
}

FLAC__StreamEncoderSeekStatus seek_cb(const FLAC__StreamEncoder*, FLAC__uint64 offset, void* data) {
  static_cast<Sink*>(data)->pos = static_cast<std::uint64_t>(offset);
  return FLAC__STREAM_ENCODER_SEEK_STATUS_OK;
}

FLAC__StreamEncoderTellStatus tell_cb(const FLAC__StreamEncoder*, FLAC__uint64* offset, void* data) {
  *offset = static_cast<FLAC__uint64>(static_cast<Sink*>(data)->pos);
  return FLAC__STREAM_ENCODER_TELL_STATUS_OK;
}

// libFLAC's names of its states ("FLAC__STREAM_ENCODER_INIT_STATUS_INVALID_SAMPLE_RATE")
// as words ("invalid sample rate").
std::string described(const char* name) {
  std::string_view s(name);
  for (const std::string_view head : {"FLAC__STREAM_ENCODER_INIT_STATUS_", "FLAC__STREAM_ENCODER_"})
    if (s.starts_with(head)) {
      s.remove_prefix(head.size());
      break;
    }
  std::string out(s);
  for (char& c : out) c = c == '_' ? ' ' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::unexpected<std::string> encoding_failed(const FLAC__StreamEncoder* encoder) {
  return std::unexpected("FLAC encoding failed: " + described(FLAC__stream_encoder_get_resolved_state_string(encoder)));
}

std::uint32_t be24(const std::string& b, std::size_t at) {
  return (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at])) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 1])) << 8) |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(b[at + 2]));
}

// The encoder always adds a VORBIS_COMMENT block after STREAMINFO; the file
// keeps STREAMINFO alone, marked as the last block.
std::expected<void, std::string> keep_streaminfo_only(std::string& b) {
  if (b.size() < kStreamInfoEnd || b.compare(0, 4, "fLaC") != 0 || (static_cast<std::uint8_t>(b[4]) & 0x7F) != 0 ||
      be24(b, 5) != 34)
    return std::unexpected("FLAC encoding failed: the stream does not begin with STREAMINFO");
  std::size_t end = kStreamInfoEnd;
  bool last = (static_cast<std::uint8_t>(b[4]) & 0x80) != 0;
  while (!last) {
    if (b.size() - end < 4) return std::unexpected("FLAC encoding failed: the metadata blocks run past the stream");
    last = (static_cast<std::uint8_t>(b[end]) & 0x80) != 0;
    const std::size_t length = be24(b, end + 1);
    if (b.size() - end - 4 < length)
      return std::unexpected("FLAC encoding failed: the metadata blocks run past the stream");
    end += 4 + length;
  }
  b.erase(kStreamInfoEnd, end - kStreamInfoEnd);
  b[4] = static_cast<char>(0x80);
  return {};
}

}  // namespace

namespace {

// The writer's kernel, one table per form; `write_flac` takes the one this
// process runs.
struct FlacKernels {
  void (*samples)(const float* left, const float* right, std::size_t frames, float scale, std::int32_t* out);
};
constexpr FlacKernels kFlacScalar{samples_scalar};
constexpr FlacKernels kFlacAvx2{samples_avx2};

const FlacKernels& flac_kernels() noexcept {
  static const FlacKernels& kernels = orvane_core::choose_kernels(kFlacScalar, kFlacAvx2);
  return kernels;
}

}  // namespace

namespace {

void flac_samples_by(const float* left, const float* right, std::size_t frames, std::uint32_t bits,
                     const FlacKernels& kernels, std::span<std::int32_t> out) {
  ORVANE_ASSERT(bits == 16 || bits == 24, "a FLAC file is written with 16 or 24 bits");
  ORVANE_ASSERT(out.size() == 2 * frames, "the FLAC samples need two places a frame");
  kernels.samples(left, right, frames, full_scale(bits), out.data());
}

}  // namespace

void detail::flac_samples_with(const float* left, const float* right, std::size_t frames, std::uint32_t bits, bool avx2,
                               std::span<std::int32_t> out) {
  flac_samples_by(left, right, frames, bits, avx2 ? kFlacAvx2 : kFlacScalar, out);
}

namespace {

// Frames converted and handed to the encoder at a time.
constexpr std::size_t kFramesAtOnce = 65536;

// The frames `pull` gives, in order, until it gives none; `frames` is their
// count when it is known ahead (0 otherwise: STREAMINFO is filled in at the
// end either way).
std::expected<void, std::string> encode(orvane_core::PartFile& file, std::uint64_t frames, std::uint32_t rate,
                                        std::uint32_t bits, const FramePull& pull) {
  Sink sink;  // outlives the encoder, which may still write while it is deleted
  sink.file = &file;
  std::unique_ptr<FLAC__StreamEncoder, decltype(&FLAC__stream_encoder_delete)> owner(FLAC__stream_encoder_new(),
                                                                                     &FLAC__stream_encoder_delete);
  FLAC__StreamEncoder* encoder = owner.get();
  if (encoder == nullptr) return std::unexpected("FLAC encoding failed: the encoder could not be made");
  // The window is written as "4e-1": libFLAC reads it with strtod, which in a
  // locale with a decimal comma would take "0.4" as 0.
  const struct {
    const char* what;
    bool ok;
  } settings[] = {
      {"channels 2", FLAC__stream_encoder_set_channels(encoder, 2) != 0},
      {"bits per sample", FLAC__stream_encoder_set_bits_per_sample(encoder, bits) != 0},
      {"sample rate", FLAC__stream_encoder_set_sample_rate(encoder, rate) != 0},
      {"block size 4096", FLAC__stream_encoder_set_blocksize(encoder, kBlock) != 0},
      {"mid/side stereo", FLAC__stream_encoder_set_do_mid_side_stereo(encoder, true) != 0},
      {"exact mid/side choice", FLAC__stream_encoder_set_loose_mid_side_stereo(encoder, false) != 0},
      {"LPC order 10", FLAC__stream_encoder_set_max_lpc_order(encoder, 10) != 0},
      {"coefficient precision 15", FLAC__stream_encoder_set_qlp_coeff_precision(encoder, 15) != 0},
      {"no precision search", FLAC__stream_encoder_set_do_qlp_coeff_prec_search(encoder, false) != 0},
      {"window tukey(0.4)", FLAC__stream_encoder_set_apodization(encoder, "tukey(4e-1)") != 0},
      {"no exhaustive search", FLAC__stream_encoder_set_do_exhaustive_model_search(encoder, false) != 0},
      {"sample count", FLAC__stream_encoder_set_total_samples_estimate(encoder, frames) != 0},
  };
  for (const auto& s : settings)
    if (!s.ok)
      return std::unexpected(std::string("FLAC config: ") + s.what + ": " +
                             described(FLAC__stream_encoder_get_resolved_state_string(encoder)));
  // libFLAC 1.4 has no worker threads: everything runs on this thread.
  const auto status = FLAC__stream_encoder_init_stream(encoder, write_cb, seek_cb, tell_cb, nullptr, &sink);
  if (status == FLAC__STREAM_ENCODER_INIT_STATUS_ENCODER_ERROR) return encoding_failed(encoder);
  if (status != FLAC__STREAM_ENCODER_INIT_STATUS_OK)
    return std::unexpected(std::string("FLAC encoding failed: ") +
                           described(FLAC__StreamEncoderInitStatusString[status]));
  const auto failed = [&]() -> std::unexpected<std::string> {
    if (!sink.error.empty()) return std::unexpected(sink.error);
    return encoding_failed(encoder);
  };
  // A chunk at a time: the take's samples are never held as integers whole.
  std::vector<float> left(kFramesAtOnce), right(kFramesAtOnce);
  std::vector<std::int32_t> samples(2 * kFramesAtOnce);
  std::uint64_t encoded = 0;
  for (;;) {
    auto got = pull(left, right);
    if (!got) return std::unexpected(got.error());
    const std::size_t count = std::min(*got, kFramesAtOnce);
    if (count == 0) break;
    flac_samples_by(left.data(), right.data(), count, bits, flac_kernels(), std::span(samples).first(2 * count));
    if (!FLAC__stream_encoder_process_interleaved(encoder, samples.data(), static_cast<std::uint32_t>(count)))
      return failed();
    encoded += count;
  }
  if (!FLAC__stream_encoder_finish(encoder)) return failed();
  if (!sink.head_out && !put_head(sink)) return std::unexpected(sink.error);
  // STREAMINFO as the encoder left it, mended: marked as the last block; a
  // fixed-block-size stream reads 4096 for both block sizes (the minimum
  // does not count the last, shorter block, which the encoder measures); and
  // a stream without frames has no frame sizes to tell: 0, unknown, for both
  // rather than the encoder's placeholders.
  std::array<char, kStreamInfoEnd> info = sink.info;
  info[4] = static_cast<char>(0x80);
  info[8] = info[10];
  info[9] = info[11];
  if (encoded == 0) std::fill(info.begin() + 12, info.begin() + 18, '\0');
  if (auto w = file.write_at(0, std::string_view(info.data(), info.size())); !w)
    return std::unexpected(orvane_core::os_error_text(w.error()));
  return {};
}

}  // namespace

namespace {

std::expected<void, std::string> write_pulled(const std::filesystem::path& path, std::uint64_t frames,
                                              std::uint32_t rate, std::uint32_t bits, const FramePull& pull) {
  ORVANE_ASSERT(bits == 16 || bits == 24, "a FLAC file is written with 16 or 24 bits");
  auto file = orvane_core::PartFile::open(path);
  if (!file) return std::unexpected(orvane_core::os_error_text(file.error()));
  if (auto done = encode(*file, frames, rate, bits, pull); !done) return done;
  if (auto committed = file->commit(); !committed)
    return std::unexpected(orvane_core::os_error_text(committed.error()));
  return {};
}

}  // namespace

std::expected<void, std::string> write_flac_from(const std::filesystem::path& path, std::uint64_t frames,
                                                 std::uint32_t rate, std::uint32_t bits, const FrameSource& source) {
  std::uint64_t at = 0;
  return write_pulled(path, frames, rate, bits,
                      [&](std::span<float> left, std::span<float> right) -> std::expected<std::size_t, std::string> {
                        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(left.size(), frames - at));
                        if (n == 0) return 0;
                        if (auto got = source(at, left.first(n), right.first(n)); !got)
                          return std::unexpected(got.error());
                        at += n;
                        return n;
                      });
}

std::expected<void, std::string> write_flac_pulled(const std::filesystem::path& path, std::uint32_t rate,
                                                   std::uint32_t bits, const FramePull& pull) {
  return write_pulled(path, 0, rate, bits, pull);
}

std::expected<void, std::string> write_flac(const std::filesystem::path& path,
                                            const orvane_core::render::Rendered& take, std::uint32_t bits) {
  const std::size_t frames = std::min(take.left.size(), take.right.size());
  return write_flac_from(
      path, frames, take.rate, bits,
      [&take](std::uint64_t at, std::span<float> left, std::span<float> right) -> std::expected<void, std::string> {
        std::copy_n(take.left.begin() + static_cast<std::ptrdiff_t>(at), left.size(), left.begin());
        std::copy_n(take.right.begin() + static_cast<std::ptrdiff_t>(at), right.size(), right.begin());
        return {};
      });
}

}  // namespace orvane::files
