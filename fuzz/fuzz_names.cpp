// The stored-name parser over any text: it refuses, or names a member whose
// stored name is the text itself.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "set/names.h"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    const std::optional<member_name> name = parse_member_name(text);
    if (name)
        FUZZ_CHECK(member_stored_name(*name) == text);
    return 0;
}
