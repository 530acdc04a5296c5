#pragma once
// The MD5 library, loaded at run time ("libcryptdll.so" beside the program on POSIX, the system's
// "cryptdll.dll" on Windows), and the one digest context of the process.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/library_loader.h"

// What the player is told (caption "提示") when the library or one of its entry points is missing.
inline constexpr const char* kNoMd5LibraryText = "找不到cryptdll动态库";

// The library's context record: 104 bytes whose layout belongs to the library, except the finished
// digest in its last 16 bytes (offset 88), valid after md5Final.
struct Md5Context {
    static constexpr std::size_t digestOffset = 88;
    static constexpr std::size_t digestSize = 16;
    alignas(8) unsigned char bytes[104];

    const unsigned char* digest() const { return bytes + digestOffset; }
};
static_assert(sizeof(Md5Context) == 104);

// 32 lowercase hexadecimal digits of a finished context's digest.
std::string md5DigestText(const Md5Context& context);

// The library declares its context as an untyped pointer; calling through any other pointer type
// is undefined (and stopped by clang's function sanitizer). On 32-bit Windows the entry points
// clean up their own arguments (stdcall), as system library functions do; calling them as cdecl
// would leave the stack pointer off by the arguments' size.
#if defined(_WIN32)
#define LL_MD5_CALL __stdcall
#else
#define LL_MD5_CALL
#endif
using Md5InitFunction = void(LL_MD5_CALL*)(void* context);
using Md5UpdateFunction = void(LL_MD5_CALL*)(void* context, const unsigned char* data, std::uint32_t size);
using Md5FinalFunction = void(LL_MD5_CALL*)(void* context);

// The loaded library, its three entry points and the context every digest reuses. Either all of
// `module`, `md5Init`, `md5Update` and `md5Final` are set, or none is.
struct Md5Library {
    platform::LoadedLibrary module;
    Md5InitFunction md5Init = nullptr;
    Md5UpdateFunction md5Update = nullptr;
    Md5FinalFunction md5Final = nullptr;
    Md5Context context{};

    bool isLoaded() const { return md5Init != nullptr; }
};

// The process-wide holder: created zero-filled on first use, never released. Its context admits
// one digest at a time; digests that run side by side bring contexts of their own (FileDigester,
// Md5Stream), which the entry points allow: they keep no state outside the context.
Md5Library& md5Library();

// Loads the MD5 library into the process-wide holder. True when the library and all three entry
// points were found; when an entry point is missing the library is unloaded again. Call once,
// before any digest; a second call on a loaded holder changes nothing and returns true.
bool loadMd5Library();

// The same for any holder and library file name (a bare name, searched in the program's folder
// first). Used by loadMd5Library() and by tests.
bool loadMd5Library(Md5Library& library, std::string_view fileName);
