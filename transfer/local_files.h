#pragma once
// Local paths and files: where the game and the program live, whether a file exists, whole-file
// reads, folder listings, separator swaps, and the folders above a game file. No state between
// calls; every call asks the platform again. Safe on any thread. Nothing throws.
//
// Paths are byte strings (UTF-8 on POSIX). Every platform call accepts "/" and "\" alike.

#include <string>
#include <string_view>
#include <vector>

// The game folder: the 32-bit program files folder, the separator, "QVTR", the separator. Always
// ends with the separator, so a game file's path is the folder followed directly by its relative
// path. The empty text when the platform names no program files folder. Not created here.
std::string getGameFolder();

// The folder of the program's own executable, without a trailing separator; the empty text when
// the executable cannot be found.
std::string getModuleFolder();

// Windows rule: longer than 2 bytes, an ASCII letter, then ":" (c:\x, Z:y).
bool isAbsoluteWindowsPath(std::string_view path);
// POSIX rule: a leading "/" (or "\", which the platform treats alike).
bool isAbsolutePosixPath(std::string_view path);
// The rule of the platform the program runs on.
bool isAbsolutePath(std::string_view path);

// True for a relative game path that stays inside the game folder: not empty, no NUL byte, no
// leading separator, no drive (second character ":"), no ".." part, and naming a file (no
// trailing separator). Paths from a manifest are only used when this holds.
bool isSafeGamePath(std::string_view path);

// True when the path names an existing file that is not a folder. A relative path is taken
// below getModuleFolder() (joined by one separator).
bool fileExists(std::string_view path);

// The file's content up to its first NUL byte; the empty text when it cannot be opened or read.
std::string readWholeFile(std::string_view path);

using FileList = std::vector<std::string>;

// Appends the full paths of the files in `folder` to `result`, in the file system's order. Names
// beginning with "." are skipped (folders too, with everything below them). With a non-empty
// `extension`, only files whose text after the last "." (the whole name without a dot) equals it
// byte for byte. With `recursive`, subfolders are listed in place, before the following entries.
// Returns 0, or the platform's error code when the listing broke off; a folder that cannot be
// searched at all (missing) is not an error.
int listFiles(FileList& result, std::string_view folder, std::string_view extension,
              bool recursive);

// Every file below `folder`, recursively; empty when the listing failed.
FileList listAllFiles(std::string_view folder);

// Replaces every occurrence of `from` (non-empty; `to` must not contain it) in `subject`, in
// place, and returns a copy of the result.
std::string replaceAll(std::string& subject, std::string_view from, std::string_view to);

// Creates, from the top down, every missing folder above the game file `relativePath` (relative
// to getGameFolder()). Failures are ignored: the following download then fails to open its file.
void createParentDirectories(std::string_view relativePath);

// Removes the folder `path` with everything below it. Symbolic links below it are removed, never
// followed. False when `path` is not a folder or something in it could not be removed.
bool removeFolderTree(std::string_view path);
