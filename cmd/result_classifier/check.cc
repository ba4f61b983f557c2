/*
 * Prints an inspection of the training file as name and value lines and turns it into an exit
 * status. AddCheckCommand registers the options and a callback; the callback resolves the layout
 * and calls Check, which inspects the file once and passes the parts that the report holds to the
 * Print functions, which write to the same Output. A problem in the report outranks the verdict,
 * but it is raised after the parts that could be learnt.
 */
#include "result_classifier/check.h"

#include <memory>
#include <string>

#include "base/numtext/format_float.h"
#include "result_classifier/layout_flags.h"
#include "result_classifier/output.h"
#include "trainer/inspection/inspection.h"

namespace result_classifier {
namespace {

std::string Mebibytes(double bytes) { return numtext::FormatFixed(bytes / 1048576.0, 1) + " MiB"; }

void PrintLabels(const inspection::Labels& labels, Output& out) {
  out << "labels_bad\t" << std::to_string(labels.bad)
      << (labels.bad ? " (the first: " + labels.firstBad + ")" : "") << "\n";
  // With no label parsed there is no range to print and no class to speak of.
  if (labels.distinct == 0) return;
  out << "labels_distinct\t" << std::to_string(labels.distinct) << "\n";
  out << "labels_range\t" << numtext::FormatShortest(labels.smallest) << "\t"
      << numtext::FormatShortest(labels.largest) << "\n";
  out << "labels_all_equal\t" << (labels.distinct == 1 ? "yes (the model can learn nothing)" : "no")
      << "\n";
  out << "labels_binary\t" << (labels.binary ? "yes" : "no") << "\n";
}

void PrintSize(const inspection::Size& size, Output& out) {
  out << "texts_empty\t" << std::to_string(size.emptyTexts) << "\n";
  out << "texts_without_counted_word\t" << std::to_string(size.textsWithoutWord) << "\n";
  out << "vocabulary\t" << std::to_string(size.vocabulary) << "\n";
  // Rows are words and columns are documents: 1,159 counted words in 400 texts print as 1159 x
  // 400.
  out << "matrix\t" << std::to_string(size.vocabulary) << " x " << std::to_string(size.documents)
      << "\n";
  out << "nonzeros\t" << std::to_string(size.nonZeros) << "\n";
  out << "dense_matrix\t" << Mebibytes(size.denseBytes) << "\n";
  out << "memory\t" << Mebibytes(size.memoryBytes) << "\n";
  if (size.addressSpaceLimit) {
    out << "address_space_limit\t" << Mebibytes(*size.addressSpaceLimit) << "\n";
  }
  out << "dense_matrix_fits\t"
      << (size.denseFits ? "yes" : "no (the trainer will run out of memory)") << "\n";
  out << "estimated_training_time\t" << numtext::FormatFixed(size.estimatedSeconds, 1) << " s\n";
}

void PrintStability(const stability::Assessment& assessed, Output& out) {
  out << "alpha_times_documents\t" << numtext::FormatShortest(assessed.biasTerm) << "\n";
  out << "alpha_times_strongest_component\t" << numtext::FormatShortest(assessed.componentTerm)
      << "\n";
  out << "alpha_times_largest_eigenvalue\t" << numtext::FormatShortest(assessed.stepTimesLargest)
      << " (training settles below 2)\n";
  out << "growth_per_pass\t" << numtext::FormatShortest(assessed.growthPerPass) << "\n";
  out << "training\t" << stability::VerdictName(assessed.verdict);
  if (assessed.verdict != stability::Verdict::kWillSettle) {
    // Direction 0 stands for the number of documents; other values are the numbers of LSI
    // components.
    out << (assessed.dominantDirection == 0
                ? " (driven by the number of documents: train on fewer, or split the corpus)"
                : " (driven by LSI component " + std::to_string(assessed.dominantDirection) +
                      ": shorter texts, or fewer repeated rare words)");
  }
  out << "\n";
}

// About how long `result_classifier train` takes with its defaults on a file
// of this size: its time grows with the stored entries of the word counts
// (its word pairs and the cross-validation's solver steps grow with them).
// Measured with `train` on the 50,868 training documents of bench/compare
// (1,510,956 word entries) on an idle machine, three runs per label: 2.28 to
// 2.64 s of CPU time (user + system, both cores together) for the 0/1 label
// and 2.85 to 3.05 s for the log size, whose smaller λ takes more solver
// steps: 1.5 to 2.0 µs an entry; wall time 1.45 to 1.84 s. Smaller files
// take a little less an entry (fewer solver steps). Re-measure when the
// fitter gets faster.
constexpr double kTrainSecondsPerNonZero = 2.0e-6;
// For 1,510,956 stored entries this gives 2.0e-6 · 1,510,956, about 3.0 s. A file of 2,148 entries
// gives 0.004 s, which Check prints as 0.0 s.
double TrainSeconds(const inspection::Size& size) {
  return kTrainSecondsPerNonZero * static_cast<double>(size.nonZeros);
}

}  // namespace

int Check(const training::Settings& settings, const trainingfile::Layout& layout) {
  const inspection::Report report = inspection::InspectTrainingFile(
      settings.trainingFile,
      {settings.components, settings.classifier.learningRate, settings.classifier.regularization},
      layout);
  Output out;
  out << "file\t" << report.file << "\n";
  for (const auto& f : report.findings) out << "finding\t" << f.message << "\n";
  if (report.bytes) out << "bytes\t" << std::to_string(*report.bytes) << "\n";
  if (report.records) {
    out << "records\t" << std::to_string(*report.records) << "\n";
    out << "header\t" << (report.header ? "yes" : "no (a lone record is read as data)") << "\n";
  }
  if (report.fields) out << "fields\t" << std::to_string(*report.fields) << "\n";
  if (report.labels) PrintLabels(*report.labels, out);
  if (report.size) PrintSize(*report.size, out);
  if (report.stability) PrintStability(*report.stability, out);
  // Comes after the printing, so that the lines above are kept when the file cannot be used. From
  // here on the size is read without a check: a report that names no problem must carry one.
  if (report.problem) return out.Fail(*report.problem);
  // A report without a stability part counts as not settling, which leads to exit status 1 below.
  const bool settles =
      report.stability && report.stability->verdict == stability::Verdict::kWillSettle;
  if (settles && report.size->denseFits) return out.Finish(kExitOk);
  out << "alternative\tresult_classifier train fits this file (least squares on TF-IDF, cannot "
         "diverge): about "
      << numtext::FormatFixed(TrainSeconds(*report.size), 1) << " s\n";
  return out.Finish(kExitWillNotSettle);
}

Subcommand AddCheckCommand(CLI::App& app) {
  CLI::App* check = app.add_subcommand(
      "check",
      "Look at data/pair_output_1.csv before a long training run: records, fields, labels, texts, "
      "vocabulary, matrix size against memory, estimated training time, whether training will "
      "settle, "
      "and the likely cause of input that parses badly. Tab-separated name/value lines. Exit "
      "status: 0 when the trainer will train on the file and settle; 1 when training will "
      "diverge, is too close to tell, or will not fit in memory; 2 when the trainer cannot read "
      "the file (bad CSV, too few fields, bad labels, no record, no word to count).");
  // CLI11 writes the option texts here while parsing, after this function has returned, so the
  // callback shares their ownership to keep them alive until it runs.
  auto layout = std::make_shared<LayoutTexts>();
  AddLayoutFlags(check, *layout, LayoutFields::kTextAndLabel);
  return {check, [layout](const training::Settings& settings) {
            auto fields = LayoutOf("check", *layout);
            // The texts are turned into fields when check runs, so a bad layout option ends with
            // status 2 before the training file is inspected.
            if (!fields) {
              Complain(fields.error());
              return kExitBadInput;
            }
            return Check(settings, *fields);
          }};
}

}  // namespace result_classifier
