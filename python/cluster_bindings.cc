/*
 * Exposes a model fit spread over partitions of a corpus to Python. Workers hold Partition
 * objects, which travel by pickling, and answer numbered steps on them through query, query_array
 * and transform. The fit itself runs in C++ and reaches those workers through PyRunner, which
 * turns each request of the fit into a method call on a Python object. The interpreter's lock is
 * the state to watch: long C++ work runs with it released, and whatever touches a Python object,
 * callbacks and destructors included, must hold it. Failures come back as std::expected values and
 * are raised once the lock is held again.
 */
#include "python/cluster_bindings.h"

#include <Python.h>
#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "both/models/model.h"
#include "modelfile/provenance.h"
#include "python/errors.h"
#include "python/fit_arguments.h"
#include "termmodel/model/cluster_fit.h"
#include "termmodel/model/explain.h"
#include "termmodel/model/partition.h"

namespace py = pybind11;
using namespace pybind11::literals;

namespace pymodule {
namespace {

using termmodel::Partition;
using termmodel::PartitionStep;
using PartitionPtr = std::shared_ptr<Partition>;

// Needs the interpreter's lock, so the bindings below keep an error in a std::expected and call
// this after the unlocked scope has closed. It does not return, so the lines after a check may use
// the value without testing it again.
[[noreturn]] void RaiseData(const std::string& message) { Raise(ModuleErrors().data, message); }

PartitionStep StepOf(int step) {
  // Steps reach C++ as plain integers, and casting one that names no step would hand the engine a
  // meaningless value. The test takes kLabels as the lowest and kFinish as the highest step: a
  // step added outside that range would be refused here until the bounds are changed.
  if (step < static_cast<int>(PartitionStep::kLabels) ||
      step > static_cast<int>(PartitionStep::kFinish)) {
    RaiseData("no partition step " + std::to_string(step));
  }
  return static_cast<PartitionStep>(step);
}

// The bytes of a bytes object, read in place (it is immutable: the view
// holds while the caller holds the object, with or without the lock).
std::string_view ViewOf(const py::bytes& value) {
  char* data = nullptr;
  Py_ssize_t size = 0;
  // With a size pointer given, Python accepts bytes that contain NULs and reports the full length.
  // On failure it has already set its own exception, which error_already_set picks up.
  if (PyBytes_AsStringAndSize(value.ptr(), &data, &size) != 0) throw py::error_already_set();
  return {data, static_cast<std::size_t>(size)};
}

// The bytes of an object with the buffer protocol (bytes, a NumPy array of
// bytes as Dask delivers one), viewed in place while it is held.
class BufferView {
 public:
  explicit BufferView(py::handle value) {
    // PyBUF_SIMPLE asks for one contiguous run of bytes, so an array with gaps between its
    // elements is refused by its exporter. When this throws, the destructor does not run, and so
    // no view is released that was never obtained.
    if (PyObject_GetBuffer(value.ptr(), &view_, PyBUF_SIMPLE) != 0) throw py::error_already_set();
  }
  // Gives the exporter its buffer back, which needs the interpreter's lock: a BufferView has to be
  // destroyed where the lock is held.
  ~BufferView() { PyBuffer_Release(&view_); }
  // A copy would release the same view a second time, so an instance stays where it was made and
  // is passed on by pointer.
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  std::string_view bytes() const {
    return {static_cast<const char*>(view_.buf), static_cast<std::size_t>(view_.len)};
  }

 private:
  Py_buffer view_{};
};

// Copies, so the result can be used without the lock and after the Python object is gone.
std::string BytesOf(py::handle value) {
  if (PyBytes_Check(value.ptr())) return value.cast<std::string>();
  if (!PyObject_CheckBuffer(value.ptr())) throw py::type_error("expected bytes");
  // The temporary view lives to the end of the full expression, so the string has its copy before
  // the buffer is released.
  return std::string(BufferView(value).bytes());
}

// Bytes as a NumPy array of bytes that holds them (no copy): Dask sends one
// as it is and the worker gets it as a view of what it read, where bytes
// are joined again from their frames.
py::array_t<uint8_t> ArrayHolding(std::string bytes) {
  // The string moves to the heap so that its address stays fixed while the array points into it.
  // The capsule then owns it and deletes it when the last array referring to it goes.
  auto* held = new std::string(std::move(bytes));
  py::capsule owner(held, [](void* data) { delete static_cast<std::string*>(data); });
  // Passing owner as the base is what makes this a view: without a base, pybind11 would copy the
  // data into memory of the array's own.
  return py::array_t<uint8_t>({static_cast<py::ssize_t>(held->size())}, {py::ssize_t{1}},
                              reinterpret_cast<const uint8_t*>(held->data()), owner);
}

// The engine's side (result_classifier.dask), called back with the
// interpreter's lock; its first exception is kept and raised again once the
// fit has returned.
class PyRunner final : public termmodel::PartitionRunner {
 public:
  explicit PyRunner(py::object runner) : runner_(std::move(runner)) {
    // Asked once, while the caller still holds the lock, so that partitions() can later answer
    // from a plain int without taking it. This call does not go through Call, so an exception here
    // reaches Python directly and the fit does not start.
    partitions_ = runner_.attr("partitions")().cast<int>();
  }
  ~PyRunner() override {
    // The members would otherwise be destroyed after this body, when the guard has already let go
    // of the lock. Both hold references to Python objects, so they are emptied here while it is
    // held.
    py::gil_scoped_acquire locked;
    failed_.reset();
    runner_ = py::object();
  }

  int partitions() const override { return partitions_; }

  std::vector<std::string> Query(PartitionStep step, const std::string& shared,
                                 const std::vector<std::string>& own) override {
    // The arguments are turned into Python objects inside the function given to Call, because
    // building them already needs the lock. The answers are copied out as strings for the same
    // reason: the fit reads them after the lock is released.
    return Call([&] {
      py::list answers = runner_.attr("query")(static_cast<int>(step), py::bytes(shared), Own(own));
      std::vector<std::string> out;
      for (py::handle answer : answers) out.push_back(BytesOf(answer));
      return out;
    });
  }
  void Transform(PartitionStep step, const std::string& shared,
                 const std::vector<std::string>& own) override {
    Call([&] {
      runner_.attr("transform")(static_cast<int>(step), py::bytes(shared), Own(own));
      return 0;
    });
  }
  std::string Chain(PartitionStep step, const std::string& first) override {
    return Call(
        [&] { return BytesOf(runner_.attr("chain")(static_cast<int>(step), py::bytes(first))); });
  }
  std::vector<std::vector<termmodel::Answer>> ChainEnds(PartitionStep step,
                                                        const std::vector<std::string>& shared,
                                                        std::vector<Links> chains) override {
    // Builds three nested levels: a list of products, each a list of chains, each a list of
    // (partition, bytes) pairs. A product with two chains of three links becomes two lists of
    // three pairs.
    return Call([&] {
      py::list shareds;
      for (const std::string& bytes : shared) shareds.append(py::bytes(bytes));
      py::list products;
      for (Links& product : chains) {
        py::list links;
        for (auto& chain : product) {
          py::list mine;
          // The chains were passed by value, so each string can be moved into its array: the bytes
          // go to Python without being copied.
          for (auto& [p, own] : chain) mine.append(py::make_tuple(p, ArrayHolding(std::move(own))));
          links.append(mine);
        }
        products.append(links);
      }
      py::list answers = runner_.attr("chain_ends")(static_cast<int>(step), shareds, products);
      // Read in place: each answer holds its bytes object (let go with the
      // interpreter's lock, wherever the answer goes).
      std::vector<std::vector<termmodel::Answer>> out;
      for (py::handle product : answers) {
        out.emplace_back();
        for (py::handle end : product) {
          if (!PyObject_CheckBuffer(end.ptr())) throw py::type_error("expected bytes");
          // On the heap because the answer outlives this loop and a BufferView cannot be copied.
          // It keeps the exporter's buffer, and so the string_view taken from it, valid.
          auto* held = new BufferView(end);
          const std::string_view bytes = held->bytes();
          // The fit may drop an answer on a thread without the lock, and releasing a buffer needs
          // it, so the deleter takes it first. Where the lock is already held, taking it again is
          // harmless.
          std::shared_ptr<const void> holder(held, [](const BufferView* view) {
            py::gil_scoped_acquire locked;
            delete view;
          });
          out.back().push_back({bytes, std::move(holder)});
        }
      }
      return out;
    });
  }
  std::vector<std::vector<std::string>> QueryMany(
      PartitionStep step, const std::vector<std::string>& shared,
      const std::vector<std::vector<std::string>>& own) override {
    // Carries several queries in one Python call: shareds[i] goes with owns[i], the list of that
    // query's own bytes. The answers come back nested the same way, one inner list for each query.
    return Call([&] {
      py::list shareds;
      for (const std::string& bytes : shared) shareds.append(py::bytes(bytes));
      py::list owns;
      for (const auto& mine : own) owns.append(Own(mine));
      py::list answers = runner_.attr("query_many")(static_cast<int>(step), shareds, owns);
      std::vector<std::vector<std::string>> out;
      for (py::handle product : answers) {
        out.emplace_back();
        for (py::handle answer : product) out.back().push_back(BytesOf(answer));
      }
      return out;
    });
  }
  std::string MergedCounts(const std::string& shared) override {
    return Call([&] { return BytesOf(runner_.attr("merged_counts")(py::bytes(shared))); });
  }

  // Raises what the engine raised, if it did.
  void RaiseFailure() {
    // Has to be called with the lock held and after the fit has returned, since it hands the
    // exception back to the interpreter.
    if (!failed_) return;
    // Moved out and cleared first, so that one failure is raised once. restore() makes it Python's
    // current error again, and the new error_already_set fetches it from there, which keeps the
    // exception's type and traceback.
    py::error_already_set failed = std::move(*failed_);
    failed_.reset();
    failed.restore();
    throw py::error_already_set();
  }

 private:
  static py::list Own(const std::vector<std::string>& own) {
    py::list out;
    for (const std::string& bytes : own) out.append(py::bytes(bytes));
    return out;
  }

  // The way into Python for the overrides above: takes the lock, runs fn, and turns a Python
  // exception into RunnerFailed, so that C++ code without the lock carries only text while the
  // exception itself waits in failed_ for RaiseFailure.
  template <typename Fn>
  auto Call(const Fn& fn) -> decltype(fn()) {
    // Declared outside the try block so that the lock is still held in the handler, which reads
    // and moves a Python exception.
    py::gil_scoped_acquire locked;
    try {
      return fn();
    } catch (py::error_already_set& e) {
      // The text is taken before the move below leaves e without its exception. If failed_ is
      // already set, this later exception is dropped, since it may be only a consequence of the
      // first.
      std::string what = e.what();
      if (!failed_) failed_.emplace(std::move(e));
      throw termmodel::RunnerFailed(what);
    }
  }

  py::object runner_;
  int partitions_ = 0;
  std::optional<py::error_already_set> failed_;
};

// The options, refused where the fit on partitions does not take them.
termmodel::FitOptions ForCluster(termmodel::FitOptions options) {
  if (auto checked = termmodel::CheckClusterOptions(options); !checked) RaiseData(checked.error());
  return options;
}

std::vector<std::string> TextList(py::handle texts) {
  std::vector<std::string> out;
  for (py::handle text : texts) {
    if (PyUnicode_Check(text.ptr())) {
      py::object encoded = py::reinterpret_steal<py::object>(
          PyUnicode_AsEncodedString(text.ptr(), "utf-8", "surrogateescape"));
      if (!encoded) throw py::error_already_set();
      out.push_back(encoded.cast<std::string>());
    } else if (PyBytes_Check(text.ptr())) {
      out.push_back(text.cast<std::string>());
    } else {
      throw py::type_error(std::string("a text is ") + Py_TYPE(text.ptr())->tp_name +
                           ", not str or bytes");
    }
  }
  return out;
}

}  // namespace

// Partition and FitOptions are registered before the functions that use them, so that the
// signatures pybind11 writes into the docstrings show their Python names and not the C++ ones.
void RegisterCluster(py::module_& module) {
  py::module_ m = module.def_submodule(
      "cluster", "The steps of the fit on a cluster (result_classifier.dask runs them).");

  // The shared_ptr holder lets a bound function take a PartitionPtr of its own, which keeps the
  // partition alive while the function works without the lock.
  py::class_<Partition, PartitionPtr>(m, "Partition",
                                      "A partition of a corpus, as a worker holds it.")
      .def_property_readonly("documents", [](const Partition& p) { return p.labels.size(); })
      .def_property_readonly("source", [](const Partition& p) { return p.source; })
      .def_property_readonly("nbytes",
                             [](const Partition& p) {
                               // Counts the texts, x and 8 bytes for each label: 1000 labels add
                               // 8000. The source name and the object's fixed part are left out.
                               return p.texts.Bytes() + p.x.Bytes() +
                                      p.labels.size() * sizeof(double);
                             })
      .def("__sizeof__",
           [](const Partition& p) {
             // The same sum as nbytes, so a field added to Partition has to be counted in both
             // places.
             return p.texts.Bytes() + p.x.Bytes() + p.labels.size() * sizeof(double);
           })
      .def(py::pickle(
          [](const Partition& p) {
            std::string bytes;
            {
              // Encoding reads only C++ data, so other Python threads may run meanwhile. The bytes
              // object is made after this scope, with the lock held again.
              py::gil_scoped_release unlocked;
              bytes = termmodel::EncodePartition(p);
            }
            return py::make_tuple(py::bytes(bytes));
          },
          [](const py::tuple& state) {
            if (state.size() != 1) RaiseData("not a pickled partition");
            // A copy, so the decoder below does not depend on the pickled object while the lock is
            // released.
            const std::string bytes = BytesOf(state[0]);
            // Declared outside the unlocked scope and assigned inside it, so that the error can be
            // raised after the lock is back. The other bindings follow the same pattern.
            std::expected<Partition, std::string> p;
            {
              py::gil_scoped_release unlocked;
              p = termmodel::DecodePartition(bytes);
            }
            if (!p) RaiseData(p.error());
            return std::make_shared<Partition>(std::move(*p));
          }));

  // No constructor or field is bound, so Python treats the options as an opaque value obtained
  // from the two functions below. Both pass them through ForCluster before handing them out.
  py::class_<termmodel::FitOptions>(m, "FitOptions", "The options of `train`'s fit, checked.");
  m.def(
      "options",
      [](py::handle normalise, py::handle ngrams, py::handle components, py::handle lambda,
         py::handle loss) {
        return ForCluster(FitOptionsOf(normalise, ngrams, components, lambda, loss));
      },
      py::kw_only(), py::arg("normalise") = true, py::arg("ngrams") = "auto",
      py::arg("components") = py::none(), py::arg("lambda_") = "auto", py::arg("loss") = "squared",
      "The options as result_classifier.fit takes them.");
  m.def(
      "command_line_options",
      [](bool normalise, std::string ngrams, std::string components, std::string lambda,
         std::string loss) {
        // The texts are parsed first and checked for the cluster afterwards, so options that parse
        // correctly can still be refused by ForCluster.
        auto options =
            termmodel::ParseFitOptions({normalise, std::move(ngrams), std::move(components),
                                        std::move(lambda), std::move(loss)},
                                       termmodel::kCommandLineNames);
        if (!options) RaiseData(options.error());
        return ForCluster(std::move(*options));
      },
      py::arg("normalise"), py::arg("ngrams"), py::arg("components"), py::arg("lambda_"),
      py::arg("loss") = "squared",
      "The options as `result_classifier train` reads them from its command line (texts).");

  // Python looks steps up by name and gets the enum's own numbers, which are also what PyRunner
  // sends and StepOf accepts. Renumbering the enum therefore needs no change here, but a new step
  // needs an entry before Python can name it.
  py::dict steps;
  steps["labels"] = static_cast<int>(PartitionStep::kLabels);
  steps["count"] = static_cast<int>(PartitionStep::kCount);
  steps["rows"] = static_cast<int>(PartitionStep::kRows);
  steps["holders"] = static_cast<int>(PartitionStep::kHolders);
  steps["merged_rows"] = static_cast<int>(PartitionStep::kMergedRows);
  steps["merge"] = static_cast<int>(PartitionStep::kMerge);
  steps["row_at"] = static_cast<int>(PartitionStep::kRowAt);
  steps["squares"] = static_cast<int>(PartitionStep::kSquares);
  steps["gram"] = static_cast<int>(PartitionStep::kGram);
  steps["transpose"] = static_cast<int>(PartitionStep::kTranspose);
  steps["forward"] = static_cast<int>(PartitionStep::kForward);
  steps["finish"] = static_cast<int>(PartitionStep::kFinish);
  m.attr("steps") = steps;

  m.def(
      "read_partition",
      [](const std::string& path) {
        std::vector<std::string> notes;
        std::expected<termmodel::ReadPartition, std::string> read;
        {
          py::gil_scoped_release unlocked;
          // The notes are gathered as C++ strings because the reader calls back while the lock is
          // released. They become a Python list when the tuple is made.
          read = termmodel::ReadPartitionFile(
              path, [&notes](std::string_view note) { notes.emplace_back(note); });
        }
        if (!read) RaiseData(read.error());
        return py::make_tuple(std::make_shared<Partition>(std::move(read->partition)), read->sha256,
                              notes);
      },
      py::arg("path"),
      "The partition of a training file read as `result_classifier train` reads it, its "
      "SHA-256 and the reader's notes; a bad file raises DataError naming the file and line.");
  m.def(
      "partition_of",
      [](py::handle texts, py::handle labels, const std::string& source) {
        const std::vector<std::string> list = TextList(texts);
        std::vector<double> values = LabelsOf(labels);
        // Documents are matched with labels by position, and the documents property counts labels,
        // so the two lengths must agree. Three labels for two texts raise "3 labels for 2 texts".
        if (values.size() != list.size()) {
          RaiseData(std::to_string(values.size()) + " labels for " + std::to_string(list.size()) +
                    " texts");
        }
        auto p = std::make_shared<Partition>();
        p->source = source;
        p->texts = textarena::Arena::Of(list);
        p->labels = std::move(values);
        return PartitionPtr(std::move(p));
      },
      py::arg("texts"), py::arg("labels"), py::arg("source") = "",
      "A partition of texts (str or bytes) and their labels.");
  m.def(
      "query",
      [](int step, const PartitionPtr& p, py::bytes shared, py::bytes own) {
        const PartitionStep s = StepOf(step);
        // Both views point into the arguments, which this function holds until it returns, so they
        // stay valid through the unlocked scope.
        const std::string_view sharedBytes = ViewOf(shared);
        const std::string_view ownBytes = ViewOf(own);
        // The answer written straight into the bytes object returned (the
        // step asks for it once it knows the size), not copied there.
        py::object bytes;
        std::expected<void, std::string> answered;
        {
          py::gil_scoped_release unlocked;
          answered =
              termmodel::QueryPartitionInto(s, *p, sharedBytes, ownBytes, [&](std::size_t n) {
                // Called from inside the unlocked step, so the lock is taken again just for the
                // allocation and let go when the pointer is returned.
                py::gil_scoped_acquire locked;
                PyObject* room = PyBytes_FromStringAndSize(nullptr, static_cast<Py_ssize_t>(n));
                if (room == nullptr) throw py::error_already_set();
                // The call above returned a new reference, which is taken over without another
                // increment. Storing it in the outer variable keeps the memory alive while the
                // step fills it.
                bytes = py::reinterpret_steal<py::object>(room);
                // The step writes here after this lock is released. No Python code has seen the
                // object yet, so filling it does not break the rule that bytes do not change.
                return PyBytes_AS_STRING(room);
              });
        }
        if (!answered) RaiseData(answered.error());
        return bytes;
      },
      py::arg("step"), py::arg("partition"), py::arg("shared"), py::arg("own"));
  m.def(
      "query_array",
      [](int step, const PartitionPtr& p, py::handle shared, py::handle own) {
        const PartitionStep s = StepOf(step);
        // Both views are made before the lock is released and destroyed after it is back, as
        // obtaining and releasing a buffer require. Declaring them inside the unlocked scope would
        // break that.
        const BufferView sharedView(shared);
        const BufferView ownView(own);
        py::object array;
        std::expected<void, std::string> answered;
        {
          py::gil_scoped_release unlocked;
          answered = termmodel::QueryPartitionInto(
              s, *p, sharedView.bytes(), ownView.bytes(), [&](std::size_t n) {
                py::gil_scoped_acquire locked;
                py::array_t<uint8_t> room(static_cast<py::ssize_t>(n));
                // Taken before the move below. The move passes on the reference to the array and
                // not its elements, so the pointer stays good.
                char* at = reinterpret_cast<char*>(room.mutable_data());
                array = std::move(room);
                return at;
              });
        }
        if (!answered) RaiseData(answered.error());
        return array;
      },
      py::arg("step"), py::arg("partition"), py::arg("shared"), py::arg("own"),
      "query's answer as a NumPy array of bytes, from bytes or any buffer of them (as Dask "
      "sends them without a copy).");
  m.def(
      "transform",
      [](int step, const PartitionPtr& p, py::bytes shared, py::bytes own) {
        const PartitionStep s = StepOf(step);
        const std::string_view sharedBytes = ViewOf(shared);
        const std::string_view ownBytes = ViewOf(own);
        std::expected<Partition, std::string> next;
        {
          py::gil_scoped_release unlocked;
          // The result becomes a separate Partition object for Python, and p keeps the one passed
          // in alive for the length of the call.
          next = termmodel::TransformPartition(s, *p, sharedBytes, ownBytes);
        }
        if (!next) RaiseData(next.error());
        return std::make_shared<Partition>(std::move(*next));
      },
      py::arg("step"), py::arg("partition"), py::arg("shared"), py::arg("own"));
  m.def(
      "merge_counts",
      [](py::bytes first, py::bytes second) {
        const std::string_view a = ViewOf(first);
        const std::string_view b = ViewOf(second);
        std::expected<std::string, std::string> merged;
        {
          py::gil_scoped_release unlocked;
          merged = termmodel::MergeCountBytes(a, b);
        }
        if (!merged) RaiseData(merged.error());
        // Copies the merged string into a bytes object, which is why it stands after the unlocked
        // scope.
        return py::bytes(*merged);
      },
      py::arg("first"), py::arg("second"));
  m.def("merge_tree", &termmodel::MergeTree, py::arg("n"),
        "The fixed tree the counts of n partitions merge by: per level, the pairs of runs.");
  m.def(
      "fit",
      [](py::object runner, const termmodel::FitOptions& options, std::string trainingFile,
         std::string trainingFileSha256, const std::string& blocks) {
        // Checked before the runner is touched, so a misspelt value raises at once and no work
        // starts on the cluster. It also lets the choice below treat whatever is not "train" as
        // "partitions".
        if (blocks != "train" && blocks != "partitions") {
          RaiseData("blocks must be \"train\" or \"partitions\", not \"" + blocks + "\"");
        }
        const termmodel::BlockLayout layout = blocks == "train"
                                                  ? termmodel::BlockLayout::kTrainsBlocks
                                                  : termmodel::BlockLayout::kPartitions;
        // This variable shares its name with the namespace alias. py:: below still means pybind11,
        // because a name before :: is looked up among namespaces and types only, while py. means
        // the runner.
        PyRunner py(std::move(runner));
        std::optional<std::expected<termmodel::ClusterFitted, std::string>> result;
        {
          py::gil_scoped_release unlocked;
          // Runs without the lock, and each callback takes it for its own duration. Holding it
          // here would stop other Python threads for the whole fit and block callbacks made from
          // another thread.
          result.emplace(termmodel::FitOnPartitions(py, options, layout));
        }
        // Comes before the look at the result, so that a failure in the runner reaches the caller
        // as its original Python exception and not as a DataError with only its text.
        py.RaiseFailure();
        auto& fitted = *result;
        if (!fitted) RaiseData(fitted.error());
        modelfile::Provenance provenance{static_cast<int64_t>(fitted->labels.size()),
                                         modelfile::SummariseLabels(fitted->labels),
                                         std::move(trainingFile), std::move(trainingFileSha256)};
        // train's last report lines, from the model's weights.
        std::string strongest = termmodel::FormatStrongestTerms(fitted->model.vocabulary(),
                                                                fitted->model.termWeights());
        // Moves the model, report and predictions out of the result, so the provenance and the
        // strongest terms, which read from it, have to be made before this.
        return py::make_tuple(std::shared_ptr<models::Model>(models::MakeFittedTermsModel(
                                  std::move(fitted->model), std::move(provenance),
                                  std::move(fitted->report), std::move(fitted->predictions))),
                              strongest);
      },
      py::arg("runner"), py::arg("options"), py::arg("training_file"),
      py::arg("training_file_sha256"), py::arg("blocks") = "train",
      "The terms model fitted on the runner's partitions (see result_classifier.dask), and "
      "train's report lines of its strongest terms.");
  m.def(
      "block_starts",
      [](py::handle texts, py::handle labels, const termmodel::FitOptions& options) {
        // Texts and labels are copied into C++ containers while the lock is held, so that the
        // search for the starts can run without it.
        const std::vector<std::string> list = TextList(texts);
        const std::vector<double> values = LabelsOf(labels);
        std::expected<std::vector<int64_t>, std::string> starts;
        {
          py::gil_scoped_release unlocked;
          starts = termmodel::BlockStartsOf(list, values, options);
        }
        if (!starts) RaiseData(starts.error());
        // Starts of 0, 4 and 9, for example, mean partitions of documents 0 to 3, 4 to 8, and 9 to
        // the end.
        return *starts;
      },
      py::arg("texts"), py::arg("labels"), py::arg("options"),
      "The first document of each of `train`'s blocks for these texts: partitions starting "
      "there give train's model to the bit.");
}

}  // namespace pymodule
