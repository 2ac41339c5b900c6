#!/usr/bin/env python3
"""Writes src/conversion/character_widths.inc, the columns a terminal gives each character,
from Unicode's data as Debian's unicode-data package ships it.

    python3 tools/character_widths.py [UNICODE_DIR] > src/conversion/character_widths.inc

The rule, as terminals and the C library's wcwidth draw them:
  0 columns  General_Category Mn, Me and Cf (U+00AD SOFT HYPHEN excepted, which shows), and the
             Hangul vowels and final consonants (U+1160..U+11FF, U+D7B0..U+D7FF) that join the
             syllable before them
  2 columns  East_Asian_Width W and F, the unassigned code points that default to W included
  1 column   everything else
Only the ranges of 0 and 2 columns are written, in order.
"""
import sys

DEFAULT_WIDE = [(0x3400, 0x4DBF), (0x4E00, 0x9FFF), (0xF900, 0xFAFF),
                (0x20000, 0x2FFFD), (0x30000, 0x3FFFD)]
JOINING_JAMO = [(0x1160, 0x11FF), (0xD7B0, 0xD7FF)]
SOFT_HYPHEN = 0xAD


def code_points(field):
    first, _, last = field.strip().partition("..")
    return int(first, 16), int(last or first, 16)


def widths(directory):
    width = {}
    for first, last in DEFAULT_WIDE:
        for point in range(first, last + 1):
            width[point] = 2
    with open(f"{directory}/EastAsianWidth.txt", encoding="utf-8") as data:
        for line in data:
            line = line.split("#", 1)[0].strip()
            if not line:
                continue
            points, value = line.split(";")
            first, last = code_points(points)
            for point in range(first, last + 1):
                if value.strip() in ("W", "F"):
                    width[point] = 2
                else:
                    width.pop(point, None)
    with open(f"{directory}/UnicodeData.txt", encoding="utf-8") as data:
        first = None
        for line in data:
            fields = line.split(";")
            point, name, category = int(fields[0], 16), fields[1], fields[2]
            if name.endswith(", First>"):
                first = point
                continue
            start = first if name.endswith(", Last>") else point
            first = None
            if category in ("Mn", "Me", "Cf") and point != SOFT_HYPHEN:
                for each in range(start, point + 1):
                    width[each] = 0
    for first, last in JOINING_JAMO:
        for point in range(first, last + 1):
            width[point] = 0
    return width


def ranges(width):
    runs = []
    for point in sorted(width):
        if runs and runs[-1][1] == point - 1 and runs[-1][2] == width[point]:
            runs[-1][1] = point
        else:
            runs.append([point, point, width[point]])
    return runs


def main():
    directory = sys.argv[1] if len(sys.argv) > 1 else "/usr/share/unicode"
    with open(f"{directory}/EastAsianWidth.txt", encoding="utf-8") as data:
        version = data.readline().strip("# \n")
    print(f"// Made by tools/character_widths.py from {version} and UnicodeData.txt; do not edit.")
    print("// First and last code point of each range, and its columns; all others take one.")
    for first, last, columns in ranges(widths(directory)):
        print(f"{{0x{first:05X}, 0x{last:05X}, {columns}}},")


if __name__ == "__main__":
    main()
