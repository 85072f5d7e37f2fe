// vantor-pack's report: a line on standard error for every set packed.
#include <cstdio>

#include "pack/pack.h"
#include "text/printable.h"

namespace vantor::packer {

// Prints one set's summary as a single line, with uint64_t counts cast to match %llu, since that
// type differs between platforms.
void report(const input &in, const pack_summary &s)
{
    // Pieces per group rounded up: 601 pieces in 3 groups give 200 + 1 = 201, 600 give 200. No
    // groups gives 0 instead of a division by zero.
    const uint64_t per_group = s.groups == 0 ? 0 : s.pieces / s.groups + (s.pieces % s.groups != 0);
    fprintf(stderr,
            "%s: set %s: %llu data piece%s in %llu group%s of up to %llu, %u parity piece%s a group; manifest in %llu "
            "part%s, %u copies; %llu streams, %llu bytes\n",
            printable(in.path).c_str(), s.set.c_str(), static_cast<unsigned long long>(s.pieces),
            s.pieces == 1 ? "" : "s", static_cast<unsigned long long>(s.groups), s.groups == 1 ? "" : "s",
            static_cast<unsigned long long>(per_group), s.parity, s.parity == 1 ? "" : "s",
            static_cast<unsigned long long>(s.manifest_parts), s.manifest_parts == 1 ? "" : "s", s.copies,
            static_cast<unsigned long long>(s.streams), static_cast<unsigned long long>(s.bytes));
}

} // namespace vantor::packer
