/*
 * Writes a WAV file whose length is not known until the end. tap_start writes a header with a data
 * size of 0 and hands the open file and the ring's consumer end to a thread running run, which
 * owns both from then on and closes the file. That thread appends samples and has update_sizes go
 * back to patch the header's two size fields about once a second and once more before closing.
 */
#include "player/tap.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <system_error>

#include "base/convert.hpp"
#include "base/files.hpp"
#include "base/panic.hpp"
#include "base/thread_name.hpp"

namespace orvane::player {

namespace {

void put16(std::string& s, std::uint16_t v) {
  s.push_back(static_cast<char>(v & 0xFF));
  s.push_back(static_cast<char>(v >> 8));
}
void put32(std::string& s, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// The data bytes the u32 sizes can hold in whole frames: the RIFF size is
// data + 60, so data stops 60 bytes short of 4 GiB, rounded down to 8.
constexpr std::uint32_t kMostData = (0xFFFFFFFFu - 60u) / 8u * 8u;

// Patches the RIFF size at byte 4 and the data size at byte 64 of the 68-byte header, then returns
// to the old position so that the next sample is appended. If that position cannot be read, it
// leaves before any seek and the sizes stay as last written.
void update_sizes(std::FILE* file, std::uint32_t data) {
  std::string riff, size;
  put32(riff, data + 60);
  put32(size, data);
  if (std::fflush(file) != 0) return;
  const long at = std::ftell(file);
  if (at < 0) return;
  if (std::fseek(file, 4, SEEK_SET) == 0) (void)std::fwrite(riff.data(), 1, 4, file);
  if (std::fseek(file, 64, SEEK_SET) == 0) (void)std::fwrite(size.data(), 1, 4, file);
  (void)std::fflush(file);
  (void)std::fseek(file, at, SEEK_SET);
}

void run(std::stop_token, std::FILE* file, RingConsumer<float> consumer, std::shared_ptr<std::atomic<bool>> stop) {
  orvane_core::name_this_thread("orvane tap");
  std::uint32_t data = 0;
  bool full = false;
  auto last = std::chrono::steady_clock::now();
  for (;;) {
    const std::size_t n = consumer.available();
    for (const auto run_ : consumer.peek(n)) {
      for (const float x : run_) {
        // The largest data size is 4,294,967,232: the sample that reaches it is still written and
        // the next one stops here. Adding 60 to it still fits a u32.
        if (data + 4 > kMostData) {
          if (!full) std::fprintf(stderr, "the tap is full at 4 GiB; it stops here\n");
          full = true;
          break;
        }
        char bytes[4];
        std::memcpy(bytes, &x, 4);
        if (std::fwrite(bytes, 1, 4, file) == 4) data += 4;
      }
    }
    // Released even when the file is full, so the producer keeps finding room.
    consumer.release(n);
    if (n == 0) {
      if (stop->load(std::memory_order_relaxed)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (std::chrono::steady_clock::now() - last >= std::chrono::seconds(1)) {
      update_sizes(file, data);
      last = std::chrono::steady_clock::now();
    }
  }
  update_sizes(file, data);
  (void)std::fclose(file);
}

}  // namespace

std::string tap_header(double rate, std::uint32_t data_bytes) {
  const auto r = orvane_core::saturating_cast<std::uint32_t>(rate);
  std::string h = "RIFF";
  put32(h, data_bytes + 60);
  h += "WAVEfmt ";
  put32(h, 40);
  put16(h, 0xFFFE);
  put16(h, 2);
  put32(h, r);
  put32(h, r * 8);
  put16(h, 8);
  put16(h, 32);
  put16(h, 22);
  put16(h, 32);
  put32(h, 3);
  static constexpr unsigned char kFloat[16] = {0x03, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                               0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
  h.append(reinterpret_cast<const char*>(kFloat), 16);
  h += "data";
  put32(h, data_bytes);
  return h;
}

Tap::Tap(std::FILE* file, RingConsumer<float> consumer, std::shared_ptr<std::atomic<bool>> stop) {
  try {
    thread_ = std::jthread(run, file, std::move(consumer), std::move(stop));
  } catch (const std::exception& e) {
    orvane_core::panic(std::string("the tap's thread could not be started: ") + e.what());
  }
}

// The join waits for run, which watches the shared stop flag and not its stop_token, so that flag
// must be set before a running tap is destroyed.
Tap::~Tap() = default;

std::optional<TapSetup> tap_start(const std::string& path, double rate, std::shared_ptr<std::atomic<bool>> stop) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  int err = file ? 0 : errno;
  if (file) std::setvbuf(file, nullptr, _IOFBF, 8192);
  const std::string header = tap_header(rate, 0);
  if (file && std::fwrite(header.data(), 1, header.size(), file) != header.size()) {
    err = errno;
    std::fclose(file);
    file = nullptr;
  }
  if (!file) {
    std::fprintf(stderr, "the tap %s: %s\n", path.c_str(),
                 orvane_core::os_error_text(std::error_code(err, std::generic_category())).c_str());
    return std::nullopt;
  }
  // Four seconds of stereo: at 48,000 Hz, 2 x 192,000 = 384,000 floats.
  auto [producer, consumer] = make_ring<float>(2 * orvane_core::saturating_cast<std::size_t>(4.0 * rate));
  return TapSetup{std::move(producer), Tap(file, std::move(consumer), std::move(stop))};
}

}  // namespace orvane::player
