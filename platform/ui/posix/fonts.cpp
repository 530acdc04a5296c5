#include "platform/ui/posix/fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <mutex>

namespace ui {
namespace {

struct PatternFree {
    void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

// fontconfig's configuration is shared by the process; lookups are few, so one at a time.
std::mutex& fcMutex() {
    static auto* m = new std::mutex;
    return *m;
}

// The best match for the pattern; with `family`, only a face that really has that family name
// (fontconfig otherwise answers with whatever default face it has).
std::optional<FontFile> match(FcPattern* pattern, const char* family) {
    FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    PatternPtr found(FcFontMatch(nullptr, pattern, &result));
    if (!found) return std::nullopt;
    if (family != nullptr) {
        bool same = false;
        FcChar8* name = nullptr;
        for (int i = 0; FcPatternGetString(found.get(), FC_FAMILY, i, &name) == FcResultMatch; ++i) {
            if (FcStrCmpIgnoreCase(name, reinterpret_cast<const FcChar8*>(family)) == 0) same = true;
        }
        if (!same) return std::nullopt;
    }
    FcChar8* file = nullptr;
    if (FcPatternGetString(found.get(), FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
    int index = 0;
    FcPatternGetInteger(found.get(), FC_INDEX, 0, &index);
    return FontFile{reinterpret_cast<const char*>(file), index};
}

std::optional<FontFile> byFamily(const std::string& family) {
    PatternPtr p(FcPatternCreate());
    if (!p) return std::nullopt;
    FcPatternAddString(p.get(), FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
    return match(p.get(), family.c_str());
}

std::optional<FontFile> byLanguage(const char* lang) {
    PatternPtr p(FcPatternCreate());
    if (!p) return std::nullopt;
    FcPatternAddString(p.get(), FC_LANG, reinterpret_cast<const FcChar8*>(lang));
    return match(p.get(), nullptr);
}

}  // namespace

std::optional<FontFile> findFontFile(std::string_view face) {
    std::lock_guard lock(fcMutex());
    if (FcInit() == FcFalse) return std::nullopt;
    if (auto f = byFamily(std::string(face))) return f;
    if (auto f = byFamily("WenQuanYi Micro Hei")) return f;
    return byLanguage("zh-cn");
}

}  // namespace ui
