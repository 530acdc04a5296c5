#include "manifest/signed_text.h"

#include "platform/hex.h"

bool nextTextLine(std::string_view& rest, std::string_view& line) {
    if (rest.empty()) return false;
    const std::size_t end = rest.find('\n');
    line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (end != std::string_view::npos && !line.empty() && line.back() == '\r') {
        line.remove_suffix(1);
    }
    return true;
}

std::optional<std::string_view> textField(std::string_view line, std::string_view keyword) {
    if (line.size() <= keyword.size() + 1 || line.substr(0, keyword.size()) != keyword ||
        line[keyword.size()] != ' ') {
        return std::nullopt;
    }
    return line.substr(keyword.size() + 1);
}

std::optional<DocumentSignature> signatureField(std::string_view line) {
    const auto value = textField(line, "signature");
    DocumentSignature signature;
    constexpr std::size_t idDigits = 2 * sizeof signature.keyId;
    if (!value || value->size() != idDigits + 1 + 2 * sizeof signature.signature ||
        (*value)[idDigits] != ' ' ||
        !platform::decodeHex(value->substr(0, idDigits), signature.keyId) ||
        !platform::decodeHex(value->substr(idDigits + 1), signature.signature)) {
        return std::nullopt;
    }
    return signature;
}

std::string signatureLine(const DocumentSignature& signature) {
    return "signature " + platform::encodeHex(signature.keyId) + " " +
           platform::encodeHex(signature.signature) + "\n";
}
