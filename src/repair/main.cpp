// vantor-repair PATH...: writes again what the sets of streams in PATH have
// lost, while their parity still covers it.
#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <set>

#include "cli/progress.h"
#include "repair/repair.h"
#include "text/printable.h"
#include "unpack/unpack.h"

using namespace vantor;
using namespace vantor::repairer;

namespace {

// What the whole run shares: its locks, and whether it was stopped.
struct run_state {
    // A reference, so the options must outlive the run: the function run below keeps them on its
    // stack until run_paths has returned.
    const options &opt;
    // These belong to the run and not to one directory, so they outlast repair_directory and stay
    // in place while later paths are worked on.
    directory_locks locks;
    int signal_number = 0;     // the signal that stopped the run
    bool write_failed = false; // a stream could not be written: the run stops
    // Streams written over all paths, for the closing messages of run_paths; a --test run adds
    // nothing to it.
    uint64_t written = 0;
};

// Asked between paths, between sets and between lone streams. A stop inside one set or stream is
// told by repair_set or refresh_lone themselves, and their callers carry it into these two fields.
bool stopped(const run_state &run) { return run.signal_number != 0 || run.write_failed; }

// The result of a repaired set, from what the repair and the writer say.
void judge_set(const run_state &run, const repair_outcome &repair, int stop, set_report *r)
{
    const options &opt = run.opt;
    const set_outcome &set = repair.set;
    // The order of the branches decides which result wins. A set without a manifest is judged so
    // even when a signal came too; the signal is not lost, since repair_one_set takes it from
    // `stop` on its own.
    if (!set.manifest_found) {
        r->status = EXIT_DAMAGED;
        r->result = set.conflict.empty() ? "no_manifest" : "conflict";
        r->error = set.conflict.empty()
                       ? set.manifest_error + "; the set is left as it is"
                       : "two packs under one identity (" + std::to_string(set.conflict.size()) +
                             " manifests that cannot be one pack's); the set is left as it is: move the streams of "
                             "one apart to repair the other";
    } else if (stop == STOP_SIGNAL) {
        r->status = EXIT_OUTPUT;
        r->result = "stopped";
        r->error = "stopped by a signal: " + std::to_string(r->written.size()) +
                   (r->written.size() == 1 ? " stream" : " streams") + " written, the rest left for another run";
    } else if (stop == STOP_FAILED || !r->error.empty()) {
        // An error already in the report counts like a failed write: repair_one_set puts the
        // writer's error there when the last flush fails, although `stop` may then say nothing of
        // it. So r->error must be filled before this call.
        r->status = EXIT_OUTPUT;
        r->result = "not_written";
    } else if (!repair.lost_groups.empty() || !set.exact) {
        // Tested before the members, so a set in which some streams were written again but one
        // group stays lost is still "damaged". Here and above the status is set; the branches
        // below leave it as set_report starts it.
        r->status = EXIT_DAMAGED;
        r->result = "damaged";
    } else if (repair.members.empty()) {
        r->result = "whole";
    } else {
        r->result = opt.test ? "would_repair" : "repaired";
    }
}

// Streams whose blocks are ambiguous, settled as vantor-unpack settles
// them: the manifest's copies by one another, the other members by the
// manifest. The notes say which.
std::vector<std::string> settle(const options &opt, const std::string &dir, const std::string &id,
                                const unpacker::directory_scan &scan, std::vector<member_reading> *readings)
{
    unpacker::options scan_opt;
    scan_opt.dir = dir.c_str();
    scan_opt.jobs = opt.jobs;
    std::vector<std::string> settled;
    // The copies come first, because the other members are settled by the manifest and that is
    // restored from these copies.
    unpacker::settle_manifest_copies(scan_opt, scan, readings, &settled);
    if (std::any_of(readings->begin(), readings->end(), [](const member_reading &m) { return m.ambiguous; })) {
        // A trial outcome, used for its manifest alone and then dropped; repair_set later fills
        // the outcome that is reported. When no manifest is found here, the members still
        // ambiguous are left so.
        set_outcome first;
        restore_manifest(id, *readings, &first, scan.io());
        if (first.manifest_found)
            unpacker::settle_members(scan_opt, scan, first.manifest, readings, &settled);
    }
    return settled;
}

// Repairs one set of the scan; returns its status.
int repair_one_set(run_state *run, const std::string &dir, const std::string &id, unpacker::directory_scan *scan,
                   stream_writer *writer)
{
    const options &opt = run->opt;
    set_report r;
    r.dir = dir;
    // Must be filled before reason_of is called, which looks a member's own path up in this list.
    if (const auto lost = scan->unreadable.find(id); lost != scan->unreadable.end())
        r.unreadable = lost->second;
    repair_outcome repair;
    const auto it = scan->sets.find(id);
    // An id can come from set_ids and yet have no entry among the sets that were read. There is
    // nothing to decode then, so the set is reported and left before the writer is touched.
    if (it == scan->sets.end()) {
        repair.set.set = id;
        r.status = EXIT_DAMAGED;
        r.result = "unreadable";
        r.error = "no stream of the set can be read";
        report_set(opt, repair, r);
        return r.status;
    }
    // A reference into the scan, not a copy: settle changes these readings in place, and
    // repair_set then works on the settled ones.
    std::vector<member_reading> &readings = it->second;
    for (const member_reading &reading : readings)
        r.found.push_back(reading.path);
    const std::vector<std::string> settled = settle(opt, dir, id, *scan, &readings);
    progress_line progress(!opt.quiet, "vantor-repair: set " + id);
    repair_options how{opt.margin, opt.test, opt.jobs,
                       [&](uint64_t done, uint64_t total) { progress.update(done, total); }};
    // A member missing from the set but for a file under its name that
    // cannot be read is a member damaged.
    const std::string prefix = dir.back() == '/' ? dir : dir + "/";
    // Compares whole paths as text, so the prefix must be formed as in the scan's paths: dir "a"
    // and dir "a/" both give "a/NAME.sym" for the stored name NAME. It changes only the word that
    // is reported; the member is written again either way.
    const auto reason_of = [&](const repair_member &m) {
        const std::string own = prefix + m.stored_name + ".sym";
        const bool garbled = std::find(r.unreadable.begin(), r.unreadable.end(), own) != r.unreadable.end();
        return m.reason == repair_reason::missing && garbled ? "damaged" : repair_reason_name(m.reason);
    };
    // Reading goes through the scan's own io, writing through the shared writer, which gets the
    // file name, the stored name and the reason for its record of written streams.
    repair_io io{scan->io(), [&](const repair_member &m, std::span<const uint8_t> stream) {
                     return writer->write(m.stored_name + ".sym", m.stored_name, reason_of(m), stream);
                 }};
    // One writer serves all sets of the directory and its list keeps growing, so this marks where
    // the set's part begins: with 3 streams listed before and 5 after, entries 3 and 4 are this
    // set's.
    const size_t before = writer->written().size();
    const int stop = repair_set(id, readings, how, io, &repair);
    progress.finish();
    // The settling came before the repair, so its notes go in front; they are added only now
    // because repair_set fills the outcome.
    repair.set.notes.insert(repair.set.notes.begin(), settled.begin(), settled.end());
    if (stop == STOP_FAILED)
        r.error = writer->error();
    // Flushed for each set, also after a stop or a failed write, and before the set is judged: a
    // failure here makes the result "not_written" by way of r.error.
    if (!writer->flush())
        r.error = writer->error();
    r.written.assign(writer->written().begin() + static_cast<std::ptrdiff_t>(before), writer->written().end());
    const std::string into = opt.output ? std::string(opt.output) + "/" : prefix;
    // A test run lists the members that would be written, under the directory they would go to.
    if (opt.test)
        for (const repair_member &m : repair.members)
            r.written.push_back({into + m.stored_name + ".sym", m.stored_name, reason_of(m), false, ""});
    judge_set(*run, repair, stop, &r);
    // The negation is 1 or 0, so a test run's list is reported but not counted as written.
    run->written += r.written.size() * !opt.test;
    // The number of the signal is fetched only when this set was stopped by one; otherwise an
    // earlier value stays.
    run->signal_number = stop == STOP_SIGNAL ? stop_pending() : run->signal_number;
    // A set stopped by a signal has the status EXIT_OUTPUT too, so write_failed is then set as
    // well. That is why run_paths looks at signal_number before it speaks of a failed write.
    run->write_failed = run->write_failed || r.status == EXIT_OUTPUT;
    report_set(opt, repair, r);
    return r.status;
}

// Checks and refreshes the lone streams a scan found; returns their status.
int repair_lone_streams(run_state *run, const unpacker::directory_scan &scan, stream_writer *writer)
{
    const options &opt = run->opt;
    std::vector<lone_report> reports;
    for (const std::string &path : scan.not_members) {
        if (stopped(*run))
            break;
        // Kept back instead of printed at once, since the flush after the loop can still turn a
        // written stream into one that was not written.
        reports.push_back(refresh_lone(opt, path, writer));
        run->write_failed = run->write_failed || reports.back().result == std::string_view("not_written");
        if (reports.back().result == std::string_view("stopped"))
            run->signal_number = stop_pending();
    }
    // These files were never handed to refresh_lone; they are reported as damaged, also when the
    // loop above was stopped.
    if (const auto lost = scan.unreadable.find(""); lost != scan.unreadable.end())
        for (const std::string &path : lost->second)
            reports.push_back(
                {path, EXIT_DAMAGED, "damaged", "its stored name is lost; left as it is", {}, 0, 0, true, 0, {}});
    const bool flushed = writer->flush();
    int status = 0;
    for (lone_report &r : reports) {
        // The flush covers all lone streams together and does not say which one failed, so each
        // report that claims a written stream is turned into a failure.
        if (!flushed && !r.written.empty()) {
            r.status = EXIT_OUTPUT;
            r.result = "not_written";
            r.error = writer->error();
        }
        run->written += r.written.size() * !opt.test;
        status = std::max(status, r.status);
        report_lone(opt, r);
    }
    return status;
}

// Repairs the sets (only `only_set` when given) and the lone streams of dir.
int repair_directory(run_state *run, const std::string &dir, const char *only_set)
{
    const options &opt = run->opt;
    // Both the directory read and the output directory, if given, are locked before the scan, so
    // that what is scanned is what gets repaired. A test run writes no stream and takes no lock.
    if (!opt.test)
        for (const std::string &locked : {dir, std::string(opt.output ? opt.output : "")})
            if (!locked.empty())
                if (const std::string refused = run->locks.lock(locked); !refused.empty()) {
                    fprintf(stderr, "vantor-repair: %s\n", refused.c_str());
                    return EXIT_OUTPUT;
                }
    unpacker::options scan_opt;
    scan_opt.dir = dir.c_str();
    scan_opt.test = true; // the scratch file goes into $TMPDIR
    scan_opt.set = only_set;
    scan_opt.quiet = opt.quiet;
    scan_opt.jobs = opt.jobs;
    scan_opt.program = "vantor-repair";
    unpacker::directory_scan scan;
    if (const int scanned = unpacker::scan_or_report(scan_opt, &scan); scanned != 0)
        return scanned;
    if (opt.verbose && !opt.quiet) {
        for (const std::string &p : scan.not_streams)
            fprintf(stderr, "vantor-repair: %s: no stream, left alone\n", printable(p).c_str());
        for (const std::string &p : scan.skipped)
            fprintf(stderr,
                    "vantor-repair: %s: not a regular file that can be read, or too large for a stream; left "
                    "alone\n",
                    printable(p).c_str());
    }
    // An ordered set, so the sets are repaired and reported in the order of their ids, each once.
    std::set<std::string> ids = unpacker::set_ids(scan);
    // Narrowed to the one id asked for, or to nothing when the scan did not find it, which ends in
    // EXIT_NO_SET below.
    if (only_set)
        ids = ids.count(only_set) ? std::set<std::string>{only_set} : std::set<std::string>{};
    // Lone streams belong to no set, so a run limited to one set passes them by.
    const bool lone = !only_set && (!scan.not_members.empty() || scan.unreadable.count("") > 0);
    if (ids.empty() && !lone) {
        fprintf(stderr, "vantor-repair: %s in %s\n", only_set ? "no stream of the set" : "no set or stream",
                printable(dir).c_str());
        return EXIT_NO_SET;
    }
    // Shared by the sets and the lone streams of this directory; repair_one_set relies on its list
    // only growing.
    stream_writer writer(opt.output ? opt.output : dir);
    int status = 0;
    for (const std::string &id : ids)
        if (!stopped(*run))
            status = std::max(status, repair_one_set(run, dir, id, &scan, &writer));
    if (lone && !stopped(*run))
        status = std::max(status, repair_lone_streams(run, scan, &writer));
    return status;
}

int run_paths(const options &opt)
{
    run_state run{opt, {}};
    int status = 0;
    for (const char *path : opt.paths) {
        if (stopped(run))
            break;
        // Lives for the whole turn of the loop, so the pointer from k.set.c_str() below stays
        // valid during repair_directory.
        const path_kind k = classify_path(path);
        switch (k.kind) {
        case path_kind::unreadable:
            fprintf(stderr, "vantor-repair: %s\n", k.error.c_str());
            status = std::max(status, EXIT_UNREADABLE);
            break;
        case path_kind::nothing:
            fprintf(stderr, "vantor-repair: %s\n", k.error.c_str());
            status = std::max(status, EXIT_NO_SET);
            break;
        case path_kind::directory: status = std::max(status, repair_directory(&run, k.dir, opt.set)); break;
        case path_kind::member:
            if (opt.set && k.set != opt.set) {
                fprintf(stderr, "vantor-repair: %s is a stream of another set than %s\n", printable(path).c_str(),
                        opt.set);
                status = std::max(status, EXIT_NO_SET);
            } else {
                // A path to one member repairs its whole set, limited to that set even without
                // --set.
                status = std::max(status, repair_directory(&run, k.dir, k.set.c_str()));
            }
            break;
        case path_kind::lone: {
            // Only the directory that will be written is locked here, since no directory is
            // scanned.
            if (const std::string refused = opt.test ? "" : run.locks.lock(opt.output ? opt.output : k.dir);
                !refused.empty()) {
                fprintf(stderr, "vantor-repair: %s\n", refused.c_str());
                status = std::max(status, EXIT_OUTPUT);
                break;
            }
            // A scan made by hand with this one path, so that repair_lone_streams serves both a
            // named file and a scanned directory.
            unpacker::directory_scan one;
            one.not_members.push_back(path);
            stream_writer writer(opt.output ? opt.output : k.dir);
            status = std::max(status, repair_lone_streams(&run, one, &writer));
            break;
        }
        }
    }
    // Reports go out before the run can end by a signal below, and a report that cannot be written
    // raises the status.
    if (!flush_reports(PROGRAM, opt.json))
        status = std::max(status, EXIT_OUTPUT);
    if (run.write_failed && run.signal_number == 0)
        fprintf(stderr,
                "vantor-repair: stopped at a stream that could not be written; %llu stream%s written before it, "
                "each whole under its name\n",
                static_cast<unsigned long long>(run.written), run.written == 1 ? "" : "s");
    // A signal that came as the work ended ends the run as well.
    if (run.signal_number == 0)
        run.signal_number = stop_pending();
    if (run.signal_number != 0) {
        fprintf(stderr, "vantor-repair: stopped by SIG%s; %llu stream%s written, each whole under its name\n",
                sigabbrev_np(run.signal_number), static_cast<unsigned long long>(run.written),
                run.written == 1 ? "" : "s");
        end_by_signal(run.signal_number);
    }
    return status;
}

} // namespace

static int run(int argc, char **argv)
{
    options opt;
    // A result of 0 or more is an exit status, for --help and --version as well as for usage
    // errors; -1 means go on.
    if (const int parsed = parse_options(argc, argv, &opt); parsed >= 0)
        return parsed;
    // Done after the options are parsed and before the first path, so that a stop is taken up
    // through stop_pending at the points where the run asks for it.
    hold_stop_signals();
    return run_paths(opt);
}

// An exception here is a stream or a report that could not be made: as a
// stream that could not be written.
int main(int argc, char **argv) { return run_main(PROGRAM, run, argc, argv, EXIT_OUTPUT); }
