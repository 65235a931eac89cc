// A list of names that another program hands over as bytes, each ended by
// a NUL, as find -print0 writes them: the file it is read from, and a name
// of it as the host spells paths.
#pragma once

#include <cstdio>
#include <string>

#include "platform/owners.hpp"
#include "platform/path.hpp"

namespace platform {

// Opens the list in the file `name` for reading as bytes; "-" is standard
// input, read through a descriptor of its own (so that closing the list
// leaves it open) and as bytes where the host reads it as text. Null, with
// errno set, when it cannot be opened.
File open_name_list(const path_string& name);

// A name read from such a list: its bytes as they are on POSIX; on Windows
// read as UTF-8 (a byte that is not becomes U+FFFD).
path_string path_from_list(const std::string& bytes);

// Whether a list may be written as Windows tools write text, marked as UTF-8
// or UTF-16 (text/list_form.hpp): on Windows. On POSIX a list is its names'
// bytes, whatever they start with, as find -print0 writes them.
#ifdef _WIN32
inline constexpr bool kListsMayBeMarked = true;
#else
inline constexpr bool kListsMayBeMarked = false;
#endif

// A name read from a list in UTF-16, as the units stand (Windows).
path_string path_from_utf16(const std::u16string& units);

} // namespace platform
