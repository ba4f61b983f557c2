// termfeatures/wire: plain values and arrays of them as bytes, for what
// travels between the machines of one cluster (counts, vocabularies, rows,
// vectors). The machine's own byte order: the machines of a cluster share
// one.
#ifndef TRC_TERMFEATURES_WIRE_H_
#define TRC_TERMFEATURES_WIRE_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace wire {

template <typename T>
void Put(std::string& out, const T& value) {
  static_assert(std::is_trivially_copyable_v<T>);
  out.append(reinterpret_cast<const char*>(&value), sizeof value);
}

// The count, then the values.
template <typename T>
void PutArray(std::string& out, std::span<const T> values) {
  Put(out, static_cast<uint64_t>(values.size()));
  out.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
}

inline void PutText(std::string& out, std::string_view text) {
  PutArray(out, std::span<const char>(text.data(), text.size()));
}

// Reads what Put wrote; once anything is missing, ok() is false and every
// later read gives zeros or empty arrays.
class Reader {
 public:
  explicit Reader(std::string_view bytes) : bytes_(bytes) {}
  // A reader views its bytes: a temporary string would be gone before the
  // first read.
  explicit Reader(std::string&&) = delete;
  bool ok() const { return ok_; }
  bool done() const { return ok_ && bytes_.empty(); }

  template <typename T>
  T Get() {
    T value{};
    if (!ok_ || bytes_.size() < sizeof value) {
      ok_ = false;
      return value;
    }
    std::memcpy(&value, bytes_.data(), sizeof value);
    bytes_.remove_prefix(sizeof value);
    return value;
  }

  template <typename T, typename Vector = std::vector<T>>
  Vector GetArray() {
    const auto n = Get<uint64_t>();
    Vector out;
    if (!ok_ || n > bytes_.size() / sizeof(T)) {
      ok_ = false;
      return out;
    }
    out.resize(static_cast<std::size_t>(n));
    if (n > 0) std::memcpy(out.data(), bytes_.data(), static_cast<std::size_t>(n) * sizeof(T));
    bytes_.remove_prefix(static_cast<std::size_t>(n) * sizeof(T));
    return out;
  }

  // The bytes of an array of T that PutArray wrote, viewed in place (its
  // elements read one by one with memcpy when needed).
  template <typename T>
  std::string_view GetArrayBytes() {
    const auto n = Get<uint64_t>();
    if (!ok_ || n > bytes_.size() / sizeof(T)) {
      ok_ = false;
      return {};
    }
    const std::string_view out = bytes_.substr(0, static_cast<std::size_t>(n) * sizeof(T));
    bytes_.remove_prefix(out.size());
    return out;
  }

  std::string_view GetText() {
    const auto n = Get<uint64_t>();
    if (!ok_ || n > bytes_.size()) {
      ok_ = false;
      return {};
    }
    const std::string_view out = bytes_.substr(0, static_cast<std::size_t>(n));
    bytes_.remove_prefix(static_cast<std::size_t>(n));
    return out;
  }

 private:
  std::string_view bytes_;
  bool ok_ = true;
};

}  // namespace wire

#endif  // TRC_TERMFEATURES_WIRE_H_
