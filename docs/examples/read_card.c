#include <stdio.h>
#include <zelmar32.h>

int main(int argc, char** argv) {
  unsigned char data[16];
  if (argc != 2) {
    fprintf(stderr,
            "usage: %s PORT  (COM3 on Windows; /dev/ttyUSB0, or the path the software "
            "reader prints, on Linux)\n",
            argv[0]);
    return 2;
  }
  /* A port by name; IC_InitComm(2) opens COM3 by number. */
  ReaderHandle h = IC_InitCommDevice(argv[1]);
  if (h == -1) {
    fprintf(stderr, "cannot open the reader on %s\n", argv[1]);
    return 1;
  }
  IcResult r = IC_InitType(h, 1);                   /* 1: SLE4442 */
  if (r == 0) r = IC_Read(h, 0, sizeof data, data); /* 16 bytes at address 0 */
  for (int i = 0; r == 0 && i < 16; i++) printf("%02X ", data[i]);
  printf("\nresult %d\n", r);
  IC_ExitComm(h);
  return r == 0 ? 0 : 1;
}
