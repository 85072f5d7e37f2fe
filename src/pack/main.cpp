// vantor-pack FILE... -o DIR: protects files of any size as sets of streams.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <exception>
#include <fcntl.h>
#include <getopt.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "cli/cli.h"
#include "cli/progress.h"
#include "output/output.h"
#include "pool/parallel.h"
#include "set/manifest.h"
#include "set/names.h"
#include "set/pack.h"
#include "text/printable.h"
#include "version.h"

#include <vantor/vantor.h>

using namespace vantor;

namespace {

constexpr int EXIT_USAGE = 1;
// main also returns this for a std::exception that escapes run, not only for an input that cannot
// be opened or read.
constexpr int EXIT_UNREADABLE = 2;
constexpr int EXIT_OUTPUT = 5;

const cli_program PROGRAM = {"vantor-pack", " (see --help)\n"};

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

// What parse_options collects. The char pointers borrow from argv or from literals, so nothing
// here frees them. percent counts only while parity_given is false; the flag is what lets an
// explicit parity of 0 differ from no choice at all.
struct options {
    std::vector<const char *> files;
    std::string output;
    level lvl = *level::from_argument(20);
    bool parity_given = false;
    uint32_t parity = 0;
    uint32_t percent = SET_DEFAULT_PARITY_PERCENT;
    const char *stdin_name = "stdin";
    const char *set_id = nullptr;
    unsigned jobs = default_jobs();
    bool quiet = false;
};

// Fills *opt and returns -1 when the run should go on. A value of 0 or more is an exit status that
// run returns at once: 0 after the help or the release was printed, otherwise what the usage error
// gave.
int parse_options(int argc, char **argv, options *opt)
{
    // Starting at 256 keeps these codes above any option character, so one switch can tell both
    // kinds apart.
    enum { OPT_VERSION = 256, OPT_NAME, OPT_SET_ID, OPT_JOBS };
    static const struct option long_options[] = {
        {"output", required_argument, nullptr, 'o'},    {"level", required_argument, nullptr, 'l'},
        {"parity", required_argument, nullptr, 'p'},    {"parity-percent", required_argument, nullptr, 'P'},
        {"name", required_argument, nullptr, OPT_NAME}, {"set-id", required_argument, nullptr, OPT_SET_ID},
        {"quiet", no_argument, nullptr, 'q'},           {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, OPT_VERSION}, {nullptr, 0, nullptr, 0},
    };
    // The leading colon makes getopt_long return ':' for a missing argument and '?' for an unknown
    // option, instead of '?' for both.
    static const char short_options[] = ":o:l:p:P:j:qh";
    bool percent_given = false;
    // Silences getopt's own messages; the default case of the switch reports a refused option
    // instead.
    opterr = 0;
    int c;
    while ((c = getopt_long(argc, argv, short_options, long_options, nullptr)) != -1) {
        uint64_t n = 0;
        switch (c) {
        case 'o': opt->output = optarg; break;
        case 'l': {
            // The bound comes before the cast because narrowing could turn a wrong number into a
            // right one: 4294967316 is 2^32 + 20 and would become 20 as a 32-bit int.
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
            opt->parity_given = true;
            opt->parity = static_cast<uint32_t>(n);
            break;
        case 'P':
            if (!parse_u64(optarg, &n) || n < 1 || n > SET_MAX_PARITY_PERCENT)
                return usage_errorf(PROGRAM, "--parity-percent must be a whole number from 1 to %u, not '%s'",
                                    SET_MAX_PARITY_PERCENT, printable(optarg).c_str());
            percent_given = true;
            opt->percent = static_cast<uint32_t>(n);
            break;
        case OPT_NAME: opt->stdin_name = optarg; break;
        case 'j':
            // A negative result means the number was accepted and stored; anything else is the
            // exit status to leave with.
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
        case 'h': fputs(HELP_TEXT, stdout); return 0;
        case OPT_VERSION: printf("vantor-pack %s.%s\n", PROGRAM_RELEASE, PROGRAM_REVISION); return 0;
        default: return usage_error(PROGRAM, refused_option(c, argv, short_options, long_options));
        }
    }
    // getopt_long moves operands behind the options as it scans, so by default "FILE -o DIR" works
    // as well as "-o DIR FILE". A lone "-" counts as an operand and lands here too.
    for (int i = optind; i < argc; ++i)
        opt->files.push_back(argv[i]);
    // The checks on combinations wait until all options are read, so the order on the command line
    // does not matter.
    if (opt->parity_given && percent_given)
        return usage_error(PROGRAM, "--parity and --parity-percent exclude each other");
    if (opt->files.empty())
        return usage_error(PROGRAM, "no FILE given");
    if (opt->output.empty())
        return usage_error(PROGRAM, "no output directory given (-o DIR)");
    // run passes the same identity to pack_set for each input, so several files would all claim to
    // be one set.
    if (opt->set_id && opt->files.size() > 1)
        return usage_error(PROGRAM, "--set-id names one set: give one FILE");
    // Two "-" operands would share descriptor 0, and copying the first from a pipe leaves nothing
    // for the second.
    int stdin_count = 0;
    for (const char *f : opt->files)
        stdin_count += strcmp(f, "-") == 0;
    if (stdin_count > 1)
        return usage_error(PROGRAM, "standard input (\"-\") can be given once");
    // Checked even when no "-" was given, so a bad --name is refused either way. The stored name
    // has to be a single path component, hence no '/'.
    const size_t name_length = strlen(opt->stdin_name);
    if (name_length == 0 || name_length > SET_MAX_NAME || strchr(opt->stdin_name, '/'))
        return usage_errorf(PROGRAM, "--name must be a file name of 1 to %zu bytes without '/'", SET_MAX_NAME);
    if (stdin_count == 1 && isatty(0))
        return usage_error(PROGRAM, "standard input is a terminal; pipe the data in");
    return -1;
}

// Negative, so that one int can carry it beside 0, the positive exit statuses and the positive
// errno values that copy_to_end returns.
constexpr int STOPPED = -1;

// The signals that stop a run: SIGINT, SIGTERM, SIGHUP and SIGQUIT, but
// for those ignored when the program started (under nohup, or in a
// script's background job), which stay ignored. They are held while the
// run writes and looked for between streams.
constexpr int STOP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
sigset_t stop_signals;

void choose_stop_signals()
{
    sigemptyset(&stop_signals);
    for (const int s : STOP_SIGNALS) {
        struct sigaction old = {};
        if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
            sigaddset(&stop_signals, s);
    }
}

// The signal that stops the run, held until then; 0 for none.
int stop_pending()
{
    sigset_t pending;
    sigpending(&pending);
    for (const int s : STOP_SIGNALS)
        if (sigismember(&stop_signals, s) && sigismember(&pending, s))
            return s;
    return 0;
}

// One input, opened before anything is written, and read a group at a
// time: a regular file where it is, anything else (a pipe, standard input)
// after it has been copied whole into an unnamed file in DIR.
struct input {
    const char *path = nullptr;
    std::string name;
    int fd = -1;
    // False for standard input and for an input that was not opened, so the destructor leaves
    // descriptor 0 and -1 alone.
    bool owned = false;   // fd is ours to close
    bool regular = false; // read where it is; otherwise copied first
    // Bytes to pack: taken from fstat for a regular file, otherwise 0 until spool_input has
    // counted the copy.
    uint64_t size = 0;
    uint32_t mode = 0644;
    int64_t mtime = 0;
    int64_t mtime_nsec = 0;
    // Whether id is filled in. It stays false for standard input, and write_stream then names no
    // protected file.
    bool identified = false;
    file_identity id{};
    input() = default;
    // A copy would close the same descriptor a second time. Without copies or moves the vector in
    // run has to be built at its full size and cannot grow.
    input(const input &) = delete;
    input &operator=(const input &) = delete;
    ~input()
    {
        if (owned)
            close(fd);
    }
};

// The last component of a path, without trailing slashes.
std::string base_name(const char *path)
{
    // "a/b//" is cut to "a/b" and gives "b". The loop keeps a lone "/", for which the result is an
    // empty string; that path is a directory, which open_input refuses before it asks for a name.
    std::string p = path;
    while (p.size() > 1 && p.back() == '/')
        p.pop_back();
    const size_t slash = p.rfind('/');
    return slash == std::string::npos ? p : p.substr(slash + 1);
}

// Copies all of `from` to the unnamed file `to`; 0, an errno value, or
// STOPPED when a signal that stops the run has come.
int copy_to_end(int from, int to, uint64_t *size)
{
    std::vector<uint8_t> buffer(1 << 20);
    *size = 0;
    for (;;) {
        if (stop_pending() != 0)
            return STOPPED;
        const ssize_t n = read(from, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        if (n == 0)
            return 0;
        if (write_fully(to, buffer.data(), static_cast<size_t>(n)) != 0)
            return errno;
        *size += static_cast<uint64_t>(n);
    }
}

int open_input(const options &opt, const char *path, input *in, std::string *error)
{
    in->path = path;
    const bool is_stdin = strcmp(path, "-") == 0;
    // O_NOCTTY keeps a terminal device given as FILE from becoming the controlling terminal.
    // Opening a FIFO waits for a writer; the stop signals are not yet held at this point, so they
    // can still end that wait.
    in->fd = is_stdin ? 0 : open(path, O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (in->fd < 0) {
        *error = "cannot open " + printable(path) + ": " + strerror(errno);
        return EXIT_UNREADABLE;
    }
    // Set as soon as the open has succeeded, so that the error returns below leave the closing to
    // the destructor.
    in->owned = !is_stdin;
    struct stat st;
    if (fstat(in->fd, &st) != 0 || S_ISDIR(st.st_mode)) {
        *error = printable(path) + (S_ISDIR(st.st_mode) ? " is a directory" : std::string(": ") + strerror(errno));
        return EXIT_UNREADABLE;
    }
    // Standard input redirected from a regular file counts as regular too and is then read by
    // offset without a copy.
    in->regular = S_ISREG(st.st_mode);
    // The size is fixed here. Data appended later is not packed, and a file that shrinks makes
    // read_fully_at report EIO.
    in->size = in->regular ? static_cast<uint64_t>(st.st_size) : 0;
    // Name, mode and time do not come from the descriptor, even when it is a redirected file: the
    // name is the option's, the mode is 0644 and the time is now.
    if (is_stdin) {
        in->name = opt.stdin_name;
        in->mode = 0644;
        struct timespec now;
        clock_gettime(CLOCK_REALTIME, &now);
        in->mtime = now.tv_sec;
        in->mtime_nsec = now.tv_nsec;
    } else {
        in->name = base_name(path);
        // Drops the file type and keeps the permission, set-ID and sticky bits: 0100644 becomes
        // 0644.
        in->mode = st.st_mode & 07777;
        in->mtime = st.st_mtim.tv_sec;
        in->mtime_nsec = st.st_mtim.tv_nsec;
        in->identified = true;
        in->id = {st.st_dev, st.st_ino};
    }
    if (in->name.size() > SET_MAX_NAME || in->name == "/" || in->name == "." || in->name == "..") {
        *error = printable(path) + ": the name must be a file name of 1 to 4096 bytes";
        return EXIT_UNREADABLE;
    }
    return 0;
}

// Copies an input that is not a regular file into an unnamed file in dir,
// which it is then read from.
int spool_input(input *in, const std::string &dir, std::string *error)
{
    // DIR has to exist by now, so run calls prepare_directory first. The copy has no name and
    // vanishes when closed, so take_back need not know of it.
    const int spool = open_unnamed_file(dir.c_str());
    if (spool < 0) {
        *error = "cannot make a copy of " + printable(in->path) + " in " + printable(dir) + ": " + strerror(errno);
        return EXIT_OUTPUT;
    }
    // The result is looked at only after the descriptors are swapped, so that the destructor
    // closes the copy whether or not the copying worked. From then on fd and size serve the
    // packing just as for a regular file.
    const int copy_error = copy_to_end(in->fd, spool, &in->size);
    if (in->owned)
        close(in->fd);
    in->fd = spool;
    in->owned = true;
    if (copy_error == STOPPED)
        return STOPPED;
    if (copy_error != 0) {
        *error = "cannot read " + printable(in->path) + ": " + strerror(copy_error);
        return EXIT_UNREADABLE;
    }
    return 0;
}

// Where the run writes: the directory, whether the run made it, and every
// stream written, so that a run that does not finish takes them back.
struct run_output {
    std::string dir;
    bool made_dir = false;
    std::vector<std::string> written;
    std::mutex lock; // over written and error: streams are written from several threads
    std::string error;
};

// Takes no lock, so it may run only when no thread is writing streams any more. Failed removals
// are passed over, and rmdir takes only an empty directory, so one that holds files of others
// stays.
void take_back(run_output *out)
{
    for (const std::string &path : out->written)
        unlink(path.c_str());
    out->written.clear();
    if (out->made_dir)
        rmdir(out->dir.c_str());
}

int write_stream(run_output *out, const input &in, const std::string &stored, std::span<const uint8_t> stream)
{
    if (stop_pending() != 0)
        return STOPPED;
    const std::string path = out->dir + "/" + stored + ".sym";
    // Flushed all at once at the end of the run.
    const output_policy policy{false, in.identified ? &in.id : nullptr, false, true};
    int error_number = 0;
    const int32_t w = write_output_file(path.c_str(), stream.data(), stream.size(), &policy, &error_number);
    const std::lock_guard<std::mutex> hold(out->lock);
    if (w == OUTPUT_WRITTEN) {
        out->written.push_back(path);
        return 0;
    }
    if (!out->error.empty())
        return EXIT_OUTPUT;
    out->error = w == OUTPUT_EXISTS      ? printable(path) + " exists"
                 : w == OUTPUT_PROTECTED ? printable(path) + " is the file being packed"
                                         : "cannot write " + printable(path) + ": " + strerror(error_number);
    return EXIT_OUTPUT;
}

int prepare_directory(run_output *out, const std::string &dir)
{
    // "out//" becomes "out", while "/" stays as it is.
    out->dir = dir;
    while (out->dir.size() > 1 && out->dir.back() == '/')
        out->dir.pop_back();
    // Trying mkdir first, rather than looking first, tells for certain whether this run made the
    // directory. It makes one level only: a missing parent is an error.
    if (mkdir(dir.c_str(), 0777) == 0) {
        out->made_dir = true;
        return 0;
    }
    struct stat st;
    // stat follows symlinks, so a link to a directory will do. For a dangling link stat changes
    // errno from EEXIST to ENOENT, and the second message below is the one given.
    if (errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    out->error = errno == EEXIST ? printable(dir) + " is not a directory"
                                 : "cannot make the directory " + printable(dir) + ": " + strerror(errno);
    return EXIT_OUTPUT;
}

// The first stream file of the set `id` that DIR holds, by its name
// ("vset1-ID-..."); empty when none, or when DIR does not exist. Nothing
// in DIR is decoded.
std::string stream_of_set_in(const std::string &dir, const std::string &id)
{
    DIR *d = opendir(dir.c_str());
    if (d == nullptr)
        return {};
    const std::string prefix = "vset1-" + id + "-";
    std::string found;
    while (const dirent *e = readdir(d))
        if (strncmp(e->d_name, prefix.c_str(), prefix.size()) == 0) {
            found = e->d_name;
            break;
        }
    closedir(d);
    return found;
}

void report(const input &in, const pack_summary &s)
{
    // The pieces per group rounded up: 601 pieces in 3 groups give 200 + 1 = 201, and 600 give
    // 200. The test for zero groups avoids a division by zero.
    const uint64_t per_group = s.groups == 0 ? 0 : s.pieces / s.groups + (s.pieces % s.groups != 0);
    fprintf(stderr,
            "%s: set %s: %llu data piece%s in %llu group%s of up to %llu, %u parity piece%s a group; manifest in %llu "
            "part%s, %u copies; %llu streams, %llu bytes\n",
            printable(in.path).c_str(), s.set.c_str(), static_cast<unsigned long long>(s.pieces),
            s.pieces == 1 ? "" : "s", static_cast<unsigned long long>(s.groups), s.groups == 1 ? "" : "s",
            static_cast<unsigned long long>(per_group), s.parity, s.parity == 1 ? "" : "s",
            static_cast<unsigned long long>(s.manifest_parts), s.manifest_parts == 1 ? "" : "s", s.copies,
            static_cast<unsigned long long>(s.streams), static_cast<unsigned long long>(s.bytes));
}

int run(int argc, char **argv)
{
    signal(SIGXFSZ, SIG_IGN);
    options opt;
    const int parsed = parse_options(argc, argv, &opt);
    if (parsed >= 0)
        return parsed;

    // Every input is opened before anything is written.
    std::vector<input> inputs(opt.files.size());
    for (size_t i = 0; i < opt.files.size(); ++i) {
        std::string error;
        if (const int status = open_input(opt, opt.files[i], &inputs[i], &error); status != 0) {
            fprintf(stderr, "vantor-pack: %s\n", error.c_str());
            return status;
        }
    }

    // A set identity is one set's: DIR may hold no stream of it yet. An
    // identity drawn at random is drawn again; one given is refused, before
    // anything is written (also where a stream's name would collide).
    std::vector<std::string> ids(inputs.size());
    for (std::string &id : ids) {
        id = opt.set_id ? std::string(opt.set_id) : new_set_id();
        while (!opt.set_id && !stream_of_set_in(opt.output, id).empty())
            id = new_set_id();
        if (const std::string held = stream_of_set_in(opt.output, id); !held.empty()) {
            fprintf(stderr,
                    "vantor-pack: %s already holds streams of the set %s (%s, ...); a set identity is one set's: "
                    "choose another --set-id, or another directory\n",
                    printable(opt.output).c_str(), id.c_str(), printable(held).c_str());
            return EXIT_USAGE;
        }
    }

    // The signals that stop a run are held while it writes and looked for
    // between streams, so that what was written is taken back first.
    run_output out;
    choose_stop_signals();
    sigset_t before;
    sigprocmask(SIG_BLOCK, &stop_signals, &before);

    int status = prepare_directory(&out, opt.output);
    int failure = EXIT_OUTPUT;
    for (input &in : inputs)
        if (status == 0 && !in.regular) {
            status = spool_input(&in, out.dir, &out.error);
            failure = status;
        }
    std::vector<pack_summary> summaries(inputs.size());
    const char *reading = nullptr; // the input being packed
    try {
        for (size_t i = 0; i < inputs.size() && status == 0; ++i) {
            const input &in = inputs[i];
            reading = in.path;
            const uint64_t pieces = set_piece_count(in.size, SET_PIECE_SIZE);
            const uint32_t parity = opt.parity_given ? opt.parity : parity_for_percent(pieces, opt.percent);
            pack_file file{{}, in.name, in.mode, in.mtime, in.mtime_nsec};
            file.size = in.size;
            file.read = [&in](uint64_t offset, uint8_t *buffer, size_t count) {
                return read_fully_at(in.fd, buffer, count, offset);
            };
            progress_line progress(!opt.quiet, "vantor-pack: " + printable(in.path));
            const pack_run how{opt.jobs, [&](uint64_t done, uint64_t total) { progress.update(done, total); }};
            status = pack_set(
                file, opt.lvl, parity, ids[i],
                [&](const std::string &stored, std::span<const uint8_t> stream) {
                    return write_stream(&out, in, stored, stream);
                },
                &summaries[i], how);
            failure = EXIT_OUTPUT;
        }
    } catch (const std::system_error &e) {
        // The input could not be read.
        status = failure = EXIT_UNREADABLE;
        out.error = "cannot read " + printable(reading ? reading : "the input") + ": " + e.code().message();
    } catch (...) {
        take_back(&out);
        throw;
    }
    // The streams count as written once they are on the disk.
    if (status == 0 && sync_file_system(out.dir.c_str()) != 0) {
        out.error = "cannot flush the streams in " + printable(out.dir) + " to the disk: " + strerror(errno);
        status = failure = EXIT_OUTPUT;
    }
    // A signal during the last stream stops the run as well: it ends by the
    // signal, so nothing of it may stay.
    if (status == 0 && stop_pending() != 0)
        status = STOPPED;
    if (status != 0) {
        const size_t taken_back = out.written.size();
        take_back(&out);
        if (status != STOPPED) {
            fprintf(stderr, "vantor-pack: %s; nothing of this run is left\n", out.error.c_str());
        } else if (const int s = stop_pending(); s != 0) {
            // Ended by the signal, as it would have been, once what was
            // written is gone and said so.
            fprintf(stderr, "vantor-pack: stopped by SIG%s; %zu stream%s taken back, nothing of this run is left\n",
                    sigabbrev_np(s), taken_back, taken_back == 1 ? "" : "s");
            fflush(stderr);
            signal(s, SIG_DFL);
            sigprocmask(SIG_SETMASK, &before, nullptr); // the held signal ends the run here
            raise(s);
        }
        sigprocmask(SIG_SETMASK, &before, nullptr);
        return status == STOPPED ? EXIT_OUTPUT : failure;
    }
    sigprocmask(SIG_SETMASK, &before, nullptr);
    if (!opt.quiet)
        for (size_t i = 0; i < inputs.size(); ++i)
            report(inputs[i], summaries[i]);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    try {
        return run(argc, argv);
    } catch (const std::exception &e) {
        fprintf(stderr, "vantor-pack: error: %s\n", e.what());
        return EXIT_UNREADABLE;
    }
}
