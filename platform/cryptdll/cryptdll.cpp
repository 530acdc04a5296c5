// The MD5 library that the program loads at run time: three C entry points over a 104-byte
// context owned by the caller, whose last 16 bytes (offset 88) receive the digest.
//
// The digest is OpenSSL's MD5. Its running state (MD5_CTX) is kept in the first 88 bytes of the
// caller's context, so the context stays plain memory: nothing is allocated, nothing needs to be
// freed, and an abandoned digest leaks nothing. MD5_CTX is 92 bytes; all of it fits but its last
// field, the fill level of the block buffer, which is always the byte count modulo 64 and is
// rebuilt from the bit count on every call.
//
// The low-level MD5 calls are deprecated in OpenSSL 3 in favour of EVP, whose state cannot live
// in caller memory; they remain part of its API.

#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/md5.h>

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr std::size_t kContextSize = 104;
constexpr std::size_t kDigestOffset = 88;
constexpr std::size_t kStateSize = offsetof(MD5_CTX, num);

static_assert(kStateSize == kDigestOffset, "the MD5 state must end where the digest begins");
static_assert(sizeof(MD5_CTX) == kStateSize + sizeof(unsigned int), "num must be MD5_CTX's last field");
static_assert(kDigestOffset + MD5_DIGEST_LENGTH == kContextSize);

MD5_CTX loadState(const unsigned char* context) {
    MD5_CTX state;
    std::memcpy(&state, context, kStateSize);
    state.num = (state.Nl >> 3) & (MD5_CBLOCK - 1);
    return state;
}

void storeState(unsigned char* context, const MD5_CTX& state) {
    std::memcpy(context, &state, kStateSize);
}

}  // namespace

#define LL_EXPORT extern "C" __attribute__((visibility("default")))

LL_EXPORT void MD5Init(void* context) {
    if (context == nullptr) return;
    auto* bytes = static_cast<unsigned char*>(context);
    std::memset(bytes, 0, kContextSize);
    MD5_CTX state;
    MD5_Init(&state);
    storeState(bytes, state);
}

LL_EXPORT void MD5Update(void* context, const unsigned char* data, std::uint32_t size) {
    if (context == nullptr || (data == nullptr && size != 0)) return;
    auto* bytes = static_cast<unsigned char*>(context);
    MD5_CTX state = loadState(bytes);
    MD5_Update(&state, data, size);
    storeState(bytes, state);
}

#ifndef LL_CRYPTDLL_WITHOUT_FINAL
LL_EXPORT void MD5Final(void* context) {
    if (context == nullptr) return;
    auto* bytes = static_cast<unsigned char*>(context);
    MD5_CTX state = loadState(bytes);
    MD5_Final(bytes + kDigestOffset, &state);
    // MD5_Final has cleared its copy; the running state in the context is spent as well.
    std::memset(bytes, 0, kStateSize);
}
#endif
