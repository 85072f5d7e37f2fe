// A shared object that links libvantor.a, as a binding or a plugin would,
// and uses it on threads: loaded with dlopen by static_in_shared_test.cpp.
#include <cstdint>
#include <thread>
#include <vantor/vantor.h>
#include <vector>

// The number of round trips (encode, then decode back exactly) that failed,
// of one on each of `threads` threads at once; -1 if no thread could start.
extern "C" __attribute__((visibility("default"))) int vantor_static_round_trips(int threads)
{
    std::vector<int> failed(static_cast<size_t>(threads), 1);
    std::vector<std::thread> running;
    try {
        for (int t = 0; t < threads; ++t)
            running.emplace_back([t, &failed] {
                std::vector<uint8_t> file(5000 + static_cast<size_t>(t) * 977);
                for (size_t i = 0; i < file.size(); ++i)
                    file[i] = static_cast<uint8_t>(i * 131 + static_cast<size_t>(t));
                const vantor::level lvl = vantor::level::all()[static_cast<size_t>(t) % 4];
                const std::vector<uint8_t> stream = vantor::encode(file, "plugin.bin", lvl);
                const vantor::decode_result back = vantor::decode(stream);
                failed[static_cast<size_t>(t)] = back.ok() && back.data == file ? 0 : 1;
            });
    } catch (...) {
        for (std::thread &th : running)
            th.join();
        return -1;
    }
    for (std::thread &th : running)
        th.join();
    int count = 0;
    for (const int f : failed)
        count += f;
    return count;
}
