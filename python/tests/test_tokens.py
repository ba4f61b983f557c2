"""tokens: the words training counts, and the words a model counts."""

import pytest

import result_classifier

CASES = [
    ("stop words, punctuation, digits", "The Quick-brown fox's 2nd DEN", ["quick", "brown", "fox", "s", "nd", "den"]),
    ("greek capitals, no final sigma", "ΣΟΦΙΑ σοφός", ["σοφια", "σοφός"]),
    ("cyrillic", "Москва МОСКВА", ["москва", "москва"]),
    ("ideographs are one word", "日本語。文", ["日本語", "文"]),
    ("devanagari vowel signs and virama split words", "हिन्दी", ["ह", "न", "द"]),
    ("arabic harakat split words", "مَكْتَبَةٌ", ["م", "ك", "ت", "ب", "ة"]),
    ("emoji split words", "x📚y👩‍💻z", ["x", "y", "z"]),
    ("dotted capital I, then a stop word", "İSTANBUL İT", ["istanbul"]),
    ("NUL inside a str", "ab\x00cd", ["ab", "cd"]),
    ("invalid UTF-8 bytes separate words", b"lib\xffrary ga\xc3mes ab\xe2\x82cd", ["lib", "rary", "ga", "mes", "ab", "cd"]),
    ("surrogateescape stands for the bytes", b"lib\xffrary".decode("utf-8", "surrogateescape"), ["lib", "rary"]),
    ("empty", "", []),
    ("bytes of valid UTF-8", "Straße".encode(), ["straße"]),
]


@pytest.mark.parametrize("text,want", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_tokens(text, want):
    assert result_classifier.tokens(text) == want


def test_model_tokens_are_the_words_it_counts(model):
    text = "A library of zzqxv games for the desktop; ΣΟΦΙΑ zzqxv"
    words = result_classifier.tokens(text)
    assert "zzqxv" in words
    assert model.tokens(text) == [w for w in words if w not in ("zzqxv",)]


def test_tokens_refuses_what_is_not_text():
    with pytest.raises(TypeError, match="the text is int"):
        result_classifier.tokens(3)
