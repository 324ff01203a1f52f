#include <stdio.h>
#include <string.h>
#include <zelmar32.h>

/* Present an SLE4442's code only while more than one attempt is left, then write and read back. */
int main(int argc, char** argv) {
  const unsigned char code[3] = {0xFF, 0xFF, 0xFF}; /* a fresh card's code; ask the user for it */
  unsigned char text[6] = "hello", back[5];
  ReaderHandle h = IC_InitCommDevice(argc > 1 ? argv[1] : "/dev/ttyUSB0");
  if (h == -1) {
    puts("cannot open the reader");
    return 1;
  }
  IcResult r = IC_InitType(h, IC_CARD_SLE4442);
  IcResult left = r == 0 ? IC_ReadCount_SLE4442(h) : r;
  if (left >= 0) printf("attempts left %d\n", left);
  if (left < 0)
    r = left;
  else if (left < 2)
    r = IC_ERR_FAIL; /* keep the last attempt */
  else
    r = IC_CheckPass_SLE4442(h, code);      /* -197 on the software reader: wrong */
  if (r == 0) r = IC_Write(h, 32, 5, text); /* written and verified */
  if (r == 0) r = IC_Read(h, 32, 5, back);
  if (r == 0 && memcmp(back, text, 5) == 0) printf("read back: %.5s\n", (const char*)back);
  printf("result %d\n", r);
  IC_ExitComm(h);
  return r == 0 ? 0 : 1;
}
