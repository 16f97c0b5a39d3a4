// A double as the JSON library writes it in a document: its shortest form that reads back as
// the same double ("500.4", "17.0", "-0.0", "1e+300"), the form of every amount in the result
// document. Amounts of whole cents, the usual ones, are written straight from their cents;
// every other double as the library itself writes it.
#pragma once

#include <cstddef>

namespace zoral::casefile {

// Room a number written by WriteJsonNumber needs at most: "-2.2250738585072014e-308".
inline constexpr std::size_t kJsonNumberRoom = 24;

// Writes the finite double `d` at `out` (kJsonNumberRoom bytes of room), as the JSON library
// writes it; returns the end of what it wrote.
char* WriteJsonNumber(char* out, double d);

}  // namespace zoral::casefile
