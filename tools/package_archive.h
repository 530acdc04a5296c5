#pragma once
// Writing a game package: a zip archive whose members are named by their path relative to the
// game folder ("/" between parts, UTF-8), each a plain file (the form the client unpacks).

#include <string>
#include <vector>

struct PackageMember {
    std::string name;    // relative to the game folder
    std::string source;  // the file whose bytes the member holds
};

// Writes the archive at `archivePath`, which must not exist yet. False with a one-line reason in
// `error` when it cannot be written; nothing is then left at `archivePath`. Nothing throws.
bool writePackage(const std::string& archivePath, const std::vector<PackageMember>& members,
                  std::string& error);
