// Small helpers the profile and registry files share.
#pragma once

#include <cstddef>
#include <string>

namespace platform::store::detail {

// Settings and registry files are small; a larger one is taken for damaged.
inline constexpr std::size_t MaxStoreFileSize = 4u << 20;

// Reads a whole settings or registry file. Returns 0, ENOENT when there is
// no file, or the error that kept it from being read: only regular files of
// at most MaxStoreFileSize bytes are read (a link to a device never is).
int readStoreFile(const std::string& path, std::string& out);

}  // namespace platform::store::detail
