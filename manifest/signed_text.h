#pragma once
// Reading the small signed text documents (list signatures, the root, the timestamp): lines
// ending in LF, a CR before it dropped, the last line perhaps without one, fields of the form
// "<keyword> <value>", and the signature line of the root and the timestamp,
// "signature <16 hexadecimal digits: the key id> <128 hexadecimal digits: Ed25519>". Pure
// functions; nothing throws.

#include <optional>
#include <string>
#include <string_view>

#include "manifest/list_signature.h"
#include "platform/signature_scheme.h"

// Cuts the next line off `rest` (the line end dropped, a CR before the LF too). False when
// nothing is left.
bool nextTextLine(std::string_view& rest, std::string_view& line);

// The value of "<keyword> <value>" (a value of at least one byte), or none when the line is not
// that.
std::optional<std::string_view> textField(std::string_view line, std::string_view keyword);

// A signature by the key with id `keyId`.
struct DocumentSignature {
    SigningKeyId keyId{};
    platform::Ed25519Signature signature{};
};

// The signature of a line "signature <key id> <signature>" (either case); none for another line.
std::optional<DocumentSignature> signatureField(std::string_view line);

// The line for `signature` (lower case, with its LF).
std::string signatureLine(const DocumentSignature& signature);
