#!/usr/bin/env python3
"""Checks score_with_model.py against the command on the example corpus.

Usage: score_with_model_test.py TRAINER COMPANION. Trains on
examples/data/pair_output_1.csv in a scratch directory, exports the model and
compares the script's scores with `result_classifier score --model`; then
feeds the script bad input. Exits 77 (skipped) where numpy is missing.
"""
import hashlib
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "score_with_model.py")
TRAINER, COMPANION = None, None


def csv_file(texts):
    rows = ["id,a,b,text,label"] + [f'{i},x,y,"{t}",0' for i, t in enumerate(texts)]
    return ("\n".join(rows) + "\n").encode("utf-8")


class ScoreWithModelTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="score_with_model_test.")
        os.mkdir(os.path.join(cls.dir, "data"))
        shutil.copy(os.path.join(HERE, "data", "pair_output_1.csv"), os.path.join(cls.dir, "data"))
        subprocess.run([TRAINER], cwd=cls.dir, check=True, stdout=subprocess.DEVNULL)
        subprocess.run([COMPANION, "export", "model.trcmodel"], cwd=cls.dir, check=True)
        with open(os.path.join(cls.dir, "model.trcmodel"), "rb") as f:
            cls.model = f.read()

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(cls.dir)

    def path(self, name, content=None):
        path = os.path.join(self.dir, name)
        if content is not None:
            with open(path, "wb") as f:
                f.write(content)
        return path

    def script(self, model, documents):
        return subprocess.run([sys.executable, SCRIPT, model, documents], capture_output=True,
                              text=True)

    def both(self, documents):
        """The command's and the script's scores of one file, as floats."""
        command = subprocess.run([COMPANION, "score", "--model", "model.trcmodel", documents],
                                 cwd=self.dir, capture_output=True, text=True, check=True)
        ours = [float(row.rsplit(",", 1)[1]) for row in command.stdout.splitlines()[1:]]
        script = self.script(self.path("model.trcmodel"), documents)
        self.assertEqual(script.returncode, 0, script.stderr)
        return ours, [float(line) for line in script.stdout.splitlines()]

    def test_scores_equal_the_commands_to_the_bit(self):
        ours, theirs = self.both(self.path("data/pair_output_1.csv"))
        self.assertEqual(len(ours), 400)
        self.assertEqual(ours, theirs)

    def test_words_are_the_commands_except_where_documented(self):
        # (text, equal): "library" is a strong word of the example model.
        cases = [
            ("a shared library for parsing", True),
            ("A SHARED LIBRARY", True),
            ("library\u0301 tools", True),  # a combining mark separates in both
            ("नमस्ते library ĉu ǅemal", True),
            ("LİBRARY", False),  # İ: i here, i and a combining dot in the script
            ("library² library²", False),  # ² ends the word here, not in the script
        ]
        ours, theirs = self.both(self.path("cases.csv", csv_file([t for t, _ in cases])))
        for (text, equal), a, b in zip(cases, ours, theirs):
            with self.subTest(text=text):
                self.assertEqual(a == b, equal, (a, b))

    def test_bad_input_ends_with_one_line_and_status_2(self):
        good = csv_file(["a shared library"])
        # A valid checksum over a header that gives θ one value too many.
        body = re.sub(rb'("theta":\{"offset":\d+,"count":)6}', rb"\g<1>7}", self.model[:-32])
        self.assertNotEqual(body, self.model[:-32])
        resigned = body + hashlib.sha256(body).digest()
        flipped = bytearray(self.model)
        flipped[len(flipped) // 2] ^= 1
        cases = [  # (name, model, documents, words of the message)
            ("latin-1", self.model, good + "9,x,y,café,0\n".encode("latin-1"),
             "line 3: byte 0xE9 is not UTF-8"),
            ("utf-16", self.model, good.decode().encode("utf-16"), "is not UTF-8"),
            ("three fields", self.model, b"id,a,b\n1,x,y\n", "record has 3 fields"),
            ("short record later", self.model, good + b"\n7,x\n",
             "line 4: the record has 2 fields"),
            ("truncated model", self.model[:-100], good, "checksum does not match"),
            ("flipped bit", bytes(flipped), good, "checksum does not match"),
            ("not a model", good, good, "not a result_classifier model file"),
            ("bad count", resigned, good, "damaged model file"),
        ]
        for name, model, documents, words in cases:
            with self.subTest(name):
                result = self.script(self.path("bad.trcmodel", model),
                                     self.path("bad.csv", documents))
                self.assertEqual(result.returncode, 2)
                self.assertEqual(result.stdout, "")
                self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
                self.assertIn(words, result.stderr)
                self.assertTrue(result.stderr.startswith("score_with_model.py: "), result.stderr)


if __name__ == "__main__":
    try:
        import numpy  # noqa: F401
    except ImportError:
        print("skipped: this Python has no numpy (Debian: python3-numpy)")
        sys.exit(77)
    if len(sys.argv) != 3:
        sys.exit("usage: score_with_model_test.py TRAINER COMPANION")
    TRAINER, COMPANION = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    unittest.main(argv=sys.argv[:1])
