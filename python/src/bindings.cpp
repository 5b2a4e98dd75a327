// kelta._kelta: the lattice computations of the program for Python, results as numpy arrays.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "python/src/module_lattice.h"

namespace py = pybind11;
using kelta::python::ModuleLattice;

namespace {

// Buffers of returned arrays come back here when numpy lets go of them, so that a loop asking
// for the lattice functions again and again writes into memory that is mapped already, where
// fresh allocations of this size would be mapped and given back to the system at every call.
// The Python lock guards it.
class BufferPool {
 public:
  static constexpr size_t kKept = 4;

  static std::vector<std::byte>* take(size_t bytes) {
    auto& kept = pool();
    for (auto it = kept.begin(); it != kept.end(); ++it) {
      if ((*it)->size() >= bytes) {
        std::vector<std::byte>* b = it->release();
        kept.erase(it);
        return b;
      }
    }
    return new std::vector<std::byte>(bytes);
  }
  static void give(std::vector<std::byte>* buffer) {
    auto& kept = pool();
    kept.emplace_back(buffer);
    if (kept.size() > kKept) kept.erase(kept.begin());
  }

 private:
  // Never destroyed: arrays may be released during the interpreter's shutdown.
  static std::vector<std::unique_ptr<std::vector<std::byte>>>& pool() {
    static auto* kept = new std::vector<std::unique_ptr<std::vector<std::byte>>>();
    return *kept;
  }
};

py::array_t<double> toArray(const std::vector<double>& values) {
  py::array_t<double> a(static_cast<py::ssize_t>(values.size()));
  std::copy(values.begin(), values.end(), a.mutable_data());
  return a;
}

py::array toNames(const std::vector<std::string>& names) {
  py::list list(names.size());
  for (size_t i = 0; i < names.size(); ++i) list[i] = py::str(names[i]);
  return py::module_::import("numpy").attr("array")(list, "U");
}

py::array_t<double> toMatrix(const kelta::TransferMatrix& m) {
  py::array_t<double> a({6, 6});
  auto r = a.mutable_unchecked<2>();
  for (py::ssize_t i = 0; i < 6; ++i)
    for (py::ssize_t j = 0; j < 6; ++j) r(i, j) = m[static_cast<size_t>(i)][static_cast<size_t>(j)];
  return a;
}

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
  std::vector<std::vector<double>> columns(kCoupledColumns.size() + N, std::vector<double>(n));
  for (size_t i = 0; i < n; ++i) {
    const kelta::Functions4DRow& f = functions(rows[i]);
    position[i] = f.position;
    names[i] = f.name;
    const auto v = coupledValues(f);
    for (size_t k = 0; k < v.size(); ++k) columns[k][i] = v[k];
    const std::array<double, N> e = extra(rows[i]);
    for (size_t k = 0; k < N; ++k) columns[v.size() + k][i] = e[k];
  }
  const py::module_ numpy = py::module_::import("numpy");
  py::dict d, units;
  d["position"] = py::array_t<long>(static_cast<py::ssize_t>(n), position.data());
  d["name"] = numpy.attr("array")(py::cast(names));
  units["position"] = "";
  units["name"] = "";
  for (size_t k = 0; k < columns.size(); ++k) {
    const auto& [key, unit] =
        k < kCoupledColumns.size() ? kCoupledColumns[k] : extraNames[k - kCoupledColumns.size()];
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

}  // namespace

PYBIND11_MODULE(_kelta, m) {
  m.doc() = "Kelta's lattice analysis and optics as a Python module";

  // kelta.Error is defined by the package; it is looked up when a failure is raised.
  py::register_exception_translator([](std::exception_ptr p) {
    try {
      if (p) std::rethrow_exception(p);
    } catch (const kelta::python::Error& e) {
      py::object error = py::module_::import("kelta").attr("Error");
      PyErr_SetObject(error.ptr(), error(e.message(), e.caption(), e.line()).ptr());
    }
  });

  py::class_<ModuleLattice>(m, "Lattice", py::dynamic_attr())
      .def_static("read", &ModuleLattice::read, py::arg("path"), py::arg("ring") = false,
                  "Read a lattice file (.opt) and analyse it")
      .def_static(
          "from_madx",
          [](const std::string& path, const std::optional<std::string>& sequence) {
            return ModuleLattice::fromMadx(path, sequence.value_or(""));
          },
          py::arg("path"), py::arg("sequence") = py::none(),
          "Convert a MAD-X deck (its sequence or line, strengths, beam and CALLed files) as File|Import|from "
          "MAD-X Sequence does, and analyse it; a deck without TWISS start values is a ring")
      .def_static("from_text", &ModuleLattice::fromText, py::arg("text"), py::arg("ring") = false,
                  py::arg("directory") = "", "Analyse a lattice text; directory holds its include files")
      .def_property_readonly("text", &ModuleLattice::canonicalText,
                             "The text as Save writes it after Analyze Lattice")
      .def_property_readonly("source", &ModuleLattice::sourceText, "The text with its variable references")
      .def_property_readonly("_saved_source", &ModuleLattice::savedSource)
      .def_property_readonly("directory", &ModuleLattice::directory)
      .def_property_readonly(
          "messages",
          [](const ModuleLattice& l) {
            py::list out;
            for (const auto& m : l.messages()) out.append(py::make_tuple(m.caption, m.text));
            return out;
          },
          "(caption, text) of every message of the last call, such as the coupling warning")
      .def_property("ring", &ModuleLattice::ring, &ModuleLattice::setRing, "Ring (True) or transfer line")
      .def_property("excited_orbit", &ModuleLattice::excitedOrbit, &ModuleLattice::setExcitedOrbit,
                    "Rebuild the lattice around the closed orbit (ring) or the TrajParamBlock (line)")
      .def("set", &ModuleLattice::set, py::arg("name"), py::arg("parameter"), py::arg("value"),
           "Set a value of an element, or of a $variable (parameter ignored), and analyse again")
      .def_property_readonly("positions", [](const ModuleLattice& l) { return l.lattice().positions.size(); })
      .def_property_readonly("periods", [](const ModuleLattice& l) { return l.lattice().periods; })
      .def_property_readonly(
          "length", [](const ModuleLattice& l) { return l.lattice().totalLength; },
          "Length of the beam line [cm]")
      .def_property_readonly(
          "energy", [](const ModuleLattice& l) { return l.lattice().header.Energy; }, "Kinetic energy [MeV]")
      .def(
          "close",
          [](ModuleLattice& l) {
            const kelta::python::ClosedSolution c = l.close();
            py::dict d = twissDict(c.twiss);
            d["qx"] = c.twiss.nuX;
            d["qy"] = c.twiss.nuY;
            d["tune_x"] = c.tuneX;
            d["tune_y"] = c.tuneY;
            d["periods"] = c.periods;
            d["momentum_compaction"] = c.momentumCompaction;
            d["length"] = c.length;
            return py::module_::import("types").attr("SimpleNamespace")(**d);
          },
          "The periodic solution of the beam line as one period (Close Lattice): betas and dispersions "
          "[cm], fractional tunes of a period qx, qy, tunes of the ring tune_x, tune_y")
      .def(
          "functions",
          [](ModuleLattice& l, double step) {
            // The arrays are made at their size and filled as the walk goes: no copies.
            const py::ssize_t rows = static_cast<py::ssize_t>(l.functionRowCount(step));
            size_t width = 5;  // "START"
            for (const kelta::LatticePosition& p : l.lattice().positions)
              width = std::max(width, p.label.size());
            // The columns and the names share one buffer of the pool.
            constexpr size_t kColumns = kFunctionColumns.size();
            const size_t numbersBytes = kColumns * static_cast<size_t>(rows) * sizeof(double);
            const size_t namesBytes = static_cast<size_t>(rows) * width * sizeof(char32_t);
            std::vector<std::byte>* buffer = BufferPool::take(numbersBytes + namesBytes);
            const py::capsule owner(
                buffer, [](void* p) { BufferPool::give(static_cast<std::vector<std::byte>*>(p)); });
            std::byte* bytes = buffer->data();
            const py::ssize_t rowBytes = rows * static_cast<py::ssize_t>(sizeof(double));
            py::array block(py::dtype::of<double>(),
                            std::vector<py::ssize_t>{static_cast<py::ssize_t>(kColumns), rows},
                            std::vector<py::ssize_t>{rowBytes, sizeof(double)}, bytes, owner);
            py::array names(py::dtype("<U" + std::to_string(width)), std::vector<py::ssize_t>{rows},
                            std::vector<py::ssize_t>{static_cast<py::ssize_t>(width * sizeof(char32_t))},
                            bytes + numbersBytes, owner);
            std::array<double*, kColumns> column{};
            for (size_t k = 0; k < kColumns; ++k)
              column[k] = reinterpret_cast<double*>(bytes) + k * static_cast<size_t>(rows);
            auto* name = reinterpret_cast<char32_t*>(bytes + numbersBytes);
            py::ssize_t n = 0;
            l.functions(step, [&](const kelta::FunctionRow& row) {
              if (n == rows) return;
              const kelta::TwissState& t = *row.twiss;
              const std::array<double, kFunctionColumns.size()> v{row.s,     t.betaX, t.alfaX,   t.nuX,
                                                                  t.betaY,   t.alfaY, t.nuY,     t.dispX,
                                                                  t.dispPrX, t.dispY, t.dispPrY, row.energy};
              for (size_t k = 0; k < v.size(); ++k) column[k][n] = v[k];
              char32_t* out = name + static_cast<size_t>(n) * width;
              for (size_t c = 0; c < width; ++c)
                out[c] = c < row.name.size() ? static_cast<unsigned char>(row.name[c]) : U'\0';
              ++n;
            });
            py::dict d, units;
            auto fitted = [n, rows](const py::object& a) -> py::object {
              return n == rows ? a : py::object(a[py::slice(0, n, 1)]);
            };
            d["name"] = fitted(names);
            units["name"] = "";
            for (size_t k = 0; k < column.size(); ++k) {
              d[kFunctionColumns[k].first] = fitted(block[py::int_(k)]);
              units[kFunctionColumns[k].first] = kFunctionColumns[k].second;
            }
            d["units"] = units;
            return d;
          },
          py::arg("step") = 0.0,
          "The lattice functions at START and the exit of every element (or piece of at most step cm)")
      .def(
          "matrix", [](ModuleLattice& l, int first, int last) { return toMatrix(l.matrix(first, last)); },
          py::arg("first"), py::arg("last"), "The 6x6 transfer matrix of elements first ... last (1-based)")
      .def(
          "integrals",
          [](ModuleLattice& l, double step) {
            const kelta::RadiationIntegrals r = l.integrals(step);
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
            d["tune_x"] = r.end.nuX * r.periods;
            d["tune_y"] = r.end.nuY * r.periods;
            d["length"] = r.totalLength;
            return py::module_::import("types").attr("SimpleNamespace")(**d);
          },
          py::arg("step") = 2.0,
          "Radiation integrals and ring parameters (energy loss in keV, lengths in cm)")
      .def(
          "trajectory",
          [](ModuleLattice& l, double step, std::optional<int> iterations, std::optional<double> accuracy,
             bool linearClosure) {
            const kelta::python::TrajectoryColumns c =
                l.trajectory(step, [&](kelta::TrajectoryClosureSettings& s) {
                  if (iterations) s.maxIterations = *iterations;
                  if (accuracy) s.convergenceAccuracy = *accuracy;
                  if (linearClosure) {
                    s.linearClosure4D = true;
                    s.generalClosure6D = false;
                  }
                });
            return columnsDict(c.name, c.values, kTrajectoryColumns);
          },
          py::arg("step") = 0.0, py::arg("iterations") = py::none(), py::arg("accuracy") = py::none(),
          py::arg("linear_closure") = false,
          "The trajectory from the TrajParamBlock, or the closed orbit of a ring, at every element exit")
      .def(
          "fit",
          [](ModuleLattice& l) {
            bool reached = false;
            std::vector<std::string> lines = l.fit(reached);
            py::dict d;
            d["reached"] = reached;
            d["lines"] = lines;
            return py::module_::import("types").attr("SimpleNamespace")(**d);
          },
          "Fitting|Betas on the lattice's BetaFitBlock: the fitted strengths go into the lattice; "
          "reached tells whether Q < 1 was reached, lines are the fit's printout")
      .def(
          "track",
          [](ModuleLattice& l, int particles, int turns, int outputElement, bool fast, double rMin,
             double rMax) {
            const ModuleLattice::TrackOutcome t =
                l.track({particles, turns, outputElement, fast, rMin, rMax});
            const py::ssize_t n = static_cast<py::ssize_t>(t.records.size());
            py::dict d, units;
            const std::array<std::pair<const char*, float kelta::ResultRecord::*>, 7> columns{{
                {"emittance_x", &kelta::ResultRecord::emittanceX},
                {"emittance_y", &kelta::ResultRecord::emittanceY},
                {"x_max", &kelta::ResultRecord::xMax},
                {"y_max", &kelta::ResultRecord::yMax},
                {"rms_dp", &kelta::ResultRecord::rmsDelta},
                {"intensity", &kelta::ResultRecord::intensity},
                {"s", &kelta::ResultRecord::s},
            }};
            for (const auto& [name, field] : columns) {
              py::array_t<double> a(n);
              for (py::ssize_t i = 0; i < n; ++i) a.mutable_at(i) = t.records[static_cast<size_t>(i)].*field;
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
              r(row, 0) = t.status[i].lossCode;
              r(row, 1) = t.status[i].position;
              r(row, 2) = t.status[i].turn;
            }
            d["status"] = lost;
            for (const char* key : {"emittance_x", "emittance_y", "x_max", "y_max"}) units[key] = "cm";
            units["rms_dp"] = "";
            units["intensity"] = "";
            units["s"] = "m";
            for (const char* key : {"initial", "final"})
              units[key] = "x[cm], x'[rad], y[cm], y'[rad], s[cm], dP/P";
            units["status"] = "loss code (0 alive, 1 beyond 1000 cm, 2 aperture), position, turn";
            d["units"] = units;
            return d;
          },
          py::arg("particles") = 500, py::arg("turns") = 1, py::arg("output_element") = 0,
          py::arg("fast") = false, py::arg("rmin") = 0.0, py::arg("rmax") = 6.0,
          "Track a beam matched to the 4D functions at the lattice start: one record at the start and "
          "one per position (one turn) or per turn, the particles before and after, their losses")
      .def(
          "functions4d",
          [](ModuleLattice& l) {
            constexpr std::array<std::pair<const char*, const char*>, 1> extra{{{"m56", "cm"}}};
            return coupledTable(
                l.functions4d(),
                [](const kelta::Functions4DRow& r) -> const kelta::Functions4DRow& { return r; }, extra,
                [](const kelta::Functions4DRow& r) { return std::array<double, 1>{r.minusM56}; });
          },
          "The coupled (4D) lattice functions of View 4D|Functions 4D at START and every element exit, as a "
          "dict of numpy arrays: the two modes' betas, alphas and phases, U, dispersions, the accumulated "
          "tunes and -M56 (m56). A line starts from its 4D_BetaBlock, a ring from its periodic solution.")
      .def(
          "cw_functions",
          [](ModuleLattice& l) {
            constexpr std::array<std::pair<const char*, const char*>, 3> extra{
                {{"ax", "cm"}, {"ay", "cm"}, {"alpha_xy", ""}}};
            return coupledTable(
                l.cwFunctions(),
                [](const kelta::CwFunctionsRow& r) -> const kelta::Functions4DRow& { return r.functions; },
                extra,
                [](const kelta::CwFunctionsRow& r) {
                  return std::array<double, 3>{r.envelope.sigmaX, r.envelope.sigmaY,
                                               r.envelope.correlation()};
                });
          },
          "The 4D functions with the beam's own space charge (SpaceCharge|CW Functions), from the "
          "4D_BetaBlock and the SpaceChargeBlock: the columns of functions4d() with the beam sizes ax, ay "
          "[cm] and the x-y correlation alpha_xy instead of m56.")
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
            if (it == commands.end()) throw kelta::python::Error("Unknown report " + command, "Report");
            return l.report(it->second, [element](kelta::Session& s) { s.elementReportIndex = element; });
          },
          py::arg("command"), py::arg("element") = 0);
}
