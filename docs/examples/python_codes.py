import sys

import zelmar32

device = sys.argv[1] if len(sys.argv) > 1 else "/dev/ttyUSB0"  # or "COM3", 2, "tcp://till-4:7000"
with zelmar32.Reader(device) as reader:
    card = reader.select("sle4442")  # sets the card type, powers the card up
    print(reader.read(0, 4).hex(" "))
    try:
        card.present_code(bytes.fromhex("123456"))  # not this card's code
    except zelmar32.WrongCode as error:
        print(error)
        print("attempts left:", error.attempts_left)
    card.present_code(bytes.fromhex("FFFFFF"))
    reader.write(32, b"hello")  # read back by the library: WriteNotHeld if it did not hold
    print(reader.read(32, 5).decode())
