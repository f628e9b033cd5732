// Whether a file can be handed to the dynamic loader without crashing the
// process: an ELF shared object of this process's class, byte order and
// machine, whose program headers and loadable segments lie inside the file
// (the loader maps the segments; reading past a truncated file's end is a
// SIGBUS, not an error it can report).
#pragma once

#include <string>

// False with `reason` (one phrase, no path) when the file is not such an
// object or cannot be read.
bool CheckSharedObjectFile(const std::string& path, std::string* reason);
