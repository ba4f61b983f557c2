// svd/workspace: LAPACK's workspace query, written once. A routine that takes
// a workspace is first called with lwork = -1, which only stores the optimal
// size in work[0]; it is then called again with a workspace of that size
// (at least one element). Giving every routine its optimal workspace is what
// makes it pick the blocking dgesvd picks, and with it dgesvd's bits.
#ifndef TRC_SVD_WORKSPACE_H_
#define TRC_SVD_WORKSPACE_H_

#include <lapacke.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace svd {

// Runs call(work, lwork) as a workspace query, then with the optimal
// workspace, and returns the info of the call that failed (the query's or the
// second call's), or 0. call returns a LAPACKE *_work routine's info.
template <typename Call>
lapack_int WithOptimalWorkspace(Call&& call) {
  double optimal = 0;
  if (const lapack_int info = call(&optimal, lapack_int{-1}); info != 0) return info;
  const int64_t size = std::max<int64_t>(static_cast<int64_t>(optimal), 1);
  std::vector<double> work(static_cast<std::size_t>(size));
  return call(work.data(), static_cast<lapack_int>(size));
}

}  // namespace svd

#endif  // TRC_SVD_WORKSPACE_H_
