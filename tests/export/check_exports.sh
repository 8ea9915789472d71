#!/usr/bin/env bash
# Real exports checked by outside readers: the JSON of an activity run and
# of an efficiency run validated against docs/results.schema.json, every CSV
# file read back with its header, every SVG picture parsed as XML. The
# library of the efficiency run has a scintillator description with the
# characters that XML and CSV must escape.
#
# A generated measurement with every warning (a point with T above AB, a
# background file with fewer points) is validated too.
#
#   check_exports.sh BINARY SOURCE_DIR GENERATOR
set -euo pipefail
bin=$1 src=$2 gen=$3
work=$(mktemp -d "${TMPDIR:-/tmp}/zeplix-exports.XXXXXX")
trap 'rm -rf "$work"' EXIT
# The validator is Debian's python3-jsonschema, installed for the system's
# python3 (tools/install-deps).
py=/usr/bin/python3
[ -x "$py" ] || py=python3

cd "$work"
cp "$src/examples/DONNE.TAB" "$src/examples/BACKGR.DAT" "$src/examples/SOURCES.DAT" .
"$bin" activity -n H-3 -s 1 --background BACKGR.DAT --sources SOURCES.DAT --eta0 2.5 \
  --json act.json --csv act-csv --plots act-plots > /dev/null

# A one-nuclide library whose scintillator description holds & < > " and a comma.
cat > ODD.TAB <<'LIB'
1
C-14
14. 6. -1 156.476
scintillators
1
Cocktail "A&B" <test>, 10 ml
1.30 1.88 0.87 0.5435 0.0625
LIB
"$bin" efficiency --library ODD.TAB -n C-14 -s '"a&b"' --eta0 1.5 \
  --json eff.json --csv eff-csv --plots eff-plots > /dev/null

# A mixture whose second member has an evaluated spectrum attached.
echo "Y-90 = $src/data/betashape/Y90.bs" > SPECTRA.TXT
"$bin" efficiency -n Sr-90 -s 1 --mixture Sr-90:1,Y-90:1 --spectra SPECTRA.TXT \
  --json mix.json --csv mix-csv > /dev/null 2>&1

mkdir faults
cp "$src/examples/DONNE.TAB" faults/
(cd faults && "$gen" --sources 2 --points 5 --t-above-ab 2 --bg-points 4 > /dev/null &&
   "$bin" activity -n H-3 -s 1 --background BACKGR.DAT --sources SOURCES.DAT --no-table \
     --json ../faults.json --csv ../faults-csv --plots ../faultplots > /dev/null ||
   [ $? -eq 8 ])  # T above AB at point 2: its search stops at its step limit, a failed analysis

# A measurement imported from counter files: the counting runs of both
# files, from the run tables beside them.
mkdir imported
cp "$src/examples/DONNE.TAB" imported/
(cd imported && "$bin" import "$src/examples/counter/import.toml" > /dev/null &&
   "$bin" activity -n H-3 -s 1 --background BACKGR.DAT --sources SOURCES.DAT --no-table \
     --json ../imported.json --csv ../imported-csv > /dev/null)

"$py" - "$src/docs/results.schema.json" <<'PY'
import csv, glob, json, sys
import xml.etree.ElementTree as ET
import jsonschema

schema = json.load(open(sys.argv[1]))
jsonschema.Draft202012Validator.check_schema(schema)
validator = jsonschema.Draft202012Validator(schema)
failed = False
for name in ("act.json", "eff.json", "mix.json", "faults.json", "imported.json"):
    doc = json.load(open(name))
    errors = sorted(validator.iter_errors(doc), key=lambda e: list(e.path))
    for e in errors[:10]:
        print(f"{name}: {'/'.join(map(str, e.path))}: {e.message}")
    failed |= bool(errors)

act = json.load(open("act.json"))
assert act["mode"] == "activity" and len(act["sources"]) == 3, "activity sources"
assert all(len(s["passes"]) == 8 for s in act["sources"]), "eight passes per source"
assert len(act["efficiency_tables"]) == 2, "closing table and one typed ETA0"
eff = json.load(open("eff.json"))
assert eff["input"]["scintillator"]["description"] == 'Cocktail "A&B" <test>, 10 ml'
assert eff["input"]["spectrum"]["source"] == "analytic"
faults = json.load(open("faults.json"))
assert faults["measurement"]["points_without_background"] == [5], "points without background"
assert all(not p["points"][1]["converged"] for s in faults["sources"] for p in s["passes"]), "not converged"
assert len(act["trace"]["input_files"]) == 3 and not act["warnings"], "trace of the example"
mix = json.load(open("mix.json"))["input"]["spectrum"]
assert mix["source"] == "mixture" and [m["radionuclide"] for m in mix["mixture"]] == ["Sr-90", "Y-90"]
assert mix["mixture"][0]["file"] is None and len(mix["mixture"][1]["file"]["sha256"]) == 64
assert mix["endpoint_keV"] == 2278.699951171875, mix["endpoint_keV"]
# Each run of an imported measurement named with its counter file, start,
# times, window and dead time; the CSV holds the same runs.
imported = {f["role"]: f["counting_runs"] for f in json.load(open("imported.json"))["trace"]["input_files"]}
runs = imported["sources"]
assert runs["status"] == "matches" and runs["decay_correction"] is None, runs["status"]
assert len(runs["runs"]) == 20 and len(imported["background"]["runs"]) == 5
first = runs["runs"][0]
assert first["counter_file"].endswith("examples/counter/s01_p01_r01.txt"), first["counter_file"]
assert first["start_time_utc"].startswith("2026-12-22T") and first["real_time_s"] == 1000
assert first["coincidence_window_ns"] == 40 and first["dead_time_ns"] == 40000 and first["decay_factor"] == 1
assert 0 < first["live_time_s"]["AB"] < 1000 and first["counts"]["D"] is None
assert imported["library"] is None
with open("imported-csv/runs.csv", newline="") as f:
    rows = list(csv.DictReader(f))
assert [r["file"] for r in rows].count("sources") == 20 and rows[0]["file"] == "background", rows[0]
assert rows[5]["counter_file"] == first["counter_file"], rows[5]
assert rows[5]["coincidence_window_ns"] == "40" and rows[5]["line1"] == first["line1"], rows[5]

for path in sorted(glob.glob("*-csv/*.csv")):
    with open(path, newline="") as f:
        rows = list(csv.reader(f))
    width = len(rows[0])
    bad = [i for i, r in enumerate(rows) if len(r) != width]
    if bad:
        print(f"{path}: rows {bad[:5]} do not have the {width} fields of the header")
        failed = True
with open("eff-csv/run.csv", newline="") as f:
    run = dict(csv.reader(f))
assert run["scintillator"] == 'Cocktail "A&B" <test>, 10 ml', run["scintillator"]

svgs = sorted(glob.glob("*-plots/*.svg"))
assert len(svgs) == 3 * 2 + 2 + 2, svgs  # per source two; solution and efficiency; efficiency and its kB dependence
for path in svgs:
    try:
        ET.parse(path)
    except ET.ParseError as e:
        print(f"{path}: {e}")
        failed = True
# The flags of the diagnostics drawn: the faulty point marked, the zero-slope
# kB called extrapolated, the points without background ringed.
text = lambda path: "".join(ET.parse(path).getroot().itertext())
drawn = text("faultplots/source-01-activity.svg")
for part in ("search at its step limit", "DIFF beyond 3 counting uncertainties", "no background subtracted"):
    assert part in drawn, part
assert ("extrapolated kB" in drawn) == faults["sources"][0]["kb_extrapolated"], "kB called as it was found"
assert "source with warnings" in text("faultplots/solution.svg")
titles = "".join(ET.parse("eff-plots/efficiency.svg").getroot().itertext())
assert 'Cocktail "A&B" <test>, 10 ml' in titles
sys.exit(1 if failed else 0)
PY
echo "exports checked"
