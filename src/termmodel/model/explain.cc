/*
 * Splits a linear score into one product per term and picks the strongest each way. Explain turns
 * the text into a row, settles which bias and weights apply, sums the products, then has Rank
 * choose the entries for up and down and adds what is left into rest. Strongest and
 * FormatStrongestTerms run the same Rank on bare weights, with no text. An Explainer keeps its row
 * and scratch vectors between calls, so each Explain overwrites what all() showed, and one object
 * must not be used by two threads at once.
 */
#include "termmodel/model/explain.h"

#include <algorithm>

#include "base/fatal/fatal.h"
#include "base/numtext/format_float.h"
#include "evaluation/class_metrics.h"

namespace termmodel {
namespace {

// The indexes i of `values` with values[i] on `side` of 0 (positive when up),
// the `top` farthest from it first, ties by index, into `order`.
template <typename Value>
void Rank(std::size_t size, const Value& value, bool up, std::size_t top,
          std::vector<uint32_t>& order) {
  order.clear();
  for (std::size_t i = 0; i < size; ++i) {
    const double v = value(i);
    // Strict comparisons leave 0 and NaN out of both sides, so the sort below never has to order a
    // NaN.
    if (up ? v > 0 : v < 0) order.push_back(static_cast<uint32_t>(i));
  }
  const std::size_t k = std::min(top, order.size());
  // Only the first k places are sorted; the resize drops the rest. partial_sort is not stable, so
  // the index tie-break is what fixes the order of equal values.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(k), order.end(),
                    [&](uint32_t a, uint32_t b) {
                      const double va = value(a);
                      const double vb = value(b);
                      if (va != vb) return up ? va > vb : va < vb;
                      return a < b;
                    });
  order.resize(k);
}

}  // namespace

Explainer::Explainer(const termfeatures::Vocabulary& vocabulary, std::span<const double> weights,
                     double bias)
    : vocabulary_(vocabulary), weights_(weights), bias_(bias) {}

Explainer::Explainer(const TermModel& model)
    : Explainer(model.vocabulary(), model.termWeights(), model.bias()) {}

// weights_ stays empty until Explain picks a class. scores_ can be sized from classes_ because
// classes_ is declared before it.
Explainer::Explainer(const ClassModel& model)
    : vocabulary_(model.vocabulary()),
      bias_(0),
      theta_(model.theta()),
      classes_(model.classes().size()),
      scores_(classes_) {}

void Explainer::Explain(std::string_view text, std::size_t top, Explanation& out,
                        std::optional<int> forClass) {
  out.explained = -1;
  out.predicted = -1;
  if (classes_ == 0) {
    vocabulary_.Transform(text, row_, weights_);
  } else {
    // Every class's score, the predicted class from them as the model
    // predicts it, then the explained class's bias and weights.
    vocabulary_.Transform(text, row_);
    const auto terms = static_cast<std::size_t>(vocabulary_.size());
    ClassScores(theta_, terms, row_.col, row_.value, scores_);
    out.predicted = evaluation::PredictedClasses(scores_, static_cast<int>(classes_))[0];
    out.explained = forClass.value_or(out.predicted);
    fatal::Check(out.explained >= 0 && static_cast<std::size_t>(out.explained) < classes_,
                 "Explainer::Explain: no such class");
    // A block is one bias followed by the term weights: with 6 terms, class 2 starts at 2·7 = 14
    // and its weights at 15.
    const std::span<const double> block =
        theta_.subspan(static_cast<std::size_t>(out.explained) * (terms + 1), terms + 1);
    bias_ = block[0];
    weights_ = block.subspan(1);
  }
  const std::size_t n = row_.col.size();
  all_.resize(n);
  // The score's own sum (term_model's LinearScore): each product rounded,
  // then added in the row's order.
  double h = bias_;
  for (std::size_t e = 0; e < n; ++e) {
    const uint32_t t = row_.col[e];
    const double c = row_.value[e] * weights_[t];
    all_[e] = {t, row_.value[e], c};
    h += c;
  }
  out.score = h;
  out.bias = bias_;
  shown_.assign(n, 0);
  const auto contribution = [&](std::size_t e) { return all_[e].contribution; };
  for (const bool up : {true, false}) {
    std::vector<TermContribution>& side = up ? out.up : out.down;
    // The indexes ranked are positions in the row, not term numbers. An entry has one sign, so it
    // lands on one side at most.
    Rank(n, contribution, up, top, order_);
    side.clear();
    for (const uint32_t e : order_) {
      side.push_back(all_[e]);
      shown_[e] = 1;
    }
  }
  // Entries of contribution 0 are counted here too. In a row with contributions 1, 0.125, -0.75,
  // -0.5, 0.03125 and -1 and top 2, rest is -0.5 + 0.03125 = -0.46875 over 2 terms.
  out.rest = 0;
  out.restTerms = 0;
  for (std::size_t e = 0; e < n; ++e) {
    if (shown_[e] != 0) continue;
    out.rest += all_[e].contribution;
    ++out.restTerms;
  }
}

std::string NotExplainable(std::string_view description) {
  return std::string(description) +
         " is the trainer's LSI model (from export), which scores through its components, not "
         "through a weight per term: explain needs a model on term features (from train, or fit in "
         "Python)";
}

StrongestTerms Strongest(std::span<const double> weights, std::size_t count) {
  StrongestTerms out;
  std::vector<uint32_t> order;
  const auto weight = [&](std::size_t t) { return weights[t]; };
  for (const bool up : {true, false}) {
    Rank(weights.size(), weight, up, count, order);
    // Weights 0, 0.5, -0.5, 0.5 with count 5 give terms 1 and 3 up and term 2 down.
    for (const uint32_t t : order) (up ? out.up : out.down).push_back({t, weights[t]});
  }
  return out;
}

std::string FormatStrongestTerms(const termfeatures::Vocabulary& vocabulary,
                                 std::span<const double> weights, std::size_t count) {
  const StrongestTerms strongest = Strongest(weights, count);
  std::string out;
  for (const bool up : {true, false}) {
    out += up ? "strongest_up\t" : "strongest_down\t";
    const std::vector<TermWeight>& side = up ? strongest.up : strongest.down;
    // A side with no terms still gets its line, so the report has two lines whatever the weights.
    if (side.empty()) out += "none";
    for (std::size_t i = 0; i < side.size(); ++i) {
      if (i > 0) out += ", ";
      vocabulary.AppendTerm(side[i].term, out);
      out += ' ';
      out += numtext::FormatShortest(side[i].weight);
    }
    out += '\n';
  }
  return out;
}

}  // namespace termmodel
