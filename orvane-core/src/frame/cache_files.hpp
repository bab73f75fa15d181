#pragma once
// Kept cache files: costly results (the measured velocity-to-level tables,
// the room responses) kept between runs in the per-user cache folder.
//
// A kept file's name hashes its key text together with the program file's
// size and time, so another build of the program never reads what an older
// one wrote: old files are simply no longer found. What is read back is
// checked whole (key line, lengths, finite samples) and made again when wrong;
// no failure of the file system ever reaches a caller.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvane_core::kept {

// SipHash-1-3 with both keys 0.
std::uint64_t siphash13(std::string_view bytes) noexcept;

// The file name for a key text and the program file's size and last-write
// time (100-ns intervals since 1601-01-01): 16 lower-case hex digits and
// ".levels".
std::string kept_name(std::string_view key, std::uint64_t program_size, std::uint64_t program_time);

// The path of the kept file of a key text, in the folder "orvane-dynamics" of
// the cache folder; none when the program file or its metadata can't be read
// (or there is no cache folder). Creates nothing.
std::optional<std::filesystem::path> kept_file(std::string_view key);

// The program file's name without its extension; empty when unknown.
std::string program_stem();

// At most this many files stay in a kept-runs folder before a new one is
// written.
inline constexpr std::size_t kKeepFiles = 39;

using Runs = std::vector<std::vector<float>>;

// Lists of f32 samples kept under kind and key text: from the file when a
// valid one exists, else made by `make`, stored (after pruning the folder to
// kKeepFiles) and returned. The file is read only when it is a regular file
// (never through a link) of at most `most_bytes`, the largest the caller's
// runs can make it. `accept` may refuse a well-formed file's runs (a count or
// length the caller's key can't have), which then counts as damaged. The
// folder is "orvane-<kind with spaces as dashes>-<program stem>" beside the
// dynamics folder.
Runs kept_runs(std::string_view kind, std::string_view key, const std::function<Runs()>& make,
               const std::function<bool(const Runs&)>& accept = {}, std::uint64_t most_bytes = ~std::uint64_t{0});

// Where kept_runs keeps the file of kind and key; none without a kept file.
std::optional<std::filesystem::path> kept_runs_path(std::string_view kind, std::string_view key);

// The file contents kept_runs writes for a full key text ("kind|key"): the
// layout of the room cache (key line, newline, run count, each run's length and
// samples), then a trailer of 8 bytes, the SipHash-1-3 of all the bytes
// before it, so that damage anywhere, a single flipped bit of a sample
// included, is found.
std::string encode_runs(std::string_view full_key, const Runs& runs);
// The runs of a file's contents, or none when the file is not valid for the
// full key text (checksum, another key, short, extra bytes, non-finite samples).
std::optional<Runs> decode_runs(std::string_view full_key, std::string_view bytes);

// The size of the file encode_runs makes for `runs` runs of at most
// `most_samples` samples each.
std::uint64_t runs_file_bytes(std::string_view full_key, std::uint64_t runs, std::uint64_t most_samples);

// A parsed form kept as bytes under kind and key text, in kept_runs' folder
// for the kind and with its checks: the file is the full key text ("kind|key"),
// a newline, the bytes and the SipHash-1-3 trailer of everything before it,
// read only when it is a regular file of at most `most_bytes`. `use` takes a
// file's bytes and answers whether their shape is sound (having taken what it
// needs from them); bytes it refuses count as damage. Without a sound file,
// `make` makes the bytes, which are stored (the folder pruned to kKeepFiles
// first; no bytes, nothing stored) and handed to `use`. What `use` last answered is returned.
bool kept_bytes(std::string_view kind, std::string_view key, const std::function<std::string()>& make,
                const std::function<bool(std::string_view)>& use, std::uint64_t most_bytes);

}  // namespace orvane_core::kept
