// vantor-unpack's parts: the options, reading a directory's streams into
// sets, restoring and writing a set's file, and the reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

#include "cli/cli.h"
#include "cli/exit_status.h"
#include "output/output.h"
#include "set/restore.h"

namespace vantor::unpacker {

extern const cli_program PROGRAM;

struct options {
    const char *dir = nullptr;
    std::string output = ".";
    const char *set = nullptr;      // only this set
    const char *manifest = nullptr; // --manifest as given
    std::string manifest_hex;       // its SHA-256, lowercase
    bool force = false;
    bool test = false;
    bool salvage = false;
    bool quiet = false;
    bool verbose = false;
    bool json = false;
    unsigned jobs = 1;
    const char *program = "vantor-unpack"; // whose progress line and messages the scan gives
};

// Returns -1 to go on, else the exit status.
int parse_options(int argc, char **argv, options *opt);

// What a directory held. The bytes of the streams decoded are kept in an
// unnamed scratch file (`spool`), each reading's at its `where`.
struct directory_scan {
    std::map<std::string, std::vector<member_reading>> sets; // by set identity
    std::vector<file_identity> read;                         // every file read, never to be written
    std::vector<file_identity> streams;                      // those of them that hold a stream
    std::vector<std::string> not_streams;                    // files holding no stream
    std::vector<std::string> not_members;                    // streams of no set, or whose stored name is lost
    std::vector<std::string> skipped;                        // not regular files, or too large to be a stream
    // Files that a set's member should be but that cannot be read as one:
    // under a member's name, or holding a stream whose stored name is lost;
    // by the set their name names, "" for none.
    std::map<std::string, std::vector<std::string>> unreadable;
    // By set identity: the digest of its data pieces, taken in their order
    // as the scan decoded them, when each came exactly once, exact.
    std::map<std::string, pieces_digest> digests;
    int spool = -1;
    directory_scan() = default;
    directory_scan(const directory_scan &) = delete;
    directory_scan &operator=(const directory_scan &) = delete;
    ~directory_scan();
    // Reads a reading's bytes back from the scratch file.
    restore_io io() const;
};

// Reads and decodes every file of opt.dir on opt.jobs threads; the bytes of
// a set other than opt.set (when given) are not kept. Returns 0, or
// EXIT_UNREADABLE (dir cannot be read) or EXIT_OUTPUT (no scratch file)
// with *error set.
int scan_directory(const options &opt, directory_scan *scan, std::string *error);

// scan_directory with its failure reported ("PROGRAM: ERROR"), a scratch
// file that could not be written (a full disk) counted as EXIT_OUTPUT;
// returns 0 or that status.
int scan_or_report(const options &opt, directory_scan *scan);

// Every set that any file of the scan names, in the order of the
// identities: those with streams read and those whose streams cannot be.
std::set<std::string> set_ids(const directory_scan &scan);

// Decodes again, with a check of their bytes, the streams that came back
// ambiguous (see member_reading::ambiguous): copies of the manifest against
// the exact copies of the same part, before the manifest is read; the other
// members against the manifest's SHA-256 of them, once it is known
// (settle_members returns whether it settled any). A stream settled is
// exact, its bytes in the scratch file the settled ones, and a note in
// *notes says so.
void settle_manifest_copies(const options &opt, const directory_scan &scan, std::vector<member_reading> *readings,
                            std::vector<std::string> *notes);
bool settle_members(const options &opt, const directory_scan &scan, const set_manifest &m,
                    std::vector<member_reading> *readings, std::vector<std::string> *notes);

// How one set ended.
struct set_result {
    int status = 0;
    const char *result = "";
    std::string error;
    std::string written;                 // where the file went, empty when nowhere
    std::string file_name;               // the safe name it is (or would be) written under
    std::vector<std::string> unreadable; // files of the set that cannot be read as its members
};

// The result of a set none of whose members can be read.
set_result unreadable_set();

// Restores the set's file (its manifest already read into *set) and writes
// it into opt.output as it comes, kept only when it may be written: never
// over a file read from the directory or one written earlier in the run.
set_result finish_set(const options &opt, const std::vector<member_reading> &readings, set_outcome *set,
                      const directory_scan &scan, mode_t umask_bits, std::vector<file_identity> *written_before);

// The reports: a set's in text on standard error, or as one JSON line on
// standard output; and what the directory held besides.
void report_text(const options &opt, const set_outcome &set, const set_result &result);
std::string json_line(const set_outcome &set, const set_result &result);
void report_others(const options &opt, const directory_scan &scan);

} // namespace vantor::unpacker
