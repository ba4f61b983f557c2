/*
 * Streams documents through a model's explainer and writes each as a group of CSV records. Explain
 * first resolves the layout, the input, the model and the class, each failure ending with one
 * message and the bad-input status before any output is written. It then reads, explains and
 * prints one document at a time, reusing its buffers, so the output is not collected in memory.
 * AddExplainCommand binds the command line to a shared options object that the returned run
 * function later hands to Explain.
 */
#include "result_classifier/explain.h"

#include <memory>
#include <optional>
#include <span>

#include "base/csv/csv.h"
#include "base/numtext/format_float.h"
#include "base/trainingfile/document_reader.h"
#include "both/models/model.h"
#include "result_classifier/model_source.h"
#include "result_classifier/output.h"

namespace result_classifier {

int Explain(const training::Settings& settings, const ExplainOptions& options) {
  auto layout = LayoutOf("explain", options.layout);
  if (!layout) {
    Complain(layout.error());
    return kExitBadInput;
  }
  auto input =
      trainingfile::DocumentReader::Open(options.file, /*needLabel=*/false, Complain, {}, *layout);
  if (!input) {
    Complain(input.error());
    return kExitBadInput;
  }
  // The input is opened before the model is loaded, so when both are bad the message is about the
  // input.
  auto loaded = LoadModel(settings, options.model);
  if (!loaded) {
    Complain(loaded.error());
    return kExitBadInput;
  }
  auto explainer = models::ExplainerOf(*loaded->model, loaded->description);
  if (!explainer) {
    Complain("explain: " + explainer.error().message);
    return kExitBadInput;
  }
  // A model of classes: the class explained (the predicted one unless --class).
  const std::span<const double> classes = loaded->model->classes();
  std::optional<int> forClass;
  // The user gives a class value, while the explainer wants its index: with classes 0, 3, 6 the
  // value 6 becomes 2.
  if (options.forClass) {
    auto index = models::ClassIndexOf(*loaded->model, *options.forClass, loaded->description);
    if (!index) {
      Complain("explain: --class: " + index.error().message);
      return kExitBadInput;
    }
    forClass = *index;
  }
  const termfeatures::Vocabulary& vocabulary = explainer->vocabulary();
  termmodel::Explanation e;

  Output out;
  std::size_t line = 0;
  bool first = true;
  std::string prefix;
  std::string record;
  // Appends one record to the current document's prefix, which must be set beforehand. Rank 0 and
  // a negative term mean "leave the field empty", but the commas stay, so each record has the same
  // number of fields: a bias of 0.1 ends in "bias,,,0.1". Term 0 is a valid id, hence the test for
  // >= 0.
  const auto add = [&](std::string_view part, std::size_t rank, int64_t term, double contribution) {
    record = prefix;
    record += part;
    record += ',';
    if (rank > 0) record += std::to_string(rank);
    record += ',';
    if (term >= 0) record += csv::QuoteField(vocabulary.Term(term));
    record += ',';
    record += numtext::FormatShortest(contribution);
    record += '\n';
    out << record;
  };
  // Stops reading as soon as the output fails, rather than explaining the remaining documents for
  // nobody.
  while (!out.failed()) {
    auto more = input->Next(line);
    if (!more) return out.Fail(more.error());
    // Written after the first read but before the end-of-input test: a failure on the first record
    // comes before the header, while an input without documents still yields one.
    if (first) {
      const std::string field0 = input->header() ? csv::QuoteField(*input->header()) : "field0";
      out << "line," << field0 << (classes.empty() ? "" : ",class")
          << ",score,part,rank,term,contribution\n";
      first = false;
    }
    if (!*more) break;
    explainer->Explain(input->text(), options.top, e, forClass);
    prefix = std::to_string(line) + "," + csv::QuoteField(input->key()) + ",";
    // Must agree with the header's test on `classes`, or the fields after it would shift by a
    // column. e.explained is an index, so the class value is looked up for printing.
    if (e.explained >= 0) prefix += numtext::FormatShortest(classes[e.explained]) + ",";
    prefix += numtext::FormatShortest(e.score) + ",";
    add("bias", 0, -1, e.bias);
    for (std::size_t i = 0; i < e.up.size(); ++i) {
      add("up", i + 1, e.up[i].term, e.up[i].contribution);
    }
    for (std::size_t i = 0; i < e.down.size(); ++i) {
      add("down", i + 1, e.down[i].term, e.down[i].contribution);
    }
    add("rest", 0, -1, e.rest);
  }
  return out.Finish(kExitOk);
}

Subcommand AddExplainCommand(CLI::App& app) {
  // Shared because CLI11 fills these fields while parsing, after this function has returned, and
  // the run function reads them later still.
  auto options = std::make_shared<ExplainOptions>();
  CLI::App* explain = app.add_subcommand(
      "explain",
      "For every document of FILE (CSV with a header record, text in field 3), the terms of a "
      "model from train that add most to its score and take most from it. Prints CSV: "
      "line,<field 0>,score,part,rank,term,contribution, with parts bias, up, down and rest, "
      "which add up to the score. For a model of classes, the predicted class's score (or "
      "--class's), the class named in a column after field 0.");
  explain->add_option("FILE", options->file, "Documents to explain; - reads standard input")
      ->required();
  explain->add_option("--model", options->model, "The model file written by train")
      ->option_text("MODEL")
      ->required();
  explain->add_option("--top", options->top, "How many terms to show each way")
      ->capture_default_str()
      ->check(CLI::Range(std::size_t{1}, std::size_t{1000000}));
  // Bound to an optional, so that `--class 0` can be told from no --class at all.
  explain
      ->add_option("--class", options->forClass,
                   "A model of classes: explain this class's score instead of the predicted "
                   "class's")
      ->option_text("V");
  AddLayoutFlags(explain, options->layout, LayoutFields::kText);
  return {explain,
          [options](const training::Settings& settings) { return Explain(settings, *options); }};
}

}  // namespace result_classifier
