// The preset reader: any text parses or is refused with a message; what
// parses is written back, and the written text parses to a value that
// writes the same text again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/values/json.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    quor::JsonValue value;
    std::string error;
    if (!quor::ParseJson(text, &value, &error)) {
        if (error.empty()) std::abort();   // a refusal always says why
        return 0;
    }
    const std::string written = quor::JsonWrite(value);
    quor::JsonValue again;
    if (!quor::ParseJson(written, &again, &error)) std::abort();
    if (quor::JsonWrite(again) != written) std::abort();
    return 0;
}
