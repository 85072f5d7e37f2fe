// The page's decoder: the codec's decode() behind a C interface that the
// worker calls, with the report as JSON text in the field names of
// vantor-decode --json, and every block's figures (as with --verbose) in a
// table beside it.
//
// The module is built without exception handling, so a throw would end
// it: every limit is checked here first (the stream's size before anything
// is allocated for it), which leaves only memory running out, and the
// worker starts a fresh module when that happens.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <vantor/vantor.h>

#include "text/printable.h"
#include "text/safe_name.h"

namespace {

// As vantor-decode: far beyond the largest stream.
constexpr std::size_t MAX_STREAM_BYTES = std::size_t{64} << 20;

// Each block's figures, in this order, as 32-bit integers (the word -1
// when the block is missing); a table rather than JSON, which would cost
// the page more than decoding a clean stream.
enum block_field : int {
    BLOCK_OUTCOME, // the order of vantor::block_outcome
    BLOCK_WORD,
    BLOCK_WORDS,
    BLOCK_DIGITS_CORRECTED,
    BLOCK_WORDS_ERASED,
    BLOCK_ERRORS,
    BLOCK_ERASURES,
    BLOCK_WORDS_LOST,
    BLOCK_WORDS_INSERTED,
    BLOCK_ALTERNATIVES,
    BLOCK_FIELDS
};

struct last_decode {
    std::string report;
    std::vector<std::uint8_t> data;
    std::vector<std::int32_t> blocks; // BLOCK_FIELDS a block
};

last_decode &last()
{
    static last_decode state;
    return state;
}

// A JSON string of text that is valid UTF-8 (printable()'s output).
void put_string(std::string *out, const std::string &text)
{
    out->push_back('"');
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out->push_back('\\');
            out->push_back(c);
        } else if (u < 0x20) {
            char esc[8];
            std::snprintf(esc, sizeof esc, "\\u%04x", u);
            out->append(esc);
        } else {
            out->push_back(c);
        }
    }
    out->push_back('"');
}

class json_object {
public:
    explicit json_object(std::string *out) : out_(out) { out_->push_back('{'); }
    ~json_object() { out_->push_back('}'); }
    json_object(const json_object &) = delete;
    json_object &operator=(const json_object &) = delete;

    std::string *key(const char *name)
    {
        if (!first_)
            out_->push_back(',');
        first_ = false;
        put_string(out_, name);
        out_->push_back(':');
        return out_;
    }
    void text(const char *name, const std::string &value) { put_string(key(name), value); }
    void number(const char *name, long long value) { key(name)->append(std::to_string(value)); }
    void real(const char *name, double value)
    {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%.17g", std::isfinite(value) ? value : 0.0);
        key(name)->append(buf);
    }
    void flag(const char *name, bool value) { key(name)->append(value ? "true" : "false"); }
    void null(const char *name) { key(name)->append("null"); }

private:
    std::string *out_;
    bool first_ = true;
};

const char *severity_name(vantor::problem_severity severity)
{
    return severity == vantor::problem_severity::error     ? "error"
           : severity == vantor::problem_severity::warning ? "warning"
                                                           : "note";
}

std::int32_t narrow(long long value) { return static_cast<std::int32_t>(value); }

void keep_blocks(std::vector<std::int32_t> *out, const vantor::decode_result &res)
{
    out->clear();
    out->reserve(res.blocks.size() * BLOCK_FIELDS);
    for (const vantor::block_report &b : res.blocks) {
        const std::int32_t row[BLOCK_FIELDS] = {static_cast<std::int32_t>(b.outcome),
                                                narrow(b.word.value_or(-1)),
                                                b.words,
                                                b.digits_corrected,
                                                b.words_erased,
                                                b.errors,
                                                b.erasures,
                                                b.words_lost,
                                                b.words_inserted,
                                                narrow(static_cast<long long>(b.alternatives.size()))};
        out->insert(out->end(), row, row + BLOCK_FIELDS);
    }
}

void put_problems(std::string *out, const vantor::decode_result &res)
{
    out->push_back('[');
    for (std::size_t i = 0; i < res.problems.size(); ++i) {
        const vantor::problem &p = res.problems[i];
        if (i > 0)
            out->push_back(',');
        json_object o(out);
        o.text("severity", severity_name(p.severity));
        if (p.word)
            o.number("word", *p.word);
        else
            o.null("word");
        o.text("text", vantor::printable(p.text));
    }
    out->push_back(']');
}

void put_lost(std::string *out, const vantor::decode_result &res)
{
    out->push_back('[');
    for (std::size_t i = 0; i < res.lost.size(); ++i) {
        if (i > 0)
            out->push_back(',');
        out->append("[" + std::to_string(res.lost[i].first) + "," + std::to_string(res.lost[i].last) + "]");
    }
    out->push_back(']');
}

const char *status_name(vantor::decode_status status)
{
    switch (status) {
    case vantor::decode_status::ok: return "recovered";
    case vantor::decode_status::no_stream: return "no_stream";
    default: return "damaged";
    }
}

// What the stream says of itself: level, stored name, size, blocks.
void put_header(json_object &o, const vantor::decode_result &res)
{
    if (res.level) {
        o.number("level", res.level->argument());
        o.number("parity_symbols", res.level->parity_symbols());
    } else {
        o.null("level");
        o.null("parity_symbols");
    }
    if (res.name) {
        const std::string &name = *res.name;
        char safe[vantor::SAFE_NAME_SIZE];
        vantor::safe_file_name(safe, reinterpret_cast<const std::uint8_t *>(name.data()),
                               static_cast<std::int32_t>(name.size()));
        o.text("stored_name_shown", vantor::printable(name));
        o.text("stored_name_hex", vantor::hex_of(name));
        o.text("file_name", safe);
        o.number("size", res.file_size.value_or(0));
        o.number("blocks_expected", res.blocks_expected.value_or(0));
        o.number("blocks_lost", res.blocks_lost);
        o.number("blocks_ambiguous", res.blocks_ambiguous);
    } else {
        for (const char *field : {"stored_name_shown", "stored_name_hex", "file_name", "size", "blocks_expected",
                                  "blocks_lost", "blocks_ambiguous"})
            o.null(field);
    }
    o.number("blocks_found", res.blocks_found);
    o.flag("trailer_found", res.trailer_found);
}

// What the damage cost, and the worst block.
void put_costs(json_object &o, const vantor::decode_result &res)
{
    o.number("digits_corrected", res.digits_corrected);
    o.number("words_erased", res.words_erased);
    o.number("symbols_corrected", res.symbols_corrected);
    o.number("erasures_filled", res.erasures_filled);
    o.number("slips_repaired", res.slips_repaired);
    if (res.worst_block) {
        o.number("worst_block", *res.worst_block);
        o.flag("worst_block_failed", res.worst_block_lost);
        if (res.worst_block_lost)
            o.null("worst_margin");
        else
            o.real("worst_margin", res.worst_margin);
    } else {
        o.null("worst_block");
        o.null("worst_block_failed");
        o.null("worst_margin");
    }
}

std::string report_of(const vantor::decode_result &res, bool salvage, std::size_t stream_bytes)
{
    std::string out;
    {
        json_object o(&out);
        o.text("result", status_name(res.status));
        o.flag("recovered", res.ok());
        o.flag("salvage", salvage);
        o.number("stream_bytes", static_cast<long long>(stream_bytes));
        o.number("words_read", res.words_read);
        if (res.leader_word)
            o.number("leader_offset", *res.leader_word);
        else
            o.null("leader_offset");
        put_header(o, res);
        put_costs(o, res);
        o.flag("has_data", res.has_data);
        o.number("problems_dropped", static_cast<long long>(res.problems_dropped));
        put_problems(o.key("problems"), res);
        put_lost(o.key("lost_ranges"), res);
        o.number("block_fields", BLOCK_FIELDS);
    }
    return out;
}

std::string refusal(const char *result, const char *error)
{
    std::string out;
    {
        json_object o(&out);
        o.text("result", result);
        o.flag("recovered", false);
        o.text("error", error);
    }
    return out;
}

} // namespace

extern "C" {

// A buffer of `size` bytes for the stream, or null when memory runs out.
std::uint8_t *vr_alloc(std::size_t size) { return static_cast<std::uint8_t *>(std::malloc(size == 0 ? 1 : size)); }

void vr_free(std::uint8_t *buffer) { std::free(buffer); }

// Decodes the stream, keeps the file for vr_data(), and returns the report
// as NUL-terminated JSON, valid until the next call. salvage != 0 keeps
// what can be saved of a damaged stream.
const char *vr_decode(const std::uint8_t *stream, std::size_t size, int salvage)
{
    last_decode &state = last();
    state.data.clear();
    state.data.shrink_to_fit();
    state.blocks.clear();
    if (size > MAX_STREAM_BYTES) {
        state.report = refusal("too_large", "over 64 MiB is too large for a stream file");
        return state.report.c_str();
    }
    vantor::decode_options options;
    options.salvage = salvage != 0;
    options.jobs = 1;
    vantor::decode_result res = vantor::decode(std::span<const std::uint8_t>(stream, size), options);
    state.report = report_of(res, options.salvage, size);
    keep_blocks(&state.blocks, res);
    if (res.has_data)
        state.data = std::move(res.data);
    return state.report.c_str();
}

// Runs the decoder over a few streams made here, clean and damaged, at
// every level, so that the browser has compiled its optimised code before
// the first file arrives (it starts every function on a quick baseline
// compiler and optimises what runs often). Called once, when the worker
// starts; nothing of it is kept.
void vr_warm_up()
{
    std::vector<std::uint8_t> file(12000);
    std::uint32_t x = 12345;
    for (std::uint8_t &b : file) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 24);
    }
    for (const vantor::level lvl : vantor::level::all()) {
        std::vector<std::uint8_t> stream = vantor::encode(file, "warm-up", lvl);
        for (int run = 0; run < 4; ++run)
            static_cast<void>(vantor::decode(stream));
        // A digit wrong in one word of every 8: each such word is a symbol
        // the inner code corrects.
        for (std::size_t w = 40; w + 4 <= stream.size(); w += 32)
            stream[w] = static_cast<std::uint8_t>(stream[w] ^ 1);
        for (int run = 0; run < 2; ++run)
            static_cast<void>(vantor::decode(stream));
    }
}

const std::uint8_t *vr_data() { return last().data.data(); }

std::size_t vr_data_size() { return last().data.size(); }

// The blocks' figures of the last decoding: vr_block_count() rows of
// BLOCK_FIELDS integers.
const std::int32_t *vr_blocks() { return last().blocks.data(); }

std::size_t vr_block_count() { return last().blocks.size() / BLOCK_FIELDS; }

} // extern "C"
