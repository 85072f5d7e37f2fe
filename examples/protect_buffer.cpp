// Protects a buffer at level 20, writes the stream to the file named on the
// command line, and decodes it back.
//
//   protect_buffer STREAM
#include <cstdio>
#include <fstream>
#include <string>
#include <vantor/vantor.h>

int main(int argc, char **argv)
{
    if (argc != 2) {
        std::fputs("usage: protect_buffer STREAM\n", stderr);
        return 1;
    }
    const std::string text = "A letter to be kept for a hundred years.\n";
    // The span only views the bytes of text, so text must stay alive and unchanged while file is
    // in use.
    const std::span<const std::uint8_t> file(reinterpret_cast<const std::uint8_t *>(text.data()), text.size());
    const vantor::level level = *vantor::level::from_argument(20);

    const std::vector<std::uint8_t> stream = vantor::encode(file, "letter.txt", level);
    // Binary mode keeps the bytes untranslated, and the temporary closes the file at the end of
    // this statement.
    std::ofstream(argv[1], std::ios::binary)
        .write(reinterpret_cast<const char *>(stream.data()), static_cast<std::streamsize>(stream.size()));

    // This decodes the vector in memory, not the file just written.
    const vantor::decode_result back = vantor::decode(stream);
    // The status is tested first, then the recovered bytes are compared in full, so a difference
    // in length also counts as failure.
    if (!back.ok() || back.data != std::vector<std::uint8_t>(file.begin(), file.end())) {
        std::fputs("protect_buffer: the stream did not decode back\n", stderr);
        return 1;
    }
    std::printf("%zu bytes protected as %zu bytes at level %d (%d parity symbols a block); decoded back exactly\n",
                file.size(), stream.size(), level.argument(), level.parity_symbols());
    return 0;
}
