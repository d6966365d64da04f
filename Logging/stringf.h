// printf-style formatting into a std::string. The compiler checks the
// arguments against the format (format attribute).
#pragma once

#include <string>

std::string stringf(const char* format, ...) __attribute__((format(printf, 1, 2)));
