#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "decode/decode.h"
#include "text/printable.h"
#include "text/safe_name.h"

namespace vantor::decoder {

namespace {

// Where the file of a stream goes: standard output, --output, a file under
// its stored name in --output's directory, or in the current one.
std::string output_path(const options &opt, const char *safe_name)
{
    if (!opt.output)
        return safe_name;
    if (!opt.output_is_directory)
        return opt.output;
    std::string path = opt.output;
    if (path.back() != '/')
        path += '/';
    return path + safe_name;
}

// The report of a stream that could not be read.
stream_outcome unreadable(const options &opt, const char *stream, const digest_check &digest, stream_outcome out,
                          json_output *json)
{
    out.status = EXIT_UNREADABLE;
    out.result = "unreadable";
    fprintf(stderr, "vantor-decode: %s\n", out.error.c_str());
    if (opt.json)
        json->put(json_report_line(opt, stream, nullptr, "", digest, out));
    else if (opt.several() && !opt.quiet)
        fprintf(stderr, "%s: unreadable\n", shown_path(stream).c_str());
    return out;
}

// The outcome of the decoding itself, before anything is written.
void judge_decoding(const options &opt, const decode_result &res, stream_outcome *out)
{
    out->reader_status = res.status;
    out->status = res.status == decode_status::ok          ? 0
                  : res.status == decode_status::no_stream ? EXIT_NO_STREAM
                                                           : EXIT_DAMAGED;
    out->result = res.status == decode_status::ok          ? (opt.test ? "tested" : "recovered")
                  : res.status == decode_status::no_stream ? "no_stream"
                                                           : "damaged";
}

// Writes the file to path, never over a file an earlier stream of the run
// wrote, nor over the stream itself; sets out->written or out->error.
void write_to_path(const options &opt, const std::string &path, const decode_result &res, const decoded_stream &stream,
                   batch *run, stream_outcome *out)
{
    std::vector<file_identity> *written_before = &run->written;
    const std::string shown = printable(path);
    file_identity existing{};
    const bool earlier = identify_file(path.c_str(), &existing) == 0 &&
                         std::any_of(written_before->begin(), written_before->end(), [&](const file_identity &w) {
                             return w.device == existing.device && w.inode == existing.inode;
                         });
    if (earlier) {
        out->error = shown + " was written from an earlier stream of this run; not replaced";
        return;
    }
    const output_policy policy{
        .replace = opt.force, .protect = stream.identified ? &stream.id : nullptr, .named_temporary = false};
    int error_number = 0;
    const int32_t w = write_output_file(path.c_str(), res.data.data(), res.data.size(), &policy, &error_number);
    if (w == OUTPUT_EXISTS)
        out->error = shown + " exists; use --force to replace it";
    else if (w == OUTPUT_PROTECTED)
        out->error = shown + " is the stream being read; it is never replaced";
    else if (w != OUTPUT_WRITTEN)
        out->error = "cannot write " + shown + ": " + strerror(error_number);
    else
        out->written = shown;
    file_identity id{};
    if (w == OUTPUT_WRITTEN && identify_file(path.c_str(), &id) == 0)
        written_before->push_back(id);
    if (w == OUTPUT_WRITTEN)
        ++run->writes;
}

// Writes the recovered (or salvaged) file where the options say.
void write_file_out(const options &opt, const char *stream, const decode_result &res, const char *safe_name,
                    const decoded_stream &decoded, batch *run, stream_outcome *out)
{
    if (!opt.to_stdout())
        write_to_path(opt, output_path(opt, safe_name), res, decoded, run, out);
    else if (const int error = write_fully(1, res.data.data(), res.data.size()); error != 0)
        out->error = std::string("writing to standard output: ") + strerror(error);
    else
        out->written = "standard output";
    if (out->written.empty()) {
        out->status = EXIT_OUTPUT;
        out->result = "not_written";
        print_error(opt, stream, out->error);
    } else if (res.status != decode_status::ok) {
        out->result = "salvaged";
    }
}

void report(const options &opt, const char *stream, const decode_result &res, const char *safe_name,
            const digest_check &digest, const stream_outcome &out, json_output *json)
{
    if (opt.json)
        json->put(json_report_line(opt, stream, &res, safe_name, digest, out));
    else if (!opt.quiet && (!opt.several() || opt.verbose))
        report_text(opt, stream, res, safe_name, digest, out);
    if (!opt.json && !opt.quiet && opt.several())
        fprintf(stderr, "%s: %s\n", shown_path(stream).c_str(), result_text(opt, res, digest, out).c_str());
}

} // namespace

namespace {

// The stream decoded, and again with the digest that a listing gives for its
// stored name when its blocks are ambiguous: the expected digest settles
// blocks whose words fit more than one block, as the reader tries their
// alternatives against it, and a digest from a listing is known only once
// the stored name is.
decode_result decode_bytes(const options &opt, const expectation &expect, std::span<const std::uint8_t> bytes,
                           unsigned jobs, std::string *safe_name)
{
    const auto digest_is = [](std::string hex) {
        return [hex = std::move(hex)](std::span<const std::uint8_t> data) {
            return sha256_hex(data.data(), data.size()) == hex;
        };
    };
    decode_options dopt{.salvage = opt.salvage,
                        .inner = opt.strict_inner ? inner_decision::strict : inner_decision::soft,
                        .jobs = jobs,
                        .check = {}};
    if (!expect.hex.empty())
        dopt.check = digest_is(expect.hex);
    decode_result res = vantor::decode(bytes, dopt);

    const auto name_of = [safe_name](const decode_result &r) {
        char safe[SAFE_NAME_SIZE] = "";
        if (r.name)
            safe_file_name(safe, reinterpret_cast<const uint8_t *>(r.name->data()),
                           static_cast<int32_t>(r.name->size()));
        *safe_name = safe;
    };
    name_of(res);
    if (opt.expect_sha256 && expect.hex.empty() && res.blocks_ambiguous > 0 && res.name) {
        std::string hex;
        std::string error;
        if (look_up_expected(opt.expect_sha256, expect, res, safe_name->c_str(), &hex, &error)) {
            dopt.check = digest_is(hex);
            res = vantor::decode(bytes, dopt);
            name_of(res);
        }
    }
    return res;
}

} // namespace

// Reads the stream into file's buffer and decodes it. A stream file over
// LARGE_STREAM_FILE holds the run's lock for large files while it is read
// and decoded, and its memory is given back after.
decoded_stream decode_stream(const options &opt, const char *stream, const expectation &expect, unsigned jobs,
                             stream_file *file, batch *run)
{
    decoded_stream d;
    d.digest.expected = expect.hex;
    d.writes_before = run->writes.load();
    std::unique_lock<std::mutex> large(run->large_file, std::defer_lock);
    const bool readable = read_stream_file(stream, file, &d.out.error, &large) == 0;
    d.identified = file->identified;
    d.id = file->id;
    if (readable) {
        const std::span<const std::uint8_t> bytes(file->bytes, file->length);
        d.res = decode_bytes(opt, expect, bytes, jobs, &d.safe_name);
    }
    if (large.owns_lock())
        file->buffer.release();
    if (!d.res)
        return d;
    const decode_result &res = *d.res;
    judge_decoding(opt, res, &d.out);

    // The digest is settled before anything is written: a file that is not
    // the one expected is never written.
    if (res.has_data)
        d.digest.actual = sha256_hex(res.data.data(), res.data.size());
    d.no_expected_digest =
        opt.expect_sha256 && expect.hex.empty() && res.name &&
        !look_up_expected(opt.expect_sha256, expect, res, d.safe_name.c_str(), &d.digest.expected, &d.out.error);
    return d;
}

// Writes the stream's file and reports. Files written by earlier streams of
// the run are never replaced: two streams of one name must not leave only
// the second.
stream_outcome finish_stream(const options &opt, const char *stream, decoded_stream decoded, batch *run)
{
    stream_outcome &out = decoded.out;
    const digest_check &digest = decoded.digest;
    if (!decoded.res)
        return unreadable(opt, stream, digest, out, &run->json);
    const decode_result &res = *decoded.res;
    bool usable = res.has_data;
    if (decoded.no_expected_digest) {
        if (!opt.several() && !opt.json) {
            // One stream: a command line that cannot work, refused as such.
            out.status = usage_error(out.error);
            return out;
        }
        out.status = std::max(out.status, EXIT_USAGE);
        out.result = "usage";
        usable = false;
        print_error(opt, stream, out.error);
    }
    if (digest.mismatch()) {
        out.status = EXIT_DAMAGED;
        out.result = "digest_mismatch";
    }

    const char *safe_name = decoded.safe_name.c_str();
    if (!opt.test && usable && !digest.mismatch())
        write_file_out(opt, stream, res, safe_name, decoded, run, &out);
    report(opt, stream, res, safe_name, digest, out, &run->json);
    return out;
}

} // namespace vantor::decoder
