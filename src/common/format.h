#pragma once
// printf-style formatting into std::string. Every fixed output format of the program goes
// through here so that the bytes equal what C's printf writes.
#include <cstdarg>
#include <string>

namespace kelta {

std::string format(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
std::string vformat(const char* fmt, std::va_list args);

// Appends what format(fmt, ...) returns to out, without a string of its own.
void appendFormat(std::string& out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));

// Single fields of the tables written row by row, without a pattern to read: the bytes printf
// writes for "%.<precision>g", "%<width>.<precision>f" and "%<width>d".
void appendGeneral(std::string& out, double value, int precision = 6);
void appendFixed(std::string& out, double value, int width, int precision);
void appendDecimal(std::string& out, long long value, int width);

// Formats one double with a run-time format such as "%12.9lg" (the calculator's result
// format is a parameter). The format must hold exactly one floating-point conversion.
std::string formatDouble(const char* fmt, double value);

}  // namespace kelta
