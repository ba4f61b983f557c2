/*
 * Turns Python texts and paths into bytes for C++ code, and a list of words back into str objects.
 * GatherTexts runs first, under the interpreter's lock, and records a pointer, length and kind per
 * item. InUtf8Blocks and TextsAsUtf8 then work from those records alone, touching no Python
 * object. They report an unencodable text by its index, which RaiseEncodeError, again under the
 * lock, turns into Python's own exception.
 */
#include "python/texts.h"

#include <Python.h>

#include <algorithm>
#include <cstdint>

#include "base/unicode/utf8.h"
#include "python/errors.h"

namespace pymodule {
namespace {

// The text `item`; `keep` takes whatever must outlive it besides `item`.
Text TextOf(PyObject* item, std::vector<py::object>& keep, const std::string& what) {
  if (PyUnicode_Check(item)) {
    if (PyUnicode_READY(item) != 0) throw py::error_already_set();
    const auto length = static_cast<std::size_t>(PyUnicode_GET_LENGTH(item));
    // ASCII is already UTF-8, so it shares kind 0 with bytes and is read in place. Other one-byte
    // strs need converting: U+00E9 is stored as E9 but is C3 A9 in UTF-8.
    if (PyUnicode_IS_ASCII(item)) return {PyUnicode_DATA(item), length, 0};
    return {PyUnicode_DATA(item), length, static_cast<int>(PyUnicode_KIND(item))};
  }
  if (!PyBytes_Check(item)) {
    if (!PyByteArray_Check(item) && !PyMemoryView_Check(item)) {
      RaiseTypeError(what + " is " + Py_TYPE(item)->tp_name + ", not str or bytes");
    }
    PyObject* copy = PyBytes_FromObject(item);  // a mutable buffer is copied
    if (copy == nullptr) throw py::error_already_set();
    // `keep` takes over the only reference to the copy. When the vector grows it moves handles,
    // not the bytes, so the pointer returned below stays valid.
    keep.push_back(py::reinterpret_steal<py::object>(copy));
    item = copy;
  }
  return {PyBytes_AS_STRING(item), static_cast<std::size_t>(PyBytes_GET_SIZE(item)), 0};
}

// Appends the UTF-8 of the code points of `text` to `out`, as Python's
// str.encode("utf-8", "surrogateescape") does: U+DC80..U+DCFF stand for the
// bytes 0x80..0xFF. False on any other surrogate, which has no UTF-8.
bool AppendStrUtf8(const Text& text, std::string& out) {
  for (std::size_t i = 0; i < text.length; ++i) {
    const uint32_t c = text.kind == PyUnicode_1BYTE_KIND ? static_cast<const uint8_t*>(text.data)[i]
                       : text.kind == PyUnicode_2BYTE_KIND
                           ? static_cast<const uint16_t*>(text.data)[i]
                           : static_cast<const uint32_t*>(text.data)[i];
    if (c >= 0xD800 && c < 0xE000) {
      // `out` may already hold the start of the text here, so callers must drop it on false.
      if (c < 0xDC80 || c > 0xDCFF) return false;
      // U+DCE9 becomes the single byte 0xE9.
      out += static_cast<char>(c - 0xDC00);
    } else {
      unicode::AppendUtf8(out, c);
    }
  }
  return true;
}

// Raises the error Python gives for the str `item` that AppendStrUtf8 refused.
[[noreturn]] void RaiseEncodeErrorOf(PyObject* item) {
  // Encodes a second time only so that Python sets its exception, with the position and reason
  // filled in.
  PyObject* encoded = PyUnicode_AsEncodedString(item, "utf-8", "surrogateescape");
  Py_XDECREF(encoded);
  if (encoded != nullptr) RaiseTypeError("a text could not be encoded");  // not reached
  throw py::error_already_set();
}

}  // namespace

TextBatch GatherTexts(py::handle texts) {
  // Both are iterable themselves: "abc" would otherwise pass as three texts of one character.
  if (PyUnicode_Check(texts.ptr()) || PyBytes_Check(texts.ptr())) {
    RaiseTypeError("expected a sequence of texts, got one text: pass [text]");
  }
  TextBatch batch;
  PyObject* items = PySequence_Tuple(texts.ptr());
  if (items == nullptr) {
    PyErr_Clear();
    RaiseTypeError(std::string("expected a sequence of texts, got ") +
                   Py_TYPE(texts.ptr())->tp_name);
  }
  batch.items = py::reinterpret_steal<py::tuple>(items);
  const Py_ssize_t n = PyTuple_GET_SIZE(items);
  batch.texts.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    batch.texts.push_back(
        TextOf(PyTuple_GET_ITEM(items, i), batch.keep, "text " + std::to_string(i)));
  }
  return batch;
}

std::optional<std::size_t> InUtf8Blocks(
    std::span<const Text> texts,
    const std::function<void(std::size_t first, std::span<const std::string_view> views)>& each) {
  constexpr std::size_t kBlock = 4096;
  std::string buffer;
  std::vector<std::size_t> ends;  // where each text's UTF-8 ends in buffer
  std::vector<std::string_view> views;
  // The buffers are reused from block to block, so 10000 texts go out as 4096, 4096 and 1808.
  for (std::size_t first = 0; first < texts.size(); first += kBlock) {
    const std::size_t n = std::min(kBlock, texts.size() - first);
    buffer.clear();
    ends.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const Text& text = texts[first + i];
      // Blocks before this one have already been passed to `each`; no text of this block has.
      if (text.kind != 0 && !AppendStrUtf8(text, buffer)) return first + i;
      // Kind 0 texts record an end too, unchanged, to keep `ends` in step with the index. For "é",
      // b"xy", "ü" the ends are 2, 2, 4, so the third view is bytes 2 to 4.
      ends.push_back(buffer.size());
    }
    // Views are made only once the block's buffer is complete, since appending may reallocate it
    // and leave earlier views dangling.
    views.clear();
    for (std::size_t i = 0; i < n; ++i) {
      const Text& text = texts[first + i];
      const std::size_t start = i == 0 ? 0 : ends[i - 1];
      views.push_back(text.kind == 0
                          ? std::string_view(static_cast<const char*>(text.data), text.length)
                          : std::string_view(buffer).substr(start, ends[i] - start));
    }
    each(first, views);
  }
  return std::nullopt;
}

std::expected<textarena::Arena, std::size_t> TextsAsUtf8(std::span<const Text> texts) {
  textarena::Arena out;
  std::string utf8;
  for (std::size_t i = 0; i < texts.size(); ++i) {
    const Text& text = texts[i];
    if (text.kind == 0) {
      out.Add(std::string_view(static_cast<const char*>(text.data), text.length));
      continue;
    }
    utf8.clear();
    // The arena filled so far is discarded; the caller gets only the index.
    if (!AppendStrUtf8(text, utf8)) return std::unexpected(i);
    out.Add(utf8);
  }
  return out;
}

void RaiseEncodeError(const TextBatch& batch, std::size_t index) {
  // texts[i] was made from items[i], so one index serves both.
  RaiseEncodeErrorOf(PyTuple_GET_ITEM(batch.items.ptr(), static_cast<Py_ssize_t>(index)));
}

std::string OneText(py::handle text) {
  // Holds a copied buffer until its bytes are in the returned string.
  std::vector<py::object> keep;
  const Text t = TextOf(text.ptr(), keep, "the text");
  if (t.kind == 0) return std::string(static_cast<const char*>(t.data), t.length);
  std::string utf8;
  if (!AppendStrUtf8(t, utf8)) RaiseEncodeErrorOf(text.ptr());
  return utf8;
}

py::list WordList(const std::vector<std::string>& words) {
  py::list list(words.size());
  for (std::size_t i = 0; i < words.size(); ++i) {
    list[i] = py::reinterpret_steal<py::object>(
        PyUnicode_DecodeUTF8(words[i].data(), static_cast<Py_ssize_t>(words[i].size()), nullptr));
  }
  return list;
}

std::string PathBytes(py::handle path) {
  PyObject* fs = PyOS_FSPath(path.ptr());
  if (fs == nullptr) throw py::error_already_set();
  auto owned = py::reinterpret_steal<py::object>(fs);
  if (PyUnicode_Check(fs)) {
    PyObject* encoded = PyUnicode_EncodeFSDefault(fs);
    if (encoded == nullptr) throw py::error_already_set();
    // Drops the str and owns its encoded bytes instead; `fs` must not be used after this.
    owned = py::reinterpret_steal<py::object>(encoded);
  }
  char* data = nullptr;
  Py_ssize_t size = 0;
  // Asking for the size as well lets a path with an embedded null byte through at full length.
  if (PyBytes_AsStringAndSize(owned.ptr(), &data, &size) != 0) throw py::error_already_set();
  return std::string(data, static_cast<std::size_t>(size));
}

}  // namespace pymodule
