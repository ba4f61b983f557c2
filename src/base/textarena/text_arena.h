// textarena: many texts in one block of bytes.
//
// A corpus read as one std::string per text is tens of thousands of small
// heap blocks, each faulting in its own pages and each carrying its own
// header; the texts of an Arena sit end to end in one block, found by their
// end offsets, so a text costs its bytes and 8 bytes more. A block of
// bigpages::kHugePage bytes or more comes from bigpages::Allocate and lies on
// huge pages where the kernel gives them.
//
// Texts is the read-only view every reader of texts takes (the features, the
// fitter): the texts of an Arena, or of a span of std::string (tests, the
// trainer's records), by index.
#ifndef TRC_TEXTARENA_TEXT_ARENA_H_
#define TRC_TEXTARENA_TEXT_ARENA_H_

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace textarena {

class Arena {
 public:
  Arena() = default;
  // Room for `bytes` bytes of text before the block grows.
  explicit Arena(std::size_t bytes) { Reserve(bytes); }
  // A moved-from arena is empty.
  Arena(Arena&& other) noexcept { *this = std::move(other); }
  Arena& operator=(Arena&& other) noexcept {
    bytes_ = std::move(other.bytes_);
    capacity_ = std::exchange(other.capacity_, 0);
    end_ = std::exchange(other.end_, 0);
    offsets_.swap(other.offsets_);
    other.offsets_.assign(1, 0);
    return *this;
  }

  // Copies of `texts`.
  static Arena Of(std::span<const std::string> texts);
  static Arena Of(std::span<const std::string_view> texts);

  std::size_t size() const { return offsets_.size() - 1; }
  bool empty() const { return size() == 0; }
  std::string_view operator[](std::size_t i) const {
    return {bytes_.get() + offsets_[i], static_cast<std::size_t>(offsets_[i + 1] - offsets_[i])};
  }
  // The bytes of all texts, and of the block and the offsets.
  std::size_t TextBytes() const { return static_cast<std::size_t>(offsets_.back() - offsets_[0]); }
  std::size_t Bytes() const { return capacity_ + offsets_.capacity() * sizeof(uint64_t); }

  // Makes room for `bytes` more bytes of text. Fails as operator new does
  // when there is no memory (bigpages::AllocateOrThrow).
  void Reserve(std::size_t bytes) {
    if (capacity_ - end_ < bytes) Grow(bytes);
  }
  // Adds `piece` to the text being written (the text after the last one).
  void Append(std::string_view piece) {
    Reserve(piece.size());
    if (!piece.empty()) std::memcpy(bytes_.get() + end_, piece.data(), piece.size());
    end_ += piece.size();
  }
  // Ends the text being written: it becomes text size() - 1.
  void EndText() { offsets_.push_back(end_); }
  // Adds `text` as a text of its own.
  void Add(std::string_view text) {
    Append(text);
    EndText();
  }
  // Leaves out the first `count` texts (their bytes stay in the block).
  void DropFront(std::size_t count);
  // Leaves out every text, keeping the block for the next ones.
  void Clear() {
    end_ = 0;
    offsets_.assign(1, 0);
  }
  // Leaves out every text and frees the block.
  void Release() { *this = Arena(); }

 private:
  struct Free {
    void operator()(char* p) const { std::free(p); }
  };
  void Grow(std::size_t bytes);

  std::unique_ptr<char, Free> bytes_;
  std::size_t capacity_ = 0;
  std::size_t end_ = 0;               // bytes written
  std::vector<uint64_t> offsets_{0};  // text i is [offsets_[i], offsets_[i + 1])
};

// A read-only view of texts, by index; cheap to copy. It does not own them.
class Texts {
 public:
  Texts() = default;
  Texts(const Arena& arena) : arena_(&arena), size_(arena.size()) {}  // NOLINT: a view of it
  Texts(std::span<const std::string> texts)                           // NOLINT: a view of them
      : strings_(texts.data()), size_(texts.size()) {}
  Texts(const std::vector<std::string>& texts)  // NOLINT: a view of them
      : Texts(std::span<const std::string>(texts)) {}

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  std::string_view operator[](std::size_t i) const {
    return arena_ != nullptr ? (*arena_)[i] : std::string_view(strings_[i]);
  }

 private:
  const Arena* arena_ = nullptr;
  const std::string* strings_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace textarena

#endif  // TRC_TEXTARENA_TEXT_ARENA_H_
