"""Model.score against `result_classifier score --model`, to the bit."""

import struct
import sys
import threading
import time

import numpy as np
import pytest

import result_classifier
from conftest import COMPANION, MULTILINGUAL, run, write_documents

# Texts as bytes, as a CSV field carries them to the command.
TEXTS = {
    "ascii": b"A fast C++ library for parsing XML documents, with Python bindings",
    "ascii with quotes and commas": b'the "games" library, a strategy game, "quoted"',
    "greek": "Βιβλιοθήκη ΣΟΦΙΑ ανάλυση games".encode(),
    "cyrillic": "ТЕКСТА обработки библиотека".encode(),
    "cjk": "中文文本处理库 日本語 library".encode(),
    "devanagari": "हिन्दी पाठ संसाधन".encode(),
    "arabic with combining marks": "مَكْتَبَةٌ لِمُعَالَجَةِ النُّصُوصِ".encode(),
    "emoji between words": "library📚games 🎉 development 👩‍💻 files".encode(),
    "dotted capital I and sharp s": "İSTANBUL STRASSE Straße NAÏVE".encode(),
    "invalid utf-8": b"lib\xffrary ga\xc3mes \xe2\x82development \xed\xa0\x80files \xc0\xafgame",
    "controls": b"library\x07games\x1btools",
    "line breaks": b"library\r\ngames\nfor the\tdesktop",
    "empty": b"",
    "no counted word": b"the of and 1234 !!!",
    "long": b" ".join([b"library development files games server"] * 2000),
}


def bits(x):
    return struct.pack("<d", float(x))


def command_scores(workdir, model_path, texts):
    documents = workdir / "documents.csv"
    write_documents(documents, texts)
    result = run([COMPANION, "score", "--model", model_path, str(documents)])
    assert result.returncode == 0, result.stderr
    lines = result.stdout.decode().splitlines()
    assert lines[0] == "line,package,score"
    return [float(line.rsplit(",", 1)[1]) for line in lines[1:]]


def test_scores_equal_the_command_bit_for_bit(workdir, model_path, model):
    names = list(TEXTS)
    texts = [TEXTS[name] for name in names]
    want = command_scores(workdir, model_path, texts)
    got = model.score(texts)
    assert got.dtype == np.float64 and got.shape == (len(texts),)
    mismatches = [(n, g, w) for n, g, w in zip(names, got, want) if bits(g) != bits(w)]
    assert not mismatches
    # The texts reach the model's weights: they do not all score the bias.
    assert len({bits(s) for s in got}) > len(texts) // 2


def test_a_nul_byte_separates_words_as_a_space_does(model):
    # The command refuses input with NUL bytes (it is likely UTF-16); the
    # module takes the text as it is, and a NUL is no letter.
    got = model.score([b"library\x00games\x00tools", b"library games tools"])
    assert bits(got[0]) == bits(got[1])


def test_str_scores_as_its_utf8_bytes(model):
    # Every width of str the interpreter keeps (ASCII, Latin-1, 2 and 4 bytes a
    # character); surrogateescape gives back the bytes that were not UTF-8.
    as_bytes = list(TEXTS.values()) + [t.encode() for t in ("café naïve", "x📚y library", "Ω")]
    as_str = [t.decode("utf-8", "surrogateescape") for t in as_bytes]
    as_str += ["library\udcff", "café\udcc3", "Ω\udc80games", "📚\udcfflibrary"]
    as_bytes += [b"library\xff", "café".encode() + b"\xc3", "Ω".encode() + b"\x80games",
                 "📚".encode() + b"\xfflibrary"]
    assert [bits(s) for s in model.score(as_str)] == [bits(s) for s in model.score(as_bytes)]
    assert [model.tokens(t) for t in as_str] == [model.tokens(t) for t in as_bytes]


@pytest.mark.parametrize(
    "wrap",
    [tuple, lambda t: (x for x in t), lambda t: np.array(t, dtype=object),
     lambda t: np.array([x.decode() for x in t]), lambda t: [bytearray(x) for x in t],
     lambda t: [memoryview(x) for x in t]],
    ids=["tuple", "generator", "object array", "unicode array", "bytearray", "memoryview"],
)
def test_any_sequence_of_texts(model, wrap):
    texts = [text.encode() for text in MULTILINGUAL]
    assert [bits(s) for s in model.score(wrap(texts))] == [bits(s) for s in model.score(texts)]


def test_score_refuses_what_is_not_a_sequence_of_texts(model):
    assert model.score([]).shape == (0,)
    with pytest.raises(TypeError, match="one text"):
        model.score("a single text")
    with pytest.raises(TypeError, match="text 1 is NoneType"):
        model.score(["library", None])
    with pytest.raises(TypeError, match="sequence of texts"):
        model.score(42)
    for lone in ["\ud800", "Ω\udc7f", "📚\udfff"]:  # no byte stands for them
        with pytest.raises(UnicodeEncodeError):
            model.score(["library"] * 5000 + [lone])
        with pytest.raises(UnicodeEncodeError):
            model.tokens(lone)


def test_threads_scoring_one_model_at_once(model):
    texts = [TEXTS[name] for name in TEXTS] * 50
    want = [bits(s) for s in model.score(texts)]
    results = [None] * 4

    def work(i):
        results[i] = [bits(s) for s in model.score(texts)]

    threads = [threading.Thread(target=work, args=(i,)) for i in range(len(results))]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(r == want for r in results)


def test_blocks_of_texts_score_as_each_text_alone(model):
    """A batch longer than a block (4,096 texts) of str that are not ASCII (each
    turned into UTF-8 in the block's buffer) scores as each text alone."""
    words = ["Βιβλιοθήκη", "library", "ТЕКСТА", "games", "中文文本处理库", "café", "development"]
    texts = [f"{words[i % 7]} {words[i // 7 % 7]} {'é' * (i % 5)}" for i in range(4096 * 2 + 50)]
    alone = [bits(model.score([t])[0]) for t in texts[4090:4110] + texts[-20:]]
    batch = model.score(texts)
    assert [bits(s) for s in list(batch[4090:4110]) + list(batch[-20:])] == alone
    assert len(set(alone)) > 5


def test_score_lets_other_threads_run(model):
    """While a score runs, another thread runs Python code: the interpreter's
    lock is released. The switch interval is made so long that the thread
    cannot take the lock from the scoring thread otherwise."""
    texts = [TEXTS[name] for name in TEXTS if name != "long"] * 2000
    ticks = [0]
    stop = threading.Event()

    def tick():
        while not stop.is_set():
            ticks[0] += 1
            time.sleep(0.0001)  # lets the lock go between ticks

    interval = sys.getswitchinterval()
    worker = threading.Thread(target=tick)
    worker.start()
    sys.setswitchinterval(100)
    try:
        progressed = False
        for _ in range(50):
            before = ticks[0]
            model.score(texts)
            if ticks[0] > before:
                progressed = True
                break
    finally:
        sys.setswitchinterval(interval)
        stop.set()
        worker.join()
    assert progressed
