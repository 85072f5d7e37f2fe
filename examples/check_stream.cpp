// Checks a stream file and prints how much of its correction capacity the
// damage has used; the exit status is 0 when the file can be recovered
// exactly.
//
//   check_stream STREAM
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <vantor/vantor.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: check_stream STREAM\n", stderr);
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "check_stream: cannot open %s\n", argv[1]);
        return 2;
    }
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    const vantor::decode_result r = vantor::decode(stream);
    if (r.status == vantor::decode_status::no_stream) {
        std::puts("no stream found");
        return 3;
    }
    const char *name = r.name ? r.name->c_str() : "?";
    if (!r.ok()) {
        std::printf("%s: damage beyond repair, %d of %d blocks lost\n", name, r.blocks_lost,
                    r.blocks_expected.value_or(0));
        return 4;
    }
    std::printf("%s: recoverable, %u bytes; worst block %d used %ld%% of its correction capacity\n", name,
                r.file_size.value_or(0), r.worst_block.value_or(0), std::lround(100 * r.worst_margin));
    return 0;
}
