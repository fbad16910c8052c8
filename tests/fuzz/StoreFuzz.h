// Fuzz entries for the files the program reads from outside: number lists,
// settings (ini) files and the per-user registry file. Each checks a
// property, not only that nothing crashes, and returns 0 or aborts. They are
// plain functions so one test binary can run several over their seeds.
#pragma once

#include <cstddef>
#include <cstdint>

// The number list reads a file exactly as the line-by-line reader does.
int fuzzNumberList(const std::uint8_t* data, std::size_t size);
// Writing one key of a settings file keeps every other key's value and
// reads back what was written.
int fuzzProfile(const std::uint8_t* data, std::size_t size);
// A damaged registry file never stops a value from being written, read back
// and removed, and keeps the values it held.
int fuzzRegistry(const std::uint8_t* data, std::size_t size);
