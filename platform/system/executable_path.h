// The path of the running program.
#pragma once

#include <cstdint>

// Copies the program's path, NUL-terminated, into `buf` of `*bufsize` bytes and returns 0.
// When the buffer is too small it returns -1 and sets `*bufsize` to the size needed.
int _NSGetExecutablePath(char* buf, uint32_t* bufsize);
