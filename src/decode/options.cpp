/*
 * Turns the command line into an options struct, or into an exit status that ends the program
 * before anything is decoded. getopt_long fills in the flags first, then the operands left over
 * become the streams, and last the output is checked against both. Each step gives -1 to go on and
 * any other value to stop, and a refusal has printed its reason by then. The paths and names kept
 * are pointers into argv, not copies.
 */
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <getopt.h>
#include <sys/stat.h>
#include <unistd.h>

#include "decode/decode.h"
#include "text/printable.h"
#include "version.h"

namespace vantor::decoder {

// The extern declaration in decode.h gives this constant external linkage; a namespace-scope const
// is otherwise private to its source file.
const cli_program PROGRAM = {"vantor-decode", "\nUsage: vantor-decode [options] [STREAM...]\n"};

namespace {

// The defaults told here are set elsewhere: vtr_out.sym in take_streams, soft by strict_inner
// starting false, the thread count by default_jobs. A change to one of them needs the text changed
// too.
const char *const HELP_TEXT =
    "Usage: vantor-decode [options] [STREAM...]\n"
    "Recover the file protected in each STREAM, in turn (default vtr_out.sym;\n"
    "\"-\" reads standard input).\n"
    "\n"
    "Options:\n"
    "  -o, --output PATH   write the file to PATH instead of its stored name in the\n"
    "                      current directory; a directory puts it there under its\n"
    "                      stored name (with several streams PATH must be one);\n"
    "                      \"-\" writes to standard output\n"
    "  -c, --stdout        write the file to standard output, as -o -\n"
    "  -f, --force         replace an existing output file (a device or FIFO is\n"
    "                      written into, and the stream itself is never replaced)\n"
    "  -t, --test          decode and report only, write nothing (also --check)\n"
    "  -s, --salvage       when some data cannot be recovered, still write the file,\n"
    "                      lost bytes as zero, and list the lost byte ranges\n"
    "  -q, --quiet         no report; only errors that stop a file being written\n"
    "  -v, --verbose       one report line per block\n"
    "      --inner MODE    how words the inner code cannot settle are read:\n"
    "                      soft (the nearest symbol, retries that erase the least\n"
    "                      reliable symbols, then list decoding on every word's\n"
    "                      likelihoods; the default) or strict (an erasure, one\n"
    "                      try a block)\n"
    "      --expect-sha256 ARG\n"
    "                      write the file only if its SHA-256 (the report's\n"
    "                      \"sha-256:\" line) is ARG: 64 hex digits, or the line for\n"
    "                      the stored name (or the name the file is written under)\n"
    "                      in a file of sha256sum's format; a mismatch writes\n"
    "                      nothing and exits with status 4\n"
    "      --json          the report as JSON on standard output, one object a\n"
    "                      line for each stream\n"
    "      --files-from FILE\n"
    "                      decode the streams named in FILE too, one a line (\"-\"\n"
    "                      reads the list from standard input), after any STREAM\n"
    "  -0, --null          the names in FILE end in a NUL byte, not a newline\n"
    "  -j, --jobs N        decode on N threads: the streams of a call, several at\n"
    "                      once, and the blocks of a damaged stream (default: the\n"
    "                      processors it may run on); the result is the same\n"
    "                      whatever N\n"
    "  -h, --help          show this help and exit\n"
    "      --version       show the release and exit\n"
    "\n"
    "Exit status (with several streams, the highest of them):\n"
    "  0  the file was recovered exactly (with --test: it can be)\n"
    "  1  usage error\n"
    "  2  the stream file cannot be read\n"
    "  3  no stream found\n"
    "  4  damage beyond repair (with --salvage the partial file is still written),\n"
    "     or the SHA-256 is not the one expected (nothing written)\n"
    "  5  the output or the report cannot be written\n";

} // namespace

// Prints why the command line is refused; returns EXIT_USAGE.
int usage_error(const std::string &message) { return vantor::usage_error(PROGRAM, message); }

namespace {

// Standard input holds data (a pipe, a FIFO, a file, a socket) rather than
// being a terminal or /dev/null.
bool standard_input_has_data()
{
    // A failing fstat, as on a closed descriptor, counts as no data, so the default stream name is
    // then used.
    struct stat st;
    return fstat(0, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode));
}

} // namespace

namespace {

// The options, up to the first STREAM; -1 to go on, else the exit status
// (0 after --help or --version). *stdout_flag is set for -c.
int read_options(int argc, char **argv, options *opt, bool *stdout_flag)
{
    // Options without a short letter start at 256, above every character value, so that none can
    // be taken for a letter, or for the '?' and ':' that getopt_long returns on errors.
    enum { OPT_JSON = 256, OPT_VERSION, OPT_INNER, OPT_EXPECT_SHA256, OPT_FILES_FROM };
    // With a null flag pointer, getopt_long returns the last field of the entry, so --test and
    // --check both arrive as 't'. The entry of zeros ends the table.
    static const struct option long_options[] = {
        {"output", required_argument, nullptr, 'o'},
        {"force", no_argument, nullptr, 'f'},
        {"test", no_argument, nullptr, 't'},
        {"check", no_argument, nullptr, 't'},
        {"stdout", no_argument, nullptr, 'c'},
        {"quiet", no_argument, nullptr, 'q'},
        {"salvage", no_argument, nullptr, 's'},
        {"verbose", no_argument, nullptr, 'v'},
        {"json", no_argument, nullptr, OPT_JSON},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION},
        {"inner", required_argument, nullptr, OPT_INNER},
        {"expect-sha256", required_argument, nullptr, OPT_EXPECT_SHA256},
        {"jobs", required_argument, nullptr, 'j'},
        {"files-from", required_argument, nullptr, OPT_FILES_FROM},
        {"null", no_argument, nullptr, '0'},
        {nullptr, 0, nullptr, 0},
    };
    // The leading ':' has a missing argument reported as ':' instead of '?', which lets the two
    // errors be told apart. A letter needs its own case below, and a ':' after it when it takes an
    // argument.
    static const char *const short_options = ":o:fctqsvhj:0";
    opterr = 0; // getopt's own messages name the program by its path
    int c;
    // When the loop ends, optind is the index of the first operand, where take_streams begins.
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        switch (c) {
        // A repeated option overwrites the earlier value: -o a -o b leaves b.
        case 'o': opt->output = optarg; break;
        case 'c': *stdout_flag = true; break;
        case 'f': opt->force = true; break;
        case 't': opt->test = true; break;
        case 'q': opt->quiet = true; break;
        case 's': opt->salvage = true; break;
        case 'v': opt->verbose = true; break;
        case OPT_JSON: opt->json = true; break;
        case OPT_EXPECT_SHA256: opt->expect_sha256 = optarg; break;
        case OPT_FILES_FROM: opt->files_from = optarg; break;
        case '0': opt->null_separated = true; break;
        case 'j':
            if (const int refused = parse_jobs(PROGRAM, optarg, &opt->jobs); refused >= 0)
                return refused;
            break;
        case OPT_INNER:
            if (strcmp(optarg, "strict") != 0 && strcmp(optarg, "soft") != 0)
                return usage_error("--inner: " + printable(optarg) + " is neither soft nor strict");
            // Only the two known words get this far, so false here means soft. The last --inner
            // given decides.
            opt->strict_inner = strcmp(optarg, "strict") == 0;
            break;
        // Help and version end the parsing at once: a bad option before them has already been
        // refused, one after them is not looked at.
        case 'h': fputs(HELP_TEXT, stdout); return 0;
        case OPT_VERSION: printf("vantor-decode %s.%s\n", PROGRAM_RELEASE, PROGRAM_REVISION); return 0;
        default: return usage_error(refused_option(c, argv, short_options, long_options));
        }
    }
    return -1;
}

// The streams named (vtr_out.sym when none is, unless standard input holds
// data); -1, or EXIT_USAGE with the reason printed.
int take_streams(int argc, char **argv, options *opt)
{
    // These come first in opt->streams; the names of a --files-from list are appended later by
    // read_stream_list.
    for (int i = optind; i < argc; ++i)
        opt->streams.push_back(argv[i]);
    // With --files-from no default is added, so an empty list leaves no streams at all.
    if (opt->streams.empty() && !opt->files_from) {
        // In "producer | vantor-decode" the piped data would be passed over and vtr_out.sym
        // decoded in its place, so the call is refused.
        if (standard_input_has_data())
            return usage_error(
                "standard input is a pipe or a file, and no STREAM is named: "
                "give - to read the stream from it, or name the stream file");
        opt->streams.push_back("vtr_out.sym");
    }
    const auto reads_stdin =
        std::count_if(opt->streams.begin(), opt->streams.end(), [](const char *s) { return strcmp(s, "-") == 0; });
    // The first stream "-" reads standard input to its end, which would leave nothing for a
    // second.
    if (reads_stdin > 1)
        return usage_error("standard input (-) can be read only once");
    if (reads_stdin == 1 && isatty(0))
        return usage_error("standard input (-) is a terminal; a stream is not typed in");
    return -1;
}

// Where the files go, checked against the other options; -1, or EXIT_USAGE
// with the reason printed.
int settle_output(options *opt, bool stdout_flag)
{
    if (opt->output && opt->output[0] == 0)
        return usage_error("--output needs a path");
    // Turning -c into an output of "-" comes before the checks below, so that they hold for both
    // spellings. -c with -o - is accepted as the same request; -c with -o file is refused.
    if (stdout_flag) {
        if (opt->output && !opt->to_stdout())
            return usage_error("--stdout and --output " + printable(opt->output) + " name two places for the file");
        opt->output = "-";
    }
    // With --test no file is written, so standard output is free for the report.
    if (opt->json && opt->to_stdout() && !opt->test)
        return usage_error("--json and --output - both need standard output");
    if (opt->output && !opt->to_stdout()) {
        struct stat st;
        // stat follows symbolic links, so a link to a directory counts as one. A path that does
        // not exist leaves this false, and is then taken as the name of the file to write.
        opt->output_is_directory = stat(opt->output, &st) == 0 && S_ISDIR(st.st_mode);
        // The list of --files-from has not been read at this point, so several() is true whenever
        // one is given: even a list of a single name needs a directory here.
        if (opt->several() && !opt->output_is_directory && !opt->test)
            return usage_error("with several streams, --output must name an existing directory; " +
                               printable(opt->output) + " is none");
    }
    return -1;
}

} // namespace

// The order matters: read_options sets optind and files_from, which take_streams needs, and
// settle_output needs the streams to know whether there are several.
int parse_options(int argc, char **argv, options *opt)
{
    // Kept apart from opt->output so that -c and -o are compared only after all options are read,
    // whichever came first.
    bool stdout_flag = false;
    if (const int ended = read_options(argc, argv, opt, &stdout_flag); ended >= 0)
        return ended;
    if (const int refused = take_streams(argc, argv, opt); refused >= 0)
        return refused;
    return settle_output(opt, stdout_flag);
}

} // namespace vantor::decoder
