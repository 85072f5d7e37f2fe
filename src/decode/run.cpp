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
void write_to_path(const options &opt, const std::string &path, const decode_result &res, const stream_file &file,
                   std::vector<file_identity> *written_before, stream_outcome *out)
{
    const std::string shown = printable(path);
    file_identity existing{};
    const bool earlier = identify_file(path.c_str(), &existing) &&
                         std::any_of(written_before->begin(), written_before->end(), [&](const file_identity &w) {
                             return w.device == existing.device && w.inode == existing.inode;
                         });
    if (earlier) {
        out->error = shown + " was written from an earlier stream of this run; not replaced";
        return;
    }
    const output_policy policy{
        .replace = opt.force, .protect = file.identified ? &file.id : nullptr, .named_temporary = false};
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
    if (w == OUTPUT_WRITTEN && identify_file(path.c_str(), &id))
        written_before->push_back(id);
}

// Writes the recovered (or salvaged) file where the options say.
void write_file_out(const options &opt, const char *stream, const decode_result &res, const char *safe_name,
                    const stream_file &file, std::vector<file_identity> *written_before, stream_outcome *out)
{
    if (!opt.to_stdout())
        write_to_path(opt, output_path(opt, safe_name), res, file, written_before, out);
    else if (write_fully(1, res.data.data(), res.data.size()) != 0)
        out->error = std::string("writing to standard output: ") + strerror(errno);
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

// Decodes one stream, writes its file and reports. The stream is read into
// the run's buffer, which holds it until the next stream. Files written by
// earlier streams of the run are never replaced: two streams of one name
// must not leave only the second.
stream_outcome decode_one(const options &opt, const char *stream, const expectation &expect, batch *run)
{
    stream_outcome out;
    digest_check digest;
    digest.expected = expect.hex;
    const stream_file &file = run->file;
    if (read_stream_file(stream, &run->file, &out.error) != 0)
        return unreadable(opt, stream, digest, out, &run->json);

    // The expected digest settles blocks whose words fit more than one
    // block: the reader tries their alternatives against it. A digest from
    // a listing is known only once the stored name is, so a stream with
    // such blocks is then decoded again.
    const auto digest_is = [](std::string hex) {
        return [hex = std::move(hex)](std::span<const std::uint8_t> data) {
            return sha256_hex(data.data(), data.size()) == hex;
        };
    };
    decode_options dopt{.salvage = opt.salvage,
                        .inner = opt.strict_inner ? inner_decision::strict : inner_decision::soft,
                        .jobs = opt.jobs,
                        .check = {}};
    if (!expect.hex.empty())
        dopt.check = digest_is(expect.hex);
    const std::span<const std::uint8_t> bytes(file.bytes, file.length);
    decode_result res = vantor::decode(bytes, dopt);

    const auto name_of = [](const decode_result &r, char *safe) {
        safe[0] = '\0';
        if (r.name)
            safe_file_name(safe, reinterpret_cast<const uint8_t *>(r.name->data()),
                           static_cast<int32_t>(r.name->size()));
    };
    char safe_name[SAFE_NAME_SIZE] = "";
    name_of(res, safe_name);
    if (opt.expect_sha256 && expect.hex.empty() && res.blocks_ambiguous > 0 && res.name) {
        std::string hex;
        std::string error;
        if (look_up_expected(opt.expect_sha256, expect, res, safe_name, &hex, &error)) {
            dopt.check = digest_is(hex);
            res = vantor::decode(bytes, dopt);
            name_of(res, safe_name);
        }
    }
    judge_decoding(opt, res, &out);

    // The digest is settled before anything is written: a file that is not
    // the one expected is never written.
    if (res.has_data)
        digest.actual = sha256_hex(res.data.data(), res.data.size());
    bool usable = res.has_data;
    if (opt.expect_sha256 && expect.hex.empty() && res.name &&
        !look_up_expected(opt.expect_sha256, expect, res, safe_name, &digest.expected, &out.error)) {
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

    if (!opt.test && usable && !digest.mismatch())
        write_file_out(opt, stream, res, safe_name, file, &run->written, &out);
    report(opt, stream, res, safe_name, digest, out, &run->json);
    return out;
}

} // namespace vantor::decoder
