#pragma once
// C streams opened on paths of any name. std::fopen takes narrow text,
// which on Windows is the system's code page and cannot name every path.

#include <cstdio>
#include <filesystem>

namespace qv::platform {

// std::fopen's modes ("rb", "wb", ...); the stream is never inherited by
// programs this process starts. Null on failure, with errno set.
std::FILE* open_c_file(const std::filesystem::path& path, const char* mode);

}  // namespace qv::platform
