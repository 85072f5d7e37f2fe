// Preloaded into vantor-decode by decode_batch_test.cpp: right after the
// program's first fstat of the file that VANTOR_TEST_REWRITE names, the file
// is rewritten in place with the bytes of VANTOR_TEST_REWRITE_WITH, so that
// the program goes on to read a file shorter or longer than fstat said, as
// when a copy replaces the stream while it is read.
#include <cstdlib>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::vector<char> contents_of(const char *path)
{
    std::vector<char> bytes;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    char buffer[1 << 16];
    for (ssize_t n; fd >= 0 && (n = read(fd, buffer, sizeof buffer)) > 0;)
        bytes.insert(bytes.end(), buffer, buffer + n);
    if (fd >= 0)
        close(fd);
    return bytes;
}

void rewrite(const char *path, const char *with)
{
    const std::vector<char> bytes = contents_of(with);
    const int fd = open(path, O_WRONLY | O_TRUNC | O_CLOEXEC);
    for (size_t done = 0; fd >= 0 && done < bytes.size();) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    if (fd >= 0)
        close(fd);
}

} // namespace

extern "C" int fstat(int fd, struct stat *st)
{
    using fstat_function = int (*)(int, struct stat *);
    static const auto real = reinterpret_cast<fstat_function>(dlsym(RTLD_NEXT, "fstat"));
    static bool done = false;
    const int result = real(fd, st);
    const char *path = getenv("VANTOR_TEST_REWRITE");
    const char *with = getenv("VANTOR_TEST_REWRITE_WITH");
    struct stat target;
    if (result == 0 && !done && path && with && stat(path, &target) == 0 && target.st_dev == st->st_dev &&
        target.st_ino == st->st_ino) {
        done = true;
        rewrite(path, with);
    }
    return result;
}
