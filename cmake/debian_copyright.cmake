# The Debian copyright file, in its machine-readable form, made from LICENSE into the working
# directory.   cmake -DSOURCE=DIR -P cmake/debian_copyright.cmake
file(READ ${SOURCE}/LICENSE licence)
# The permission and the disclaimer: what follows the title and the copyright row.
string(REGEX REPLACE "^MIT License\n\nCopyright [^\n]*\n\n" "" text "${licence}")
string(STRIP "${text}" text)
string(REPLACE "\n\n" "\n.\n" text "${text}")
string(REPLACE "\n" "\n " text "${text}")
file(WRITE copyright "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/
Upstream-Name: vespalun

Files: *
Copyright: 2026 the vespalun authors
License: Expat
 ${text}
")
