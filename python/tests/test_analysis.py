"""The analysis from Python is the command's: the same JSON, number for
number, for the example, a mixture, a budget with its Monte Carlo and a
counter import; refusals and failed analyses as the command has them."""

import json
import threading

import numpy as np
import pytest

import zeplix
from conftest import EXAMPLES, command, without_command_line


def run_both(scratch, python_kwargs, options, measurement=None):
    """The module's analysis and the command's with the same options; returns
    (result, the command's JSON)."""
    lib = str(scratch / "DONNE.TAB")
    m = measurement or zeplix.Measurement.read(scratch / "SOURCES.DAT", scratch / "BACKGR.DAT")
    r = zeplix.analyse(m, "H-3", 1, library=lib, threads=2, **python_kwargs)
    sources = m.sources_path
    bg = ["--background", m.background_path] if m.background_path else ["--no-background"]
    status, out, err = command("activity", "--library", lib, "-n", "H-3", "-s", "1", "--sources", sources, *bg,
                               "--report", scratch / "CLI.RES", "--json", scratch / "cli.json", *options,
                               cwd=scratch)
    assert status == r.exit_status, err
    return r, (scratch / "cli.json").read_text(), out


def test_example_is_the_commands_json_bit_for_bit(scratch):
    r, cli, out = run_both(scratch, {}, [])
    assert without_command_line(r.to_json()) == without_command_line(cli)
    assert r.report == (scratch / "CLI.RES").read_text()
    assert not r.failed and r.exit_status == 0
    # The arrays are the JSON's numbers.
    d = json.loads(cli)
    assert r.activities.tolist() == [s["activity"] for s in d["sources"]]
    slot = d["sources"][1]["passes"][5]
    assert r.points["tdcr"].shape == (3, 8, 6)
    assert r.points["tdcr"][1, 5].tolist() == [p["tdcr"] for p in slot["points"]]
    assert r.points["rates"].shape == (3, 8, 6, 5) and r.point_axes["rates"] == zeplix.CHANNELS
    assert r.points["rates"][1, 5, 2, 3] == slot["points"][2]["rates"]["T"]
    assert r.passes["kb"][1, 5] == slot["kb"]
    assert r.diagnostics["converged"].dtype == bool
    assert r.solution["activity"] == d["solution"]["activity"]


def test_mixture_is_the_commands_json(scratch):
    r, cli, _ = run_both(scratch, {"mixture": {"H-3": 1, "C-14": 0.01}}, ["--mixture", "H-3:1.0,C-14:0.01"])
    assert r.input["spectrum"]["source"] == "mixture"
    assert without_command_line(r.to_json()) == without_command_line(cli)


def test_decay_data_is_the_commands_json(scratch):
    r, cli, out = run_both(scratch, {"decay_data": "H-3"}, ["--decay-data", "H-3"])
    assert without_command_line(r.to_json()) == without_command_line(cli)
    assert json.loads(cli)["input"]["spectrum"]["source"] == "decay_data"


def test_budget_with_monte_carlo_is_the_commands(scratch):
    kwargs = {"budget": scratch / "budget.toml", "monte_carlo": 200, "seed": 7}
    r, cli, out = run_both(scratch, kwargs, ["--budget", scratch / "budget.toml", "--monte-carlo", "200", "--seed", "7",
                                             "--budget-json", scratch / "budget.json"])
    assert without_command_line(r.to_json()) == without_command_line(cli)
    cli_budget = json.loads((scratch / "budget.json").read_text())
    # How long the draws took is the run's own.
    for d in (cli_budget, r.budget):
        d["monte_carlo"].pop("seconds", None)
    assert r.budget == cli_budget
    assert r.monte_carlo["draws"] == 200 and r.monte_carlo["seed"] == 7
    # The summary leads with the budget's result, as the command's does (the
    # time the draws took is the run's own).
    own = lambda text: [line for line in text.splitlines()[-14:] if not line.startswith("time of the draws")]
    assert own(r.summary) == own(out)


def test_counter_import_is_the_commands(scratch):
    status, _, err = command("import", EXAMPLES / "counter" / "import.toml", "--sources", "SOURCES.DAT",
                             "--background", "BACKGR.DAT", "--overwrite", cwd=scratch)
    assert status == 0, err
    status, _, err = command("activity", "-n", "H-3", "-s", "1", "--sources", "SOURCES.DAT", "--background",
                             "BACKGR.DAT", "--report", "CLI.RES", "--json", "cli.json", cwd=scratch)
    assert status == 0, err
    cli = (scratch / "cli.json").read_text()
    written = {f: (scratch / f).read_bytes() for f in ("SOURCES.DAT", "SOURCES.DAT.runs.csv", "BACKGR.DAT")}
    for f in written:
        (scratch / f).unlink()
    import os
    here = os.getcwd()
    os.chdir(scratch)
    try:
        m = zeplix.import_counter(EXAMPLES / "counter" / "import.toml", sources="SOURCES.DAT",
                                  background="BACKGR.DAT", overwrite=True)
        assert {f: (scratch / f).read_bytes() for f in written} == written
        r = zeplix.analyse(m, "H-3", 1, threads=2)
    finally:
        os.chdir(here)
    assert without_command_line(r.to_json()) == without_command_line(cli)
    # Imported into a private folder of its own, the numbers are the same.
    private = zeplix.import_counter(EXAMPLES / "counter" / "import.toml")
    assert private.sources_text == written["SOURCES.DAT"].decode()
    r2 = zeplix.analyse(private, "H-3", 1, library=scratch / "DONNE.TAB")
    assert r2.activities.tolist() == r.activities.tolist()


def test_refusals_carry_the_place_and_the_exit_status(scratch):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT", scratch / "BACKGR.DAT")
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.analyse(m, "X-1", 1, library=scratch / "DONNE.TAB")
    assert e.value.key == "--nuclide" and e.value.exit_status == 2
    assert "lists no radionuclide named \"X-1\"" in str(e.value)
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.analyse(m, "H-3", 1, library=scratch / "DONNE.TAB", kb=[0.006, 0.009, 0.012, 0.015, 1.5])
    assert e.value.key == "--kb" and e.value.exit_status == 2
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.analyse(m, "H-3", 1, library=scratch / "NONE.TAB")
    assert e.value.exit_status == 2 and "NONE.TAB" in str(e.value)
    # A file that changed after it was read is not analysed as what was read.
    text = (scratch / "SOURCES.DAT").read_text()
    (scratch / "SOURCES.DAT").write_text(text.replace("20.000", "20.001", 1))
    with pytest.raises(zeplix.ZeplixError, match="changed since"):
        zeplix.analyse(m, "H-3", 1, library=scratch / "DONNE.TAB")


def test_failed_analysis_raises_or_is_flagged_as_status_8(scratch):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT")
    c = [np.asarray(x) for x in m.counts]
    # A background above every source: net rates below zero everywhere.
    failing = zeplix.Measurement([x for x in c], m.times, m.masses, background=c[0] * 3.0,
                                 background_time=float(m.times[0]), nuclide="H-3")
    with pytest.raises(zeplix.AnalysisFailed) as e:
        zeplix.analyse(failing, "H-3", 1, library=scratch / "DONNE.TAB")
    assert e.value.exit_status == 8 and e.value.result.failed
    r = zeplix.analyse(failing, "H-3", 1, library=scratch / "DONNE.TAB", check=False)
    assert r.failed and r.exit_status == 8
    assert any(w["code"] == "analysis_failed" for w in r.warnings)


def test_progress_and_the_gil(scratch):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT", scratch / "BACKGR.DAT")
    seen = []
    ticks = 0
    done = threading.Event()

    def run():
        zeplix.analyse(m, "H-3", 1, library=scratch / "DONNE.TAB", budget=scratch / "budget.toml",
                       monte_carlo=400, threads=2, progress=seen.append)
        done.set()

    t = threading.Thread(target=run)
    t.start()
    while not done.is_set():
        ticks += 1  # Python runs while the analysis does: the GIL is released
        done.wait(0.001)
    t.join()
    assert ticks > 3
    assert seen and seen[-1]["searches_done"] == seen[-1]["searches_total"] == 3 * 8 * 6


def test_exports_written_from_a_result(scratch):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT", scratch / "BACKGR.DAT")
    r = zeplix.analyse(m, "H-3", 1, library=scratch / "DONNE.TAB", budget=scratch / "budget.toml")
    r.write_json(scratch / "r.json")
    assert (scratch / "r.json").read_text() == r.to_json()
    r.write_html(scratch / "r.html")
    html = (scratch / "r.html").read_text()
    assert html == r.html() and "budget" in html.lower()
    r.write_csv(scratch / "csv")
    assert (scratch / "csv" / "sources.csv").exists()
    r.write_plots(scratch / "plots")
    assert (scratch / "plots" / "solution.svg").exists()
    # The registry refuses an export over an input of the run.
    with pytest.raises(zeplix.ZeplixError) as e:
        r.write_json(scratch / "SOURCES.DAT")
    assert e.value.exit_status == 2
    assert (scratch / "SOURCES.DAT").read_text().startswith("SOURCES.DAT")


def test_two_analyses_at_once(scratch):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT", scratch / "BACKGR.DAT")
    results = [None, None]

    def run(i):
        results[i] = zeplix.analyse(m, "H-3", 1, library=scratch / "DONNE.TAB", threads=2,
                                    progress=lambda p: None)

    threads = [threading.Thread(target=run, args=(i,)) for i in range(2)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
        assert not t.is_alive(), "an analysis waits for the other's GIL"
    assert without_command_line(results[0].to_json()) == without_command_line(results[1].to_json())
