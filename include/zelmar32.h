/**
 * @file zelmar32.h
 * @brief ZELMAR32: drive a contact card reader on a serial port.
 *
 * One header for the whole C API: the 32-bit Windows DLL `ZELMAR32.dll` (`__stdcall`), the
 * 64-bit DLL and `libzelmar32.so` on Linux export the same 64 functions. It is strict C89 and
 * needs nothing but itself. The calls are grouped as the reader's work is: @ref zelmar_ports,
 * @ref zelmar_control, @ref zelmar_memory, @ref zelmar_hex, @ref zelmar_protection,
 * @ref zelmar_eeprom, @ref zelmar_paged, @ref zelmar_sle, @ref zelmar_102, @ref zelmar_1604,
 * @ref zelmar_4406, @ref zelmar_des and @ref zelmar_misc; the rules every call shares are on
 * the overview page, @ref zelmar32.
 */
/**
 * @defgroup zelmar32 ZELMAR32 overview
 * @brief The rules every call shares: arguments, results, time limits, threads.
 *
 * `#include <zelmar32.h>`, open a reader with IC_InitComm() or IC_InitCommDevice(), tell it
 * the card with IC_InitType(), then read, write and present codes; close it with
 * IC_ExitComm(). The software reader `zelmar-reader` answers every call without hardware.
 *
 * **Arguments.** Numbers travel in 32-bit slots (`int`). Unless a call says otherwise it takes
 * the low 16 bits of each, as a signed value: a count is 1 to 32767, and a slot of 65536 + 5
 * counts as 5. Flat card addresses are the low 16 bits read unsigned, 0 to 65535, and a
 * request must end at or before address 65535. Each call's parameters say which width it takes:
 * *low 16 bits*, *low 8 bits*, *whole 32 bits*, *low 16 bits, unsigned*.
 *
 * **Results.** Every call but IC_InitComm() and IC_InitCommDevice() returns an ::IcResult:
 * 0 (or a count or value where the call says so) on success, −255 to −1 on failure. A
 * failure is one of the `IC_ERR_` codes below or the reader's own status byte, negated: a
 * reader that answers 0xC5 makes the call return −197. Which status bytes a reader sends is
 * its own; the software reader's are listed in `docs/protocol.md`. Arguments are checked
 * before anything goes to the reader: a refusal (::IC_ERR_PARAM) sends nothing.
 *
 * **A success means the reader delivered all of it.** A reply with more data than asked for
 * never reaches the caller's buffer and one with fewer never counts as complete; a write
 * succeeds only when the reader reported back every byte as written.
 *
 * **Exchanges and time.** A call is made of exchanges with the reader: a request byte, the
 * reader's go-ahead, one command frame, the reader's acceptance and, for most commands, one
 * response frame, acknowledged. The link retries on its own: up to two new attempts after a
 * request or go-ahead time-out, one after a busy reader, one resend of a garbled response.
 * Every step has a time limit (the table in `docs/protocol.md`), so every exchange ends
 * within the sum of the limits of the steps it passes and the retries it makes, each step
 * waited out lengthened by at most one port read (a serial port's read waits up to 5 s): a
 * reader that never answers is given up after three attempts, about 15 s; one that accepts a
 * frame and never gets ready, after 15 s more; only a reader that answers every step at the
 * edge of its limit keeps an exchange longer. Each call below says how many exchanges it
 * makes at most (*Time*); at 9600 baud each byte takes 1/960 s on the wire.
 *
 * **Threads.** Calls on one ::ReaderHandle from several threads take turns: each call runs
 * whole, from its first byte on the line to its last, before the next call on that handle
 * begins. Calls on different handles may run on different threads at the same time.
 * IC_Encrypt(), IC_Decrypt() and add_s() touch no reader and may run on any thread at any
 * time. No call keeps a buffer of the caller's after it returns.
 *
 * **Codes and keys.** The library keeps no copy of a code or key after a call returns: its
 * frames, responses and scratch are cleared. The line trace (`ZELMAR_TRACE`) shows them as
 * `**`: the fields and replies of the code calls, an error counter's reply past the counter
 * byte, the bytes of reads and writes at a card's code addresses (for the card type last set
 * with IC_InitType()), and late bytes of a code call.
 *
 * **Where this library differs from the classic one.** Calls marked with a note refuse what
 * the classic library let through: a short or long reply (::IC_ERR_LENGTH, or a difference in
 * a write's read-back), a flat request past address 65535 (it wrapped to byte 0), null DES
 * pointers; and IC_DEValue() settles a deduction whose write failed by reading the card back.
 * @{
 */
#ifndef ZELMAR32_H
#define ZELMAR32_H

/**
 * @defgroup zelmar_version Version
 * @ingroup zelmar32
 * @brief The release of this header and its library; the build takes its version from here.
 * @{
 */
/** Major release: the ABI (`libzelmar32.so.0`, the DLLs' names and ordinals) holds within it. */
#define ZELMAR32_VERSION_MAJOR 0
/** Minor release: new calls or behaviour, nothing removed. */
#define ZELMAR32_VERSION_MINOR 2
/** Patch release: fixes only. */
#define ZELMAR32_VERSION_PATCH 0
/** The release as text, "MAJOR.MINOR.PATCH". */
#define ZELMAR32_VERSION_STRING "0.2.0"
/** @} */

/**
 * @brief The calling convention of every export: `__stdcall` in the 32-bit Windows DLL
 * (the callee removes its 4-byte slots; decorated import names such as `_IC_Read@16`),
 * the platform's own elsewhere.
 */
#if defined(_WIN32) && !defined(_WIN64)
#define ZELMAR_CALL __stdcall
#else
#define ZELMAR_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/**
 * @defgroup zelmar_results Types and result codes
 * @ingroup zelmar32
 * @brief What the calls return, and the card types IC_InitType() sends.
 * @{
 */

/**
 * @brief A call's result: 0, or a count or value where the call says so, on success;
 * −255 to −1 on failure (an `IC_ERR_` code or the reader's status byte negated). 16 bits.
 */
typedef short IcResult;

/**
 * @brief An open reader, as IC_InitComm() and IC_InitCommDevice() return it; −1 is none.
 *
 * A number of the library's own (on Windows too, not a system handle), never given out twice
 * in a process, so a stale handle reaches nothing: calls on it fail with ::IC_ERR_WRITE (the
 * request byte cannot be written) and IC_ExitComm() on it returns ::IC_ERR_FAIL.
 */
typedef int ReaderHandle;

/**
 * @brief −1: a frame only partly written, a port that would not close, an unexpected answer to
 * the status poll, a failed check of the call (an amount above a 4406 card's value, a page
 * write whose reply differs, a buffer the library could not allocate).
 */
#define IC_ERR_FAIL ((IcResult)-1)
/**
 * @brief −128: a read from the port failed (a pulled-out adapter, a closed TCP connection),
 * or a response's checksum stayed wrong after the resend.
 */
#define IC_ERR_READ ((IcResult)-128)
/**
 * @brief −129: a write to the port failed (also on a handle that is not open), or the bytes
 * the reader reported back after a write differ from those sent.
 */
#define IC_ERR_WRITE ((IcResult)-129)
/**
 * @brief −130: a reply of the wrong length for what was asked, or a reader busy twice in one
 * exchange.
 */
#define IC_ERR_LENGTH ((IcResult)-130)
/** @brief −132: the reader did not answer within a step's time limit, after the retries. */
#define IC_ERR_TIMEOUT ((IcResult)-132)
/** @brief −135: an argument refused before anything was sent to the reader. */
#define IC_ERR_PARAM ((IcResult)-135)

/** @brief Card type 1 for IC_InitType(): SLE4442, 256 bytes, 3-byte code, 32 protectable bytes. */
#define IC_CARD_SLE4442 1
/** @brief Card type 2: SLE4428, 1024 bytes, 2-byte code, a protection flag per byte. */
#define IC_CARD_SLE4428 2
/** @brief Card type 3: the 102 card, with its code, two zones' AZ codes, erase and fuse. */
#define IC_CARD_102 3
/** @brief Card type 4: the 1604 card, nine codes chosen by selector, counters and a fuse. */
#define IC_CARD_1604 4
/** @brief Card type 5: the 4406 counter card, value up to 37448, 3-byte password and fuse. */
#define IC_CARD_4406 5
/** @brief Card type 6: EEPROM with 8-byte pages, written with IC_Write24(). */
#define IC_CARD_EEPROM8 6
/** @brief Card type 7: EEPROM with 32-byte pages, written with IC_Write64(). */
#define IC_CARD_EEPROM32 7
/** @brief Card type 8: flash with 264-byte pages, read and written with IC_DirectRead() and
 * IC_DirectWrite(). */
#define IC_CARD_FLASH264 8
/** @} */

/**
 * @defgroup zelmar_ports Ports
 * @ingroup zelmar32
 * @brief Opening and closing the reader's serial line.
 *
 * A port opens at 9600 baud, 8 data bits, no parity, one stop bit, no flow control, raw, and
 * is exclusive to its opener, across processes too: another opener gets −1 while it is held.
 * Closing gives the port back whole (its exclusive mode and low-latency flag), also when an
 * open fails half way. Opening sends nothing to the reader. With
 * the environment variable `ZELMAR_TRACE=FILE` (or `stderr`) every byte of the port's traffic
 * is written to FILE, codes and keys as `**` unless `ZELMAR_TRACE_CODES=1`. FILE is created
 * with mode 0600 (on Windows: an access list of the user alone), or appended to only when it
 * is a regular file of the user's that nobody else may read or write (on Windows, nobody but
 * the user, the system and the administrators); anything else there (a symbolic link, a FIFO,
 * a device, another user's file) is refused, said in one line on standard error once per
 * process, and the ports work untraced.
 * @{
 */

/**
 * @brief Opens COM port number @p port (0 is COM1) and returns its handle.
 *
 * 0 to 8 open `COM1` to `COM9`, 9 to 19 open `\\.\COM10` to `\\.\COM20`; on Linux and other
 * POSIX systems `COMn` is `/dev/ttyS(n−1)`. Ports above COM20 open by name with
 * IC_InitCommDevice(). Nothing is sent to the reader.
 *
 * @param port The port number, low 16 bits; any number outside 0 to 19 opens COM1.
 * @return A ::ReaderHandle, or −1 when the port cannot be opened (missing, in use by another
 *         opener, not a serial device).
 * @time No exchange; opening returns at once.
 * @threads May run on any thread; each call opens a port of its own.
 * @note A number outside 0 to 19 opens COM1, as in the classic library. The handle is a number
 *       of the library's own on every platform, Windows too, and the port is exclusive.
 */
ReaderHandle ZELMAR_CALL IC_InitComm(int port);

/**
 * @brief Closes the reader's port; the handle is never given out again.
 *
 * Nothing is sent to the reader. On Linux the low-latency flag the library set on a serial
 * device at open is cleared again.
 *
 * @param handle An open reader.
 * @retval 0 The port is closed.
 * @retval IC_ERR_FAIL The handle is not open, or the system refused to close the port.
 * @time No exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ExitComm(ReaderHandle handle);

/**
 * @brief Opens a reader by name, with the same line settings as IC_InitComm().
 *
 * A device path on Linux and other POSIX systems (`/dev/ttyUSB0`, a pseudo-terminal such as
 * the software reader's); `COMn` or `\\.\COMn` for any n on Windows (USB adapters above
 * COM20); and everywhere `tcp://host:port` for a reader whose serial line a serial server
 * (ser2net) offers raw on a TCP port: the bytes pass unchanged, every time limit holds, and a
 * closed connection is a failed read (::IC_ERR_READ). Nothing is sent to the reader.
 *
 * @param name The port's name, a NUL-terminated string (whole pointer).
 * @return A ::ReaderHandle, or −1 when the name opens no reader: null or empty, not a serial
 *         device, in use by another opener, a malformed `tcp://` name, a host that cannot be
 *         resolved or refuses, a host not looked up and connected within 5000 ms.
 * @time No exchange; a `tcp://` name waits at most 5000 ms for its name lookup and
 * connection together. A lookup given up on runs to its end in the background; the library
 * then stays loaded until the process ends, even if the application unloads it.
 * @threads May run on any thread.
 * @note Not in the classic library: exported at ordinal 64 of both DLLs, after the 63 classic
 *       exports.
 */
ReaderHandle ZELMAR_CALL IC_InitCommDevice(const char* name);
/** @} */

/**
 * @defgroup zelmar_control Reader status and card control
 * @ingroup zelmar32
 * @brief Is a card in, power it down, push it out, tell the reader which card it holds.
 *
 * The card-control calls send one 'T' frame that the reader only accepts: no response frame
 * follows, so the reader's verdict is its acceptance byte.
 * @{
 */

/**
 * @brief Asks the reader whether a card is inserted, with the status poll byte 0x99 outside
 * the frames.
 *
 * Up to three attempts: each purges the input, writes 0x99 and reads one answer byte.
 *
 * @param handle An open reader.
 * @retval 1 A card is in the reader (answer 0x86).
 * @retval 0 No card (0x88), or the reader is busy (0x82).
 * @retval IC_ERR_FAIL Any other answer byte.
 * @retval IC_ERR_TIMEOUT No answer in three attempts.
 * @retval IC_ERR_WRITE The port write failed (a handle that is not open, too).
 * @retval IC_ERR_READ The port read failed.
 * @time Three attempts of up to 500 ms of write and one port read each: about 15 s when
 * nothing answers.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_Status(ReaderHandle handle);

/**
 * @brief Powers the card down (card control 0x7F). The next command powers it up again, and
 * codes must then be presented again.
 *
 * @param handle An open reader.
 * @retval 0 The reader accepted the command.
 * @return Otherwise a failure of the exchange, or the reader's acceptance byte negated.
 * @time One exchange, up to the acceptance (no response frame).
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_Down(ReaderHandle handle);

/**
 * @brief Ejects the card (card control 0xFF).
 *
 * @param handle An open reader.
 * @retval 0 The reader accepted the command.
 * @return Otherwise a failure of the exchange, or the reader's acceptance byte negated.
 * @time One exchange, up to the acceptance.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_Pushout(ReaderHandle handle);

/**
 * @brief Tells the reader which card it holds; every later call is carried out as that
 * card's. Selecting powers the card up, so codes are presented after it.
 *
 * @param handle An open reader.
 * @param type The card type, low 8 bits: ::IC_CARD_SLE4442 (1) to ::IC_CARD_FLASH264 (8).
 * @retval 0 The reader accepted the type.
 * @return Otherwise a failure of the exchange, or the reader's acceptance byte negated (the
 *         software reader: −201, 0xC9, for a type it does not know).
 * @time One exchange, up to the acceptance.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_InitType(ReaderHandle handle, int type);
/** @} */

/**
 * @defgroup zelmar_memory Flat memory
 * @ingroup zelmar32
 * @brief Card memory by byte address: reads, verified writes, erase, 4-byte values.
 *
 * For the memory cards of types 1 to 7; what an address means is the card's. Reads go in
 * 'R' frames of up to 256 bytes; writes in 'W' frames of up to 250 bytes, and the bytes the
 * reader reports back for each frame are compared with the caller's once every frame has
 * gone out. Addresses are the low 16 bits read unsigned (0 to 65535; 32768 and up are sent as
 * their plain 16-bit value); counts are the low 16 bits, signed (1 to 32767); address +
 * count may not pass 65536.
 * @{
 */

/**
 * @brief Reads @p count bytes from @p address into @p buffer.
 *
 * One 'R' frame per 256 bytes, each answered with exactly the bytes it asked for.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits, unsigned.
 * @param count The number of bytes, low 16 bits: 1 to 32767.
 * @param[out] buffer Room for @p count bytes.
 * @retval 0 All @p count bytes are in @p buffer.
 * @retval IC_ERR_PARAM A count of 0 or below, a null buffer, or a request past address 65535.
 * @retval IC_ERR_LENGTH A reply held more or fewer bytes than its frame asked for.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @onfailure @p buffer holds the complete 256-byte chunks received before the failing one;
 * nothing after them is written.
 * @time One exchange per 256 bytes (128 for 32767 bytes).
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note The classic library took a short reply as complete, so the next chunk's bytes landed
 *       early and the call reported success; here it is ::IC_ERR_LENGTH. A request past 65535
 *       wrapped to byte 0 there; here it is refused.
 */
IcResult ZELMAR_CALL IC_Read(ReaderHandle handle, int address, int count, unsigned char* buffer);

/**
 * @brief Writes @p count bytes from @p buffer at @p address and verifies them.
 *
 * One 'W' frame per 250 bytes; every reply carries the bytes as the card stored them, and
 * the whole of them is compared with @p buffer after the last frame, so a difference in the
 * first chunk is reported only after every chunk was written.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits, unsigned.
 * @param count The number of bytes, low 16 bits: 1 to 32767.
 * @param buffer The bytes to write; never changed.
 * @retval 0 Every byte was written and reported back as written.
 * @retval IC_ERR_PARAM A count of 0 or below, a null buffer, or a request past address 65535.
 * @retval IC_ERR_WRITE A byte reported back differs, or was not reported back at all (a
 *         protected byte, a card that kept the old value).
 * @retval IC_ERR_FAIL The read-back area of @p count bytes could not be allocated.
 * @return Otherwise a failure of the exchange, or the reader's status negated (for instance
 *         the code not yet presented). The chunks before the failing one stay written.
 * @time One exchange per 250 bytes (132 for 32767 bytes).
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note The classic library compared only the bytes a reply carried, so a short reply passed
 *       as verified; here a byte not reported back is a difference. A request past 65535 is
 *       refused rather than wrapped to byte 0.
 */
IcResult ZELMAR_CALL IC_Write(ReaderHandle handle, int address, int count,
                              const unsigned char* buffer);

/**
 * @brief Sets @p count bytes from @p address to 0xFF: IC_Write() of 0xFF bytes, verified.
 *
 * For the 102 card use IC_Erase_102(), which keeps that card's rules.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits, unsigned.
 * @param count The number of bytes, low 16 bits: 1 to 2048.
 * @retval 0 Every byte now reads 0xFF.
 * @retval IC_ERR_PARAM A count above 2048, and whatever IC_Write() refuses.
 * @return Otherwise the result of IC_Write().
 * @time One exchange per 250 bytes (9 for 2048 bytes).
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A request past 65535 is refused (the classic library wrapped it to byte 0).
 */
IcResult ZELMAR_CALL IC_Erase(ReaderHandle handle, int address, int count);

/**
 * @brief Reads a 32-bit integer stored at @p address, least significant byte first.
 *
 * @param handle An open reader.
 * @param address The first of its four bytes, low 16 bits, unsigned (at most 65532).
 * @param[out] value Receives the integer.
 * @retval 0 @p value holds the four bytes.
 * @retval IC_ERR_PARAM A null @p value, or an address above 65532.
 * @retval IC_ERR_LENGTH The reply held other than four bytes; @p value is as it was.
 * @return Otherwise a failure of the exchange, or the reader's status negated. After a
 *         status reply @p value holds the data bytes that came with it (at most four), as in
 *         the classic library; after any other failure it is as it was.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note The classic library returned 0 for a reply of fewer than four bytes, with the rest of
 *       the variable left over from before; here that is ::IC_ERR_LENGTH. An address above
 *       65532 is refused rather than wrapped to byte 0.
 */
IcResult ZELMAR_CALL IC_Read_Int(ReaderHandle handle, int address, int* value);

/**
 * @brief Reads an IEEE 754 single-precision number stored at @p address, least significant
 * byte first. The same exchange and results as IC_Read_Int().
 *
 * @param handle An open reader.
 * @param address The first of its four bytes, low 16 bits, unsigned (at most 65532).
 * @param[out] value Receives the number.
 * @retval 0 @p value holds the four bytes.
 * @retval IC_ERR_PARAM A null @p value, or an address above 65532.
 * @retval IC_ERR_LENGTH The reply held other than four bytes; @p value is as it was.
 * @return Otherwise as IC_Read_Int().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A short reply is ::IC_ERR_LENGTH and an address above 65532 is refused, as for
 *       IC_Read_Int().
 */
IcResult ZELMAR_CALL IC_Read_Float(ReaderHandle handle, int address, float* value);

/**
 * @brief Writes a 32-bit integer at @p address, least significant byte first, verified as
 * IC_Write() verifies.
 *
 * @param handle An open reader.
 * @param address The first of its four bytes, low 16 bits, unsigned (at most 65532).
 * @param value The integer, whole 32 bits.
 * @return The result of IC_Write() of the four bytes.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note An address above 65532 is refused (the classic library wrapped the value to
 *       byte 0).
 */
IcResult ZELMAR_CALL IC_Write_Int(ReaderHandle handle, int address, int value);

/**
 * @brief Writes an IEEE 754 single-precision number at @p address, least significant byte
 * first, verified as IC_Write() verifies.
 *
 * @param handle An open reader.
 * @param address The first of its four bytes, low 16 bits, unsigned (at most 65532).
 * @param value The number, its four bytes as they lie in memory.
 * @return The result of IC_Write() of the four bytes.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note An address above 65532 is refused (the classic library wrapped the value to
 *       byte 0).
 */
IcResult ZELMAR_CALL IC_Write_Float(ReaderHandle handle, int address, float value);
/** @} */

/**
 * @defgroup zelmar_hex Hex forms
 * @ingroup zelmar32
 * @brief IC_Read() and IC_Write() with the bytes as hex text.
 *
 * Text is two characters per byte, high digit first, with no terminator. Read forms write
 * upper-case digits. Write forms convert the caller's text first and upper-case it in place,
 * also when the write then fails; the characters are not checked, so one that is no hex
 * digit gives a byte of no meaning. A write form takes at most 2048 bytes (4096 characters).
 * @{
 */

/**
 * @brief Reads @p count bytes from @p address as 2 × @p count hex characters: IC_Read() with
 * its text.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits, unsigned.
 * @param count The number of bytes, low 16 bits: 1 to 32767.
 * @param[out] hex Room for 2 × @p count characters; no terminator is written.
 * @return As IC_Read(). On failure @p hex holds the text of the complete 256-byte chunks
 *         before the failing one.
 * @time One exchange per 256 bytes.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note Short replies and requests past 65535 are refused, as for IC_Read().
 */
IcResult ZELMAR_CALL IC_Read_Hex(ReaderHandle handle, int address, int count, char* hex);

/**
 * @brief Writes @p count bytes given as hex text at @p address: IC_Write() of the decoded
 * bytes.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits, unsigned.
 * @param count The number of bytes, low 16 bits: 1 to 2048.
 * @param[in,out] hex 2 × @p count characters; upper-cased in place.
 * @retval IC_ERR_PARAM A null @p hex or a count above 2048 (the text untouched), and
 *         whatever IC_Write() refuses.
 * @return Otherwise the result of IC_Write().
 * @time One exchange per 250 bytes (9 for 2048).
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A byte not reported back is a difference, and a request past 65535 is refused, as for
 *       IC_Write().
 */
IcResult ZELMAR_CALL IC_Write_Hex(ReaderHandle handle, int address, int count, char* hex);
/** @} */

/**
 * @defgroup zelmar_protection Protection memory
 * @ingroup zelmar32
 * @brief Protection flags: read them, set them, read data with them, write with protection.
 *
 * A protected byte can no longer be written, for good. The SLE4442 has flags for bytes 0 to
 * 31; the SLE4428 one per byte. The software reader reports a flag as 1 for a protected byte
 * and 0 for a writable one.
 * @{
 */

/**
 * @brief Reads the protection flags of bytes @p address to @p address + @p count − 1 of the
 * first 32 (SLE4442).
 *
 * One 'r' exchange that asks for the flags from byte 0 to the end of the run; the call keeps
 * the run's.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits: 0 to 31.
 * @param count The number of flags, low 16 bits: @p address + @p count at most 32.
 * @param[out] flags Room for @p count flag bytes, as the reader reports them.
 * @retval 0 @p flags holds the run's flags.
 * @retval IC_ERR_PARAM A negative address or count, a null @p flags, or a run past byte 31.
 * @retval IC_ERR_LENGTH The reply held other than @p address + @p count flags.
 * @return Otherwise a failure of the exchange, or the reader's status negated. On failure
 *         @p flags is as it was.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A reply of the wrong length is ::IC_ERR_LENGTH; the classic library took it as it came.
 */
IcResult ZELMAR_CALL IC_ReadProtection(ReaderHandle handle, int address, int count,
                                       unsigned char* flags);

/**
 * @brief Reads @p count bytes and their protection flags (SLE4428): the data, then a flag per
 * byte as the character '0' (writable) or '1' (protected).
 *
 * One 'r' frame, then two responses: the data, then the flags. When the data reply is
 * refused for its length, the flags behind it are still received, so the next call finds the
 * reader in step.
 *
 * @param handle An open reader.
 * @param address The first byte, low 8 bits (0 to 255; the high address byte is sent as 0).
 * @param count The number of bytes, low 8 bits: 1 to 255.
 * @param[out] buffer Room for 2 × @p count bytes: the data, then the flags (the reader's flag
 *             byte plus 0x30).
 * @retval 0 @p buffer holds the data and the flags.
 * @retval IC_ERR_PARAM A count of 0 (low 8 bits), or a null buffer.
 * @retval IC_ERR_LENGTH A reply held other than @p count bytes.
 * @return Otherwise a failure of the exchange, or the reader's status negated. On failure
 *         nothing in @p buffer is promised beyond its 2 × @p count bytes: data that came whole
 *         with a reader's status may stand in it.
 * @time One exchange with two responses.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note Each reply must hold exactly @p count bytes (the classic library let a short one shift
 *       the flags over the data), and a data reply refused for its length still has its flags
 *       taken off the line.
 */
IcResult ZELMAR_CALL IC_ReadWithProtection(ReaderHandle handle, int address, int count,
                                           unsigned char* buffer);

/**
 * @brief Protects the bytes @p address to @p address + @p count − 1 of the first 32
 * (SLE4442), where @p buffer gives their present contents; reports the flags back in
 * @p buffer.
 *
 * One 'w' exchange. The card protects a byte only when the byte given for it equals what it
 * holds; the reply's flags then replace @p buffer.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits: 0 to 31.
 * @param count The number of bytes, low 16 bits: 1 to 32 − @p address.
 * @param[in,out] buffer @p count bytes: in, the bytes' present contents; out, the reply's
 *                flags (at most @p count bytes), also when the reader refused.
 * @retval 0 The reader answered; @p buffer holds its flags.
 * @retval IC_ERR_PARAM A negative address, a count of 0 or below, a null buffer, a run past
 *         byte 31.
 * @retval IC_ERR_LENGTH The reply held fewer flags than bytes.
 * @retval IC_ERR_FAIL Any failure of the exchange, or a reader's status (the cause is not
 *         passed on: read the flags back with IC_ReadProtection()).
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A reply of fewer flags than bytes is ::IC_ERR_LENGTH; the classic library left the
 *       caller's own bytes standing as flags.
 */
IcResult ZELMAR_CALL IC_WriteProtection(ReaderHandle handle, int address, int count,
                                        unsigned char* buffer);

/**
 * @brief Writes @p count bytes at @p address and protects each byte written (SLE4428); the
 * reader's report replaces @p buffer.
 *
 * One 'E' frame per 250 bytes, each answered with two responses, the second the reader's
 * report of the chunk (the bytes as the card now holds them). Nothing is compared: read the
 * report.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits, unsigned.
 * @param count The number of bytes, low 16 bits: 1 to 32767.
 * @param[in,out] buffer @p count bytes: in, the bytes to write; out, the reports.
 * @retval 0 Every chunk was written and reported; @p buffer holds the reports.
 * @retval IC_ERR_PARAM A count of 0 or below, a null buffer, a request past address 65535.
 * @retval IC_ERR_LENGTH A report shorter than its chunk; @p buffer is unchanged.
 * @retval IC_ERR_FAIL The report area could not be allocated.
 * @return Otherwise a failure of the exchange, or the reader's status negated; @p buffer
 *         is unchanged, and the chunks before stay written.
 * @time One exchange with two responses per 250 bytes.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A short report is ::IC_ERR_LENGTH; a request past 65535 is refused rather than wrapped.
 */
IcResult ZELMAR_CALL IC_WriteWithProtection(ReaderHandle handle, int address, int count,
                                            unsigned char* buffer);
/** @} */

/**
 * @defgroup zelmar_eeprom Page-aligned EEPROM writes
 * @ingroup zelmar32
 * @brief Writes that mind the first page boundary of an EEPROM card (8- and 32-byte pages).
 *
 * The bytes up to the end of the page the write starts in go by one IC_Write() of their own,
 * the rest by a second, each verified; a write that starts on a page boundary is one
 * IC_Write().
 * @{
 */

/**
 * @brief Writes @p count bytes at @p address on an EEPROM with 8-byte pages
 * (::IC_CARD_EEPROM8), verified.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits: 0 to 32767.
 * @param count The number of bytes, low 16 bits: 1 to 32767.
 * @param buffer The bytes to write; never changed.
 * @retval 0 Every byte was written and reported back as written.
 * @retval IC_ERR_PARAM An address of 32768 or above (negative in 16 bits), a count of 0 or
 *         below, a null buffer, a request past address 65535.
 * @return Otherwise the result of the failing IC_Write(); the first part stays written when
 *         the second fails.
 * @time One exchange per 250 bytes, plus one.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A byte not reported back is a difference, as for IC_Write().
 */
IcResult ZELMAR_CALL IC_Write24(ReaderHandle handle, int address, int count,
                                const unsigned char* buffer);

/**
 * @brief IC_Write24() with the bytes as hex text (upper-cased in place).
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits: 0 to 32767.
 * @param count The number of bytes, low 16 bits: 1 to 2048.
 * @param[in,out] hex 2 × @p count characters.
 * @retval IC_ERR_PARAM A null @p hex or a count above 2048 (the text untouched), and what
 *         IC_Write24() refuses.
 * @return Otherwise the result of IC_Write24().
 * @time One exchange per 250 bytes, plus one.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_Write24_Hex(ReaderHandle handle, int address, int count, char* hex);

/**
 * @brief Writes @p count bytes at @p address on an EEPROM with 32-byte pages
 * (::IC_CARD_EEPROM32), verified. The same rules and results as IC_Write24().
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits: 0 to 32767.
 * @param count The number of bytes, low 16 bits: 1 to 32767.
 * @param buffer The bytes to write; never changed.
 * @retval 0 Every byte was written and reported back as written.
 * @retval IC_ERR_PARAM As for IC_Write24().
 * @return Otherwise the result of the failing IC_Write().
 * @time One exchange per 250 bytes, plus one.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A byte not reported back is a difference, as for IC_Write().
 */
IcResult ZELMAR_CALL IC_Write64(ReaderHandle handle, int address, int count,
                                const unsigned char* buffer);
/** @} */

/**
 * @defgroup zelmar_paged Page-addressed memory
 * @ingroup zelmar32
 * @brief The flash card with 264-byte pages (::IC_CARD_FLASH264).
 *
 * A request starts at @p offset in @p page and runs on into the following pages. Every chunk
 * is preceded by a page select ('Q', accepted only): reads go in chunks of up to 256 bytes
 * within a page, writes in chunks of up to 224 bytes within a page, each reply compared with
 * the chunk at once. Page, offset and count are taken whole (32 bits): page 0 to 65535, the
 * request's last page too; offset 0 to 263; count 1 to 32767. Hex forms take at most 2048
 * bytes.
 * @{
 */

/**
 * @brief Reads @p count bytes from @p offset in @p page on.
 *
 * @param handle An open reader.
 * @param page The first page, whole 32 bits: 0 to 65535.
 * @param offset The first byte in it, whole 32 bits: 0 to 263.
 * @param count The number of bytes, whole 32 bits: 1 to 32767.
 * @param[out] buffer Room for @p count bytes.
 * @retval 0 All @p count bytes are in @p buffer.
 * @retval IC_ERR_PARAM A page, offset or count out of range, a last page above 65535, a null
 *         buffer.
 * @return −L when a reply held L bytes where another number was asked for (too many or too
 *         few); otherwise a failure of an exchange, or the reader's status negated. On failure
 *         @p buffer holds the complete chunks before the failing one; nothing after them is
 *         written.
 * @time Two exchanges (select and read) per chunk: per page, one chunk of up to 256 bytes
 * and one of the rest.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_DirectRead(ReaderHandle handle, int page, int offset, int count,
                                   unsigned char* buffer);

/**
 * @brief IC_DirectRead() as 2 × @p count hex characters (no terminator).
 *
 * @param handle An open reader.
 * @param page The first page, whole 32 bits: 0 to 65535.
 * @param offset The first byte in it, whole 32 bits: 0 to 263.
 * @param count The number of bytes, whole 32 bits: 1 to 32767.
 * @param[out] hex Room for 2 × @p count characters.
 * @return As IC_DirectRead(); on failure @p hex holds the text of the chunks before the
 *         failing one.
 * @time Two exchanges per chunk, as IC_DirectRead().
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_DirectRead_Hex(ReaderHandle handle, int page, int offset, int count,
                                       char* hex);

/**
 * @brief Writes @p count bytes from @p offset in @p page on, each page programmed directly
 * ('w' frames).
 *
 * @param handle An open reader.
 * @param page The first page, whole 32 bits: 0 to 65535.
 * @param offset The first byte in it, whole 32 bits: 0 to 263.
 * @param count The number of bytes, whole 32 bits: 1 to 32767.
 * @param buffer The bytes to write; never changed.
 * @retval 0 Every chunk was written and its reply matches it.
 * @retval IC_ERR_PARAM A page, offset or count out of range, a last page above 65535, a null
 *         buffer.
 * @retval IC_ERR_FAIL A reply differs from its chunk or holds fewer bytes; the call stops
 *         there, and the chunks before stay written.
 * @return Otherwise a failure of an exchange, or the reader's status negated.
 * @time Two exchanges (select and write) per chunk of up to 224 bytes within a page.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note After a page select whose acceptance byte was forged by line noise, the chunk goes to
 *       the page selected before: read a write that matters back with IC_DirectRead().
 */
IcResult ZELMAR_CALL IC_DirectWrite(ReaderHandle handle, int page, int offset, int count,
                                    const unsigned char* buffer);

/**
 * @brief IC_DirectWrite() with the bytes as hex text (upper-cased in place).
 *
 * @param handle An open reader.
 * @param page The first page, whole 32 bits: 0 to 65535.
 * @param offset The first byte in it, whole 32 bits: 0 to 263.
 * @param count The number of bytes, whole 32 bits: 1 to 2048.
 * @param[in,out] hex 2 × @p count characters.
 * @retval IC_ERR_PARAM A null @p hex or a count above 2048 (the text untouched), and what
 *         IC_DirectWrite() refuses.
 * @return Otherwise the result of IC_DirectWrite().
 * @time As IC_DirectWrite().
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_DirectWrite_Hex(ReaderHandle handle, int page, int offset, int count,
                                        char* hex);

/**
 * @brief Writes @p count bytes from @p offset in @p page on, each page programmed through the
 * card's buffer ('W' frames). Otherwise as IC_DirectWrite().
 *
 * @param handle An open reader.
 * @param page The first page, whole 32 bits: 0 to 65535.
 * @param offset The first byte in it, whole 32 bits: 0 to 263.
 * @param count The number of bytes, whole 32 bits: 1 to 32767.
 * @param buffer The bytes to write; never changed.
 * @retval 0 Every chunk was written and its reply matches it.
 * @retval IC_ERR_PARAM As for IC_DirectWrite().
 * @retval IC_ERR_FAIL A reply differs from its chunk or holds fewer bytes.
 * @return Otherwise a failure of an exchange, or the reader's status negated.
 * @time Two exchanges per chunk of up to 224 bytes within a page.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_WriteByBuffer(ReaderHandle handle, int page, int offset, int count,
                                      const unsigned char* buffer);

/**
 * @brief IC_WriteByBuffer() with the bytes as hex text (upper-cased in place).
 *
 * @param handle An open reader.
 * @param page The first page, whole 32 bits: 0 to 65535.
 * @param offset The first byte in it, whole 32 bits: 0 to 263.
 * @param count The number of bytes, whole 32 bits: 1 to 2048.
 * @param[in,out] hex 2 × @p count characters.
 * @retval IC_ERR_PARAM A null @p hex or a count above 2048 (the text untouched), and what
 *         IC_WriteByBuffer() refuses.
 * @return Otherwise the result of IC_WriteByBuffer().
 * @time As IC_WriteByBuffer().
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_WriteByBuffer_Hex(ReaderHandle handle, int page, int offset, int count,
                                          char* hex);
/** @} */

/**
 * @defgroup zelmar_sle SLE4442 and SLE4428
 * @ingroup zelmar32
 * @brief Codes and error counters: the SLE4442's 3-byte code, the SLE4428's 2-byte code.
 *
 * A card allows writes once its code was presented since it was powered up; every wrong code
 * spends one attempt of its error counter, and a card with none left is locked for good.
 * Present a code only when IC_ReadCount_SLE4442() or IC_ReadCount_SLE4428() says more than
 * one attempt is left, unless the card may be lost. Each call is one exchange; the reader
 * runs the card's own protocol. Hex forms take the code as 6 (SLE4442) or 4 (SLE4428)
 * characters and upper-case them in place. The software reader answers a wrong code with
 * −197 (0xC5), a locked card with −198 (0xC6), a change before the code with −199 (0xC7).
 * @{
 */

/**
 * @brief The SLE4442's attempts left: the set bits among bits 0 to 3 of its error counter.
 *
 * @param handle An open reader.
 * @return 0 to 3 on a card (0: locked); or a failure of the exchange, or the reader's status
 *         negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ReadCount_SLE4442(ReaderHandle handle);

/**
 * @brief Presents the SLE4442's 3-byte code ('S' at address 1).
 *
 * @param handle An open reader.
 * @param code The three code bytes.
 * @retval 0 The card took the code: writes are allowed until it is powered down.
 * @retval IC_ERR_PARAM A null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated (wrong code,
 *         locked card).
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_SLE4442(ReaderHandle handle, const unsigned char* code);

/**
 * @brief Changes the SLE4442's code to @p code ('P' at address 1); the code must have been
 * presented since power-up.
 *
 * @param handle An open reader.
 * @param code The three bytes of the new code.
 * @retval 0 The reader reports the code changed.
 * @retval IC_ERR_PARAM A null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ChangePass_SLE4442(ReaderHandle handle, const unsigned char* code);

/**
 * @brief IC_CheckPass_SLE4442() with the code as 6 hex characters (upper-cased in place).
 *
 * @param handle An open reader.
 * @param[in,out] hex Six characters.
 * @retval IC_ERR_PARAM A null @p hex.
 * @return Otherwise as IC_CheckPass_SLE4442().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_4442hex(ReaderHandle handle, char* hex);

/**
 * @brief IC_ChangePass_SLE4442() with the new code as 6 hex characters (upper-cased in place).
 *
 * @param handle An open reader.
 * @param[in,out] hex Six characters.
 * @retval IC_ERR_PARAM A null @p hex.
 * @return Otherwise as IC_ChangePass_SLE4442().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ChangePass_4442hex(ReaderHandle handle, char* hex);

/**
 * @brief The SLE4428's attempts left: the set bits of its error counter byte (at 1021).
 *
 * @param handle An open reader.
 * @return 0 to 8 on a card (0: locked); or a failure of the exchange, or the reader's status
 *         negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ReadCount_SLE4428(ReaderHandle handle);

/**
 * @brief Presents the SLE4428's 2-byte code ('S' at 1022).
 *
 * @param handle An open reader.
 * @param code The two code bytes.
 * @retval 0 The card took the code.
 * @retval IC_ERR_PARAM A null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_SLE4428(ReaderHandle handle, const unsigned char* code);

/**
 * @brief Changes the SLE4428's code to @p code ('P' at 1022); the code must have been
 * presented since power-up.
 *
 * @param handle An open reader.
 * @param code The two bytes of the new code.
 * @retval 0 The reader reports the code changed.
 * @retval IC_ERR_PARAM A null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ChangePass_SLE4428(ReaderHandle handle, const unsigned char* code);

/**
 * @brief IC_CheckPass_SLE4428() with the code as 4 hex characters (upper-cased in place).
 *
 * @param handle An open reader.
 * @param[in,out] hex Four characters.
 * @retval IC_ERR_PARAM A null @p hex.
 * @return Otherwise as IC_CheckPass_SLE4428().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_4428hex(ReaderHandle handle, char* hex);

/**
 * @brief IC_ChangePass_SLE4428() with the new code as 4 hex characters (upper-cased in place).
 *
 * @param handle An open reader.
 * @param[in,out] hex Four characters.
 * @retval IC_ERR_PARAM A null @p hex.
 * @return Otherwise as IC_ChangePass_SLE4428().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ChangePass_4428hex(ReaderHandle handle, char* hex);
/** @} */

/**
 * @defgroup zelmar_102 The 102 card
 * @ingroup zelmar32
 * @brief Its 2-byte code (at 10), the AZ codes of zone 1 (6 bytes at 86) and zone 2 (4 bytes
 * at 156), its error counter (at 12), erase and fuse.
 *
 * Codes are presented in one exchange. A code change is two verified IC_Write() calls: the
 * old code is wiped to 0xFF first, and only when that held is the new one written, so a
 * change never leaves half of two codes. An AZ code is taken only after the card's own code.
 * Hex forms take 2 characters per code byte and upper-case them in place.
 * @{
 */

/**
 * @brief The 102 card's attempts left: the set bits of the high half of its counter byte.
 *
 * @param handle An open reader.
 * @return 0 to 4 (0: locked); or a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ReadCount_102(ReaderHandle handle);

/**
 * @brief Presents the 102 card's 2-byte code.
 *
 * @param handle An open reader.
 * @param code The two code bytes.
 * @retval 0 The card took the code.
 * @retval IC_ERR_PARAM A null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_102(ReaderHandle handle, const unsigned char* code);

/**
 * @brief IC_CheckPass_102() with the code as 4 hex characters (upper-cased in place).
 *
 * @param handle An open reader.
 * @param[in,out] hex Four characters.
 * @retval IC_ERR_PARAM A null @p hex.
 * @return Otherwise as IC_CheckPass_102().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_102hex(ReaderHandle handle, char* hex);

/**
 * @brief Changes the 102 card's code: wipes it to FF FF, then writes @p code, each verified.
 *
 * @param handle An open reader.
 * @param code The two bytes of the new code.
 * @retval 0 The new code is written and read back.
 * @retval IC_ERR_PARAM A null @p code.
 * @return Otherwise the result of the failing IC_Write() (::IC_ERR_WRITE when the card kept
 *         other bytes, a failure of the exchange, the reader's status negated). When the wipe
 *         fails the new code is not sent.
 * @time Two exchanges.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note Each write is verified as IC_Write() verifies: a byte not reported back is a difference.
 */
IcResult ZELMAR_CALL IC_ChangePass_102(ReaderHandle handle, const unsigned char* code);

/**
 * @brief IC_ChangePass_102() with the new code as 4 hex characters; the text is converted
 * (and upper-cased in place) only once the wipe held.
 *
 * @param handle An open reader.
 * @param[in,out] hex Four characters.
 * @retval IC_ERR_PARAM A null @p hex.
 * @return Otherwise as IC_ChangePass_102().
 * @time Two exchanges.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ChangePass_102hex(ReaderHandle handle, char* hex);

/**
 * @brief Presents the AZ code of @p zone (6 bytes for zone 1, 4 for zone 2).
 *
 * @param handle An open reader.
 * @param zone 1 or 2, low 16 bits.
 * @param code The zone's code bytes.
 * @retval 0 The card took the code.
 * @retval IC_ERR_PARAM A zone other than 1 or 2, or a null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckAZPass_102(ReaderHandle handle, int zone, const unsigned char* code);

/**
 * @brief IC_CheckAZPass_102() with the code as hex text (12 or 8 characters, upper-cased in
 * place); the zone is checked before the text is touched.
 *
 * @param handle An open reader.
 * @param zone 1 or 2, low 16 bits.
 * @param[in,out] hex Twelve (zone 1) or eight (zone 2) characters.
 * @retval IC_ERR_PARAM A zone other than 1 or 2, or a null @p hex.
 * @return Otherwise as IC_CheckAZPass_102().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckAZPass_102hex(ReaderHandle handle, int zone, char* hex);

/**
 * @brief Changes the AZ code of @p zone: wipes it to 0xFF, then writes @p code, each verified.
 *
 * @param handle An open reader.
 * @param zone 1 or 2, low 16 bits.
 * @param code The zone's new code bytes (6 or 4).
 * @retval 0 The new code is written and read back.
 * @retval IC_ERR_PARAM A zone other than 1 or 2, or a null @p code.
 * @return Otherwise as IC_ChangePass_102().
 * @time Two exchanges.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ChangeAZPass_102(ReaderHandle handle, int zone, const unsigned char* code);

/**
 * @brief IC_ChangeAZPass_102() with the new code as hex text, converted only once the wipe
 * held.
 *
 * @param handle An open reader.
 * @param zone 1 or 2, low 16 bits.
 * @param[in,out] hex Twelve (zone 1) or eight (zone 2) characters.
 * @retval IC_ERR_PARAM A zone other than 1 or 2, or a null @p hex.
 * @return Otherwise as IC_ChangeAZPass_102().
 * @time Two exchanges.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ChangeAZPass_102hex(ReaderHandle handle, int zone, char* hex);

/**
 * @brief Erases @p length bytes of the 102 card from @p address: a verified IC_Write() of
 * 0xFF bytes.
 *
 * @param handle An open reader.
 * @param address The first byte, low 16 bits: even.
 * @param length The number of bytes, low 16 bits: even, 2 to 178.
 * @retval 0 The bytes read back as 0xFF.
 * @retval IC_ERR_PARAM An odd address, an odd length, a length of 0 or below or above 178.
 * @return Otherwise the result of IC_Write().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_Erase_102(ReaderHandle handle, int address, int length);

/**
 * @brief Blows the 102 card's fuse ('F' at 0x00C2): personalisation ends for good.
 *
 * @param handle An open reader.
 * @retval 0 The reader accepted the command.
 * @return Otherwise a failure of the exchange, or the reader's acceptance byte negated.
 * @time One exchange, up to the acceptance.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_Fuse_102(ReaderHandle handle);
/** @} */

/**
 * @defgroup zelmar_1604 The 1604 card
 * @ingroup zelmar32
 * @brief Nine 2-byte codes chosen by a selector, the error counters behind six of them, and
 * the fuse.
 *
 * Selectors and the addresses they name: codes 0 (10), 1 (21), 2 (1222), 3 (1483),
 * 4 (1744), 11 (24), 12 (1224), 13 (1485), 14 (1746); counters 0 (12), 1 (23), 11 (26),
 * 12 (1226), 13 (1487), 14 (1748). A zone's code (1 to 4, 11 to 14) is taken only after the
 * card's own code (selector 0). Hex forms take 4 characters and upper-case them in place.
 * @{
 */

/**
 * @brief Presents the 2-byte code of @p selector.
 *
 * @param handle An open reader.
 * @param selector 0 to 4 or 11 to 14, low 16 bits.
 * @param code The two code bytes.
 * @retval 0 The card took the code.
 * @retval IC_ERR_PARAM A selector outside the table, or a null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_1604(ReaderHandle handle, int selector,
                                       const unsigned char* code);

/**
 * @brief Changes the code of @p selector: a 2-byte 'W' write at its address, confirmed by the
 * reader's status alone.
 *
 * @param handle An open reader.
 * @param selector 0 to 4 or 11 to 14, low 16 bits.
 * @param code The two bytes of the new code.
 * @retval 0 The reader reports the write done.
 * @retval IC_ERR_PARAM A selector outside the table, or a null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note Not compared with a read-back, since readers need not echo a code: check the new code
 *       with IC_CheckPass_1604() before relying on it.
 */
IcResult ZELMAR_CALL IC_ChangePass_1604(ReaderHandle handle, int selector,
                                        const unsigned char* code);

/**
 * @brief IC_CheckPass_1604() with the code as 4 hex characters. The text is upper-cased in
 * place before the selector is checked.
 *
 * @param handle An open reader.
 * @param selector 0 to 4 or 11 to 14, low 16 bits.
 * @param[in,out] hex Four characters.
 * @retval IC_ERR_PARAM A selector outside the table, or a null @p hex.
 * @return Otherwise as IC_CheckPass_1604().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_1604hex(ReaderHandle handle, int selector, char* hex);

/**
 * @brief IC_ChangePass_1604() with the new code as 4 hex characters, upper-cased in place
 * before the selector is checked.
 *
 * @param handle An open reader.
 * @param selector 0 to 4 or 11 to 14, low 16 bits.
 * @param[in,out] hex Four characters.
 * @retval IC_ERR_PARAM A selector outside the table, or a null @p hex.
 * @return Otherwise as IC_ChangePass_1604().
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ChangePass_1604hex(ReaderHandle handle, int selector, char* hex);

/**
 * @brief The attempts left of the code of @p selector: the set bits of its counter byte.
 *
 * @param handle An open reader.
 * @param selector 0, 1 or 11 to 14, low 16 bits (2 to 4 have no counter).
 * @return 0 to 8 (0: locked); ::IC_ERR_PARAM for a selector without a counter; or a failure of
 *         the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ReadCount_1604(ReaderHandle handle, int selector);

/**
 * @brief Blows the 1604 card's fuse ('F' at 0x07F4): personalisation ends for good.
 *
 * @param handle An open reader.
 * @retval 0 The reader accepted the command.
 * @return Otherwise a failure of the exchange, or the reader's acceptance byte negated.
 * @time One exchange, up to the acceptance.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_Fuse_1604(ReaderHandle handle);
/** @} */

/**
 * @defgroup zelmar_4406 The 4406 counter card
 * @ingroup zelmar32
 * @brief A value held in five counter stages (at 8), that can only go down; its password,
 * count byte and fuse.
 *
 * Stage k holds up to eight units of weight 4096, 512, 64, 8 and 1: the value is at most
 * 37448. A stage's bits can only be cleared, except that a stage may be refilled when the one
 * above it lends a unit. Values travel as 16-bit patterns: a result outside −255 to −1, read
 * as unsigned 16 bits, is the value.
 * @{
 */

/**
 * @brief Reads the card's value: the five counter bytes, each stage's set bits times its
 * weight.
 *
 * @param handle An open reader.
 * @return The value, 0 to 37448, as a 16-bit pattern (values from 32768 come out negative,
 *         never in −255 to −1: take the result as unsigned 16 bits); ::IC_ERR_LENGTH for a
 *         reply of other than five bytes; or a failure of the exchange, or the reader's status
 *         negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note A reply of other than five bytes is ::IC_ERR_LENGTH, never a value.
 */
IcResult ZELMAR_CALL IC_RValue(ReaderHandle handle);

/**
 * @brief Deducts @p amount from the card's value, writing only a counter pattern the card
 * accepts, worth exactly the old value less @p amount.
 *
 * Reads the five counter bytes (exactly five), computes the new pattern (regrouping full lower
 * stages when a plain borrow would run past the top stage), and writes it with a verified
 * IC_Write(). When that write does not end in a clean success (a time-out or garbled reply, a
 * refusal, a short or differing read-back), the write may still have reached the card: the
 * counter is read once more, and the card holding exactly the new pattern makes the deduction
 * done. Nothing is ever written twice.
 *
 * @param handle An open reader.
 * @param amount The units to deduct, low 16 bits: 0 to 32767.
 * @retval 0 The card holds the old value less @p amount.
 * @retval IC_ERR_PARAM A negative amount; nothing is sent.
 * @retval IC_ERR_FAIL An amount above the value, or no pattern of the new value the card
 *         accepts; nothing is written.
 * @retval IC_ERR_LENGTH The counter read held other than five bytes; nothing is written.
 * @return Otherwise the failure of the counter read (nothing written), or of the write when
 *         the card does not hold the new pattern after it: the deduction did not happen, or
 *         could not be read back. Read the value with IC_RValue() before trying again.
 * @time Three exchanges (read, write, read back).
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note The classic library reported a failed write as a failed deduction even when the card
 *       took it, so a retry deducted twice; here the card's state settles the outcome.
 */
IcResult ZELMAR_CALL IC_DEValue(ReaderHandle handle, int amount);

/**
 * @brief Presents the 4406 card's 3-byte password ('S' at 0x0A).
 *
 * @param handle An open reader.
 * @param code The three password bytes.
 * @retval 0 The card took the password.
 * @retval IC_ERR_PARAM A null @p code.
 * @return Otherwise a failure of the exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_CheckPass_4406(ReaderHandle handle, const unsigned char* code);

/**
 * @brief The card's count byte (at 9): its set bits.
 *
 * @param handle An open reader.
 * @return 0 to 8; ::IC_ERR_LENGTH for a reply of other than one byte; or a failure of the
 *         exchange, or the reader's status negated.
 * @time One exchange.
 * @threads Takes turns, whole, with other calls on the same handle.
 */
IcResult ZELMAR_CALL IC_ReadCount_4406(ReaderHandle handle);

/**
 * @brief Blows the fuse (clears bit 0 of the top stage) and leaves @p value on the card.
 *
 * Reads the counter, refuses a figure the fused card cannot hold before touching the fuse bit
 * (a blown fuse cannot be restored), writes the top stage with its bit 0 cleared, reads the
 * value and deducts down to @p value as IC_DEValue() does, read-back included.
 *
 * @param handle An open reader.
 * @param value The value to leave, low 16 bits, unsigned (as IC_RValue() gives values): 0 to
 *        33352, and no more than the card holds with its fuse bit cleared.
 * @retval 0 The fuse is blown and the card holds @p value.
 * @retval IC_ERR_PARAM A figure above 33352 (nothing sent), or above what the fused card can
 *         hold (after the counter read; nothing written).
 * @return Otherwise the failure of a step; when it comes after the fuse write, the fuse is
 *         blown: read the value with IC_RValue().
 * @time Six exchanges (read, fuse write, read value, and the deduction's three).
 * @threads Takes turns, whole, with other calls on the same handle.
 * @note The figure is taken as unsigned 16 bits, like IC_RValue()'s result, and a figure the
 *       fused card cannot hold is refused before the fuse is touched.
 */
IcResult ZELMAR_CALL IC_Fuse_4406(ReaderHandle handle, int value);
/** @} */

/**
 * @defgroup zelmar_des DES
 * @ingroup zelmar32
 * @brief DES (FIPS 46) in ECB mode under an 8-byte key; no reader involved.
 *
 * The key's parity bits are ignored. The key schedule lives on the caller's stack and is
 * cleared, so calls on any threads at the same time are safe.
 * @{
 */

/**
 * @brief Encrypts @p length bytes of @p input into @p output, 8-byte block by block.
 *
 * @param key The 8-byte key.
 * @param input The plain text.
 * @param length The number of bytes, low 16 bits, unsigned: a multiple of 8 up to 65528.
 * @param[out] output Room for @p length bytes; may be @p input itself.
 * @retval 0 @p output holds the cipher text (nothing touched for a length of 0).
 * @retval IC_ERR_PARAM A length that is no multiple of 8, or a null key, input or output with
 *         a length other than 0; @p output is unchanged.
 * @time No exchange; on a current x86-64 processor about 80 ns for one block with its key
 * schedule, 3 ns a byte (300 MB/s) from 1 KiB on.
 * @threads May run on any thread at any time.
 * @note The classic library wrote through null pointers; here they are ::IC_ERR_PARAM.
 */
IcResult ZELMAR_CALL IC_Encrypt(const unsigned char* key, const unsigned char* input, int length,
                                unsigned char* output);

/**
 * @brief Decrypts @p length bytes of @p input into @p output, 8-byte block by block.
 *
 * @param key The 8-byte key.
 * @param input The cipher text.
 * @param length The number of bytes, low 16 bits, unsigned: a multiple of 8 up to 65528.
 * @param[out] output Room for @p length bytes; may be @p input itself.
 * @retval 0 @p output holds the plain text (nothing touched for a length of 0).
 * @retval IC_ERR_PARAM A length that is no multiple of 8, or a null key, input or output with
 *         a length other than 0; @p output is unchanged.
 * @time No exchange; as IC_Encrypt().
 * @threads May run on any thread at any time.
 * @note Null pointers are ::IC_ERR_PARAM, as for IC_Encrypt().
 */
IcResult ZELMAR_CALL IC_Decrypt(const unsigned char* key, const unsigned char* input, int length,
                                unsigned char* output);
/** @} */

/**
 * @defgroup zelmar_misc Other
 * @ingroup zelmar32
 * @brief The one export that is not about a reader.
 * @{
 */

/**
 * @brief Adds one to the low 16 bits of @p value, wrapping from 32767 to −32768.
 *
 * @param value The number, low 16 bits.
 * @return The low 16 bits of @p value + 1, as a signed 16-bit value.
 * @time No exchange.
 * @threads May run on any thread at any time.
 */
short ZELMAR_CALL add_s(int value);
/** @} */

#ifdef __cplusplus
}
#endif

/** @} */
#endif /* ZELMAR32_H */
