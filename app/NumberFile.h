// Reading a number file as operators save them: the code page's plain bytes,
// UTF-8 with or without a byte-order mark, or UTF-16 with its byte-order mark
// (the "Unicode text" of Windows tools and spreadsheets), kept as UTF-8 so
// that an export of the list imports again as the same numbers.
#pragma once

#include <string>

class TStringList;

// Replaces `list` with the file's lines. Raises EInOutError, leaving the list
// unchanged, when the file cannot be read.
void LoadNumberFile(TStringList& list, const std::string& path);
