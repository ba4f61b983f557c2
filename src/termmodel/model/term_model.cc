/*
 * Fits a linear model to texts from input checks to finished report, and scores new texts with it.
 * The fit makes features, picks lambda by cross-validation, solves at that lambda and builds the
 * model. A FitReport travels through these steps, and later ones act on what earlier ones wrote
 * there, such as the winning loss. The layout owns the matrix throughout, and the solver's weights
 * pass back through it before they are read as term weights. Labels that are all equal go straight
 * from features to a constant model.
 */
#include "termmodel/model/term_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include "base/numtext/format_float.h"
#include "evaluation/metrics.h"
#include "termmodel/model/fit_memory.h"
#include "termmodel/model/fit_rules.h"
#include "termmodel/model/fit_weights.h"
#include "termmodel/model/solver_layout.h"
#include "termmodel/ridge/logistic.h"
#include "termmodel/ridge/projection.h"
#include "termmodel/ridge/solver.h"

namespace termmodel {
namespace {

// The steady clock cannot be set back, so a duration is not upset by a change of the system time.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// True for an empty span, which FromParts relies on: without components the basis and sigma are
// empty.
bool AllFinite(std::span<const double> values) {
  for (const double v : values) {
    if (!std::isfinite(v)) return false;
  }
  return true;
}

// The rows' mean squared length, to two significant digits: the scale of
// the λ grid (rounded, so that unit-length rows, whose mean is 1 within a few
// ulps, get the round grid 10^e).
double MeanSquare(std::span<const double> values, int64_t rows) {
  // The sum runs over the stored values without regard to row boundaries. Entries missing from a
  // sparse matrix are zeros and would add nothing, so the same function serves the matrix's values
  // and the dense component values.
  double squares = 0;
  for (const double v : values) squares += v * v;
  return GridScale(squares, rows);
}

// bias + Σ value·w[col] in the row's order: the one sum behind every score,
// so that the training texts' scores and `Score`'s agree to the bit.
double LinearScore(double bias, const double* w, std::span<const uint32_t> col,
                   std::span<const double> value) {
  // Floating-point sums depend on their order. Starting from 0 and adding the bias last, or
  // splitting the loop, could change the last bits of a score.
  double h = bias;
  for (std::size_t e = 0; e < col.size(); ++e) h += value[e] * w[col[e]];
  return h;
}

// Row r of x as its columns and values.
std::span<const uint32_t> RowCols(const termfeatures::CsrMatrix& x, int64_t r) {
  // With rowStart {0, 2, 5}, row 1 is entries 2 to 4. The last row works the same way because
  // rowStart has one more entry than there are rows. The span is a view into x and ends with its
  // storage.
  return std::span(x.col).subspan(static_cast<std::size_t>(x.rowStart[r]),
                                  static_cast<std::size_t>(x.rowStart[r + 1] - x.rowStart[r]));
}
std::span<const double> RowValues(const termfeatures::CsrMatrix& x, int64_t r) {
  return std::span(x.value).subspan(static_cast<std::size_t>(x.rowStart[r]),
                                    static_cast<std::size_t>(x.rowStart[r + 1] - x.rowStart[r]));
}

// An absent figure prints as NA, which keeps it apart from a figure of 0.
std::string Figure(const std::optional<double>& v) {
  return v ? numtext::FormatShortest(*v) : std::string("NA");
}

}  // namespace

// Meant for an edge that is not kInside, since whatever is not kBelow is worded as above. With
// side kBelow, added 3 and turned true it gives "the grid's smallest lambda was best: 3 more below
// it, up to where the curve turned".
std::string EdgeText(const ridge::Edge& edge) {
  const bool below = edge.side == ridge::Edge::Side::kBelow;
  std::string text = std::string("the grid's ") + (below ? "smallest" : "largest") +
                     " lambda was best: " + std::to_string(edge.added) + " more " +
                     (below ? "below" : "above") + " it, ";
  text += edge.turned ? "up to where the curve turned"
                      : "the limit, where the curve had not yet turned";
  return text;
}

// Builds a model from its stored numbers after checking that their sizes fit together. For 4 terms
// and 2 components it wants 3 numbers in theta (the bias first), 8 in the basis and 2 in sigma;
// with no components, 5 in theta and none in the others. Nothing is moved into the model until the
// checks have passed.
std::expected<TermModel, std::string> TermModel::FromParts(
    termfeatures::Vocabulary vocabulary, int64_t components, std::vector<double> theta,
    std::vector<double> basis, std::vector<double> sigma, double lambda) {
  const auto m = static_cast<std::size_t>(vocabulary.size());
  const auto k = static_cast<std::size_t>(components);
  // A negative count has already been cast to a huge unsigned k above, so it must be turned away
  // before k takes part in a size.
  if (components < 0) return std::unexpected(std::string("a negative number of components"));
  const std::size_t wantTheta = (components == 0 ? m : k) + 1;
  if (theta.size() != wantTheta) {
    return std::unexpected("the parameter vector holds " + std::to_string(theta.size()) +
                           " numbers, not " + std::to_string(wantTheta));
  }
  if (basis.size() != (components == 0 ? 0 : m * k) || sigma.size() != k) {
    return std::unexpected("the basis holds " + std::to_string(basis.size()) +
                           " values and sigma " + std::to_string(sigma.size()) + ", not " +
                           std::to_string(m) + " x " + std::to_string(k) + " and " +
                           std::to_string(k));
  }
  // One NaN or infinity here would spread into the scores of the texts that touch it, so the whole
  // model is refused.
  if (!AllFinite(theta) || !AllFinite(basis) || !AllFinite(sigma) || !std::isfinite(lambda)) {
    return std::unexpected(std::string("a parameter is not finite"));
  }
  TermModel model;
  model.vocabulary_ = std::move(vocabulary);
  model.components_ = components;
  model.theta_ = std::move(theta);
  model.basis_ = std::move(basis);
  model.sigma_ = std::move(sigma);
  model.lambda_ = lambda;
  if (components == 0) {
    model.termWeights_.assign(model.theta_.begin() + 1, model.theta_.end());
  } else {
    // A score on components is bias + (x·V)·θ, which equals bias + x·(V·θ). V·θ is worked out here
    // once, so scoring needs just one weight per term. The basis lies row by row, k values per
    // term: a row (0.5, 2) with theta (1, 4, 3) gives the weight 0.5·4 + 2·3 = 8.
    model.termWeights_.assign(m, 0.0);
    for (std::size_t t = 0; t < m; ++t) {
      double w = 0;
      for (std::size_t j = 0; j < k; ++j) w += model.basis_[t * k + j] * model.theta_[j + 1];
      model.termWeights_[t] = w;
    }
  }
  return model;
}

// For the logistic loss `platt` is ignored, as the score is already a log-odds and the default
// sigmoid maps it. For the squared loss an empty `platt` leaves the model without a probability.
void TermModel::SetLoss(Loss loss, std::optional<Sigmoid> platt) {
  loss_ = loss;
  probability_ = loss == Loss::kLogistic ? std::optional<Sigmoid>(Sigmoid{}) : platt;
}

// The columns must be numbers of this model's vocabulary: they index the weights without a bounds
// check.
double TermModel::ScoreRow(std::span<const uint32_t> col, std::span<const double> value) const {
  return LinearScore(theta_[0], termWeights_.data(), col, value);
}

// The text is transformed into the member row_, which is reused between calls, so the method is
// not const and two calls on one model must not overlap.
double TermModel::Score(std::string_view text) {
  vocabulary_.Transform(text, row_, termWeights_);
  return ScoreRow(row_.col, row_.value);
}

// A value in the options wins. Otherwise a fit on all terms keeps even pairs found in a single
// text, which the layout merges into one column per text, while a fit on components takes the
// features' default.
int64_t PairMinDf(const FitOptions& options) {
  return options.pairMinDf.value_or(options.components == 0 ? 1 : termfeatures::kDefaultPairMinDf);
}

namespace {

// The fit, step by step: features → problem → λ → solve → model. Each step
// reads what the ones before it made and adds its part to the report.

// The inputs' faults, or none.
std::expected<void, std::string> CheckInputs(textarena::Texts texts, std::span<const double> labels,
                                             const FitOptions& options) {
  // Besides reporting faults, these checks set up what follows: with at least one text and as many
  // labels as texts, Fit may read labels[0]. Empty weights are not a fault; they mean an
  // unweighted fit.
  if (texts.empty()) return std::unexpected(std::string("there is no text to learn from"));
  if (labels.size() != texts.size()) {
    return std::unexpected(std::to_string(labels.size()) + " labels for " +
                           std::to_string(texts.size()) + " texts");
  }
  if (!AllFinite(labels)) return std::unexpected(std::string("a label is not a finite number"));
  if (!options.weights.empty() && options.weights.size() != texts.size()) {
    return std::unexpected(std::to_string(options.weights.size()) + " weights for " +
                           std::to_string(texts.size()) + " texts");
  }
  if (auto checked = CheckFitOptions(options); !checked) return checked;
  return CheckLossLabels(options.loss, labels);
}

// What was asked for is kept beside what comes out: componentsAsked and lossAsked hold the
// request, while components and loss are filled in by later steps. An ngrams of 0 is replaced by
// kAutoNgrams here, and ngramsChosen remembers that it was.
FitReport StartReport(int64_t documents, const FitOptions& options) {
  FitReport report;
  report.documents = documents;
  report.normalise = options.normalise;
  report.ngramsChosen = options.ngrams == 0;
  report.ngrams = options.ngrams == 0 ? kAutoNgrams : options.ngrams;
  report.componentsAsked = options.components;
  report.lossAsked = options.loss;
  report.weights = WeightsText(options);
  return report;
}

// The comparison is exact, so labels that differ in their last bit still go through the full fit.
bool AllEqual(std::span<const double> labels) {
  return std::all_of(labels.begin(), labels.end(), [&](double y) { return y == labels[0]; });
}

// Features: the texts' rows, in the solver's layout. `owned`, when not null,
// holds the texts: it is emptied once the features are made, the last time
// the texts are read.
std::expected<SolverLayout, std::string> MakeFeatures(textarena::Texts texts,
                                                      textarena::Arena* owned,
                                                      const FitOptions& options, bool constant,
                                                      FitReport& report) {
  auto features = termfeatures::FitFeatures(texts, {.ngrams = report.ngrams,
                                                    .normalise = options.normalise,
                                                    .pairMinDf = PairMinDf(options),
                                                    .threads = options.workers});
  // The texts are let go before the result is looked at, so an owned arena is emptied even when
  // making the features failed. After this `texts` must not be read if `owned` is set.
  if (owned != nullptr) owned->Release();
  if (!features) return std::unexpected(features.error());
  report.words = features->vocabulary.words();
  report.pairs = features->vocabulary.pairs();
  report.distinctPairs = features->distinctPairs;
  report.nonZeros = features->matrix.nonZeros();
  report.matrixBytes = static_cast<int64_t>(features->matrix.Bytes());
  // The report's figures are taken above, before the move and before any merging, so they describe
  // the features as made. The columns are left alone with components, since FromParts wants a
  // basis row for each vocabulary term, and with constant labels, whose model is sized by the
  // matrix's columns.
  return SolverLayout(std::move(*features), !constant && options.components == 0);
}

// Memory: whether the solve finds what it needs, when the options say how
// much there is.
errors::Expected<void> CheckMemoryToSolve(const SolverLayout& layout, const FitOptions& options,
                                          const FitReport& report) {
  // An empty availableMemory means the caller set no limit, and the check is skipped.
  if (!options.availableMemory) return {};
  const termfeatures::CsrMatrix& x = layout.matrix();
  // There cannot be more folds than documents: 5 folds asked on 3 documents become 3. A result
  // below 2 means no cross-validation and is passed on as 0.
  const int folds = static_cast<int>(std::min<int64_t>(options.folds, report.documents));
  // The terms are counted before merging and the columns after it, so the two differ once the
  // layout is reshaped. The extra bytes are 12 per component value on the usual platforms: 10,000
  // documents with 100 components add 12,000,000 bytes.
  const FitShape shape{.documents = report.documents,
                       .terms = layout.vocabulary().size(),
                       .pairs = layout.vocabulary().pairs(),
                       .columns = x.cols,
                       .nonZeros = report.nonZeros,
                       .matrixBytes = static_cast<int64_t>(x.Bytes()),
                       .components = options.components,
                       .folds = folds >= 2 ? folds : 0,
                       .workers = std::max(1, options.workers),
                       // The logistic loss's copy of the components as a
                       // matrix (ComponentMatrix): a value and a column each.
                       .extraBytes = options.loss != Loss::kSquared && options.components > 0
                                         ? static_cast<int64_t>(sizeof(double) + sizeof(uint32_t)) *
                                               report.documents * options.components
                                         : 0};
  return CheckSolvingMemory(shape, options.availableMemory());
}

// Problem: least squares on the matrix's products, on a team of workers, or
// on K components of them.
struct Problem {
  Problem(const termfeatures::CsrMatrix& x, std::span<const double> y, int workerCount,
          std::span<const double> rowWeights)
      : workers(std::max(1, workerCount)), products(x, workers), labels(y), weights(rowWeights) {}
  Problem(const Problem&) = delete;
  Problem& operator=(const Problem&) = delete;

  // All rows, weighed by the weights when there are any.
  ridge::RowSet rows() const { return {.weight = weights.empty() ? nullptr : weights.data()}; }

  // The products the logistic loss is fitted on: the terms', or with
  // components those of the documents' K component values as a matrix.
  const ridge::Products& logisticProducts() const {
    // componentProducts is set by ProjectProblem, so this gives the right products only after that
    // step has run.
    return componentProducts ? *componentProducts : products;
  }

  // Must stay declared before products, which is built with it: members are initialised in the
  // order of declaration, whatever the constructor's list says.
  ridge::Workers workers;
  ridge::Products products;
  // Views of the caller's labels and of the row weights computed in Fit; both have to outlive the
  // problem.
  std::span<const double> labels;
  std::span<const double> weights;              // one per row, or none
  std::optional<ridge::Projection> projection;  // with components
  // With components and a logistic loss (or auto): F = X·V_K as a sparse
  // matrix of N rows and K columns, every value held, and its products.
  std::unique_ptr<termfeatures::CsrMatrix> componentMatrix;
  // Built on *componentMatrix, so it is declared after it and destroyed before it.
  std::unique_ptr<ridge::Products> componentProducts;
};

// The N x K values of `features` (by rows) as a compressed sparse matrix,
// every entry kept: the logistic solver's products then run on the
// components as they do on the terms.
termfeatures::CsrMatrix ComponentMatrix(std::span<const double> features, int64_t rows, int64_t k) {
  termfeatures::CsrMatrix m;
  m.rows = rows;
  m.cols = k;
  m.rowStart.resize(static_cast<std::size_t>(rows) + 1);
  m.col.resize(features.size());
  m.value.assign(features.begin(), features.end());
  // Rows have equal length, so 2 rows of 3 values give rowStart {0, 3, 6} and the columns 0, 1, 2,
  // 0, 1, 2. The loop includes r == rows to write the closing end. k must not be 0 when there are
  // values, as the columns are taken modulo k.
  for (int64_t r = 0; r <= rows; ++r) m.rowStart[static_cast<std::size_t>(r)] = r * k;
  for (std::size_t e = 0; e < m.col.size(); ++e) {
    m.col[e] = static_cast<uint32_t>(e % static_cast<std::size_t>(k));
  }
  return m;
}

// Does nothing for a fit on all terms. Otherwise it replaces the terms by component values for the
// steps after it, and records the number of components the projection delivered, which is the
// number the model is later built with.
std::expected<void, std::string> ProjectProblem(Problem& problem, const FitOptions& options,
                                                const ridge::Progress& progress,
                                                FitReport& report) {
  if (options.components == 0) return {};
  progress("components");
  auto projection = ridge::Project(problem.products, options.components);
  if (!projection) return std::unexpected(projection.error());
  problem.projection = std::move(*projection);
  report.components = problem.projection->components;
  // The auto loss is included, as it also needs the logistic cross-validation; a purely squared
  // loss works on the projection directly and is spared this copy.
  if (options.loss != Loss::kSquared) {
    problem.componentMatrix = std::make_unique<termfeatures::CsrMatrix>(ComponentMatrix(
        problem.projection->features, problem.products.rows(), problem.projection->components));
    problem.componentProducts =
        std::make_unique<ridge::Products>(*problem.componentMatrix, problem.workers);
  }
  if (!problem.projection->note.empty()) report.notes.push_back(problem.projection->note);
  return {};
}

// λ and the loss: the given ones, or the best of the grid (and of the two
// losses, with auto) by cross-validation, with the folds' weights as a warm
// start for the solve on all terms (the bias first for the logistic loss),
// and for least squares on 0/1 labels Platt's sigmoid of the held-out
// scores.
struct LambdaStep {
  double lambda = 0;
  // Empty when no cross-validation ran, and the solver then starts without one.
  std::vector<double> warmStart;
  std::optional<Sigmoid> platt;
};

// Makes a grid of lambdas, cross-validates the losses in question on it, and writes the curves,
// the winner and the loss into the report. Solve reads report.loss, so this has to run first.
LambdaStep ChooseLambda(const Problem& problem, const FitOptions& options,
                        const ridge::Progress& progress, FitReport& report) {
  const termfeatures::CsrMatrix& x = problem.products.matrix();
  const int folds = static_cast<int>(std::min<int64_t>(options.folds, report.documents));
  std::vector<double> grid;
  ridge::Beyond beyond;
  if (options.lambda) {
    // A given lambda becomes a grid of one point with nothing beyond it. Cross-validation still
    // runs over it, so the report gets its held-out figures and the solve its warm start.
    grid = {*options.lambda};
  } else {
    // The grid has to fit the numbers the solver will see: the component values when there is a
    // projection, the matrix's entries otherwise.
    const double scale = problem.projection ? MeanSquare(problem.projection->features, x.rows)
                                            : MeanSquare(x.value, x.rows);
    grid = ridge::LambdaGrid(scale, options.grid);
    beyond = ridge::LambdaGridBeyond(scale, options.grid);
  }
  LambdaStep step;
  // Auto counts as squared until the logistic loss wins the comparison below.
  report.loss = options.loss == Loss::kLogistic ? Loss::kLogistic : Loss::kSquared;
  if (folds >= 2) {
    std::optional<ridge::LambdaChoice> squared;
    std::optional<ridge::LambdaChoice> logistic;
    if (options.loss != Loss::kLogistic) {
      squared =
          problem.projection
              ? ridge::CrossValidateComponents(*problem.projection, problem.labels, folds, grid,
                                               progress, beyond)
              : ridge::CrossValidateTerms(problem.products, problem.labels, folds, grid,
                                          ridge::kCvTolerance, progress, beyond, problem.weights);
    }
    if (options.loss != Loss::kSquared) {
      logistic = ridge::CrossValidateLogistic(problem.logisticProducts(), problem.labels, folds,
                                              LogisticGrid(grid), ridge::kLogisticCvTolerance,
                                              progress, LogisticBeyond(beyond), problem.weights);
    }
    if (squared && logistic) {
      // The higher held-out AUC wins; a tie keeps least squares.
      const auto auc = [](const ridge::LambdaChoice& c) {
        // A missing AUC counts as 0, so when neither loss has one they tie.
        return c.curve[c.chosen].auc.value_or(0);
      };
      // With 0.91 for logistic against 0.90 for squared the two are swapped, so the warm start and
      // main curve below come from the winner and the other curve from the loser.
      if (auc(*logistic) > auc(*squared)) {
        report.loss = Loss::kLogistic;
        std::swap(squared, logistic);  // `squared` holds the winner from here on
      }
      report.otherCurve = logistic->curve;
      report.otherChosen = logistic->chosen;
    }
    // When just the logistic loss was tried, `squared` is empty and the logistic choice is used;
    // in the other cases `squared` holds the choice that counts.
    ridge::LambdaChoice& choice = squared ? *squared : *logistic;
    // report.loss is tested rather than the loss asked for, because under auto `choice` may now be
    // the logistic one, whose scores need no fitted sigmoid. Platt's sigmoid is fitted on held-out
    // scores, as scores of texts the weights were fitted on would look too certain.
    if (report.loss == Loss::kSquared && evaluation::AllBinary(problem.labels)) {
      step.platt = FitPlatt(choice.heldOut, problem.labels);
    }
    report.folds = folds;
    report.curve = choice.curve;
    report.chosen = choice.chosen;
    report.edge = choice.edge;
    report.cvR2 = choice.curve[choice.chosen].r2;
    report.cvAuc = choice.curve[choice.chosen].auc;
    step.warmStart = std::move(choice.start);
  } else {
    // Without folds there is no curve to choose from: the given lambda, or the grid's first, is
    // used, and the warm start and Platt's sigmoid stay empty.
    report.notes.push_back("too few documents to cross-validate: lambda " +
                           numtext::FormatShortest(grid.front()) + " taken as is");
  }
  // Read from the curve rather than the grid, since the curve may hold points beyond the grid or
  // belong to the logistic grid, whose values are derived separately.
  report.lambda = report.curve.empty() ? grid.front() : report.curve[report.chosen].lambda;
  report.lambdaChosen = !options.lambda && folds >= 2;
  step.lambda = report.lambda;
  return step;
}

// The model's parameters: θ (the bias first), and with components the basis
// and the singular values.
struct Parameters {
  std::vector<double> theta;
  std::vector<double> basis;
  std::vector<double> sigma;
};

// A bias of 0.5 and weights {2, -1} become {0.5, 2, -1}, the order FromParts expects.
Parameters ThetaOf(const ridge::Solution& solution) {
  Parameters p;
  p.theta.reserve(solution.weights.size() + 1);
  p.theta.push_back(solution.bias);
  p.theta.insert(p.theta.end(), solution.weights.begin(), solution.weights.end());
  return p;
}

// Solve: the ridge solution at λ, its weights given back one per term (or
// per component).
Parameters Solve(Problem& problem, SolverLayout& layout, const LambdaStep& lambda,
                 FitReport& report) {
  // Least squares on components has its own direct solver and reports no steps. The basis and
  // sigma are moved out of the projection here, so the problem cannot be solved a second time.
  if (problem.projection && report.loss == Loss::kSquared) {
    ridge::Projection& projection = *problem.projection;
    Parameters p =
        ThetaOf(ridge::SpectralRidge(projection.features, projection.components, problem.labels)
                    .Solve(lambda.lambda));
    p.basis = std::move(projection.basis);
    p.sigma = std::move(projection.sigma);
    return p;
  }
  ridge::Solution solution;
  if (report.loss == Loss::kLogistic) {
    ridge::Solution start;
    // The warm start is one vector with the bias in front, while the solver wants the two apart:
    // {0.2, 1, 3} becomes bias 0.2 and weights {1, 3}. With no warm start a null pointer is passed
    // instead of an empty solution.
    if (!lambda.warmStart.empty()) {
      start.bias = lambda.warmStart[0];
      start.weights.assign(lambda.warmStart.begin() + 1, lambda.warmStart.end());
    }
    solution = ridge::LogisticProblem(problem.logisticProducts(), problem.labels, problem.rows())
                   .Solve(lambda.lambda, lambda.warmStart.empty() ? nullptr : &start,
                          ridge::kLogisticTolerance);
    report.innerIterations = solution.innerIterations;
    // These weights belong to components and not to matrix columns, so they return before Restore.
    if (problem.projection) {
      // The weights of the K components, beside their basis.
      report.iterations = solution.iterations;
      report.residualRatio = solution.residualRatio;
      Parameters p = ThetaOf(solution);
      p.basis = std::move(problem.projection->basis);
      p.sigma = std::move(problem.projection->sigma);
      return p;
    }
  } else {
    solution = ridge::RidgeProblem(problem.products, problem.labels, problem.rows())
                   .SolveExactly(lambda.lambda, lambda.warmStart);
  }
  report.iterations = solution.iterations;
  report.residualRatio = solution.residualRatio;
  // Restore also puts the matrix back into the terms' columns, beneath the products the problem
  // was built on, so the problem must not be solved or multiplied with after this.
  solution.weights = layout.Restore(std::move(solution.weights));
  return ThetaOf(solution);
}

// Labels all equal: that constant, every term weighing 0; for the logistic
// loss the decision value of the smoothed share of ones (finite).
Parameters SolveConstant(double label, int64_t terms, const FitOptions& options,
                         FitReport& report) {
  report.notes.push_back("every label is " + numtext::FormatShortest(label) +
                         ": the model is that constant");
  report.lambda = options.lambda.value_or(0);
  Parameters p;
  // One weight per term even when components were asked for, because no projection runs on
  // constant labels.
  p.theta.assign(static_cast<std::size_t>(terms) + 1, 0.0);
  p.theta[0] = label;
  if (options.loss == Loss::kLogistic) {
    const double n = static_cast<double>(report.documents);
    const double k = label * n;
    report.loss = Loss::kLogistic;
    // For 10 documents labelled 1 this is log(10.5/0.5) = log 21, about 3.04, a probability of
    // 21/22; for 10 labelled 0 it is the negative. Without the added halves it would be infinite,
    // and FromParts would refuse the model.
    p.theta[0] = std::log((k + 0.5) / (n - k + 0.5));
  }
  return p;
}

// Model: the fitted model, the training texts' scores and their figures.
errors::Expected<FittedModel> MakeModel(SolverLayout& layout, Parameters parameters,
                                        std::span<const double> labels, FitReport report) {
  const termfeatures::CsrMatrix& x = layout.matrix();
  // On all terms, θ holds the model's weights, so the training texts' scores
  // come before the model, and the matrix can go before the pair table comes
  // back.
  std::vector<double> predictions;
  if (report.componentsAsked == 0) {
    const std::vector<double>& theta = parameters.theta;
    predictions.resize(static_cast<std::size_t>(x.rows));
    for (int64_t r = 0; r < x.rows; ++r) {
      predictions[static_cast<std::size_t>(r)] =
          LinearScore(theta[0], theta.data() + 1, RowCols(x, r), RowValues(x, r));
    }
    // x still refers to the matrix, which is now empty. The scoring loop further down is skipped
    // in this case, as predictions already holds a score for each text and there is at least one
    // text.
    layout.ReleaseMatrix();
  }
  auto model =
      TermModel::FromParts(layout.TakeVocabulary(), report.components, std::move(parameters.theta),
                           std::move(parameters.basis), std::move(parameters.sigma), report.lambda);
  if (!model) return errors::Fail(errors::Kind::kData, model.error());
  // SetLoss decides which probability map applies, and the report reads it back from the model
  // below, so a logistic fit reports the plain sigmoid although no Platt map was fitted.
  model->SetLoss(report.loss, report.probability);
  model->SetWeights(report.weights);
  report.probability = model->probabilityMap();
  // With components the term weights exist only once FromParts has multiplied them out, so scoring
  // waits until here. The matrix was not released in that case, and TakeVocabulary took just the
  // vocabulary from the layout, so x still holds the rows.
  if (predictions.empty()) {
    predictions.resize(static_cast<std::size_t>(x.rows));
    for (int64_t r = 0; r < x.rows; ++r) {
      predictions[static_cast<std::size_t>(r)] = model->ScoreRow(RowCols(x, r), RowValues(x, r));
    }
  }
  // The logistic loss's figures are those of its probabilities, as in its
  // cross-validation.
  std::vector<double> probabilities;
  if (report.loss == Loss::kLogistic) {
    for (const double h : predictions) probabilities.push_back(ridge::Sigmoid(h));
  }
  if (auto figures =
          evaluation::Regression(labels, probabilities.empty() ? predictions : probabilities))
    report.trainR2 = figures->r2;
  if (evaluation::AllBinary(labels)) {
    // The AUC uses the raw scores for both losses. The sigmoid keeps their order, but large scores
    // would round to the same probability and tie.
    if (auto figures = evaluation::Binary(labels, predictions)) report.trainAuc = figures->auc;
  }
  return FittedModel{std::move(*model), std::move(report), std::move(predictions)};
}

// The one path behind both public overloads. `owned` is null when the caller keeps its texts, or
// points to the arena that `texts` views, which is then emptied as soon as the features exist.
errors::Expected<FittedModel> Fit(textarena::Texts texts, textarena::Arena* owned,
                                  std::span<const double> labels, const FitOptions& options) {
  if (auto checked = CheckInputs(texts, labels, options); !checked) {
    return errors::Fail(errors::Kind::kData, checked.error());
  }
  // Wraps the caller's callback so that the steps can report progress without testing whether
  // there is one.
  const ridge::Progress progress = [&](const std::string& text) {
    if (options.progress) options.progress(text);
  };
  FitReport report = StartReport(static_cast<int64_t>(texts.size()), options);
  // Needed before the features, because it decides whether the layout reshapes the matrix.
  const bool constant = AllEqual(labels);
  auto weights = RowWeights(options, labels);
  if (!weights) return errors::Fail(errors::Kind::kData, weights.error());

  // Checked on an estimate from the texts, before the costly features are made; the solve has its
  // own check later, when the true sizes are known.
  if (options.availableMemory) {
    const int64_t entries = SampleEntries(texts, report.ngrams);
    if (auto fits = CheckFeatureMemory(report.documents, entries, options.availableMemory());
        !fits) {
      return std::unexpected(std::move(fits.error()));
    }
  }
  auto start = std::chrono::steady_clock::now();
  progress("features");
  auto layout = MakeFeatures(texts, owned, options, constant, report);
  if (!layout) return errors::Fail(errors::Kind::kData, layout.error());
  report.featureSeconds = SecondsSince(start);

  Parameters parameters;
  if (constant) {
    // The matrix was not merged for constant labels, so its column count is the number of terms.
    parameters = SolveConstant(labels[0], layout->matrix().cols, options, report);
  } else {
    if (auto fits = CheckMemoryToSolve(*layout, options, report); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
    start = std::chrono::steady_clock::now();
    // The problem lives only inside this branch: its workers and products are gone before
    // MakeModel releases the matrix they worked on.
    Problem problem(layout->matrix(), labels, options.workers, *weights);
    if (auto projected = ProjectProblem(problem, options, progress, report); !projected) {
      return errors::Fail(errors::Kind::kData, projected.error());
    }
    const LambdaStep lambda = ChooseLambda(problem, options, progress, report);
    report.lambdaSeconds = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    progress("final fit");
    parameters = Solve(problem, *layout, lambda, report);
    report.fitSeconds = SecondsSince(start);
    // Empty for the logistic loss and for labels other than 0 and 1; MakeModel settles the final
    // map.
    report.probability = lambda.platt;
  }
  return MakeModel(*layout, std::move(parameters), labels, std::move(report));
}

}  // namespace

errors::Expected<FittedModel> FitTermModel(textarena::Texts texts, std::span<const double> labels,
                                           const FitOptions& options) {
  return Fit(texts, nullptr, labels, options);
}

errors::Expected<FittedModel> FitTermModel(textarena::Arena&& texts, std::span<const double> labels,
                                           const FitOptions& options) {
  // The same arena is passed as the view to read and as the owner to empty. If the input or memory
  // checks before the features fail, it is left as it was.
  return Fit(texts, &texts, labels, options);
}

// Writes one line per figure, a name, a tab and the value. The count of distinct pairs is shown
// just for ngrams 2, and the weights line is left out when its text is empty.
std::string FormatFeatures(const FitReport& r) {
  std::string out;
  const auto line = [&](const std::string& name, const std::string& value) {
    out += name + "\t" + value + "\n";
  };
  line("documents", std::to_string(r.documents));
  line("words", std::to_string(r.words));
  line("pairs",
       std::to_string(r.pairs) +
           (r.ngrams == 2 ? " (of " + std::to_string(r.distinctPairs) + " distinct)" : ""));
  line("ngrams", std::to_string(r.ngrams) + (r.ngramsChosen ? " (auto)" : ""));
  line("normalise", r.normalise ? "yes" : "no");
  line("nonzeros", std::to_string(r.nonZeros));
  line("components",
       r.componentsAsked == 0 ? std::string("none (all terms)") : std::to_string(r.components));
  if (!r.weights.empty()) line("weights", r.weights);
  return out;
}

// Puts the feature lines first, then the loss, the curves, lambda, the figures and the solver.
// Lines without meaning for the fit at hand are dropped, so a reader should look lines up by name
// and not by position.
std::string FormatReport(const FitReport& r) {
  std::string out = FormatFeatures(r);
  const auto line = [&](const std::string& name, const std::string& value) {
    out += name + "\t" + value + "\n";
  };
  // The report keeps the losing curve without naming its loss, but with two losses it can only be
  // the one that did not win.
  const Loss other = r.loss == Loss::kSquared ? Loss::kLogistic : Loss::kSquared;
  if (r.lossAsked != Loss::kSquared) {
    std::string loss(LossName(r.loss));
    if (r.lossAsked == Loss::kAuto && !r.otherCurve.empty()) {
      loss += " (auto: cv_auc " + Figure(r.curve[r.chosen].auc) + ", " +
              std::string(LossName(other)) + " " + Figure(r.otherCurve[r.otherChosen].auc) + ")";
    } else if (r.lossAsked == Loss::kAuto) {
      loss += " (auto: no cross-validation)";
    }
    line("loss", loss);
  }
  // The logistic loss's curve holds the figures of its probabilities: the
  // error is the Brier score.
  const auto curve = [&](Loss loss, const std::vector<ridge::CurvePoint>& points,
                         std::size_t chosen) {
    if (points.empty()) return;
    // Under auto there may be two tables, so a line naming the loss goes before each.
    if (r.lossAsked == Loss::kAuto) line("curve", std::string(LossName(loss)));
    out += loss == Loss::kLogistic ? "lambda\tcv_brier\tcv_r2\tcv_auc\n"
                                   : "lambda\tcv_mse\tcv_r2\tcv_auc\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
      const ridge::CurvePoint& p = points[i];
      out += numtext::FormatShortest(p.lambda) + "\t" + numtext::FormatShortest(p.mse) + "\t" +
             Figure(p.r2) + "\t" + Figure(p.auc) + (i == chosen ? "\t<- chosen" : "") + "\n";
    }
  };
  curve(r.loss, r.curve, r.chosen);
  curve(other, r.otherCurve, r.otherChosen);
  line("lambda", numtext::FormatShortest(r.lambda) +
                     (r.lambdaChosen ? " (by " + std::to_string(r.folds) + "-fold cross-validation)"
                                     : " (given)"));
  // Lambda is remarked on only when the best one lay at an end of the grid, which is also what
  // EdgeText expects.
  if (r.edge.side != ridge::Edge::Side::kInside) line("lambda_edge", EdgeText(r.edge));
  line("train_r2", Figure(r.trainR2));
  if (r.trainAuc) line("train_auc", Figure(r.trainAuc));
  // folds is set when cross-validation ran, so without it the held-out figures are left out
  // instead of printing as NA.
  if (r.folds > 0) {
    line("cv_r2", Figure(r.cvR2));
    if (r.cvAuc) line("cv_auc", Figure(r.cvAuc));
  }
  // The logistic solver counts Newton steps and the conjugate-gradient steps inside them, for
  // terms and components alike. Least squares has a line just for a fit on all terms, since on
  // components it is solved without counted steps.
  if (r.iterations > 0 && r.loss == Loss::kLogistic) {
    line("solver", std::to_string(r.iterations) + " Newton steps (" +
                       std::to_string(r.innerIterations) +
                       " conjugate-gradient steps), relative gradient " +
                       numtext::FormatShortest(r.residualRatio));
  } else if (r.componentsAsked == 0 && r.iterations > 0) {
    line("solver", std::to_string(r.iterations) + " steps, relative gradient " +
                       numtext::FormatShortest(r.residualRatio));
  }
  for (const std::string& note : r.notes) line("note", note);
  return out;
}

}  // namespace termmodel
