"""Efficiencies from Python: the efficiency tables' numbers, a TDCR as
the command's --at-tdcr has it, vectorised over arrays, units checked."""

import json

import numpy as np
import pytest

import zeplix
from conftest import command


@pytest.mark.parametrize("nuclide, options, kwargs", [
    ("C-14", ["--eta0", "1.5"], {}),
    ("Sr-90", ["--mixture", "Sr-90:1,Y-90:1"], {"mixture": {"Sr-90": 1, "Y-90": 1}}),
    ("H-3", ["--quenching", "exact", "--wall-effect", "off"], {"quenching": "exact", "wall_effect": False}),
])
def test_the_tables_rows_bit_for_bit(scratch, nuclide, options, kwargs):
    status, _, err = command("efficiency", "-n", nuclide, "-s", "2", *options, "--json", "e.json",
                             "--report", "E.RES", cwd=scratch)
    assert status == 0, err
    rows = [row for t in json.loads((scratch / "e.json").read_text())["efficiency_tables"] for row in t["rows"]]
    kb = np.array([r["kb"] for r in rows])
    eta0 = np.array([r["eta0"] for r in rows])
    e = zeplix.efficiency(nuclide, 2, kb, fom=eta0, library=scratch / "DONNE.TAB", **kwargs)
    for name, key in (("D", "D"), ("T", "T"), ("AB", "AB"), ("BC", "BC"), ("AC", "AC"), ("two_tube", "two_tube")):
        assert e[name].tolist() == [r["efficiencies"][key] for r in rows], name
    assert e.TDCR.tolist() == [r["tdcr"] for r in rows]
    assert e.phel.tolist() == [r["phel"] for r in rows]


def test_at_tdcr_is_the_commands_row(scratch):
    status, out, err = command("efficiency", "-n", "H-3", "-s", "1", "--report", "E.RES", "--at-tdcr", "0.55",
                               cwd=scratch)
    assert status == 0, err
    row = [line.split() for line in out.splitlines() if line.strip().startswith("0.550000")][2]
    e = zeplix.efficiency("H-3", "toluene", 0.012, tdcr=0.55, library=scratch / "DONNE.TAB")
    assert abs(e.TDCR - 0.55) < 1e-12
    assert float(row[1]) == 0.012
    assert float(row[3]) == pytest.approx(e.phel, abs=0.005)  # PHEL is printed with two decimals
    assert [float(x) for x in row[2:3] + row[4:]] == pytest.approx([e.eta0, e.AB, e.BC, e.AC, e.T, e.D], abs=1e-6)


def test_vectorised_over_kb_and_tdcr(scratch):
    kb = np.array([[0.005], [0.01], [0.015]])
    tdcr = np.linspace(0.3, 0.9, 4)
    e = zeplix.efficiency("H-3", 1, kb, tdcr=tdcr, library=scratch / "DONNE.TAB")
    assert e.D.shape == (3, 4)
    np.testing.assert_allclose(e.TDCR, np.broadcast_to(tdcr, (3, 4)), rtol=0, atol=1e-12)
    one = zeplix.efficiency("H-3", 1, 0.01, tdcr=tdcr[2], library=scratch / "DONNE.TAB")
    assert one.D == e.D[1, 2]
    # Asymmetric tubes: the last axis holds the three figures of merit.
    t = zeplix.efficiency("H-3", 1, 0.01, tubes=[[1.0, 1.1, 0.9], [1.0, 1.0, 1.0]], library=scratch / "DONNE.TAB")
    assert t.D.shape == (2,) and t.AB[0] != t.AC[0]
    s = zeplix.efficiency("H-3", 1, 0.01, fom=3.0, library=scratch / "DONNE.TAB")
    assert t.D[1] == s.D


@pytest.mark.parametrize("kwargs, key", [
    ({"kb": 10.0, "fom": 1.0}, "kb"),           # kB in cm/keV or mm/MeV: out of range
    ({"kb": 0.01, "fom": -1.0}, "fom"),
    ({"kb": 0.01, "tdcr": 63.6}, "tdcr"),       # a TDCR in per cent
    ({"kb": [0.01, float("nan")], "fom": 1.0}, "kb"),
    ({"kb": 0.01, "tubes": [1.0, 1.0]}, "tubes"),
    ({"kb": 0.01}, "fom"),
    ({"kb": 0.01, "fom": 1.0, "tdcr": 0.5}, "fom"),
])
def test_wrong_units_and_shapes_are_refused(scratch, kwargs, key):
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.efficiency("H-3", 1, library=scratch / "DONNE.TAB", **kwargs)
    assert e.value.key == key and e.value.exit_status == 2


def test_library_refusals(scratch):
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.efficiency("X-1", 1, 0.01, fom=1.0, library=scratch / "DONNE.TAB")
    assert e.value.key == "--nuclide" and "the radionuclides listed are" in str(e.value)
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.efficiency("H-3", 1, 0.01, fom=1.0, library=scratch / "NONE.TAB")
    assert e.value.key == "--library"
