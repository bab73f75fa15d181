#include "files/audio.hpp"

#include <FLAC/stream_decoder.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <system_error>

#include <fmt/format.h>

#include "base/convert.hpp"
#include "base/memory.hpp"
#include "files/wav.hpp"

namespace orvane::files::audio {

using orvane_core::saturating_cast;
namespace {

std::string reason(int err) { return std::generic_category().message(err); }

// Where a reader takes its bytes from: an open regular file, read piece by
// piece, or bytes already in memory. The FLAC second attempt shows bytes 10
// and 11 in place of 8 and 9 (the STREAMINFO minimum block size) without
// writing anything back.
class Source {
 public:
  explicit Source(std::string_view bytes) : bytes_(bytes), size_(bytes.size()) {}
  Source(int fd, std::uint64_t size) : fd_(fd), size_(size) {}

  std::uint64_t size() const { return size_; }

  // Up to n bytes from `at`; fewer only where the bytes end. The error is the
  // system's reason.
  std::expected<std::size_t, std::string> read(std::uint64_t at, char* out, std::size_t n) const {
    if (at >= size_) return 0;
    n = static_cast<std::size_t>(std::min<std::uint64_t>(n, size_ - at));
    std::size_t got = 0;
    if (fd_ < 0) {
      std::memcpy(out, bytes_.data() + at, n);
      got = n;
    } else {
      while (got < n) {
        const ssize_t r = ::pread(fd_, out + got, n - got, static_cast<off_t>(at + got));
        if (r < 0) {
          if (errno == EINTR) continue;
          return std::unexpected(reason(errno));
        }
        if (r == 0) break;  // the file shrank meanwhile: its end is here
        got += static_cast<std::size_t>(r);
      }
    }
    if (patched_)
      for (std::uint64_t pos = 8; pos < 10; ++pos)
        if (pos >= at && pos - at < n && pos - at < got) out[pos - at] = patch_[pos - 8];
    return got;
  }

  void show_at_min_block(char hi, char lo) {
    patched_ = true;
    patch_ = {hi, lo};
  }
  bool patched() const { return patched_; }

 private:
  std::string_view bytes_;
  int fd_ = -1;
  std::uint64_t size_ = 0;
  bool patched_ = false;
  std::array<char, 2> patch_{};
};

// What a file may decode to, checked before the lists grow: never more f32
// bytes than its size justifies, never more than the memory left.
class Bound {
 public:
  explicit Bound(std::uint64_t file_bytes) {
    const std::uint64_t most = ~std::uint64_t{0};
    justified_ = file_bytes > (most - kExpansionAllowance) / kMostExpansion
                     ? most
                     : file_bytes * kMostExpansion + kExpansionAllowance;
    file_bytes_ = file_bytes;
  }

  // The most stereo frames the file's size can justify.
  std::uint64_t justified_frames() const { return justified_ / 8; }
  // The most stereo frames the memory left can take while `held` frames of
  // capacity are still held.
  static std::uint64_t most_frames_now(std::uint64_t held) {
    const std::uint64_t left = orvane_core::memory_headroom();
    const std::uint64_t keep = bytes_of(held);
    return left > keep ? (left - keep) / 8 : 0;
  }

  // Room for `frames` stereo frames in the two lists, which already hold
  // `held` frames of capacity: nothing, or the sentence why not.
  std::optional<std::string> refuse(std::uint64_t frames, std::uint64_t held) const {
    const std::uint64_t bytes = bytes_of(frames);
    if (bytes > justified_)
      return fmt::format("it decodes to more than {} of samples, more than a file of {} can hold",
                         size_text(justified_), size_text(file_bytes_));
    // While a list moves to a larger place, the old one is still held.
    const std::uint64_t left = orvane_core::memory_headroom();
    const std::uint64_t need = bytes + held * 8;
    if (need > left) {
      if (held == 0)
        return fmt::format("its {} of samples do not fit in the {} of memory left", size_text(bytes), size_text(left));
      return fmt::format("its samples do not fit in memory: they come to more than {}", size_text(bytes));
    }
    return std::nullopt;
  }

  static std::uint64_t bytes_of(std::uint64_t frames) {
    return frames > ~std::uint64_t{0} / 8 ? ~std::uint64_t{0} : frames * 8;
  }

  static std::string size_text(std::uint64_t bytes) {
    if (bytes < 10000) return fmt::format("{} bytes", bytes);
    if (bytes < 10'000'000) return fmt::format("{:.0f} kB", static_cast<double>(bytes) / 1e3);
    if (bytes < 10'000'000'000) return fmt::format("{:.0f} MB", static_cast<double>(bytes) / 1e6);
    return fmt::format("{:.0f} GB", static_cast<double>(bytes) / 1e9);
  }

 private:
  std::uint64_t justified_ = 0, file_bytes_ = 0;
};

// Makes room for `frames` in both lists; the sentence why not otherwise.
std::optional<std::string> make_room(Decoded& d, std::uint64_t frames, const Bound& bound) {
  if (frames <= d.left.capacity()) return std::nullopt;
  if (auto no = bound.refuse(frames, d.left.capacity())) return no;
  try {
    d.left.reserve(static_cast<std::size_t>(frames));
    d.right.reserve(static_cast<std::size_t>(frames));
  } catch (const std::bad_alloc&) {
    return fmt::format("its {} of samples do not fit in memory", Bound::size_text(frames * 8));
  } catch (const std::length_error&) {
    return fmt::format("its {} of samples do not fit in memory", Bound::size_text(frames * 8));
  }
  return std::nullopt;
}

// Room for `more` frames after those held, growing by half again at least so
// that a stream of many frames moves its lists a few times only.
std::optional<std::string> room_for(Decoded& d, std::uint64_t more, const Bound& bound) {
  const std::uint64_t need = d.left.size() + more;
  if (need <= d.left.capacity()) return std::nullopt;
  // Half again, but never past what the file can justify (then the last step
  // goes there at once), and only as far as the memory allows.
  const std::uint64_t held = d.left.capacity();
  const std::uint64_t grown = std::max(need, std::min(held + held / 2, bound.justified_frames()));
  if (grown > need && !bound.refuse(grown, held)) return make_room(d, grown, bound);
  // Short of memory for that: once to all that is left (a little kept back),
  // so the lists do not move again for every frame.
  const std::uint64_t rest = bound.most_frames_now(held);
  const std::uint64_t last = std::min(rest - rest / 64, bound.justified_frames());
  return make_room(d, std::max(need, last), bound);
}

// ---- FLAC ----

struct FlacRun {
  const Source* source = nullptr;
  const Bound* bound = nullptr;
  std::uint64_t pos = 0;
  Decoded out;
  unsigned channels = 0;
  unsigned bits = 0;
  std::uint64_t total = 0;
  bool got_info = false;
  std::string error;    // the first complaint about the stream
  std::string refusal;  // a bound the stream went past: fails whatever was decoded
};

FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes, void* data) {
  auto* run = static_cast<FlacRun*>(data);
  const auto got = run->source->read(run->pos, reinterpret_cast<char*>(buffer), *bytes);
  if (!got) {
    if (run->error.empty()) run->error = got.error();
    *bytes = 0;
    return FLAC__STREAM_DECODER_READ_STATUS_ABORT;
  }
  run->pos += *got;
  *bytes = *got;
  return *got == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
}

void metadata_cb(const FLAC__StreamDecoder*, const FLAC__StreamMetadata* m, void* data) {
  auto* run = static_cast<FlacRun*>(data);
  if (m->type != FLAC__METADATA_TYPE_STREAMINFO) return;
  const auto& si = m->data.stream_info;
  run->channels = si.channels;
  run->bits = si.bits_per_sample;
  run->out.rate = si.sample_rate;
  run->total = si.total_samples;
  run->got_info = true;
  // The frames the header announces must be what the file's size can hold,
  // and what the memory left can: then room is made for all of them at once.
  // A stream that says nothing of its length (0) grows with what is decoded,
  // within the same bounds.
  if (si.total_samples > 0)
    if (auto no = make_room(run->out, si.total_samples, *run->bound))
      run->refusal = "its STREAMINFO announces " + std::to_string(si.total_samples) + " frames: " + *no;
}

FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                        const FLAC__int32* const buffer[], void* data) {
  auto* run = static_cast<FlacRun*>(data);
  if (!run->error.empty() || !run->refusal.empty()) return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  const auto& h = frame->header;
  // Every frame must be the stream STREAMINFO describes, as the reference
  // decoder's test demands.
  if (h.channels != run->channels) {
    run->error = fmt::format("Ill-formed FLAC stream: a frame's channel count is {} where STREAMINFO says {}",
                             h.channels, run->channels);
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (run->bits != 0 && h.bits_per_sample != run->bits) {
    run->error = fmt::format("Ill-formed FLAC stream: a frame's bits per sample are {} where STREAMINFO says {}",
                             h.bits_per_sample, run->bits);
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  if (auto no = room_for(run->out, h.blocksize, *run->bound)) {
    run->refusal = *no;
    return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
  }
  const unsigned bits = std::max(1u, run->bits != 0 ? run->bits : h.bits_per_sample);
  const float scale = std::ldexp(1.0f, -static_cast<int>(bits - 1));
  const FLAC__int32* l = buffer[0];
  const FLAC__int32* r = h.channels >= 2 ? buffer[1] : buffer[0];
  const std::size_t at = run->out.left.size();
  run->out.left.resize(at + h.blocksize);  // within the room made above
  run->out.right.resize(at + h.blocksize);
  float* ol = run->out.left.data() + at;
  float* orr = run->out.right.data() + at;
  for (unsigned i = 0; i < h.blocksize; ++i) {
    ol[i] = static_cast<float>(l[i]) * scale;
    orr[i] = static_cast<float>(r[i]) * scale;
  }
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

std::expected<Decoded, std::string> flac_once(const Source& source) {
  std::array<char, 42> head{};
  const auto got = source.read(0, head.data(), head.size());
  if (!got) return std::unexpected(got.error());
  if (auto ok = check_streaminfo(std::string_view(head.data(), *got)); !ok) return std::unexpected(ok.error());
  const Bound bound(source.size());
  FlacRun run;
  run.source = &source;
  run.bound = &bound;
  std::unique_ptr<FLAC__StreamDecoder, decltype(&FLAC__stream_decoder_delete)> dec(FLAC__stream_decoder_new(),
                                                                                   &FLAC__stream_decoder_delete);
  if (!dec) return std::unexpected("the FLAC decoder could not be made");
  FLAC__stream_decoder_set_md5_checking(dec.get(), false);
  if (FLAC__stream_decoder_init_stream(dec.get(), read_cb, nullptr, nullptr, nullptr, nullptr, write_cb, metadata_cb,
                                       error_cb, &run) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
    return std::unexpected("the FLAC decoder could not be started");
  if (!FLAC__stream_decoder_process_until_end_of_metadata(dec.get()) || !run.got_info) {
    if (!run.refusal.empty()) return std::unexpected(run.refusal);
    if (run.error.empty())
      run.error = run.got_info ? "Expected more bytes." : "Ill-formed FLAC stream: streaminfo block missing";
    return std::unexpected(run.error);
  }
  if (!run.refusal.empty()) return std::unexpected(run.refusal);
  for (;;) {
    const bool ok = FLAC__stream_decoder_process_single(dec.get());
    const auto state = FLAC__stream_decoder_get_state(dec.get());
    if (!run.error.empty() || !run.refusal.empty() || !ok || state == FLAC__STREAM_DECODER_END_OF_STREAM ||
        state == FLAC__STREAM_DECODER_ABORTED)
      break;
  }
  // Past a bound, what was decoded is not the file's audio: no result.
  if (!run.refusal.empty()) return std::unexpected(run.refusal);
  if (run.out.left.empty() && !run.error.empty()) return std::unexpected(run.error);
  if (run.out.left.empty() && run.total > 0) return std::unexpected("Expected more bytes.");
  // A break after the first samples keeps what was decoded (whole blocks only,
  // since a damaged frame never reaches the write callback).
  return std::move(run.out);
}

std::expected<Decoded, std::string> flac_from(Source& source) {
  auto first = flac_once(source);
  if (first) return first;
  // Some writers put a minimum block size the format forbids into STREAMINFO;
  // with the minimum made equal to the maximum such a stream still reads.
  std::array<char, 13> head{};
  const auto got = source.read(0, head.data(), head.size());
  if (got && *got == head.size() && (static_cast<std::uint8_t>(head[4]) & 0x7F) == 0 &&
      (head[8] != head[10] || head[9] != head[11])) {
    source.show_at_min_block(head[10], head[11]);
    if (auto second = flac_once(source)) return second;
  }
  return first;
}

// ---- WAV ----

std::expected<Decoded, std::string> wav_from(const Source& source) {
  // The header and the chunks before the data, from the file's first bytes
  // (more of them only when other chunks stand in front of the data).
  std::string head;
  std::size_t want = 1 << 16;
  std::expected<files::wav::Reader, std::string> reader = std::unexpected(std::string());
  for (;;) {
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(want, source.size()));
    if (n > head.size()) {
      if (n > orvane_core::memory_headroom())
        return std::unexpected(fmt::format("its {} of header do not fit in memory", Bound::size_text(n)));
      const std::size_t had = head.size();
      head.resize(n);
      const auto got = source.read(had, head.data() + had, n - had);
      if (!got) return std::unexpected(got.error());
      head.resize(had + *got);
    }
    reader = files::wav::Reader::open(head);
    if (reader || reader.error() != "Failed to read enough bytes." || head.size() >= source.size()) break;
    want *= 16;
  }
  if (!reader) return std::unexpected(reader.error());
  const auto& h = reader->header();
  // Nothing can be timed, measured or resampled at a rate of 0.
  if (h.rate == 0) return std::unexpected("the WAV header gives a sample rate of 0 Hz");
  Decoded out;
  out.rate = h.rate;
  const auto convert = reader->converter();
  if (convert == nullptr) return out;  // a layout with no conversion: no samples
  const std::uint64_t at = reader->data_offset();
  const std::uint64_t present = std::min<std::uint64_t>(reader->declared_data_bytes(), source.size() - at);
  const std::size_t sample_bytes = h.bytes_per_sample;
  const std::size_t frame_bytes = sample_bytes * h.channels;
  const std::uint64_t frames = present / frame_bytes;  // whole frames only
  if (auto no = make_room(out, frames, Bound(source.size()))) return std::unexpected(*no);
  out.left.resize(static_cast<std::size_t>(frames));
  out.right.resize(static_cast<std::size_t>(frames));
  const std::size_t second = h.channels >= 2 ? sample_bytes : 0;
  const std::size_t piece = std::max<std::size_t>(1, (std::size_t{1} << 20) / frame_bytes);
  std::vector<char> buf(piece * frame_bytes);
  std::uint64_t done = 0;
  while (done < frames) {
    const auto count = static_cast<std::size_t>(std::min<std::uint64_t>(piece, frames - done));
    const auto got = source.read(at + done * frame_bytes, buf.data(), count * frame_bytes);
    // A read that fails or comes short ends the data quietly, as a cut
    // chunk does: the whole frames before it are kept.
    const std::size_t whole = got ? *got / frame_bytes : 0;
    for (std::size_t i = 0; i < whole; ++i) {
      const char* f = buf.data() + i * frame_bytes;
      out.left[done + i] = convert(f);
      out.right[done + i] = convert(f + second);
    }
    done += whole;
    if (whole < count) break;
  }
  out.left.resize(static_cast<std::size_t>(done));
  out.right.resize(static_cast<std::size_t>(done));
  return out;
}

std::expected<Decoded, std::string> decode_from(Source& source) {
  std::array<char, 4> magic{};
  const auto got = source.read(0, magic.data(), magic.size());
  if (!got) return std::unexpected(got.error());
  const std::string_view start(magic.data(), *got);
  if (start == "fLaC") return flac_from(source);
  if (start == "RIFF") return wav_from(source);
  return std::unexpected("neither a FLAC nor a WAV file");
}

const char* kind_of(mode_t mode) {
  if (S_ISDIR(mode)) return "a folder";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a file";
}

struct Fd {
  int fd = -1;
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
};

}  // namespace

std::expected<Decoded, std::string> flac(std::string& bytes) {
  Source source(bytes);
  auto r = flac_from(source);
  if (source.patched()) {
    // The second attempt alters the buffer itself.
    bytes[8] = bytes[10];
    bytes[9] = bytes[11];
  }
  return r;
}

std::expected<Decoded, std::string> wav(std::string_view bytes) { return wav_from(Source(bytes)); }

std::expected<Decoded, std::string> decode(const std::filesystem::path& path) {
  const auto fail = [&](const std::string& why) { return std::unexpected(path.string() + ": " + why); };
  // Links followed; only a regular file is opened at all, so that neither a
  // device that never ends nor a FIFO that never speaks is read.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(reason(errno));
  if (!S_ISREG(st.st_mode)) return fail(fmt::format("not a regular file but {}", kind_of(st.st_mode)));
  Fd f;
  f.fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (f.fd < 0) return fail(reason(errno));
  // What was opened is what was looked at (not swapped meanwhile).
  struct stat opened {};
  if (::fstat(f.fd, &opened) != 0) return fail(reason(errno));
  if (!S_ISREG(opened.st_mode)) return fail(fmt::format("not a regular file but {}", kind_of(opened.st_mode)));
  Source source(f.fd, static_cast<std::uint64_t>(opened.st_size));
  auto r = decode_from(source);
  if (!r) return fail(r.error());
  return r;
}

std::expected<Stereo, std::string> read_audio_file(const std::filesystem::path& path) {
  auto d = decode(path);
  if (!d) return std::unexpected(d.error());
  return Stereo{std::move(d->left), std::move(d->right), static_cast<double>(d->rate)};
}

std::uint64_t resampled_frames(std::uint64_t n, std::uint32_t from, std::uint32_t to) {
  if (n <= 2) return 0;
  const double r = static_cast<double>(from) / static_cast<double>(to);
  const double by_step = std::floor(std::max(static_cast<double>(n) - 2.0, 0.0) / r);
  const double by_len = std::floor(static_cast<double>(n) * to / from);
  return saturating_cast<std::uint64_t>(std::min(by_step, by_len));
}

std::pair<std::vector<float>, std::vector<float>> resample(std::span<const float> left, std::span<const float> right,
                                                           std::uint32_t from, std::uint32_t to) {
  const std::size_t n = std::min(left.size(), right.size());
  const std::uint64_t m = resampled_frames(n, from, to);
  std::pair<std::vector<float>, std::vector<float>> out;
  if (m == 0) return out;
  const double r = static_cast<double>(from) / static_cast<double>(to);
  out.first.resize(static_cast<std::size_t>(m));
  out.second.resize(static_cast<std::size_t>(m));
  const auto at = [&](std::span<const float> ch, long long i) {
    const long long k = std::clamp<long long>(i, 0, static_cast<long long>(n) - 1);
    return static_cast<double>(ch[static_cast<std::size_t>(k)]);
  };
  // Each frame is formed in f64 and narrowed to f32 at once (a whole
  // buffer of f64 pairs would give the same values, at three times the memory).
  for (std::uint64_t k = 0; k < m; ++k) {
    const double p = static_cast<double>(k) * r;
    const double fi = std::floor(p);
    const auto i = static_cast<long long>(fi);
    const double t = p - fi;
    for (int c = 0; c < 2; ++c) {
      const std::span<const float> ch = c == 0 ? left : right;
      const double y0 = at(ch, i - 1), y1 = at(ch, i), y2 = at(ch, i + 1), y3 = at(ch, i + 2);
      const double c3 = -0.5 * y0 + 1.5 * y1 - 1.5 * y2 + 0.5 * y3;
      const double c2 = y0 - 2.5 * y1 + 2.0 * y2 - 0.5 * y3;
      const double c1 = 0.5 * (y2 - y0);
      (c == 0 ? out.first : out.second)[k] = static_cast<float>(((c3 * t + c2) * t + c1) * t + y1);
    }
  }
  return out;
}

std::expected<std::pair<std::vector<float>, std::vector<float>>, std::string> load_audio(
    const std::filesystem::path& path, std::uint32_t rate) {
  auto d = decode(path);
  if (!d) return std::unexpected(d.error());
  if (d->rate == rate) return std::pair{std::move(d->left), std::move(d->right)};
  // The resampled length is bounded as a decoded file's is: a file at 1 Hz
  // asked at 48 kHz grows 48000 times.
  const std::uint64_t m = resampled_frames(d->left.size(), d->rate, rate);
  std::error_code ec;
  const auto size = std::filesystem::file_size(path, ec);
  const Bound bound(ec ? 0 : size);
  const std::uint64_t bytes = Bound::bytes_of(m);
  const auto refuse = [&](const std::string& than) {
    return std::unexpected(fmt::format("{}: resampled from {} Hz to {} Hz its samples would take {}, more than {}",
                                       path.string(), d->rate, rate, Bound::size_text(bytes), than));
  };
  if (m > bound.justified_frames())
    return refuse(fmt::format("a file of {} can hold", Bound::size_text(ec ? 0 : size)));
  if (const std::uint64_t left = orvane_core::memory_headroom(); bytes > left)
    return refuse(fmt::format("the {} of memory left", Bound::size_text(left)));
  try {
    return resample(d->left, d->right, d->rate, rate);
  } catch (const std::bad_alloc&) {
    return std::unexpected(fmt::format("{}: resampled from {} Hz to {} Hz, its {} of samples do not fit in memory",
                                       path.string(), d->rate, rate, Bound::size_text(m * 8)));
  }
}

}  // namespace orvane::files::audio
