#pragma once
// WAV files: a reader that parses a whole file held in memory, and a writer.
//
// The reader accepts integer PCM and IEEE float, plain or in the extensible
// form; its refusals are sentences of the form "Ill-formed WAVE file: ...",
// "The wave format of the file is not supported." or "Failed to read enough
// bytes.". Reservations are bounded by what the bytes can hold, so a forged
// header cannot ask for more memory than the file has.
//
// The writer writes the plain 44-byte PCM header for one or two channels of
// up to 16 bits, and the 68-byte extensible header otherwise (every 24-bit
// and 32-bit float file). It writes through the engine's PartFile (the
// temporary "<path>.<pid>.part", forced to the disk and renamed over the path
// when finished), so a failed write never leaves half a file under the final
// name.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/files.hpp"

namespace orvane::files::wav {

enum class SampleFormat { Int, Float };

struct Header {
  std::uint16_t channels = 0;
  std::uint32_t rate = 0;
  SampleFormat format = SampleFormat::Int;
  std::uint16_t valid_bits = 0;        // bits of each sample that carry sound
  std::uint16_t bytes_per_sample = 0;  // the container
};

class Reader {
 public:
  // Parses the header and the chunks up to the data chunk.
  static std::expected<Reader, std::string> open(std::string_view bytes);

  const Header& header() const { return header_; }
  // Samples in the data chunk as the header counts them (whole or not), of
  // those among the bytes given.
  std::size_t sample_count() const { return data_.size() / header_.bytes_per_sample; }
  // Where the data chunk's samples begin, and how many bytes its header says
  // it holds (the file may hold fewer): enough to read the samples from the
  // file itself when only the file's first bytes were given to open.
  std::size_t data_offset() const { return data_at_; }
  std::uint32_t declared_data_bytes() const { return declared_; }

  // The conversion of one stored sample to full scale +-1.0 for the header's
  // layout; none for a layout this reader does not convert.
  using Convert = float (*)(const char*);
  Convert converter() const;

  // Every sample of the data chunk in file order, scaled to full scale +-1.0,
  // stopping quietly at the first one that cannot be read (the data ends early,
  // or a layout this reader does not convert: then there are none).
  std::vector<float> samples() const;

 private:
  Header header_;
  std::string_view data_;
  std::size_t data_at_ = 0;
  std::uint32_t declared_ = 0;
};

class Writer {
 public:
  static std::expected<Writer, std::string> create(const std::filesystem::path& path, std::uint16_t channels,
                                                   std::uint32_t rate, std::uint16_t bits, SampleFormat format);
  Writer(Writer&&) noexcept;
  Writer& operator=(Writer&&) noexcept;
  ~Writer();

  // One sample; frames are written interleaved. Float: as f32. Int: the value
  // clamped to +-1 and scaled to the bit depth.
  void write(float sample);
  // Fills in the header sizes, flushes, and moves the file to its name.
  std::expected<void, std::string> finish();

  // The header bytes this writer puts in front of the data.
  static std::vector<std::uint8_t> header_bytes(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
                                                SampleFormat format, std::uint32_t data_bytes);

 private:
  Writer() = default;
  std::expected<void, std::string> flush_buffer();
  std::optional<orvane_core::PartFile> file_;  // until finished
  std::uint16_t channels_ = 0, bits_ = 0;
  std::uint32_t rate_ = 0;
  SampleFormat format_ = SampleFormat::Float;
  std::uint64_t data_bytes_ = 0;
  std::vector<std::uint8_t> buffer_;
  std::string error_;
};

}  // namespace orvane::files::wav
