// vantor-pack's streams: the directory, the set identities it may take,
// every stream written and recorded, the signals that stop a run, and the
// taking back of a run that does not finish.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "pack/pack.h"
#include "set/names.h"
#include "text/printable.h"

namespace vantor::packer {

namespace {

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

} // namespace

void take_back(run_output *out)
{
    for (const std::string &path : out->written)
        unlink(path.c_str());
    out->written.clear();
    if (out->made_dir)
        rmdir(out->dir.c_str());
}

std::optional<int> choose_set_ids(const options &opt, std::vector<std::string> *ids)
{
    for (std::string &id : *ids) {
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
    return std::nullopt;
}

step prepare_directory(run_output *out, const std::string &dir)
{
    out->dir = dir;
    while (out->dir.size() > 1 && out->dir.back() == '/')
        out->dir.pop_back();
    if (mkdir(dir.c_str(), 0777) == 0) {
        out->made_dir = true;
        return step::go_on();
    }
    struct stat st;
    if (errno == EEXIST && stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return step::go_on();
    out->error = errno == EEXIST ? printable(dir) + " is not a directory"
                                 : "cannot make the directory " + printable(dir) + ": " + strerror(errno);
    return step::fail(EXIT_OUTPUT);
}

step write_stream(run_output *out, const input &in, const std::string &stored, std::span<const uint8_t> stream)
{
    if (stop_pending() != 0)
        return step::stopped();
    const std::string path = out->dir + "/" + stored + ".sym";
    // Flushed all at once at the end of the run.
    const output_policy policy{
        .replace = false, .protect = in.identified ? &in.id : nullptr, .named_temporary = false, .defer_sync = true};
    int error_number = 0;
    const int32_t w = write_output_file(path.c_str(), stream.data(), stream.size(), &policy, &error_number);
    const std::lock_guard<std::mutex> hold(out->lock);
    if (w == OUTPUT_WRITTEN) {
        out->written.push_back(path);
        return step::go_on();
    }
    if (!out->error.empty())
        return step::fail(EXIT_OUTPUT);
    out->error = w == OUTPUT_EXISTS      ? printable(path) + " exists"
                 : w == OUTPUT_PROTECTED ? printable(path) + " is the file being packed"
                                         : "cannot write " + printable(path) + ": " + strerror(error_number);
    return step::fail(EXIT_OUTPUT);
}

step sync_streams(run_output *out)
{
    const int error = sync_file_system(out->dir.c_str());
    if (error == 0)
        return step::go_on();
    out->error = "cannot flush the streams in " + printable(out->dir) + " to the disk: " + strerror(error);
    return step::fail(EXIT_OUTPUT);
}

int end_unfinished(run_output *out, step result, const sigset_t &before)
{
    const size_t taken_back = out->written.size();
    take_back(out);
    if (!result.stopped_by_signal()) {
        fprintf(stderr, "vantor-pack: %s; nothing of this run is left\n", out->error.c_str());
    } else if (const int s = stop_pending(); s != 0) {
        // Ended by the signal, as it would have been, once what was
        // written is gone and said so.
        fprintf(stderr, "vantor-pack: stopped by SIG%s; %zu stream%s taken back, nothing of this run is left\n",
                sigabbrev_np(s), taken_back, taken_back == 1 ? "" : "s");
        fflush(stderr);
        signal(s, SIG_DFL);
        release_signals(before); // the held signal ends the run here
        raise(s);
    }
    release_signals(before);
    return result.exit_status();
}

} // namespace vantor::packer
