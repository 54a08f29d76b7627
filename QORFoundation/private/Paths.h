// Paths as UTF-8 text: small text operations, normalisation, folder listing, unique temporary
// names and reading a text file into lines.
//
// "/" is the only separator, accepted and written; "\" is an ordinary file-name byte. An
// extension is a "." inside the last path component only, so a dotted folder never lends its dot
// to a file. Positions count characters. None of the text operations fails.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "QORBasicTypes.h"
#include "SystemInfo.h"
#include "UTF8String.h"

namespace QOR {

// The text after the last "." of the last component; empty when that component has none.
UTF8String GetFileExtension(const UTF8String& path);
// The path before the last "." of the last component; empty when that component has none.
UTF8String RemoveFileExtension(const UTF8String& path);
// The text before the last separator, without it; a trailing separator is passed over first.
// A path with no (further) separator is answered unchanged: "/a" gives "", "a" gives "a".
UTF8String GetParentFolder(const UTF8String& path);
// The text after the last separator; for a path ending with one, the last component with its
// trailing separator ("/a/b/" gives "b/"). A path with no (further) separator is unchanged.
UTF8String GetFileName(const UTF8String& path);
// Scans for "/" from start (clamped to the last character) toward the beginning or the end:
// its position; -1 for an empty path or a backward scan that finds none; the length for a
// forward scan that finds none.
SInt32 FindPathSeparator(const UTF8String& path, UInt32 start, bool backward);
void AppendPathSeparator(UTF8String& path);
bool EndsWithPathSeparator(const UTF8String& path);
UTF8String GetPathSeparator();
// Resolves ".." against the components before it and replaces a leading "." by the host
// executable's folder (when that is known). In an absolute path a ".." above the root is dropped;
// in a relative one it is kept. Repeated separators collapse to one; a trailing one is kept.
UTF8String NormalizePath(const UTF8String& path);

// Lists a folder: flat (files and folders, sorted, as FileStream::BrowseFolder), or recursively
// (files only, depth first in sorted order, into the list as it stands; linked folders are never
// entered). False when the folder itself cannot be listed; the list is then left as it was.
bool ListFolder(const char* folder, std::vector<UTF8String>& outPaths, bool recursive);

using UUIDSource = std::function<UUIDBytes()>;

// A path that does not exist yet: folder (the temporary folder when empty), "<prefix>_" when a
// prefix is given, the process identifier, "_", a fresh UUID, "." and the extension. 0; 1 when
// the temporary folder is unavailable; 2 for a missing folder or an invalid extension or prefix;
// 12 when 1,002 candidates all exist. The file itself is not created.
QorError MakeUniqueFilePath(const UTF8String& folder, const UTF8String& extension,
                            const UTF8String& prefix, UTF8String& outPath);
// The same with the UUIDs drawn from source (tests use it to force collisions).
QorError MakeUniqueFilePath(const UTF8String& folder, const UTF8String& extension,
                            const UTF8String& prefix, UTF8String& outPath,
                            const UUIDSource& source);
constexpr SInt32 kMaxUniquePathCandidates = 1002;

// The library's own folder under the application-data folder (the log file and its marker).
constexpr char kApplicationDataFolderName[] = "Keldo/QOR/";
// The marker in that folder that keeps temporary files.
constexpr char kKeepTempFilesMarkerName[] = "qor-keep-temp-files.txt";
// The only path separator.
constexpr char kPathSeparator = '/';

// ---- Special folders (FileStream's special-path members stand on these) ----

// The application-data folder: $XDG_DATA_HOME when set and absolute, else $HOME/.local/share,
// else the password database's home folder followed by /.local/share; no trailing separator.
bool GetAppDataFolder(std::string& out);
// The private per-user temporary folder, "<TMPDIR or /tmp>/qor-<uid>/", made with mode 0700 and
// answered only when it is a real folder (not a link) of this user that others cannot reach.
bool GetPrivateTemporaryFolder(std::string& out);
// Creates the missing folders of path (mode 0700), parents first.
bool MakeFolders(const std::string& path);
// The bytes a file name may not hold.
bool IsForbiddenFileNameByte(char c);

// Appends every line of a text file (lines of up to 1 MiB; see FileStream::ReadLine) to outLines.
QorError ReadAllLines(const char* path, std::vector<UTF8String>& outLines);
constexpr SInt32 kMaxLineBytes = 1048576;

}  // namespace QOR
