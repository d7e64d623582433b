// The system log line: "<date time> <process>[<pid>:<tid>] <text>" on standard error.
#pragma once

#include <cstdarg>

void NSLog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void NSLogv(const char* format, va_list args) __attribute__((format(printf, 1, 0)));
