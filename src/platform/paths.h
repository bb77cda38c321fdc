// Paths and file names in the system's own form: joining and splitting them,
// which names the system can hold and how it compares them, absolute paths.
#pragma once

#include <string>

#include "base/error.h"

namespace tw::platform {

// --- Interface ---

// The separator the system writes between the parts of a path ("\\" on
// Windows, which reads "/" as well).
char PathSeparator();

// Paths as strings. Joins with the system's separator ("/", or "\\" on
// Windows); a separator already ending `a` is kept as it is.
std::string JoinPath(const std::string& a, const std::string& b);
// The part after the last separator ("" for a path ending in one).
std::string BaseName(const std::string& path);
// The part before the last separator ("." when there is none).
std::string DirName(const std::string& path);
// Whether `path` names a place without the working directory: it begins at
// the root ("/"), or on Windows at a drive's root ("C:\\"), at the current
// drive's root ("\\") or on a share ("\\\\server").
bool IsAbsolutePath(const std::string& path);

// Whether a word that holds a colon is still plainly a local path on this
// system: on Windows a drive path ("C:\x", "c:/x"), a UNC path
// ("\\server\share") or one starting ".\" or "..\"; nowhere else.
bool IsLocalPathWord(const std::string& word);
// Why this system cannot hold a file named `element` (one path element), or
// "" when it can. Windows reserves device names (CON, PRN, AUX, NUL, COM1-9,
// LPT1-9, with any extension) and refuses < > : " | ? * \, control
// characters and a final dot or space; POSIX takes every name.
std::string NameProblem(const std::string& element);
// Whether file names are Unicode text (Windows, UTF-16) rather than bytes
// (POSIX): a name from elsewhere, an archive's, must then be read as UTF-8
// text to be written with its letters.
bool NamesAreText();
// Whether the file system takes names that differ only in letter case for
// one name (Windows), and `s` as it compares names: unchanged where letter
// case counts, upper-cased as Windows compares them where it does not.
bool FoldsCase();
std::string FoldCase(const std::string& s);
// The absolute path with every symbolic link in it resolved; fails when a
// part of it does not exist.
base::Result<std::string> ResolveLinks(const std::string& path);
// The working directory.
base::Result<std::string> CurrentDir();
// `path` made absolute against the working directory and normalised ("."
// and ".." elements resolved as text, links untouched); `path` itself when
// that cannot be done.
std::string AbsolutePath(const std::string& path);

}  // namespace tw::platform
