#include <stdio.h>
#include <string.h>
#include <zelmar32.h>

/* 264-byte pages: 10 bytes from offset 260 of page 3 run on into page 4. */
int main(int argc, char** argv) {
  const unsigned char data[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  unsigned char back[10];
  ReaderHandle h = IC_InitCommDevice(argc > 1 ? argv[1] : "/dev/ttyUSB0");
  if (h == -1) {
    puts("cannot open the reader");
    return 1;
  }
  IcResult r = IC_InitType(h, IC_CARD_FLASH264);
  if (r == 0) r = IC_DirectWrite(h, 3, 260, sizeof data, data); /* each chunk compared at once */
  /* A write that matters is read back with its page. */
  if (r == 0) r = IC_DirectRead(h, 3, 260, sizeof back, back);
  if (r == 0)
    puts(memcmp(back, data, sizeof data) == 0 ? "pages 3 and 4 hold the bytes" : "different");
  printf("result %d\n", r);
  IC_ExitComm(h);
  return r == 0 ? 0 : 1;
}
