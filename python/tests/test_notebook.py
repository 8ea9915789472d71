"""The example notebook runs from start to end (Debian's jupyter-nbconvert),
on the interpreter that the module was built for."""

import json
import os
import shutil
import subprocess
import sys
import tempfile
from pathlib import Path

import pytest

from conftest import EXAMPLES


def test_the_notebook_runs():
    nbconvert = shutil.which("jupyter-nbconvert")
    if not nbconvert:
        pytest.skip("jupyter-nbconvert is not installed")
    for module in ("ipykernel", "matplotlib", "nbformat"):
        try:
            __import__(module)
        except ImportError:
            pytest.skip(f"{module} is not installed for {sys.executable}")
    d = Path(tempfile.mkdtemp(prefix="zeplix-notebook-"))
    try:
        kernel = d / "jupyter" / "kernels" / "zeplix"
        kernel.mkdir(parents=True)
        (kernel / "kernel.json").write_text(json.dumps({
            "argv": [sys.executable, "-m", "ipykernel_launcher", "-f", "{connection_file}"],
            "display_name": "zeplix", "language": "python"}))
        env = dict(os.environ, JUPYTER_PATH=str(d / "jupyter"), JUPYTER_RUNTIME_DIR=str(d / "runtime"),
                   JUPYTER_CONFIG_DIR=str(d / "config"), IPYTHONDIR=str(d / "ipython"),
                   MPLCONFIGDIR=str(d / "mpl"))
        env.pop("MPLBACKEND", None)
        p = subprocess.run([nbconvert, "--to", "notebook", "--execute", "--ExecutePreprocessor.kernel_name=zeplix",
                            "--ExecutePreprocessor.timeout=240", "--output-dir", str(d), "--output", "run",
                            str(EXAMPLES / "standardisation.ipynb")],
                           capture_output=True, text=True, env=env, stdin=subprocess.DEVNULL, cwd=EXAMPLES)
        assert p.returncode == 0, p.stderr[-3000:]
        run = json.loads((d / "run.ipynb").read_text())
        outputs = [o for c in run["cells"] if c["cell_type"] == "code" for o in c.get("outputs", [])]
        assert not [o for o in outputs if o.get("output_type") == "error"]
        assert sum(1 for o in outputs if "image/png" in o.get("data", {})) == 2
    finally:
        shutil.rmtree(d, ignore_errors=True)
