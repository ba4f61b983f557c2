// termfeatures/fit_hooks: a test's way into the two-thread fit, to make
// only its second thread fail (a failure no input can aim at one thread).
#ifndef TRC_TERMFEATURES_FIT_HOOKS_H_
#define TRC_TERMFEATURES_FIT_HOOKS_H_

namespace termfeatures::fit_hooks {

// When set, a task of the fit that runs on the second thread calls this
// first; a task on the calling thread never does. A test sets it (before the
// fit, reset after) to a function that throws. Null in every program, where
// it costs one load per task started on a second thread.
inline void (*beforeSecondThreadTask)() = nullptr;

}  // namespace termfeatures::fit_hooks

#endif  // TRC_TERMFEATURES_FIT_HOOKS_H_
