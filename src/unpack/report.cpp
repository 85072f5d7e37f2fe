/*
 * Presents what became of a set, as text on standard error or as one JSON object, and tells of
 * files in the directory that belong to no set. report_text picks one of several layouts from the
 * result, the quiet option, a conflict and whether the manifest was found, in that order.
 * json_line takes the same outcome and result but ignores the options: it returns its text instead
 * of printing it, and marks what is unknown as null. report_others works from the directory scan
 * rather than from a set. Nothing here changes the records it is given.
 */
#include <cstdio>
#include <ctime>
#include <nlohmann/json.hpp>

#include "text/printable.h"
#include "text/safe_name.h"
#include "unpack/unpack.h"

namespace vantor::unpacker {

namespace {

// Gives UTC, so the report does not depend on the local time zone: 0 becomes "1970-01-01 00:00:00
// UTC". A time that the calendar cannot express is given as the plain number, for example "5 s" in
// form.
std::string time_text(int64_t seconds)
{
    const time_t t = static_cast<time_t>(seconds);
    struct tm tm;
    char text[64];
    // gmtime_r returns null when the year does not fit, and the short circuit then keeps strftime
    // from reading an unset tm. After a zero from strftime the buffer's contents are not defined,
    // so text is used only past this test.
    if (!gmtime_r(&t, &tm) || strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return std::to_string(seconds) + " s";
    return text;
}

// What a user can still do with the pieces of a set whose manifest is lost.
void print_manifest_help(const options &opt, const set_outcome &set)
{
    // An empty label padded to 13 columns lines the text up under the labelled rows. A
    // data_pieces_named of zero means that the total is not known. The temporary strings behind
    // the c_str() calls live until the whole fprintf call has ended.
    fprintf(stderr, "  %-13s %s of %s found exactly; every stream decodes alone, and the data\n", "",
            plural(set.data_pieces_found, "data piece", "data pieces").c_str(),
            set.data_pieces_named ? std::to_string(set.data_pieces_named).c_str() : "an unknown count");
    fprintf(stderr, "  %-13s pieces joined in the order of their stored names are the file:\n", "");
    fprintf(stderr, "  %-13s   mkdir PIECES && vantor-decode -o PIECES %s/*\n", "", printable(opt.dir).c_str());
    // The shell expands the pattern in sorted order, which gives cat the order of names that the
    // advice above calls for; the -d part leaves out the set's other members.
    fprintf(stderr, "  %-13s   cat PIECES/vset1-%s-d* > FILE\n", "", set.set.c_str());
}

// The wording has to fit what report_known_set appends: phrases ending in "to " are completed by
// the path written, those ending in ": " by the error. A result not listed here gives an empty
// string, so only the appended part shows.
const char *result_words(const set_outcome &set, const set_result &r)
{
    // Made a string_view so that == compares the characters and not the addresses of two C
    // strings.
    const std::string_view result = r.result;
    if (result == "restored")
        return "restored exactly, written to ";
    if (result == "tested")
        return "can be restored exactly";
    if (result == "salvaged")
        return "data lost beyond the parity; what could be had is written, lost bytes as zero, to ";
    if (result == "damaged")
        return "data lost beyond the parity; nothing written (--salvage writes what can be had)";
    // The write failed in both cases; set.exact tells whether the data itself had been recovered
    // in full.
    if (result == "not_written")
        return set.exact ? "restored exactly, but not written: " : "data lost beyond the parity, and not written: ";
    return "";
}

} // namespace

namespace {

// A set of which no stream could be read: named, with the streams that
// cannot be read, also under -q when it failed.
void report_unreadable_set(const options &opt, const std::string &shown_set, const set_result &r)
{
    const bool failed = r.status != 0;
    if (opt.quiet && !failed)
        return;
    // Under -q only a failed set gets this far, and it is cut to one line that carries the
    // program's name, since no heading precedes it.
    if (opt.quiet) {
        fprintf(stderr, "vantor-unpack: set %s: %s\n", shown_set.c_str(), r.error.c_str());
        return;
    }
    fprintf(stderr, "set %s\n", shown_set.c_str());
    // The zero is fixed text: this layout is for sets of which no stream could be read, so the
    // list of unreadable paths is all there is to count.
    fprintf(stderr, "  %-13s 0 found, %zu that cannot be read\n", "streams:", r.unreadable.size());
    for (const std::string &path : r.unreadable)
        fprintf(stderr, "  %-13s %s\n", "unreadable:", printable(path).c_str());
    fprintf(stderr, "  %-13s %s\n", "result:", r.error.c_str());
}

// Two packs under one identity, each with its copies of the manifest.
void report_conflict(const set_outcome &set, const set_result &r)
{
    fprintf(stderr, "set %s: two packs under one identity\n", set.set.c_str());
    // Each pack gets one line, followed by the paths of the streams that carry its manifest. The
    // digest shown is that of the manifest's text, not of the packed file; it is the value
    // --manifest takes to choose between the packs.
    for (const manifest_claim &c : set.conflict) {
        const set_manifest &m = c.manifest;
        // The cast is there because %llu requires exactly unsigned long long, whatever integer
        // type the field has.
        fprintf(stderr, "  %-13s %s, %llu bytes, modified %s, manifest sha-256 %s, %s\n",
                "pack:", printable(m.name).c_str(), static_cast<unsigned long long>(m.size), time_text(m.mtime).c_str(),
                c.text_sha256.c_str(), plural(c.slots.size(), "copy", "copies").c_str());
        for (const std::string &stream : c.streams)
            fprintf(stderr, "  %-13s %s\n", "", printable(stream).c_str());
    }
    fprintf(stderr, "  %-13s refused: %s\n", "result:", r.error.c_str());
}

// A set whose manifest is lost in every copy.
void report_lost_manifest(const options &opt, const set_outcome &set, const set_result &r)
{
    fprintf(stderr, "set %s\n", set.set.c_str());
    // No expected or missing count appears here, unlike in report_known_set, because those depend
    // on the manifest.
    fprintf(stderr, "  %-13s %s found, %s beyond repair\n",
            "streams:", plural(set.streams_found, "stream", "streams").c_str(),
            std::to_string(set.streams_beyond_repair).c_str());
    for (const std::string &path : r.unreadable)
        fprintf(stderr, "  %-13s %s\n", "unreadable:", printable(path).c_str());
    fprintf(stderr, "  %-13s the manifest is lost: %s\n", "result:", r.error.c_str());
    // Comes last, so the commands the user can still try follow directly on the bad news.
    print_manifest_help(opt, set);
}

// A set whose manifest was read: its file, its streams and pieces, what is
// lost, and what came of it.
void report_known_set(const options &opt, const set_outcome &set, const set_result &r)
{
    const set_manifest &m = set.manifest;
    fprintf(stderr, "set %s: %s\n", set.set.c_str(), printable(m.name).c_str());
    // The mode is printed in octal, padded to four digits: a value of 420 shows as 0644.
    fprintf(stderr, "  %-13s %llu bytes, mode %04o, modified %s\n", "file:", static_cast<unsigned long long>(m.size),
            m.mode, time_text(m.mtime).c_str());
    // m.parity is used twice, as the number of parity pieces in a group and as the number of
    // streams a group can lose. With a parity of 2, any 2 streams of a group may go missing.
    fprintf(stderr, "  %-13s %d; %s in %s, %s a group (any %s of a group may be lost)\n", "level:", m.level,
            plural(m.pieces.size(), "data piece", "data pieces").c_str(),
            plural(m.groups.size(), "group", "groups").c_str(),
            plural(m.parity, "parity piece", "parity pieces").c_str(), plural(m.parity, "stream", "streams").c_str());
    // Streams that disagree with the manifest are taken off the number found and named separately:
    // 12 found with 2 mismatched shows as 10, then "2 not the manifest's". The mismatched ones
    // must therefore be counted in streams_found as well, or the difference would be wrong.
    fprintf(stderr, "  %-13s %llu of %llu found, %llu damaged, %llu beyond repair, %llu missing",
            "streams:", static_cast<unsigned long long>(set.streams_found - set.streams_mismatched),
            static_cast<unsigned long long>(set.streams_expected), static_cast<unsigned long long>(set.streams_damaged),
            static_cast<unsigned long long>(set.streams_beyond_repair),
            static_cast<unsigned long long>(set.streams_missing));
    // Continues the line begun above, which is why the newline is printed on its own afterwards.
    if (set.streams_mismatched)
        fprintf(stderr, ", %llu not the manifest's", static_cast<unsigned long long>(set.streams_mismatched));
    fprintf(stderr, "\n");
    fprintf(stderr, "  %-13s %s rebuilt from the parity, %llu lost\n",
            "pieces:", plural(set.pieces_rebuilt, "data piece", "data pieces").c_str(),
            static_cast<unsigned long long>(set.pieces_lost));
    if (!set.lost.empty())
        fprintf(stderr, "  %-13s bytes %s\n", "lost:", lost_ranges_text(set.lost).c_str());
    // An empty worst_stream means there is no margin to show. The margin is a fraction, so 0.376
    // is printed as 38 %.
    if (!set.worst_stream.empty())
        fprintf(stderr, "  %-13s %.0f %% of a block's correction capacity used, in %s\n",
                "worst margin:", 100 * set.worst_margin, printable(set.worst_stream).c_str());
    fprintf(stderr, "  %-13s %s\n", "sha-256:", m.sha256.c_str());
    for (const std::string &path : r.unreadable)
        fprintf(stderr, "  %-13s %s\n", "unreadable:", printable(path).c_str());
    // Notes are extra detail after a success and need -v, but a failed set shows them regardless,
    // as they may help explain the failure.
    if (opt.verbose || r.status != 0)
        for (const std::string &note : set.notes)
            fprintf(stderr, "  %-13s %s\n", "note:", printable(note).c_str());
    const std::string_view result = r.result;
    // The part appended must match the phrase chosen by result_words: the error for "not_written",
    // otherwise the path in r.written.
    fprintf(stderr, "  %-13s %s%s\n", "result:", result_words(set, r),
            result == "not_written" ? r.error.c_str() : r.written.c_str());
}

} // namespace

// The order of the tests matters. An unreadable set goes first because its own function decides
// what -q hides. The quiet branch then returns before any of the full layouts, and those are tried
// from the most special to the ordinary one.
void report_text(const options &opt, const set_outcome &set, const set_result &r)
{
    const bool failed = r.status != 0;
    if (std::string_view(r.result) == "unreadable") {
        // Also under -q: a scrub never passes a set that is gone.
        report_unreadable_set(opt, set.set.empty() ? "of no known set" : set.set, r);
        return;
    }
    if (opt.quiet) {
        // A set that did not fail prints nothing under -q. For "damaged" the words are fixed and
        // r.error is not consulted; other failures show r.error, with the same words standing in
        // when it is empty.
        if (failed && std::string_view(r.result) != "damaged")
            fprintf(stderr, "vantor-unpack: set %s: %s\n", set.set.c_str(),
                    r.error.empty() ? "data lost beyond the parity" : r.error.c_str());
        else if (failed)
            fprintf(stderr, "vantor-unpack: set %s: data lost beyond the parity\n", set.set.c_str());
        return;
    }
    // A conflict takes precedence whatever manifest_found says. The test after it keeps
    // report_known_set, which relies on set.manifest throughout, from running without a manifest.
    if (!set.conflict.empty())
        report_conflict(set, r);
    else if (!set.manifest_found)
        report_lost_manifest(opt, set, r);
    else
        report_known_set(opt, set, r);
}

// The object has the same keys for every set, so a reader need not test whether one is present.
// The returned text has no newline at its end; ending the line is left to the caller.
std::string json_line(const set_outcome &set, const set_result &r)
{
    using json = nlohmann::ordered_json;
    const set_manifest &m = set.manifest;
    const bool known = set.manifest_found;
    // Created as an array explicitly, because a default json value is null and an empty list would
    // then print as null instead of [].
    json lost = json::array();
    // The two numbers in braces become an inner array: a range from 0 to 4095 is added as
    // [0,4095].
    for (const file_range &range : set.lost)
        lost.push_back({range.first, range.last});
    // Keeps the name's exact bytes, which may not survive in a JSON string: the name "a1" gives
    // 6131.
    const std::string name_hex = hex_of(m.name);
    json unreadable = json::array();
    for (const std::string &path : r.unreadable)
        unreadable.push_back(printable(path));
    json conflict = json::array();
    for (const manifest_claim &c : set.conflict) {
        json streams = json::array();
        for (const std::string &stream : c.streams)
            streams.push_back(printable(stream));
        // Pairs that each begin with a string are turned into an object. Here file_name has been
        // through safe_file_name and may differ from the stored name, while name_hex has its
        // bytes; sha256 is the packed file's digest and manifest_sha256 that of the manifest's
        // text.
        conflict.push_back({{"file_name", safe_file_name(c.manifest.name)},
                            {"name_hex", hex_of(c.manifest.name)},
                            {"file_size", c.manifest.size},
                            {"mtime", c.manifest.mtime},
                            {"sha256", c.manifest.sha256},
                            {"manifest_sha256", c.text_sha256},
                            {"copies", c.slots.size()},
                            {"streams", streams}});
    }
    // ordered_json keeps the keys in the order written here. Values that rest on the manifest are
    // null without one, so that unknown cannot be taken for zero, while plain counts of what was
    // found are always given. Unlike the text report, streams_found here still includes the
    // mismatched streams.
    const json j = {
        {"format_version", 1},
        {"set", set.set.empty() ? json(nullptr) : json(set.set)},
        {"status", r.status},
        {"result", r.result},
        {"error", r.error.empty() ? json(nullptr) : json(printable(r.error))},
        {"written", r.written.empty() ? json(nullptr) : json(r.written)},
        {"manifest", known},
        {"file_name", known ? json(r.file_name) : json(nullptr)},
        {"name_hex", known ? json(name_hex) : json(nullptr)},
        {"file_size", known ? json(m.size) : json(nullptr)},
        {"mode", known ? json(m.mode) : json(nullptr)},
        {"mtime", known ? json(m.mtime) : json(nullptr)},
        {"mtime_nsec", known ? json(m.mtime_nsec) : json(nullptr)},
        {"sha256", known ? json(m.sha256) : json(nullptr)},
        {"exact", set.exact},
        {"level", known ? json(m.level) : json(nullptr)},
        {"data_pieces", known ? json(m.pieces.size()) : json(nullptr)},
        {"groups", known ? json(m.groups.size()) : json(nullptr)},
        {"parity", known ? json(m.parity) : json(nullptr)},
        {"streams_expected", known ? json(set.streams_expected) : json(nullptr)},
        {"streams_found", set.streams_found},
        {"streams_damaged", set.streams_damaged},
        {"streams_beyond_repair", set.streams_beyond_repair},
        {"streams_missing", known ? json(set.streams_missing) : json(nullptr)},
        {"streams_mismatched", set.streams_mismatched},
        {"pieces_rebuilt", set.pieces_rebuilt},
        {"pieces_lost", known ? json(set.pieces_lost) : json(nullptr)},
        {"data_pieces_found", set.data_pieces_found},
        {"worst_margin", set.worst_stream.empty() ? json(nullptr) : json(set.worst_margin)},
        {"worst_stream", set.worst_stream.empty() ? json(nullptr) : json(printable(set.worst_stream))},
        {"lost", lost},
        {"conflict", conflict},
        {"unreadable_streams", unreadable},
    };
    // An indent of -1 puts the whole object on one line, and line breaks inside strings are
    // escaped. File names can be any bytes, and by default dump throws on invalid UTF-8; the
    // replace handler puts U+FFFD there instead.
    return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

void report_others(const options &opt, const directory_scan &scan)
{
    // scan.unreadable is left out of the sum, since those files count as lost streams and not as
    // strangers to be passed over.
    const size_t others = scan.not_streams.size() + scan.not_members.size() + scan.skipped.size();
    if (opt.quiet || others == 0)
        return;
    // Without -v there is a single line with the total, its verb agreeing with the count: one file
    // "holds", two "hold".
    if (!opt.verbose) {
        fprintf(stderr, "vantor-unpack: %s of %s %s no stream of a set, left alone (-v lists them)\n",
                plural(others, "file", "files").c_str(), printable(opt.dir).c_str(), others == 1 ? "holds" : "hold");
        return;
    }
    // The files are grouped by reason, not merged into one list; within a group they keep the
    // sorted order in which scan_directory added them.
    for (const std::string &p : scan.not_streams)
        fprintf(stderr, "vantor-unpack: %s: no stream, left alone\n", printable(p).c_str());
    for (const std::string &p : scan.not_members)
        fprintf(stderr, "vantor-unpack: %s: a stream of no set (or its stored name is lost), left alone\n",
                printable(p).c_str());
    for (const std::string &p : scan.skipped)
        fprintf(stderr,
                "vantor-unpack: %s: not a regular file that can be read, or too large for a stream; left alone\n",
                printable(p).c_str());
}

} // namespace vantor::unpacker
