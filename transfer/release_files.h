#pragma once
// The names of the files a release and the game folder hold for the program itself, beside the
// game's own: the lists on the host and their local copies, the programs the window starts, and
// the program's state. The publisher refuses a game file under any of them.

// The update list on the host, and its local copy in the game folder.
inline constexpr const char* kUpdateListRemoteName = "updates.txt";
inline constexpr const char* kUpdateListFileName = "updates.dat";
// The file list (the manifest) on the host, and its local copy, deleted once compared.
inline constexpr const char* kFileListRemoteName = "loginFiles.txt";
inline constexpr const char* kFileListLocalName = "loginFiles.dat";
// The full game installer: its name on the host and in the game folder.
inline constexpr const char* kInstallerName = "vorlInstall.exe";
// The login client, started once the game folder is up to date.
inline constexpr const char* kLoginClientName = "Login.exe";
// The highest release sequence taken per list (update/accepted_releases.h).
inline constexpr const char* kAcceptedReleasesFileName = "releases.dat";
// The newest root of trust taken (manifest/root_document.h), beside it.
inline constexpr const char* kKeptRootFileName = "root.dat";
// The timestamp beside the lists on the host (manifest/timestamp_document.h); the roots beside
// them are "root.<version>.txt".
inline constexpr const char* kTimestampName = "timestamp.txt";
// Folders of a release for the cheaper forms of its game files: "patches/<new md5>/<old md5>.zst"
// and "packed/<md5>.zst". No game file lies below either.
inline constexpr const char* kPatchesFolderName = "patches";
inline constexpr const char* kPackedFolderName = "packed";
