// vantor: protects a file of up to 65,535 bytes as a stream of channel words
// of eight base-9 digits (an outer Reed-Solomon code over GF(307) across
// blocks of 306 symbols, an inner RS(8,4) code over GF(9) in every word),
// and gets the file back from a damaged stream.
//
// The whole public interface is this header. Streams are bytes: every
// channel word is 4 bytes, least significant first, as the `vantor` program
// writes them to vtr_out.sym. The functions keep no state between calls and
// may be called from several threads at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

// What the shared library exports: the functions below and nothing else.
#if defined(__GNUC__)
#define VANTOR_API __attribute__((visibility("default")))
#else
#define VANTOR_API
#endif

namespace vantor {

// The largest file a stream can hold, and the most bytes of its name that
// are stored (a longer name is cut).
inline constexpr std::size_t max_file_size = 65535;
inline constexpr std::size_t max_stored_name = 80;

// A redundancy level: how many of the 306 symbols of every block are parity.
class level {
public:
    // The level a redundancy argument names: 10, 20, 40 or 70 (32, 64, 128
    // or 214 parity symbols); nullopt for any other number.
    [[nodiscard]] static constexpr std::optional<level> from_argument(int argument) noexcept
    {
        for (int i = 0; i < 4; ++i)
            if (arguments[i] == argument)
                return level(i);
        return std::nullopt;
    }

    // The four levels, from the least parity to the most.
    [[nodiscard]] static constexpr std::array<level, 4> all() noexcept
    {
        return {level(0), level(1), level(2), level(3)};
    }

    [[nodiscard]] constexpr int argument() const noexcept { return arguments[index_]; }
    [[nodiscard]] constexpr int parity_symbols() const noexcept { return parity[index_]; }
    [[nodiscard]] constexpr int data_symbols() const noexcept { return 306 - parity[index_]; }
    // 0 to 3, the level's number inside the stream.
    [[nodiscard]] constexpr int index() const noexcept { return index_; }

    friend constexpr bool operator==(level, level) noexcept = default;

private:
    static constexpr int arguments[4] = {10, 20, 40, 70};
    static constexpr int parity[4] = {32, 64, 128, 214};
    constexpr explicit level(int index) noexcept : index_(index) {}
    int index_;
};

// The size in bytes of the stream of a file of `file_size` bytes whose name
// is `name_length` bytes long (only the first 80 count), at `lvl`. Requires
// file_size <= max_file_size.
[[nodiscard]] VANTOR_API std::size_t stream_size(std::size_t file_size, std::size_t name_length, level lvl) noexcept;

enum class encode_status {
    ok,
    file_too_large,   // more than max_file_size bytes; nothing written
    buffer_too_small, // out holds less than stream_size(); out holds the stream's beginning
};

struct encode_result {
    encode_status status;
    std::size_t size; // bytes written to out
};

// Encodes `file`, stored under `name` (its first 80 bytes), at `lvl` into
// `out`, byte for byte the stream the vantor program writes. Never writes
// past out's end, never allocates, never throws.
[[nodiscard]] VANTOR_API encode_result encode(std::span<const std::uint8_t> file, std::string_view name, level lvl,
                                              std::span<std::uint8_t> out) noexcept;

// The same into a vector of exactly stream_size() bytes. Throws
// std::length_error when file holds more than max_file_size bytes, and
// std::bad_alloc when memory runs out.
[[nodiscard]] VANTOR_API std::vector<std::uint8_t> encode(std::span<const std::uint8_t> file, std::string_view name,
                                                          level lvl);

// How a word that the inner code cannot settle is read: `soft` takes the
// nearest symbol when it is likely enough and retries a failing block with
// its least reliable symbols erased, then by list decoding on how likely
// each word makes every symbol; `strict` makes every such word an
// erasure and gives each block one try.
enum class inner_decision { soft, strict };

struct decode_options {
    // When some data cannot be recovered, still return the file, the lost
    // bytes as zeros, and the lost byte ranges.
    bool salvage = false;
    inner_decision inner = inner_decision::soft;
    // Threads on which the blocks of a damaged stream are decoded, 0 for one
    // for each processor the process may run on (its CPU affinity); a clean
    // stream is read on the caller's alone. The result is the same for any
    // number.
    unsigned jobs = 1;
    // A check of a candidate file, true when its bytes are the file (a
    // comparison with a known SHA-256, say). When the only blocks lost are
    // ambiguous (their words fit more than one block), the files that their
    // alternatives give are put to it, likeliest first, at most
    // max_checked_candidates of them; the first it accepts is the file, and
    // ok() holds. Called on the caller's thread; it must not throw.
    std::function<bool(std::span<const std::uint8_t>)> check = {};
};

// The most candidate files a decoding puts to decode_options::check.
inline constexpr std::size_t max_checked_candidates = 4096;

enum class decode_status {
    ok,        // the file was recovered exactly
    no_stream, // no leader and no frame sequence, or no level could be established
    damaged,   // damage beyond repair, or a stream that does not add up
};

enum class problem_severity {
    note,    // repaired or harmless
    warning, // the file is still exact
    error,   // data is lost or the stream cannot be trusted
};

struct problem {
    problem_severity severity;
    std::optional<std::int64_t> word; // the word offset in the stream where it was seen
    std::string text;
};

enum class block_outcome {
    clean,         // no symbol needed correcting
    corrected,     // corrected within the code's bound
    uncorrectable, // beyond repair
    missing,       // no words for it in the stream
    ambiguous,     // its words fit more than one block, and nothing tells which (see alternatives)
};

// One block an ambiguous block's words could be.
struct block_alternative {
    // Positions this block is turned by against the block as decoded: its
    // position p holds the decoded block's p + turn. A turn by one is what a
    // word lost at one end of the block and one inserted at the other make
    // of it.
    int turn;
    // How many times likelier the likeliest alternative's explanation of
    // the words is than this one's (1 for the likeliest); empty when the
    // two were weighed by their digit distances only.
    std::optional<double> likelihood_ratio;
};

struct block_report {
    block_outcome outcome;
    std::optional<std::int64_t> word; // its first word in the stream; none when missing
    int words;                        // words between its frame sequences (306 unless slipped or cut)
    int digits_corrected;             // digits the inner code changed
    int words_erased;                 // words the inner code could not settle
    int errors;                       // symbols the outer code corrected at positions not erased
    int erasures;                     // erased positions the outer code filled
    int words_lost;                   // words lost inside the block, repaired
    int words_inserted;               // words inserted inside the block, repaired
    // Of an ambiguous block, or of one that the check settled, the blocks
    // its words could be, likeliest first.
    std::vector<block_alternative> alternatives;
};

struct byte_range {
    std::uint32_t first;
    std::uint32_t last; // inclusive
};

struct decode_result {
    decode_status status = decode_status::no_stream;
    [[nodiscard]] bool ok() const noexcept { return status == decode_status::ok; }

    // What the stream says of itself; empty where it could not be read.
    std::optional<vantor::level> level;
    std::optional<std::string> name; // the stored name's bytes, as stored
    std::optional<std::uint32_t> file_size;
    std::optional<int> blocks_expected;
    int blocks_found = 0;
    bool trailer_found = false;
    std::int64_t words_read = 0;
    std::optional<std::int64_t> leader_word;

    // The file: exact when ok(); with salvage, what could be saved of a
    // damaged stream (lost bytes as zeros); otherwise empty.
    std::vector<std::uint8_t> data;
    bool has_data = false;
    std::vector<byte_range> lost;

    // What the damage cost.
    std::int64_t digits_corrected = 0;
    std::int64_t words_erased = 0;
    std::int64_t symbols_corrected = 0;
    std::int64_t erasures_filled = 0;
    int slips_repaired = 0; // words lost or inserted, repaired
    int blocks_lost = 0;
    int blocks_ambiguous = 0;      // of the blocks lost, those that are ambiguous
    std::size_t checks_made = 0;   // candidate files put to decode_options::check
    bool settled_by_check = false; // ok() because the check chose among ambiguous blocks' alternatives
    // The block (from 1) with the least margin: the first lost one if any.
    std::optional<int> worst_block;
    bool worst_block_lost = false;
    // The share (0 to 1) of the worst block's correction capacity used,
    // (2 errors + erasures) / parity; 0 when it was lost.
    double worst_margin = 0;

    std::vector<block_report> blocks; // one a block expected, when the file header was read
    std::vector<problem> problems;
    std::size_t problems_dropped = 0; // problems beyond those listed
};

// Decodes a stream held in memory. Never returns a wrong file as ok();
// throws only std::bad_alloc.
[[nodiscard]] VANTOR_API decode_result decode(std::span<const std::uint8_t> stream, const decode_options &options = {});

} // namespace vantor
