// Texts inside the service's variable-size records: `size` bytes at `offset`
// from the record's start, less the terminating zero; empty when they do not
// lie inside what the service filled.
#pragma once

#include "platform/tapi/Tapi.h"

#include <cstdint>
#include <cstring>
#include <string>

template <class Record>
std::string RecordText(const Record& record, std::uint32_t size, std::uint32_t offset)
{
    const std::uint64_t end = static_cast<std::uint64_t>(offset) + size;
    if (size == 0 || offset < sizeof(Record) || end > record.dwTotalSize || end > record.dwUsedSize)
        return {};
    const char* p = reinterpret_cast<const char*>(&record) + offset;
    std::size_t n = size;
    if (n > 0 && p[n - 1] == '\0')
        --n;
    return std::string(p, strnlen(p, n));
}

inline std::string LineName(const LINEDEVCAPS& caps)
{
    return RecordText(caps, caps.dwLineNameSize, caps.dwLineNameOffset);
}
