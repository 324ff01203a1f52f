/* The README's example program for an MSVC-style link that has no C run-time at hand: only
 * the library's import library and kernel32. It reads 16 bytes of an SLE4442 on COM5 and
 * prints them and the result, as the README's program does. */
#include <zelmar32.h>

typedef void* Handle;
__declspec(dllimport) Handle __stdcall GetStdHandle(unsigned long which);
__declspec(dllimport) int __stdcall WriteFile(Handle file, const void* data, unsigned long size,
                                              unsigned long* written, void* overlapped);
__declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

static void Put(const char* text, unsigned long size) {
  unsigned long written = 0;
  WriteFile(GetStdHandle((unsigned long)-11), text, size, &written, 0);
}

static void PutHex(unsigned char value) {
  static const char digits[] = "0123456789ABCDEF";
  char text[3];
  text[0] = digits[value >> 4];
  text[1] = digits[value & 15];
  text[2] = ' ';
  Put(text, 3);
}

static void PutInt(int value) {
  char text[12];
  int at = 12;
  unsigned magnitude = value < 0 ? 0u - (unsigned)value : (unsigned)value;
  do {
    text[--at] = (char)('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  if (value < 0) text[--at] = '-';
  Put(text + at, (unsigned long)(12 - at));
}

void start(void) {
  unsigned char data[16];
  ReaderHandle h = IC_InitComm(4); /* COM5 */
  if (h == -1) {
    Put("cannot open the reader\n", 23);
    ExitProcess(1);
  }
  IcResult r = IC_InitType(h, 1);                   /* 1: SLE4442 */
  if (r == 0) r = IC_Read(h, 0, sizeof data, data); /* 16 bytes at address 0 */
  for (int i = 0; r == 0 && i < 16; i++) PutHex(data[i]);
  Put("\nresult ", 8);
  PutInt(r);
  Put("\n", 1);
  IC_ExitComm(h);
  ExitProcess(r == 0 ? 0 : 1);
}
