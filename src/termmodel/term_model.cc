/*
 * Fits a linear model over word and pair features and writes the report of the fit. Both
 * FitTermModel overloads run Fit, which checks its input, builds the sparse matrix, picks λ (and
 * under kAuto the loss) by cross-validation, solves once more on all rows, and passes the
 * parameters through TermModel::FromParts and SetLoss. On all terms the matrix is folded and
 * renumbered in place before the solve, so weights and columns must be brought back to the
 * vocabulary's numbering before anything is scored. Failures come back as strings in
 * std::expected, and FormatReport only reads the finished FitReport.
 */
#include "termmodel/term_model.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <utility>

#include "evaluation/metrics.h"
#include "numtext/format_float.h"
#include "ridge/logistic.h"
#include "ridge/projection.h"
#include "ridge/singletons.h"
#include "ridge/solver.h"

namespace termmodel {
namespace {

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// An empty span counts as finite, so FromParts can pass the empty basis and sigma of an all-terms
// model through the same check.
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
  double squares = 0;
  for (const double v : values) squares += v * v;
  // No rows would divide by zero, and all-zero values would send log10 to minus infinity; both get
  // the neutral scale 1.
  if (rows == 0 || squares == 0) return 1.0;
  const double mean = squares / static_cast<double>(rows);
  // The unit is the place of the second significant digit. A mean of 0.0347 has floor(log10) = -2,
  // so the unit is 0.001 and the result 0.035. A mean a hair under 1 gets the unit 0.01 and rounds
  // to 100 units, one a hair over gets 0.1 and rounds to 10 units, so both land on 1.
  const double unit = std::pow(10.0, std::floor(std::log10(mean)) - 1);
  return std::round(mean / unit) * unit;
}

// Renumbers the matrix's columns by falling count of entries (ties keep
// their order), so that the terms most rows hold lie together and the
// products' reads and writes of term vectors stay in the fast caches.
// Returns the old index of every new one; Restore undoes it.
std::vector<uint32_t> RenumberByCount(termfeatures::CsrMatrix& x) {
  const auto m = static_cast<std::size_t>(x.cols);
  std::vector<uint32_t> order(m);
  {
    // The counts live in a block of their own so that their memory is returned before `to` is
    // allocated.
    std::vector<uint32_t> count(m, 0);
    for (const uint32_t c : x.col) ++count[c];
    for (std::size_t j = 0; j < m; ++j) order[j] = static_cast<uint32_t>(j);
    std::stable_sort(order.begin(), order.end(),
                     [&](uint32_t a, uint32_t b) { return count[a] > count[b]; });
  }
  // `to` is the inverse of `order`: counts {1, 5, 5} give order {1, 2, 0} and to {2, 0, 1}. Only
  // the column numbers are rewritten; the entries keep their places within the rows, and so does
  // the order in which a row is summed.
  std::vector<uint32_t> to(m);
  for (std::size_t j = 0; j < m; ++j) to[order[j]] = static_cast<uint32_t>(j);
  for (uint32_t& c : x.col) c = to[c];
  return order;
}

// Takes the `order` that RenumberByCount returned, with one weight for each of its entries. Matrix
// and weights must go back together, or a row would pick up another term's weight. With order {1,
// 2, 0}, the weights {a, b, c} become {c, a, b}.
void Restore(termfeatures::CsrMatrix& x, std::span<const uint32_t> order,
             std::vector<double>& weights) {
  for (uint32_t& c : x.col) c = order[c];
  std::vector<double> old(weights.size());
  for (std::size_t j = 0; j < weights.size(); ++j) old[order[j]] = weights[j];
  weights = std::move(old);
}

// bias + Σ value·w[col] in the row's order: the one sum behind every score,
// so that the training texts' scores and `Score`'s agree to the bit.
double LinearScore(double bias, const double* w, std::span<const uint32_t> col,
                   std::span<const double> value) {
  // Floating-point addition depends on its order, so starting from the bias and following the row
  // is part of the result. A row without entries scores the bias alone.
  double h = bias;
  for (std::size_t e = 0; e < col.size(); ++e) h += value[e] * w[col[e]];
  return h;
}

// Row r of x as its columns and values.
std::span<const uint32_t> RowCols(const termfeatures::CsrMatrix& x, int64_t r) {
  // rowStart holds one more entry than there are rows, so r + 1 is valid for the last row too. The
  // span points into x and dies with its arrays.
  return std::span(x.col).subspan(static_cast<std::size_t>(x.rowStart[r]),
                                  static_cast<std::size_t>(x.rowStart[r + 1] - x.rowStart[r]));
}
std::span<const double> RowValues(const termfeatures::CsrMatrix& x, int64_t r) {
  return std::span(x.value).subspan(static_cast<std::size_t>(x.rowStart[r]),
                                    static_cast<std::size_t>(x.rowStart[r + 1] - x.rowStart[r]));
}

// The logistic loss's Hessian weighs each row by p(1 − p) ≤ 1/4 where least
// squares weighs it by 1, so the same λ penalises its weights at least 4
// times as hard: its grid is the least-squares grid over 4, as alike in
// strength as the two can be. A given λ is taken as it is.
std::vector<double> LogisticGrid(std::vector<double> grid) {
  // A grid of one value is left alone, since that is how Fit passes a given λ; {4, 1} becomes {1,
  // 0.25}.
  if (grid.size() > 1) {
    for (double& lambda : grid) lambda /= 4;
  }
  return grid;
}

std::string Figure(const std::optional<double>& v) {
  return v ? numtext::FormatShortest(*v) : std::string("NA");
}

}  // namespace

// theta is the bias followed by one number per term, or per component when there are any; basis is
// laid out term by term, k values each. For 3 terms and 2 components that is 3, 6 and 2 numbers in
// theta, basis and sigma; for 3 terms without components it is 4, 0 and 0.
std::expected<TermModel, std::string> TermModel::FromParts(
    termfeatures::Vocabulary vocabulary, int64_t components, std::vector<double> theta,
    std::vector<double> basis, std::vector<double> sigma, double lambda) {
  const auto m = static_cast<std::size_t>(vocabulary.size());
  const auto k = static_cast<std::size_t>(components);
  // A negative count has wrapped to a huge k above, so it must be turned away before k is used for
  // a size.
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
  // One NaN or infinity here would spread into the score of any text that touches it.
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
    model.weights_.assign(model.theta_.begin() + 1, model.theta_.end());
  } else {
    // Each term's weight is its basis row times the component coefficients, worked out once so
    // that scoring needs no projection. A row (0.5, -1) with theta (2, 4, 1) gives 0.5·4 - 1·1 =
    // 1; the bias 2 stays in theta_[0].
    model.weights_.assign(m, 0.0);
    for (std::size_t t = 0; t < m; ++t) {
      double w = 0;
      for (std::size_t j = 0; j < k; ++j) w += model.basis_[t * k + j] * model.theta_[j + 1];
      model.weights_[t] = w;
    }
  }
  return model;
}

// Under the logistic loss `platt` is ignored and the default Sigmoid is used. Under least squares
// the map is whatever the caller fitted, possibly none.
void TermModel::SetLoss(Loss loss, std::optional<Sigmoid> platt) {
  loss_ = loss;
  probability_ = loss == Loss::kLogistic ? std::optional<Sigmoid>(Sigmoid{}) : platt;
}

// The columns must be in the vocabulary's numbering, as weights_ is indexed without a check.
double TermModel::ScoreRow(std::span<const uint32_t> col, std::span<const double> value) const {
  return LinearScore(theta_[0], weights_.data(), col, value);
}

// row_ is a buffer kept between calls, which is why this is not const; threads must not call it on
// one model at the same time.
double TermModel::Score(std::string_view text) {
  vocabulary_.Transform(text, row_, weights_);
  return ScoreRow(row_.col, row_.value);
}

// An explicit minimum wins. Otherwise a fit on all terms keeps even the pairs of a single text,
// while one on components uses the library's default.
int64_t PairMinDf(const FitOptions& options) {
  return options.pairMinDf.value_or(options.components == 0 ? 1 : termfeatures::kDefaultPairMinDf);
}

namespace {

// The fit of texts that `owned`, when not null, holds: it is emptied once the
// features are made, the last time the texts are read.
std::expected<FittedModel, std::string> Fit(textarena::Texts texts, textarena::Arena* owned,
                                            std::span<const double> labels,
                                            const FitOptions& options) {
  if (texts.empty()) return std::unexpected(std::string("there is no text to learn from"));
  // With the check above, this also guarantees that labels[0] exists, which the test for constant
  // labels relies on.
  if (labels.size() != texts.size()) {
    return std::unexpected(std::to_string(labels.size()) + " labels for " +
                           std::to_string(texts.size()) + " texts");
  }
  if (!AllFinite(labels)) return std::unexpected(std::string("a label is not a finite number"));
  if (auto checked = CheckFitOptions(options); !checked) return std::unexpected(checked.error());
  if (auto checked = CheckLossLabels(options.loss, labels); !checked)
    return std::unexpected(checked.error());
  // options.progress may be empty; the wrapper lets the steps below, cross-validation included,
  // report without testing for it.
  const auto progress = [&](const std::string& text) {
    if (options.progress) options.progress(text);
  };
  FitReport report;
  report.documents = static_cast<int64_t>(texts.size());
  report.normalise = options.normalise;
  report.ngramsChosen = options.ngrams == 0;
  report.ngrams = options.ngrams == 0 ? kAutoNgrams : options.ngrams;
  report.componentsAsked = options.components;
  report.lossAsked = options.loss;

  auto start = std::chrono::steady_clock::now();
  progress("features");
  auto features = termfeatures::FitFeatures(texts, {.ngrams = report.ngrams,
                                                    .normalise = options.normalise,
                                                    .pairMinDf = PairMinDf(options),
                                                    .threads = options.workers});
  // From here on `texts` must not be read. The release comes before the error test, so a failed
  // feature fit empties the arena as well.
  if (owned != nullptr) owned->Release();
  if (!features) return std::unexpected(features.error());
  // x refers to the matrix inside `features`, so folding and renumbering change it there, and it
  // stays usable after the vocabulary has been moved out.
  termfeatures::CsrMatrix& x = features->matrix;
  report.words = features->vocabulary.words();
  report.pairs = features->vocabulary.pairs();
  report.distinctPairs = features->distinctPairs;
  // Counted before any folding, so the report describes the full matrix.
  report.nonZeros = x.nonZeros();
  report.matrixBytes = static_cast<int64_t>(x.Bytes());
  const bool constant =
      std::all_of(labels.begin(), labels.end(), [&](double y) { return y == labels[0]; });
  // On all terms, the terms of one text only are folded into one column per
  // text for the fit, and given their weights after it.
  std::optional<ridge::FoldedSingletons> folded;
  // Skipped for constant labels, where nothing is solved and x.cols must remain the vocabulary's
  // size for theta.
  if (!constant && options.components == 0) folded = ridge::FoldedSingletons::Fold(x);
  // Not needed until the model scores (half the vocabulary's memory with
  // every pair).
  features->vocabulary.DropPairTable();
  report.featureSeconds = SecondsSince(start);

  // Declared before `products`, which is handed the team, so that it is destroyed after it.
  ridge::Workers workers(std::max(1, options.workers));
  const ridge::Products products(x, workers);
  std::vector<double> theta;
  std::vector<double> basis;
  std::vector<double> sigma;
  if (constant) {
    report.notes.push_back("every label is " + numtext::FormatShortest(labels[0]) +
                           ": the model is that constant");
    report.lambda = options.lambda.value_or(0);
    theta.assign(static_cast<std::size_t>(x.cols) + 1, 0.0);
    theta[0] = labels[0];
    if (options.loss == Loss::kLogistic) {
      // The decision value of the smoothed share of ones (finite).
      const double n = static_cast<double>(labels.size());
      const double k = labels[0] * n;
      report.loss = Loss::kLogistic;
      // The added halves keep both counts above zero. Four labels of 1 give log(4.5 / 0.5) ≈
      // 2.197, a probability of 0.9; four of 0 give the negative of that. Unsmoothed, the value
      // would be infinite and FromParts would refuse it.
      theta[0] = std::log((k + 0.5) / (n - k + 0.5));
    }
  } else {
    start = std::chrono::steady_clock::now();
    std::vector<uint32_t> order;
    // This follows the folding, so it numbers the folded columns; the undoing after the solve has
    // to run the other way round.
    if (options.components == 0) order = RenumberByCount(x);
    std::optional<ridge::Projection> projection;
    if (options.components > 0) {
      progress("components");
      auto p = ridge::Project(products, options.components);
      if (!p) return std::unexpected(p.error());
      projection = std::move(*p);
      report.components = projection->components;
      if (!projection->note.empty()) report.notes.push_back(projection->note);
    }
    // There can be no more folds than documents: 10 folds asked for 3 documents become 3. Fewer
    // than 2 means no cross-validation.
    const int folds = static_cast<int>(std::min<int64_t>(options.folds, report.documents));
    std::vector<double> grid;
    std::vector<double> warmStart;
    std::optional<Sigmoid> platt;
    if (options.lambda) {
      grid = {*options.lambda};
    } else {
      // The scale is taken from the rows the solver will see, the component features or the term
      // matrix, so that the grid fits their size.
      const double scale =
          projection ? MeanSquare(projection->features, x.rows) : MeanSquare(x.value, x.rows);
      grid = ridge::LambdaGrid(scale, options.grid);
    }
    if (folds >= 2) {
      std::optional<ridge::LambdaChoice> squared;
      std::optional<ridge::LambdaChoice> logistic;
      // Under kAuto both this and the next condition hold, and the two losses are compared on the
      // same number of folds; otherwise just one of them runs.
      if (options.loss != Loss::kLogistic) {
        squared = projection
                      ? ridge::CrossValidateComponents(*projection, labels, folds, grid, progress)
                      : ridge::CrossValidateTerms(products, labels, folds, grid,
                                                  ridge::kCvTolerance, progress);
      }
      if (options.loss != Loss::kSquared) {
        logistic = ridge::CrossValidateLogistic(products, labels, folds, LogisticGrid(grid),
                                                ridge::kLogisticCvTolerance, progress);
      }
      report.loss = squared ? Loss::kSquared : Loss::kLogistic;
      if (squared && logistic) {
        // The higher held-out AUC wins; a tie keeps least squares.
        const auto auc = [](const ridge::LambdaChoice& c) {
          // A missing AUC counts as 0, so the logistic loss cannot win without one.
          return c.curve[c.chosen].auc.value_or(0);
        };
        if (auc(*logistic) > auc(*squared)) {
          report.loss = Loss::kLogistic;
          std::swap(squared, logistic);  // `squared` holds the winner from here on
        }
        // Filled only when both losses ran; FormatReport takes an empty otherCurve to mean that
        // there was no comparison.
        report.otherCurve = logistic->curve;
        report.otherChosen = logistic->chosen;
      }
      ridge::LambdaChoice& choice = squared ? *squared : *logistic;
      report.folds = folds;
      report.curve = choice.curve;
      report.chosen = choice.chosen;
      report.cvR2 = choice.curve[choice.chosen].r2;
      report.cvAuc = choice.curve[choice.chosen].auc;
      warmStart = std::move(choice.start);
      // The map is fitted to held-out scores because those of texts the model has learnt from
      // would look too sure. It needs labels of two classes, and the logistic loss gets its map in
      // SetLoss.
      if (report.loss == Loss::kSquared && evaluation::AllBinary(labels)) {
        platt = FitPlatt(choice.heldOut, labels);
      }
    } else {
      report.notes.push_back("too few documents to cross-validate: lambda " +
                             numtext::FormatShortest(grid.front()) + " taken as is");
    }
    // The curve's own λ is used because the logistic grid is a quarter of `grid`: where
    // grid[chosen] is 1, the logistic loss was in fact tried at 0.25.
    report.lambda = report.curve.empty() ? grid[report.chosen] : report.curve[report.chosen].lambda;
    // A given λ is still cross-validated for its figures, but does not count as chosen.
    report.lambdaChosen = !options.lambda && folds >= 2;
    report.lambdaSeconds = SecondsSince(start);

    start = std::chrono::steady_clock::now();
    progress("final fit");
    ridge::Solution solution;
    if (projection) {
      solution = ridge::SpectralRidge(projection->features, projection->components, labels)
                     .Solve(report.lambda);
      // The solution has one weight per component here; FromParts needs the basis to turn them
      // into term weights.
      basis = std::move(projection->basis);
      sigma = std::move(projection->sigma);
    } else {
      if (report.loss == Loss::kLogistic) {
        // The warm start holds the bias first.
        ridge::Solution start;
        // Without cross-validation there is no warm start, and the solver gets a null pointer
        // instead of an empty solution.
        if (!warmStart.empty()) {
          start.bias = warmStart[0];
          start.weights.assign(warmStart.begin() + 1, warmStart.end());
        }
        solution = ridge::LogisticProblem(products, labels)
                       .Solve(report.lambda, warmStart.empty() ? nullptr : &start,
                              ridge::kLogisticTolerance);
        report.innerIterations = solution.innerIterations;
      } else {
        solution = ridge::RidgeProblem(products, labels).SolveExactly(report.lambda, warmStart);
      }
      report.iterations = solution.iterations;
      report.residualRatio = solution.residualRatio;
      // The renumbering was done last, so it is undone first: Unfold expects the weights in the
      // folded matrix's own column order. x is brought back too, since the training scores below
      // pair its columns with theta.
      Restore(x, order, solution.weights);
      if (folded) {
        solution.weights = folded->Unfold(solution.weights);
        folded->UnfoldRows(x);
        folded.reset();
      }
    }
    theta.reserve(solution.weights.size() + 1);
    theta.push_back(solution.bias);
    theta.insert(theta.end(), solution.weights.begin(), solution.weights.end());
    report.fitSeconds = SecondsSince(start);
    report.probability = platt;
  }

  // On all terms, θ holds the model's weights, so the training texts' scores
  // come before the model, and the matrix can go before the pair table comes
  // back.
  std::vector<double> predictions;
  if (report.componentsAsked == 0) {
    predictions.resize(static_cast<std::size_t>(x.rows));
    for (int64_t r = 0; r < x.rows; ++r) {
      // theta.data() + 1 skips the bias, so that a column number indexes its own weight.
      predictions[static_cast<std::size_t>(r)] =
          LinearScore(theta[0], theta.data() + 1, RowCols(x, r), RowValues(x, r));
    }
    x = termfeatures::CsrMatrix();
  }
  // Rebuilds what DropPairTable gave up, before the vocabulary moves into a model that has to look
  // up pairs.
  features->vocabulary.IndexPairs();
  auto model =
      TermModel::FromParts(std::move(features->vocabulary), report.components, std::move(theta),
                           std::move(basis), std::move(sigma), report.lambda);
  if (!model) return std::unexpected(model.error());
  model->SetLoss(report.loss, report.probability);
  // Read back from the model because SetLoss may have put in a map of its own, as it does for the
  // logistic loss.
  report.probability = model->probabilityMap();
  // Still empty only when components were asked for. The matrix was kept in that case, and the
  // scores need the term weights that FromParts derived from the basis.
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
    // The raw scores serve here under either loss, as the sigmoid is increasing and AUC depends on
    // rank alone.
    if (auto figures = evaluation::Binary(labels, predictions)) report.trainAuc = figures->auc;
  }
  // The predictions returned are linear scores, also under the logistic loss; its probabilities
  // served only for R².
  return FittedModel{std::move(*model), std::move(report), std::move(predictions)};
}

}  // namespace

std::expected<FittedModel, std::string> FitTermModel(textarena::Texts texts,
                                                     std::span<const double> labels,
                                                     const FitOptions& options) {
  return Fit(texts, nullptr, labels, options);
}

std::expected<FittedModel, std::string> FitTermModel(textarena::Arena&& texts,
                                                     std::span<const double> labels,
                                                     const FitOptions& options) {
  // The same arena is passed as the texts to read and as the storage to release. An error from the
  // checks before the features leaves it filled.
  return Fit(texts, &texts, labels, options);
}

std::string FormatReport(const FitReport& r) {
  std::string out;
  // Each entry is a name, a tab and a value, as in "words\t12"; the curve tables below write their
  // own columns.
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
  // Means something only under kAuto, as the loss that was not taken.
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
    // Under kAuto two tables may follow each other, so each is headed by its loss.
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
  line("train_r2", Figure(r.trainR2));
  if (r.trainAuc) line("train_auc", Figure(r.trainAuc));
  // folds is set only when cross-validation ran, so these lines are left out otherwise.
  if (r.folds > 0) {
    line("cv_r2", Figure(r.cvR2));
    if (r.cvAuc) line("cv_auc", Figure(r.cvAuc));
  }
  // iterations is set by the solves on all terms alone; constant labels and components print no
  // solver line.
  if (r.componentsAsked == 0 && r.iterations > 0 && r.loss == Loss::kLogistic) {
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
