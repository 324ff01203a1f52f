// A port: the line to one reader, whatever carries it (a serial device, a TCP connection to
// a serial server, the simulated line of the tests). Everything above the serial layer
// reaches the reader through this interface and a handle from the table in ports.h.
#pragma once

#include <chrono>
#include <cstdint>
#include <thread>

namespace zelmar::serial {

// What the reader's line needs. Backends without a physical line (TCP) take only the time
// limits; the line itself is set up where the reader is plugged in.
struct LineSettings {
  std::uint32_t baudRate;
  std::uint8_t dataBits;
  bool parity;  // false: none
  std::uint8_t stopBits;
  bool xonXoff;                // software flow control, either direction
  std::uint32_t queueBytes;    // input and output queue
  std::uint32_t readLimitMs;   // a read returns empty after this long
  std::uint32_t writeLimitMs;  // a write returns with fewer bytes after this long
};

// 9600 baud, 8N1, raw, no flow control, 1024-byte queues, 5000 ms each way.
inline constexpr LineSettings kReaderLine{9600, 8, false, 1, false, 1024, 5000, 5000};

// Whether the bytes of an exchange carry a code or a key: the trace masks them. An error
// counter read's reply carries the counter first and then the code (SLE4442, after a right
// code): its first data byte alone is not secret.
enum class Secrecy { kPlain, kSecret, kSecretPastFirstByte };

class Port {
 public:
  virtual ~Port() = default;

  // Applies `line` to a port just opened and discards anything queued either way. False
  // when the port's settings cannot be read or applied; the caller then closes it.
  virtual bool Prepare(const LineSettings& line) = 0;
  // Takes up to `count` bytes as soon as one is there, or none once the read limit has
  // run out. False when the read failed (the line is gone).
  virtual bool Read(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) = 0;
  // As Read, but returns empty once `limitMs` have run out instead of the line's read limit:
  // for a poll that must not hold the line. A backend that cannot shorten one read (Win32)
  // keeps its read limit.
  virtual bool ReadWithin(std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done,
                          std::uint32_t /*limitMs*/) {
    return Read(buffer, count, done);
  }
  // Hands bytes to the line; `done` is fewer than `count` when the write limit ran out.
  virtual bool Write(const std::uint8_t* buffer, std::uint32_t count, std::uint32_t& done) = 0;
  // Drops what has arrived and not been read; bytes still to come are kept.
  virtual void DiscardInput() = 0;
  // The next `count` bytes to arrive are one run that the caller reads, a byte per Read,
  // before it writes anything. A backend may then take them with fewer wake-ups. Every Read
  // still returns at most what it asked for and never after its read limit, and no byte is
  // held past the time the run's last byte could arrive at the line's speed. A write or a
  // discard ends the run. Backends without use for it ignore it.
  virtual void ExpectRun(std::uint32_t /*count*/) {}
  // A new exchange begins (a command frame or a status poll): whether its bytes, the
  // responses to it included, carry a code or a key. Only the trace has use for it.
  virtual void BeginExchange(Secrecy /*secrecy*/) {}
  // True when the platform closed the port. Called once, when the handle goes.
  virtual bool Close() = 0;
  // Milliseconds on the port's clock, since the library was loaded.
  virtual std::int32_t NowMs() = 0;
  // Lets `ms` milliseconds of the port's clock go by without holding the processor; the
  // caller looks at the clock again after it.
  virtual void PauseMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }

 protected:
  Port() = default;
  Port(const Port&) = delete;
  Port& operator=(const Port&) = delete;
};

}  // namespace zelmar::serial
