// Everything that differs between Windows and POSIX hosts, behind one small
// interface: the file name type, the path separator, 64-bit positioning, the
// file type and length of an open stream, and setting that length.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace platform {

#ifdef _WIN32
using path_char = wchar_t; // paths come from the wide command line
inline constexpr path_char PATH_SEPARATOR = L'\\';
#define PLATFORM_PATH_LITERAL(text) L##text
#else
using path_char = char;
inline constexpr path_char PATH_SEPARATOR = '/';
#define PLATFORM_PATH_LITERAL(text) text
#endif

using path_string = std::basic_string<path_char>;

// Opens an existing file for reading and writing in binary mode ("r+b");
// never creates one. Returns null when the file cannot be opened.
std::FILE* open_for_update(const path_string& path);

// Positions `stream` at byte `offset` from the start of the file, with 64-bit
// offsets on every host. Returns true on success.
bool seek(std::FILE* stream, std::int64_t offset);

// True when the file behind `stream` is a regular file.
bool is_regular_file(std::FILE* stream);

// Stores the length of the file behind `stream` in `length`. Returns true on
// success.
bool file_length(std::FILE* stream, std::int64_t& length);

// Sets the length of the file behind `stream` through its descriptor: a
// smaller length cuts the file, a larger one extends it with zero bytes. The
// stream's buffer is bypassed; the caller reads nothing through it afterwards
// without positioning it first. Returns true on success.
bool set_file_length(std::FILE* stream, std::int64_t length);

} // namespace platform
