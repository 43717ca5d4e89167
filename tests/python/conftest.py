# The module under test comes from PYTHONPATH (build/python); tessvane-cli
# and tessvane-sim from TESSVANE_BIN (build/bin), so the module's answers are
# checked against the command-line tool's over the same simulated target.
import json
import os
import re
import subprocess
from pathlib import Path

import pytest

import tessvane

BIN = Path(os.environ.get("TESSVANE_BIN", Path(__file__).resolve().parents[2] / "build" / "bin"))


@pytest.fixture(autouse=True)
def _no_stored_settings(tmp_path_factory, monkeypatch):
    # Every test starts from the defaults, never from a user's settings file.
    home = tmp_path_factory.mktemp("config")
    monkeypatch.setenv("XDG_CONFIG_HOME", str(home))
    monkeypatch.chdir(home)


def cli(*args, device="sim", check=True):
    """Runs tessvane-cli --json against `device`; the parsed lines."""
    run = subprocess.run([str(BIN / "tessvane-cli"), "--device", device, "--json", *args],
                         capture_output=True, text=True, timeout=60)
    if check:
        assert run.returncode == 0, run.stderr
    return [json.loads(line) for line in run.stdout.splitlines() if line.startswith(("{", "["))]


@pytest.fixture
def target():
    with tessvane.connect("sim") as t:
        yield t


def serve_sim(*options):
    """Starts tessvane-sim on a free loopback port with `options`: (process, port)."""
    proc = subprocess.Popen([str(BIN / "tessvane-sim"), "--tcp", "0", *options], stdout=subprocess.PIPE,
                            stderr=subprocess.STDOUT, text=True)
    line = proc.stdout.readline()
    return proc, int(re.search(r"(\d+)\s*$", line).group(1))


@pytest.fixture
def sim_server():
    """The port of a tessvane-sim of its own."""
    proc, port = serve_sim()
    try:
        yield port
    finally:
        proc.terminate()
        proc.wait(timeout=10)
