// Shared helpers for the tests: temporary directories, running the programs
// with captured output, files as bytes.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <vector>

namespace vantor_test {

struct run_result {
    int status = -1; // exit status, or 128 + signal
    std::string out;
    std::string err;
};

// A fresh directory under the system's temporary folder, removed with its
// contents when the object goes.
class temp_dir {
public:
    temp_dir();
    ~temp_dir();
    temp_dir(const temp_dir &) = delete;
    temp_dir &operator=(const temp_dir &) = delete;
    const std::string &path() const { return path_; }
    std::string file(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// What a run under a file-size limit does with SIGXFSZ: ignored, so that the
// program sees a failed write, or left at its default, so that the program
// must ignore it itself.
enum class size_signal { ignored, left_default };

// Runs argv[0] with argv in directory cwd. file_size_limit > 0 sets
// RLIMIT_FSIZE, with SIGXFSZ as `on_xfsz` says.
run_result run_program(const std::vector<std::string> &argv, const std::string &cwd, long long file_size_limit = 0,
                       size_signal on_xfsz = size_signal::ignored);

std::vector<uint8_t> read_file(const std::string &path);
void write_file(const std::string &path, const std::vector<uint8_t> &bytes);
bool file_exists(const std::string &path);

// Words of a stream file, least significant byte first.
std::vector<uint32_t> words_of(const std::vector<uint8_t> &bytes);

uint32_t crc32_ieee(const std::vector<uint8_t> &bytes);

// Deterministic bytes for a seed.
std::vector<uint8_t> random_bytes(size_t n, uint32_t seed);

// A check of a candidate file, for the reader: whether data[0..size) are the
// bytes of the std::vector<uint8_t> that `expected` points to.
bool same_bytes(const uint8_t *data, size_t size, void *expected);

// The stream of `data` stored under `name` at redundancy level `level`
// (0..3), encoded in process; throws if the encoder fails.
std::vector<uint8_t> encode_stream(int32_t level, const std::string &name, const std::vector<uint8_t> &data);

// The names in a directory, "." and ".." left out.
std::set<std::string> dir_entries(const std::string &path);

bool contains(const std::string &text, const std::string &fragment);

// One command line of a program and what it must give: the exit status and
// texts that standard output and standard error must contain.
struct cli_case {
    std::vector<std::string> args; // after the program's path
    int status;
    const char *out;
    const char *err;
};

// Runs `program` once for each case in directory cwd and checks its status
// and texts; returns the results in the order of the cases.
std::vector<run_result> check_cli_cases(const std::string &program, const std::vector<cli_case> &cases,
                                        const std::string &cwd);

// Binds a Unix socket at path, leaving a socket file that can be examined
// but not opened; throws on failure.
void make_unix_socket(const std::string &path);

} // namespace vantor_test
