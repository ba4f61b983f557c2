// python/texts: texts and paths as the interpreter hands them over, turned into
// the bytes the C++ code reads. A text is a str (read as UTF-8; characters that
// surrogateescape stands for become their bytes again) or bytes (read as they
// are, as the command reads the bytes of a CSV field; a bytearray or memoryview
// is copied first). A batch of texts is gathered under the interpreter's lock;
// its UTF-8 is then made without it.
#ifndef TRC_PYTHON_TEXTS_H_
#define TRC_PYTHON_TEXTS_H_

#include <pybind11/pybind11.h>

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/textarena/text_arena.h"

namespace pymodule {

namespace py = pybind11;

// A text as the interpreter holds it: bytes to read in place (bytes, a str
// of ASCII), or the code points of any other str, 1, 2 or 4 bytes each, to be
// turned into UTF-8 without the interpreter's lock (no UTF-8 copy is left
// cached in the str).
struct Text {
  const void* data = nullptr;
  std::size_t length = 0;
  int kind = 0;  // 0: bytes; else PyUnicode_1BYTE_KIND, _2BYTE_ or _4BYTE_
};

// A batch of texts that stay put while the interpreter's lock is released:
// the items are held in a tuple of their own, so the caller's list may
// change meanwhile.
struct TextBatch {
  py::tuple items;
  std::vector<py::object> keep;  // copies of mutable buffers
  std::vector<Text> texts;
};

// The texts of the sequence `texts` (any iterable but one str or bytes);
// TypeError for anything else, naming the item.
TextBatch GatherTexts(py::handle texts);

// Calls `each(first, views)` for the texts of `texts` a block at a time,
// views[i] the bytes of texts[first + i] (the code points of a block's str
// turned into UTF-8 in one buffer, valid during the call). Returns the index
// of a text that has no UTF-8, after which nothing more is called. Needs no
// interpreter's lock.
std::optional<std::size_t> InUtf8Blocks(
    std::span<const Text> texts,
    const std::function<void(std::size_t first, std::span<const std::string_view> views)>& each);

// The bytes of every text in one arena, or the index of a text that has no
// UTF-8. Needs no interpreter's lock.
std::expected<textarena::Arena, std::size_t> TextsAsUtf8(std::span<const Text> texts);

// Raises the UnicodeEncodeError Python gives for item `index` of `batch`,
// a str that InUtf8Blocks or TextsAsUtf8 refused.
[[noreturn]] void RaiseEncodeError(const TextBatch& batch, std::size_t index);

// The bytes of one text.
std::string OneText(py::handle text);

// `words` (UTF-8) as a list of str.
py::list WordList(const std::vector<std::string>& words);

// A str, bytes or os.PathLike path, as the file system's bytes.
std::string PathBytes(py::handle path);

}  // namespace pymodule

#endif  // TRC_PYTHON_TEXTS_H_
