// The one UTF-8 encoder: texts leave the program (window, stderr, status report) as UTF-8.
#pragma once

#include <cstdint>
#include <string>

// Appends `codePoint` to `out` as UTF-8 (1 to 4 bytes). A lone surrogate half is encoded as
// it stands (3 bytes); callers that must not pass one replace it first.
void AppendUtf8(std::string& out, uint32_t codePoint);
