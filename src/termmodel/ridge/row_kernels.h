// ridge/row_kernels: the dot product of one sparse row with a vector, as
// every product of the solver computes it, here and where blocks of rows
// are held elsewhere (ridge/block_products): one definition, so both give
// the same bits.
#ifndef TRC_RIDGE_ROW_KERNELS_H_
#define TRC_RIDGE_ROW_KERNELS_H_

#include <cstdint>

// A kernel built twice, for AVX2 and for any x86-64 (or as it is elsewhere),
// the one for the running processor chosen when the program loads. Each
// floating-point operation is the same in both builds (contraction is off
// everywhere), so both give the same bits. Not under ThreadSanitizer, whose
// instrumented choice would run before its runtime is ready.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define TRC_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define TRC_VECTOR_CLONES
#endif

namespace ridge {

// x_r · v over the entries [begin, end), in four interleaved partial sums
// (entry e goes to sum e mod 4, counted from begin) added as (s0 + s1) +
// (s2 + s3): a fixed order, so the same bits on every worker, and four
// chains of additions instead of one long one.
inline double RowDot(const uint32_t* col, const double* value, int64_t begin, int64_t end,
                     const double* v) {
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  int64_t e = begin;
  for (; e + 4 <= end; e += 4) {
    s0 += value[e] * v[col[e]];
    s1 += value[e + 1] * v[col[e + 1]];
    s2 += value[e + 2] * v[col[e + 2]];
    s3 += value[e + 3] * v[col[e + 3]];
  }
  if (e < end) s0 += value[e] * v[col[e]];
  if (e + 1 < end) s1 += value[e + 1] * v[col[e + 1]];
  if (e + 2 < end) s2 += value[e + 2] * v[col[e + 2]];
  return (s0 + s1) + (s2 + s3);
}

}  // namespace ridge

#endif  // TRC_RIDGE_ROW_KERNELS_H_
