"""The labgrid example run as a lab runs it: tessvane-sim on a
pseudo-terminal stands for the board, ser2net serves that port on TCP as an
exporter host would, and labgrid's pytest plugin runs examples/labgrid/
against it through the TessvaneDriver."""
import os
import shutil
import socket
import subprocess
import sys
import time
from pathlib import Path

import pytest

import tessvane
from conftest import BIN

EXAMPLE = Path(__file__).resolve().parents[2] / "examples" / "labgrid"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def wait_for_port(port, proc, seconds=10):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        assert proc.poll() is None, "ser2net ended: %s" % proc.stdout.read()
        try:
            socket.create_connection(("127.0.0.1", port), timeout=0.5).close()
            return
        except OSError:
            time.sleep(0.05)
    pytest.fail("ser2net does not accept on port %d" % port)


@pytest.fixture
def exported_board(tmp_path):
    if not shutil.which("ser2net"):
        pytest.skip("ser2net is not installed (scripts/setup.sh installs it)")
    pytest.importorskip("labgrid")
    sim = subprocess.Popen([str(BIN / "tessvane-sim"), "--pty"], stdout=subprocess.PIPE, text=True)
    server = None
    try:
        pty = sim.stdout.readline().strip()
        assert pty.startswith("/dev/"), pty
        port = free_port()
        config = tmp_path / "ser2net.yaml"
        config.write_text("connection: &board\n"
                          "  accepter: tcp,127.0.0.1,%d\n"
                          "  connector: serialdev,%s,115200n81,local\n"
                          "  options:\n"
                          "    kickolduser: true\n" % (port, pty))
        server = subprocess.Popen(["ser2net", "-n", "-d", "-c", str(config), "-P", str(tmp_path / "ser2net.pid")],
                                  stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        wait_for_port(port, server)
        yield port
    finally:
        for proc in (server, sim):
            if proc is not None:
                proc.terminate()
                proc.wait(timeout=10)


def test_the_labgrid_example_passes_through_ser2net(exported_board, tmp_path):
    env_file = tmp_path / "env.yaml"
    text = (EXAMPLE / "env.yaml").read_text()
    assert "port: 3001" in text and "- tessvane_labgrid.py" in text
    env_file.write_text(text.replace("port: 3001", "port: %d" % exported_board)
                        .replace("- tessvane_labgrid.py", "- %s" % (EXAMPLE / "tessvane_labgrid.py")))
    run = subprocess.run([sys.executable, "-m", "pytest", "-q", "-p", "no:cacheprovider", "--lg-env", str(env_file),
                          str(EXAMPLE / "test_board.py")],
                         cwd=tmp_path, capture_output=True, text=True, timeout=240,
                         env={**os.environ, "PYTHONDONTWRITEBYTECODE": "1",
                              "PYTHONPATH": os.path.dirname(tessvane.__file__)})
    assert run.returncode == 0, run.stdout + run.stderr
    assert "4 passed" in run.stdout


@pytest.fixture
def driver_module():
    pytest.importorskip("labgrid")
    sys.path.insert(0, str(EXAMPLE))
    try:
        import tessvane_labgrid
    finally:
        sys.path.remove(str(EXAMPLE))
    return tessvane_labgrid


@pytest.mark.parametrize("resource,fields,device", [
    ("NetworkSerialPort", {"host": "lab1", "port": 3001, "protocol": "raw"}, "tcp:lab1:3001"),
    ("NetworkSerialPort", {"host": "lab1", "port": 3002, "protocol": "rfc2217"}, "rfc2217:lab1:3002"),
    ("USBSerialPort", {"port": "/dev/ttyUSB3"}, "tty:/dev/ttyUSB3"),
    ("RawSerialPort", {"port": "/dev/ttyS1"}, "tty:/dev/ttyS1"),
])
def test_the_driver_names_the_device_of_each_port_resource(driver_module, resource, fields, device):
    port = type(resource, (), fields)()
    assert driver_module.device_of(port) == device


def test_a_network_port_of_another_protocol_is_refused(driver_module):
    with pytest.raises(ValueError, match="telnet"):
        driver_module.device_of(type("NetworkSerialPort", (), {"host": "h", "port": 1, "protocol": "telnet"})())
