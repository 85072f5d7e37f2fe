// vantor-unpack DIR: restores the files of the sets of streams in DIR.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>
#include <sys/stat.h>

#include "text/printable.h"
#include "unpack/unpack.h"

using namespace vantor;
using namespace vantor::unpacker;

// Reports one set as the options ask; returns its status.
static int report_set(const options &opt, const set_outcome &set, const set_result &result)
{
    if (opt.json)
        printf("%s\n", json_line(set, result).c_str());
    else
        report_text(opt, set, result);
    return result.status;
}

// Restores and writes the set `id` as the options ask, and reports it;
// returns its status.
static int unpack_set(const options &opt, directory_scan &scan, const std::string &id, mode_t umask_bits,
                      std::vector<file_identity> *written)
{
    set_outcome set;
    set_result result;
    const auto lost = scan.unreadable.find(id);
    if (const auto it = scan.sets.find(id); it != scan.sets.end()) {
        // Streams whose blocks are ambiguous are settled by what the set
        // knows of them: the manifest's copies by one another, the other
        // members by the manifest; then the set is counted as it stands.
        std::vector<member_reading> &readings = it->second;
        std::vector<std::string> settled;
        settle_manifest_copies(opt, scan, &readings, &settled);
        restore_manifest(id, readings, &set, scan.io(), opt.manifest_hex);
        if (set.manifest_found && settle_members(opt, scan, set.manifest, &readings, &settled)) {
            set = set_outcome{};
            restore_manifest(id, readings, &set, scan.io(), opt.manifest_hex);
        }
        set.notes.insert(set.notes.begin(), settled.begin(), settled.end());
        result = finish_set(opt, readings, &set, scan, umask_bits, written);
    } else {
        set.set = id;
        result = unreadable_set();
    }
    if (lost != scan.unreadable.end())
        result.unreadable = lost->second;
    return report_set(opt, set, result);
}

// Names the streams that cannot be read and name no set; they cannot be
// held against a set, and those they were of are judged with their sets.
// Where no set is known at all (`no_set`), nothing came back: no set found.
static int report_strays(const options &opt, const directory_scan &scan, bool no_set)
{
    const auto lost = scan.unreadable.find("");
    if (lost == scan.unreadable.end() || opt.set)
        return 0;
    set_outcome none;
    set_result result = unreadable_set();
    result.status = no_set ? EXIT_NO_SET : 0;
    result.error = "streams of no known set that cannot be read";
    result.unreadable = lost->second;
    return report_set(opt, none, result);
}

static int run(int argc, char **argv)
{
    options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed >= 0)
        return parsed;
    const mode_t umask_bits = umask(0);
    umask(umask_bits);

    directory_scan scan;
    if (const int status = scan_or_report(opt, &scan); status != 0)
        return status;
    report_others(opt, scan);
    const auto found = [&](const std::string &id) { return scan.sets.count(id) > 0 || scan.unreadable.count(id) > 0; };
    if (opt.set && !found(opt.set)) {
        fprintf(stderr, "vantor-unpack: no stream of the set %s in %s\n", opt.set, printable(opt.dir).c_str());
        return EXIT_NO_SET;
    }
    if (scan.sets.empty() && scan.unreadable.empty()) {
        fprintf(stderr, "vantor-unpack: no set of streams in %s\n", printable(opt.dir).c_str());
        return EXIT_NO_SET;
    }

    // Every set that any file names, in the order of the identities; the
    // streams of no known set last.
    const std::set<std::string> ids = set_ids(scan);
    int status = 0;
    std::vector<file_identity> written;
    for (const std::string &id : ids)
        if (!opt.set || id == opt.set)
            status = std::max(status, unpack_set(opt, scan, id, umask_bits, &written));
    status = std::max(status, report_strays(opt, scan, ids.empty()));
    if (!flush_reports(PROGRAM, opt.json))
        status = std::max(status, EXIT_OUTPUT);
    return status;
}

int main(int argc, char **argv) { return run_main(PROGRAM, run, argc, argv, EXIT_UNREADABLE); }
