// The decode call of the page, natively on one thread, timed: the stream
// file is read once, then vantor::decode runs RUNS times and the time of
// each call is printed in milliseconds, one a line. For
// scripts/web_speed.sh, which times the same call in the page's worker.
//
//   vantor-decode-timer STREAM RUNS
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include <vantor/vantor.h>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vantor-decode-timer STREAM RUNS\n");
        return 1;
    }
    std::ifstream in(argv[1], std::ios::binary);
    const std::vector<std::uint8_t> stream((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int runs = std::atoi(argv[2]);
    if (!in.is_open() || in.bad() || runs <= 0) {
        std::fprintf(stderr, "vantor-decode-timer: cannot read %s, or no runs\n", argv[1]);
        return 1;
    }
    vantor::decode_options options;
    options.jobs = 1;
    for (int i = 0; i < runs; ++i) {
        const auto start = std::chrono::steady_clock::now();
        const vantor::decode_result res = vantor::decode(stream, options);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        std::printf("%.3f %s\n", took.count(), res.ok() ? "exact" : "not-exact");
    }
    return 0;
}
