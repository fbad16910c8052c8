// String, number and path helpers with the runtime's exact rules.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Removes leading and trailing characters of code 32 or below.
std::string Trim(std::string_view s);
// Lower-cases A-Z only; every other byte stays as it is.
std::string LowerCase(std::string_view s);
std::string IntToStr(long long value);
// Decimal with optional sign, or "$" followed by hex; 32-bit range.
// Raises EConvertError "'%s' is not a valid integer value".
std::int32_t StrToInt(std::string_view s);
std::string IntToHex(std::uint32_t value, int digits);  // upper case

bool FileExists(const std::string& path);
// Folder part including the trailing separator; empty when there is none.
std::string ExtractFilePath(const std::string& path);
std::string ExtractFileName(const std::string& path);
// Full path of the running executable.
std::string ExecutablePath();
