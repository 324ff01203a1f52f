/* ZELMAR32: drive a contact card reader on a serial port.
 *
 * Every function but IC_InitComm returns a 16-bit IcResult: 0 (or a count or value where
 * documented) on success, -256 to -1 on failure. Numeric arguments travel in 32-bit slots;
 * each function takes the low 16 bits of them unless documented otherwise.
 *
 * Calls on one ReaderHandle must not overlap; calls on different handles may run on
 * different threads at the same time. IC_Encrypt and IC_Decrypt keep their key schedule in
 * the call and may run on any thread at any time. */
#ifndef ZELMAR32_H
#define ZELMAR32_H

/* The release of this header and its library; the build takes its version from here. */
#define ZELMAR32_VERSION_MAJOR 0
#define ZELMAR32_VERSION_MINOR 2
#define ZELMAR32_VERSION_PATCH 0
#define ZELMAR32_VERSION_STRING "0.2.0"

#if defined(_WIN32) && !defined(_WIN64)
#define ZELMAR_CALL __stdcall
#else
#define ZELMAR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef short IcResult;
typedef int ReaderHandle;

#define IC_ERR_FAIL ((IcResult)-1)
#define IC_ERR_READ ((IcResult)-128)
#define IC_ERR_WRITE ((IcResult)-129)
#define IC_ERR_LENGTH ((IcResult)-130)
#define IC_ERR_TIMEOUT ((IcResult)-132)
#define IC_ERR_PARAM ((IcResult)-135)

/* Card types, the number IC_InitType sends for each kind of card */
#define IC_CARD_SLE4442 1
#define IC_CARD_SLE4428 2
#define IC_CARD_102 3
#define IC_CARD_1604 4
#define IC_CARD_4406 5
#define IC_CARD_EEPROM8 6   /* EEPROM with 8-byte pages (IC_Write24) */
#define IC_CARD_EEPROM32 7  /* EEPROM with 32-byte pages (IC_Write64) */
#define IC_CARD_FLASH264 8  /* flash with 264-byte pages (IC_DirectRead, IC_DirectWrite) */

/* Ports */
ReaderHandle ZELMAR_CALL IC_InitComm(int port);
IcResult ZELMAR_CALL IC_ExitComm(ReaderHandle handle);
/* Open a reader by name, with the same settings as IC_InitComm: a device path on Linux and
 * other POSIX systems (/dev/ttyUSB0, a pseudo-terminal), "COMn" or "\\.\COMn" for any n on
 * Windows, and everywhere "tcp://host:port" for a reader whose serial line a serial server
 * such as ser2net offers on a raw TCP port. Returns a ReaderHandle or -1. */
ReaderHandle ZELMAR_CALL IC_InitCommDevice(const char* name);

/* Reader status and card control */
IcResult ZELMAR_CALL IC_Status(ReaderHandle handle);
IcResult ZELMAR_CALL IC_Down(ReaderHandle handle);
IcResult ZELMAR_CALL IC_Pushout(ReaderHandle handle);
IcResult ZELMAR_CALL IC_InitType(ReaderHandle handle, int type);

/* Flat memory */
IcResult ZELMAR_CALL IC_Read(ReaderHandle handle, int address, int count, unsigned char* buffer);
IcResult ZELMAR_CALL IC_Write(ReaderHandle handle, int address, int count, const unsigned char* buffer);
IcResult ZELMAR_CALL IC_Erase(ReaderHandle handle, int address, int count);
IcResult ZELMAR_CALL IC_Read_Int(ReaderHandle handle, int address, int* value);
IcResult ZELMAR_CALL IC_Read_Float(ReaderHandle handle, int address, float* value);
IcResult ZELMAR_CALL IC_Write_Int(ReaderHandle handle, int address, int value);
IcResult ZELMAR_CALL IC_Write_Float(ReaderHandle handle, int address, float value);

/* Hex forms: text is two characters per byte, no terminator; given text is upper-cased in place */
IcResult ZELMAR_CALL IC_Read_Hex(ReaderHandle handle, int address, int count, char* hex);
IcResult ZELMAR_CALL IC_Write_Hex(ReaderHandle handle, int address, int count, char* hex);

/* Protection memory */
IcResult ZELMAR_CALL IC_ReadProtection(ReaderHandle handle, int address, int count, unsigned char* flags);
IcResult ZELMAR_CALL IC_ReadWithProtection(ReaderHandle handle, int address, int count, unsigned char* buffer);
IcResult ZELMAR_CALL IC_WriteProtection(ReaderHandle handle, int address, int count, unsigned char* buffer);
IcResult ZELMAR_CALL IC_WriteWithProtection(ReaderHandle handle, int address, int count, unsigned char* buffer);

/* Page-aligned EEPROM writes (8-byte and 32-byte pages) */
IcResult ZELMAR_CALL IC_Write24(ReaderHandle handle, int address, int count, const unsigned char* buffer);
IcResult ZELMAR_CALL IC_Write24_Hex(ReaderHandle handle, int address, int count, char* hex);
IcResult ZELMAR_CALL IC_Write64(ReaderHandle handle, int address, int count, const unsigned char* buffer);

/* Page-addressed memory (264-byte pages) */
IcResult ZELMAR_CALL IC_DirectRead(ReaderHandle handle, int page, int offset, int count, unsigned char* buffer);
IcResult ZELMAR_CALL IC_DirectRead_Hex(ReaderHandle handle, int page, int offset, int count, char* hex);
IcResult ZELMAR_CALL IC_DirectWrite(ReaderHandle handle, int page, int offset, int count, const unsigned char* buffer);
IcResult ZELMAR_CALL IC_DirectWrite_Hex(ReaderHandle handle, int page, int offset, int count, char* hex);
IcResult ZELMAR_CALL IC_WriteByBuffer(ReaderHandle handle, int page, int offset, int count, const unsigned char* buffer);
IcResult ZELMAR_CALL IC_WriteByBuffer_Hex(ReaderHandle handle, int page, int offset, int count, char* hex);

/* SLE4442 (3-byte code) and SLE4428 (2-byte code) */
IcResult ZELMAR_CALL IC_ReadCount_SLE4442(ReaderHandle handle);
IcResult ZELMAR_CALL IC_CheckPass_SLE4442(ReaderHandle handle, const unsigned char* code);
IcResult ZELMAR_CALL IC_ChangePass_SLE4442(ReaderHandle handle, const unsigned char* code);
IcResult ZELMAR_CALL IC_CheckPass_4442hex(ReaderHandle handle, char* hex);
IcResult ZELMAR_CALL IC_ChangePass_4442hex(ReaderHandle handle, char* hex);
IcResult ZELMAR_CALL IC_ReadCount_SLE4428(ReaderHandle handle);
IcResult ZELMAR_CALL IC_CheckPass_SLE4428(ReaderHandle handle, const unsigned char* code);
IcResult ZELMAR_CALL IC_ChangePass_SLE4428(ReaderHandle handle, const unsigned char* code);
IcResult ZELMAR_CALL IC_CheckPass_4428hex(ReaderHandle handle, char* hex);
IcResult ZELMAR_CALL IC_ChangePass_4428hex(ReaderHandle handle, char* hex);

/* 102 card */
IcResult ZELMAR_CALL IC_ReadCount_102(ReaderHandle handle);
IcResult ZELMAR_CALL IC_CheckPass_102(ReaderHandle handle, const unsigned char* code);
IcResult ZELMAR_CALL IC_CheckPass_102hex(ReaderHandle handle, char* hex);
IcResult ZELMAR_CALL IC_ChangePass_102(ReaderHandle handle, const unsigned char* code);
IcResult ZELMAR_CALL IC_ChangePass_102hex(ReaderHandle handle, char* hex);
IcResult ZELMAR_CALL IC_CheckAZPass_102(ReaderHandle handle, int zone, const unsigned char* code);
IcResult ZELMAR_CALL IC_CheckAZPass_102hex(ReaderHandle handle, int zone, char* hex);
IcResult ZELMAR_CALL IC_ChangeAZPass_102(ReaderHandle handle, int zone, const unsigned char* code);
IcResult ZELMAR_CALL IC_ChangeAZPass_102hex(ReaderHandle handle, int zone, char* hex);
IcResult ZELMAR_CALL IC_Erase_102(ReaderHandle handle, int address, int length);
IcResult ZELMAR_CALL IC_Fuse_102(ReaderHandle handle);

/* 1604 card */
IcResult ZELMAR_CALL IC_CheckPass_1604(ReaderHandle handle, int selector, const unsigned char* code);
IcResult ZELMAR_CALL IC_ChangePass_1604(ReaderHandle handle, int selector, const unsigned char* code);
IcResult ZELMAR_CALL IC_CheckPass_1604hex(ReaderHandle handle, int selector, char* hex);
IcResult ZELMAR_CALL IC_ChangePass_1604hex(ReaderHandle handle, int selector, char* hex);
IcResult ZELMAR_CALL IC_ReadCount_1604(ReaderHandle handle, int selector);
IcResult ZELMAR_CALL IC_Fuse_1604(ReaderHandle handle);

/* 4406 counter card. IC_RValue returns values up to 37448 as a 16-bit pattern: a result
 * outside -255..-1 read as unsigned 16 bits is the value. */
IcResult ZELMAR_CALL IC_RValue(ReaderHandle handle);
IcResult ZELMAR_CALL IC_DEValue(ReaderHandle handle, int amount);
IcResult ZELMAR_CALL IC_CheckPass_4406(ReaderHandle handle, const unsigned char* code);
IcResult ZELMAR_CALL IC_ReadCount_4406(ReaderHandle handle);
IcResult ZELMAR_CALL IC_Fuse_4406(ReaderHandle handle, int value);

/* DES in ECB mode; length (low 16 bits, unsigned) must be a multiple of 8; output may be input.
 * A null key, input or output with a length other than 0 gives IC_ERR_PARAM. */
IcResult ZELMAR_CALL IC_Encrypt(const unsigned char* key, const unsigned char* input, int length, unsigned char* output);
IcResult ZELMAR_CALL IC_Decrypt(const unsigned char* key, const unsigned char* input, int length, unsigned char* output);

/* Returns the low 16 bits of value plus one, wrapping from 32767 to -32768. */
short ZELMAR_CALL add_s(int value);

#ifdef __cplusplus
}
#endif

#endif /* ZELMAR32_H */
