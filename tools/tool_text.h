// Texts the tools show: file names that cannot move the terminal's cursor,
// sizes and lengths as people read them.
#pragma once
#include <cstdint>
#include <string>

std::string ToolNameShown(const std::string& name);  // control characters as \n, \t, \xHH (C1 ones as \u00HH); a backslash that would read as such an escape doubled
std::string ToolSizeText(uint64_t bytes);            // "812 bytes", "3.2 kB", "3.2 MB", "1.1 GB" (powers of 1000)
std::string ToolSecondsText(double seconds);         // "10.0 s"
