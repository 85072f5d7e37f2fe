// Text made safe for a terminal: what is escaped and what passes as it is.
#include <gtest/gtest.h>

#include <string>

#include "text/printable.h"
#include "text/safe_name.h"

using vantor::printable;

// Tables of raw bytes go through printable and safe_file_name, and each result must match exactly.
// Printable spells a rejected byte as a backslash, x and two lowercase hex digits, while the file
// name form puts one underscore for a control character or separator and %XX for a malformed byte.
// The second test also feeds its results back through printable, so the two must agree on what may
// be shown.
TEST(Printable, EscapesControlsAndBrokenUtf8AndNothingElse)
{
    // Inputs with an embedded NUL need an explicit length, or the string would end there. Literals
    // are split where a hex escape meets another hex digit, as in \x9b before 2J, since the escape
    // would swallow it.
    struct {
        std::string in;
        std::string out;
    } const cases[] = {
        {"plain-name_1.txt", "plain-name_1.txt"},
        {"", ""},
        {"a b\\c%d", "a b\\c%d"},
        {std::string("\x1b[31mred", 8), "\\x1b[31mred"},
        {std::string("nul\0end", 7), "nul\\x00end"},
        {"tab\tnew\nline\r", "tab\\x09new\\x0aline\\x0d"},
        {"del\x7f", "del\\x7f"},
        {"c1 \xc2\x9b"
         "2J",
         "c1 \\xc2\\x9b2J"}, // CSI
        {"nel \xc2\x85", "nel \\xc2\\x85"},
        {"nbsp \xc2\xa0 ok", "nbsp \xc2\xa0 ok"},                 // U+00A0 is no control
        {"caf\xc3\xa9", "caf\xc3\xa9"},                           // é
        {"\xd0\x9c\xd0\xb8\xd1\x80", "\xd0\x9c\xd0\xb8\xd1\x80"}, // Мир
        {"\xe6\x97\xa5\xe6\x9c\xac.txt", "\xe6\x97\xa5\xe6\x9c\xac.txt"},
        {"\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80"},
        {"latin1 caf\xe9", "latin1 caf\\xe9"}, // a lone byte of Latin-1
        {"\x80 stray", "\\x80 stray"},
        {"\xc0\xaf overlong", "\\xc0\\xaf overlong"},
        {"\xe0\x80\xaf overlong", "\\xe0\\x80\\xaf overlong"},
        {"\xed\xa0\x80 surrogate", "\\xed\\xa0\\x80 surrogate"},
        {"\xf4\x90\x80\x80 too high", "\\xf4\\x90\\x80\\x80 too high"},
        {"cut \xe6\x97", "cut \\xe6\\x97"},
        {"\xe6\x97"
         "a",
         "\\xe6\\x97a"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(printable(c.in), c.out) << c.out;
}

TEST(SafeFileName, KeepsValidNamesAndMakesTheRestPlain)
{
    struct {
        std::string stored;
        std::string safe;
    } const cases[] = {
        {"report.pdf", "report.pdf"},
        {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac.txt"},
        {"../etc/passwd", ".._etc_passwd"},
        {"a\\b", "a_b"},
        {std::string("nul\0x", 5), "nul_x"},
        {"\x1b[2Jesc", "_[2Jesc"},
        {"c1\xc2\x9b", "c1_"},
        {"latin1 caf\xe9.txt", "latin1 caf%E9.txt"},
        {"\xff\xfe", "%FF%FE"},
        {"cut\xe6\x97", "cut%E6%97"},
        {"", "vantor-recovered"},
        {".", "vantor-recovered"},
        {"..", "vantor-recovered"},
        {"...", "..."},
        {std::string(80, '\xe9'),
         [] {
             // Worst growth in this table: 80 malformed bytes at three characters each give 240,
             // plus the terminator, which SAFE_NAME_SIZE must hold.
             std::string s;
             for (int i = 0; i < 80; ++i)
                 s += "%E9";
             return s;
         }()},
    };
    for (const auto &c : cases) {
        char out[vantor::SAFE_NAME_SIZE];
        // The size is passed separately, so a NUL inside the name is replaced, not taken as its
        // end.
        vantor::safe_file_name(out, reinterpret_cast<const uint8_t *>(c.stored.data()),
                               static_cast<int32_t>(c.stored.size()));
        EXPECT_EQ(std::string(out), c.safe);
        EXPECT_EQ(vantor::printable(out), std::string(out)) << "a safe name prints as it is";
    }
}
