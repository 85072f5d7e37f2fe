// The stream reader and the file reconstruction on any bytes as a stream
// file. Whatever the reader reports must hang together (sizes, block
// counts, lost ranges), a call must end within a generous time, and a file
// it reports as recovered exactly must survive a second trip: encoded again
// at the same level under the same name, the reader gets the same file back.
// The recovered file is then written as the decoder writes it, under its
// safe name in a directory of its own, and must be the only thing there.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "driver/driver.h"
#include "fuzz_support.h"
#include "output/output.h"
#include "reader/reader.h"
#include "stream/stream.h"
#include "text/safe_name.h"

using namespace vantor;

namespace {

// Far above what any input of a fuzzing run costs, even under the sanitizers.
constexpr double READ_BOUND_SECONDS = 5.0;

reader_result *result_buffer(int which)
{
    static const std::unique_ptr<reader_result> results[2] = {std::make_unique<reader_result>(),
                                                              std::make_unique<reader_result>()};
    return results[which].get();
}

void check_consistent(const reader_result &res)
{
    FUZZ_CHECK(res.status == decode_status::ok || res.status == decode_status::no_stream ||
               res.status == decode_status::damaged);
    FUZZ_CHECK(res.problem_count >= 0 && res.problem_count <= READER_MAX_PROBLEMS);
    for (int32_t i = 0; i < res.problem_count; ++i)
        FUZZ_CHECK(memchr(res.problems[i].text, 0, sizeof res.problems[i].text) != nullptr);
    FUZZ_CHECK(res.level >= -1 && res.level < 4);
    if (res.level >= 0)
        FUZZ_CHECK(res.parity_count == redundancy_levels[res.level].parity_count);
    if (res.status == decode_status::ok) {
        FUZZ_CHECK(res.header_valid && res.data_complete && res.data_usable);
        FUZZ_CHECK(res.blocks_failed == 0 && res.lost_count == 0 && res.level >= 0);
        FUZZ_CHECK(res.blocks_found == res.blocks_expected);
    }
    if (res.data_usable)
        FUZZ_CHECK(res.header_valid);
    if (res.header_valid) {
        FUZZ_CHECK(res.level >= 0);
        FUZZ_CHECK(res.name_length >= 0 && res.name_length <= MAX_NAME_LENGTH);
        FUZZ_CHECK(res.name[res.name_length] == 0);
        FUZZ_CHECK(res.file_size <= MAX_INPUT_SIZE);
        FUZZ_CHECK(res.blocks_expected == stream_block_count(res.file_size, res.name_length, res.parity_count));
        FUZZ_CHECK(res.blocks_expected <= MAX_BLOCKS);
        FUZZ_CHECK(res.blocks_failed <= res.blocks_expected);
    }
    // Above 1 for a block only the list decoder recovered (its errors past
    // the errors-and-erasures decoder's reach), and 2 at the most: 2 errors
    // + erasures never exceed twice the parity.
    if (res.worst_block >= 0)
        FUZZ_CHECK(res.worst_margin >= 0.0 && res.worst_margin <= 2.0);
    FUZZ_CHECK(res.lost_count >= 0 && res.lost_count <= MAX_BLOCKS);
    for (int32_t i = 0; i < res.lost_count; ++i) {
        const byte_range &lost = res.lost[i];
        FUZZ_CHECK(lost.first <= lost.last && lost.last < res.file_size);
        if (i > 0)
            FUZZ_CHECK(res.lost[i - 1].last + 1 < lost.first);
        if (res.data_usable)
            for (uint32_t b = lost.first; b <= lost.last; ++b)
                FUZZ_CHECK(res.data[b] == 0);
    }
}

// A directory of our own for the written files, on a memory file system
// where there is one: the decoder's write ends with an fsync. It is empty
// between inputs and removed at exit.
std::string scratch_path;

void remove_scratch_dir() { rmdir(scratch_path.c_str()); }

const std::string &scratch_dir()
{
    if (scratch_path.empty()) {
        struct stat st;
        std::string pattern = stat("/dev/shm", &st) == 0 && S_ISDIR(st.st_mode) ? "/dev/shm" : "/tmp";
        if (const char *tmp = getenv("TMPDIR"))
            pattern = tmp;
        pattern += "/vantor-fuzz-XXXXXX";
        FUZZ_CHECK(mkdtemp(pattern.data()) != nullptr);
        scratch_path = pattern;
        atexit(remove_scratch_dir);
    }
    return scratch_path;
}

std::vector<std::string> entries(const std::string &path)
{
    std::vector<std::string> names;
    DIR *d = opendir(path.c_str());
    FUZZ_CHECK(d != nullptr);
    while (const dirent *e = readdir(d))
        if (strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0)
            names.push_back(e->d_name);
    closedir(d);
    return names;
}

void check_written(const reader_result &res)
{
    char safe[SAFE_NAME_SIZE];
    safe_file_name(safe, res.name, res.name_length);
    const size_t n = strlen(safe);
    FUZZ_CHECK(n >= 1 && n < SAFE_NAME_SIZE);
    FUZZ_CHECK(strcmp(safe, ".") != 0 && strcmp(safe, "..") != 0);
    bool plain = res.name_length > 0;
    for (size_t i = 0; i < n; ++i)
        FUZZ_CHECK(safe[i] != '/' && safe[i] != '\\' && static_cast<uint8_t>(safe[i]) >= 0x20 && safe[i] != 0x7F);
    for (int32_t i = 0; i < res.name_length; ++i) {
        const uint8_t c = res.name[i];
        plain = plain && c != '/' && c != '\\' && c >= 0x20 && c != 0x7F;
    }
    const std::string stored(reinterpret_cast<const char *>(res.name), static_cast<size_t>(res.name_length));
    if (plain && stored != "." && stored != "..")
        FUZZ_CHECK(stored == safe);

    const std::string path = scratch_dir() + "/" + safe;
    int error_number = 0;
    const output_policy policy{true, nullptr, false};
    FUZZ_CHECK(write_output_file(path.c_str(), res.data, res.file_size, &policy, &error_number) == OUTPUT_WRITTEN);
    const std::vector<std::string> names = entries(scratch_dir());
    FUZZ_CHECK(names.size() == 1 && names[0] == safe);
    FILE *f = fopen(path.c_str(), "rb");
    FUZZ_CHECK(f != nullptr);
    std::vector<uint8_t> back(res.file_size + 1);
    FUZZ_CHECK(fread(back.data(), 1, back.size(), f) == res.file_size);
    fclose(f);
    FUZZ_CHECK(memcmp(back.data(), res.data, res.file_size) == 0);
    unlink(path.c_str());
}

// Encodes the recovered file again and reads it back.
void check_second_trip(const reader_result &res)
{
    const uint8_t *name_end = res.name + res.name_length;
    if (memchr(res.name, 0, static_cast<size_t>(res.name_length)) || std::find(res.name, name_end, '\\') != name_end)
        return; // a name the encoder would cut at the NUL or split at the backslash
    static std::vector<uint8_t> stream(4 * stream_word_count(MAX_BLOCKS));
    size_t length = 0;
    FUZZ_CHECK(encode_to_memory(&redundancy_levels[res.level], reinterpret_cast<const char *>(res.name), res.data,
                                res.file_size, stream.data(), stream.size(), &length) == STATUS_OK);
    reader_result &again = *result_buffer(1);
    const reader_options options{}; // every option off
    read_stream(&again, stream.data(), length, &options);
    FUZZ_CHECK(again.status == decode_status::ok);
    FUZZ_CHECK(again.level == res.level);
    FUZZ_CHECK(again.name_length == res.name_length);
    FUZZ_CHECK(memcmp(again.name, res.name, static_cast<size_t>(res.name_length)) == 0);
    FUZZ_CHECK(again.file_size == res.file_size);
    FUZZ_CHECK(memcmp(again.data, res.data, res.file_size) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    reader_result &res = *result_buffer(0);
    reader_options options{};
    options.salvage = true;
    const auto start = std::chrono::steady_clock::now();
    read_stream(&res, data, size, &options);
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    if (took.count() > READ_BOUND_SECONDS) {
        fprintf(stderr, "read_stream took %.1f s on %zu bytes\n", took.count(), size);
        abort();
    }
    check_consistent(res);
    if (res.data_usable)
        check_written(res);
    if (res.status == decode_status::ok)
        check_second_trip(res);
    return 0;
}
