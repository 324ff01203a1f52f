"""DES against the project's known-answer table (NIST SP 800-20)."""
import csv
from collections import defaultdict
from pathlib import Path

import zelmar32

ANSWERS = Path(__file__).resolve().parents[2] / "tests" / "data" / "des-known-answers.csv"


def known_answers():
    lines = [line for line in ANSWERS.read_text().splitlines() if not line.startswith("#")]
    return [(bytes.fromhex(r["key"]), bytes.fromhex(r["plaintext"]), bytes.fromhex(r["ciphertext"]))
            for r in csv.DictReader(lines)]


def test_every_known_answer_both_ways_and_many_blocks_in_one_call():
    answers = known_answers()
    assert len(answers) > 100
    by_key = defaultdict(lambda: ([], []))
    for key, plain, cipher in answers:
        assert zelmar32.encrypt(key, plain) == cipher
        assert zelmar32.decrypt(key, cipher) == plain
        by_key[key][0].append(plain)
        by_key[key][1].append(cipher)
    for key, (plains, ciphers) in by_key.items():
        if len(plains) > 1:
            assert zelmar32.encrypt(key, b"".join(plains)) == b"".join(ciphers)
    assert zelmar32.encrypt(answers[0][0], b"") == b""
