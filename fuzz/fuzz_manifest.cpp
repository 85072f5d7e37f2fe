// The manifest parser over any text: it refuses or gives a manifest whose
// text, written again, parses to the same manifest.
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "set/manifest.h"

using namespace vantor;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string_view text(reinterpret_cast<const char *>(data), size);
    set_manifest m;
    std::string error;
    if (!parse_manifest(text, &m, &error)) {
        FUZZ_CHECK(!error.empty());
        return 0;
    }
    const std::string again = manifest_text(m);
    set_manifest n;
    FUZZ_CHECK(parse_manifest(again, &n, &error));
    FUZZ_CHECK(manifest_text(n) == again);
    return 0;
}
