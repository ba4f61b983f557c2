"""load: the model's facts, and every bad file refused with the command's message."""

import hashlib
import json
import os
import struct

import pytest

import result_classifier
from conftest import COMPANION, run, write_documents


def test_facts(workdir, model):
    header_length = struct.unpack_from("<Q", (workdir / "model.trcmodel").read_bytes(), 8)[0]
    header = json.loads((workdir / "model.trcmodel").read_bytes()[16 : 16 + header_length])
    corpus = (workdir / "data" / "pair_output_1.csv").read_bytes()
    assert model.kind == "lsi"
    assert model.vocabulary_size == header["terms"] > 0
    assert model.components == header["components"] == 5
    assert model.documents == header["documents"] == 406
    assert model.training_file == "data/pair_output_1.csv"
    assert model.training_file_sha256 == hashlib.sha256(corpus).hexdigest()
    assert model.lambda_ is None
    assert model.labels["count"] == 406
    assert list(model.parameters) == json.loads((workdir / "data" / "clf.weights").read_text())
    with pytest.raises(AttributeError):
        model.components = 3
    assert "kind='lsi'" in repr(model)


def resealed(data):
    """data with its checksum made right again, so that the part behind it is checked."""
    return data[:-32] + hashlib.sha256(data[:-32]).digest()


def header_span(data):
    (length,) = struct.unpack_from("<Q", data, 8)
    return 16, 16 + length


def damage_header(data):
    start, end = header_span(data)
    return resealed(data[:start] + b"[" + data[start + 1 : end] + data[end:])


def damage_array(data):
    start, end = header_span(data)
    offset = json.loads(data[start:end])["arrays"]["basis"]["offset"]
    return resealed(data[:offset] + struct.pack("<d", float("nan")) + data[offset + 8 :])


def damage_vocabulary(data):
    start, end = header_span(data)
    v = json.loads(data[start:end])["vocabulary"]
    body = data[v["offset"] : v["offset"] + v["bytes"]]
    first = body.split(b"\n")[0]
    twice = body.replace(body.split(b"\n")[1], first, 1)  # only when of one length
    if len(twice) != len(body):
        pytest.skip("the first two terms differ in length")
    return resealed(data[: v["offset"]] + twice + data[v["offset"] + v["bytes"] :])


DAMAGE = {
    "magic": (lambda d: b"XRCMODEL" + d[8:], "does not start with"),
    "magic, resealed": (lambda d: resealed(b"TRCM0DEL" + d[8:]), "does not start with"),
    "header length": (lambda d: resealed(d[:8] + struct.pack("<Q", 1 << 40) + d[16:]), "runs past the end"),
    "header byte": (lambda d: d[:20] + bytes([d[20] ^ 1]) + d[21:], "checksum does not match"),
    "header, resealed": (damage_header, "not a JSON object"),
    "array byte": (lambda d: d[:-100] + bytes([d[-100] ^ 0x40]) + d[-99:], "checksum does not match"),
    "array, resealed": (damage_array, "non-finite"),
    "vocabulary, resealed": (damage_vocabulary, "vocabulary"),
    "checksum": (lambda d: d[:-1] + bytes([d[-1] ^ 1]), "checksum does not match"),
    "truncated": (lambda d: d[: len(d) // 2], "checksum does not match"),
    "truncated to nothing": (lambda d: b"", "does not start with"),
}


@pytest.mark.parametrize("damage,expect", DAMAGE.values(), ids=DAMAGE.keys())
def test_damaged_file_refused_with_the_commands_message(workdir, model_path, tmp_path, damage, expect):
    path = tmp_path / "damaged.trcmodel"
    path.write_bytes(damage(open(model_path, "rb").read()))
    with pytest.raises(result_classifier.DataError) as raised:
        result_classifier.load(str(path))
    assert isinstance(raised.value, ValueError) and isinstance(raised.value, result_classifier.Error)
    message = str(raised.value)
    assert message.startswith(str(path) + ": ") and expect in message
    documents = tmp_path / "documents.csv"
    write_documents(documents, [b"library"])
    command = run([COMPANION, "score", "--model", str(path), str(documents)])
    assert command.returncode == 2
    assert command.stderr.decode() == f"result_classifier: {message}\n"


@pytest.mark.parametrize("kind", ["missing", "directory", "unreadable"])
def test_unreadable_path_raises_file_error(tmp_path, kind):
    path = tmp_path / "model.trcmodel"
    if kind == "directory":
        path.mkdir()
    elif kind == "unreadable":
        if os.geteuid() == 0:
            pytest.skip("root reads every file")
        path.write_bytes(b"TRCMODEL")
        path.chmod(0)
    with pytest.raises(result_classifier.FileError) as raised:
        result_classifier.load(str(path))
    assert isinstance(raised.value, OSError)
    documents = tmp_path / "documents.csv"
    write_documents(documents, [b"library"])
    command = run([COMPANION, "score", "--model", str(path), str(documents)])
    assert command.stderr.decode() == f"result_classifier: {raised.value}\n"


def test_load_takes_a_path_like(model_path):
    import pathlib

    assert result_classifier.load(pathlib.Path(model_path)).kind == "lsi"
