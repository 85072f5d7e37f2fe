#include "driver/driver.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "gf9/inner_code.h"
#include "stream/stream.h"

namespace vantor {

namespace {

// A row of the level table: the parity count from the format, t its half,
// the data symbols the rest of the block, and the two header rows of the
// symbol digit table that name the level.
constexpr redundancy_level_row level_row(int32_t argument, int32_t level)
{
    const int32_t r = LEVEL_PARITY[level];
    return {argument,
            level,
            r,
            r / 2,
            BLOCK_SYMBOLS - r,
            static_cast<uint16_t>(ROW_HEADER_A + 2 * level),
            static_cast<uint16_t>(ROW_HEADER_B + 2 * level)};
}

} // namespace

const redundancy_level_row redundancy_levels[REDUNDANCY_LEVEL_COUNT] = {
    level_row(10, 0),
    level_row(20, 1),
    level_row(40, 2),
    level_row(70, 3),
};

const char *const status_messages[STATUS_COUNT] = {
    "Successful termination",
    USAGE_TEXT,
    "Unknown error\n",
    "Couldn't open input file\n",
    "Call to stat() failed\n",
    "Invalid symbol (out of range)\n",
    "Unable to open default output file\n",
    "",
    "",
    "Input file is too long\n",
    "Memory allocation failed\n",
    "Error reading input file\n",
    "Error writing leader\n",
    "Error writing body of file\n",
    "",
    "",
    "",
    "Unsupported number of redundancy symbols was requested\n",
    "",
    "Error writing frame sequence\n",
};

int32_t parse_redundancy_argument(const char *text)
{
    const char *p = text;
    while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-')
        negative = *p++ == '-';
    int64_t value = 0;
    while (*p >= '0' && *p <= '9') {
        if (value <= INT32_MAX)
            value = value * 10 + (*p - '0');
        ++p;
    }
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

const redundancy_level_row *find_redundancy_level(int32_t argument)
{
    for (const redundancy_level_row &row : redundancy_levels)
        if (row.argument == argument)
            return &row;
    return nullptr;
}

const char *base_file_name(const char *path)
{
    const char *slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

void run_init(run_state *rs)
{
    memset(rs, 0, sizeof *rs);
    rs->input_fd = -1;
    rs->output.fd = -1;
}

int32_t size_input(run_state *rs, const char *path)
{
    struct stat st;
    if (stat(path, &st) != 0) {
        rs->status = STATUS_STAT;
        return -1;
    }
    // The whole size is compared: a huge file must never pass as a small one.
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > MAX_INPUT_SIZE) {
        rs->status = STATUS_TOO_LONG;
        return -1;
    }
    rs->file_size = static_cast<uint32_t>(st.st_size);
    return 0;
}

bool set_base_name(run_state *rs, const char *path)
{
    rs->base_name = base_file_name(path);
    const size_t length = strlen(rs->base_name);
    const bool cut = length > static_cast<size_t>(MAX_NAME_LENGTH);
    rs->name_length = cut ? MAX_NAME_LENGTH : static_cast<int32_t>(length);
    return cut;
}

void select_level(run_state *rs, const redundancy_level_row *row) { rs->level = *row; }

static void fill_name_buffer(run_state *rs)
{
    memcpy(rs->name_buffer, rs->base_name, static_cast<size_t>(rs->name_length));
    rs->name_buffer[rs->name_length] = 0;
    rs->name_buffer[rs->name_length + 1] = 0;
}

// Reads exactly file_size bytes. Only a regular file is read: a FIFO or a
// device has no size to trust and could block the run.
static int32_t read_input(run_state *rs)
{
    struct stat st;
    if (fstat(rs->input_fd, &st) != 0 || !S_ISREG(st.st_mode))
        return -1;
    size_t got = 0;
    while (got < rs->file_size) {
        const ssize_t n = read(rs->input_fd, rs->input_allocation + got, rs->file_size - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return -1;
        got += static_cast<size_t>(n);
    }
    return 0;
}

// True when path itself names the entry OUTPUT_FILE_NAME of the current
// directory, whatever that entry is: removing it would take the input's name
// away before the input is opened (vtr_out.sym a symlink to another file).
static bool names_output_entry(const char *path)
{
    const char *slash = strrchr(path, '/');
    if (strcmp(slash ? slash + 1 : path, OUTPUT_FILE_NAME) != 0)
        return false;
    char dir[PATH_MAX] = ".";
    if (slash) {
        const size_t length = static_cast<size_t>(slash - path + 1);
        if (length >= sizeof dir)
            return false;
        memcpy(dir, path, length);
        dir[length] = 0;
    }
    struct stat dir_st;
    struct stat cwd_st;
    return stat(dir, &dir_st) == 0 && stat(".", &cwd_st) == 0 && dir_st.st_dev == cwd_st.st_dev &&
           dir_st.st_ino == cwd_st.st_ino;
}

// True when the input, with every symlink followed, is the entry
// OUTPUT_FILE_NAME of the current directory, which the run is about to
// remove. The entry itself is not followed: when it is a symlink to the
// input, removing it leaves the input whole. Names are compared, not inodes,
// so a hard link to the output under another name is an input like any
// other. The directory part is compared by identity, so that the current
// directory reached through a bind mount is still recognised.
static bool input_is_output_file(const char *path)
{
    if (names_output_entry(path))
        return true;
    char *resolved = realpath(path, nullptr);
    if (!resolved)
        return false;
    char *slash = strrchr(resolved, '/');
    bool same = false;
    if (slash && strcmp(slash + 1, OUTPUT_FILE_NAME) == 0) {
        slash[1] = 0; // the directory, "/" kept for the root
        struct stat dir;
        struct stat cwd;
        same =
            stat(resolved, &dir) == 0 && stat(".", &cwd) == 0 && dir.st_dev == cwd.st_dev && dir.st_ino == cwd.st_ino;
    }
    free(resolved);
    return same;
}

int32_t encode_input(run_state *rs, const char *path)
{
    if (input_is_output_file(path)) {
        rs->status = STATUS_OPEN_OUTPUT;
        return rs->status;
    }
    unlink(OUTPUT_FILE_NAME);
    rs->output.fd = open(OUTPUT_FILE_NAME, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (rs->output.fd < 0) {
        rs->status = STATUS_OPEN_OUTPUT;
        return rs->status;
    }
    if (build_fixed_words(rs) != 0)
        return rs->status;
    fill_name_buffer(rs);
    rs->input_allocation = static_cast<uint8_t *>(malloc(rs->file_size + 2));
    if (!rs->input_allocation) {
        rs->status = STATUS_NO_MEMORY;
        return rs->status;
    }
    rs->input_buffer = rs->input_allocation;
    rs->input_fd = open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (rs->input_fd < 0) {
        rs->status = STATUS_OPEN_INPUT;
        return rs->status;
    }
    if (read_input(rs) != 0) {
        rs->status = STATUS_READ_INPUT;
        return rs->status;
    }
    rs->input_allocation[rs->file_size] = 0;
    rs->input_allocation[rs->file_size + 1] = 0;
    write_stream(rs);
    return rs->status;
}

int32_t finish_run(run_state *rs)
{
    if (rs->input_fd >= 0) {
        close(rs->input_fd);
        rs->input_fd = -1;
    }
    if (rs->output.fd >= 0) {
        if (close(rs->output.fd) != 0 && rs->status == STATUS_OK)
            rs->status = STATUS_WRITE_LEADER;
        rs->output.fd = -1;
    }
    free(rs->input_allocation);
    rs->input_allocation = nullptr;
    rs->input_buffer = nullptr;
    return rs->status;
}

int32_t encode_to_memory(const redundancy_level_row *row, const char *name, const uint8_t *data, uint32_t size,
                         uint8_t *out, size_t capacity, size_t *length)
{
    run_state rs;
    run_init(&rs);
    *length = 0;
    if (size > MAX_INPUT_SIZE)
        return STATUS_TOO_LONG;
    rs.file_size = size;
    set_base_name(&rs, name);
    select_level(&rs, row);
    rs.output.mem = out;
    rs.output.mem_capacity = capacity;
    rs.input_buffer = data;
    if (build_fixed_words(&rs) == 0) {
        fill_name_buffer(&rs);
        write_stream(&rs);
    }
    *length = rs.output.mem_length;
    return rs.status;
}

} // namespace vantor
