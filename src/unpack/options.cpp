/*
 * Turns the command line into an options record and holds the help text. parse_options runs in two
 * stages: a getopt_long loop that mostly just stores what it sees, then checks that need the whole
 * line, such as one option depending on another. Storing first and checking later means options
 * may come in any order. The output directory is looked at last, once the arguments themselves are
 * known to be well formed. Each refusal is returned to the caller as a status rather than ending
 * the process here.
 */
#include <cctype>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>

#include "digest/sha256.h"
#include "pool/parallel.h"
#include "set/names.h"
#include "text/printable.h"
#include "unpack/unpack.h"
#include "version.h"

namespace vantor::unpacker {

const cli_program PROGRAM = {"vantor-unpack", " (see --help)\n"};

namespace {

// Written with fputs and not as a printf format, so a percent sign may be added to the text
// without escaping.
const char *const HELP_TEXT =
    "Usage: vantor-unpack [options] DIR\n"
    "Restore the files packed by vantor-pack from the streams in DIR, in any\n"
    "order and under any names: every stream is decoded, lost pieces (or lost\n"
    "ranges of pieces) are rebuilt from the parity, and each piece and the whole\n"
    "file are checked against the manifest's SHA-256. A file is written under its\n"
    "name, its permission bits (at most 0777, less the umask) and modification time\n"
    "restored, only when it is exact. Every set found in DIR is restored in turn.\n"
    "The decoded streams wait in an unnamed scratch file in OUTDIR (in $TMPDIR\n"
    "with --test), and the file is written as it is restored, a group at a time;\n"
    "on a terminal a progress bar shows on standard error.\n"
    "\n"
    "Options:\n"
    "  -o, --output OUTDIR  write the files into OUTDIR, an existing directory\n"
    "                       (default: the current directory)\n"
    "      --set ID         restore only the set ID (16 hex digits)\n"
    "      --manifest HEX   with --set: restore the pack whose manifest text has\n"
    "                       the SHA-256 HEX, where two packs share the identity\n"
    "  -f, --force          replace an existing file (a stream read from DIR is\n"
    "                       never replaced)\n"
    "  -t, --test           decode and report only, write nothing\n"
    "  -s, --salvage        when some bytes cannot be recovered, still write the\n"
    "                       file, lost bytes as zero, and list the lost ranges\n"
    "  -q, --quiet          no report; only errors that stop a file being written\n"
    "  -v, --verbose        also what was mended, and the files of DIR that are\n"
    "                       no stream of a set\n"
    "      --json           the report as JSON on standard output, one object a\n"
    "                       line for each set\n"
    "  -j, --jobs N         decode and rebuild on N threads (default: the processors\n"
    "                       it may run on); the result is the same whatever N\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the release and exit\n"
    "\n"
    "Exit status (the highest of the sets'):\n"
    "  0  every set was restored exactly (with --test: it can be)\n"
    "  1  usage error\n"
    "  2  DIR cannot be read\n"
    "  3  no set found in DIR (or not the set ID)\n"
    "  4  a file cannot be restored exactly: data lost beyond the parity, its\n"
    "     manifest lost in every copy or its copies disagreeing, two packs under\n"
    "     one identity, or no stream of a set that can be read (with --salvage\n"
    "     what can be had is written)\n"
    "  5  the output or the report cannot be written\n";

} // namespace

// Returns -1 when opt is filled in and the run should go on. Any other value is the exit status to
// end with: 0 after --help or --version, or what the usage functions give for a refusal. When an
// option is repeated the last one wins, since each case simply overwrites its field. After a
// refusal opt may be half filled and should not be used.
int parse_options(int argc, char **argv, options *opt)
{
    // Options without a short letter are numbered from 256, above any character value, so they
    // cannot collide with a case such as 'o' in the switch.
    enum { OPT_JSON = 256, OPT_VERSION, OPT_SET, OPT_MANIFEST };
    // Set before the loop so that -j can overwrite it.
    opt->jobs = default_jobs();
    static const struct option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"set", required_argument, nullptr, OPT_SET},
        {"force", no_argument, nullptr, 'f'},
        {"test", no_argument, nullptr, 't'},
        {"salvage", no_argument, nullptr, 's'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"json", no_argument, nullptr, OPT_JSON},
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"manifest", required_argument, nullptr, OPT_MANIFEST},
        {nullptr, 0, nullptr, 0},
    };
    // The leading colon makes getopt_long return ':' for a missing argument and '?' for an unknown
    // option, so the two can be told apart in refused_option.
    static const char short_options[] = ":o:j:ftsqvh";
    // Silences getopt's own messages; the default case reports the error instead.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': opt->output = optarg; break;
        case OPT_SET: opt->set = optarg; break;
        case OPT_MANIFEST: opt->manifest = optarg; break;
        case 'f': opt->force = true; break;
        case 't': opt->test = true; break;
        case 's': opt->salvage = true; break;
        case 'q': opt->quiet = true; break;
        case 'v': opt->verbose = true; break;
        case OPT_JSON: opt->json = true; break;
        case 'j':
            // A negative result means the number was accepted and parsing goes on; zero or more is
            // a status to return at once.
            if (const int refused = parse_jobs(PROGRAM, optarg, &opt->jobs); refused >= 0)
                return refused;
            break;
        // Acts as soon as it is met: later arguments are not looked at, and no DIR is needed. A
        // bad option earlier on the line is still refused first.
        case 'h': fputs(HELP_TEXT, stdout); return 0;
        case OPT_VERSION: printf("vantor-unpack %s.%s\n", PROGRAM_RELEASE, PROGRAM_REVISION); return 0;
        default: return usage_error(PROGRAM, refused_option(c, argv, short_options, long_options));
        }
    }
    // By default getopt_long moves the operands behind the options, so from optind on only
    // operands are left, even if DIR was typed before an option.
    if (optind == argc)
        return usage_error(PROGRAM, "no DIR given");
    // With "a b" as operands, optind points at a, and the message names b, the first one too many.
    if (argc - optind > 1)
        return usage_errorf(PROGRAM, "one DIR only, not also '%s'", printable(argv[optind + 1]).c_str());
    opt->dir = argv[optind];
    if (opt->set && !is_set_id(opt->set))
        return usage_errorf(PROGRAM, "--set must be a set identity of 16 lowercase hex digits, not '%s'",
                            printable(opt->set).c_str());
    if (opt->manifest) {
        // Tested before the digits are, so a --manifest without --set is refused for that reason
        // even if its value is malformed too.
        if (!opt->set)
            return usage_error(PROGRAM, "--manifest chooses among the packs of one set; give the set with --set");
        if (!is_sha256_hex(opt->manifest))
            return usage_errorf(PROGRAM, "--manifest must be the SHA-256 of a manifest's text, 64 hex digits, not '%s'",
                                printable(opt->manifest).c_str());
        // assign returns the stored string itself, so the loop lowers manifest_hex in place:
        // "AB12" becomes "ab12", while opt->manifest keeps the text as typed. The cast to unsigned
        // char is needed because tolower is undefined for negative char values.
        for (char &c : opt->manifest_hex.assign(opt->manifest))
            c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    struct stat st;
    // Skipped with --test, which writes nothing to the output directory. stat follows symbolic
    // links, so a link to a directory is accepted.
    if (!opt->test && (stat(opt->output.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)))
        return usage_errorf(PROGRAM, "the output '%s' is not a directory", printable(opt->output).c_str());
    return -1;
}

} // namespace vantor::unpacker
