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
// in double quotes is returned without them.
std::string getPrivateProfileString(const std::string& section, const std::string& key,
                                    const std::string& defaultValue, const std::string& fileName);
// Writes one key, keeping the rest of the file; the file is replaced
// atomically, so a crash never leaves it half written. Returns false when
// the file could not be written.
bool writePrivateProfileString(const std::string& section, const std::string& key, const std::string& value,
                               const std::string& fileName);

// Writes `data` to `path` through a temporary file in the same folder and a
// rename, so a failed write leaves an existing file as it was; creates the
// folder when missing. A path that names a device or pipe is written in
// place. Returns 0 or the system error number.
int writeFileAtomically(const std::string& path, const std::string& data);

} // namespace platform::store
