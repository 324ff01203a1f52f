"""Checked by mypy, not run: select() and as_card() give a type checker the card's own class,
so its calls need no isinstance() first."""
import zelmar32


def counter_value(reader: zelmar32.Reader) -> int:
    card: zelmar32.Card4406 = reader.select("4406")
    card.deduct(1)
    return card.value()


def codes(reader: zelmar32.Reader) -> None:
    sle4442: zelmar32.Sle4442 = reader.select(zelmar32.Card.SLE4442)
    sle4442.present_code(b"\xff\xff\xff", spend_last_attempt=False)
    sle4428: zelmar32.Sle4428 = reader.as_card(2)
    sle4428.change_code(b"\xff\xff")
    c102: zelmar32.Card102 = reader.select("102")
    c102.blow_fuse()
    c1604: zelmar32.Card1604 = reader.as_card(zelmar32.Card.C1604)
    c1604.attempts_left(11)
    memory: zelmar32.MemoryCard = reader.select("flash264")
    family: zelmar32.CardFamily = reader.select(input())  # a name known only when it runs
    print(memory, family)
