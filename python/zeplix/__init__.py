"""ZEPLIX-7 from Python: TDCR efficiencies, measurements and the whole activity analysis.

Every number comes from the program's own code: an analysis runs the batch
command ``zeplix7 activity`` in this process, with the options that the
arguments stand for, so that its checks, messages, numbers and exports are
the command's, bit for bit. See docs/python.md for the API, the units and
examples.
"""

from __future__ import annotations

import json
import math
import os
from typing import Any, Callable, Dict, List, Optional, Sequence, Union

import numpy as np

from . import _zeplix

__all__ = [
    "ZeplixError",
    "AnalysisFailed",
    "Efficiencies",
    "efficiency",
    "Measurement",
    "import_counter",
    "Result",
    "analyse",
    "CHANNELS",
    "MAX_KB",
]

#: The counting channels of every counts and rates array, in order.
CHANNELS = ("AB", "BC", "AC", "T", "D")
#: The largest kB taken, cm/MeV (ten times the largest of a liquid scintillator).
MAX_KB = _zeplix.MAX_KB


class ZeplixError(Exception):
    """An input, option or output that the program refuses.

    ``file``, ``line`` and ``key`` say where (each None when it does not
    apply: ``key`` is the option or the argument, such as ``"--nuclide"`` or
    ``"kb"``); ``exit_status`` is the status the command line ends with for
    the same fault (2 bad input, 4 an output that could not be written, 8 a
    failed analysis).
    """

    def __init__(self, message: str, file: Optional[str] = None, line: Optional[int] = None,
                 key: Optional[str] = None, exit_status: int = 2):
        super().__init__(message)
        self.message = message
        self.file = file
        self.line = line
        self.key = key
        self.exit_status = exit_status


class AnalysisFailed(ZeplixError):
    """A failed analysis (the command line's exit status 8): an activity of a
    source or of the solution that is not a finite number above zero, or an
    uncertainty that is not finite. ``result`` holds the whole result (its
    ``failed`` is True and its warnings give the reasons)."""

    def __init__(self, result: "Result"):
        reasons = [w["text"] for w in result.warnings if w.get("failure")]
        for s in result.sources:
            reasons += [w["text"] for w in s["warnings"] if w.get("failure")]
        super().__init__("failed analysis: " + ("; ".join(reasons) or "no finite activity above zero"),
                         exit_status=8)
        self.result = result


_zeplix._set_error_class(ZeplixError)


def _refuse(message: str, key: str) -> None:
    raise ZeplixError(message, key=key, exit_status=2)


def _numbers(key: str, value: Any) -> np.ndarray:
    try:
        a = np.asarray(value, dtype=float)
    except (TypeError, ValueError):
        _refuse(f"{key}: {value!r} is not a number or an array of numbers", key)
    return a


def _check_range(key: str, a: np.ndarray, lo: float, hi: float, lo_allowed: bool, what: str) -> None:
    bad = ~np.isfinite(a) | (a > hi) | ((a < lo) if lo_allowed else (a <= lo))
    if np.any(bad):
        first = a[bad].flat[0]
        _refuse(f"{key}: {first!r} is not {what}", key)


# ---- Efficiencies ----------------------------------------------------------------


class Efficiencies:
    """Counting efficiencies and TDCR, each an array of the broadcast shape of
    the question (a float for a scalar question).

    ``D``, ``T``, ``AB``, ``BC``, ``AC``: the counting efficiencies of the
    channels (counts per decay); ``TDCR``: T / D; ``kb`` (cm/MeV); ``eta0``,
    the detector figure of merit ETA1 + ETA2 + ETA3 (photoelectrons per keV;
    for symmetric tubes each tube has a third of it), ``eta1``, ``eta2``,
    ``eta3`` the tubes'; ``phel``, the mean number of photoelectrons in all
    tubes; ``two_tube``, the coincidence efficiency of a two-tube counter at
    the same light (its two tubes share ETA0). A TDCR that no ETA0 from 1e-4
    to 1e4 per keV gives is NaN throughout.
    """

    FIELDS = {"kb": "kb", "eta0": "eta0", "eta1": "eta1", "eta2": "eta2", "eta3": "eta3", "TDCR": "tdcr",
              "phel": "phel", "AB": "ab", "BC": "bc", "AC": "ac", "T": "t", "D": "d", "two_tube": "two_tube"}

    def __init__(self, table: np.ndarray, shape: tuple):
        columns = list(_zeplix.EFFICIENCY_COLUMNS)
        for name, column in self.FIELDS.items():
            v = table[:, columns.index(column)].reshape(shape)
            setattr(self, name, float(v) if shape == () else v)

    def as_dict(self) -> Dict[str, Any]:
        return {name: getattr(self, name) for name in self.FIELDS}

    def __getitem__(self, name: str):
        if name not in self.FIELDS:
            raise KeyError(name)
        return getattr(self, name)

    def __repr__(self) -> str:
        return "Efficiencies(" + ", ".join(f"{k}={getattr(self, k)!r}" for k in ("kb", "eta0", "TDCR", "D")) + ")"


def _spectrum_options(spectrum, spectra, shape_factor, mixture):
    sf = [] if shape_factor is None else [repr(float(x)) for x in shape_factor]
    if isinstance(mixture, dict):
        mix = [f"{k}:{float(v)!r}" for k, v in mixture.items()]
    elif mixture is None:
        mix = []
    else:
        mix = [f"{k}:{float(v)!r}" for k, v in mixture]
    return ("" if spectrum is None else os.fspath(spectrum), "" if spectra is None else os.fspath(spectra), sf, mix)


def _wall_effect(wall_effect) -> str:
    if wall_effect is None:
        return ""
    if isinstance(wall_effect, str):
        return wall_effect
    return "on" if wall_effect else "off"


_calculators: Dict[tuple, Any] = {}


def _calculator(library, nuclide, scintillator, spectrum, spectra, shape_factor, mixture, stopping_power,
                wall_effect, quenching):
    spectrum_choice = _spectrum_options(spectrum, spectra, shape_factor, mixture)
    key = (os.fspath(library), str(nuclide), str(scintillator), spectrum_choice[0], spectrum_choice[1], tuple(spectrum_choice[2]), tuple(spectrum_choice[3]),
           "" if stopping_power is None else os.fspath(stopping_power), _wall_effect(wall_effect),
           "" if quenching is None else str(quenching))
    # The files are read again whenever they may have changed.
    stamp = tuple(os.stat(p).st_mtime_ns if p and os.path.exists(p) else 0 for p in (key[0], key[3], key[4], key[7]))
    cached = _calculators.get(key)
    if cached is not None and cached[0] == stamp:
        return cached[1]
    calc = _zeplix.Efficiency(key[0], key[1], key[2], key[3], key[4], list(key[5]), list(key[6]), key[7], key[8],
                              key[9])
    if len(_calculators) > 16:
        _calculators.clear()
    _calculators[key] = (stamp, calc)
    return calc


def efficiency(nuclide: str, scintillator: Union[int, str], kb, *, fom=None, tdcr=None, tubes=None,
               spectrum=None, spectra=None, shape_factor=None, mixture=None, stopping_power=None,
               wall_effect=True, quenching=None, library="DONNE.TAB") -> Efficiencies:
    """The counting efficiencies of the radionuclide in the scintillator at kB
    (cm/MeV) and one of: ``fom``, the detector figure of merit ETA0 of
    symmetric tubes (photoelectrons per keV, each tube ETA0 / 3, as in the
    efficiency tables); ``tdcr``, a TDCR (symmetric tubes, ETA0 found); or
    ``tubes``, the three tube figures of merit (last axis of length 3).
    ``kb`` and the other argument broadcast against each other (numpy rules).

    The spectrum and quenching options are those of the command line:
    ``spectrum`` (a file), ``spectra`` (a side file), ``shape_factor``
    ((a, b, c, d)), ``mixture`` ({"Sr-90": 1, "Y-90": 1} or pairs; the
    first member is ``nuclide``), ``stopping_power`` (a table file),
    ``wall_effect`` (True/False), ``quenching`` ("edge", "centre" or
    "exact": the energy of a bin whose quenched energy its electrons get).
    """
    given = [n for n, v in (("fom", fom), ("tdcr", tdcr), ("tubes", tubes)) if v is not None]
    if len(given) != 1:
        raise ZeplixError("give one of fom=, tdcr= and tubes=" + (f" (given: {', '.join(given)})" if given else ""),
                          key="fom", exit_status=2)
    k = _numbers("kb", kb)
    _check_range("kb", k, 0.0, MAX_KB, True, f"a finite kB from 0 to {MAX_KB:g} cm/MeV")
    if tubes is not None:
        t = _numbers("tubes", tubes)
        if t.ndim == 0 or t.shape[-1] != 3:
            _refuse(f"tubes: an array whose last axis holds the 3 tube figures of merit was expected, "
                    f"found shape {t.shape}", "tubes")
        _check_range("tubes", t, 0.0, 100.0, False, "a finite figure of merit above 0 and at most 100 per keV")
        kk, a1 = np.broadcast_arrays(k, t[..., 0])
        _, a2 = np.broadcast_arrays(k, t[..., 1])
        _, a3 = np.broadcast_arrays(k, t[..., 2])
        kind = "fom"
    elif fom is not None:
        a1 = _numbers("fom", fom)
        _check_range("fom", a1, 0.0, 100.0, False, "a finite figure of merit above 0 and at most 100 per keV")
        kk, a1 = np.broadcast_arrays(k, a1)
        a2 = a3 = a1
        kind = "eta0"
    else:
        a1 = _numbers("tdcr", tdcr)
        _check_range("tdcr", a1, 0.0, 1.0, False, "a finite TDCR above 0 and below 1")
        if np.any(a1 == 1.0):
            _refuse("tdcr: 1.0 is not a finite TDCR above 0 and below 1", "tdcr")
        kk, a1 = np.broadcast_arrays(k, a1)
        a2 = a3 = a1
        kind = "tdcr"
    calc = _calculator(library, nuclide, scintillator, spectrum, spectra, shape_factor, mixture, stopping_power,
                       wall_effect, quenching)
    shape = kk.shape
    flat = lambda a: np.ascontiguousarray(a, dtype=float).ravel().tolist()
    table = calc.rows(kind, flat(kk), flat(a1), flat(a2), flat(a3))
    return Efficiencies(np.asarray(table), shape)


# ---- Measurements ----------------------------------------------------------------


class Measurement:
    """A measurement: the counts of every source, point, repetition and
    channel, with the counting times, the masses and the background.

    Made from arrays, it is written in the program's measurement layout (the
    writer of the import) and read back by the program's reader, with its
    checks and messages; ``Measurement.read`` reads files;
    ``import_counter`` imports counter files.

    ``counts``: an array of shape (sources, points, repetitions, 5), or a
    sequence of one (points, repetitions, 5) array per source when their
    repetitions differ; the channels AB, BC, AC, T, D; counts per repetition.
    ``times``: the counting time of one repetition of each source, s (one
    number for all). ``masses``: mg per source. ``background``: (points,
    repetitions, 5) counts of the blank vial, with ``background_time`` (s,
    one repetition). Counts and masses are written with four decimals, times
    with six (the layout's fields); the arrays of the object are what the
    program reads back.
    """

    def __init__(self, counts=None, times=None, masses=None, *, background=None, background_time=None,
                 nuclide: str = "", date: str = "", description: str = "", name: str = "SOURCES.DAT",
                 background_name: str = "BACKGR.DAT", point_values=None, _core=None):
        if _core is not None:
            self._core = _core
            self._arrays = _core.arrays()
            return
        if counts is None or times is None or masses is None:
            raise ZeplixError("Measurement: counts, times and masses are needed (or use Measurement.read)",
                              key="counts", exit_status=2)
        per_source = self._counts(counts)
        ns = len(per_source)
        npoints = per_source[0].shape[0]
        for s, c in enumerate(per_source):
            if c.shape[0] != npoints:
                _refuse(f"counts: source {s + 1} has {c.shape[0]} points where source 1 has {npoints}; "
                        "every source is counted at the same points", "counts")
        t = _numbers("times", times)
        if t.ndim == 0:
            t = np.full(ns, float(t))
        if t.shape != (ns,):
            _refuse(f"times: one counting time per source ({ns}) was expected, found shape {t.shape}", "times")
        m = _numbers("masses", masses)
        if m.ndim == 0:
            m = np.full(ns, float(m))
        if m.shape != (ns,):
            _refuse(f"masses: one mass per source ({ns}), in mg, was expected, found shape {m.shape}", "masses")
        for key, text, width in (("nuclide", nuclide, 9), ("date", date, 12), ("description", description, 80),
                                 ("name", name, 14), ("background_name", background_name, 14)):
            if len(text) > width or "\n" in text or "\r" in text:
                _refuse(f"{key}: {text!r} does not fit its field of {width} characters on one line", key)
        pv = np.arange(1, npoints + 1, dtype=float) if point_values is None else _numbers("point_values", point_values)
        if pv.shape != (npoints,):
            _refuse(f"point_values: one value per point ({npoints}) was expected, found shape {pv.shape}",
                    "point_values")
        records = [c.reshape(-1).tolist() for c in per_source]
        text = _zeplix.layout_text(name, nuclide, date, description, m.tolist(), pv.tolist(), t.tolist(),
                                   [c.shape[1] for c in per_source], records)
        btext = None
        if background is not None:
            b = _numbers("background", background)
            if b.ndim != 3 or b.shape[2] != 5:
                _refuse("background: an array of shape (points, repetitions, 5) was expected (channels AB, BC, AC, "
                        f"T, D), found shape {b.shape}", "background")
            if background_time is None:
                _refuse("background_time: the counting time of one background repetition, s, is needed",
                        "background_time")
            bt = float(_numbers("background_time", background_time))
            bpv = np.arange(1, b.shape[0] + 1, dtype=float)
            btext = _zeplix.layout_text(background_name, nuclide, date, "Background", m.tolist(), bpv.tolist(), [bt],
                                        [b.shape[1]], [b.reshape(-1).tolist()])
        self._core = _zeplix.measurement_from_text(name, text, background_name if btext else None, btext)
        self._arrays = self._core.arrays()

    @staticmethod
    def _counts(counts) -> List[np.ndarray]:
        if isinstance(counts, np.ndarray) or not isinstance(counts, (list, tuple)):
            a = _numbers("counts", counts)
            if a.ndim != 4 or a.shape[3] != 5:
                _refuse("counts: an array of shape (sources, points, repetitions, 5) was expected (channels AB, BC, "
                        f"AC, T, D), found shape {a.shape}", "counts")
            return [a[s] for s in range(a.shape[0])]
        out = []
        for s, c in enumerate(counts):
            a = _numbers("counts", c)
            if a.ndim != 3 or a.shape[2] != 5:
                _refuse(f"counts: source {s + 1}: an array of shape (points, repetitions, 5) was expected (channels "
                        f"AB, BC, AC, T, D), found shape {a.shape}", "counts")
            out.append(a)
        if not out:
            _refuse("counts: no source was given", "counts")
        return out

    @classmethod
    def read(cls, sources, background=None) -> "Measurement":
        """The source counts file and the background file (None: no
        background) as the program reads them; a file it refuses raises
        ZeplixError with the file, the line and what was expected."""
        core = _zeplix.read_measurement(os.fspath(sources), None if background is None else os.fspath(background))
        return cls(_core=core)

    counts = property(lambda self: self._arrays["counts"],
                      doc="One (points, repetitions, 5) array of counts per source (channels AB, BC, AC, T, D).")
    times = property(lambda self: np.asarray(self._arrays["times"]), doc="Counting time of one repetition per source, s.")
    masses = property(lambda self: np.asarray(self._arrays["masses"]), doc="Mass per source, mg.")
    repetitions = property(lambda self: np.asarray(self._arrays["repetitions"]), doc="Repetitions per point, per source.")
    points = property(lambda self: self._arrays["points"], doc="Counting points of every source.")
    background_counts = property(lambda self: self._arrays["background_counts"],
                                 doc="(points, repetitions, 5) background counts, or None.")
    background_time = property(lambda self: self._arrays["background_time"],
                               doc="Counting time of one background repetition, s, or None.")
    nuclide = property(lambda self: self._arrays["nuclide"], doc="The radionuclide that line 2 names.")
    date = property(lambda self: self._arrays["date"], doc="The date of line 2.")
    description = property(lambda self: self._arrays["description"], doc="Line 3 of the source file.")
    sources_text = property(lambda self: self._core.sources_text, doc="The source file as the program reads it.")
    background_text = property(lambda self: self._core.background_text, doc="The background file, or None.")
    sources_path = property(lambda self: self._core.sources_path, doc="The file it was read from, or None.")
    background_path = property(lambda self: self._core.background_path, doc="The background file read, or None.")

    def __repr__(self) -> str:
        return (f"Measurement({len(self.counts)} sources, {self.points} points, repetitions "
                f"{list(self.repetitions)}, {'with' if self.background_counts is not None else 'no'} background)")


def import_counter(manifest, *, sources=None, background=None, overwrite: bool = False) -> Measurement:
    """The measurement of the counter files (or the generic table) that the
    import manifest lists, built by ``zeplix7 import``. With ``sources`` and
    ``background`` the files are written there (with their run tables and
    digest lists, as the command writes them); without, into a private
    folder that lives as long as the returned object."""
    core = _zeplix.import_counter(os.fspath(manifest), None if sources is None else os.fspath(sources),
                                  None if background is None else os.fspath(background), bool(overwrite))
    return Measurement(_core=core)


# ---- The analysis ----------------------------------------------------------------


def _nan(v):
    return math.nan if v is None else v


class Result:
    """The result of an analysis: the fields of the JSON export, with the
    numbers of the points and passes as numpy arrays.

    ``solution``, ``sources``, ``warnings`` (each ``{"code", "text",
    "failure"}``), ``measurement``, ``input``, ``trace`` and
    ``efficiency_tables`` are the JSON's; ``failed`` is its
    ``failed_analysis`` (exit status 8); ``activities`` and
    ``activity_uncertainties`` the sources' (kBq/g); ``passes`` and
    ``points`` the numbers by source, kB slot and point (arrays of shape
    (sources, slots) and (sources, slots, points), a last axis for the
    fields of several values, in the order of ``point_axes``);
    ``budget`` and ``monte_carlo`` those of the budget's JSON (None without
    a budget). ``report`` is the report (CALC.RES), ``console`` the
    dialog's console, ``summary`` what the command printed on standard
    output and ``messages`` on standard error.
    """

    def __init__(self, core):
        self._core = core
        self.data = json.loads(core.to_json())
        d = self.data
        self.exit_status = core.status
        self.failed = bool(d["failed_analysis"])
        self.solution = d["solution"]
        self.sources = d["sources"]
        self.warnings = d["warnings"]
        self.measurement = d["measurement"]
        self.input = d["input"]
        self.trace = d["trace"]
        self.efficiency_tables = d["efficiency_tables"]
        self.report = core.report
        self.console = core.console
        self.summary = core.summary
        self.messages = core.messages
        self.budget = json.loads(core.budget_json) if core.budget_json else None
        self.monte_carlo = self.budget.get("monte_carlo") if self.budget else None
        self.activities = np.array([_nan(s["activity"]) for s in self.sources], dtype=float)
        self.activity_uncertainties = np.array([_nan(s["activity_uncertainty"]) for s in self.sources], dtype=float)
        self.kb = np.array([_nan(s["kb"]) for s in self.sources], dtype=float)
        self.passes = self._table([[p for p in s["passes"]] for s in self.sources])
        self.points, self.point_axes = self._points()
        self.diagnostics = {k: self.points[k] for k in ("converged", "diff_consistent", "diff_uncertainty",
                                                        "diff_uncertainty_from", "background_subtracted",
                                                        "search_steps") if k in self.points}

    @staticmethod
    def _column(values):
        if all(isinstance(v, bool) for v in values):
            return np.array(values, dtype=bool)
        if all(v is None or isinstance(v, (int, float)) and not isinstance(v, bool) for v in values):
            return np.array([_nan(v) for v in values], dtype=float)
        return np.array(values, dtype=object)

    def _table(self, rows):
        """Scalar fields of records nested as rows[source][slot] as arrays (sources, slots)."""
        if not rows or not rows[0]:
            return {}
        out = {}
        for key, v in rows[0][0].items():
            if isinstance(v, (dict, list)):
                continue
            flat = [r[key] for row in rows for r in row]
            out[key] = self._column(flat).reshape(len(rows), len(rows[0]))
        return out

    def _points(self):
        if not self.sources:
            return {}, {}
        ns = len(self.sources)
        nk = len(self.sources[0]["passes"])
        npt = len(self.sources[0]["passes"][0]["points"])
        flat = [pt for s in self.sources for p in s["passes"] for pt in p["points"]]
        out, axes = {}, {}
        for key, v in flat[0].items():
            if isinstance(v, dict):
                names = tuple(v.keys())
                axes[key] = names
                vals = [[_nan(pt[key][n]) for n in names] for pt in flat]
                out[key] = np.array(vals, dtype=float).reshape(ns, nk, npt, len(names))
            else:
                out[key] = self._column([pt[key] for pt in flat]).reshape(ns, nk, npt)
        return out, axes

    def to_json(self) -> str:
        """The JSON export of the command line for the same inputs (the same
        bytes but for the time of the analysis and the command line)."""
        return self._core.to_json()

    def html(self) -> str:
        """The HTML report, as ``--html`` writes it."""
        return self._core.html()

    def write_json(self, path) -> None:
        """Writes the JSON export to ``path`` through the program's file
        registry (never over an input of the run, whole or not at all)."""
        self._core.write("json", os.fspath(path))

    def write_csv(self, folder) -> None:
        """Writes the CSV export into ``folder`` (``--csv``)."""
        self._core.write("csv", os.fspath(folder))

    def write_plots(self, folder) -> None:
        """Draws the run's SVG pictures into ``folder`` (``--plots``)."""
        self._core.write("plots", os.fspath(folder))

    def write_html(self, path) -> None:
        """Writes the HTML report (``--html``), with the budget when one was made."""
        self._core.write("html", os.fspath(path))

    def __repr__(self) -> str:
        s = self.solution
        return (f"Result({len(self.sources)} sources, activity {s['activity']!r} ± "
                f"{s['activity_uncertainty']!r} kBq/g{', FAILED' if self.failed else ''})")


def _option_list(name: str, values) -> List[str]:
    return [name, ",".join(repr(float(v)) for v in values)]


def analyse(measurement: Measurement, nuclide: str, scintillator: Union[int, str], *, library="DONNE.TAB",
            kb: Optional[Sequence[float]] = None, eta0: Optional[Sequence[float]] = None, budget=None,
            monte_carlo: Optional[int] = None, seed: Optional[int] = None, threads: Optional[int] = None,
            between_sources: Optional[str] = None, mc_start: Optional[str] = None,
            mc_search: Optional[str] = None, spectrum=None, spectra=None, shape_factor=None, mixture=None,
            stopping_power=None, wall_effect=None, quenching: Optional[str] = None,
            print_option: Optional[int] = None, decay_data=None,
            progress: Optional[Callable[[dict], None]] = None, check: bool = True) -> Result:
    """The activity analysis of the measurement: the command ``zeplix7
    activity`` with the options that the arguments stand for (``kb``: the five
    trial kB values, cm/MeV; ``eta0``: extra rows of the closing table;
    ``budget``: the budget file, with ``monte_carlo`` draws and ``seed``;
    ``threads``: searches at once; the spectrum and quenching options as in
    ``efficiency``; ``decay_data``: the nuclide's decay data, a name such as
    "Cl-36" or a PenNuc file, as ``--decay-data``). The GIL is released while it runs; ``progress`` is
    called with a dict of ``passes_done``, ``passes_total``,
    ``searches_done``, ``searches_total``. A refusal raises ZeplixError
    with the command line's exit status; a failed analysis (status 8) raises
    AnalysisFailed, or with ``check=False`` returns a Result whose
    ``failed`` is True."""
    if not isinstance(measurement, Measurement):
        raise ZeplixError("analyse: a zeplix.Measurement was expected, found " + type(measurement).__name__,
                          key="measurement", exit_status=2)
    a = _zeplix.AnalysisArgs()
    a.library = os.fspath(library)
    a.nuclide = str(nuclide)
    a.scintillator = str(scintillator)
    opts: List[str] = []
    if kb is not None:
        a.kb = [repr(float(k)) for k in kb]
    if eta0 is not None:
        a.eta0 = [repr(float(e)) for e in eta0]
    if monte_carlo is not None or seed is not None or between_sources or mc_start or mc_search:
        if budget is None:
            raise ZeplixError("monte_carlo, seed, between_sources, mc_start and mc_search belong to a budget: "
                              "give budget= too", key="budget", exit_status=2)
    if budget is not None:
        a.budget = os.fspath(budget)
        if monte_carlo is not None:
            if isinstance(monte_carlo, bool) or not isinstance(monte_carlo, (int, np.integer)):
                _refuse(f"monte_carlo: {monte_carlo!r} is not a whole number of draws", "monte_carlo")
            opts += ["--monte-carlo", str(int(monte_carlo))]
        if seed is not None:
            opts += ["--seed", str(int(seed))]
        if between_sources:
            opts += ["--between-sources", str(between_sources)]
        if mc_start:
            opts += ["--mc-start", str(mc_start)]
        if mc_search:
            opts += ["--mc-search", str(mc_search)]
    if threads is not None:
        a.threads = int(threads)
        if a.threads < 1:
            _refuse(f"threads: {threads!r} is not a whole number from 1 to 4096", "threads")
    spectrum_choice = _spectrum_options(spectrum, spectra, shape_factor, mixture)
    if spectrum_choice[0]:
        opts += ["--spectrum", spectrum_choice[0]]
    if spectrum_choice[1]:
        opts += ["--spectra", spectrum_choice[1]]
    if spectrum_choice[2]:
        opts += ["--shape-factor", ",".join(spectrum_choice[2])]
    if spectrum_choice[3]:
        opts += ["--mixture", ",".join(spectrum_choice[3])]
    if stopping_power is not None:
        opts += ["--stopping-power", os.fspath(stopping_power)]
    if wall_effect is not None:
        opts += ["--wall-effect", _wall_effect(wall_effect)]
    if quenching is not None:
        opts += ["--quenching", str(quenching)]
    if print_option is not None:
        opts += ["--print-option", str(print_option)]
    if decay_data is not None:
        opts += ["--decay-data", os.fspath(decay_data)]
    a.options = opts
    result = Result(_zeplix.analyse(measurement._core, a, progress))
    if result.failed and check:
        raise AnalysisFailed(result)
    return result
