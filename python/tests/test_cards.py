"""Each family of calls against the software reader: the main paths, and the card's refusals
as the right exceptions."""
import json

import pytest

import zelmar32
from conftest import FF3


def test_reader_control_and_a_closed_reader(open_reader):
    reader = open_reader("eeprom8")
    assert reader.status() is True
    reader.power_down()
    assert reader.read(0, 4) == b"\xff" * 4  # the next command powers the card up
    reader.eject()
    assert reader.status() is False
    reader.close()
    reader.close()
    with pytest.raises(ValueError, match="closed"):
        reader.read(0, 1)


def test_select_sends_the_card_type_and_gives_its_family(open_reader):
    reader = open_reader("4406", no_select=True)
    with pytest.raises(zelmar32.Refused, match="READER_WRONG_TYPE"):
        reader.read(0, 1)
    card = reader.select("4406")
    assert isinstance(card, zelmar32.Card4406)
    assert card.value() == 37448
    assert isinstance(reader.select(zelmar32.Card.C4406), zelmar32.Card4406)
    with pytest.raises(zelmar32.Refused, match="READER_WRONG_TYPE"):
        reader.select(zelmar32.Card.SLE4442).attempts_left()


def test_sle4442_codes_memory_and_protection(open_reader):
    reader = open_reader("sle4442")
    card = reader.as_card("sle4442")
    with pytest.raises(zelmar32.WrongCode, match="READER_NEED_CODE"):
        reader.write(40, b"abc")
    with pytest.raises(zelmar32.WrongCode) as wrong:
        card.present_code(b"\x01\x02\x03")
    assert (wrong.value.name, wrong.value.code, wrong.value.attempts_left) == \
        ("READER_WRONG_CODE", -197, 2)
    assert str(wrong.value).endswith("one attempt is spent; 2 attempts left")
    card.present_code(FF3)
    assert card.attempts_left() == 3
    reader.write(40, b"abc")
    assert reader.read(38, 6) == b"\xff\xffabc\xff"
    assert reader.protect(4, b"\xff\xff") == b"\x01\x01"
    assert reader.read_protection(2, 6) == b"\x00\x00\x01\x01\x00\x00"
    with pytest.raises(zelmar32.WriteNotHeld, match="IC_ERR_WRITE"):
        reader.write(4, b"\x00")
    card.change_code(b"\x12\x34\x56")
    reader.power_down()
    with pytest.raises(zelmar32.WrongCode):
        card.present_code(FF3)
    card.present_code(b"\x12\x34\x56")


def test_sle4442_the_last_attempt_is_spent_only_when_asked_and_then_locks(open_reader):
    card = open_reader("sle4442").as_card("sle4442")
    left = []
    for _ in range(2):
        with pytest.raises(zelmar32.WrongCode) as wrong:
            card.present_code(b"\x00\x00\x00")
        left.append(wrong.value.attempts_left)
    assert left == [2, 1]
    with pytest.raises(zelmar32.LastAttempt, match="spend_last_attempt=True") as guarded:
        card.present_code(b"\x00\x00\x00")
    assert guarded.value.attempts_left == 1 and isinstance(guarded.value, zelmar32.WrongCode)
    assert card.attempts_left() == 1  # nothing was sent
    with pytest.raises(zelmar32.WrongCode) as wrong:
        card.present_code(b"\x00\x00\x00", spend_last_attempt=True)
    assert wrong.value.attempts_left == 0
    assert str(wrong.value).endswith("no attempts left: the card is locked")
    with pytest.raises(zelmar32.WrongCode) as locked:
        card.present_code(FF3, spend_last_attempt=True)
    assert locked.value.name == "CARD_LOCKED"


def test_sle4428_codes_and_data_with_flags(open_reader):
    reader = open_reader("sle4428")
    card = reader.as_card("sle4428")
    with pytest.raises(zelmar32.WrongCode) as wrong:
        card.present_code(b"\x00\x00")
    assert wrong.value.attempts_left == 7
    card.present_code(b"\xff\xff")
    assert card.attempts_left() == 8
    stored = reader.write_with_protection(100, b"\x11\x22")
    assert stored == b"\x11\x22"
    assert reader.read_with_protection(99, 4) == (b"\xff\x11\x22\xff", b"\x00\x01\x01\x00")
    card.change_code(b"\xab\xcd")
    reader.power_down()
    card.present_code(b"\xab\xcd")


def test_102_card_and_zone_codes_and_erase(open_reader):
    reader = open_reader("102")
    card = reader.as_card("102")
    with pytest.raises(zelmar32.WrongCode):
        card.present_code(b"\xff" * 6, zone=1)  # the card code comes first
    card.present_code(b"\xff\xff")
    card.present_code(b"\xff" * 6, zone=1)
    card.present_code(b"\xff" * 4, zone=2)
    with pytest.raises(zelmar32.WrongCode) as wrong:
        card.present_code(b"\x00\x00")
    assert wrong.value.attempts_left == 3
    card.present_code(b"\xff\xff")
    assert card.attempts_left() == 4
    card.change_code(b"\x00\x01\x02\x03", zone=2)
    card.present_code(b"\x00\x01\x02\x03", zone=2)
    reader.write(20, b"\x00" * 4)
    card.erase(20, 4)
    assert reader.read(20, 4) == b"\xff" * 4
    card.blow_fuse()


def test_1604_codes_by_selector(open_reader):
    reader = open_reader("1604")
    card = reader.as_card("1604")
    with pytest.raises(zelmar32.WrongCode) as wrong:
        card.present_code(b"\x00\x00", selector=0)
    assert wrong.value.attempts_left == 7
    card.present_code(b"\xff\xff")
    assert card.attempts_left(0) == 8
    with pytest.raises(zelmar32.WrongCode) as wrong:
        card.present_code(b"\x00\x00", selector=12)
    assert wrong.value.attempts_left == 7
    card.change_code(b"\x12\x34", selector=12)
    card.present_code(b"\x12\x34", selector=12)
    assert card.attempts_left(12) == 8
    with pytest.raises(zelmar32.WrongCode) as uncounted:
        card.present_code(b"\x00\x00", selector=3)
    assert uncounted.value.attempts_left is None  # selector 3 has no counter
    card.blow_fuse()


def test_4406_value_deduct_and_personalise(open_reader):
    card = open_reader("4406").as_card("4406")
    assert card.value() == 37448
    card.present_code(FF3)
    card.personalise(33000)
    assert card.value() == 33000
    card.deduct(250)
    assert card.value() == 32750
    card.deduct(0)
    card.deduct(32000)
    assert card.value() == 750
    with pytest.raises(zelmar32.Refused) as short:
        card.deduct(751)  # more than is left: nothing is written
    assert str(short.value) == ("Card4406.deduct: IC_DEValue: BALANCE (-1): the card holds 750, "
                                "less than 751; nothing was deducted")
    assert card.value() == 750
    with pytest.raises(zelmar32.BadArgument, match="IC_ERR_PARAM.*the card holds 750; a counter only goes down"):
        card.personalise(751)
    card.deduct(750)
    assert card.value() == 0


def test_memory_cards(open_reader):
    reader = open_reader("eeprom8")
    reader.write_page_aligned(5, bytes(range(20)))
    assert reader.read(5, 20) == bytes(range(20))
    reader.write_page_aligned(40, b"\x07" * 40, page_size=32)
    assert reader.read(40, 40) == b"\x07" * 40
    reader.write_int(100, -2)
    assert reader.read(100, 4) == b"\xfe\xff\xff\xff" and reader.read_int(100) == -2
    reader.write_float(104, 1.5)
    assert reader.read_float(104) == 1.5
    reader.erase(100, 8)
    assert reader.read(100, 8) == b"\xff" * 8
    with pytest.raises(zelmar32.BadArgument, match="READER_BAD_ADDRESS"):
        reader.read(2040, 16)


def test_flash_pages_run_on_into_the_next_page(open_reader):
    reader = open_reader("flash264", extra_args=["--pages", "4"])
    data = bytes(range(256)) * 2
    reader.write_pages(1, 200, data)
    assert reader.read_pages(1, 200, len(data)) == data
    assert reader.read_pages(2, 0, 64) == data[64:128]
    reader.write_pages(3, 0, b"\x5a" * 10, buffered=True)
    assert reader.read_pages(3, 0, 10) == b"\x5a" * 10


FAULTS = [  # fault switch, exception, name
    ({"nak": 9}, zelmar32.LineError, "IC_ERR_READ"),
    ({"busy": 4}, zelmar32.LineError, "IC_ERR_LENGTH"),
    ({"refuse": 1}, zelmar32.Refused, "READER_REFUSED"),
]


@pytest.mark.parametrize("faults, exception, name", FAULTS)
def test_line_faults_come_out_as_their_class(open_reader, faults, exception, name):
    reader = open_reader("eeprom8", faults=faults)
    with pytest.raises(exception) as failure:
        reader.read(0, 8)
    assert failure.value.name == name


def test_a_torn_write_is_a_write_not_held(open_reader):
    reader = open_reader("eeprom8", faults={"tear": 2})
    with pytest.raises(zelmar32.WriteNotHeld, match="READER_POWER_LOST"):
        reader.write(0, b"abcdef")
    assert reader.read(0, 6) == b"ab\xff\xff\xff\xff"


def test_the_fixture_saves_the_image_when_it_stops(tmp_path):
    from zelmar32.testing import software_reader
    image = tmp_path / "card.json"
    start = {"card": "eeprom8", "size": 256, "memory": [{"at": 0, "hex": "0102"}]}
    image.write_text(json.dumps(start))
    with software_reader("eeprom8", image=image) as path:
        with zelmar32.Reader(path) as reader:
            assert reader.read(0, 3) == b"\x01\x02\xff"
            reader.write(2, b"\x03")
    saved = json.loads(image.read_text())
    assert saved["memory"][0]["hex"].startswith("010203FF")
    with software_reader("eeprom8", image=start) as path:  # a dict image is for one run
        with zelmar32.Reader(path) as reader:
            assert reader.read(0, 3) == b"\x01\x02\xff"


def test_a_missing_reader_program_is_named(monkeypatch):
    from zelmar32.testing import ReaderNotStarted, software_reader
    monkeypatch.setenv("ZELMAR32_READER", "/nonexistent/zelmar-reader")
    monkeypatch.setenv("PATH", "/nonexistent")
    with pytest.raises(ReaderNotStarted, match="ZELMAR32_READER=/nonexistent/zelmar-reader"):
        with software_reader():
            pass
