#include <stdio.h>
#include <string.h>
#include <zelmar32.h>

/* DES in ECB mode: the known block of FIPS 81's examples, encrypted and decrypted in place. */
int main(void) {
  const unsigned char key[8] = {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF};
  const unsigned char plain[8] = {0x4E, 0x6F, 0x77, 0x20, 0x69, 0x73, 0x20, 0x74}; /* "Now is t" */
  unsigned char block[8];
  memcpy(block, plain, sizeof block);
  IcResult r = IC_Encrypt(key, block, sizeof block, block); /* output may be the input */
  for (int i = 0; r == 0 && i < 8; i++) printf("%02X", block[i]);
  if (r == 0) r = IC_Decrypt(key, block, sizeof block, block);
  printf("\n%s, result %d\n", r == 0 && memcmp(block, plain, 8) == 0 ? "decrypted" : "failed", r);
  return r == 0 ? 0 : 1;
}
