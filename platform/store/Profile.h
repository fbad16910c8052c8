// Profile (ini) files: sections of key=value lines. A bare file name lives in
// the per-user configuration folder ($XDG_CONFIG_HOME, else ~/.config).
#pragma once

#include <string>

namespace platform::store {

// The per-user configuration folder, with a trailing '/'.
std::string configDir();
// The per-user data folder ($XDG_DATA_HOME, else ~/.local/share), with a
// trailing '/'.
std::string dataDir();
// A name without a folder resolves in configDir(); a path stays as it is.
std::string resolveProfilePath(const std::string& fileName);

// Section and key names compare without regard to A-Z case. A value enclosed
// in double quotes is returned without them. A file that cannot be read (or
// is no regular file, or is implausibly large) yields the default.
std::string getPrivateProfileString(const std::string& section, const std::string& key, const std::string& defaultValue,
                                    const std::string& fileName);
// Writes one key, keeping the rest of the file; the file is replaced
// atomically, so a crash never leaves it half written. Returns false, with
// errno set, when the file could not be written; a file that is there but
// cannot be read is never written over.
bool writePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& fileName);

// Writes `data` to `path` through a temporary file in the same folder and a
// rename, so a failed write leaves an existing file as it was; creates the
// folder when missing. A path that names a device or pipe is written in
// place. A read-only file is refused (EACCES). Returns 0 or the system
// error number.
int writeFileAtomically(const std::string& path, const std::string& data);

// Creates folder `dir` and any missing parents, readable by the user only.
// Returns false, with errno set, when one could not be made.
bool makePrivateFolders(const std::string& dir);

}  // namespace platform::store
