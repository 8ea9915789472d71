"""What the tests of the package share: the program's binary, the examples,
private scratch folders (removed afterwards) and a run of the command."""

import json
import os
import shutil
import subprocess
import tempfile
from pathlib import Path

import pytest

SOURCE_DIR = Path(os.environ.get("ZEPLIX_SOURCE_DIR", Path(__file__).resolve().parents[2]))
BINARY = os.environ.get("ZEPLIX_BINARY", str(SOURCE_DIR / "build" / "zeplix7"))
EXAMPLES = SOURCE_DIR / "examples"

# Every analysis of the tests, the command's and the module's, takes its
# time from here, so that their exports can be compared whole.
os.environ["SOURCE_DATE_EPOCH"] = "1798000000"


@pytest.fixture
def scratch():
    """A private folder with the example library, measurement and budget."""
    d = Path(tempfile.mkdtemp(prefix="zeplix-pytest-"))
    for f in ("DONNE.TAB", "BACKGR.DAT", "SOURCES.DAT", "budget.toml"):
        shutil.copy(EXAMPLES / f, d / f)
    try:
        yield d
    finally:
        shutil.rmtree(d, ignore_errors=True)


def command(*args, cwd):
    """Runs zeplix7 with `args` in `cwd`; returns (status, stdout, stderr)."""
    p = subprocess.run([BINARY, *map(str, args)], cwd=cwd, capture_output=True, text=True, stdin=subprocess.DEVNULL,
                       env=dict(os.environ, ZEPLIX_THREADS="2"))
    return p.returncode, p.stdout, p.stderr


def without_command_line(document: str) -> dict:
    """A JSON export with what is the run's own left out: the command line
    (the time is SOURCE_DATE_EPOCH's in both)."""
    d = json.loads(document)
    d["trace"].pop("command_line")
    return d
