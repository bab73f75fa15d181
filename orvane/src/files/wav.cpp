/*
 * Turns WAVE bytes into float samples and float samples into a WAVE file. Reader::open walks the
 * chunks of a buffer that the caller keeps alive, since the Reader holds a view into it; converter
 * then picks one function for the stored layout, and samples applies it along the data. A Writer
 * from create gathers header and samples in buffer_, which write empties into the PartFile from 64
 * KiB on. Because write returns nothing, a failed flush waits in error_ until finish, which must
 * come last: it rewrites the header with the true sizes and commits the file.
 */
#include "files/wav.hpp"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <system_error>

#include <fmt/format.h>

namespace orvane::files::wav {

namespace {

constexpr std::uint16_t kTagPcm = 1;
constexpr std::uint16_t kTagFloat = 3;
constexpr std::uint16_t kTagExtensible = 0xFFFE;

// The two sub-format GUIDs of the extensible form: PCM and IEEE float share
// everything but the first two bytes.
constexpr std::uint8_t kGuidTail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

// Goes byte by byte through uint8_t, so neither the host's byte order nor an unaligned p matters
// and a byte above 0x7F is not sign-extended: 0x44 0xAC gives 0xAC44, which is 44100. The caller
// makes sure the bytes are there.
std::uint16_t u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(p[0]) | (static_cast<std::uint8_t>(p[1]) << 8));
}
std::uint32_t u32(const char* p) {
  return static_cast<std::uint32_t>(u16(p)) | (static_cast<std::uint32_t>(u16(p + 2)) << 16);
}

std::unexpected<std::string> ill(const char* what) {
  return std::unexpected(std::string("Ill-formed WAVE file: ") + what);
}

}  // namespace

std::expected<Reader, std::string> Reader::open(std::string_view b) {
  const std::unexpected<std::string> short_read("Failed to read enough bytes.");
  // Tag, size and "WAVE" take 12 bytes. The size at offset 4 is not read: the bounds come from b
  // itself.
  if (b.size() < 12) return short_read;
  if (std::memcmp(b.data(), "RIFF", 4) != 0) return ill("no RIFF tag found");
  if (std::memcmp(b.data() + 8, "WAVE", 4) != 0) return ill("no WAVE tag found");
  std::size_t pos = 12;
  bool have_fmt = false;
  Reader r;
  for (;;) {
    // pos cannot pass b.size(), because the bytes left are checked before each advance, so this
    // unsigned subtraction does not wrap round.
    if (b.size() - pos < 8) return short_read;
    const char* chunk = b.data() + pos;
    const std::uint32_t len = u32(chunk + 4);
    pos += 8;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      if (len < 16) return ill("invalid fmt chunk size");
      // Has to come before the fields are read: it keeps f + 14, and f + 24 of the 40-byte form,
      // inside b.
      if (b.size() - pos < len) return short_read;
      const char* f = b.data() + pos;
      const std::uint16_t tag = u16(f);
      const std::uint16_t channels = u16(f + 2);
      const std::uint32_t rate = u32(f + 4);
      const std::uint16_t block_align = u16(f + 12);
      const std::uint16_t bits = u16(f + 14);
      if (channels == 0) return ill("file contains zero channels");
      if (bits == 0) return ill("bits per sample is 0");
      Header h;
      h.channels = channels;
      h.rate = rate;
      switch (tag) {
        case kTagPcm:
        case kTagFloat: {
          if (len != 16 && len != 18 && len != 20) return ill("unexpected fmt chunk size");
          if (tag == kTagFloat && bits != 32) return ill("bits per sample is not 32");
          h.format = tag == kTagFloat ? SampleFormat::Float : SampleFormat::Int;
          h.valid_bits = bits;
          // Rounds up to whole bytes, so 12 bits take 2. Such a width opens, but converter has no
          // function for it.
          h.bytes_per_sample = static_cast<std::uint16_t>((bits + 7) / 8);
          break;
        }
        case kTagExtensible: {
          if (len != 40) return ill("unexpected fmt chunk size");
          if (u16(f + 16) != 22) return ill("unexpected WAVEFORMATEXTENSIBLE size");
          if (bits % 8 != 0) return ill("bits per sample is not a multiple of 8");
          const std::uint16_t valid = u16(f + 18);
          if (valid > bits) return ill("sample bits exceeds size of sample");
          const auto* guid = reinterpret_cast<const std::uint8_t*>(f + 24);
          // The GUID's first two bytes are the format tag, low byte first; the other 14 must equal
          // the shared tail.
          if (std::memcmp(guid + 2, kGuidTail, sizeof kGuidTail) != 0 || guid[1] != 0)
            return std::unexpected("The wave format of the file is not supported.");
          if (guid[0] == kTagPcm)
            h.format = SampleFormat::Int;
          else if (guid[0] == kTagFloat)
            h.format = SampleFormat::Float;
          else
            return std::unexpected("The wave format of the file is not supported.");
          if (h.format == SampleFormat::Float && bits != 32) return ill("bits per sample is not 32");
          // A valid width of 0 counts as not given, and the container's width is taken.
          h.valid_bits = valid == 0 ? bits : valid;
          h.bytes_per_sample = static_cast<std::uint16_t>(bits / 8);
          break;
        }
        default:
          return std::unexpected("The wave format of the file is not supported.");
      }
      // The stored frame size must agree with the derived one: 2 channels of 16 bits need 4.
      // Otherwise samples would step through the data at the wrong places.
      if (static_cast<std::uint32_t>(block_align) != static_cast<std::uint32_t>(h.bytes_per_sample) * channels)
        return ill("inconsistent fmt chunk");
      r.header_ = h;
      have_fmt = true;
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      if (!have_fmt) return ill("missing fmt chunk");
      // Not zero, since zero channels and zero bits were refused with the fmt chunk, so the
      // remainder below is defined.
      const std::uint32_t frame = static_cast<std::uint32_t>(r.header_.bytes_per_sample) * r.header_.channels;
      // Tests the declared length, not the bytes present: a file cut short passes and may end
      // inside a frame.
      if (len % frame != 0) return ill("data chunk length is not a multiple of sample size");
      // A data chunk cut short keeps what is there.
      r.data_ = b.substr(pos, std::min<std::size_t>(len, b.size() - pos));
      r.data_at_ = pos;
      r.declared_ = len;
      return r;
    }
    // Skip any other chunk (and the pad byte of an odd one).
    const std::size_t skip = static_cast<std::size_t>(len) + (len & 1);
    if (b.size() - pos < skip) return short_read;
    pos += skip;
  }
}

namespace {
// Moves bit 23 up to the sign bit and back down with the sign: 0xFFFFFF becomes -1, 0x800000
// becomes -8388608.
std::int32_t sign24(std::uint32_t v) { return static_cast<std::int32_t>(v << 8) >> 8; }
float from_f32(const char* q) { return std::bit_cast<float>(u32(q)); }
// 8-bit samples are unsigned with silence at 128: 0 gives -1.0, 128 gives 0.0 and 255 gives
// 0.9921875.
float from_u8(const char* q) {
  return static_cast<float>(static_cast<int>(static_cast<std::uint8_t>(q[0])) - 128) * 0x1p-7f;
}
// Scaled by the size of the negative end, so -32768 gives exactly -1.0 and 32767 stays just below
// 1.0.
float from_s16(const char* q) { return static_cast<float>(static_cast<std::int16_t>(u16(q))) * 0x1p-15f; }
float from_s24(const char* q) {
  const std::uint32_t v = static_cast<std::uint8_t>(q[0]) | (static_cast<std::uint8_t>(q[1]) << 8) |
                          (static_cast<std::uint32_t>(static_cast<std::uint8_t>(q[2])) << 16);
  return static_cast<float>(sign24(v)) * 0x1p-23f;
}
// 24 bits in a 4-byte container sit in the low three bytes.
float from_s24_in_4(const char* q) { return static_cast<float>(sign24(u32(q) & 0xFFFFFF)) * 0x1p-23f; }
// A float keeps 24 significant bits, so values near the top round: 2147483647 gives 1.0.
float from_s32(const char* q) { return static_cast<float>(static_cast<std::int32_t>(u32(q))) * 0x1p-31f; }
}  // namespace

// Container and valid bits are matched as a pair, since 24 bits are read differently from 3 bytes
// and from 4. A caller has to test for nullptr before calling the result.
Reader::Convert Reader::converter() const {
  const Header& h = header_;
  const std::size_t size = h.bytes_per_sample;
  if (h.format == SampleFormat::Float) return size == 4 && h.valid_bits == 32 ? from_f32 : nullptr;
  if (size == 1 && h.valid_bits == 8) return from_u8;
  if (size == 2 && h.valid_bits == 16) return from_s16;
  if (size == 3 && h.valid_bits == 24) return from_s24;
  if (size == 4 && h.valid_bits == 24) return from_s24_in_4;
  if (size == 4 && h.valid_bits == 32) return from_s32;
  return nullptr;
}

// Bytes that do not fill a last sample are dropped: 7 bytes of 16-bit data give 3 samples. An
// empty result can mean no data or no conversion; converter tells the two apart.
std::vector<float> Reader::samples() const {
  const std::size_t size = header_.bytes_per_sample;
  const std::size_t n = data_.size() / size;  // bounded by the bytes there are
  std::vector<float> out;
  const Convert convert = converter();
  if (convert == nullptr) return out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(convert(data_.data() + i * size));
  return out;
}

// ---- writer ----

namespace {
void put16(std::vector<std::uint8_t>& v, std::uint16_t x) {
  v.push_back(static_cast<std::uint8_t>(x));
  v.push_back(static_cast<std::uint8_t>(x >> 8));
}
void put32(std::vector<std::uint8_t>& v, std::uint32_t x) {
  put16(v, static_cast<std::uint16_t>(x));
  put16(v, static_cast<std::uint16_t>(x >> 16));
}
void put_tag(std::vector<std::uint8_t>& v, const char* t) { v.insert(v.end(), t, t + 4); }
}  // namespace

// The header's own length depends on channels and bits alone, not on data_bytes, so finish can lay
// the final header exactly over the first one.
std::vector<std::uint8_t> Writer::header_bytes(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                               SampleFormat format, std::uint32_t data_bytes) {
  const bool extensible = channels > 2 || bits > 16;
  const std::uint16_t bytes = static_cast<std::uint16_t>(bits / 8);
  std::vector<std::uint8_t> h;
  h.reserve(68);
  put_tag(h, "RIFF");
  // The RIFF size leaves out its own tag and size field: 44 - 8 = 36 and 68 - 8 = 60.
  put32(h, (extensible ? 60u : 36u) + data_bytes);
  put_tag(h, "WAVE");
  put_tag(h, "fmt ");
  put32(h, extensible ? 40 : 16);
  put16(h, extensible ? kTagExtensible : (format == SampleFormat::Float ? kTagFloat : kTagPcm));
  put16(h, channels);
  put32(h, rate);
  // create refuses formats for which this product or the 16-bit frame size below would overflow.
  put32(h, rate * channels * bytes);
  put16(h, static_cast<std::uint16_t>(channels * bytes));
  put16(h, bits);
  if (extensible) {
    put16(h, 22);
    put16(h, bits);
    const unsigned mask_bits = std::min<unsigned>(channels, 18);
    // One low bit for each channel, up to 18: 2 channels give 0x3, 6 give 0x3F.
    put32(h, mask_bits >= 32 ? 0xFFFFFFFFu : ((1u << mask_bits) - 1));
    put16(h, format == SampleFormat::Float ? kTagFloat : kTagPcm);
    h.insert(h.end(), std::begin(kGuidTail), std::end(kGuidTail));
  }
  put_tag(h, "data");
  put32(h, data_bytes);
  return h;
}

// The arguments are checked before the file is opened, so a refused format leaves no temporary
// file. At 32 bits, 16383 channels make a frame of 65532 bytes and pass that bound; 16384 make
// 65536 and do not.
std::expected<Writer, std::string> Writer::create(const std::filesystem::path& path, std::uint16_t channels,
                                                  std::uint32_t rate, std::uint16_t bits, SampleFormat format) {
  if (channels == 0) return std::unexpected("a WAV file needs at least one channel");
  if (rate == 0) return std::unexpected("a WAV file needs a sample rate above 0 Hz");
  if (format == SampleFormat::Float ? bits != 32 : (bits != 8 && bits != 16 && bits != 24 && bits != 32))
    return std::unexpected("unsupported WAV sample width");
  // The header holds the bytes of one frame in 16 bits and of one second in 32.
  if (std::uint32_t{channels} * (bits / 8) > 0xFFFFu || std::uint64_t{rate} * channels * (bits / 8) > 0xFFFFFFFFull)
    return std::unexpected(fmt::format("a WAV file cannot hold {} channels at {} Hz", channels, rate));
  auto file = orvane_core::PartFile::open(path);
  if (!file) return std::unexpected(orvane_core::os_error_text(file.error()));
  Writer w;
  w.file_ = std::move(*file);
  w.channels_ = channels;
  w.bits_ = bits;
  w.rate_ = rate;
  w.format_ = format;
  // A header with a data size of 0 keeps the place at the start. data_bytes_ does not count it.
  w.buffer_ = header_bytes(channels, rate, bits, format, 0);
  return w;
}

Writer::Writer(Writer&& o) noexcept = default;
Writer& Writer::operator=(Writer&& o) noexcept = default;
// Never finished: the PartFile takes the temporary file away.
Writer::~Writer() = default;

// To be called before finish, which empties the file_ that a flush dereferences.
void Writer::write(float x) {
  if (format_ == SampleFormat::Float) {
    put32(buffer_, std::bit_cast<std::uint32_t>(x));
  } else {
    // The same scale serves both signs: 16 bits run from -32767 to 32767, and 0.5 becomes 16384
    // (16383.5 rounded away from zero). A double is needed because a float cannot hold 2147483647.
    const double full = std::ldexp(1.0, bits_ - 1) - 1.0;
    // clamp lets NaN through, and converting NaN to an integer is undefined, so it becomes silence
    // first. Infinities end at full scale.
    const double v = std::isnan(x) ? 0.0 : std::round(std::clamp(static_cast<double>(x), -1.0, 1.0) * full);
    const auto s = static_cast<std::int32_t>(v);
    // 8-bit samples are stored unsigned, -127..127 as 1..255; wider ones are signed, low byte
    // first.
    if (bits_ == 8)
      buffer_.push_back(static_cast<std::uint8_t>(s + 128));
    else
      for (int b = 0; b < bits_ / 8; ++b)
        buffer_.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(s) >> (8 * b)));
  }
  data_bytes_ += bits_ / 8;
  // Once error_ is set no further flush is tried, so finish reports the first failure.
  if (buffer_.size() >= (1u << 16) && error_.empty()) {
    if (auto r = flush_buffer(); !r) error_ = r.error();
  }
}

std::expected<void, std::string> Writer::flush_buffer() {
  const auto r = file_->write({reinterpret_cast<const char*>(buffer_.data()), buffer_.size()});
  if (!r) return std::unexpected(orvane_core::os_error_text(r.error()));
  buffer_.clear();
  return {};
}

std::expected<void, std::string> Writer::finish() {
  if (!file_) return std::unexpected("the WAV file was already finished");
  // In a short file the zero-size header is still in buffer_, so this flush must precede the final
  // header.
  if (error_.empty())
    if (auto r = flush_buffer(); !r) error_ = r.error();
  // The RIFF size adds up to 60 bytes to the data and must still fit 32 bits, which leaves
  // 4294967235 bytes for the data.
  if (error_.empty() && data_bytes_ > 0xFFFFFFFFull - 60) error_ = "the audio is too long for a WAV file";
  if (error_.empty()) {
    const auto head = header_bytes(channels_, rate_, bits_, format_, static_cast<std::uint32_t>(data_bytes_));
    if (auto r = file_->write_at(0, {reinterpret_cast<const char*>(head.data()), head.size()}); !r)
      error_ = orvane_core::os_error_text(r.error());
  }
  if (error_.empty())
    if (auto r = file_->commit(); !r) error_ = orvane_core::os_error_text(r.error());
  file_.reset();  // an unfinished temporary file goes with it
  if (!error_.empty()) return std::unexpected(error_);
  return {};
}

}  // namespace orvane::files::wav
