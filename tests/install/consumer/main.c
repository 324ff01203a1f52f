/* A tiny program built against the installed library. */
#include <stdio.h>
#include <zelmar32.h>

int main(void) {
  if (add_s(41) != 42) return 1;
  if (IC_ExitComm(-1) != -1) return 2;
  puts("consumer ok");
  return 0;
}
