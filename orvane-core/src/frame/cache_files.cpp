/*
 * Keeps computed results on disk and hands them back instead of computing them again. kept_runs
 * (vectors of floats) and kept_bytes (a raw payload) go the same way: the key and the running
 * program's size and time hash to a file name, the file is read and checked, and on a miss the
 * caller's make runs and its result is stored. An entry is the full key, a newline, the payload
 * and a hash of what precedes it; the stored key tells apart two keys whose names hash alike. A
 * path, read or write that fails costs only a recomputation.
 */
#include "frame/cache_files.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <system_error>

#include "base/files.hpp"

namespace orvane_core::kept {
namespace {

// Numbers and samples are copied as raw memory, and siphash13 reads its words the same way, so
// both the file layout and the hash values rest on this.
static_assert(std::endian::native == std::endian::little, "kept files are written in the machine's byte order");

// b must be 1 to 63, since shifting a 64-bit value by 64 is undefined; the rounds use 13 to 32.
constexpr std::uint64_t rotl(std::uint64_t x, int b) noexcept { return (x << b) | (x >> (64 - b)); }

// The four words of a running SipHash. word() takes in eight bytes with a single round; the
// finishing rounds are left to siphash13.
struct SipState {
  std::uint64_t v0 = 0x736f6d6570736575ULL;
  std::uint64_t v1 = 0x646f72616e646f6dULL;
  std::uint64_t v2 = 0x6c7967656e657261ULL;
  std::uint64_t v3 = 0x7465646279746573ULL;

  void round() noexcept {
    v0 += v1;
    v1 = rotl(v1, 13);
    v1 ^= v0;
    v0 = rotl(v0, 32);
    v2 += v3;
    v3 = rotl(v3, 16);
    v3 ^= v2;
    v0 += v3;
    v3 = rotl(v3, 21);
    v3 ^= v0;
    v2 += v1;
    v1 = rotl(v1, 17);
    v1 ^= v2;
    v2 = rotl(v2, 32);
  }
  void word(std::uint64_t m) noexcept {
    v3 ^= m;
    round();
    v0 ^= m;
  }
};

void put_u64(std::string& out, std::uint64_t v) {
  char b[8];
  std::memcpy(b, &v, 8);
  out.append(b, 8);
}

// Copies instead of casting because p may be unaligned: in an entry the numbers follow a key of
// arbitrary length. Eight bytes must be readable at p.
std::uint64_t get_u64(const char* p) noexcept {
  std::uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}

// Size and last-write time (100-ns intervals since 1601) of the program file.
std::optional<std::pair<std::uint64_t, std::uint64_t>> program_facts() {
  struct stat st {};
  if (::stat("/proc/self/exe", &st) != 0) return std::nullopt;
  constexpr std::uint64_t kUnixFrom1601 = 116444736000000000ULL;  // 1970 - 1601 in 100 ns
  // One second and 250 ns after the Unix epoch gives 10000000 + 2 + kUnixFrom1601; the rest below
  // 100 ns is dropped.
  const auto ticks = static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 10000000ULL +
                     static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 100 + kUnixFrom1601;
  return std::pair{static_cast<std::uint64_t>(st.st_size), ticks};
}

std::string full_key_of(std::string_view kind, std::string_view key) {
  std::string full(kind);
  full += '|';
  full += key;
  return full;
}

// Leaves at most kKeepFiles entries in the folder, deleting the oldest (ties
// by path). A folder that can't be listed is left alone.
void prune(const std::filesystem::path& dir) {
  std::error_code ec;
  std::filesystem::directory_iterator it(dir, ec);
  if (ec) return;
  std::vector<std::pair<std::filesystem::file_time_type, std::filesystem::path>> entries;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code tec;
    const auto t = it->last_write_time(tec);
    // An entry whose time can't be read is neither counted nor deleted.
    if (!tec) entries.emplace_back(t, it->path());
  }
  if (entries.size() <= kKeepFiles) return;
  std::sort(entries.begin(), entries.end());
  const std::size_t drop = entries.size() - kKeepFiles;
  for (std::size_t i = 0; i < drop; ++i) {
    std::error_code rec;
    std::filesystem::remove(entries[i].second, rec);
  }
}

}  // namespace

std::uint64_t siphash13(std::string_view bytes) noexcept {
  SipState s;  // keys 0: the initial words are the constants themselves
  const std::size_t n = bytes.size();
  const char* p = bytes.data();
  std::size_t i = 0;
  for (; i + 8 <= n; i += 8) s.word(get_u64(p + i));
  // The last word carries the length's low byte on top and the 0 to 7 leftover bytes below it, so
  // inputs that differ only in trailing zero bytes still feed in different words. For 11 bytes,
  // one full word goes in first, then bytes 8 to 10 with 11 in the top byte.
  std::uint64_t last = static_cast<std::uint64_t>(n) << 56;
  for (std::size_t j = 0; i + j < n; ++j)
    last |= static_cast<std::uint64_t>(static_cast<unsigned char>(p[i + j])) << (8 * j);
  s.word(last);
  s.v2 ^= 0xff;
  s.round();
  s.round();
  s.round();
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

// The program's size and time are hashed with the key, so a rebuilt program looks under new names
// and the old entries stay until prune drops them. The name is always 16 hex digits, highest
// first, plus the suffix.
std::string kept_name(std::string_view key, std::uint64_t program_size, std::uint64_t program_time) {
  std::string bytes(key);
  bytes += '\xff';
  put_u64(bytes, program_size);
  put_u64(bytes, program_time);
  bytes += "1.0.0";
  bytes += '\xff';
  static constexpr char kHex[] = "0123456789abcdef";
  const std::uint64_t h = siphash13(bytes);
  std::string name(16, '0');
  for (int d = 0; d < 16; ++d) name[static_cast<std::size_t>(d)] = kHex[(h >> (60 - 4 * d)) & 0xf];
  return name + ".levels";
}

std::optional<std::filesystem::path> kept_file(std::string_view key) {
  const auto facts = program_facts();
  if (!facts) return std::nullopt;
  const auto base = cache_dir();
  if (base.empty()) return std::nullopt;
  return base / "orvane-dynamics" / kept_name(key, facts->first, facts->second);
}

std::string program_stem() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return {};
  return exe.stem().string();
}

// Takes the file name from kept_file but swaps the folder: kind "a b" in a program with stem
// "prog" gives "orvane-a-b-prog". As prune works on one folder, each kind and program stem has its
// own allowance of files.
std::optional<std::filesystem::path> kept_runs_path(std::string_view kind, std::string_view key) {
  const auto file = kept_file(full_key_of(kind, key));
  if (!file) return std::nullopt;
  // Beside the dynamics folder: same file name, a folder of the kind's own.
  const auto above = file->parent_path().parent_path();
  if (above.empty()) return file;
  std::string folder = "orvane-" + std::string(kind);
  std::replace(folder.begin(), folder.end(), ' ', '-');
  folder += '-' + program_stem();
  return above / folder / file->filename();
}

// The full key must hold no newline, because decode_runs takes the first one as the key's end.
std::string encode_runs(std::string_view full_key, const Runs& runs) {
  std::size_t total = full_key.size() + 1 + 8 + 8;
  for (const auto& r : runs) total += 8 + 4 * r.size();
  std::string out;
  out.reserve(total);
  out += full_key;
  out += '\n';
  put_u64(out, runs.size());
  for (const auto& r : runs) {
    put_u64(out, r.size());
    if (!r.empty()) out.append(reinterpret_cast<const char*>(r.data()), 4 * r.size());
  }
  // The hash is computed before put_u64 appends, so it covers everything but itself.
  put_u64(out, siphash13(out));
  return out;
}

// The size encode_runs reaches for `runs` runs of `most_samples` each: a 10-byte key with 2 runs
// of 100 gives 10 + 1 + 8 + 2 * 408 + 8 = 843. Where the sum would overflow it returns the largest
// 64-bit value instead of wrapping to a small one.
std::uint64_t runs_file_bytes(std::string_view full_key, std::uint64_t runs, std::uint64_t most_samples) {
  const std::uint64_t most = ~std::uint64_t{0};
  const std::uint64_t per_run = most_samples > (most - 8) / 4 ? most : 8 + 4 * most_samples;
  if (runs != 0 && per_run > (most - full_key.size() - 17) / runs) return most;
  return full_key.size() + 1 + 8 + runs * per_run + 8;
}

std::optional<Runs> decode_runs(std::string_view full_key, std::string_view file) {
  // The checksum first: damage anywhere (a flipped sample byte) fails here.
  if (file.size() < 8) return std::nullopt;
  const std::string_view bytes = file.substr(0, file.size() - 8);
  if (get_u64(file.data() + bytes.size()) != siphash13(bytes)) return std::nullopt;
  const auto nl = bytes.find('\n');
  if (nl == std::string_view::npos || bytes.substr(0, nl) != full_key) return std::nullopt;
  std::size_t at = nl + 1;
  auto left = [&] { return bytes.size() - at; };
  if (left() < 8) return std::nullopt;
  // The count is not used to reserve memory; each turn needs 8 more bytes of input, so an
  // oversized count ends in nullopt.
  const std::uint64_t count = get_u64(bytes.data() + at);
  at += 8;
  Runs runs;
  for (std::uint64_t i = 0; i < count; ++i) {
    if (left() < 8) return std::nullopt;
    const std::uint64_t len = get_u64(bytes.data() + at);
    at += 8;
    // Checked before the vector is sized, so a false length can't ask for more memory than the
    // file has bytes. Dividing what is left avoids an overflow in 4 * len.
    if (len > (std::uint64_t{1} << 62) - 1 || left() / 4 < len) return std::nullopt;
    std::vector<float> run(static_cast<std::size_t>(len));
    if (!run.empty()) std::memcpy(run.data(), bytes.data() + at, 4 * run.size());
    at += 4 * run.size();
    // A cache is outside data: a planted or damaged file must not feed NaNs
    // or infinities into a room.
    if (!std::all_of(run.begin(), run.end(), [](float v) { return std::isfinite(v); })) return std::nullopt;
    runs.push_back(std::move(run));
  }
  // Bytes left over after the last run also make the entry invalid.
  if (left() != 0) return std::nullopt;
  return runs;
}

// An entry that `accept` refuses is treated as missing and written anew. `accept` may be empty,
// and it is not asked about what make() returns.
Runs kept_runs(std::string_view kind, std::string_view key, const std::function<Runs()>& make,
               const std::function<bool(const Runs&)>& accept, std::uint64_t most_bytes) {
  const auto path = kept_runs_path(kind, key);
  if (!path) return make();
  const std::string full_key = full_key_of(kind, key);
  // Only a regular file of a size the runs can have is read at all; a link
  // is never followed (a planted one to /dev/zero or to a FIFO is no entry).
  if (auto bytes = read_cache_entry(*path, most_bytes)) {
    if (auto runs = decode_runs(full_key, *bytes); runs && (!accept || accept(*runs))) return std::move(*runs);
  }
  Runs runs = make();
  const auto dir = path->parent_path();
  (void)make_dirs(dir);
  // Pruning comes before the write, so the new entry can't be among those dropped.
  prune(dir);
  // Whatever lies under the name is replaced, never followed.
  (void)write_atomically(*path, encode_runs(full_key, runs), Links::Replace);
  return runs;
}

// `use` can run twice: if it refuses the stored payload, it is called again on the fresh one, and
// that answer is returned. It must therefore cope with a first call that failed.
bool kept_bytes(std::string_view kind, std::string_view key, const std::function<std::string()>& make,
                const std::function<bool(std::string_view)>& use, std::uint64_t most_bytes) {
  const auto path = kept_runs_path(kind, key);
  const std::string full_key = full_key_of(kind, key);
  if (path) {
    // The 9 is the newline and the 8-byte hash, which keeps the subtraction and the look at
    // bytes[full_key.size()] in range.
    if (auto file = read_cache_entry(*path, most_bytes); file && file->size() >= full_key.size() + 9) {
      const std::string_view bytes = std::string_view(*file).substr(0, file->size() - 8);
      if (get_u64(file->data() + bytes.size()) == siphash13(bytes) && bytes.starts_with(full_key) &&
          bytes[full_key.size()] == '\n' && use(bytes.substr(full_key.size() + 1)))
        return true;
    }
  }
  const std::string made = make();
  // An empty result is not stored, though `use` still receives it.
  if (path && !made.empty()) {
    std::string file;
    file.reserve(full_key.size() + 1 + made.size() + 8);
    file += full_key;
    file += '\n';
    file += made;
    put_u64(file, siphash13(file));
    const auto dir = path->parent_path();
    (void)make_dirs(dir);
    prune(dir);
    // Whatever lies under the name is replaced, never followed.
    (void)write_atomically(*path, file, Links::Replace);
  }
  return use(made);
}

}  // namespace orvane_core::kept
