// vantor-pack's options: the command line read and checked.
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <unistd.h>

#include "pack/pack.h"
#include "set/manifest.h"
#include "set/names.h"
#include "text/printable.h"
#include "version.h"

namespace vantor::packer {

// Turns argv into an options struct in two passes that share one convention: -1 means go on, any
// other value is the exit status. read_options checks each option's value alone and stores it;
// check_files then collects the operands and checks what depends on several options together. The
// second pass starts from optind, the global getopt_long leaves behind, so it must run after the
// first. parse_options translates the -1 into an empty optional for its caller.
const cli_program PROGRAM = {"vantor-pack", " (see --help)\n"};

namespace {

// Printed with fputs, so a bare % is plain text; printf would take it as a conversion. The limits
// are typed out here while the refusals print SET_MAX_PARITY and SET_MAX_PARITY_PERCENT, so a
// changed constant needs this text changed by hand.
const char *const HELP_TEXT =
    "Usage: vantor-pack [options] FILE... -o DIR\n"
    "Protect each FILE (\"-\" reads standard input) as a set of streams in DIR:\n"
    "the file is cut into pieces of 65,535 bytes, each piece is one stream, and\n"
    "every group of up to 255 pieces gets parity pieces, each one stream more, so\n"
    "that any N streams of a group may be lost (N the parity count). A manifest\n"
    "(name, size, permissions, time, SHA-256 of the file and of every piece) is\n"
    "stored as streams of the set too, in N + 1 copies (two at least).\n"
    "vantor-unpack gets the files back; every stream also decodes alone with\n"
    "vantor-decode.\n"
    "\n"
    "Options:\n"
    "  -o, --output DIR         the directory for the streams (made if missing)\n"
    "  -l, --level N            the redundancy level of every stream: 10, 20 (the\n"
    "                           default), 40 or 70\n"
    "  -p, --parity N           N parity pieces a group, 0 to 254\n"
    "  -P, --parity-percent P   parity pieces of at least P % of a group's data\n"
    "                           pieces, 1 to 1000 (the default is 10)\n"
    "      --name NAME          the name stored for standard input (default stdin)\n"
    "      --set-id ID          the set's identity, 16 lowercase hex digits, instead\n"
    "                           of a random one (one FILE only), for sets that must\n"
    "                           come out the same byte for byte; refused when DIR\n"
    "                           holds streams of that set already\n"
    "  -j, --jobs N             encode on N threads (default: the processors it may\n"
    "                           run on); the streams are the same whatever N\n"
    "  -q, --quiet              no report and no progress bar\n"
    "  -h, --help               show this help and exit\n"
    "      --version            show the release and exit\n"
    "\n"
    "The file is read a group (at most 16.7 MB) at a time; a FILE that is not a\n"
    "regular file (a pipe, standard input) is copied into an unnamed file in DIR\n"
    "first. On a terminal, a progress bar shows on standard error for a set that\n"
    "takes more than a second. A run that does not finish removes every stream it\n"
    "wrote (and DIR, if it made it).\n"
    "\n"
    "Exit status:\n"
    "  0  every FILE was packed\n"
    "  1  usage error\n"
    "  2  a FILE cannot be read (nothing is written)\n"
    "  5  a stream cannot be written (nothing of the run is left)\n";

// The options, up to the first FILE; -1 to go on, else the exit status
// (0 after --help or --version). *percent_given is set for -P.
int read_options(int argc, char **argv, options *opt, bool *percent_given)
{
    // Long-only options start at 256, above every character code, so they cannot collide with a
    // short letter or with getopt's '?' and ':'.
    enum { OPT_VERSION = 256, OPT_NAME, OPT_SET_ID, OPT_JOBS };
    static const struct option long_options[] = {
        {"output", required_argument, nullptr, 'o'},    {"level", required_argument, nullptr, 'l'},
        {"parity", required_argument, nullptr, 'p'},    {"parity-percent", required_argument, nullptr, 'P'},
        {"name", required_argument, nullptr, OPT_NAME}, {"set-id", required_argument, nullptr, OPT_SET_ID},
        {"quiet", no_argument, nullptr, 'q'},           {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION}, {nullptr, 0, nullptr, 0},
    };
    // The leading ':' makes a missing argument come back as ':' instead of '?', so refused_option
    // can tell the two apart from c.
    static const char short_options[] = ":o:l:p:P:j:qh";
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        uint64_t n = 0;
        switch (c) {
        case 'o': opt->output = optarg; break;
        case 'l': {
            // The bound is tested before the cast: 4294967316 is 2^32 + 20 and would typically
            // narrow to 20, a valid level. Values up to 70 that are no level, such as 30, are left
            // to from_argument.
            const auto lvl =
                parse_u64(optarg, &n) && n <= 70 ? level::from_argument(static_cast<int>(n)) : std::nullopt;
            if (!lvl)
                return usage_errorf(PROGRAM, "--level must be 10, 20, 40 or 70, not '%s'", printable(optarg).c_str());
            opt->lvl = *lvl;
            break;
        }
        case 'p':
            if (!parse_u64(optarg, &n) || n > SET_MAX_PARITY)
                return usage_errorf(PROGRAM, "--parity must be a whole number from 0 to %u, not '%s'", SET_MAX_PARITY,
                                    printable(optarg).c_str());
            // 0 is a valid count, so a flag and not the value records that -p was given.
            opt->parity_given = true;
            opt->parity = static_cast<uint32_t>(n);
            break;
        case 'P':
            if (!parse_u64(optarg, &n) || n < 1 || n > SET_MAX_PARITY_PERCENT)
                return usage_errorf(PROGRAM, "--parity-percent must be a whole number from 1 to %u, not '%s'",
                                    SET_MAX_PARITY_PERCENT, printable(optarg).c_str());
            *percent_given = true;
            opt->percent = static_cast<uint32_t>(n);
            break;
        case OPT_NAME: opt->stdin_name = optarg; break;
        case 'j':
            // parse_jobs answers as this function does: negative to go on, else the status to end
            // with.
            if (const int refused = parse_jobs(PROGRAM, optarg, &opt->jobs); refused >= 0)
                return refused;
            break;
        case OPT_SET_ID:
            if (!is_set_id(optarg))
                return usage_errorf(PROGRAM, "--set-id must be 16 lowercase hex digits, not '%s'",
                                    printable(optarg).c_str());
            opt->set_id = optarg;
            break;
        case 'q': opt->quiet = true; break;
        // Ends the reading at once: later options go unexamined and check_files never runs, so
        // --help needs neither FILE nor -o. A bad option before it still ends in a usage error.
        case 'h': fputs(HELP_TEXT, stdout); return 0;
        case OPT_VERSION: printf("vantor-pack %s.%s\n", PROGRAM_RELEASE, PROGRAM_REVISION); return 0;
        default: return usage_error(PROGRAM, refused_option(c, argv, short_options, long_options));
        }
    }
    return -1;
}

// The FILEs, checked with the options; -1, or EXIT_USAGE with the reason
// printed.
int check_files(int argc, char **argv, options *opt, bool percent_given)
{
    // GNU getopt_long moves operands behind the options, so "a -o out b" leaves a and b here, in
    // that order; a lone "-" counts as an operand. The pointers are argv's own, not copies.
    for (int i = optind; i < argc; ++i)
        opt->files.push_back(argv[i]);
    if (opt->parity_given && percent_given)
        return usage_error(PROGRAM, "--parity and --parity-percent exclude each other");
    if (opt->files.empty())
        return usage_error(PROGRAM, "no FILE given");
    if (opt->output.empty())
        return usage_error(PROGRAM, "no output directory given (-o DIR)");
    // choose_set_ids gives the same --set-id to every input, so two FILEs would share one
    // identity.
    if (opt->set_id && opt->files.size() > 1)
        return usage_error(PROGRAM, "--set-id names one set: give one FILE");
    int stdin_count = 0;
    // Only the exact word counts, so "./-" names an ordinary file.
    for (const char *f : opt->files)
        stdin_count += strcmp(f, "-") == 0;
    if (stdin_count > 1)
        return usage_error(PROGRAM, "standard input (\"-\") can be given once");
    // Checked even when no FILE is "-", so a bad --name is refused in any run. The limit is in
    // bytes, which a UTF-8 name can use up faster than characters.
    const size_t name_length = strlen(opt->stdin_name);
    if (name_length == 0 || name_length > SET_MAX_NAME || strchr(opt->stdin_name, '/'))
        return usage_errorf(PROGRAM, "--name must be a file name of 1 to %zu bytes without '/'", SET_MAX_NAME);
    if (stdin_count == 1 && isatty(0))
        return usage_error(PROGRAM, "standard input is a terminal; pipe the data in");
    return -1;
}

} // namespace

std::optional<int> parse_options(int argc, char **argv, options *opt)
{
    bool percent_given = false;
    int ended = read_options(argc, argv, opt, &percent_given);
    if (ended < 0)
        ended = check_files(argc, argv, opt, percent_given);
    if (ended < 0)
        return std::nullopt;
    return ended;
}

} // namespace vantor::packer
