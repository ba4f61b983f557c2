#include "linalg/svd/recorded_bdsqr.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <utility>

#include "linalg/svd/lapack_prototypes.h"

namespace svd {

void RotationLog::ApplyToRows(double* vt, int64_t ld, int64_t cols) const {
  const int n = static_cast<int>(cols);
  const int lda = static_cast<int>(ld);
  if (n > 0) {
    for (const Step& step : steps_) {
      double* rows = vt + step.first;
      const double* c = cos_.data() + step.offset;
      const double* s = sin_.data() + step.offset;
      if (step.kind == Kind::kPair) {
        drot_(&n, rows, &lda, rows + 1, &lda, c, s);
      } else {
        const int m = static_cast<int>(step.count + 1);
        dlasr_("L", "V", step.kind == Kind::kForward ? "F" : "B", &m, &n, c, s, rows, &lda, 1, 1,
               1);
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

std::vector<double> RotationLog::LeadingRows(int64_t k) const {
  const int64_t n = order_;
  // Which row of the rotated matrix ends up as row i, after the swaps.
  std::vector<int64_t> source(static_cast<std::size_t>(n));
  for (int64_t i = 0; i < n; ++i) source[static_cast<std::size_t>(i)] = i;
  for (auto [a, b] : swaps_)
    std::swap(source[static_cast<std::size_t>(a)], source[static_cast<std::size_t>(b)]);

  // Row i of F is ±e_pᵀ G_T ⋯ G_1 for p = source[i]: start from the unit
  // vector and multiply by the rotations from the right, last one first.
  // w holds the k rows column by column: entry (i, j) at i + j * k.
  std::vector<double> w(static_cast<std::size_t>(k * n), 0.0);
  for (int64_t i = 0; i < k; ++i) {
    const int64_t p = source[static_cast<std::size_t>(i)];
    w[static_cast<std::size_t>(i + p * k)] = negated_[static_cast<std::size_t>(p)] ? -1.0 : 1.0;
  }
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
      for (int64_t t = 0; t < step->count; ++t) rotate(step->first + t, c[t], s[t]);
    } else {
      for (int64_t t = step->count - 1; t >= 0; --t) rotate(step->first + t, c[t], s[t]);
    }
  }
  return w;
}

// Runs dbdsqr's QR iteration on d and e and fills the log. Run() calls one
// step per section of dbdsqr, in dbdsqr's order; what dbdsqr keeps in local
// variables from one section to the next (tolerances, the current block, the
// chase direction, the iteration count) lives in the members.
class BidiagQrRecorder {
 public:
  BidiagQrRecorder(std::vector<double>& d, std::vector<double>& e, int64_t maxRotations, bool lower)
      : d_(d),
        e_(e),
        n_(static_cast<int64_t>(d.size())),
        maxRotations_(maxRotations),
        lower_(lower) {}

  BidiagQrResult Run();

 private:
  using Kind = RotationLog::Kind;

  // dbdsqr's parameters.
  static constexpr int64_t kMaxItr = 6;
  static constexpr double kHndrth = 0.01;
  static constexpr double kTen = 10.0;
  static constexpr double kHndrd = 100.0;
  static constexpr double kMeigth = -0.125;

  // 1-based access, as dbdsqr indexes.
  double& D(int64_t i) { return d_[static_cast<std::size_t>(i - 1)]; }
  double& E(int64_t i) { return e_[static_cast<std::size_t>(i - 1)]; }

  // "If matrix lower bidiagonal, rotate to be upper bidiagonal": rotations
  // from the left, which only U would see, so none is recorded.
  void RotateLowerToUpper();
  // "Compute singular values to relative accuracy TOL": tol_ and the
  // convergence threshold thresh_, from an estimate of the smallest singular
  // value.
  void ComputeTolerances();
  // The main loop, until every singular value has converged. Returns
  // kConverged, or why it stopped.
  BidiagQrStatus Iterate();
  // "Check for convergence or exceeding iteration count": whether the
  // iteration limit (kMaxItr n² inner steps) is reached.
  bool IterationLimitReached();
  // "Find diagonal block of matrix to work on": sets ll_ .. m_ to the bottom
  // block whose off-diagonal values all exceed the threshold, and smax_ to its
  // largest magnitude. Returns false when instead the bottom singular value
  // has split off (m_ is lowered by one).
  bool FindBlock();
  // "2 by 2 block, handle separately" (dlasv2), recording its one rotation;
  // m_ is lowered by two. Returns false when the rotation would exceed the
  // budget.
  bool SolveTwoByTwoBlock();
  // "If working on new submatrix, choose shift direction": chase from the
  // larger end of the block towards the smaller (idir_ 1: top to bottom, 2:
  // bottom to top).
  void ChooseDirection();
  // "Apply convergence tests" in the chase direction, also estimating the
  // smallest singular value sminl_. Returns true when an off-diagonal value
  // was set to zero (the loop starts over on the smaller blocks).
  bool ApplyConvergenceTests();
  // "Compute shift": zero when shifting would spoil relative accuracy, else
  // the smaller singular value of the 2 x 2 block at the far end (dlas2).
  double ComputeShift();
  // "If SHIFT = 0, do simplified QR iteration", chasing the bulge from top
  // to bottom (Down) or from bottom to top (Up), then the convergence test on
  // the last off-diagonal value.
  void ZeroShiftSweepDown();
  void ZeroShiftSweepUp();
  // "Use nonzero shift", in either direction.
  void ShiftedSweepDown(double shift);
  void ShiftedSweepUp(double shift);
  // "All singular values converged, so make them positive": records the rows
  // to negate.
  void MakePositive();
  // "Sort the singular values into decreasing order" (selection sort, at
  // most one swap per position): records the row swaps.
  void SortDecreasing();

  // Makes room for `count` more rotations, never reserving beyond the budget
  // (the caller has checked that they fit in it).
  void Reserve(int64_t count);
  // Records the sweep over rows ll .. m (1-based) with the rotations in c_
  // and s_, in dlasr order.
  void RecordSweep(Kind kind, int64_t ll, int64_t m);

  std::vector<double>& d_;
  std::vector<double>& e_;
  const int64_t n_;
  const int64_t maxRotations_;
  const bool lower_;
  BidiagQrResult result_;

  // The rotations of the sweep under way, for RecordSweep.
  std::vector<double> c_;
  std::vector<double> s_;
  // Machine constants, tolerance and threshold.
  double eps_ = 0.0;
  double unfl_ = 0.0;
  double tol_ = 0.0;
  double thresh_ = 0.0;
  // Iteration count: iterDivN_ n + iter_ inner steps so far.
  int64_t iterDivN_ = 0;
  int64_t iter_ = -1;
  // The block being worked on (1-based, ll_ < m_), the previous one, the
  // chase direction, and the block's largest and estimated smallest values.
  int64_t ll_ = 0;
  int64_t m_ = 0;
  int64_t oldll_ = -1;
  int64_t oldm_ = -1;
  int idir_ = 0;
  double smax_ = 0.0;
  double sminl_ = 0.0;
};

BidiagQrResult BidiagQrRecorder::Run() {
  RotationLog& log = result_.log;
  log.order_ = n_;
  log.negated_.assign(static_cast<std::size_t>(n_), false);
  if (n_ > 1) {
    c_.resize(static_cast<std::size_t>(n_ - 1));
    s_.resize(static_cast<std::size_t>(n_ - 1));
    eps_ = dlamch_("Epsilon", 7);
    unfl_ = dlamch_("Safe minimum", 12);
    if (lower_) RotateLowerToUpper();
    ComputeTolerances();
    result_.status = Iterate();
    if (result_.status != BidiagQrStatus::kConverged) return std::move(result_);
  }
  MakePositive();
  SortDecreasing();
  return std::move(result_);
}

void BidiagQrRecorder::RotateLowerToUpper() {
  double cs, sn, r;
  for (int64_t i = 1; i <= n_ - 1; ++i) {
    dlartg_(&D(i), &E(i), &cs, &sn, &r);
    D(i) = r;
    E(i) = sn * D(i + 1);
    D(i + 1) = cs * D(i + 1);
  }
}

void BidiagQrRecorder::ComputeTolerances() {
  const double tolmul = std::max(kTen, std::min(kHndrd, std::pow(eps_, kMeigth)));
  tol_ = tolmul * eps_;

  // Relative accuracy is wanted (tol > 0): threshold from an estimate of the
  // smallest singular value.
  double sminoa = std::fabs(D(1));
  if (sminoa != 0.0) {
    double mu = sminoa;
    for (int64_t i = 2; i <= n_; ++i) {
      mu = std::fabs(D(i)) * (mu / (mu + std::fabs(E(i - 1))));
      sminoa = std::min(sminoa, mu);
      if (sminoa == 0.0) break;
    }
  }
  sminoa = sminoa / std::sqrt(static_cast<double>(n_));
  const double nd = static_cast<double>(n_);
  thresh_ = std::max(tol_ * sminoa, static_cast<double>(kMaxItr) * (nd * (nd * unfl_)));
}

BidiagQrStatus BidiagQrRecorder::Iterate() {
  m_ = n_;
  while (m_ > 1) {
    if (IterationLimitReached()) return BidiagQrStatus::kNoConvergence;
    if (!FindBlock()) continue;
    if (ll_ == m_ - 1) {
      if (!SolveTwoByTwoBlock()) return BidiagQrStatus::kTooManyRotations;
      continue;
    }
    ChooseDirection();
    if (ApplyConvergenceTests()) continue;
    oldll_ = ll_;
    oldm_ = m_;
    const double shift = ComputeShift();

    // "Increment iteration count", and check the budget for the sweep.
    iter_ = iter_ + m_ - ll_;
    if (m_ - ll_ + result_.log.rotations() > maxRotations_)
      return BidiagQrStatus::kTooManyRotations;

    if (shift == 0.0) {
      if (idir_ == 1) {
        ZeroShiftSweepDown();
      } else {
        ZeroShiftSweepUp();
      }
    } else {
      if (idir_ == 1) {
        ShiftedSweepDown(shift);
      } else {
        ShiftedSweepUp(shift);
      }
    }
  }
  return BidiagQrStatus::kConverged;
}

bool BidiagQrRecorder::IterationLimitReached() {
  if (iter_ >= n_) {
    iter_ -= n_;
    ++iterDivN_;
    if (iterDivN_ >= kMaxItr * n_) return true;
  }
  return false;
}

bool BidiagQrRecorder::FindBlock() {
  smax_ = std::fabs(D(m_));
  int64_t ll = 0;
  bool split = false;
  for (int64_t lll = 1; lll <= m_ - 1; ++lll) {
    ll = m_ - lll;
    const double abss = std::fabs(D(ll));
    const double abse = std::fabs(E(ll));
    if (abse <= thresh_) {
      split = true;
      break;
    }
    smax_ = std::max({smax_, abss, abse});
  }
  if (split) {
    E(ll) = 0.0;
    if (ll == m_ - 1) {
      // The bottom singular value has converged.
      m_ -= 1;
      return false;
    }
  } else {
    ll = 0;
  }
  ll_ = ll + 1;
  return true;
}

bool BidiagQrRecorder::SolveTwoByTwoBlock() {
  double sigmn, sigmx, sinr, cosr, sinl, cosl;
  dlasv2_(&D(m_ - 1), &E(m_ - 1), &D(m_), &sigmn, &sigmx, &sinr, &cosr, &sinl, &cosl);
  D(m_ - 1) = sigmx;
  E(m_ - 1) = 0.0;
  D(m_) = sigmn;
  RotationLog& log = result_.log;
  if (log.rotations() + 1 > maxRotations_) return false;
  Reserve(1);
  log.steps_.push_back({m_ - 2, 1, log.rotations(), Kind::kPair});
  log.cos_.push_back(cosr);
  log.sin_.push_back(sinr);
  m_ -= 2;
  return true;
}

void BidiagQrRecorder::ChooseDirection() {
  if (ll_ > oldm_ || m_ < oldll_) {
    idir_ = std::fabs(D(ll_)) >= std::fabs(D(m_)) ? 1 : 2;
  }
}

bool BidiagQrRecorder::ApplyConvergenceTests() {
  if (idir_ == 1) {
    if (std::fabs(E(m_ - 1)) <= std::fabs(tol_) * std::fabs(D(m_))) {
      E(m_ - 1) = 0.0;
      return true;
    }
    double mu = std::fabs(D(ll_));
    sminl_ = mu;
    for (int64_t lll = ll_; lll <= m_ - 1; ++lll) {
      if (std::fabs(E(lll)) <= tol_ * mu) {
        E(lll) = 0.0;
        return true;
      }
      mu = std::fabs(D(lll + 1)) * (mu / (mu + std::fabs(E(lll))));
      sminl_ = std::min(sminl_, mu);
    }
  } else {
    if (std::fabs(E(ll_)) <= std::fabs(tol_) * std::fabs(D(ll_))) {
      E(ll_) = 0.0;
      return true;
    }
    double mu = std::fabs(D(m_));
    sminl_ = mu;
    for (int64_t lll = m_ - 1; lll >= ll_; --lll) {
      if (std::fabs(E(lll)) <= tol_ * mu) {
        E(lll) = 0.0;
        return true;
      }
      mu = std::fabs(D(lll)) * (mu / (mu + std::fabs(E(lll))));
      sminl_ = std::min(sminl_, mu);
    }
  }
  return false;
}

double BidiagQrRecorder::ComputeShift() {
  const double nd = static_cast<double>(n_);
  if (nd * tol_ * (sminl_ / smax_) <= std::max(eps_, kHndrth * tol_)) return 0.0;
  double shift, sll, r;
  if (idir_ == 1) {
    sll = std::fabs(D(ll_));
    dlas2_(&D(m_ - 1), &E(m_ - 1), &D(m_), &shift, &r);
  } else {
    sll = std::fabs(D(m_));
    dlas2_(&D(ll_), &E(ll_), &D(ll_ + 1), &shift, &r);
  }
  if (sll > 0.0) {
    const double q = shift / sll;
    if (q * q < eps_) shift = 0.0;
  }
  return shift;
}

void BidiagQrRecorder::ZeroShiftSweepDown() {
  const int64_t ll = ll_;
  const int64_t m = m_;
  double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0, r = 0.0;
  for (int64_t i = ll; i <= m - 1; ++i) {
    const double f1 = D(i) * cs;
    dlartg_(&f1, &E(i), &cs, &sn, &r);
    if (i > ll) E(i - 1) = oldsn * r;
    const double f2 = oldcs * r;
    const double g2 = D(i + 1) * sn;
    dlartg_(&f2, &g2, &oldcs, &oldsn, &D(i));
    c_[static_cast<std::size_t>(i - ll)] = cs;
    s_[static_cast<std::size_t>(i - ll)] = sn;
  }
  const double h = D(m) * cs;
  D(m) = h * oldcs;
  E(m - 1) = h * oldsn;
  RecordSweep(Kind::kForward, ll, m);
  if (std::fabs(E(m - 1)) <= thresh_) E(m - 1) = 0.0;
}

void BidiagQrRecorder::ZeroShiftSweepUp() {
  const int64_t ll = ll_;
  const int64_t m = m_;
  double cs = 1.0, oldcs = 1.0, sn = 0.0, oldsn = 0.0, r = 0.0;
  for (int64_t i = m; i >= ll + 1; --i) {
    const double f1 = D(i) * cs;
    dlartg_(&f1, &E(i - 1), &cs, &sn, &r);
    if (i < m) E(i) = oldsn * r;
    const double f2 = oldcs * r;
    const double g2 = D(i - 1) * sn;
    dlartg_(&f2, &g2, &oldcs, &oldsn, &D(i));
    c_[static_cast<std::size_t>(i - ll - 1)] = oldcs;
    s_[static_cast<std::size_t>(i - ll - 1)] = -oldsn;
  }
  const double h = D(ll) * cs;
  D(ll) = h * oldcs;
  E(ll) = h * oldsn;
  RecordSweep(Kind::kBackward, ll, m);
  if (std::fabs(E(ll)) <= thresh_) E(ll) = 0.0;
}

void BidiagQrRecorder::ShiftedSweepDown(double shift) {
  const int64_t ll = ll_;
  const int64_t m = m_;
  double f = (std::fabs(D(ll)) - shift) * (std::copysign(1.0, D(ll)) + shift / D(ll));
  double g = E(ll);
  double cosr, sinr, cosl, sinl, r;
  for (int64_t i = ll; i <= m - 1; ++i) {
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
    if (i < m - 1) {
      g = sinl * E(i + 1);
      E(i + 1) = cosl * E(i + 1);
    }
    c_[static_cast<std::size_t>(i - ll)] = cosr;
    s_[static_cast<std::size_t>(i - ll)] = sinr;
  }
  E(m - 1) = f;
  RecordSweep(Kind::kForward, ll, m);
  if (std::fabs(E(m - 1)) <= thresh_) E(m - 1) = 0.0;
}

void BidiagQrRecorder::ShiftedSweepUp(double shift) {
  const int64_t ll = ll_;
  const int64_t m = m_;
  double f = (std::fabs(D(m)) - shift) * (std::copysign(1.0, D(m)) + shift / D(m));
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
    if (i > ll + 1) {
      g = sinl * E(i - 2);
      E(i - 2) = cosl * E(i - 2);
    }
    c_[static_cast<std::size_t>(i - ll - 1)] = cosl;
    s_[static_cast<std::size_t>(i - ll - 1)] = -sinl;
  }
  E(ll) = f;
  if (std::fabs(E(ll)) <= thresh_) E(ll) = 0.0;
  RecordSweep(Kind::kBackward, ll, m);
}

void BidiagQrRecorder::MakePositive() {
  for (int64_t i = 1; i <= n_; ++i) {
    if (D(i) < 0.0) {
      D(i) = -D(i);
      result_.log.negated_[static_cast<std::size_t>(i - 1)] = true;
    }
  }
}

void BidiagQrRecorder::SortDecreasing() {
  for (int64_t i = 1; i <= n_ - 1; ++i) {
    int64_t isub = 1;
    double smin = D(1);
    for (int64_t j = 2; j <= n_ + 1 - i; ++j) {
      if (D(j) <= smin) {
        isub = j;
        smin = D(j);
      }
    }
    if (isub != n_ + 1 - i) {
      D(isub) = D(n_ + 1 - i);
      D(n_ + 1 - i) = smin;
      result_.log.swaps_.emplace_back(isub - 1, n_ - i);
    }
  }
}

void BidiagQrRecorder::Reserve(int64_t count) {
  auto& log = result_.log;
  const auto need = static_cast<std::size_t>(log.rotations() + count);
  if (need <= log.cos_.capacity()) return;
  const auto cap = static_cast<std::size_t>(std::max<int64_t>(maxRotations_, 0));
  const std::size_t grown = std::min(std::max(need, 2 * log.cos_.capacity()), std::max(cap, need));
  log.cos_.reserve(grown);
  log.sin_.reserve(grown);
}

void BidiagQrRecorder::RecordSweep(Kind kind, int64_t ll, int64_t m) {
  const int64_t count = m - ll;
  Reserve(count);
  auto& log = result_.log;
  log.steps_.push_back({ll - 1, count, log.rotations(), kind});
  log.cos_.insert(log.cos_.end(), c_.begin(), c_.begin() + count);
  log.sin_.insert(log.sin_.end(), s_.begin(), s_.begin() + count);
}

BidiagQrResult RecordBidiagonalQr(std::vector<double>& d, std::vector<double>& e,
                                  int64_t maxRotations, bool lower) {
  return BidiagQrRecorder(d, e, maxRotations, lower).Run();
}

}  // namespace svd
