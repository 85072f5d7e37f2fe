// vantor FILE ARG: protects one file as a stream of channel words in vtr_out.sym.
#include <csignal>
#include <cstdio>
#include <string>

#include "driver/driver.h"
#include "encode/files.h"
#include "text/printable.h"

using namespace vantor;

int main(int argc, char **argv)
{
    // Past a file-size limit a write fails and the run ends with the status
    // of the section it cut, instead of the signal ending the program.
    signal(SIGXFSZ, SIG_IGN);
    printf("\n%s - %s.%s\n\n", PROGRAM_TITLE, PROGRAM_RELEASE, PROGRAM_REVISION);
    fflush(stdout);
    if (argc < 3) {
        fputs(USAGE_TEXT, stderr);
        return STATUS_USAGE;
    }
    const char *path = argv[1];

    run_state rs;
    run_init(&rs);
    encode_files files;
    if (size_input(&rs, path) == 0) {
        if (set_base_name(&rs, path))
            fprintf(stderr, LONG_NAME_WARNING, static_cast<unsigned>(MAX_NAME_LENGTH));
        // Printed with controls and broken UTF-8 escaped; the stream stores
        // the name's bytes as they are.
        printf("\nBase filename:  %s\n", printable(rs.base_name).c_str());
        fflush(stdout);
        const redundancy_level_row *row = find_redundancy_level(parse_redundancy_argument(argv[2]));
        if (!row) {
            fputs(status_messages[STATUS_BAD_REDUNDANCY], stderr);
            return STATUS_BAD_REDUNDANCY;
        }
        select_level(&rs, row);
        encode_input(&rs, &files, path);
    }
    const int32_t status = finish_run(&rs, &files);
    if (status != STATUS_OK)
        fputs(status_messages[status], stderr);
    return status;
}
