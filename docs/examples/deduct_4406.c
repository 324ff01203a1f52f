#include <stdio.h>
#include <zelmar32.h>

/* A 4406 card's value is read as unsigned 16 bits; a result from -255 to -1 is a failure. */
static int value_of(IcResult r) { return (r < 0 && r >= -255) ? r : (unsigned short)r; }

int main(int argc, char** argv) {
  ReaderHandle h = IC_InitCommDevice(argc > 1 ? argv[1] : "/dev/ttyUSB0");
  if (h == -1) {
    puts("cannot open the reader");
    return 1;
  }
  IcResult r = IC_InitType(h, IC_CARD_4406);
  int before = r == 0 ? value_of(IC_RValue(h)) : r;
  if (before >= 0)
    r = IC_DEValue(h, 250); /* settled by the card: never deducted twice */
  else
    r = (IcResult)before;
  /* After a failed deduction, read the value before trying again. */
  int after = value_of(IC_RValue(h));
  if (r == 0 && after >= 0) printf("value %d -> %d\n", before, after);
  printf("result %d\n", r);
  IC_ExitComm(h);
  return r == 0 ? 0 : 1;
}
