#include "manifest/module_manifest.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <unordered_set>

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>

#include "transfer/game_folder.h"
#include "transfer/local_files.h"

namespace {

using rapidjson::Value;

// The first member named `name`, as a lookup by name sees it; null when there is none.
const Value* member(const Value& object, const char* name) {
    const auto found = object.FindMember(name);
    return found == object.MemberEnd() ? nullptr : &found->value;
}

std::string text(const Value& value) { return {value.GetString(), value.GetStringLength()}; }

void readString(const Value& object, const char* name, std::string& field) {
    if (const Value* value = member(object, name); value != nullptr && value->IsString()) {
        field = text(*value);
    }
}

// An integer is a number without fraction or exponent; RapidJSON keeps those as integers and
// flags the ones that fit 64 (32) signed bits.
void readInt64(const Value& object, const char* name, std::int64_t& field) {
    if (const Value* value = member(object, name); value != nullptr && value->IsInt64()) {
        field = value->GetInt64();
    }
}

void readInt32(const Value& object, const char* name, std::int32_t& field) {
    if (const Value* value = member(object, name); value != nullptr && value->IsInt()) {
        field = value->GetInt();
    }
}

// Calls `read(key, value)` for the members of `object` whose value is an object, in document
// order, taking only the first member of each key: a later duplicate is dropped, and so is the key
// when its first member is not an object.
template <typename Read>
void forEachObjectMember(const Value& object, Read read) {
    std::unordered_set<std::string> seen;
    for (const auto& m : object.GetObject()) {
        std::string key = text(m.name);
        if (!seen.insert(key).second) continue;
        if (m.value.IsObject()) read(std::move(key), m.value);
    }
}

// A digest text as `digits` lowercase hexadecimal digits; none when it is not so many such digits.
std::optional<std::string> digestText(const std::string& text, std::size_t digits = 32) {
    if (text.size() != digits) return std::nullopt;
    std::string lower = text;
    for (char& c : lower) {
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return std::nullopt;
    }
    return lower;
}

// "sha256" of `object` as 64 lowercase hexadecimal digits; empty when it states none as such.
std::string readSha256(const Value& object) {
    std::string text;
    readString(object, "sha256", text);
    return digestText(text, 64).value_or(std::string());
}

// A patch or packed copy; none unless its path is a safe game path, its "len" positive and its
// "md5" a digest.
std::optional<FileForm> readForm(const Value& object) {
    FileForm form;
    std::string md5;
    readString(object, "path", form.path);
    readInt64(object, "len", form.len);
    readString(object, "md5", md5);
    const auto digest = digestText(md5);
    if (!digest || form.len <= 0 || !isSafeGamePath(form.path)) return std::nullopt;
    form.md5 = *digest;
    form.sha256 = readSha256(object);
    return form;
}

// The 10 bytes that begin one byte before `offset` (at the start for offset 0), fewer at the end.
std::string excerpt(const std::string& text, std::size_t offset) {
    const std::size_t start = offset == 0 ? 0 : std::min(offset - 1, text.size());
    return text.substr(start, 10);
}

void reportParseError(const char* message, const std::string& text, std::size_t offset) {
    std::printf("File parse error %s at <%s>\n", message, excerpt(text, offset).c_str());
    std::fflush(stdout);
}

}  // namespace

ModuleManifest::ModuleManifest(std::string_view path) {
    if (!path.empty()) loadFile(path);
}

void ModuleManifest::loadFile(std::string_view path) {
    if (!fileExists(path)) return;
    const std::string content = readWholeFile(path);
    if (content.empty()) {
        std::printf("Fail to retrieve local file content: %s\n", std::string(path).c_str());
        std::fflush(stdout);
        return;
    }
    loadText(content);
}

void ModuleManifest::loadText(std::string_view input) {
    // A NUL-terminated text: parsing it as such also keeps a byte-order mark a syntax error.
    const std::string source(input.substr(0, input.find('\0')));
    rapidjson::Document document;
    // The iterative parser accepts exactly what the default one does, but keeps its nesting on the
    // heap: a deeply nested hostile document cannot exhaust the thread's stack.
    document.Parse<rapidjson::kParseIterativeFlag>(source.c_str());
    if (document.HasParseError()) {
        reportParseError(rapidjson::GetParseError_En(document.GetParseError()), source,
                         document.GetErrorOffset());
        return;
    }
    if (!document.IsObject() && !document.IsArray()) {
        const std::size_t valueStart = source.find_first_not_of(" \t\r\n");
        reportParseError("The document root must be an object or an array.", source,
                         valueStart == std::string::npos ? 0 : valueStart);
        return;
    }
    if (!document.IsObject()) return;
    readDocument(document);
}

void ModuleManifest::readDocument(const Value& root) {
    if (!root.IsObject()) return;
    readString(root, "remoteManifestUrl", remoteManifestUrl);
    if (const Value* value = member(root, "forceUpdate")) forceUpdate = value->IsTrue();
    if (const Value* value = member(root, "forceAlert")) forceAlert = value->IsTrue();
    readString(root, "packageUrl", packageUrl);
    if (!packageUrl.empty() && packageUrl.back() != '/') packageUrl += '/';
    if (const Value* value = member(root, "assets"); value != nullptr && value->IsObject()) {
        forEachObjectMember(*value, [this](std::string key, const Value& asset) {
            Asset read = readAsset(key, asset);
            read.order = assets.size();
            assets.emplace(std::move(key), std::move(read));
        });
    }
    if (const Value* value = member(root, "searchPaths"); value != nullptr && value->IsArray()) {
        for (const Value& element : value->GetArray()) {
            if (element.IsString()) searchPaths.push_back(text(element));
        }
    }
}

Asset ModuleManifest::readAsset(std::string_view key, const Value& value) {
    Asset asset;
    asset.path = std::string(key);
    if (!value.IsObject()) return asset;
    readInt64(value, "len", asset.len);
    readString(value, "md5", asset.md5);
    asset.sha256 = readSha256(value);
    readInt64(value, "timestamp", asset.timestamp);
    readString(value, "path", asset.path);
    if (const Value* v = member(value, "compressed"); v != nullptr && v->IsBool()) {
        asset.compressed = v->GetBool();
    }
    readInt32(value, "downloadState", asset.downloadState);
    if (const Value* content = member(value, "content"); content != nullptr && content->IsObject()) {
        forEachObjectMember(*content, [&asset](std::string contentKey, const Value& object) {
            ContentFile file;
            file.path = contentKey;
            file.order = asset.content.size();
            readInt64(object, "len", file.len);
            readString(object, "md5", file.md5);
            file.sha256 = readSha256(object);
            readInt64(object, "timestamp", file.timestamp);
            readString(object, "path", file.path);
            asset.content.emplace(std::move(contentKey), std::move(file));
        });
    }
    if (const Value* patches = member(value, "patches"); patches != nullptr && patches->IsObject()) {
        forEachObjectMember(*patches, [&asset](std::string oldMd5, const Value& object) {
            const auto digest = digestText(oldMd5);
            auto form = readForm(object);
            if (digest && form) asset.patches.emplace(*digest, std::move(*form));
        });
    }
    if (const Value* packed = member(value, "packed"); packed != nullptr && packed->IsObject()) {
        asset.packed = readForm(*packed);
    }
    return asset;
}
