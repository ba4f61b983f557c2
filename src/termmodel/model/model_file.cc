/*
 * Writes a term model to the bytes of a model file and reads it back. Encoding gathers header
 * fields, four arrays and the vocabulary's text, and leaves the framing to modelfile. Decoding
 * opens a reader, has ReadTermsFileParts check the header and rebuild the vocabulary, then reads
 * the arrays whose sizes follow from those parts and assembles the model. A failure at any step
 * returns its message at once, so no half-read model gets out. The reader must outlive the parts,
 * which point into its header.
 */
#include "termmodel/model/model_file.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <span>
#include <utility>
#include <vector>

#include "modelfile/container.h"

namespace termmodel {

const modelfile::Wording kTermsWording = {
    "not a result_classifier terms model file: ", " lies outside the file or on its header",
    " lies outside the file or on its header"};

std::string TermsVocabularyBytes(const termfeatures::Vocabulary& v) {
  std::string vocabulary;
  // Terms go out in index order, the words before the pairs, which is how the reader tells the two
  // apart: by position alone.
  for (int64_t t = 0; t < v.size(); ++t) {
    v.AppendTerm(t, vocabulary);
    vocabulary += '\n';
  }
  return vocabulary;
}

nlohmann::ordered_json TermsHeaderFields(const termfeatures::Vocabulary& v, int64_t documents,
                                         int64_t components, double lambda) {
  // An ordered object keeps the fields in the order given here, so the same model gives the same
  // header text.
  return {{"kind", kModelKind},         {"terms", v.size()},        {"words", v.words()},
          {"pairs", v.pairs()},         {"documents", documents},   {"ngrams", v.ngrams()},
          {"normalise", v.normalise()}, {"components", components}, {"lambda", lambda}};
}

std::string EncodeTermsModelFile(const TermModel& model, const modelfile::Provenance& provenance) {
  const termfeatures::Vocabulary& v = model.vocabulary();
  const std::string vocabulary = TermsVocabularyBytes(v);
  // Written only where they say something, so that a least-squares model
  // without probabilities has the bytes it always had.
  nlohmann::ordered_json header =
      TermsHeaderFields(v, provenance.documents, model.components(), model.lambda());
  // The two fields exclude each other: the reader refuses a sigmoid beside the logistic loss, so a
  // logistic model is written without one.
  if (model.loss() == Loss::kLogistic) {
    header["loss"] = LossName(Loss::kLogistic);
  } else if (model.probabilityMap()) {
    header["platt"] = {model.probabilityMap()->slope, model.probabilityMap()->intercept};
  }
  if (!model.weights().empty()) header["weights"] = model.weights();
  // The array names are the keys the decoder asks for; a name changed here must change there too.
  const modelfile::NamedArray arrays[] = {{"idf", &v.idf()},
                                          {"theta", &model.theta()},
                                          {"basis", &model.basis()},
                                          {"sigma", &model.sigma()}};
  return modelfile::Encode(header, provenance, arrays, vocabulary);
}

std::expected<TermsFileParts, std::string> ReadTermsFileParts(const modelfile::Reader& reader) {
  using Json = nlohmann::json;
  const Json& header = reader.header();
  const Json* kind = reader.Field(header, "kind");
  if (kind == nullptr || !kind->is_string() || *kind != kModelKind) {
    return std::unexpected(reader.Refused("its kind is not \"terms\""));
  }
  uint64_t sizes[5];
  // The order must match the names unpacked from sizes below, since values are paired by position
  // only.
  const char* sizeNames[5] = {"terms", "words", "pairs", "components", "documents"};
  for (int i = 0; i < 5; ++i) {
    auto c = reader.Count(header, sizeNames[i]);
    if (!c) return std::unexpected(c.error());
    sizes[i] = *c;
  }
  const auto [m, words, pairs, k, documents] = sizes;
  // Checked before anything is sized by these counts. Each term takes at least its line feed in
  // the body, so m cannot exceed the body's size, and the cap on k keeps the later product m · k
  // within 64 bits for any file that fits in memory.
  if (m > reader.bodySize() || words + pairs != m || k > 4096) {
    return std::unexpected(reader.Refused("its sizes are out of range"));
  }
  const Json* ngrams = reader.Field(header, "ngrams");
  const Json* normalise = reader.Field(header, "normalise");
  const Json* lambda = reader.Field(header, "lambda");
  if (ngrams == nullptr || !ngrams->is_number_integer() || normalise == nullptr ||
      !normalise->is_boolean() || lambda == nullptr || !lambda->is_number()) {
    return std::unexpected(reader.Refused("no ngrams, normalise or lambda in its header"));
  }
  // No "loss": least squares (files older than the logistic loss); "platt"
  // only beside it.
  Loss loss = Loss::kSquared;
  std::optional<Sigmoid> platt;
  if (const auto it = header.find("loss"); it != header.end()) {
    if (!it->is_string() || (*it != LossName(Loss::kSquared) && *it != LossName(Loss::kLogistic)))
      return std::unexpected(reader.Refused("its loss is not \"squared\" or \"logistic\""));
    if (*it == LossName(Loss::kLogistic)) loss = Loss::kLogistic;
  }
  if (const auto it = header.find("platt"); it != header.end()) {
    // The loss has to be settled before this test, which depends on it.
    if (loss != Loss::kSquared || !it->is_array() || it->size() != 2 || !(*it)[0].is_number() ||
        !(*it)[1].is_number() || !std::isfinite((*it)[0].get<double>()) ||
        !std::isfinite((*it)[1].get<double>())) {
      return std::unexpected(
          reader.Refused("its platt field is not two finite numbers beside the squared loss"));
    }
    platt = Sigmoid{(*it)[0].get<double>(), (*it)[1].get<double>()};
  }
  if (auto stopWords = reader.CheckStopWords(); !stopWords)
    return std::unexpected(std::move(stopWords.error()));
  auto arrays = reader.Arrays();
  if (!arrays) return std::unexpected(std::move(arrays.error()));
  auto idf = reader.Array(**arrays, "idf", m);
  if (!idf) return std::unexpected(idf.error());

  auto terms = reader.Vocabulary(m);
  if (!terms) return std::unexpected(std::move(terms.error()));
  // The words first, then the pairs (when words + pairs wrapped around to m,
  // every term is read as a word).
  const auto wordCount = static_cast<std::size_t>(std::min<uint64_t>(words, m));
  std::vector<std::pair<uint32_t, uint32_t>> pairList;
  pairList.reserve(terms->size() - wordCount);
  {
    // Both spans look into terms, so that vector must not be resized before this block ends. The
    // words' IDF values are copied, not moved, because the full array is still needed for the
    // whole vocabulary.
    const std::span<const std::string_view> wordList(terms->data(), wordCount);
    const std::span<const std::string_view> pairText = std::span(*terms).subspan(wordCount);
    // The words alone first, to find the pairs' words; gone before the whole
    // vocabulary is built, so that the two are never held at once.
    auto wordsOnly = termfeatures::Vocabulary::FromParts(
        wordList, {}, std::vector<double>(idf->begin(), idf->begin() + wordList.size()),
        static_cast<int64_t>(documents), 1, normalise->get<bool>());
    if (!wordsOnly) return std::unexpected(reader.Refused("its vocabulary: " + wordsOnly.error()));
    for (std::size_t p = 0; p < pairText.size(); ++p) {
      const std::string_view pair = pairText[p];
      // A pair is split at its first separator: "red car" gives the words "red" and "car". A text
      // without one yields −1 for both and is refused below, as is a pair with a word missing from
      // the list; the position reported counts from 0 among the pairs.
      const std::size_t space = pair.find(termfeatures::kPairSeparator);
      const int64_t a =
          space == std::string_view::npos ? -1 : wordsOnly->IndexOfWord(pair.substr(0, space));
      const int64_t b =
          space == std::string_view::npos ? -1 : wordsOnly->IndexOfWord(pair.substr(space + 1));
      if (a < 0 || b < 0) {
        return std::unexpected(reader.Refused("its vocabulary: pair " + std::to_string(p) +
                                              " is not two known words"));
      }
      // Pairs are kept as the indices of their two words, in file order, so each stays aligned
      // with its IDF value.
      pairList.emplace_back(static_cast<uint32_t>(a), static_cast<uint32_t>(b));
    }
  }
  // The pairs' texts are no longer needed: only the words' views are kept
  // while the whole vocabulary is built.
  terms->resize(wordCount);
  // Resizing alone keeps the capacity; this asks for the pairs' share of the memory back before
  // the larger build.
  terms->shrink_to_fit();
  auto v = termfeatures::Vocabulary::FromParts(
      *terms, pairList, std::move(*idf), static_cast<int64_t>(documents),
      static_cast<int>(ngrams->get<int64_t>()), normalise->get<bool>());
  if (!v) return std::unexpected(reader.Refused("its vocabulary: " + v.error()));
  // The arrays pointer is passed on as it is, so the caller can read the remaining arrays without
  // checking the header again.
  return TermsFileParts{std::move(*v), k, documents, lambda->get<double>(), *arrays, loss, platt};
}

std::expected<DecodedModel, std::string> DecodeTermsModelFile(
    std::string_view bytes, std::optional<nlohmann::json> peekedHeader) {
  auto reader = modelfile::Reader::Open(bytes, kTermsWording, std::move(peekedHeader));
  if (!reader) return std::unexpected(std::move(reader.error()));
  auto parts = ReadTermsFileParts(*reader);
  if (!parts) return std::unexpected(std::move(parts.error()));
  // Taken before the vocabulary is moved into the model, after which its size could no longer be
  // relied on.
  const auto m = static_cast<uint64_t>(parts->vocabulary.size());
  const uint64_t k = parts->components;
  // With no components theta holds a weight per term, otherwise one per component, plus one value
  // more for the bias. For m = 1000 and k = 8 that is 9 values, with 8000 in the basis and 8 in
  // sigma; for k = 0 it is 1001, and the other two must be empty.
  auto theta = reader->Array(*parts->arrays, "theta", (k == 0 ? m : k) + 1);
  if (!theta) return std::unexpected(theta.error());
  auto basis = reader->Array(*parts->arrays, "basis", k == 0 ? 0 : m * k);
  if (!basis) return std::unexpected(basis.error());
  auto sigma = reader->Array(*parts->arrays, "sigma", k);
  if (!sigma) return std::unexpected(sigma.error());
  const uint64_t documents = parts->documents;
  auto model =
      TermModel::FromParts(std::move(parts->vocabulary), static_cast<int64_t>(k), std::move(*theta),
                           std::move(*basis), std::move(*sigma), parts->lambda);
  if (!model) return std::unexpected(reader->Refused(model.error()));
  // FromParts takes neither the loss nor the sigmoid, so they are set once the model exists.
  model->SetLoss(parts->loss, parts->platt);
  // This field is only descriptive: if it is missing or not a string, the model is still accepted
  // and SetWeights is not called.
  if (const nlohmann::json* weights = reader->Field(reader->header(), "weights");
      weights != nullptr && weights->is_string())
    model->SetWeights(weights->get<std::string>());
  auto provenance = reader->ReadProvenance(documents);
  if (!provenance) return std::unexpected(std::move(provenance.error()));
  return DecodedModel{std::move(*model), std::move(*provenance)};
}

}  // namespace termmodel
