#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <set>
#include <span>
#include <stdexcept>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

#include "cli/progress.h"
#include "digest/sha256.h"
#include "pool/parallel.h"
#include "text/printable.h"
#include "unpack/unpack.h"

#include <vantor/vantor.h>

namespace vantor::unpacker {

namespace {

// Damage was found in the stream, whether it was repaired or not.
bool shows_damage(const decode_result &res)
{
    return !res.ok() || res.digits_corrected > 0 || res.words_erased > 0 || res.symbols_corrected > 0 ||
           res.erasures_filled > 0 || res.slips_repaired > 0;
}

// The entries of dir in the order of their names, so that a run reads
// the same directory the same way.
int list_directory(const char *dir, std::vector<std::string> *names, std::string *error)
{
    DIR *d = opendir(dir);
    if (!d) {
        *error = "cannot read the directory " + printable(dir) + ": " + strerror(errno);
        return EXIT_UNREADABLE;
    }
    errno = 0;
    while (const dirent *e = readdir(d)) {
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names->push_back(e->d_name);
        errno = 0;
    }
    const int read_error = errno;
    closedir(d);
    if (read_error != 0) {
        *error = "cannot read the directory " + printable(dir) + ": " + strerror(read_error);
        return EXIT_UNREADABLE;
    }
    std::sort(names->begin(), names->end());
    return 0;
}

// What one file of the directory turned out to be.
enum class found { skipped, not_stream, not_member, member, unreadable };

struct scanned {
    found kind = found::skipped;
    bool read = false;
    file_identity id{};
    member_reading reading;
    std::string unreadable_set; // found::unreadable: the set its file name names, empty for none
};

// The member a file's name names, with or without ".sym".
std::optional<member_name> member_by_file_name(const std::string &path)
{
    std::string name = path.substr(path.rfind('/') + 1);
    if (name.size() > 4 && name.compare(name.size() - 4, 4, ".sym") == 0)
        name.resize(name.size() - 4);
    return parse_member_name(name);
}

// The bytes of the files being read and decoded at once, on all threads:
// at most SCAN_BUDGET, unless one file alone is larger, so that memory is
// bounded whatever DIR holds beside the streams (a stream is under 1 MB).
constexpr uint64_t SCAN_BUDGET = 128 << 20;

class byte_budget {
public:
    // Without contention a share is taken and given back by one atomic
    // operation each; only a reader that must wait takes the lock.
    void take(uint64_t bytes)
    {
        uint64_t now = in_flight_.load();
        while (now == 0 || now + bytes <= SCAN_BUDGET)
            if (in_flight_.compare_exchange_weak(now, now + bytes))
                return;
        std::unique_lock<std::mutex> hold(lock_);
        ++waiting_;
        room_.wait(hold, [&] {
            uint64_t n = in_flight_.load();
            return (n == 0 || n + bytes <= SCAN_BUDGET) && in_flight_.compare_exchange_strong(n, n + bytes);
        });
        --waiting_;
    }
    void give_back(uint64_t bytes)
    {
        in_flight_ -= bytes;
        if (waiting_.load() > 0) {
            const std::lock_guard<std::mutex> hold(lock_);
            room_.notify_all();
        }
    }

private:
    std::atomic<uint64_t> in_flight_{0};
    std::atomic<int> waiting_{0};
    std::mutex lock_;
    std::condition_variable room_;
};

// Holds a share of the budget while it lives.
struct budget_share {
    byte_budget *budget;
    uint64_t bytes;
    budget_share(byte_budget *b, uint64_t n) : budget(b), bytes(n) { budget->take(bytes); }
    ~budget_share() { budget->give_back(bytes); }
    budget_share(const budget_share &) = delete;
    budget_share &operator=(const budget_share &) = delete;
};

// The SHA-256 of each set's data pieces in the order of the pieces, taken
// as the scan decodes them, so that a set read whole need not be digested
// again when its file is restored. A piece that comes before its turn
// waits. Past a bound on the bytes waiting, the threads that bring more
// wait while the digest can move on: while it is moving, or while the piece
// it needs may still come (a file named after it is still being read);
// otherwise (the piece is missing, or not exact), or when a piece comes
// twice or the counts disagree, the set is given up and digested when
// restored.
class pieces_hasher {
public:
    // A file named after data piece `name` is to be read; done() when it
    // has been, whatever it held.
    void expect(const member_name &name)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        sets_[name.set].named.insert(name.index);
    }
    void done(const member_name &name)
    {
        const std::lock_guard<std::mutex> hold(lock_);
        per_set &s = sets_[name.set];
        s.named.erase(s.named.find(name.index));
        room_.notify_all();
    }

    void offer(const member_name &name, uint64_t where, std::vector<uint8_t> bytes)
    {
        std::unique_lock<std::mutex> hold(lock_);
        per_set &s = sets_[name.set];
        for (;;) {
            if (s.given_up)
                return;
            if (s.count == 0)
                s.count = name.count;
            if (s.count != name.count || name.index < s.next || s.waiting.count(name.index) != 0)
                return give_up(&s);
            if (name.index == s.next || waiting_bytes_ + bytes.size() <= MOST_WAITING)
                break;
            if (!s.digesting && s.held.count(s.next) == 0 && s.named.count(s.next) == 0)
                return give_up(&s);
            s.held.insert(name.index);
            room_.wait(hold);
            s.held.erase(s.held.find(name.index));
        }
        waiting_bytes_ += bytes.size();
        s.waiting.emplace(name.index, std::make_pair(where, std::move(bytes)));
        if (s.digesting)
            return; // the thread digesting takes it in its turn
        s.digesting = true;
        for (auto it = s.waiting.find(s.next); !s.given_up && it != s.waiting.end(); it = s.waiting.find(s.next)) {
            const auto [at, piece] = std::move(it->second);
            s.waiting.erase(it);
            hold.unlock();
            s.sha.update(piece.data(), piece.size());
            hold.lock();
            waiting_bytes_ -= piece.size();
            s.where.push_back(at);
            ++s.next;
            room_.notify_all();
        }
        s.digesting = false;
        room_.notify_all();
    }
    // The digests of the sets whose every piece came; call once the scan
    // is done.
    std::map<std::string, pieces_digest> digests()
    {
        std::map<std::string, pieces_digest> out;
        for (auto &[id, s] : sets_)
            if (!s.given_up && s.count > 0 && s.next == s.count)
                out[id] = {s.sha.hex(), std::move(s.where)};
        return out;
    }

private:
    static constexpr size_t MOST_WAITING = size_t{4} << 20;
    struct per_set {
        uint64_t count = 0;
        uint64_t next = 0; // the piece to digest next
        sha256_stream sha;
        std::map<uint64_t, std::pair<uint64_t, std::vector<uint8_t>>> waiting; // by piece: where, bytes
        std::vector<uint64_t> where;                                           // of the pieces digested
        std::multiset<uint64_t> held;  // the pieces of the threads waiting for room
        std::multiset<uint64_t> named; // the pieces that files still to be read are named after
        bool digesting = false;
        bool given_up = false;
    };
    void give_up(per_set *s)
    {
        s->given_up = true;
        for (const auto &[index, piece] : s->waiting)
            waiting_bytes_ -= piece.second.size();
        s->waiting.clear();
        s->where.clear();
        room_.notify_all();
    }
    std::mutex lock_;
    std::condition_variable room_;
    std::map<std::string, per_set> sets_;
    size_t waiting_bytes_ = 0;
};

// Reads and decodes one file; a member's bytes go to the scratch file, and
// an exact data piece's to the digest of its set's pieces.
void scan_one(const options &opt, const std::string &path, int spool, bool drop_from_cache,
              std::atomic<uint64_t> *spool_end, byte_budget *budget, pieces_hasher *hasher, scanned *out)
{
    // Non-blocking, so that a FIFO in the directory cannot hold the run.
    const int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || static_cast<size_t>(st.st_size) > MAX_STREAM_FILE) {
        if (fd >= 0)
            close(fd);
        return;
    }
    // The file and what its decoding makes of it, at most as much again.
    const budget_share share(budget, 2 * static_cast<uint64_t>(st.st_size));
    std::vector<uint8_t> bytes;
    const int read_error = read_to_end(fd, MAX_STREAM_FILE, &bytes);
    // Read once: in a set too large to stay in the cache beside the
    // scratch file and the output, its pages leave room for the streams
    // still to come.
    if (drop_from_cache)
        (void)posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    close(fd);
    if (read_error != 0)
        return;
    out->read = true;
    out->id = {st.st_dev, st.st_ino};

    decode_result res = decode(bytes, {.salvage = true});
    const std::optional<member_name> member = res.name ? parse_member_name(*res.name) : std::nullopt;
    if (!member) {
        // A file under a member's name, or a stream whose stored name is
        // lost, that cannot be read as a member is a member lost: counted
        // against its set (or no set), never passed over.
        const std::optional<member_name> named = member_by_file_name(path);
        if (named || (!res.name && res.status != decode_status::no_stream)) {
            out->kind = found::unreadable;
            out->unreadable_set = named ? named->set : std::string();
            return;
        }
        out->kind = res.status == decode_status::no_stream ? found::not_stream : found::not_member;
        return;
    }
    out->kind = found::member;
    member_reading &r = out->reading;
    r.path = path;
    r.name = *member;
    r.exact = res.ok();
    r.ambiguous = !r.exact && res.blocks_ambiguous > 0 && res.blocks_ambiguous == res.blocks_lost;
    r.repaired = shows_damage(res);
    r.margin = res.worst_margin;
    if (opt.set && member->set != opt.set)
        return;
    r.has_data = res.has_data;
    r.size = res.data.size();
    r.lost = std::move(res.lost);
    if (r.exact)
        r.sha256 = sha256_hex(res.data.data(), res.data.size());
    r.where = spool_end->fetch_add(r.size);
    if (const int error = write_fully_at(spool, res.data.data(), res.data.size(), r.where); error != 0)
        throw std::system_error(error, std::generic_category(), "writing the scratch file");
    if (r.exact && member->role == member_role::data)
        hasher->offer(*member, r.where, std::move(res.data));
}

// Decodes the stream at r's path again with `check` choosing among the
// readings of its ambiguous blocks; when it settles them, r is exact and
// its bytes in the scratch file are the settled ones. The file is read
// afresh: one that changed since is no longer what it was, and the check
// then passes nothing.
bool settle_reading(const options &opt, int spool, member_reading *r,
                    const std::function<bool(std::span<const uint8_t>)> &check)
{
    const int fd = open(r->path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        if (fd >= 0)
            close(fd);
        return false;
    }
    std::vector<uint8_t> bytes;
    const int read_error = read_to_end(fd, MAX_STREAM_FILE, &bytes);
    close(fd);
    if (read_error != 0)
        return false;
    const decode_result res = decode(bytes, {.jobs = opt.jobs, .check = check});
    if (!res.ok() || res.data.size() != r->size)
        return false;
    if (const int error = write_fully_at(spool, res.data.data(), res.data.size(), r->where); error != 0)
        throw std::system_error(error, std::generic_category(), "writing the scratch file");
    r->exact = true;
    r->ambiguous = false;
    r->has_data = true;
    r->lost.clear();
    r->sha256 = sha256_hex(res.data.data(), res.data.size());
    return true;
}

// Tells the hasher that a file named after a data piece has been read,
// however its reading ends.
struct file_read {
    pieces_hasher *hasher;
    const std::optional<member_name> &named;
    file_read(pieces_hasher *h, const std::optional<member_name> &n) : hasher(h), named(n) {}
    file_read(const file_read &) = delete;
    file_read &operator=(const file_read &) = delete;
    ~file_read()
    {
        if (named)
            hasher->done(*named);
    }
};

} // namespace

void settle_manifest_copies(const options &opt, const directory_scan &scan, std::vector<member_reading> *readings,
                            std::vector<std::string> *notes)
{
    const restore_io io = scan.io();
    for (member_reading &r : *readings) {
        if (r.name.role != member_role::manifest || !r.ambiguous)
            continue;
        // The texts of the exact copies of the same part.
        std::vector<std::vector<uint8_t>> texts;
        for (const member_reading &other : *readings)
            if (&other != &r && other.exact && other.name.role == member_role::manifest &&
                other.name.index == r.name.index && other.name.count == r.name.count) {
                texts.emplace_back(other.size);
                io.load(other, texts.back().data());
            }
        if (texts.empty())
            continue;
        const auto agrees = [&](std::span<const uint8_t> candidate) {
            return std::any_of(texts.begin(), texts.end(), [&](const std::vector<uint8_t> &t) {
                return std::equal(candidate.begin(), candidate.end(), t.begin(), t.end());
            });
        };
        if (settle_reading(opt, scan.spool, &r, agrees))
            notes->push_back(r.path + ": its ambiguous blocks settled by the copies of the manifest that agree");
    }
}

bool settle_members(const options &opt, const directory_scan &scan, const set_manifest &m,
                    std::vector<member_reading> *readings, std::vector<std::string> *notes)
{
    bool settled = false;
    for (member_reading &r : *readings) {
        if (!r.ambiguous || r.exact)
            continue;
        const std::string *digest = nullptr;
        if (r.name.role == member_role::data && r.name.count == m.pieces.size() && r.name.index < m.pieces.size())
            digest = &m.pieces[r.name.index];
        else if (r.name.role == member_role::parity && r.name.count == m.groups.size() &&
                 r.name.index < m.groups.size() && r.name.sub < m.groups[r.name.index].parity_sha256.size())
            digest = &m.groups[r.name.index].parity_sha256[r.name.sub];
        if (digest == nullptr)
            continue;
        const std::string expected = *digest;
        const auto same_digest = [&expected](std::span<const uint8_t> candidate) {
            return sha256_hex(candidate.data(), candidate.size()) == expected;
        };
        if (settle_reading(opt, scan.spool, &r, same_digest)) {
            notes->push_back(r.path + ": its ambiguous blocks settled by the manifest's SHA-256 of it");
            settled = true;
        }
    }
    return settled;
}

directory_scan::~directory_scan()
{
    if (spool >= 0)
        close(spool);
}

restore_io directory_scan::io() const
{
    restore_io io;
    const int fd = spool;
    io.load = [fd](const member_reading &r, uint8_t *out) {
        if (const int error = read_fully_at(fd, out, r.size, r.where); error != 0)
            throw std::system_error(error, std::generic_category(), "reading the scratch file");
    };
    return io;
}

int scan_directory(const options &opt, directory_scan *scan, std::string *error)
{
    std::vector<std::string> names;
    if (const int status = list_directory(opt.dir, &names, error); status != 0)
        return status;
    // The decoded streams wait in a scratch file beside the output (or in
    // the temporary directory when nothing is written), not in memory.
    const char *tmp = getenv("TMPDIR");
    const std::string spool_dir = opt.test ? (tmp && *tmp ? tmp : "/tmp") : opt.output;
    if (const int made = open_unnamed_file(spool_dir.c_str(), &scan->spool); made != 0) {
        *error = "cannot make a scratch file in " + printable(spool_dir) + ": " + strerror(made);
        return EXIT_OUTPUT;
    }
    std::string prefix = opt.dir;
    if (prefix.back() != '/')
        prefix += '/';

    // Streams beyond an eighth of the memory are dropped from the cache as
    // they are read.
    uint64_t total = 0;
    for (const std::string &name : names) {
        struct stat st;
        if (stat((prefix + name).c_str(), &st) == 0 && S_ISREG(st.st_mode))
            total += static_cast<uint64_t>(st.st_size);
    }
    const long pages = sysconf(_SC_PHYS_PAGES);
    const long page_size = sysconf(_SC_PAGESIZE);
    const bool drop_from_cache =
        pages > 0 && page_size > 0 && total > static_cast<uint64_t>(pages) * static_cast<uint64_t>(page_size) / 8;

    std::vector<scanned> found_files(names.size());
    std::atomic<uint64_t> spool_end{0};
    byte_budget budget;
    pieces_hasher hasher;
    std::atomic<uint64_t> done{0};
    std::mutex progress_lock;
    progress_line progress(!opt.quiet, std::string(opt.program) + ": " + printable(opt.dir));
    std::vector<std::optional<member_name>> named(names.size());
    for (size_t i = 0; i < names.size(); ++i)
        if ((named[i] = member_by_file_name(names[i])) && named[i]->role == member_role::data)
            hasher.expect(*named[i]);
        else
            named[i].reset();
    parallel_for(names.size(), opt.jobs, [&](size_t i) {
        const file_read read{&hasher, named[i]};
        scan_one(opt, prefix + names[i], scan->spool, drop_from_cache, &spool_end, &budget, &hasher, &found_files[i]);
        const uint64_t n = ++done;
        const std::lock_guard<std::mutex> hold(progress_lock);
        progress.update(n, names.size());
    });
    progress.finish();
    scan->digests = hasher.digests();

    for (size_t i = 0; i < names.size(); ++i) {
        scanned &f = found_files[i];
        const std::string path = prefix + names[i];
        if (f.read)
            scan->read.push_back(f.id);
        if (f.read && f.kind != found::not_stream)
            scan->streams.push_back(f.id);
        switch (f.kind) {
        case found::skipped: scan->skipped.push_back(path); break;
        case found::not_stream: scan->not_streams.push_back(path); break;
        case found::not_member: scan->not_members.push_back(path); break;
        case found::member: scan->sets[f.reading.name.set].push_back(std::move(f.reading)); break;
        case found::unreadable: scan->unreadable[f.unreadable_set].push_back(path); break;
        }
    }
    return 0;
}

int scan_or_report(const options &opt, directory_scan *scan)
{
    std::string error;
    int scanned = 0;
    try {
        scanned = scan_directory(opt, scan, &error);
    } catch (const std::system_error &e) {
        error = e.what();
        scanned = EXIT_OUTPUT;
    }
    if (scanned != 0)
        fprintf(stderr, "%s: %s\n", opt.program, error.c_str());
    return scanned;
}

std::set<std::string> set_ids(const directory_scan &scan)
{
    std::set<std::string> ids;
    for (const auto &[id, readings] : scan.sets)
        ids.insert(id);
    for (const auto &[id, paths] : scan.unreadable)
        if (!id.empty())
            ids.insert(id);
    return ids;
}

} // namespace vantor::unpacker
