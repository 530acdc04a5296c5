// The update list reader on arbitrary bytes: every entry it takes must be a URL line of at most
// the line limit, without its line end.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "manifest/update_list.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    UpdateList list;
    parseUpdateList(list, std::string_view(reinterpret_cast<const char*>(data), size));
    for (const std::string& entry : list) {
        if (!isUrl(entry) || entry.size() > kMaxUpdateListLine) __builtin_trap();
        if (entry.find('\n') != std::string::npos) __builtin_trap();
    }
    return 0;
}
