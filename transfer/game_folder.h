#pragma once
// The game folder: where it is, what it holds, and which relative paths may name a file in it.
// Paths from a manifest or a package are outside input: they are used only when isSafeGamePath
// holds. No state between calls; every call asks the platform again. Safe on any thread. Nothing
// throws.
//
// Paths are byte strings (UTF-8 on POSIX). Every platform call accepts "/" and "\" alike. The
// names of the program's own files in the folder are in transfer/release_files.h.

#include <string>
#include <string_view>
#include <vector>

#include "transfer/game_path_rule.h"  // isSafeGamePath: the rule every game path must pass

// The game folder: the 32-bit program files folder, the separator, "QVTR", the separator. Always
// ends with the separator, so a game file's path is the folder followed directly by its relative
// path. The empty text when the platform names no program files folder. Not created here.
std::string getGameFolder();

// The parts of a relative game path, without empty and "." parts.
std::vector<std::string_view> gamePathParts(std::string_view path);

// The name of the file a relative game path means on every platform the game runs on: its parts
// (gamePathParts) in ASCII lower case (Windows ignores letter case), "/" between them. Two paths
// with the same key name one file.
std::string gameFileKey(std::string_view path);

using FileList = std::vector<std::string>;

// Appends the full paths of the files in `folder` to `result`, in the file system's order. Names
// beginning with "." are skipped (folders too, with everything below them): the program's own
// hidden files are no game files. With a non-empty `extension`, only files whose text after the
// last "." (the whole name without a dot) equals it byte for byte. With `recursive`, subfolders
// are listed in place, before the following entries. Returns 0, or the platform's error code when
// the listing broke off; a folder that cannot be searched at all (missing) is not an error.
int listFiles(FileList& result, std::string_view folder, std::string_view extension,
              bool recursive);

// Every file below `folder`, recursively; empty when the listing failed.
FileList listAllFiles(std::string_view folder);

// Creates, from the top down, every missing folder above the game file `relativePath` (relative
// to getGameFolder()). False when one of them is still missing afterwards, errno then telling
// why the last creation failed (the following download would fail to open its file); callers may
// ignore it.
bool createParentDirectories(std::string_view relativePath);
