// The reports: a set's or a lone stream's in text on standard error, or as
// one JSON line on standard output (the keys are in docs/sets.md).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "repair/repair.h"
#include "text/printable.h"
#include "text/safe_name.h"

namespace vantor::repairer {

namespace {

using json = nlohmann::ordered_json;

constexpr size_t SHOWN = 8; // streams written listed without -v

// Gives for example "d/a.sym (worn, replaced)", or "d/a.1.sym (missing; d/a.sym is not a regular
// file, left as it is)" when the stream went beside its own name.
std::string written_text(const written_stream &w)
{
    std::string text = printable(w.path) + " (" + w.reason;
    if (w.replaced)
        text += ", replaced";
    if (!w.aside.empty())
        text += "; " + w.aside;
    return text + ")";
}

// r.result is a C string, viewed as a string_view so that characters are compared and not
// pointers. A result without a case here falls through to r.error, which has to hold the text for
// it.
std::string result_text(const options &opt, const repair_outcome &repair, const set_report &r)
{
    const std::string_view result = r.result;
    const std::string count = plural(r.written.size(), "stream", "streams");
    if (result == "whole")
        return "whole, nothing to write";
    if (result == "repaired")
        return "repaired, " + count + " written";
    if (result == "would_repair")
        return "can be repaired, " + count + " to write (nothing written with --test)";
    // Lost groups tell two cases apart: with none, the pieces are whole yet do not make the file;
    // with some, streams of other groups may still have been written, hence the count.
    if (result == "damaged")
        return repair.lost_groups.empty()
                   ? "every piece is whole, but not the file: nothing more written"
                   : "data lost beyond the parity; " + count + (opt.test ? " to write" : " written") +
                         ", the groups beyond it left as they are";
    return r.error;
}

// Status 0 prints nothing, so a quiet run gives one line for each set that failed. For "damaged"
// the text is fixed and r.error is not shown.
void print_set_quiet(const repair_outcome &repair, const set_report &r)
{
    if (r.status == 0)
        return;
    const std::string_view result = r.result;
    fprintf(stderr, "vantor-repair: set %s: %s\n", repair.set.set.c_str(),
            result == "damaged" ? "data lost beyond the parity, left as it is" : printable(r.error).c_str());
}

// Values that depend on the manifest are null without one, so that a reader of the JSON can tell
// unknown from 0.
json set_json(const options &opt, const repair_outcome &repair, const set_report &r)
{
    const set_outcome &set = repair.set;
    const bool known = set.manifest_found;
    json found = json::array();
    for (const std::string &path : r.found)
        found.push_back(printable(path));
    json damaged = json::array();
    json missing = json::array();
    json written = json::array();
    json left = json::array();
    json lost = json::array();
    // These members and those of the lost groups feed the same damaged and missing arrays; only
    // the latter also go to left, with the reason they were not rebuilt.
    for (const repair_member &m : repair.members) {
        for (const std::string &path : m.found)
            damaged.push_back(printable(path));
        if (m.reason == repair_reason::missing)
            missing.push_back(m.stored_name);
    }
    for (const repair_group_lost &g : repair.lost_groups)
        for (const repair_member &m : g.members) {
            for (const std::string &path : m.found)
                damaged.push_back(printable(path));
            if (m.reason == repair_reason::missing)
                missing.push_back(m.stored_name);
            left.push_back({{"stream", m.stored_name},
                            {"reason", repair_reason_name(m.reason)},
                            {"why", "group " + std::to_string(g.group) + " is beyond its parity"}});
        }
    for (const std::string &path : r.unreadable)
        damaged.push_back(printable(path));
    for (const written_stream &w : r.written)
        written.push_back({{"stream", printable(w.path)},
                           {"stored_name", w.stored_name},
                           {"reason", w.reason},
                           {"replaced", w.replaced},
                           {"aside", w.aside.empty() ? json(nullptr) : json(w.aside)}});
    // A range becomes an array of two numbers: first 0 and last 99 give [0,99].
    for (const file_range &range : set.lost)
        lost.push_back({range.first, range.last});
    // Each entry is a pair that starts with a string, so the library builds an object from the
    // list, and ordered_json keeps the keys in this order. With --test streams_written is 0, while
    // written still lists what would be written.
    return {
        {"format_version", 1},
        {"path", printable(r.dir)},
        {"set", set.set},
        {"stream", nullptr},
        {"status", r.status},
        {"result", r.result},
        {"error", r.error.empty() ? json(nullptr) : json(printable(r.error))},
        {"test", opt.test},
        {"manifest", known},
        {"file_name", known ? json(safe_file_name(set.manifest.name)) : json(nullptr)},
        {"streams_expected", known ? json(set.streams_expected) : json(nullptr)},
        {"streams_found", set.streams_found},
        {"streams_damaged", set.streams_damaged},
        {"streams_beyond_repair", set.streams_beyond_repair},
        {"streams_missing", known ? json(set.streams_missing) : json(nullptr)},
        {"streams_mismatched", set.streams_mismatched},
        {"streams_written", opt.test ? 0 : r.written.size()},
        {"found", found},
        {"damaged", damaged},
        {"missing", missing},
        {"written", written},
        {"left", left},
        {"lost", lost},
    };
}

} // namespace

// Only the JSON line goes to standard output and all text to standard error, so the output can be
// parsed line by line. The replace handler puts a substitute for invalid UTF-8, on which dump
// would otherwise throw.
void report_set(const options &opt, const repair_outcome &repair, const set_report &r)
{
    // With --json and -q, what cannot be made whole is still said on
    // standard error, for cron's mail.
    if (opt.json)
        printf("%s\n", set_json(opt, repair, r).dump(-1, ' ', false, json::error_handler_t::replace).c_str());
    if (opt.json && !opt.quiet)
        return;
    if (opt.quiet) {
        print_set_quiet(repair, r);
        return;
    }
    const set_outcome &set = repair.set;
    if (set.manifest_found)
        fprintf(stderr, "set %s: %s\n", set.set.c_str(), printable(set.manifest.name).c_str());
    else
        fprintf(stderr, "set %s\n", set.set.c_str());
    // Mismatched streams are taken off the found count and named apart: 10 found, 2 of them
    // mismatched, with 9 expected reads "8 of 9 found" and later "2 not the manifest's".
    if (set.manifest_found) {
        fprintf(stderr, "  %-13s %llu of %llu found, %llu damaged, %llu beyond repair, %llu missing",
                "streams:", static_cast<unsigned long long>(set.streams_found - set.streams_mismatched),
                static_cast<unsigned long long>(set.streams_expected),
                static_cast<unsigned long long>(set.streams_damaged),
                static_cast<unsigned long long>(set.streams_beyond_repair),
                static_cast<unsigned long long>(set.streams_missing));
        if (set.streams_mismatched)
            fprintf(stderr, ", %llu not the manifest's", static_cast<unsigned long long>(set.streams_mismatched));
        fprintf(stderr, "\n");
    } else if (std::string_view(r.result) != "unreadable") {
        fprintf(stderr, "  %-13s %s found, %llu beyond repair\n",
                "streams:", plural(set.streams_found, "stream", "streams").c_str(),
                static_cast<unsigned long long>(set.streams_beyond_repair));
    }
    const char *label = opt.test ? "to write:" : "written:";
    // Without -v at most SHOWN entries are listed: 10 streams give 8 lines and then "and 2 more",
    // while exactly 8 give no closing line.
    for (size_t i = 0; i < r.written.size() && (opt.verbose || i < SHOWN); ++i)
        fprintf(stderr, "  %-13s %s\n", label, written_text(r.written[i]).c_str());
    if (!opt.verbose && r.written.size() > SHOWN)
        fprintf(stderr, "  %-13s and %s more (-v lists them)\n", label,
                plural(r.written.size() - SHOWN, "stream", "streams").c_str());
    if (!set.lost.empty())
        fprintf(stderr, "  %-13s bytes %s\n", "lost:", lost_ranges_text(set.lost).c_str());
    // The group index is shown counted from 1: index 0 of 4 groups reads "group 1 of 4".
    for (const repair_group_lost &g : repair.lost_groups)
        fprintf(stderr, "  %-13s group %llu of %zu, beyond its parity: %s not written\n",
                "left:", static_cast<unsigned long long>(g.group) + 1, set.manifest.groups.size(),
                plural(g.members.size(), "stream", "streams").c_str());
    // An unreadable file that was replaced under the same path already stands in the written list,
    // so it is not named again. The paths are compared as text, and the JSON keeps such a file
    // under damaged.
    for (const std::string &path : r.unreadable)
        if (std::none_of(r.written.begin(), r.written.end(),
                         [&](const written_stream &w) { return w.replaced && w.path == path; }))
            fprintf(stderr, "  %-13s %s\n", "unreadable:", printable(path).c_str());
    if (opt.verbose || r.status != 0)
        for (const std::string &note : set.notes)
            fprintf(stderr, "  %-13s %s\n", "note:", printable(note).c_str());
    fprintf(stderr, "  %-13s %s\n", "result:", result_text(opt, repair, r).c_str());
}

void report_lone(const options &opt, const lone_report &r)
{
    const std::string_view result = r.result;
    if (opt.json) {
        // The stored name comes from r and not from the entry, because stream_writer::replace
        // records its entry with an empty one.
        json written = json::array();
        for (const written_stream &w : r.written)
            written.push_back({{"stream", printable(w.path)},
                               {"stored_name", r.stored_name ? json(printable(*r.stored_name)) : json(nullptr)},
                               {"reason", w.reason},
                               {"replaced", w.replaced},
                               {"aside", w.aside.empty() ? json(nullptr) : json(w.aside)}});
        // Level 0 means that no level was decoded, as refresh_lone sets it, and becomes null.
        const json j = {
            {"format_version", 1},
            {"path", printable(r.path)},
            {"set", nullptr},
            {"stream", printable(r.path)},
            {"status", r.status},
            {"result", r.result},
            {"error", r.error.empty() ? json(nullptr) : json(printable(r.error))},
            {"test", opt.test},
            {"stored_name", r.stored_name ? json(printable(*r.stored_name)) : json(nullptr)},
            {"level", r.level ? json(r.level) : json(nullptr)},
            {"file_size", r.file_size},
            {"damaged", r.damaged},
            {"worst_margin", r.margin},
            {"written", written},
        };
        printf("%s\n", j.dump(-1, ' ', false, json::error_handler_t::replace).c_str());
        if (!opt.quiet)
            return;
    }
    if (opt.quiet && r.status == 0)
        return;
    const std::string shown = printable(r.path);
    // The full line needs a stored name. refresh_lone sets an error whenever the name is absent,
    // and with -q only failures get this far, so r.error has text in both cases.
    if (opt.quiet || !r.stored_name) {
        fprintf(stderr, "vantor-repair: %s: %s\n", shown.c_str(), printable(r.error).c_str());
        return;
    }
    // A stream can be damaged and still whole: it was corrected exactly, but no margin was asked
    // for or it stayed within it. A margin of 0.304 shows as 30 %. front() relies on "refreshed"
    // following a write that added an entry.
    std::string words;
    if (result == "whole")
        words = r.damaged ? "whole (" + std::to_string(std::lround(100 * r.margin)) +
                                " % of a block's correction capacity used)"
                          : "whole";
    else if (result == "refreshed")
        words = "worn, written again: " + written_text(r.written.front());
    else if (result == "would_refresh")
        words = "worn, would be written again (nothing written with --test)";
    else
        words = printable(r.error);
    fprintf(stderr, "stream %s: %s, level %d: %s\n", shown.c_str(), printable(*r.stored_name).c_str(), r.level,
            words.c_str());
}

} // namespace vantor::repairer
