// The list signature reader on arbitrary bytes: whatever it takes must write back to a text it
// reads the same way, and the whole check must give a verdict without trouble.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "manifest/list_signature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    if (const auto signature = parseListSignature(text)) {
        if (signature->sequence < 0) __builtin_trap();
        const auto again = parseListSignature(formatListSignature(*signature));
        if (!again || again->keyId != signature->keyId || again->sequence != signature->sequence ||
            again->expires != signature->expires || again->signature != signature->signature) {
            __builtin_trap();
        }
    }
    // A key whose id the corpus carries (the bytes 0..31), so the signature check runs too.
    platform::SigningPublicKey key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<unsigned char>(i);
    const ListCheck check = checkListSignature(text, "loginFiles.txt", platform::sha256Of(text),
                                               std::span(&key, 1), 0, 0);
    // Nobody holds the private half of that key.
    if (check.verdict == ListVerdict::Valid) __builtin_trap();
    // The same bytes as several signatures (".sigs"): each one a file of its own that reads back.
    if (const auto signatures = parseListSignatures(text)) {
        if (signatures->empty() || signatures->size() > kMaxListSignatures) __builtin_trap();
        std::string again;
        for (const ListSignature& signature : *signatures) again += formatListSignature(signature);
        if (!parseListSignatures(again) || parseListSignatures(again)->size() != signatures->size()) __builtin_trap();
    }
    if (checkListSignatures(text, "loginFiles.txt", platform::sha256Of(text), std::span(&key, 1), 1, 0, 0).verdict ==
        ListVerdict::Valid) {
        __builtin_trap();
    }
    return 0;
}
