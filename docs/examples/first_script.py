import sys

import zelmar32

device = sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyUSB0"  # or "COM3", or 2 as IC_InitComm takes it
with zelmar32.Reader(device) as reader:
    card = reader.select("sle4442")
    card.present_code(bytes.fromhex("FFFFFF"))  # a wrong one raises WrongCode, attempts_left 2
    reader.write(32, b"hello")
    print(reader.read(32, 5).decode())
