// kelta._kelta: the lattice computations of the program for Python, results as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands/reference_optics.h"
#include "app/commands/views_commands.h"
#include "app/plots/plot_model.h"
#include "common/units.h"
#include "python/src/module_lattice.h"

namespace py = pybind11;
using kelta::python::ModuleLattice;

namespace {

// The C++ work of a call runs without the Python lock, so that other threads go on, and holds
// the lattice's own lock, so that two threads never change or read one lattice at once. Nothing
// of Python is touched while a Working lives.
class Working {
 public:
  // Members are built in the order of their declaration and destroyed in reverse: the Python lock
  // is released, then the lattice's lock is taken; at the end the lattice's lock goes first and
  // the Python lock is taken back last. A thread waiting to get Python back therefore no longer
  // blocks others from the lattice. The caller must hold the Python lock on entry.
  explicit Working(ModuleLattice& lattice) : lock_(lattice.mutex()) {}

 private:
  py::gil_scoped_release release_;  // first: the lattice's lock is never awaited with the Python lock held
  std::lock_guard<std::mutex> lock_;
};

// Runs work(lattice) as a Working call.
template <class Work>
auto working(ModuleLattice& lattice, Work&& work) {
  // The return type is plain auto, so a reference returned by work becomes a copy, and that copy
  // is made before w is destroyed, still under the lattice's lock. Work must not return a Python
  // object or a pointer into the lattice: the first would be handled without the Python lock, the
  // second would outlive the protection.
  Working w(lattice);
  return work(lattice);
}

// Buffers of returned arrays come back here when numpy lets go of them, so that a loop asking
// for the lattice functions again and again writes into memory that is mapped already, where
// fresh allocations of this size would be mapped and given back to the system at every call.
// The Python lock guards it.
class BufferPool {
 public:
  // How many idle buffers are kept; buffers still in use by arrays are not in the pool and do not
  // count.
  static constexpr size_t kKept = 4;

  // Hands out the first kept buffer that is large enough, or a new one. The caller owns the result
  // and passes it on to give() in the end. A reused buffer may be larger than asked and still
  // holds old data, so the caller has to write every byte it exposes.
  static std::vector<std::byte>* take(size_t bytes) {
    auto& kept = pool();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if ((*it)->size() >= bytes) {
        // Released before the erase, since erasing an owning pointer would free the buffer that is
        // about to be returned.
        std::vector<std::byte>* b = it->release();
        kept.erase(it);
        return b;
      }
    }
    return new std::vector<std::byte>(bytes);
  }
  // Takes ownership back. With four buffers kept, a fifth pushes out the one that has waited
  // longest, which bounds the idle memory and lets sizes that are no longer asked for disappear.
  static void give(std::vector<std::byte>* buffer) {
    auto& kept = pool();
    kept.emplace_back(buffer);
    if (kept.size() > kKept) kept.erase(kept.begin());
  }

 private:
  // Never destroyed: arrays may be released during the interpreter's shutdown.
  static std::vector<std::unique_ptr<std::vector<std::byte>>>& pool() {
    // The pointer is static and the vector it points to is left alone at exit, so a late give()
    // still finds a valid pool.
    static auto* kept = new std::vector<std::unique_ptr<std::vector<std::byte>>>();
    return *kept;
  }
};

// Copies the values into memory owned by numpy, so the vector may go away afterwards. Like the
// other converters here, it needs the Python lock and so must run after working() has returned.
py::array_t<double> toArray(const std::vector<double>& values) {
  py::array_t<double> a(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), a.mutable_data());
  return a;
}

py::array toNames(const std::vector<std::string>& names) {
  py::list list(names.size());
  // The bytes are decoded as UTF-8; a name that is not valid UTF-8 raises a Python error here.
  for (size_t i = 0; i < names.size(); ++i) list[i] = py::str(names[i]);
  // The type "U" lets numpy choose the width of the longest name, and keeps an empty list a text
  // array, where numpy would otherwise make it float64.
  return py::module_::import("numpy").attr("array")(list, "U");
}

py::array_t<double> toMatrix(const kelta::TransferMatrix& m) {
  py::array_t<double> a({6, 6});
  auto r = a.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < 6; ++i)
    for (py::ssize_t j = 0; j < 6; ++j) r(i, j) = m[static_cast<size_t>(i)][static_cast<size_t>(j)];
  return a;
}

// Leaves the phases out, because their meaning depends on the caller; close() adds them as qx and
// qy.
py::dict twissDict(const kelta::TwissState& t) {
  py::dict d;
  d["betx"] = t.betaX;
  d["alfx"] = t.alfaX;
  d["bety"] = t.betaY;
  d["alfy"] = t.alfaY;
  d["dx"] = t.dispX;
  d["dpx"] = t.dispPrX;
  d["dy"] = t.dispY;
  d["dpy"] = t.dispPrY;
  return d;
}

// The columns of functions4d() and cw_functions() after position and name, and their units.
constexpr std::array<std::pair<const char*, const char*>, 18> kCoupledColumns{{
    {"s", "cm"},
    {"betx1", "cm"},
    {"alfx1", ""},
    {"bety1", "cm"},
    {"alfy1", ""},
    {"mu1", "turns"},
    {"betx2", "cm"},
    {"alfx2", ""},
    {"bety2", "cm"},
    {"alfy2", ""},
    {"mu2", "turns"},
    {"u", ""},
    {"dx", "cm"},
    {"dpx", ""},
    {"dy", "cm"},
    {"dpy", ""},
    {"qx", "turns"},
    {"qy", "turns"},
}};

// The order must be that of kCoupledColumns, as coupledTable matches them by index alone. The
// phases nu1 and nu2 are divided by two pi to give turns, so a phase of pi becomes 0.5, while q1
// and q2 are passed on as they are.
std::array<double, kCoupledColumns.size()> coupledValues(const kelta::Functions4DRow& r) {
  const kelta::TwissState4D& t = r.state;
  constexpr double kTurn = 2.0 * 3.14159265358979323846;
  return {r.s,      t.betaX1,  t.alfaX1, t.betaY1,  t.alfaY1,      t.nu1 / kTurn,
          t.betaX2, t.alfaX2,  t.betaY2, t.alfaY2,  t.nu2 / kTurn, t.u,
          t.dispX,  t.dispXpr, t.dispY,  t.dispYpr, t.q1,          t.q2};
}

// The rows as a dict of numpy columns with their units; extra(row) gives the columns named in
// extraNames after the coupled ones.
template <class Row, class Functions, class Extra, size_t N>
py::dict coupledTable(const std::vector<Row>& rows, Functions functions,
                      const std::array<std::pair<const char*, const char*>, N>& extraNames, Extra extra) {
  const size_t n = rows.size();
  std::vector<long> position(n);
  std::vector<std::string> names(n);
  // One vector per column, since the rows have to be turned into columns: 19 of them for
  // functions4d() with its single extra, 21 for cw_functions() with three.
  std::vector<std::vector<double>> columns(kCoupledColumns.size() + N, std::vector<double>(n));
  for (size_t i = 0; i < n; ++i) {
    // The accessor finds the common part of a row, so that one routine serves both row types: for
    // functions4d() the row itself, for cw_functions() the member inside it.
    const kelta::Functions4DRow& f = functions(rows[i]);
    position[i] = f.position;
    names[i] = f.name;
    const auto v = coupledValues(f);
    for (size_t k = 0; k < v.size(); ++k) columns[k][i] = v[k];
    const std::array<double, N> e = extra(rows[i]);
    // The extras go behind the coupled columns: with 18 of those, the first extra lands in
    // columns[18].
    for (size_t k = 0; k < N; ++k) columns[v.size() + k][i] = e[k];
  }
  const py::module_ numpy = py::module_::import("numpy");
  py::dict d, units;
  d["position"] = py::array_t<long>(static_cast<py::ssize_t>(n), position.data());
  d["name"] = numpy.attr("array")(py::cast(names));
  units["position"] = "";
  units["name"] = "";
  for (size_t k = 0; k < columns.size(); ++k) {
    // The same offset as in the filling loop: index 17 is still qy from the common list, index 18
    // is extraNames[0].
    const auto& [key, unit] =
        k < kCoupledColumns.size() ? kCoupledColumns[k] : extraNames[k - kCoupledColumns.size()];
    // No owner is given for the data, so numpy copies it and the local vectors can be destroyed on
    // return.
    d[key] = py::array_t<double>(static_cast<py::ssize_t>(n), columns[k].data());
    units[key] = unit;
  }
  d["units"] = units;
  return d;
}

// The columns of functions() and their units, in the program's units.
constexpr std::array<std::pair<const char*, const char*>, 12> kFunctionColumns{{
    {"s", "cm"},
    {"betx", "cm"},
    {"alfx", ""},
    {"mux", "turns"},
    {"bety", "cm"},
    {"alfy", ""},
    {"muy", "turns"},
    {"dx", "cm"},
    {"dpx", ""},
    {"dy", "cm"},
    {"dpy", ""},
    {"energy", "MeV"},
}};

// The values of ModuleLattice's trajectory columns must come in this order; columnsDict pairs the
// two lists by index.
constexpr std::array<std::pair<const char*, const char*>, 8> kTrajectoryColumns{{
    {"s", "cm"},
    {"x", "cm"},
    {"xp", "rad"},
    {"y", "cm"},
    {"yp", "rad"},
    {"l", "cm"},
    {"dp", ""},
    {"energy", "MeV"},
}};

// Values and column descriptions share the size N, so lists of different length do not compile. A
// wrong order within them does, and would put numbers under the wrong key.
template <size_t N>
py::dict columnsDict(const std::vector<std::string>& names, const std::array<std::vector<double>, N>& values,
                     const std::array<std::pair<const char*, const char*>, N>& columns) {
  py::dict d, units;
  d["name"] = toNames(names);
  units["name"] = "";
  for (size_t k = 0; k < N; ++k) {
    d[columns[k].first] = toArray(values[k]);
    units[columns[k].first] = columns[k].second;
  }
  d["units"] = units;
  return d;
}

// The columns of an optics to compare (the functions() columns without the energy) and the
// fields they hold.
constexpr std::array<std::pair<const char*, double kelta::TwissState::*>, 10> kOpticsFields{{
    {"betx", &kelta::TwissState::betaX},
    {"alfx", &kelta::TwissState::alfaX},
    {"mux", &kelta::TwissState::nuX},
    {"bety", &kelta::TwissState::betaY},
    {"alfy", &kelta::TwissState::alfaY},
    {"muy", &kelta::TwissState::nuY},
    {"dx", &kelta::TwissState::dispX},
    {"dpx", &kelta::TwissState::dispPrX},
    {"dy", &kelta::TwissState::dispY},
    {"dpy", &kelta::TwissState::dispPrY},
}};

// Each key is tied to the member it stands for, so opticsDict, summaryOf and compareDict use the
// same names for the same figures. A new entry appears in all three at once.
constexpr std::array<std::pair<const char*, double kelta::OpticsSummary::*>, 5> kSummaryFields{{
    {"qx", &kelta::OpticsSummary::tuneX},
    {"qy", &kelta::OpticsSummary::tuneY},
    {"chromaticity_x", &kelta::OpticsSummary::chromaticityX},
    {"chromaticity_y", &kelta::OpticsSummary::chromaticityY},
    {"momentum_compaction", &kelta::OpticsSummary::momentumCompaction},
}};

// The dict has the same keys that opticsPoints and summaryOf look for, so the result of
// read_optics or optics() can be given to compare() as it is.
py::dict opticsDict(const kelta::OpticsTableFile& t) {
  py::dict d, units, summary;
  std::vector<std::string> names;
  std::vector<double> s;
  for (const kelta::OpticsPoint& p : t.points) {
    names.push_back(p.name);
    s.push_back(p.s);
  }
  d["name"] = toNames(names);
  units["name"] = "";
  d["s"] = toArray(s);
  units["s"] = "cm";
  for (const auto& [key, field] : kOpticsFields) {
    std::vector<double> v;
    for (const kelta::OpticsPoint& p : t.points) v.push_back(p.twiss.*field);
    d[key] = toArray(v);
    // The unit follows from the key: "mux" begins with m and gets turns, "betx" begins with b and
    // gets cm, "dx" and "dy" are matched whole. "dpx" and "alfx" fall through to the last case. A
    // key added to kOpticsFields has to fit this scheme or get its own case.
    units[key] = key[0] == 'm'                                                                     ? "turns"
                 : key[0] == 'b' || std::string_view(key) == "dx" || std::string_view(key) == "dy" ? "cm"
                                                                                                   : "";
  }
  d["units"] = units;
  for (const auto& [key, field] : kSummaryFields) summary[key] = t.summary.*field;
  d["summary"] = summary;
  d["source"] = t.source;
  return d;
}

// The rows of a table of columns: s, betx and bety needed, the rest unknown when absent.
std::vector<kelta::OpticsPoint> opticsPoints(const py::handle& table) {
  // Takes a counted reference to the caller's object, which may be any Python object that supports
  // "in" and indexing by column name, not just a dict.
  const py::object columns = py::reinterpret_borrow<py::object>(table);
  for (const char* key : {"s", "betx", "bety"})
    if (!py::bool_(columns.attr("__contains__")(key)))
      throw kelta::python::Error(std::string("The table has no column ") + key, kelta::kReferenceCaption,
                                 kelta::python::ErrorKind::Argument);
  const auto numbers = [&columns](const char* key) {
    // Converts whatever the column holds, a list or an integer array for example, to a contiguous
    // array of doubles. The plain data()[i] access below relies on that layout.
    return py::array_t<double, py::array::c_style | py::array::forcecast>(columns[key]);
  };
  const auto s = numbers("s");
  // The column s sets the number of points; the other numeric columns are checked against it.
  const size_t n = static_cast<size_t>(s.size());
  std::vector<kelta::OpticsPoint> points(n);
  const double unknown = std::nan("");
  for (size_t i = 0; i < n; ++i) {
    points[i].s = s.data()[i];
    // Every field starts as NaN, so a column that is absent stays recognisable as unknown and is
    // not taken for a real zero.
    for (const auto& [key, field] : kOpticsFields) points[i].twiss.*field = unknown;
  }
  if (py::bool_(columns.attr("__contains__")("name"))) {
    const py::list names = py::list(columns["name"]);
    // Names are only labels, so their count is not enforced: surplus names are ignored and points
    // without one keep the default.
    for (size_t i = 0; i < n && i < names.size(); ++i) points[i].name = py::str(names[i]);
  }
  for (const auto& [key, field] : kOpticsFields) {
    // Cannot skip betx or bety, whose presence was checked at the top.
    if (!py::bool_(columns.attr("__contains__")(key))) continue;
    const auto v = numbers(key);
    // Checked before the copy, which reads n values from the column.
    if (static_cast<size_t>(v.size()) != n)
      throw kelta::python::Error(std::string("The column ") + key + " is not as long as s",
                                 kelta::kReferenceCaption, kelta::python::ErrorKind::Argument);
    for (size_t i = 0; i < n; ++i) points[i].twiss.*field = v.data()[i];
  }
  for (size_t i = 1; i < n; ++i)
    if (!(points[i].s >= points[i - 1].s))
      throw kelta::python::Error("The column s goes back", kelta::kReferenceCaption,
                                 kelta::python::ErrorKind::Argument);
  return points;
}

kelta::OpticsSummary summaryOf(const py::object& summary, const std::vector<kelta::OpticsPoint>& points) {
  // Starts from the figures derived from the points and then replaces those the caller supplies. A
  // summary with only "qx" thus overrides that tune and leaves the other four as derived.
  kelta::OpticsSummary out = kelta::opticsSummary(points);
  if (summary.is_none()) return out;
  const py::dict d = summary;
  for (const auto& [key, field] : kSummaryFields)
    if (d.contains(key)) out.*field = d[key].cast<double>();
  return out;
}

py::dict compareDict(const kelta::OpticsSummary& reference, const kelta::OpticsSummary& current,
                     const kelta::OpticsDifference& d) {
  py::dict out, units, header;
  std::vector<std::string> names;
  // Eleven columns; this size, the row below and kColumns have to change together.
  std::array<std::vector<double>, 11> v;
  for (const kelta::OpticsDifferenceRow& r : d.rows) {
    names.push_back(r.name);
    // In the order of kColumns. Index 0 of beat, disp and phase is the x plane and index 1 the y
    // plane.
    const std::array<double, 11> row{
        r.s,        r.beat[0],       r.beat[1],       r.disp[0],         r.disp[1],        r.phase[0],
        r.phase[1], r.current.betaX, r.current.betaY, r.reference.betaX, r.reference.betaY};
    for (size_t k = 0; k < row.size(); ++k) v[k].push_back(row[k]);
  }
  constexpr std::array<std::pair<const char*, const char*>, 11> kColumns{{{"s", "cm"},
                                                                          {"beat_x", ""},
                                                                          {"beat_y", ""},
                                                                          {"ddx", "cm"},
                                                                          {"ddy", "cm"},
                                                                          {"dmux", "turns"},
                                                                          {"dmuy", "turns"},
                                                                          {"betx", "cm"},
                                                                          {"bety", "cm"},
                                                                          {"betx_ref", "cm"},
                                                                          {"bety_ref", "cm"}}};
  // Replaces the dict made above, so anything put into out earlier would be lost; the header is
  // therefore added after this line.
  out = columnsDict(names, v, kColumns);
  for (const auto& [key, field] : kSummaryFields) {
    // The reference's figure gets the suffix and the current optics keeps the plain key: "qx_ref"
    // beside "qx".
    header[(std::string(key) + "_ref").c_str()] = reference.*field;
    header[key] = current.*field;
  }
  const char* plane[] = {"x", "y"};
  for (size_t k = 0; k < 2; ++k) {
    // The plane's letter ends each key, so planes[0] fills "max_beat_x" and planes[1]
    // "max_beat_y".
    const kelta::PlaneDifference& p = d.planes[k];
    const std::string n = plane[k];
    header[("max_beat_" + n).c_str()] = p.maxBeat;
    header[("max_beat_s_" + n).c_str()] = p.maxBeatS;
    header[("rms_beat_" + n).c_str()] = p.rmsBeat;
    header[("max_ddispersion_" + n).c_str()] = p.maxDisp;
    header[("rms_ddispersion_" + n).c_str()] = p.rmsDisp;
    header[("max_dmu_" + n).c_str()] = p.maxPhase;
  }
  header["interpolated"] = d.interpolated;
  header["outside"] = d.outside;
  out["header"] = header;
  return out;
}

}  // namespace

// Each binding follows one pattern: plain C++ arguments go in, working() computes a C++ result
// under the lattice's lock, and the Python objects are built from it afterwards. Only "functions"
// departs from it, to fill its arrays in place. A new method that builds Python objects inside
// working() would touch them without the Python lock.
PYBIND11_MODULE(_kelta, m) {
  m.doc() = "Kelta's lattice analysis and optics: the compiled core under the package kelta";
  m.attr("__version__") = KELTA_VERSION;

  // The exception classes live in kelta._errors; they are looked up when a failure is raised.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      // An exception of another type is not caught below; it leaves this function and pybind11
      // offers it to the translators registered earlier, which handle the standard exceptions.
      if (p) std::rethrow_exception(p);
    } catch (const kelta::python::Error& e) {
      using kelta::python::ErrorKind;
      // The five names must exist in kelta._errors, and their constructors must take message,
      // caption, line and column in that order.
      const char* name = "Error";
      switch (e.kind()) {
        case ErrorKind::Failure: name = "Error"; break;
        case ErrorKind::Argument: name = "ArgumentError"; break;
        case ErrorKind::MissingBlock: name = "MissingBlockError"; break;
        case ErrorKind::Close: name = "CloseError"; break;
        case ErrorKind::Analysis: name = "AnalysisError"; break;
      }
      py::object error = py::module_::import("kelta._errors").attr(name);
      // The instance is built here and set as the value, so Python code receives the attributes as
      // the class stored them. PyErr_SetObject takes its own references, so the temporaries may
      // end with the statement.
      PyErr_SetObject(error.ptr(), error(e.message(), e.caption(), e.line(), e.column()).ptr());
    }
  });

  m.def(
      "_betas_style",
      [] {
        py::list curves;
        // Names, axes and colours are parallel lists; the index i ties them together.
        for (size_t i = 0; i < kelta::kBetasCurveNames.size(); ++i) {
          const kelta::Colour& c = kelta::kPlotColours[i];
          curves.append(py::make_tuple(kelta::kBetasCurveNames[i], kelta::kBetasCurveAxes[i],
                                       py::make_tuple(c.red, c.green, c.blue)));
        }
        return py::make_tuple(curves, py::make_tuple(kelta::kBetasAxisLabels[0], kelta::kBetasAxisLabels[1]));
      },
      "The Betas window's curves (name, axis, RGB colour) and its two axis labels");

  m.def(
      "read_optics",
      [](const std::string& text) {
        kelta::OpticsTableReadResult r = kelta::readOpticsTable(text);
        // A table that cannot be read is reported as a bad argument, with the reader's own
        // message.
        if (!r.ok)
          throw kelta::python::Error(r.error, kelta::kReferenceCaption, kelta::python::ErrorKind::Argument);
        return opticsDict(r.table);
      },
      "The optics of a reference file, a measured optics or a MAD-X TFS table (text)");
  m.def("is_lattice_text", [](const std::string& text) { return kelta::isLatticeText(text); });
  m.def(
      "compare",
      [](const py::object& reference, const py::object& referenceSummary, const py::object& current,
         const py::object& currentSummary) {
        // Both tables are turned into C++ points first, under the Python lock, as they are read
        // from Python objects. No lattice takes part, so there is no Working here.
        const std::vector<kelta::OpticsPoint> a = opticsPoints(reference), b = opticsPoints(current);
        const kelta::OpticsDifference d = kelta::compareOptics(a, b);
        return compareDict(summaryOf(referenceSummary, a), summaryOf(currentSummary, b), d);
      },
      py::arg("reference"), py::arg("reference_summary"), py::arg("current"), py::arg("current_summary"),
      "The difference of two optics given as columns, with their summaries (None: from the phases)");

  py::class_<ModuleLattice>(m, "_Lattice")
      .def_static(
          "read",
          [](const std::string& path, bool ring) {
            // Only the Python lock is released: the lattice does not exist yet, so no other thread
            // can hold or want its lock. The path is already a C++ string and can be used without
            // Python.
            py::gil_scoped_release release;
            return ModuleLattice::read(path, ring);
          },
          py::arg("path"), py::arg("ring"))
      .def_static(
          "from_madx",
          [](const std::string& path, const std::string& sequence) {
            py::gil_scoped_release release;
            return ModuleLattice::fromMadx(path, sequence);
          },
          py::arg("path"), py::arg("sequence"))
      .def_static(
          "from_text",
          [](const std::string& text, bool ring, const std::string& directory) {
            py::gil_scoped_release release;
            return ModuleLattice::fromText(text, ring, directory);
          },
          py::arg("text"), py::arg("ring"), py::arg("directory"))
      .def_property_readonly(
          "text",
          [](ModuleLattice& l) { return working(l, [](ModuleLattice& x) { return x.canonicalText(); }); })
      .def_property_readonly(
          "source",
          [](ModuleLattice& l) { return working(l, [](ModuleLattice& x) { return x.sourceText(); }); })
      .def_property_readonly(
          "saved_source",
          [](ModuleLattice& l) { return working(l, [](ModuleLattice& x) { return x.savedSource(); }); })
      .def_property_readonly(
          "directory",
          [](ModuleLattice& l) { return working(l, [](ModuleLattice& x) { return x.directory(); }); })
      .def_property_readonly("messages",
                             [](ModuleLattice& l) {
                               py::list out;
                               // The loop runs over a copy: working() has returned by then, so the
                               // Python lock is held again for the tuples.
                               for (const auto& m : working(l, [](ModuleLattice& x) { return x.messages(); }))
                                 out.append(py::make_tuple(m.caption, m.text));
                               return out;
                             })
      .def_property(
          "ring", [](ModuleLattice& l) { return working(l, [](ModuleLattice& x) { return x.ring(); }); },
          [](ModuleLattice& l, bool ring) { working(l, [ring](ModuleLattice& x) { x.setRing(ring); }); })
      .def_property(
          "excited_orbit",
          [](ModuleLattice& l) { return working(l, [](ModuleLattice& x) { return x.excitedOrbit(); }); },
          [](ModuleLattice& l, bool excited) {
            working(l, [excited](ModuleLattice& x) { x.setExcitedOrbit(excited); });
          })
      .def(
          "set",
          [](ModuleLattice& l, const std::string& name, const std::string& parameter, double value,
             bool replaceReference) {
            working(l, [&](ModuleLattice& x) { x.set(name, parameter, value, replaceReference); });
          },
          py::arg("name"), py::arg("parameter"), py::arg("value"), py::arg("replace_reference"))
      .def("variables",
           [](ModuleLattice& l) {
             const auto variables = working(l, [](ModuleLattice& x) { return x.variables(); });
             py::list out;
             for (const auto& v : variables)
               out.append(py::make_tuple(
                   v.name, v.text ? py::object(py::str(*v.text)) : py::object(py::float_(v.value))));
             return out;
           })
      .def_property_readonly("positions",
                             [](ModuleLattice& l) {
                               return working(l,
                                              [](ModuleLattice& x) { return x.lattice().positions.size(); });
                             })
      .def_property_readonly(
          "periods",
          [](ModuleLattice& l) { return working(l, [](ModuleLattice& x) { return x.lattice().periods; }); })
      .def_property_readonly("length",
                             [](ModuleLattice& l) {
                               return working(l, [](ModuleLattice& x) { return x.lattice().totalLength; });
                             })
      .def_property_readonly("energy",
                             [](ModuleLattice& l) {
                               return working(l, [](ModuleLattice& x) { return x.lattice().header.Energy; });
                             })
      .def("optics",
           [](ModuleLattice& l) {
             // The optics are computed inside working() and converted only after it has ended.
             return opticsDict(working(l, [](ModuleLattice& x) { return x.optics(); }));
           })
      .def("close",
           [](ModuleLattice& l) {
             const kelta::python::ClosedSolution c = working(l, [](ModuleLattice& x) { return x.close(); });
             py::dict d = twissDict(c.twiss);
             d["qx"] = c.twiss.nuX;
             d["qy"] = c.twiss.nuY;
             d["tune_x"] = c.tuneX;
             d["tune_y"] = c.tuneY;
             d["periods"] = c.periods;
             d["momentum_compaction"] = c.momentumCompaction;
             d["length"] = c.length;
             return d;
           })
      .def(
          "functions",
          [](ModuleLattice& l, double step) {
            // The arrays are made at their size and filled as the walk goes: no copies. One hold of
            // the lattice for counting and filling, so that the sizes are those of the walk.
            constexpr size_t kColumns = kFunctionColumns.size();
            // Declared outside the Working scope, because they are filled inside it and used after
            // it. If the walk throws, the Working is destroyed first, so the Python lock is held
            // again when these references are dropped.
            py::object block, names;
            std::array<double*, kColumns> column{};
            // rows is the count the arrays are made for, n the number of rows written so far.
            py::ssize_t rows = 0, n = 0;
            {
              // The lattice's lock is still held when the Python lock is taken back below. This
              // order is free of deadlock as long as nobody waits for a lattice's lock with the
              // Python lock in hand, which is the order Working keeps.
              Working w(l);
              rows = static_cast<py::ssize_t>(l.functionRowCount(step));
              // The fixed width of a name in characters. Longer names would be cut in the fill
              // loop, so the longest label is looked up first; labels "QF1" and "SEXT12" give a
              // width of 6.
              size_t width = 5;  // "START"
              for (const kelta::LatticePosition& p : l.lattice().positions)
                width = std::max(width, p.label.size());
              char32_t* name = nullptr;
              {
                // The pool and the arrays need the Python lock; the lattice's lock is kept.
                py::gil_scoped_acquire python;
                // The columns and the names share one buffer of the pool.
                const size_t numbersBytes = kColumns * static_cast<size_t>(rows) * sizeof(double);
                // Four bytes per character, as numpy stores its U type. With 1,000 rows and a
                // width of 6 the twelve columns take 96,000 bytes and the names 24,000. The
                // numbers come first, so both parts are properly aligned.
                const size_t namesBytes = static_cast<size_t>(rows) * width * sizeof(char32_t);
                std::vector<std::byte>* buffer = BufferPool::take(numbersBytes + namesBytes);
                // Both arrays name this capsule as their owner. The buffer goes back to the pool
                // only when the last array or view made from it is gone, so a single column kept
                // by the caller keeps the whole block alive.
                const py::capsule owner(
                    buffer, [](void* p) { BufferPool::give(static_cast<std::vector<std::byte>*>(p)); });
                std::byte* bytes = buffer->data();
                const py::ssize_t rowBytes = rows * static_cast<py::ssize_t>(sizeof(double));
                // Shape (12, rows) with each column stored in one run: the step between columns is
                // rows x 8 bytes, within a column 8 bytes. Because an owner is given, numpy uses
                // the memory as it is and copies nothing.
                block = py::array(py::dtype::of<double>(),
                                  std::vector<py::ssize_t>{static_cast<py::ssize_t>(kColumns), rows},
                                  std::vector<py::ssize_t>{rowBytes, sizeof(double)}, bytes, owner);
                names =
                    py::array(py::dtype("<U" + std::to_string(width)), std::vector<py::ssize_t>{rows},
                              std::vector<py::ssize_t>{static_cast<py::ssize_t>(width * sizeof(char32_t))},
                              bytes + numbersBytes, owner);
                for (size_t k = 0; k < kColumns; ++k)
                  column[k] = reinterpret_cast<double*>(bytes) + k * static_cast<size_t>(rows);
                name = reinterpret_cast<char32_t*>(bytes + numbersBytes);
              }
              // Raw memory only while the Python lock is off.
              l.functions(step, [&](const kelta::FunctionRow& row) {
                // Rows beyond the counted number are dropped, so the walk can never write past the
                // end of the buffer.
                if (n == rows) return;
                const kelta::TwissState& t = *row.twiss;
                // In the order of kFunctionColumns, which supplies the keys by index further down.
                const std::array<double, kFunctionColumns.size()> v{
                    row.s, t.betaX, t.alfaX,   t.nuX,   t.betaY,   t.alfaY,
                    t.nuY, t.dispX, t.dispPrX, t.dispY, t.dispPrY, row.energy};
                for (size_t k = 0; k < v.size(); ++k) column[k][n] = v[k];
                // Names lie one after another without separators: with a width of 6, the name of
                // row 3 starts at character 18.
                char32_t* out = name + static_cast<size_t>(n) * width;
                for (size_t c = 0; c < width; ++c)
                  out[c] = c < row.name.size() ? static_cast<unsigned char>(row.name[c]) : U'\0';
                ++n;
              });
            }
            py::dict d, units;
            auto fitted = [n, rows](const py::object& a) -> py::object {
              // If the walk gave fewer rows than counted, the arrays are cut to n, which hides the
              // part that was never filled. The slice is a view, so this copies nothing either.
              return n == rows ? a : py::object(a[py::slice(0, n, 1)]);
            };
            d["name"] = fitted(names);
            units["name"] = "";
            for (size_t k = 0; k < column.size(); ++k) {
              // Indexing the block with one number gives a one-dimensional view of that column,
              // which shares the pooled memory.
              d[kFunctionColumns[k].first] = fitted(block[py::int_(k)]);
              units[kFunctionColumns[k].first] = kFunctionColumns[k].second;
            }
            d["units"] = units;
            return d;
          },
          py::arg("step"))
      .def(
          "matrix",
          [](ModuleLattice& l, int first, int last) {
            return toMatrix(working(l, [&](ModuleLattice& x) { return x.matrix(first, last); }));
          },
          py::arg("first"), py::arg("last"))
      .def(
          "integrals",
          [](ModuleLattice& l, double step) {
            const kelta::RadiationIntegrals r =
                working(l, [step](ModuleLattice& x) { return x.integrals(step); });
            py::dict d;
            d["momentum_compaction"] = r.momentumCompaction;
            d["chromaticity_x"] = r.chromaticityX;
            d["chromaticity_y"] = r.chromaticityY;
            d["energy_loss"] = r.energyLoss;
            d["fluctuation"] = r.fluctuation;
            d["i2"] = r.i2;
            d["i4x"] = r.i4x;
            d["i4y"] = r.i4y;
            d["jx"] = r.jx;
            d["jy"] = r.jy;
            d["jz"] = r.jz;
            d["emittance_x"] = r.equilibriumEmittanceX;
            d["emittance_y"] = r.equilibriumEmittanceY;
            d["momentum_spread"] = r.momentumSpread;
            // The phases at the end belong to one period, so they are multiplied by the number of
            // periods: 0.3 turns over 8 periods give a tune of 2.4.
            d["tune_x"] = r.end.nuX * r.periods;
            d["tune_y"] = r.end.nuY * r.periods;
            d["length"] = r.totalLength;
            return d;
          },
          py::arg("step"))
      .def(
          "trajectory",
          [](ModuleLattice& l, double step, std::optional<int> iterations, std::optional<double> accuracy,
             bool linearClosure) {
            const kelta::python::TrajectoryColumns c = working(l, [&](ModuleLattice& x) {
              // The callback adjusts the settings that trajectory() hands it. It runs without the
              // Python lock, which is fine because the optionals are C++ values by now.
              return x.trajectory(step, [&](kelta::TrajectoryClosureSettings& s) {
                // An argument given as None leaves the setting as trajectory() supplied it.
                if (iterations) s.maxIterations = *iterations;
                if (accuracy) s.convergenceAccuracy = *accuracy;
                if (linearClosure) {
                  // The two closures are switched together, so that asking for the linear one also
                  // turns the general one off. With linear_closure false neither flag is touched.
                  s.linearClosure4D = true;
                  s.generalClosure6D = false;
                }
              });
            });
            return columnsDict(c.name, c.values, kTrajectoryColumns);
          },
          py::arg("step"), py::arg("iterations"), py::arg("accuracy"), py::arg("linear_closure"))
      .def("fit",
           [](ModuleLattice& l) {
             // Set by fit() through the reference while working() runs, and read only after it has
             // returned.
             bool reached = false;
             std::vector<std::string> lines =
                 working(l, [&reached](ModuleLattice& x) { return x.fit(reached); });
             return py::make_tuple(reached, lines);
           })
      .def(
          "track",
          [](ModuleLattice& l, int particles, int turns, int outputElement, bool fast, double rMin,
             double rMax, std::optional<std::uint32_t> seed,
             std::optional<py::array_t<double, py::array::c_style | py::array::forcecast>> given) {
            // The braces fill the request by position, so this order must match the declaration of
            // TrackRequest.
            ModuleLattice::TrackRequest request{particles, turns, outputElement, fast, rMin, rMax, seed, {}};
            if (given) {
              // Expects one row per particle and six columns. unchecked<2>() throws if the array
              // is not two-dimensional. The coordinates are copied here, before the Python lock is
              // released, so the tracking never reads memory that Python code could change
              // meanwhile.
              const auto g = given->unchecked<2>();
              std::vector<kelta::ParticleCoordinates> p(static_cast<size_t>(g.shape(0)));
              for (py::ssize_t i = 0; i < g.shape(0); ++i)
                for (py::ssize_t k = 0; k < 6; ++k)
                  p[static_cast<size_t>(i)][static_cast<size_t>(k)] = g(i, k);
              request.given = std::move(p);
            }
            const ModuleLattice::TrackOutcome t =
                working(l, [&request](ModuleLattice& x) { return x.track(request); });
            const py::ssize_t n = static_cast<py::ssize_t>(t.records.size());
            py::dict d;
            // Everything in float64, s in cm as everywhere else.
            const std::array<std::pair<const char*, double (*)(const kelta::ResultRecord&)>, 7> columns{{
                {"emittance_x_norm", [](const kelta::ResultRecord& r) { return double{r.emittanceX}; }},
                {"emittance_y_norm", [](const kelta::ResultRecord& r) { return double{r.emittanceY}; }},
                {"x_max", [](const kelta::ResultRecord& r) { return double{r.xMax}; }},
                {"y_max", [](const kelta::ResultRecord& r) { return double{r.yMax}; }},
                {"rms_dp", [](const kelta::ResultRecord& r) { return double{r.rmsDelta}; }},
                {"intensity", [](const kelta::ResultRecord& r) { return double{r.intensity}; }},
                {"s", [](const kelta::ResultRecord& r) { return double{r.s} * kelta::kCentimetresPerMetre; }},
            }};
            // Taken by value, so that the "s" entry can be renamed and given another function
            // below without touching the constant table.
            for (auto [name, value] : columns) {
              // Records of many turns are taken at the end of each turn: they carry its number.
              if (turns > 1 && name == std::string_view("s")) {
                name = "turn";
                // The field then holds a turn number, so it must not be scaled from metres to
                // centimetres: after turn 5 the entry is 5. The result has the key "turn" in place
                // of "s".
                value = [](const kelta::ResultRecord& r) { return double{r.s}; };
              }
              py::array_t<double> a(n);
              for (py::ssize_t i = 0; i < n; ++i) a.mutable_at(i) = value(t.records[static_cast<size_t>(i)]);
              d[name] = a;
            }
            auto particlesArray = [](const std::vector<kelta::ParticleCoordinates>& p) {
              py::array_t<double> a({static_cast<py::ssize_t>(p.size()), py::ssize_t{6}});
              auto r = a.mutable_unchecked<2>();
              for (size_t i = 0; i < p.size(); ++i)
                for (size_t k = 0; k < 6; ++k)
                  r(static_cast<py::ssize_t>(i), static_cast<py::ssize_t>(k)) = p[i][k];
              return a;
            };
            d["initial"] = particlesArray(t.initial);
            d["final"] = particlesArray(t.final);
            py::array_t<int> lost({static_cast<py::ssize_t>(t.status.size()), py::ssize_t{3}});
            auto r = lost.mutable_unchecked<2>();
            for (size_t i = 0; i < t.status.size(); ++i) {
              const py::ssize_t row = static_cast<py::ssize_t>(i);
              // The columns are the loss code, the position and the turn, in that order; row i
              // belongs to particle i.
              r(row, 0) = t.status[i].lossCode;
              r(row, 1) = t.status[i].position;
              r(row, 2) = t.status[i].turn;
            }
            d["status"] = lost;
            return d;
          },
          py::arg("particles"), py::arg("turns"), py::arg("output_element"), py::arg("fast"), py::arg("rmin"),
          py::arg("rmax"), py::arg("seed"), py::arg("given"))
      .def("functions4d",
           [](ModuleLattice& l) {
             // The column m56 is filled with the row's minusM56 as it stands.
             constexpr std::array<std::pair<const char*, const char*>, 1> extra{{{"m56", "cm"}}};
             return coupledTable(
                 working(l, [](ModuleLattice& x) { return x.functions4d(); }),
                 [](const kelta::Functions4DRow& r) -> const kelta::Functions4DRow& { return r; }, extra,
                 [](const kelta::Functions4DRow& r) { return std::array<double, 1>{r.minusM56}; });
           })
      .def("cw_functions",
           [](ModuleLattice& l) {
             // The three extras are the envelope's two sizes and its correlation, which is
             // computed from the envelope for each row.
             constexpr std::array<std::pair<const char*, const char*>, 3> extra{
                 {{"ax", "cm"}, {"ay", "cm"}, {"alpha_xy", ""}}};
             return coupledTable(
                 working(l, [](ModuleLattice& x) { return x.cwFunctions(); }),
                 [](const kelta::CwFunctionsRow& r) -> const kelta::Functions4DRow& { return r.functions; },
                 extra,
                 [](const kelta::CwFunctionsRow& r) {
                   return std::array<double, 3>{r.envelope.sigmaX, r.envelope.sigmaY,
                                                r.envelope.correlation()};
                 });
           })
      .def(
          "_report",
          [](ModuleLattice& l, const std::string& command, int element) {
            using kelta::CommandId;
            const std::map<std::string, CommandId> commands{
                {"functions4d", CommandId::Functions4D},
                {"close4d", CommandId::Close4D},
                {"cw-functions", CommandId::CwFunctions},
                {"fit", CommandId::FitBetas},
                {"functions4d-at", CommandId::FunctionsAtElement4D}};
            const auto it = commands.find(command);
            // An unknown name is refused before the lattice is locked, and the error names the
            // command that was asked for.
            if (it == commands.end())
              throw kelta::python::Error("Unknown report " + command, "Report",
                                         kelta::python::ErrorKind::Argument);
            return working(l, [&](ModuleLattice& x) {
              // The element index is stored in the session for each command, including those
              // called without one, which then pass the default 0.
              return x.report(it->second, [element](kelta::Session& s) { s.elementReportIndex = element; });
            });
          },
          py::arg("command"), py::arg("element") = 0)
      .def("betas_plot", [](ModuleLattice& l) {
        const kelta::OpticsPlotData data = working(l, [](ModuleLattice& x) { return x.betasPlot(); });
        py::list curves;
        // curveCount, and not the size of curves, says how many entries belong to this plot.
        for (int c = 0; c < data.curveCount; ++c) {
          const std::vector<float>& y = data.curves[static_cast<size_t>(c)];
          curves.append(py::array_t<float>(static_cast<py::ssize_t>(y.size()), y.data()));
        }
        // The curves stay in single precision, unlike the float64 columns of the other methods.
        // The data is copied, so the arrays do not depend on the local plot data.
        return py::make_tuple(py::array_t<float>(static_cast<py::ssize_t>(data.s.size()), data.s.data()),
                              curves);
      });
}
