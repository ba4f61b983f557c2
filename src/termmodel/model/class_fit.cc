/*
 * Fits a model with one score per class for each text, by least squares or logistic regression,
 * and formats a report on the fit. ChooseClasses decides whether labels are classes and gives each
 * an index; Fit then builds term features, checks memory, picks λ (and under kAuto the loss) by
 * cross-validation, solves for the classes and scores the training texts. Cross-validation also
 * hands on a warm start for the final least-squares solve and the held-out scores behind the
 * temperature. The report is filled along the way, and FormatClassReport reads nothing else.
 */
#include "termmodel/model/class_fit.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>
#include <utility>

#include "base/numtext/format_float.h"
#include "evaluation/class_metrics.h"
#include "termmodel/model/class_probability.h"
#include "termmodel/model/fit_memory.h"
#include "termmodel/model/fit_rules.h"
#include "termmodel/model/fit_weights.h"
#include "termmodel/model/solver_layout.h"
#include "termmodel/ridge/block_solver.h"
#include "termmodel/ridge/logistic.h"

namespace termmodel {
namespace {

// steady_clock never runs backwards, so a change of the system time cannot distort a duration.
double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

std::string Figure(const std::optional<double>& v) {
  return v ? numtext::FormatShortest(*v) : std::string("NA");
}

}  // namespace

// Returns an error when classes were asked for and cannot be had, nullopt when the labels are not
// to be treated as classes here, and otherwise the distinct labels in ascending order with each
// text's index into them. Asked for classes, labels 5, 1, 5, 3 give values 1, 3, 5, counts 1, 1, 2
// and classOf 2, 0, 2, 1.
std::expected<std::optional<ClassLabels>, std::string> ChooseClasses(std::span<const double> labels,
                                                                     const FitOptions& options) {
  if (options.classes == ClassMode::kValues) return std::nullopt;
  // Labels that are not finite are the fit's to refuse.
  if (!std::all_of(labels.begin(), labels.end(), [](double y) { return std::isfinite(y); })) {
    return std::nullopt;
  }
  // The finiteness check has to come first, since a NaN key would break the map's ordering. 0.0
  // and -0.0 compare equal and share one key, hence one class.
  std::map<double, int64_t> count;
  for (const double y : labels) {
    ++count[y];
    // Stopping one past the limit keeps the map small on real-valued labels. The counts are then
    // partial, and the branch for asked classes returns its error before they are used.
    if (count.size() > kMaxClasses) break;
  }
  const bool asked = options.classes == ClassMode::kClasses;
  if (!asked) {
    const bool whole =
        std::all_of(labels.begin(), labels.end(), [](double y) { return y == std::floor(y); });
    // Unasked, labels become classes only when they are whole numbers with 3 to kAutoClasses
    // distinct values and no components are requested. Labels of just 0 and 1 therefore give
    // nullopt.
    if (options.components != 0 || !whole || count.size() < 3 || count.size() > kAutoClasses) {
      return std::nullopt;
    }
  } else {
    if (options.components != 0) {
      return std::unexpected(
          std::string("classes are fitted on all terms: components cannot be used with classes"));
    }
    if (count.size() > kMaxClasses) {
      return std::unexpected("the labels have more than " + std::to_string(kMaxClasses) +
                             " distinct values, too many to be classes: fit them as real "
                             "values instead");
    }
    if (count.size() < 2) {
      // Fewer than two distinct values includes no labels at all, so emptiness is tested before
      // labels[0] is read.
      return std::unexpected(labels.empty()
                                 ? std::string("there is no text to learn from")
                                 : "every label is " + numtext::FormatShortest(labels[0]) +
                                       ": classes need at least two distinct labels");
    }
  }
  ClassLabels out;
  out.chosen = !asked;
  std::map<double, int> index;
  for (const auto& [value, n] : count) {
    index[value] = static_cast<int>(out.values.size());
    out.values.push_back(value);
    out.counts.push_back(n);
  }
  out.classOf.reserve(labels.size());
  for (const double y : labels) out.classOf.push_back(index[y]);
  return out;
}

std::expected<std::optional<ClassLabels>, std::string> ChooseClassesForLoss(
    std::span<const double> labels, const FitOptions& options, const FitOptionNames& names) {
  auto classes = ChooseClasses(labels, options);
  // An error or a set of classes is returned as it stands. The loss's own demands on label values
  // are checked only for labels that stay values, because classes are fitted from their indices.
  if (!classes || *classes) return classes;
  if (auto checked = CheckLossLabels(options.loss, labels, names); !checked) {
    return std::unexpected(std::move(checked.error()));
  }
  return classes;
}

namespace {

// `owned` is the arena behind `texts` when the caller gave it up, and null otherwise. It is
// released as soon as the features have been computed, so code after that point must not read
// `texts`; the document count is kept in the report for this reason.
errors::Expected<FittedClassModel> Fit(textarena::Texts texts, textarena::Arena* owned,
                                       const ClassLabels& classes, const FitOptions& options) {
  if (texts.empty())
    return errors::Fail(errors::Kind::kData, std::string("there is no text to learn from"));
  if (classes.classOf.size() != texts.size()) {
    return errors::Fail(errors::Kind::kData, std::to_string(classes.classOf.size()) +
                                                 " labels for " + std::to_string(texts.size()) +
                                                 " texts");
  }
  if (auto checked = CheckFitOptions(options); !checked)
    return errors::Fail(errors::Kind::kData, checked.error());
  if (options.components != 0) {
    return errors::Fail(
        errors::Kind::kData,
        std::string("classes are fitted on all terms: components cannot be used with classes"));
  }
  const int k = static_cast<int>(classes.values.size());
  // The caller may have built the ClassLabels without ChooseClasses, so the range is checked again
  // before k sizes anything.
  if (k < 2 || static_cast<std::size_t>(k) > kMaxClasses) {
    return errors::Fail(errors::Kind::kData,
                        std::to_string(k) + " classes, not 2 to " + std::to_string(kMaxClasses));
  }
  // Wraps the caller's optional callback, so the steps below can report progress without testing
  // whether one was given.
  const ridge::Progress progress = [&](const std::string& text) {
    if (options.progress) options.progress(text);
  };
  ClassFitReport report;
  FitReport& common = report.common;
  common.documents = static_cast<int64_t>(texts.size());
  common.normalise = options.normalise;
  common.ngramsChosen = options.ngrams == 0;
  // Zero asks for the default. The value settled here serves both the memory check and the
  // features, which must agree on it, while ngramsChosen records that the caller did not set it.
  common.ngrams = options.ngrams == 0 ? kAutoNgrams : options.ngrams;
  common.weights = WeightsText(options);
  if (!options.weights.empty() && options.weights.size() != texts.size()) {
    return errors::Fail(errors::Kind::kData, std::to_string(options.weights.size()) +
                                                 " weights for " + std::to_string(texts.size()) +
                                                 " texts");
  }
  const std::vector<double> rowWeights = ClassRowWeights(options, classes.classOf, k);
  // Only a pointer into rowWeights is held, so that vector must stay alive and unchanged until the
  // final fit; null stands for no row weights.
  const ridge::RowSet allRows{.weight = rowWeights.empty() ? nullptr : rowWeights.data()};
  report.classes = classes.values;
  report.counts = classes.counts;
  report.classesChosen = classes.chosen;
  for (std::size_t c = 0; c < classes.values.size(); ++c) {
    if (classes.counts[c] == 1) {
      common.notes.push_back("class " + numtext::FormatShortest(classes.values[c]) +
                             " has one training document: its scores rest on that one text");
    }
  }

  if (options.availableMemory) {
    // The first of two memory checks: this one goes by an entry count taken from the texts before
    // the matrix exists, the second by the matrix's real size before solving.
    const int64_t entries = SampleEntries(texts, common.ngrams);
    if (auto fits = CheckFeatureMemory(common.documents, entries, options.availableMemory());
        !fits) {
      return std::unexpected(std::move(fits.error()));
    }
  }
  auto start = std::chrono::steady_clock::now();
  progress("features");
  auto features = termfeatures::FitFeatures(texts, {.ngrams = common.ngrams,
                                                    .normalise = options.normalise,
                                                    .pairMinDf = PairMinDf(options),
                                                    .threads = options.workers});
  // Released before the result is examined, so the memory is given back on failure as well and is
  // free for the solver on success.
  if (owned != nullptr) owned->Release();
  if (!features) return errors::Fail(errors::Kind::kData, features.error());
  // The figures are copied out here because the features are moved into the layout just below.
  common.words = features->vocabulary.words();
  common.pairs = features->vocabulary.pairs();
  common.distinctPairs = features->distinctPairs;
  common.nonZeros = features->matrix.nonZeros();
  common.matrixBytes = static_cast<int64_t>(features->matrix.Bytes());
  // The solver works in the layout's columns, which need not be the terms' own; that is why the
  // shape below counts columns and terms separately and the weights pass through RestoreEach
  // later.
  SolverLayout layout(std::move(*features), /*reshape=*/true);
  common.featureSeconds = SecondsSince(start);
  if (options.availableMemory) {
    // The one-score fit's shape with k vectors wherever it holds one: over
    // the columns, over the rows and over the terms (the matrix and the pair
    // table are shared), and the block products' copy of the matrix by
    // columns with the scratch of their groups of vectors.
    const termfeatures::CsrMatrix& m = layout.matrix();
    // There cannot be more non-empty folds than documents: 10 folds on 6 texts become 6. A result
    // below 2 enters the shape as 0, meaning no cross-validation.
    const int folds = static_cast<int>(std::min<int64_t>(options.folds, common.documents));
    // For 1,000 documents and 5 classes, `documents` is 5,000 and the second part of extraBytes is
    // 2 · 8 · 1,000 · 5 = 80,000 bytes.
    const FitShape shape{
        .documents = common.documents * k,
        .terms = layout.vocabulary().size() * k,
        .pairs = layout.vocabulary().pairs(),
        .columns = m.cols * k,
        .nonZeros = common.nonZeros,
        .matrixBytes = static_cast<int64_t>(m.Bytes()),
        .components = 0,
        .folds = folds >= 2 ? folds : 0,
        .workers = std::max(1, options.workers),
        // Beside them, the held-out scores at the best λ and the
        // temperature's targets, k a document each.
        .extraBytes = static_cast<int64_t>(ridge::Products::ColumnCopyBytes(m, k)) +
                      2 * static_cast<int64_t>(sizeof(double)) * common.documents * k};
    if (auto fits = CheckSolvingMemory(shape, options.availableMemory()); !fits) {
      return std::unexpected(std::move(fits.error()));
    }
  }

  start = std::chrono::steady_clock::now();
  const termfeatures::CsrMatrix& x = layout.matrix();
  ridge::Workers workers(std::max(1, options.workers));
  const ridge::Products products(x, workers);
  // Must be capped in the same way as for the shape above, or the memory check would describe a
  // different run.
  const int folds = static_cast<int>(std::min<int64_t>(options.folds, common.documents));
  std::vector<double> grid;
  ridge::Beyond beyond;
  // A given λ becomes a grid of one point, so cross-validation still runs and yields held-out
  // figures for it; `beyond` then keeps its default.
  if (options.lambda) {
    grid = {*options.lambda};
  } else {
    // The grid is scaled to the data, from the sum of the squared matrix entries and the number of
    // rows.
    double squares = 0;
    for (const double v : x.value) squares += v * v;
    const double scale = GridScale(squares, x.rows);
    grid = ridge::LambdaGrid(scale, options.grid);
    beyond = ridge::LambdaGridBeyond(scale, options.grid);
  }
  std::vector<double> warmStart;
  report.lossAsked = options.loss;
  // Under kAuto this starts as least squares, which keeps the grid unconverted here; the logistic
  // run below converts copies of its own. Without cross-validation there is no contest and least
  // squares stays.
  report.loss = options.loss == Loss::kLogistic ? Loss::kLogistic : Loss::kSquared;
  if (report.loss == Loss::kLogistic) {
    grid = LogisticGrid(std::move(grid));
    beyond = LogisticBeyond(std::move(beyond));
  }
  if (folds >= 2) {
    std::optional<ridge::ClassLambdaChoice> squared;
    std::optional<ridge::ClassLambdaChoice> logistic;
    // kSquared fills only `squared`, kLogistic only `logistic`, and kAuto both, with the same
    // number of folds and the same row weights.
    if (options.loss != Loss::kLogistic) {
      squared = ridge::CrossValidateClasses(products, classes.classOf, k, folds, grid,
                                            ridge::kCvTolerance, progress, beyond, rowWeights);
    }
    if (options.loss == Loss::kLogistic) {
      logistic = ridge::CrossValidateLogisticClasses(products, classes.classOf, k, folds, grid,
                                                     ridge::kLogisticCvTolerance, progress, beyond,
                                                     rowWeights);
    } else if (options.loss == Loss::kAuto) {
      logistic = ridge::CrossValidateLogisticClasses(
          products, classes.classOf, k, folds, LogisticGrid(grid), ridge::kLogisticCvTolerance,
          progress, LogisticBeyond(beyond), rowWeights);
    }
    if (squared && logistic) {
      // The higher held-out accuracy wins; a tie keeps least squares.
      const auto accuracy = [](const ridge::ClassLambdaChoice& c) {
        return c.curve[c.chosen].accuracy;
      };
      if (accuracy(*logistic) > accuracy(*squared)) {
        report.loss = Loss::kLogistic;
        std::swap(squared, logistic);  // `squared` holds the winner from here on
      }
      // From here `logistic` means the losing run, whichever loss it used: if logistic won by 0.84
      // to 0.81, the swap has left the least-squares curve in it.
      report.otherCurve = logistic->curve;
      report.otherChosen = logistic->chosen;
    }
    // One of the two is always set, since each loss setting has run at least one cross-validation
    // by now.
    ridge::ClassLambdaChoice& choice = squared ? *squared : *logistic;
    common.folds = folds;
    common.edge = choice.edge;
    report.curve = choice.curve;
    report.chosen = choice.chosen;
    report.cvAccuracy = choice.curve[choice.chosen].accuracy;
    report.cvMacroF1 = choice.curve[choice.chosen].macroF1;
    // Only the least-squares final fit takes this start, and it stays empty without
    // cross-validation. Moving it leaves choice.heldOut intact for the temperature below.
    warmStart = std::move(choice.start);
    // Least squares' probabilities: a softmax with the temperature that fits
    // the held-out scores at the chosen λ best.
    if (report.loss == Loss::kSquared) {
      report.temperature = FitTemperature(choice.heldOut, classes.classOf, k);
    }
  } else {
    common.notes.push_back("too few documents to cross-validate: lambda " +
                           numtext::FormatShortest(grid.front()) + " taken as is");
  }
  const bool logistic = report.loss == Loss::kLogistic;
  // Without cross-validation the curve is empty, and the first grid value is used.
  common.lambda = report.curve.empty() ? grid.front() : report.curve[report.chosen].lambda;
  // A given λ may have been cross-validated too, but it is not reported as chosen.
  common.lambdaChosen = !options.lambda && folds >= 2;
  common.lambdaSeconds = SecondsSince(start);

  start = std::chrono::steady_clock::now();
  progress("final fit");
  std::vector<std::vector<double>> weights;
  std::vector<double> bias;
  if (logistic) {
    const std::vector<ridge::Solution> solutions =
        ridge::FitLogisticClasses(products, classes.classOf, k, common.lambda, rowWeights);
    // The report condenses the classes into the slowest one's step count, the sum of the inner
    // steps and the worst residual: step counts of 5, 7 and 6 are reported as 7.
    for (const ridge::Solution& solution : solutions) {
      weights.push_back(solution.weights);
      bias.push_back(solution.bias);
      report.mostIterations = std::max(report.mostIterations, solution.iterations);
      report.innerIterations += solution.innerIterations;
      report.worstResidual = std::max(report.worstResidual, solution.residualRatio);
    }
  } else {
    const std::vector<double> y = ridge::Indicators(classes.classOf, k);
    // One block problem covers all k classes. The row weights reach it through allRows, whereas
    // the logistic fit takes the vector itself.
    ridge::BlockSolution solution =
        ridge::BlockRidgeProblem(products, y, k, allRows).SolveExactly(common.lambda, warmStart);
    for (int c = 0; c < k; ++c) weights.push_back(solution.Weights(c));
    bias = solution.bias;
    report.mostIterations =
        *std::max_element(solution.iterations.begin(), solution.iterations.end());
    report.worstResidual =
        *std::max_element(solution.residualRatio.begin(), solution.residualRatio.end());
  }
  // Brings the weights from the solver's columns back to the terms' columns. This must precede
  // building θ and scoring, which both go by term.
  weights = layout.RestoreEach(std::move(weights));
  common.fitSeconds = SecondsSince(start);

  const std::size_t m = weights[0].size();
  // θ runs class by class, bias first: class c's bias is at c · (m + 1), and its weight for term j
  // at c · (m + 1) + 1 + j. With k = 3 and m = 4 there are 15 values, and class 2 starts at 10.
  std::vector<double> theta;
  theta.reserve(static_cast<std::size_t>(k) * (m + 1));
  for (int c = 0; c < k; ++c) {
    theta.push_back(bias[static_cast<std::size_t>(c)]);
    theta.insert(theta.end(), weights[static_cast<std::size_t>(c)].begin(),
                 weights[static_cast<std::size_t>(c)].end());
  }
  // θ now holds these values, so the separate copies are dropped before the score table is
  // allocated.
  weights = {};
  // The training texts' scores, from the matrix in the terms' columns, before
  // the pair table comes back.
  const termfeatures::CsrMatrix& terms = layout.matrix();
  // Scores lie text by text, k in a row: with k = 3, those of text 4 are at 12 to 14.
  // PredictedClasses reads the table in this layout, and the caller receives it with the model.
  std::vector<double> scores(static_cast<std::size_t>(terms.rows) * static_cast<std::size_t>(k));
  for (int64_t r = 0; r < terms.rows; ++r) {
    // Neighbouring rowStart values bound a row's entries; a text without any known term gives two
    // empty spans, not an error.
    const auto begin = static_cast<std::size_t>(terms.rowStart[r]);
    const auto size = static_cast<std::size_t>(terms.rowStart[r + 1] - terms.rowStart[r]);
    ClassScores(theta, m, std::span(terms.col).subspan(begin, size),
                std::span(terms.value).subspan(begin, size),
                std::span(scores).subspan(static_cast<std::size_t>(r) * static_cast<std::size_t>(k),
                                          static_cast<std::size_t>(k)));
  }
  // `terms`, `x` and `products` all rest on this matrix and must not be used from here on.
  // Releasing it before TakeVocabulary avoids holding it beside the returning pair table.
  layout.ReleaseMatrix();
  const std::vector<int> predicted = evaluation::PredictedClasses(scores, k);
  // A failure here does not fail the fit; trainAccuracy just keeps its initial value.
  if (auto figures = evaluation::Classes(classes.classOf, predicted, k)) {
    report.trainAccuracy = figures->accuracy;
  }
  // θ is moved into the model, so the training scores had to be computed before this. Loss,
  // temperature and the weights' text are not arguments here and are set once the model exists.
  auto model = ClassModel::FromParts(layout.TakeVocabulary(), classes.values, classes.counts,
                                     std::move(theta), common.lambda);
  if (!model) return errors::Fail(errors::Kind::kData, model.error());
  model->SetLoss(report.loss);
  model->SetTemperature(report.temperature);
  model->SetWeights(common.weights);
  return FittedClassModel{std::move(*model), std::move(report), std::move(scores)};
}

}  // namespace

errors::Expected<FittedClassModel> FitClassModel(textarena::Texts texts, const ClassLabels& classes,
                                                 const FitOptions& options) {
  return Fit(texts, nullptr, classes, options);
}

// The arena is passed twice, as the texts to read and as the memory to release early. If one of
// the checks ahead of the features fails, it has not been released.
errors::Expected<FittedClassModel> FitClassModel(textarena::Arena&& texts,
                                                 const ClassLabels& classes,
                                                 const FitOptions& options) {
  return Fit(texts, &texts, classes, options);
}

// Writes lines of name, tab and value, with the class counts and the λ curves as small tables
// between them. Figures that do not apply, such as a temperature that was never fitted, mostly
// lose their whole line.
std::string FormatClassReport(const ClassFitReport& r) {
  std::string out = FormatFeatures(r.common);
  const auto line = [&](const std::string& name, const std::string& value) {
    out += name + "\t" + value + "\n";
  };
  line("classes",
       std::to_string(r.classes.size()) +
           (r.classesChosen ? " (labels of " + std::to_string(r.classes.size()) + " whole numbers)"
                            : " (asked for)"));
  out += "class\tdocuments\n";
  for (std::size_t c = 0; c < r.classes.size(); ++c) {
    out += numtext::FormatShortest(r.classes[c]) + "\t" + std::to_string(r.counts[c]) + "\n";
  }
  // With auto, the loss chosen and both held-out accuracies, then both
  // curves, each after a line naming its loss (as the one-score report).
  const Loss other = r.loss == Loss::kSquared ? Loss::kLogistic : Loss::kSquared;
  if (r.lossAsked == Loss::kAuto) {
    std::string loss(LossName(r.loss));
    // otherCurve is filled only when both losses were cross-validated, so this test also guards
    // the indexing of r.curve and r.otherCurve.
    if (!r.otherCurve.empty()) {
      loss += " (auto: cv_accuracy " + numtext::FormatShortest(r.curve[r.chosen].accuracy) + ", " +
              std::string(LossName(other)) + " " +
              numtext::FormatShortest(r.otherCurve[r.otherChosen].accuracy) + ")";
    } else {
      loss += " (auto: no cross-validation)";
    }
    line("loss", loss);
  }
  const auto curve = [&](Loss loss, const std::vector<ridge::ClassCurvePoint>& points,
                         std::size_t chosen) {
    // Skips the headings too, so the second call below prints nothing unless both losses were
    // compared.
    if (points.empty()) return;
    if (r.lossAsked == Loss::kAuto) line("curve", std::string(LossName(loss)));
    // The last column is p.mse in both cases; only its heading depends on the loss.
    out += loss == Loss::kLogistic ? "lambda\tcv_accuracy\tcv_macro_f1\tcv_brier\n"
                                   : "lambda\tcv_accuracy\tcv_macro_f1\tcv_mse\n";
    for (std::size_t i = 0; i < points.size(); ++i) {
      const ridge::ClassCurvePoint& p = points[i];
      out += numtext::FormatShortest(p.lambda) + "\t" + numtext::FormatShortest(p.accuracy) + "\t" +
             numtext::FormatShortest(p.macroF1) + "\t" + numtext::FormatShortest(p.mse) +
             (i == chosen ? "\t<- chosen" : "") + "\n";
    }
  };
  curve(r.loss, r.curve, r.chosen);
  curve(other, r.otherCurve, r.otherChosen);
  const FitReport& c = r.common;
  line("lambda", numtext::FormatShortest(c.lambda) +
                     (c.lambdaChosen ? " (by " + std::to_string(c.folds) +
                                           "-fold cross-validation, highest accuracy)"
                                     : " (given)"));
  if (c.edge.side != ridge::Edge::Side::kInside) line("lambda_edge", EdgeText(c.edge));
  line("train_accuracy", Figure(r.trainAccuracy));
  // folds is set only where cross-validation ran, so these lines are absent otherwise.
  if (c.folds > 0) {
    line("cv_accuracy", Figure(r.cvAccuracy));
    line("cv_macro_f1", Figure(r.cvMacroF1));
  }
  // Under kAuto the loss line has been printed above, and plain least squares prints none.
  if (r.loss == Loss::kLogistic && r.lossAsked != Loss::kAuto)
    line("loss", "logistic (one-vs-rest)");
  // Inner steps are counted only by the logistic fit, so the two losses need different wording.
  if (r.mostIterations > 0 && r.loss == Loss::kLogistic) {
    line("solver", std::to_string(r.mostIterations) + " Newton steps (the slowest class), " +
                       std::to_string(r.innerIterations) +
                       " conjugate-gradient steps in all, relative gradient at most " +
                       numtext::FormatShortest(r.worstResidual));
  } else if (r.mostIterations > 0) {
    line("solver", std::to_string(r.mostIterations) +
                       " steps (the slowest class), relative gradient at most " +
                       numtext::FormatShortest(r.worstResidual));
  }
  if (r.temperature) {
    line("temperature", numtext::FormatShortest(*r.temperature) +
                            " (the probabilities' softmax, fitted on the cross-validated scores)");
  }
  for (const std::string& note : c.notes) line("note", note);
  return out;
}

}  // namespace termmodel
