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

} // namespace platform
