/*
 * Prepares and runs the encoding of one file into a stream, and holds the level table, the status
 * messages and the parsing of the level argument. The steps share one run_state and follow the
 * order in encode_to_memory: clear it, take the size, set the name, select the level, prepare,
 * write. A step that fails leaves its status in the stream state and returns it.
 */
#include "driver/driver.h"

#include <cstring>

#include "gf9/inner_code.h"
#include "stream/stream.h"

namespace vantor {

namespace {

// A row of the level table: the parity count from the format, t its half,
// the data symbols the rest of the block, and the two header rows of the
// symbol digit table that name the level.
constexpr redundancy_level_row level_row(int32_t level)
{
    // The level indexes the tables directly, so it must be within them. Each level moves both
    // header rows on by two: level 3 uses the rows 6 past ROW_HEADER_A and ROW_HEADER_B.
    const int32_t r = LEVEL_PARITY[level];
    return {LEVEL_ARGUMENT[level],
            level,
            r,
            r / 2,
            BLOCK_SYMBOLS - r,
            static_cast<uint16_t>(ROW_HEADER_A + 2 * level),
            static_cast<uint16_t>(ROW_HEADER_B + 2 * level)};
}

} // namespace

const redundancy_level_row redundancy_levels[REDUNDANCY_LEVEL_COUNT] = {
    level_row(0),
    level_row(1),
    level_row(2),
    level_row(3),
};

// Indexed by status number; the empty strings hold places, so removing one would shift the
// messages after it.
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

// Reads leading whitespace, one sign and then digits, stopping at anything else: "12abc" gives 12,
// and text without digits gives 0.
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
        // Stops growing once past INT32_MAX, so the 64-bit value cannot overflow; the remaining
        // digits are only skipped.
        if (value <= INT32_MAX)
            value = value * 10 + (*p - '0');
        ++p;
    }
    // Limits the size before the sign is applied, so "-9999999999" gives -2147483647.
    if (value > INT32_MAX)
        value = INT32_MAX;
    return static_cast<int32_t>(negative ? -value : value);
}

// The row belongs to the static table. Check for nullptr before select_level, which dereferences
// it.
const redundancy_level_row *find_redundancy_level(int32_t argument)
{
    for (const redundancy_level_row &row : redundancy_levels)
        if (row.argument == argument)
            return &row;
    return nullptr;
}

// Only a backslash separates: "in\a.bin" gives "a.bin", while "in/a.bin" comes back whole.
const char *base_file_name(const char *path)
{
    const char *slash = strrchr(path, '\\');
    return slash ? slash + 1 : path;
}

void run_init(run_state *rs) { memset(rs, 0, sizeof *rs); }

int32_t take_input_size(run_state *rs, int64_t size)
{
    // The whole size is compared: a huge file must never pass as a small one.
    if (size < 0 || static_cast<uint64_t>(size) > MAX_INPUT_SIZE) {
        rs->stream.status = STATUS_TOO_LONG;
        return rs->stream.status;
    }
    rs->stream.file_size = static_cast<uint32_t>(size);
    return 0;
}

// Returns whether the name was cut. The pointer is kept, not the text, so path must stay valid
// until prepare_stream copies it.
bool set_base_name(run_state *rs, const char *path)
{
    rs->base_name = base_file_name(path);
    const size_t length = strlen(rs->base_name);
    const bool cut = length > static_cast<size_t>(MAX_NAME_LENGTH);
    rs->stream.name_length = cut ? MAX_NAME_LENGTH : static_cast<int32_t>(length);
    return cut;
}

void select_level(run_state *rs, const redundancy_level_row *row) { rs->stream.level = *row; }

int32_t prepare_stream(run_state *rs)
{
    stream_state &ss = rs->stream;
    if (build_fixed_words(&ss) != 0)
        return ss.status;
    // The name and two zero bytes take up to MAX_NAME_LENGTH + 2 bytes of name_buffer.
    memcpy(ss.name_buffer, rs->base_name, static_cast<size_t>(ss.name_length));
    ss.name_buffer[ss.name_length] = 0;
    ss.name_buffer[ss.name_length + 1] = 0;
    return 0;
}

int32_t write_run(run_state *rs, const uint8_t *input, byte_sink output)
{
    stream_state &ss = rs->stream;
    ss.input_buffer = input;
    ss.output = output;
    write_stream(&ss);
    return ss.status;
}

int32_t encode_to_memory(const redundancy_level_row *row, const char *name, const uint8_t *data, uint32_t size,
                         uint8_t *out, size_t capacity, size_t *length)
{
    run_state rs;
    run_init(&rs);
    *length = 0;
    if (take_input_size(&rs, size) != 0)
        return rs.stream.status;
    set_base_name(&rs, name);
    select_level(&rs, row);
    byte_sink sink{.store = nullptr, .context = nullptr, .mem = out, .mem_capacity = capacity, .mem_length = 0};
    // The sink is copied into the stream state, so the length is read from there. If preparation
    // fails, it is still 0 from run_init.
    if (prepare_stream(&rs) == 0)
        write_run(&rs, data, sink);
    *length = rs.stream.output.mem_length;
    return rs.stream.status;
}

} // namespace vantor
