/*
 * Turns the command line of vantor-repair into an options object, and holds the help text and the
 * program's identity for messages. The option loop refuses a bad percent or thread count on the
 * spot, while the set ID and the output directory are checked after it, once the last value given
 * for each is known. Nothing is scanned, locked or written here. Text values are kept as pointers
 * into argv, which lasts as long as the program.
 */
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <getopt.h>
#include <sys/stat.h>

#include "pool/parallel.h"
#include "repair/repair.h"
#include "set/names.h"
#include "text/printable.h"
#include "version.h"

namespace vantor::repairer {

const cli_program PROGRAM = {"vantor-repair", " (see --help)\n"};

namespace {

// Printed with fputs and not as a format, so the percent sign in it stands single. The exit
// statuses listed must agree with the EXIT_ values main.cpp returns, where the highest one wins.
const char *const HELP_TEXT =
    "Usage: vantor-repair [options] PATH...\n"
    "Repair the sets of streams that vantor-pack wrote, so that the parity\n"
    "covers new losses again. Each PATH is a directory of streams (as for\n"
    "vantor-unpack) or a stream file: a member of a set is repaired with its set,\n"
    "in that file's directory. For every set found, every member is decoded and\n"
    "what is lost is rebuilt from the parity and checked against the manifest's\n"
    "SHA-256; then every member stream that is missing, does not decode exactly\n"
    "or holds other bytes than the manifest names is written again, byte for\n"
    "byte the stream vantor-pack wrote, under its stored name with .sym. A file\n"
    "that decodes exactly as another stream is never replaced: the member then\n"
    "goes under NAME.N.sym. A group beyond its parity is left as it is. A lone\n"
    "stream (of no set) is checked, and written again when --margin says so.\n"
    "A run holds a lock on each directory it writes; on a terminal a progress\n"
    "bar shows on standard error.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR     write the new streams into DIR, an existing directory,\n"
    "                       and change nothing in PATH (for write-once media)\n"
    "      --margin P       also write again every stream that decodes exactly but\n"
    "                       whose worst block used more than P % (0 to 100) of its\n"
    "                       correction capacity; 0: any damage at all\n"
    "      --set ID         repair only the set ID (16 hex digits)\n"
    "  -t, --test           say what would be written, and write nothing\n"
    "  -q, --quiet          no report; only what cannot be made whole\n"
    "  -v, --verbose        also every stream written, what was mended, and the\n"
    "                       files that are no stream of a set\n"
    "      --json           the report as JSON on standard output, one object a\n"
    "                       line for each set and each lone stream\n"
    "  -j, --jobs N         decode and encode on N threads (default: the machine's\n"
    "                       cores); the result is the same whatever N\n"
    "  -h, --help           show this help and exit\n"
    "      --version        show the release and exit\n"
    "\n"
    "Exit status (the highest of the sets' and streams'):\n"
    "  0  every set and stream is whole, now or already (with --test: can be made\n"
    "     whole)\n"
    "  1  usage error\n"
    "  2  a PATH cannot be read\n"
    "  3  no set or stream found (or not the set ID)\n"
    "  4  something cannot be made whole: a group beyond its parity, a manifest\n"
    "     lost in every copy, a lone stream that does not decode exactly\n"
    "  5  a stream or the report cannot be written, or another run holds the\n"
    "     lock of a directory\n";

// A percent from 0 to 100, decimals allowed.
bool parse_percent(const char *text, double *value)
{
    char *end = nullptr;
    // Asking for a digit first refuses what strtod would otherwise take: leading blanks, a sign,
    // "inf" and "nan". It also refuses ".5", which must be written "0.5".
    if (*text < '0' || *text > '9')
        return false;
    *value = strtod(text, &end);
    // The number must reach the end of the text, so "5%" is refused while "12.5" passes; "1e400"
    // overflows to infinity and fails the finite test. The value is stored even when refused, so
    // callers must look at the result first.
    return *end == 0 && std::isfinite(*value) && *value >= 0 && *value <= 100;
}

} // namespace

int parse_options(int argc, char **argv, options *opt)
{
    // Long options without a letter start at 256, above any character code, so they cannot collide
    // with a short option in the switch.
    enum { OPT_JSON = 256, OPT_VERSION, OPT_SET, OPT_MARGIN };
    // Set before the loop, so that -j can replace it.
    opt->jobs = default_jobs();
    static const struct option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"margin", required_argument, nullptr, OPT_MARGIN},
        {"set", required_argument, nullptr, OPT_SET},
        {"test", no_argument, nullptr, 't'},
        {"quiet", no_argument, nullptr, 'q'},
        {"verbose", no_argument, nullptr, 'v'},
        {"json", no_argument, nullptr, OPT_JSON},
        {"jobs", required_argument, nullptr, 'j'},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {nullptr, 0, nullptr, 0},
    };
    // The leading colon makes getopt_long return ':' for a missing value and '?' for an unknown
    // option. Both fall to the default case, where refused_option words the message; opterr = 0
    // keeps getopt from printing its own.
    static const char short_options[] = ":o:j:tqvh";
    opterr = 0;
    int c;
    double margin = 0;
    // GNU getopt_long moves the operands behind the options as it goes, so PATHs may stand between
    // options and are found from optind on afterwards.
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        case 'o': opt->output = optarg; break;
        case OPT_SET: opt->set = optarg; break;
        case OPT_MARGIN:
            // Parsed into a local first, so opt->margin changes only for a valid percent. Without
            // the option it keeps its starting value, which matters because 0 is a real request:
            // any damage at all.
            if (!parse_percent(optarg, &margin))
                return usage_errorf(PROGRAM, "--margin must be a percent from 0 to 100, not '%s'",
                                    printable(optarg).c_str());
            opt->margin = margin;
            break;
        case 't': opt->test = true; break;
        case 'q': opt->quiet = true; break;
        case 'v': opt->verbose = true; break;
        case OPT_JSON: opt->json = true; break;
        case 'j':
            // parse_jobs gives a negative number when the value was accepted, otherwise the exit
            // status to return.
            if (const int refused = parse_jobs(PROGRAM, optarg, &opt->jobs); refused >= 0)
                return refused;
            break;
        // Ends the parsing at once: options after it are not looked at, and no PATH is needed. The
        // same holds for --version.
        case 'h': fputs(HELP_TEXT, stdout); return 0;
        case OPT_VERSION: printf("vantor-repair %s.%s\n", PROGRAM_RELEASE, PROGRAM_REVISION); return 0;
        default: return usage_error(PROGRAM, refused_option(c, argv, short_options, long_options));
        }
    }
    // Nothing is left after the options; the current directory is not taken as a default.
    if (optind == argc)
        return usage_error(PROGRAM, "no PATH given");
    for (int i = optind; i < argc; ++i)
        opt->paths.push_back(argv[i]);
    if (opt->set && !is_set_id(opt->set))
        return usage_errorf(PROGRAM, "--set must be a set identity of 16 lowercase hex digits, not '%s'",
                            printable(opt->set).c_str());
    struct stat st;
    // stat follows symbolic links, so a link to a directory is accepted. This checks the kind
    // only; whether streams can be written there shows when the writer is used.
    if (opt->output && (stat(opt->output, &st) != 0 || !S_ISDIR(st.st_mode)))
        return usage_errorf(PROGRAM, "the output '%s' is not a directory", printable(opt->output).c_str());
    // The one return that lets the run go on, reached when all checks have passed.
    return -1;
}

} // namespace vantor::repairer
