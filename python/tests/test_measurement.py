"""Measurements from files and from arrays: the program's reader, its
checks and its messages, and the arrays as it reads them."""

import numpy as np
import pytest

import zeplix


def test_read_gives_the_counts_of_the_files(scratch):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT", scratch / "BACKGR.DAT")
    assert len(m.counts) == 3 and m.points == 6
    assert m.counts[0].shape == (6, 3, 5)
    assert m.masses.tolist() == pytest.approx([20.0, 21.14, 21.76])
    assert m.background_counts.shape == (6, 2, 5) and m.background_time == 200.0
    assert m.nuclide.strip() == "H-3"
    # The first record of source 1, as the file holds it.
    lines = (scratch / "SOURCES.DAT").read_text().splitlines()
    first = [float(x) for x in lines[7].split()]
    assert m.counts[0][0, 0].tolist() == first


def test_arrays_give_the_same_measurement_as_its_files(scratch):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT", scratch / "BACKGR.DAT")
    a = zeplix.Measurement(np.stack(m.counts), m.times, m.masses, background=m.background_counts,
                           background_time=m.background_time, nuclide="H-3")
    for x, y in zip(a.counts, m.counts):
        assert np.array_equal(x, y)
    assert np.array_equal(a.masses, m.masses) and np.array_equal(a.times, m.times)
    ra = zeplix.analyse(a, "H-3", 1, library=scratch / "DONNE.TAB", threads=2)
    rm = zeplix.analyse(m, "H-3", 1, library=scratch / "DONNE.TAB", threads=2)
    assert ra.activities.tolist() == rm.activities.tolist()
    # Analysed from files of its own that are gone, it is named as given.
    assert [f["name"] for f in ra.data["trace"]["input_files"][1:3]] == ["BACKGR.DAT", "SOURCES.DAT"]
    assert ra.solution == rm.solution
    assert np.array_equal(ra.points["activity"], rm.points["activity"])


@pytest.mark.parametrize("kwargs, key, text", [
    ({"counts": np.ones((3, 6, 3, 4))}, "counts", "found shape (3, 6, 3, 4)"),
    ({"counts": np.ones((6, 3, 5))}, "counts", "(sources, points, repetitions, 5)"),
    ({"times": [100.0, 100.0]}, "times", "one counting time per source (3)"),
    ({"masses": np.ones((3, 1))}, "masses", "one mass per source (3), in mg"),
    ({"background": np.ones((6, 5))}, "background", "(points, repetitions, 5)"),
    ({"nuclide": "H-3 tritium water"}, "nuclide", "does not fit its field of 9 characters"),
])
def test_wrong_shapes_are_refused_by_name(scratch, kwargs, key, text):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT", scratch / "BACKGR.DAT")
    args = {"counts": np.stack(m.counts), "times": m.times, "masses": m.masses,
            "background": m.background_counts, "background_time": 200.0}
    args.update(kwargs)
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.Measurement(args.pop("counts"), args.pop("times"), args.pop("masses"), **args)
    assert e.value.key == key and e.value.exit_status == 2
    assert text in str(e.value)


def test_the_readers_checks_and_messages(scratch):
    m = zeplix.Measurement.read(scratch / "SOURCES.DAT")
    c = np.stack(m.counts)
    # Beyond the program's limits: the reader's own refusal.
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.Measurement(c[:, :2], m.times, m.masses)
    assert "SOURCES.DAT is refused: 2 counting points" in str(e.value) and e.value.exit_status == 2
    z = c.copy()
    z[1, 2, :, 4] = 0.0
    with pytest.raises(zeplix.ZeplixError, match="source 2, point 3 has a net rate of zero in channel D"):
        zeplix.Measurement(z, m.times, m.masses)
    with pytest.raises(zeplix.ZeplixError, match="is refused"):
        zeplix.Measurement(c, [100.0, 0.0, 100.0], m.masses)


def test_a_refused_file_names_the_file_and_line(scratch):
    bad = scratch / "BAD.DAT"
    lines = (scratch / "SOURCES.DAT").read_text().splitlines()
    lines[7] = lines[7].replace(lines[7].split()[2], "12x4", 1)
    bad.write_text("\n".join(lines) + "\n")
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.Measurement.read(bad)
    assert e.value.file == str(bad) and e.value.line == 8 and e.value.exit_status == 2
    assert "a real number was expected" in str(e.value)
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.Measurement.read(scratch / "NONE.DAT")
    assert "cannot be read" in str(e.value) and e.value.exit_status == 2


def test_import_refusal_names_the_manifest_key(scratch):
    manifest = scratch / "import.toml"
    manifest.write_text('nuclide = "H-3"\nmasses_mg = [20.0]\n')
    with pytest.raises(zeplix.ZeplixError) as e:
        zeplix.import_counter(manifest)
    assert e.value.exit_status == 2 and "import.toml" in str(e.value)
