/*
 * Turns the outcome of decoding one stream into a text report on standard error or a one-line JSON
 * object on standard output, and closes a run over several streams with a summary. Both kinds of
 * report read the same decode_result, digest_check and stream_outcome and change none of them.
 * They run after the attempt to write the recovered file, because the outcome already carries the
 * exit status, the result word and the path written. json_report_line builds the JSON text and
 * json_output::put sends it, remembering a failed write so that later lines are dropped.
 */
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "decode/decode.h"
#include "text/printable.h"
#include "version.h"

namespace vantor::decoder {

namespace {

// A severity other than error or warning reads as a note. The JSON report uses the same words as
// the text report.
const char *severity_name(problem_severity severity)
{
    return severity == problem_severity::error ? "error" : severity == problem_severity::warning ? "warning" : "note";
}

const char *outcome_name(block_outcome outcome)
{
    switch (outcome) {
    case block_outcome::clean: return "clean";
    case block_outcome::corrected: return "corrected";
    case block_outcome::uncorrectable: return "uncorrectable";
    case block_outcome::ambiguous: return "ambiguous";
    // Covers whatever the four cases above do not, so an enumerator added later would also read
    // "missing" until it gets its own case.
    default: return "missing";
    }
}

// Rounds to the nearest whole number: 0.125 gives 13, and 0.996 gives 100, so a block just short
// of its full capacity can still show 100%.
int percent(double share) { return static_cast<int>(std::lround(share * 100.0)); }

} // namespace

std::string shown_path(const char *path) { return strcmp(path, "-") == 0 ? "standard input" : printable(path); }

namespace {

// An absent name and an empty stored name both give "", so callers test res.name first. The bytes
// come back as stored, not in printable form.
std::string stored_name_of(const decode_result &res) { return res.name.value_or(""); }

} // namespace

// The report's "result:" line after the colon.
std::string result_text(const options &opt, const decode_result &res, const digest_check &digest,
                        const stream_outcome &out)
{
    const bool exact = res.status == decode_status::ok;
    std::string outcome = exact                                    ? "recovered exactly"
                          : res.status == decode_status::no_stream ? "no stream found"
                                                                   : "damage beyond repair";
    // A mismatch outranks the other endings. finish_stream skips the write in that case, which is
    // what makes "nothing written" true here.
    if (digest.mismatch())
        return (exact ? "" : "damage beyond repair; ") +
               std::string("digest does not match the expected SHA-256; nothing written");
    if (!out.written.empty())
        return outcome + (exact ? "; written to " : "; salvaged to ") + out.written;
    // finish_stream sets "usage" when the listing gives no digest for the stored name. It skips
    // the write then too, so out.written is empty.
    if (strcmp(out.result, "usage") == 0)
        return outcome + "; no expected SHA-256 for it, nothing written";
    // write_file_out sets this status when the write was tried and failed, for a recovered file
    // and a salvaged one alike.
    if (out.status == EXIT_OUTPUT)
        return outcome + (exact ? ", but not written" : "; salvage not written");
    if (opt.test && exact)
        return outcome + " (test only, nothing written)";
    // Reached, for example, by a damaged stream under --test, which has neither a written path nor
    // an output error.
    return outcome;
}

namespace {

// How an ambiguous block's alternative compares with the likeliest.
std::string likelihood_text(const block_alternative &a)
{
    if (!a.likelihood_ratio)
        return "weighed by digit distance only";
    // The ratio says how many times less likely this alternative is than the best one. Anything
    // under 1.5 counts as a tie, so two alternatives of one block can both read "the likeliest":
    // 1.4 does, while 1.5 prints "1.5 times less likely".
    if (*a.likelihood_ratio < 1.5)
        return "the likeliest";
    char text[64];
    // Three significant digits keep the number short whatever its size (1234.5 becomes 1.23e+03),
    // so the text fits the buffer.
    snprintf(text, sizeof text, "%.3g times less likely", *a.likelihood_ratio);
    return text;
}

// Starts from an explicit array so that a block without alternatives gives [] and not null. A null
// likelihood_ratio marks an alternative that report_text calls weighed by digit distance only.
nlohmann::ordered_json alternatives_json(const block_report &b)
{
    nlohmann::ordered_json a = nlohmann::ordered_json::array();
    for (const block_alternative &alt : b.alternatives)
        a.push_back({{"turn", alt.turn},
                     {"likelihood_ratio", alt.likelihood_ratio ? nlohmann::ordered_json(*alt.likelihood_ratio)
                                                               : nlohmann::ordered_json(nullptr)}});
    return a;
}

} // namespace

// Everything goes to standard error, which leaves standard output free for the recovered file.
// Sections appear only when what they rest on is known: the correction counts need the level,
// while the size, digest and block counts need the stored name.
void report_text(const options &opt, const char *stream, const decode_result &res, const char *safe_name,
                 const digest_check &digest, const stream_outcome &out)
{
    for (const problem &p : res.problems) {
        // Tests whether a word number is present, not its value, so a problem at word 0 still
        // shows its place.
        if (p.word)
            fprintf(stderr, "vantor-decode: %s: word %lld: %s\n", severity_name(p.severity),
                    static_cast<long long>(*p.word), p.text.c_str());
        else
            fprintf(stderr, "vantor-decode: %s: %s\n", severity_name(p.severity), p.text.c_str());
    }
    if (res.problems_dropped > 0)
        fprintf(stderr, "vantor-decode: note: %zu more problems not listed\n", res.problems_dropped);
    fprintf(stderr, "stream:        %s, %lld words\n", shown_path(stream).c_str(),
            static_cast<long long>(res.words_read));
    if (res.level)
        fprintf(stderr, "level:         %d (%d parity symbols a block)\n", res.level->argument(),
                res.level->parity_symbols());
    if (res.name) {
        const std::string stored = printable(stored_name_of(res));
        fprintf(stderr, "stored name:   %s\n", stored.c_str());
        // Compares the printable form with the safe name, so the second line appears only when the
        // file's name differs from the one just shown.
        if (stored != safe_name)
            fprintf(stderr, "file name:     %s\n", safe_name);
        fprintf(stderr, "size:          %u bytes\n", res.file_size.value_or(0));
        if (!digest.actual.empty()) {
            // The absence of a mismatch is not enough: without an expected digest there is nothing
            // to agree with, so both conditions are needed before claiming a match.
            fprintf(stderr, "sha-256:       %s%s\n", digest.actual.c_str(),
                    !digest.expected.empty() && !digest.mismatch() ? " (as expected)" : "");
            if (digest.mismatch())
                fprintf(stderr, "expected:      %s\n", digest.expected.c_str());
        }
        fprintf(stderr, "blocks:        %d expected, %d found, %d lost\n", res.blocks_expected.value_or(0),
                res.blocks_found, res.blocks_lost);
    }
    if (res.level) {
        fprintf(stderr, "inner code:    %lld digits corrected, %lld words erased\n",
                static_cast<long long>(res.digits_corrected), static_cast<long long>(res.words_erased));
        fprintf(stderr, "outer code:    %lld symbols corrected, %lld erasures filled\n",
                static_cast<long long>(res.symbols_corrected), static_cast<long long>(res.erasures_filled));
        fprintf(stderr, "slips:         %d repaired\n", res.slips_repaired);
        // A lost block has no meaningful share of capacity used, so its margin is left out here
        // and is null in the JSON.
        if (res.worst_block && res.worst_block_lost)
            fprintf(stderr, "worst block:   %d, beyond repair\n", *res.worst_block);
        else if (res.worst_block)
            fprintf(stderr, "worst block:   %d, %d%% of its correction capacity used\n", *res.worst_block,
                    percent(res.worst_margin));
    }
    if (opt.verbose)
        for (size_t k = 0; k < res.blocks.size(); ++k) {
            const block_report &b = res.blocks[k];
            // Blocks are numbered from 1, as in the JSON. A block whose position is unknown shows
            // word -1, which cannot be confused with word 0; the JSON gives null instead.
            fprintf(stderr,
                    "block %zu: %s, word %lld, %d words, %d digits corrected, %d words erased, %d errors, %d erasures",
                    k + 1, outcome_name(b.outcome), static_cast<long long>(b.word.value_or(-1)), b.words,
                    b.digits_corrected, b.words_erased, b.errors, b.erasures);
            if (b.words_lost > 0)
                fprintf(stderr, ", %d lost", b.words_lost);
            if (b.words_inserted > 0)
                fprintf(stderr, ", %d inserted", b.words_inserted);
            fputc('\n', stderr);
            // Lists the alternatives of whichever block has them, while ambiguous_blocks in the
            // JSON also requires the outcome to be ambiguous.
            for (const block_alternative &a : b.alternatives)
                fprintf(stderr, "block %zu: alternative: turned by %d, %s\n", k + 1, a.turn,
                        likelihood_text(a).c_str());
        }
    for (const byte_range &r : res.lost)
        fprintf(stderr, "lost bytes:    %u-%u\n", r.first, r.last);
    fprintf(stderr, "result:        %s\n", result_text(opt, res, digest, out).c_str());
}

namespace {

constexpr int JSON_FORMAT_VERSION = 1;

// The flag decides, not the value, so a known 0 stays 0 and an unknown one becomes null. The value
// is evaluated before the flag is looked at, so a caller must guard its own dereferences, as in
// read ? res->words_read : 0.
nlohmann::ordered_json null_or(bool known, nlohmann::ordered_json value)
{
    return known ? std::move(value) : nlohmann::ordered_json(nullptr);
}

// --verbose: one entry for each block.
nlohmann::ordered_json blocks_json(const decode_result &res)
{
    nlohmann::ordered_json blocks = nlohmann::ordered_json::array();
    for (size_t k = 0; k < res.blocks.size(); ++k) {
        const block_report &b = res.blocks[k];
        // The slip is the net shift: 1 word inserted and 3 lost give -2. Since 2 inserted and 2
        // lost give 0, both counts are listed as well.
        blocks.push_back({{"block", k + 1},
                          {"outcome", outcome_name(b.outcome)},
                          {"word", null_or(b.word.has_value(), b.word.value_or(0))},
                          {"words", b.words},
                          {"digits_corrected", b.digits_corrected},
                          {"words_erased", b.words_erased},
                          {"errors", b.errors},
                          {"erasures", b.erasures},
                          {"slip", b.words_inserted - b.words_lost},
                          {"words_lost", b.words_lost},
                          {"words_inserted", b.words_inserted},
                          {"alternatives", alternatives_json(b)}});
    }
    return blocks;
}

// The JSON report of one stream; res is nullptr when the stream could not
// be read. Every field is present on every exit, null where unknown.
nlohmann::ordered_json report_json(const options &opt, const char *stream, const decode_result *res,
                                   const char *safe_name, const digest_check &digest, const stream_outcome &out)
{
    // These flags grade what is known about the stream. level and header each imply read, so the
    // expressions below that test one of them may dereference res.
    const bool read = res != nullptr;
    const bool level = read && res->level.has_value();
    const bool header = read && res->name.has_value();
    nlohmann::ordered_json j;
    j["format_version"] = JSON_FORMAT_VERSION;
    j["stream"] =
        strcmp(stream, "-") == 0 ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(printable(stream));
    j["standard_input"] = strcmp(stream, "-") == 0;
    j["status"] = out.status;
    j["result"] = out.result;
    j["error"] = null_or(!out.error.empty(), out.error);
    j["inner"] = opt.strict_inner ? "strict" : "soft";
    j["salvage"] = opt.salvage;
    j["words_read"] = null_or(read, read ? res->words_read : 0);
    // Depends on the leader word being present, so a leader at word 0 gives 0 and not null.
    j["leader_offset"] = null_or(read && res->leader_word, read ? res->leader_word.value_or(0) : 0);
    j["level"] = null_or(level, level ? res->level->argument() : 0);
    j["parity_symbols"] = null_or(level, level ? res->level->parity_symbols() : 0);
    const std::string stored_hex = header ? hex_of(stored_name_of(*res)) : "";
    j["stored_name"] = null_or(header, header ? stored_name_of(*res) : "");
    j["stored_name_hex"] = null_or(header, stored_hex);
    j["file_name"] = null_or(header, header ? safe_name : "");
    j["size"] = null_or(header, header ? res->file_size.value_or(0) : 0);
    j["blocks_expected"] = null_or(header, header ? res->blocks_expected.value_or(0) : 0);
    // The count of blocks found needs only the level, but how many were expected or lost is
    // reported only with the header.
    j["blocks_found"] = null_or(level, read ? res->blocks_found : 0);
    j["blocks_lost"] = null_or(header, read ? res->blocks_lost : 0);
    j["trailer_found"] = null_or(read, read && res->trailer_found);
    j["digits_corrected"] = null_or(level, read ? res->digits_corrected : 0);
    j["words_erased"] = null_or(level, read ? res->words_erased : 0);
    j["symbols_corrected"] = null_or(level, read ? res->symbols_corrected : 0);
    j["erasures_filled"] = null_or(level, read ? res->erasures_filled : 0);
    j["slips_repaired"] = null_or(level, read ? res->slips_repaired : 0);
    const bool worst = read && res->worst_block.has_value();
    j["worst_block"] = null_or(worst, worst ? *res->worst_block : 0);
    j["worst_block_failed"] = null_or(worst, worst && res->worst_block_lost);
    j["worst_margin"] = null_or(worst && !res->worst_block_lost, worst ? res->worst_margin : 0.0);
    j["sha256"] = null_or(!digest.actual.empty(), digest.actual);
    j["sha256_expected"] = null_or(!digest.expected.empty(), digest.expected);
    // Null unless both digests exist, so false means a real disagreement and not a missing digest.
    j["sha256_match"] = null_or(!digest.actual.empty() && !digest.expected.empty(), !digest.mismatch());
    // Speaks of the decoding alone: it stays true when the digest does not match or the file could
    // not be written.
    j["recovered"] = null_or(read, read && res->status == decode_status::ok);
    j["written"] = null_or(!out.written.empty(), out.written);
    nlohmann::ordered_json problems = nlohmann::ordered_json::array();
    nlohmann::ordered_json lost = nlohmann::ordered_json::array();
    // Stays null unless --verbose is given and the header is known, whereas problems and
    // lost_ranges are empty arrays when there is nothing to list.
    nlohmann::ordered_json blocks = nullptr;
    if (read) {
        for (const problem &p : res->problems)
            problems.push_back({{"severity", severity_name(p.severity)},
                                {"word", null_or(p.word.has_value(), p.word.value_or(0))},
                                {"text", p.text}});
        // Two numbers in braces make an array, not an object: a range from 10 to 19 becomes
        // [10,19].
        for (const byte_range &r : res->lost)
            lost.push_back({r.first, r.last});
        if (opt.verbose && header)
            blocks = blocks_json(*res);
    }
    // Filled without --verbose too, so ambiguous blocks and their alternatives are reported even
    // when the full block list is null.
    nlohmann::ordered_json ambiguous = nlohmann::ordered_json::array();
    if (read)
        for (size_t k = 0; k < res->blocks.size(); ++k)
            if (!res->blocks[k].alternatives.empty() && res->blocks[k].outcome == block_outcome::ambiguous)
                ambiguous.push_back({{"block", k + 1}, {"alternatives", alternatives_json(res->blocks[k])}});
    j["blocks_ambiguous"] = null_or(header, read ? res->blocks_ambiguous : 0);
    j["ambiguous_blocks"] = ambiguous;
    // This and the next field are false and 0, not null, for a stream that could not be read.
    j["settled_by_check"] = read && res->settled_by_check;
    j["problems_dropped"] = read ? res->problems_dropped : 0;
    j["problems"] = problems;
    j["lost_ranges"] = lost;
    j["blocks"] = blocks;
    return j;
}

} // namespace

// An indent of -1 gives compact output, and dump escapes newlines inside strings, so the report
// stays on one line as put expects. Without the replace handler, dump would throw on text that is
// not UTF-8.
std::string json_report_line(const options &opt, const char *stream, const decode_result *res, const char *safe_name,
                             const digest_check &digest, const stream_outcome &out)
{
    // A stored name that is not UTF-8 shows U+FFFD in stored_name; its bytes
    // are exact in stored_name_hex.
    return report_json(opt, stream, res, safe_name, digest, out)
        .dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The line and its newline in one write(2) where standard output takes it
// so (a file; a pipe, atomically up to PIPE_BUF bytes); what a write leaves
// over follows at once. Not through stdio, whose buffer splits a line longer
// than itself and, after a failed write, drops the rest of the line and goes
// on with the next.
void json_output::put(const std::string &line)
{
    // After one failure nothing more is written, so no later report can follow a truncated line,
    // and the error is printed once.
    if (failed_)
        return;
    const std::string text = line + "\n";
    // Goes on from where a partial write stopped: if 4096 of 5000 bytes are taken, the next call
    // offers the remaining 904.
    for (size_t done = 0; done < text.size();) {
        const ssize_t n = write(1, text.data() + done, text.size() - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        // A write that returns 0 does not set errno, so EIO stands in for it. errno is copied at
        // once because later calls may change it.
        int error = n == 0 ? EIO : errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EWOULDBLOCK) {
            // Standard output left non-blocking by whoever opened it: wait.
            struct pollfd p = {1, POLLOUT, 0};
            // Waits without a time limit. A closed or failed descriptor also ends the poll, and
            // the next write then reports the actual error.
            if (poll(&p, 1, -1) >= 0 || errno == EINTR)
                continue;
            error = errno;
        }
        failed_ = true;
        fprintf(stderr, "%s: error: writing the report to standard output: %s\n", PROGRAM.name, strerror(error));
        return;
    }
}

// Prints what went wrong outside the report; with several streams, under the
// stream's name.
void print_error(const options &opt, const char *stream, const std::string &message)
{
    if (opt.several())
        fprintf(stderr, "vantor-decode: %s: error: %s\n", shown_path(stream).c_str(), message.c_str());
    else
        fprintf(stderr, "vantor-decode: error: %s\n", message.c_str());
}

// The closing line of a run over several streams.
void print_summary(const std::vector<stream_outcome> &outcomes)
{
    int exact = 0, damaged = 0, no_stream = 0, unreadable = 0, not_written = 0, mismatch = 0, no_digest = 0;
    // The first four counts go by reader_status; an empty one equals no decode_status, so an
    // unread stream counts only as unreadable. The last three go by the result word and overlap
    // them: a stream recovered exactly but not written adds to both exact and not_written.
    for (const stream_outcome &o : outcomes) {
        exact += o.reader_status == decode_status::ok;
        damaged += o.reader_status == decode_status::damaged;
        no_stream += o.reader_status == decode_status::no_stream;
        unreadable += !o.reader_status.has_value();
        not_written += strcmp(o.result, "not_written") == 0;
        mismatch += strcmp(o.result, "digest_mismatch") == 0;
        no_digest += strcmp(o.result, "usage") == 0;
    }
    fprintf(stderr,
            "summary:       %zu streams: %d recovered exactly, %d damaged beyond repair, %d without a stream, "
            "%d unreadable",
            outcomes.size(), exact, damaged, no_stream, unreadable);
    if (not_written > 0)
        fprintf(stderr, "; %d not written", not_written);
    if (mismatch > 0)
        fprintf(stderr, "; %d not the expected SHA-256", mismatch);
    if (no_digest > 0)
        fprintf(stderr, "; %d without an expected SHA-256", no_digest);
    fputc('\n', stderr);
}

} // namespace vantor::decoder
