// The per-user registry: keys of named string values, kept in one file in the
// per-user configuration folder (kaveno/registry). Every change re-reads the
// file under an exclusive lock and replaces it atomically, so two running
// copies of the program never lose or corrupt each other's values. Key and
// value names compare without regard to A-Z case. A lock that another process
// keeps is waited for a bounded time only; the change then fails. A file that
// cannot be read reads as empty and is never written over.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::store {

// How long a change waits for another process's lock on the file.
inline constexpr std::uint32_t RegistryLockWaitMs = 3000;

// The file behind the registry.
std::string registryPath();

class RegistryKey {
public:
    // `path` like "SOFTWARE\\Brassveil\\ZADI\\TAPI" under the current user.
    explicit RegistryKey(std::string path) : m_path(std::move(path)) {}

    // Creates the key when missing; false when the store cannot be written.
    bool create();
    bool exists() const;
    std::vector<std::string> valueNames() const;
    bool readString(const std::string& name, std::string& value) const;
    bool writeString(const std::string& name, const std::string& value);
    bool deleteValue(const std::string& name);

private:
    std::string m_path;
};

}  // namespace platform::store
