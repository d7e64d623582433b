// The colour grading cube of the cartoon style as three texts of 4096 tab-terminated numbers:
// output blue, green and red of cell [n / 256][(n / 16) % 16][n % 16] for number n, cells indexed
// [blue / 16][green / 16][red / 16]. Written by make_cartoon_color_tables.py.
#pragma once

namespace lumo {

extern const char kCartoonColorTable1[];
extern const char kCartoonColorTable2[];
extern const char kCartoonColorTable3[];

}  // namespace lumo
