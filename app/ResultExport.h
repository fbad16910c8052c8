// The result list as other programs take it: a CSV file that a spreadsheet
// opens directly, and tab-separated rows for the clipboard. Both are UTF-8
// (numbers in the 8-bit Chinese code page are converted), and a field that a
// spreadsheet would run as a formula is written so that it shows as text.
#pragma once

#include "app/ResultList.h"

#include <string>
#include <vector>

// Byte-order mark, a header row, one row per call; fields quoted as RFC 4180
// says, lines ended by CR LF.
std::string resultsCsv(const std::vector<ResultRow>& rows);
// One line per row, fields separated by tabs, no header.
std::string resultsTabText(const std::vector<ResultRow>& rows);

// Asks for a file and writes the CSV there atomically; false when the
// operator cancelled. A failed write raises the runtime's input/output error.
bool exportResults(const std::vector<ResultRow>& rows);
