// The public interface over the codec: the in-memory encoder and the
// stream reader, with results that own their data.
#include <vantor/vantor.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>

#include "driver/driver.h"
#include "pool/parallel.h"
#include "reader/reader.h"
#include "stream/stream.h"

namespace vantor {

namespace {

// The public header states these limits itself, apart from the codec's own constants. If the two
// ever differ, the build stops here.
static_assert(max_file_size == MAX_INPUT_SIZE);
static_assert(max_stored_name == static_cast<std::size_t>(MAX_NAME_LENGTH));

// The public header's copy of the levels is the format's.
constexpr bool levels_match_format()
{
    // The loop below looks up the format's levels alone, so a surplus level in the public list
    // would go unnoticed without this comparison.
    if (level::all().size() != static_cast<std::size_t>(LEVEL_COUNT))
        return false;
    for (int32_t i = 0; i < LEVEL_COUNT; ++i) {
        const std::optional<level> lvl = level::from_argument(LEVEL_ARGUMENT[i]);
        // The empty case is tested first, since the other tests read through `lvl`. Position
        // counts too, because index() selects rows and is compared with the stream's level number.
        // For 32 parity symbols in a block of 306, the data symbols must be 274.
        if (!lvl || lvl->index() != i || lvl->argument() != LEVEL_ARGUMENT[i] ||
            lvl->parity_symbols() != LEVEL_PARITY[i] || lvl->data_symbols() != BLOCK_SYMBOLS - LEVEL_PARITY[i])
            return false;
    }
    return true;
}
static_assert(levels_match_format());

// The row is found by position, so redundancy_levels must keep the order of level::index().
const redundancy_level_row &row_of(level lvl) { return redundancy_levels[lvl.index()]; }

// The encoder stores the name as the bytes of a C string: the text before a
// NUL, cut to 80 bytes.
std::string stored_name_text(std::string_view name)
{
    // Without a NUL, find gives npos and the minimum is 80; substr then stops at the end of a
    // shorter name. So "a", NUL, "b" gives "a", and 100 bytes give the first 80. The cut counts
    // bytes and may fall inside a UTF-8 character.
    const std::string_view kept = name.substr(0, std::min(name.find('\0'), max_stored_name));
    return std::string(kept);
}

void copy_counts(decode_result *out, const reader_result &res)
{
    out->digits_corrected = res.digits_corrected;
    out->words_erased = res.words_erased;
    out->symbols_corrected = res.symbols_corrected;
    out->erasures_filled = res.erasures_filled;
    out->slips_repaired = res.slips_repaired;
    out->blocks_lost = res.blocks_failed;
    out->blocks_ambiguous = res.blocks_ambiguous;
    out->checks_made = static_cast<std::size_t>(res.checks_made);
    out->settled_by_check = res.settled_by_check;
    // The reader counts blocks from 0 and uses a negative number for none; the public result
    // counts from 1 and leaves the optional empty. Block 0 becomes 1.
    if (res.worst_block >= 0)
        out->worst_block = res.worst_block + 1;
    out->worst_block_lost = res.worst_failed;
    out->worst_margin = res.worst_margin;
}

// Problems and lost ranges are copied whether or not the file header was read. Blocks follow only
// with a valid header, and the alternatives come last because they are attached to blocks already
// in the list.
void copy_lists(decode_result *out, const reader_result &res)
{
    for (int32_t i = 0; i < res.problem_count; ++i) {
        const reader_problem &p = res.problems[i];
        out->problems.push_back(
            {p.severity, p.word_offset >= 0 ? std::optional<std::int64_t>(p.word_offset) : std::nullopt, p.text});
    }
    out->problems_dropped = static_cast<std::size_t>(res.problems_dropped);
    for (int32_t i = 0; i < res.lost_count; ++i)
        out->lost.push_back(res.lost[i]);
    if (!res.header_valid)
        return;
    for (int32_t k = 0; k < res.blocks_expected; ++k) {
        const block_record &b = res.blocks[k];
        // The values are matched to block_report's members by position, so a change in the order
        // of either must be made in both. The empty last entry is the list of alternatives, filled
        // below.
        out->blocks.push_back({b.outcome,
                               b.word_offset >= 0 ? std::optional<std::int64_t>(b.word_offset) : std::nullopt,
                               b.words,
                               b.digits_corrected,
                               b.words_erased,
                               b.outer_errors,
                               b.outer_erasures,
                               b.words_lost,
                               b.words_inserted,
                               {}});
    }
    for (int32_t i = 0; i < res.ambiguous_count; ++i) {
        const ambiguous_block &a = res.ambiguous[i];
        if (a.block >= static_cast<int32_t>(out->blocks.size()))
            continue;
        std::vector<block_alternative> &alternatives = out->blocks[static_cast<std::size_t>(a.block)].alternatives;
        // The reader keeps the ratio as a natural logarithm, with NaN for no ratio. A logarithm of
        // 0 gives a ratio of 1, and NaN gives an empty optional.
        for (int32_t j = 0; j < a.count; ++j)
            alternatives.push_back({a.turn[j], std::isnan(a.log_ratio[j])
                                                   ? std::nullopt
                                                   : std::optional<double>(std::exp(a.log_ratio[j]))});
    }
}

// The caller's check, for the reader.
bool call_check(const uint8_t *data, size_t size, void *context)
{
    const auto &check = *static_cast<const std::function<bool(std::span<const std::uint8_t>)> *>(context);
    return check(std::span<const std::uint8_t>(data, size));
}

} // namespace

// The name length is capped before it is narrowed, so a long one cannot wrap. The file size is
// narrowed as it is: callers must first hold it to max_file_size.
std::size_t stream_size(std::size_t file_size, std::size_t name_length, level lvl) noexcept
{
    const auto name = static_cast<int32_t>(std::min(name_length, max_stored_name));
    const int32_t blocks = stream_block_count(static_cast<uint32_t>(file_size), name, row_of(lvl).parity_count);
    return WORD_BYTES * stream_word_count(blocks);
}

encode_result encode(std::span<const std::uint8_t> file, std::string_view name, level lvl,
                     std::span<std::uint8_t> out) noexcept
{
    if (file.size() > max_file_size)
        return {encode_status::file_too_large, 0};
    // The encoder takes a C string, and a string_view need not end in a NUL, so an owned copy is
    // made.
    const std::string stored = stored_name_text(name);
    size_t length = 0;
    const int32_t status = encode_to_memory(&row_of(lvl), stored.c_str(), file.data(),
                                            static_cast<uint32_t>(file.size()), out.data(), out.size(), &length);
    return {status == STATUS_OK ? encode_status::ok : encode_status::buffer_too_small, length};
}

std::vector<std::uint8_t> encode(std::span<const std::uint8_t> file, std::string_view name, level lvl)
{
    if (file.size() > max_file_size)
        throw std::length_error("vantor::encode: a file holds at most 65,535 bytes");
    const std::string stored = stored_name_text(name);
    // Sized from the name after it is cut, so that bytes which will not be stored are not counted.
    // The call below cuts the name again, which changes nothing.
    std::vector<std::uint8_t> out(stream_size(file.size(), stored.size(), lvl));
    const encode_result r = encode(file, stored, lvl, out);
    if (r.status != encode_status::ok || r.size != out.size())
        throw std::logic_error("vantor::encode: the stream is not the size stream_size() gives");
    return out;
}

decode_result decode(std::span<const std::uint8_t> stream, const decode_options &options)
{
    // Kept on the heap and dropped on return, so whatever the caller needs is copied into `out`
    // first.
    const auto res = std::make_unique_for_overwrite<reader_result>(); // read_stream clears it
    reader_options ropt{};
    ropt.salvage = options.salvage;
    ropt.strict_inner = options.inner == inner_decision::strict;
    const unsigned jobs = options.jobs == 0 ? default_jobs() : options.jobs;
    // Caps the count without an error: 5000 becomes 1024.
    ropt.jobs = static_cast<int32_t>(std::min(jobs, 1024u));
    // An empty function leaves the pointer null. The context points into the caller's options,
    // which outlast read_stream. The const_cast only fits the void pointer; call_check reads it
    // back as const.
    if (options.check) {
        ropt.check = call_check;
        ropt.check_context = const_cast<void *>(static_cast<const void *>(&options.check));
    }
    read_stream(res.get(), stream.data(), stream.size(), &ropt);

    decode_result out;
    out.status = res->status;
    if (res->level >= 0)
        out.level = level::all()[static_cast<std::size_t>(res->level)];
    // Name, size and block count come from the file header, so they stay empty unless it was
    // valid.
    if (res->header_valid) {
        out.name = std::string(reinterpret_cast<const char *>(res->name), static_cast<std::size_t>(res->name_length));
        out.file_size = res->file_size;
        out.blocks_expected = res->blocks_expected;
    }
    out.blocks_found = res->blocks_found;
    out.trailer_found = res->trailer_found;
    out.words_read = res->words_read;
    if (res->leader_offset >= 0)
        out.leader_word = res->leader_offset;
    // When the data is not usable, `data` stays empty even if file_size is known; has_data tells
    // this apart from a recovered file of zero bytes.
    out.has_data = res->data_usable;
    if (res->data_usable)
        out.data.assign(res->data, res->data + res->file_size);
    copy_counts(&out, *res);
    copy_lists(&out, *res);
    return out;
}

} // namespace vantor
