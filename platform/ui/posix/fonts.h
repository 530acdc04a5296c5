#pragma once
// Finds the file of a font face through fontconfig. Any thread.

#include <optional>
#include <string>
#include <string_view>

namespace ui {

struct FontFile {
    std::string path;
    int index = 0;  // face within a collection file
};

// The installed face of that family name; when there is none, a face that covers Chinese
// (WenQuanYi Micro Hei first), as the skin's texts are Chinese. None when fontconfig finds
// neither.
std::optional<FontFile> findFontFile(std::string_view face);

}  // namespace ui
