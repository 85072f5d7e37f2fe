// vantor-unpack DIR: restores the files of the sets of streams in DIR.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <sys/stat.h>
#include <system_error>

#include "text/printable.h"
#include "unpack/unpack.h"

using namespace vantor;
using namespace vantor::unpacker;

static int run(int argc, char **argv)
{
    signal(SIGXFSZ, SIG_IGN);
    options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed >= 0)
        return parsed;
    const mode_t umask_bits = umask(0);
    umask(umask_bits);

    directory_scan scan;
    std::string error;
    int scanned = 0;
    try {
        scanned = scan_directory(opt, &scan, &error);
    } catch (const std::system_error &e) {
        // The scratch file could not be written (a full disk).
        error = e.what();
        scanned = EXIT_OUTPUT;
    }
    if (const int status = scanned; status != 0) {
        fprintf(stderr, "vantor-unpack: %s\n", error.c_str());
        return status;
    }
    report_others(opt, scan);
    if (opt.set && scan.sets.count(opt.set) == 0) {
        fprintf(stderr, "vantor-unpack: no stream of the set %s in %s\n", opt.set, printable(opt.dir).c_str());
        return EXIT_NO_SET;
    }
    if (scan.sets.empty()) {
        fprintf(stderr, "vantor-unpack: no set of streams in %s\n", printable(opt.dir).c_str());
        return EXIT_NO_SET;
    }

    int status = 0;
    std::vector<file_identity> written;
    for (auto &[id, readings] : scan.sets) {
        if (opt.set && id != opt.set)
            continue;
        // Streams whose blocks are ambiguous are settled by what the set
        // knows of them: the manifest's copies by one another, the other
        // members by the manifest; then the set is counted as it stands.
        set_outcome set;
        std::vector<std::string> settled;
        settle_manifest_copies(opt, scan, &readings, &settled);
        restore_manifest(id, readings, &set, scan.io(), opt.manifest_hex);
        if (set.manifest_found && settle_members(opt, scan, set.manifest, &readings, &settled)) {
            set = set_outcome{};
            restore_manifest(id, readings, &set, scan.io(), opt.manifest_hex);
        }
        set.notes.insert(set.notes.begin(), settled.begin(), settled.end());
        const set_result result = finish_set(opt, readings, &set, scan, umask_bits, &written);
        if (opt.json)
            printf("%s\n", json_line(set, result).c_str());
        else
            report_text(opt, set, result);
        status = std::max(status, result.status);
    }
    if (!flush_reports(PROGRAM, opt.json))
        status = std::max(status, EXIT_OUTPUT);
    return status;
}

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "vantor-unpack: error: %s\n", e.what());
        return EXIT_UNREADABLE;
    }
}
