#include <stdio.h>
#include <zelmar32.h>

int main(int argc, char** argv) {
  unsigned char data[16];
  /* On Windows IC_InitCommDevice("COM3"), or IC_InitComm(2) for COM3. */
  ReaderHandle h = IC_InitCommDevice(argc > 1 ? argv[1] : "/dev/ttyUSB0");
  if (h == -1) {
    puts("cannot open the reader");
    return 1;
  }
  IcResult r = IC_InitType(h, 1);                   /* 1: SLE4442 */
  if (r == 0) r = IC_Read(h, 0, sizeof data, data); /* 16 bytes at address 0 */
  for (int i = 0; r == 0 && i < 16; i++) printf("%02X ", data[i]);
  printf("\nresult %d\n", r);
  IC_ExitComm(h);
  return r == 0 ? 0 : 1;
}
