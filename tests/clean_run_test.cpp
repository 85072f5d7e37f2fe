// Laying the clean words of a slot, the leading run and every one: the
// vector path against the word-by-word definition, with an unclean word at
// every place.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "reader/symbols.h"

using namespace vantor;
using namespace vantor::reader_detail;

TEST(CleanRun, AgreesWithCleanSymbolWordByWord)
{
    std::mt19937 gen(4);
    const symbol_maps &m = maps();
    // What may stop a run: a symbol's word with one digit changed, a word
    // beyond the largest channel word, an unreadable word, a codeword that
    // carries no symbol (info digits 0 with other check digits), and 0.
    const uint32_t one_off = symbol_word_table[17] + 1;
    const std::vector<uint32_t> stoppers = {one_off, CHANNEL_WORD_MAX + 1, 0xFFFFFFFFu, 12345u, 0u};
    for (const int32_t n : {BLOCK_SYMBOLS, 300, 9, 7, 0})
        for (int32_t stop = 0; stop <= n; ++stop)
            for (const uint32_t stopper : stoppers) {
                std::vector<uint8_t> bytes(WORD_BYTES * BLOCK_SYMBOLS);
                for (int32_t i = 0; i < BLOCK_SYMBOLS; ++i) {
                    uint32_t word = symbol_word_table[gen() % SYMBOL_COUNT];
                    if (i == stop)
                        word = stopper;
                    store_word(bytes.data() + WORD_BYTES * i, word);
                }
                int32_t expected = 0;
                while (expected < n && clean_symbol(m, load_word(bytes.data() + WORD_BYTES * expected)) >= 0)
                    ++expected;
                int32_t block[BLOCK_SYMBOLS] = {};
                const int32_t got = lay_clean_run(block, bytes.data(), n);
                ASSERT_EQ(got, expected) << n << " " << stop << " " << stopper;
                for (int32_t i = 0; i < got; ++i)
                    ASSERT_EQ(block[BLOCK_SYMBOLS - 1 - i], clean_symbol(m, load_word(bytes.data() + WORD_BYTES * i)));
                // Every word from a place on: the clean ones' symbols, -1
                // for the others.
                const int32_t from = stop / 2;
                int32_t all[BLOCK_SYMBOLS] = {};
                int32_t clean = 0;
                for (int32_t i = from; i < n; ++i)
                    clean += clean_symbol(m, load_word(bytes.data() + WORD_BYTES * i)) >= 0;
                ASSERT_EQ(lay_clean_symbols(all, bytes.data(), from, n), clean) << n << " " << stop;
                for (int32_t i = from; i < n; ++i)
                    ASSERT_EQ(all[BLOCK_SYMBOLS - 1 - i], clean_symbol(m, load_word(bytes.data() + WORD_BYTES * i)));
            }
}
