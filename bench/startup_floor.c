/* The start-up floor of bench/startup.sh: the same I/O as one conversion of a small tape image,
 * done plainly in C with nothing but libc: the prompt, the name read a byte at a time up to its
 * carriage return and echoed, the tape image opened and read, the disk image created, cut,
 * written, synced and closed, the closing lines. Usage: startup_floor < name.txt */
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

int main(void) {
  static const char prompt[] = "Nom du fichier sans extension : ";
  static const char done[] = "\r\n\r\nConversion terminee\r\nMerci d'avoir utilise MIRABELL\r\n";
  static unsigned char tape[65536];
  char name[260];
  size_t length = 0;
  if (write(1, prompt, sizeof prompt - 1) < 0) return 1;
  while (length < 255 && read(0, name + length, 1) == 1 && name[length] != '\r') ++length;
  if (write(1, name, length) < 0) return 1;
  memcpy(name + length, ".k7", 4);
  const int in = open(name, O_RDONLY);
  memcpy(name + length, ".dsk", 5);
  const int out = open(name, O_WRONLY | O_CREAT, 0666);
  if (in < 0 || out < 0) return 1;
  ssize_t got = read(in, tape, sizeof tape);
  /* A one-block tape: its payload is what follows the marker and the header. */
  if (got < 9 || ftruncate(out, 0) != 0 || write(out, tape + 7, (size_t)tape[6]) < 0) return 1;
  while ((got = read(in, tape, sizeof tape)) > 0) {
  }
  if (fsync(out) != 0 || close(out) != 0 || close(in) != 0) return 1;
  return write(1, done, sizeof done - 1) < 0;
}
