// svd/recorded_bdsqr: LAPACK's dbdsqr, recorded. The singular values of a
// bidiagonal matrix by the implicit-shift QR iteration, taking exactly the
// decisions dbdsqr takes when it is asked for right singular vectors
// (NCVT > 0): the same tolerances and threshold, the same choice of chase
// direction, shifts and zero-shift sweeps, 2 x 2 blocks through dlasv2, the
// same convergence tests, iteration limit, final sign fixes and sort. The
// numbers come from LAPACK's own dlartg, dlas2, dlasv2 and dlamch, and the
// arithmetic between them is done in the same order, so the singular values
// are dbdsqr's to the bit.
//
// Instead of rotating an n x n matrix VT, the iteration records every plane
// rotation dbdsqr would apply to the rows of VT, with the sign fixes and the
// row swaps of the final sort. Replaying the record on a full matrix
// (ApplyToRows) gives, bit for bit, what dbdsqr gives for that VT; the first
// k rows of the accumulated transformation (LeadingRows) cost O(k) per
// rotation instead of O(n).
//
// Checked to the bit (by its tests, which replay the record against dgesvd)
// with LAPACK 3.11.0 as Debian 12 ships it: liblapack.so.3 of OpenBLAS 0.3.21
// (package libopenblas0-pthread 0.3.21+ds-4), LAPACKE 3.11.0-2; on the
// OpenBLAS kernel sets Haswell (what OpenBLAS picks on the machine the tests
// were written on) and, through OPENBLAS_CORETYPE in CTest, Zen, Sandybridge
// and SkylakeX. Another LAPACK release may change dbdsqr, and with it what
// this must mirror.
#ifndef TRC_SVD_RECORDED_BDSQR_H_
#define TRC_SVD_RECORDED_BDSQR_H_

#include <cstdint>
#include <utility>
#include <vector>

namespace svd {

// The transformation F that dbdsqr applies to VT (VT := F VT): plane rotations
// on adjacent rows, then sign changes of rows, then row swaps.
class RotationLog {
 public:
  // The order n of the bidiagonal matrix (F is n x n).
  int64_t order() const { return order_; }
  // The number of recorded plane rotations.
  int64_t rotations() const { return static_cast<int64_t>(cos_.size()); }

  // vt := F vt for an order() x cols column-major matrix with leading
  // dimension ld >= order(), through the same BLAS/LAPACK calls dbdsqr makes
  // (dlasr for a sweep, drot for a 2 x 2 block), so the result is identical
  // to the bit to what dbdsqr leaves in VT.
  void ApplyToRows(double* vt, int64_t ld, int64_t cols) const;

  // The first k rows of F (k <= order()), as a k x order() column-major
  // matrix (leading dimension k). Accumulated from the rotations backwards;
  // equal to F's rows up to rounding.
  std::vector<double> LeadingRows(int64_t k) const;

 private:
  friend class BidiagQrRecorder;

  enum class Kind : char { kForward, kBackward, kPair };
  // Rotations offset .. offset + count - 1 act on rows (first + t, first + t + 1),
  // t = 0 .. count - 1: in increasing t for kForward and kPair (count 1), in
  // decreasing t for kBackward.
  struct Step {
    int64_t first;
    int64_t count;
    int64_t offset;
    Kind kind;
  };

  int64_t order_ = 0;
  std::vector<Step> steps_;
  std::vector<double> cos_;
  std::vector<double> sin_;
  // Rows negated after the rotations (indexed by row before the sort).
  std::vector<bool> negated_;
  // The sort's row swaps, in order.
  std::vector<std::pair<int64_t, int64_t>> swaps_;
};

enum class BidiagQrStatus {
  kConverged,
  // dbdsqr would report a failure to converge (its INFO > 0).
  kNoConvergence,
  // More rotations than the caller allowed; nothing useful was recorded.
  kTooManyRotations,
};

struct BidiagQrResult {
  BidiagQrStatus status = BidiagQrStatus::kConverged;
  RotationLog log;
};

// Diagonalises the bidiagonal matrix with diagonal d (n values) and
// off-diagonal e (n - 1 values, or none for n <= 1), upper or lower, as
// dbdsqr('U' or 'L', n, NCVT > 0, NRU, NCC, ...) does (a lower one is first
// rotated to upper form from the left, which does not touch VT). On kConverged, d holds the
// singular values in decreasing order (all >= 0, dbdsqr's bits) and e is overwritten; otherwise d
// and e are left in an unspecified state. Stops with kTooManyRotations as soon
// as the record would exceed maxRotations plane rotations.
BidiagQrResult RecordBidiagonalQr(std::vector<double>& d, std::vector<double>& e,
                                  int64_t maxRotations, bool lower = false);

}  // namespace svd

#endif  // TRC_SVD_RECORDED_BDSQR_H_
