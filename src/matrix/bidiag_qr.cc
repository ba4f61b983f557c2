/*
 * Finds the singular values of a bidiagonal matrix by the implicit QR iteration of LAPACK's
 * dbdsqr, but logs the rotations meant for Vᵀ instead of applying them. Run overwrites d and e and
 * fills a RotationLog with three parts: the rotations, then the sign changes, then the sorting
 * swaps. That order is binding for both readers. ApplyToRows replays the log forwards on a whole
 * matrix, while LeadingRows replays it backwards on k unit rows and so pays for k entries per
 * rotation. A log is complete only if the status is kConverged.
 */
#include "matrix/bidiag_qr.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

// LAPACK's auxiliary routines and BLAS's drot, which lapack.h does not
// declare (Fortran calling convention, string lengths last).
extern "C" {
double dlamch_(const char* cmach, std::size_t len);
void dlartg_(const double* f, const double* g, double* c, double* s, double* r);
void dlas2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax);
void dlasv2_(const double* f, const double* g, const double* h, double* ssmin, double* ssmax,
             double* snr, double* csr, double* snl, double* csl);
void dlasr_(const char* side, const char* pivot, const char* direct, const int* m, const int* n,
            const double* c, const double* s, double* a, const int* lda, std::size_t, std::size_t,
            std::size_t);
void drot_(const int* n, double* x, const int* incx, double* y, const int* incy, const double* c,
           const double* s);
}

namespace matrix {

// Applies rotations, sign changes and swaps in that order. negated_ is indexed by the row
// positions before sorting, so swapping first would flip the wrong rows.
void RotationLog::ApplyToRows(double* vt, int64_t ld, int64_t cols) const {
  const int n = static_cast<int>(cols);
  const int lda = static_cast<int>(ld);
  if (n > 0) {
    for (const Step& step : steps_) {
      double* rows = vt + step.first;
      const double* c = cos_.data() + step.offset;
      const double* s = sin_.data() + step.offset;
      if (step.kind == Kind::kPair) {
        // Rows of a column-major matrix have stride ld, hence lda as the increment. The pair is
        // one rotation of two neighbouring rows.
        drot_(&n, rows, &lda, rows + 1, &lda, c, s);
      } else {
        const int m = static_cast<int>(step.count + 1);
        // count rotations act on count + 1 neighbouring rows. "F" applies the rotation of the top
        // pair first, "B" that of the bottom pair. The trailing ones are the lengths of the three
        // strings.
        dlasr_("L", "V", step.kind == Kind::kForward ? "F" : "B", &m, &n, c, s, rows, &lda, 1, 1, 1);
      }
    }
  }
  for (int64_t i = 0; i < order_; ++i) {
    if (!negated_[static_cast<std::size_t>(i)]) continue;
    for (int64_t j = 0; j < cols; ++j) vt[i + j * ld] = -vt[i + j * ld];
  }
  for (auto [a, b] : swaps_) {
    for (int64_t j = 0; j < cols; ++j) std::swap(vt[a + j * ld], vt[b + j * ld]);
  }
}

// Returns the first k rows of the matrix F that ApplyToRows would multiply by, as k x n values.
// With k = 5 and n = 300 a rotation touches 5 pairs of numbers instead of 300.
std::vector<double> RotationLog::LeadingRows(int64_t k) const {
  const int64_t n = order_;
  // Which row of the rotated matrix ends up as row i, after the swaps.
  std::vector<int64_t> source(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) source[static_cast<std::size_t>(i)] = i;
  // For n = 3 a single swap (0, 2) gives source = 2, 1, 0, so final row 0 is followed back to row
  // 2.
  for (auto [a, b] : swaps_) std::swap(source[static_cast<std::size_t>(a)], source[static_cast<std::size_t>(b)]);

  // Row i of F is ±e_pᵀ G_T ⋯ G_1 for p = source[i]: start from the unit
  // vector and multiply by the rotations from the right, last one first.
  // w holds the k rows column by column: entry (i, j) at i + j * k.
  std::vector<double> w(static_cast<std::size_t>(k * n), 0.0);
  for (int64_t i = 0; i < k; ++i) {
    const int64_t p = source[static_cast<std::size_t>(i)];
    // The sign belongs to the position before the swaps, hence p and not i.
    w[static_cast<std::size_t>(i + p * k)] = negated_[static_cast<std::size_t>(p)] ? -1.0 : 1.0;
  }
  // Multiplies columns row and row + 1 of w from the right by one rotation. This is the row
  // rotation of ApplyToRows seen from the other side: with c = 0.6 and s = 0.8, the pair (1, 0)
  // becomes (0.6, 0.8).
  auto rotate = [&](int64_t row, double c, double s) {
    double* x = w.data() + row * k;
    double* y = x + k;
    for (int64_t i = 0; i < k; ++i) {
      const double a = x[i];
      const double b = y[i];
      x[i] = c * a - s * b;
      y[i] = s * a + c * b;
    }
  };
  for (auto step = steps_.rbegin(); step != steps_.rend(); ++step) {
    const double* c = cos_.data() + step->offset;
    const double* s = sin_.data() + step->offset;
    if (step->kind == Kind::kBackward) {
      // A backward sweep applied its highest rotation first and its lowest last, so going last one
      // first means counting up here and down for a forward sweep. A pair has one rotation and
      // fits either loop.
      for (int64_t t = 0; t < step->count; ++t) rotate(step->first + t, c[t], s[t]);
    } else {
      for (int64_t t = step->count - 1; t >= 0; --t) rotate(step->first + t, c[t], s[t]);
    }
  }
  return w;
}

// Runs the iteration and fills the log; kept as a class so that the record
// can be appended to from the loop without passing the log around.
class BidiagQrRecorder {
 public:
  // Keeps references, so the caller's d and e are what the iteration overwrites.
  BidiagQrRecorder(std::vector<double>& d, std::vector<double>& e, int64_t maxRotations, bool lower)
      : d_(d), e_(e), maxRotations_(maxRotations), lower_(lower) {}

  // Good for one call per object, because each return moves result_ out.
  BidiagQrResult Run();

 private:
  // 1-based access, as the algorithm is usually written.
  double& D(int64_t i) { return d_[static_cast<std::size_t>(i - 1)]; }
  // E(i) couples D(i) and D(i + 1), so i runs from 1 to n - 1.
  double& E(int64_t i) { return e_[static_cast<std::size_t>(i - 1)]; }

  // Records the sweep over rows ll .. m (1-based) with cos/sin in dlasr order.
  // Makes room for `count` more rotations, never reserving beyond the budget
  // (the caller has checked that they fit in it).
  void Reserve(int64_t count) {
    auto& log = result_.log;
    const auto need = static_cast<std::size_t>(log.rotations() + count);
    if (need <= log.cos_.capacity()) return;
    const auto cap = static_cast<std::size_t>(std::max<int64_t>(maxRotations_, 0));
    // Doubles the capacity but stops at the budget: with capacity 400, need 500 and budget 700, it
    // reserves 700 and not 800.
    const std::size_t grown = std::min(std::max(need, 2 * log.cos_.capacity()), std::max(cap, need));
    log.cos_.reserve(grown);
    log.sin_.reserve(grown);
  }

  void RecordSweep(RotationLog::Kind kind, int64_t ll, int64_t m, const std::vector<double>& c,
                   const std::vector<double>& s) {
    // Rows 2 .. 5 take 3 rotations, stored with the 0-based first row 1.
    const int64_t count = m - ll;
    Reserve(count);
    auto& log = result_.log;
    // The offset is taken before the inserts, so that it marks where this sweep's cosines and
    // sines begin.
    log.steps_.push_back({ll - 1, count, log.rotations(), kind});
    // c and s are scratch arrays sized for the longest sweep; entries from count on may be left
    // over from an earlier one.
    log.cos_.insert(log.cos_.end(), c.begin(), c.begin() + count);
    log.sin_.insert(log.sin_.end(), s.begin(), s.begin() + count);
  }

  std::vector<double>& d_;
  std::vector<double>& e_;
  int64_t maxRotations_;
  bool lower_;
  BidiagQrResult result_;
};

// Works upwards from the bottom: rows below m are finished. Each pass finds the lowest unfinished
// block ll .. m, splits it where an off-diagonal entry is negligible, solves it directly if it is
// 2 x 2, or else runs one sweep over it. The rotation budget is checked before anything is
// appended, so the log never holds part of a sweep.
BidiagQrResult BidiagQrRecorder::Run() {
  using Kind = RotationLog::Kind;
  const int64_t n = static_cast<int64_t>(d_.size());
  RotationLog& log = result_.log;
  log.order_ = n;
  log.negated_.assign(static_cast<std::size_t>(n), false);

  constexpr int64_t kMaxItr = 6;
  constexpr double kHndrth = 0.01;
  constexpr double kTen = 10.0;
  constexpr double kHndrd = 100.0;
  constexpr double kMeigth = -0.125;

  if (n > 1) {
    const int64_t nm1 = n - 1;
    std::vector<double> c(static_cast<std::size_t>(nm1)), s(static_cast<std::size_t>(nm1));
    int idir = 0;
    const double eps = dlamch_("Epsilon", 7);
    const double unfl = dlamch_("Safe minimum", 12);
    if (lower_) {
      // Rotate to upper bidiagonal form from the left (only U would see it).
      double cs, sn, r;
      for (int64_t i = 1; i <= n - 1; ++i) {
        dlartg_(&D(i), &E(i), &cs, &sn, &r);
        D(i) = r;
        E(i) = sn * D(i + 1);
        D(i + 1) = cs * D(i + 1);
      }
    }
    // eps is 2^-53 here, so its power -1/8 is about 98.7, which lies within 10 .. 100, and tol
    // comes to about 1.1e-14.
    const double tolmul = std::max(kTen, std::min(kHndrd, std::pow(eps, kMeigth)));
    const double tol = tolmul * eps;

    // Relative accuracy is wanted (tol > 0): threshold from an estimate of the
    // smallest singular value.
    double sminoa = std::fabs(D(1));
    if (sminoa != 0.0) {
      double mu = sminoa;
      for (int64_t i = 2; i <= n; ++i) {
        // For d = (2, 1) and e = (1), mu goes from 2 to 1 * 2 / (2 + 1) = 0.67.
        mu = std::fabs(D(i)) * (mu / (mu + std::fabs(E(i - 1))));
        sminoa = std::min(sminoa, mu);
        // Going on from a zero mu could divide 0 by 0 at the next zero off-diagonal entry.
        if (sminoa == 0.0) break;
      }
    }
    sminoa = sminoa / std::sqrt(static_cast<double>(n));
    const double nd = static_cast<double>(n);
    // The second term keeps the threshold above zero for a singular matrix, where sminoa is 0.
    const double thresh =
        std::max(tol * sminoa, static_cast<double>(kMaxItr) * (nd * (nd * unfl)));

    // iter counts rotations and is folded into iterDivN in portions of n. For n = 300 the
    // iteration gives up after 1800 portions, about 540000 rotations, and no n * n counter is
    // needed.
    const int64_t maxItDivN = kMaxItr * n;
    int64_t iterDivN = 0;
    int64_t iter = -1;
    // Starting at -1 makes the first block count as new, so that idir is set before it is used.
    int64_t oldll = -1;
    int64_t oldm = -1;
    int64_t m = n;
    double sminl = 0.0;

    while (m > 1) {
      // One subtraction is enough, since a sweep adds at most n - 1.
      if (iter >= n) {
        iter -= n;
        ++iterDivN;
        if (iterDivN >= maxItDivN) {
          result_.status = BidiagQrStatus::kNoConvergence;
          return std::move(result_);
        }
      }

      // Find the diagonal block to work on: e(ll - 1) negligible, e(ll .. m - 1) not.
      double smax = std::fabs(D(m));
      int64_t ll = 0;
      bool split = false;
      for (int64_t lll = 1; lll <= m - 1; ++lll) {
        // Scans from the bottom up and gathers in smax the largest magnitude within the block,
        // which the shift test needs later.
        ll = m - lll;
        const double abss = std::fabs(D(ll));
        const double abse = std::fabs(E(ll));
        if (abse <= thresh) {
          split = true;
          break;
        }
        smax = std::max({smax, abss, abse});
      }
      if (split) {
        E(ll) = 0.0;
        if (ll == m - 1) {
          // The bottom singular value has converged.
          m -= 1;
          continue;
        }
      } else {
        ll = 0;
      }
      // After a split at e(ll) the block starts one row below it; without a split ll goes from 0
      // to 1.
      ll += 1;

      if (ll == m - 1) {
        // A 2 x 2 block.
        double sigmn, sigmx, sinr, cosr, sinl, cosl;
        // Solves the block in closed form. The two values may be negative; the loop at the end of
        // Run makes them positive.
        dlasv2_(&D(m - 1), &E(m - 1), &D(m), &sigmn, &sigmx, &sinr, &cosr, &sinl, &cosl);
        D(m - 1) = sigmx;
        E(m - 1) = 0.0;
        D(m) = sigmn;
        if (log.rotations() + 1 > maxRotations_) {
          result_.status = BidiagQrStatus::kTooManyRotations;
          return std::move(result_);
        }
        Reserve(1);
        // Row m - 1 is m - 2 when counted from 0. The right-hand rotation is logged and the
        // left-hand one dropped, as it would act on U.
        log.steps_.push_back({m - 2, 1, log.rotations(), Kind::kPair});
        log.cos_.push_back(cosr);
        log.sin_.push_back(sinr);
        m -= 2;
        continue;
      }

      // On a new block, chase from the larger end towards the smaller.
      if (ll > oldm || m < oldll) {
        // Direction 1 runs downwards, 2 upwards. It is kept while a block merely shrinks, so that
        // the sweeps already spent on one end are not wasted.
        idir = std::fabs(D(ll)) >= std::fabs(D(m)) ? 1 : 2;
      }

      // Convergence tests.
      bool deflated = false;
      if (idir == 1) {
        if (std::fabs(E(m - 1)) <= std::fabs(tol) * std::fabs(D(m))) {
          E(m - 1) = 0.0;
          // Back to the scan, which finds the zero just written and splits there.
          continue;
        }
        double mu = std::fabs(D(ll));
        sminl = mu;
        for (int64_t lll = ll; lll <= m - 1; ++lll) {
          // mu follows the same recurrence as the threshold estimate, now within the block. An
          // entry small against mu can be dropped without spoiling the relative accuracy of the
          // small singular values.
          if (std::fabs(E(lll)) <= tol * mu) {
            E(lll) = 0.0;
            deflated = true;
            break;
          }
          mu = std::fabs(D(lll + 1)) * (mu / (mu + std::fabs(E(lll))));
          sminl = std::min(sminl, mu);
        }
      } else {
        // Mirror image of the branch above: an upward chase converges at the top, so e(ll) is
        // tested first and mu runs from the bottom.
        if (std::fabs(E(ll)) <= std::fabs(tol) * std::fabs(D(ll))) {
          E(ll) = 0.0;
          continue;
        }
        double mu = std::fabs(D(m));
        sminl = mu;
        for (int64_t lll = m - 1; lll >= ll; --lll) {
          if (std::fabs(E(lll)) <= tol * mu) {
            E(lll) = 0.0;
            deflated = true;
            break;
          }
          mu = std::fabs(D(lll)) * (mu / (mu + std::fabs(E(lll))));
          sminl = std::min(sminl, mu);
        }
      }
      // The break left just the inner loop. The block has changed, so it is looked up again before
      // a shift is chosen.
      if (deflated) continue;
      oldll = ll;
      oldm = m;

      // The shift: zero when a shift would spoil relative accuracy, else from
      // the 2 x 2 block at the far end.
      double shift;
      // For n = 300 this takes the zero shift once sminl is below about 3.4e-5 of smax.
      if (nd * tol * (sminl / smax) <= std::max(eps, kHndrth * tol)) {
        shift = 0.0;
      } else {
        double sll, r;
        if (idir == 1) {
          sll = std::fabs(D(ll));
          // The shift is the smaller singular value of the block where the chase ends; the larger
          // one, in r, is not used.
          dlas2_(&D(m - 1), &E(m - 1), &D(m), &shift, &r);
        } else {
          sll = std::fabs(D(m));
          dlas2_(&D(ll), &E(ll), &D(ll + 1), &shift, &r);
        }
        if (sll > 0.0) {
          const double q = shift / sll;
          // A shift under about 1e-8 of the starting entry would vanish when squared against it,
          // so the zero-shift sweep is used.
          if (q * q < eps) shift = 0.0;
        }
      }

      iter = iter + m - ll;
      // Tested before the sweep starts. Earlier sweeps have already changed d and e, so a caller
      // who falls back needs its own copies.
      if (m - ll + log.rotations() > maxRotations_) {
        result_.status = BidiagQrStatus::kTooManyRotations;
        return std::move(result_);
      }

      if (shift == 0.0) {
        if (idir == 1) {
          // Zero-shift sweep from top to bottom.
          double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0, r = 0.0;
          // Each step makes two rotations. cs and sn act from the right and are logged; oldcs and
          // oldsn act from the left and stay local.
          for (int64_t i = ll; i <= m - 1; ++i) {
            const double f1 = D(i) * cs;
            dlartg_(&f1, &E(i), &cs, &sn, &r);
            // e(ll - 1) lies outside the block and must stay zero, so the first step writes
            // nothing there.
            if (i > ll) E(i - 1) = oldsn * r;
            const double f2 = oldcs * r;
            const double g2 = D(i + 1) * sn;
            dlartg_(&f2, &g2, &oldcs, &oldsn, &D(i));
            c[static_cast<std::size_t>(i - ll)] = cs;
            s[static_cast<std::size_t>(i - ll)] = sn;
          }
          const double h = D(m) * cs;
          D(m) = h * oldcs;
          E(m - 1) = h * oldsn;
          RecordSweep(Kind::kForward, ll, m, c, s);
          // An exact zero lets the next scan split off the bottom value.
          if (std::fabs(E(m - 1)) <= thresh) E(m - 1) = 0.0;
        } else {
          // Zero-shift sweep from bottom to top.
          double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0, r = 0.0;
          for (int64_t i = m; i >= ll + 1; --i) {
            const double f1 = D(i) * cs;
            dlartg_(&f1, &E(i - 1), &cs, &sn, &r);
            if (i < m) E(i) = oldsn * r;
            const double f2 = oldcs * r;
            const double g2 = D(i - 1) * sn;
            dlartg_(&f2, &g2, &oldcs, &oldsn, &D(i));
            // The rotation of rows i - 1 and i goes in the slot of its upper row, so i = ll + 1
            // fills slot 0. Going upwards the second rotation is the one for Vᵀ, and its sine
            // changes sign because the log takes the upper row first.
            c[static_cast<std::size_t>(i - ll - 1)] = oldcs;
            s[static_cast<std::size_t>(i - ll - 1)] = -oldsn;
          }
          const double h = D(ll) * cs;
          D(ll) = h * oldcs;
          E(ll) = h * oldsn;
          RecordSweep(Kind::kBackward, ll, m, c, s);
          if (std::fabs(E(ll)) <= thresh) E(ll) = 0.0;
        }
      } else {
        if (idir == 1) {
          // Shifted sweep from top to bottom.
          double f = (std::fabs(D(ll)) - shift) * (std::copysign(1.0, D(ll)) + shift / D(ll));
          // f and g start the chase in the direction of the first column of BᵀB - shift² I,
          // divided by d(ll). For d(ll) = 3 and shift = 1, f = 2 * (1 + 1/3) = 8/3, which is (9 -
          // 1) / 3 without forming squares.
          double g = E(ll);
          double cosr, sinr, cosl, sinl, r;
          for (int64_t i = ll; i <= m - 1; ++i) {
            // The right rotation pushes a nonzero g below the diagonal; the left one further down
            // removes it and pushes another above the superdiagonal, one row on.
            dlartg_(&f, &g, &cosr, &sinr, &r);
            if (i > ll) E(i - 1) = r;
            f = cosr * D(i) + sinr * E(i);
            E(i) = cosr * E(i) - sinr * D(i);
            g = sinr * D(i + 1);
            D(i + 1) = cosr * D(i + 1);
            dlartg_(&f, &g, &cosl, &sinl, &r);
            D(i) = r;
            f = cosl * E(i) + sinl * D(i + 1);
            D(i + 1) = cosl * D(i + 1) - sinl * E(i);
            // The last step has no e(i + 1) inside the block, so nothing is left to chase.
            if (i < m - 1) {
              g = sinl * E(i + 1);
              E(i + 1) = cosl * E(i + 1);
            }
            c[static_cast<std::size_t>(i - ll)] = cosr;
            s[static_cast<std::size_t>(i - ll)] = sinr;
          }
          // What remains in f is the new last off-diagonal entry, the one that shrinks from sweep
          // to sweep.
          E(m - 1) = f;
          RecordSweep(Kind::kForward, ll, m, c, s);
          if (std::fabs(E(m - 1)) <= thresh) E(m - 1) = 0.0;
        } else {
          // Shifted sweep from bottom to top.
          double f = (std::fabs(D(m)) - shift) * (std::copysign(1.0, D(m)) + shift / D(m));
          // The same start as in the downward chase, taken from the bottom row.
          double g = E(m - 1);
          double cosr, sinr, cosl, sinl, r;
          for (int64_t i = m; i >= ll + 1; --i) {
            dlartg_(&f, &g, &cosr, &sinr, &r);
            if (i < m) E(i) = r;
            f = cosr * D(i) + sinr * E(i - 1);
            E(i - 1) = cosr * E(i - 1) - sinr * D(i);
            g = sinr * D(i - 1);
            D(i - 1) = cosr * D(i - 1);
            dlartg_(&f, &g, &cosl, &sinl, &r);
            D(i) = r;
            f = cosl * E(i - 1) + sinl * D(i - 1);
            D(i - 1) = cosl * D(i - 1) - sinl * E(i - 1);
            // e(i - 2) belongs to this block only while i - 2 is at least ll.
            if (i > ll + 1) {
              g = sinl * E(i - 2);
              E(i - 2) = cosl * E(i - 2);
            }
            // Upwards, the left and right roles are exchanged, so the second rotation is logged,
            // again with its sine negated.
            c[static_cast<std::size_t>(i - ll - 1)] = cosl;
            s[static_cast<std::size_t>(i - ll - 1)] = -sinl;
          }
          E(ll) = f;
          if (std::fabs(E(ll)) <= thresh) E(ll) = 0.0;
          RecordSweep(Kind::kBackward, ll, m, c, s);
        }
      }
    }
  }

  // Make the singular values positive, then sort them into decreasing order
  // with at most one swap per position.
  for (int64_t i = 1; i <= n; ++i) {
    if (D(i) < 0.0) {
      D(i) = -D(i);
      // Flipping the sign of a singular value is made good by negating its row of Vᵀ. The position
      // is the one before sorting.
      log.negated_[static_cast<std::size_t>(i - 1)] = true;
    }
  }
  for (int64_t i = 1; i <= n - 1; ++i) {
    int64_t isub = 1;
    double smin = D(1);
    for (int64_t j = 2; j <= n + 1 - i; ++j) {
      // With <= the last of several equal values is chosen, so d = (2, 2) needs no swap.
      if (D(j) <= smin) {
        isub = j;
        smin = D(j);
      }
    }
    if (isub != n + 1 - i) {
      D(isub) = D(n + 1 - i);
      D(n + 1 - i) = smin;
      // For d = (1, 3, 2) the swaps logged are (0, 2), giving (2, 3, 1), and then (0, 1), giving
      // (3, 2, 1).
      log.swaps_.emplace_back(isub - 1, n - i);
    }
  }
  return std::move(result_);
}

// d holds the n diagonal entries and e at least n - 1 off-diagonal ones. On kConverged d has the
// singular values in decreasing order. With any other status d and e are left partly reduced, and
// signs and swaps are not recorded.
BidiagQrResult RecordBidiagonalQr(std::vector<double>& d, std::vector<double>& e, int64_t maxRotations,
                                  bool lower) {
  return BidiagQrRecorder(d, e, maxRotations, lower).Run();
}

}  // namespace matrix
