/* The limit of bench/contents.sh: the system calls of one conversion and nothing else, in one
 * process. The tape image is read in 64 KiB reads; the disk image's bytes, which a converter
 * would find in it, are taken from the expected image instead, a 64 KiB read of it after each
 * read of the tape, and written as vespalun writes them: the file cut, 512-byte writes while
 * bytes come, one last write of 1 to 512 bytes, the sync and the close.
 * Usage: limit TAPE EXPECTED DISK */
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

enum { kRead = 65536, kHold = 512 };

static unsigned char hold[kHold];
static size_t held;

/* Appends count bytes, writing out a full buffer before it takes a byte more. */
static int append(int out, const unsigned char* bytes, size_t count) {
  while (count > 0) {
    if (held == kHold) {
      if (write(out, hold, kHold) != kHold) return -1;
      held = 0;
    }
    size_t chunk = kHold - held < count ? kHold - held : count;
    memcpy(hold + held, bytes, chunk);
    held += chunk;
    bytes += chunk;
    count -= chunk;
  }
  return 0;
}

int main(int argc, char** argv) {
  static unsigned char tape[kRead];
  static unsigned char image[kRead];
  if (argc != 4) {
    fprintf(stderr, "usage: %s TAPE EXPECTED DISK\n", argv[0]);
    return 2;
  }
  const int in = open(argv[1], O_RDONLY);
  const int expected = open(argv[2], O_RDONLY);
  const int out = open(argv[3], O_WRONLY | O_CREAT, 0666);
  if (in < 0 || expected < 0 || out < 0 || ftruncate(out, 0) != 0) return 1;
  int tape_left = 1;
  int image_left = 1;
  while (tape_left || image_left) {
    if (tape_left) {
      const ssize_t got = read(in, tape, sizeof tape);
      if (got < 0) return 1;
      tape_left = got > 0;
    }
    if (image_left) {
      const ssize_t got = read(expected, image, sizeof image);
      if (got < 0 || append(out, image, (size_t)got) != 0) return 1;
      image_left = got > 0;
    }
  }
  if (held > 0 && write(out, hold, held) != (ssize_t)held) return 1;
  return fsync(out) != 0 || close(out) != 0 || close(in) != 0 || close(expected) != 0;
}
