"""tessvane-cli --json, command by command against the simulated target: every
line of standard output is a JSON object of schema 1 with typed members, and
a failure is the one error object with the exit status of the run."""
import json
import subprocess
from pathlib import Path

import pytest

from conftest import BIN, serve_sim

EXAMPLES = Path(__file__).resolve().parents[2] / "examples"
SMALL = 0x20  # 1 KiB, one segment
DEMO16 = 0x47  # on CPU 01; its code takes breakpoints


def run_cli(*args, device="sim", stdin=None):
    """tessvane-cli --json: (exit status, every line of standard output parsed)."""
    run = subprocess.run([str(BIN / "tessvane-cli"), "--device", device, "--json", *args], input=stdin,
                         capture_output=True, text=True, timeout=60)
    lines = [json.loads(line) for line in run.stdout.splitlines()]
    for line in lines:
        assert isinstance(line, dict) and line["schema"] == 1, line
    return run.returncode, lines


def is_int(*values):
    return all(isinstance(v, int) and not isinstance(v, bool) for v in values)


def check_perf(lines):
    assert [(line["sample"], line["cpu"]) for line in lines] == [(s, c) for s in (0, 1) for c in (1, 2, 5)]
    for line in lines:
        counters = line["counters"]
        assert is_int(counters["max"], counters["average"], counters["min"], line["accumulation"])
        assert counters["min"] <= counters["average"] <= counters["max"]
        assert line["min"] <= line["average"] <= line["max"]
        # The performance is the counter over the accumulation, as shown.
        assert line["max"] == pytest.approx(counters["max"] / line["accumulation"], rel=1e-4)
    return True


def check_debug(lines):
    words = [line["command"] for line in lines]
    assert words == ["open", "list", "regs", "adr", "csr", "break", "list", "break", "help", "close"]
    opened = lines[0]
    assert opened["selector"] == DEMO16 and is_int(opened["pso"], opened["ip"]) and opened["mode"] in ("X16", "X32")
    rows = lines[1]["rows"]
    assert [r["offset"] for r in rows if r["ip"]] == [opened["ip"]]
    assert all(is_int(r["offset"]) and isinstance(r["breakpoint"], bool) for r in rows)
    assert all(isinstance(row, list) for row in lines[2]["rows"])
    # A breakpoint set on the row after the IP shows in the list, then goes.
    after = rows[[r["ip"] for r in rows].index(True) + 1]["offset"]
    assert (lines[5]["breakpoint"], lines[5]["offset"]) == ("set", after)
    assert [r["offset"] for r in lines[6]["rows"] if r["breakpoint"]] == sorted({opened["ip"], after})
    assert (lines[7]["breakpoint"], lines[7]["offset"]) == ("removed", after)
    assert lines[9]["restored"] is True
    return True


def check_tree(lines):
    (tree,) = lines
    by_name = {p["name"]: p for p in tree["processes"]}
    assert by_name["Monitor"]["state"] == "active" and by_name["Monitor"]["kind"] == "process"
    assert by_name["NetService"]["state"] == "suspended"
    assert by_name["Logger"]["state"] == "not_created" and by_name["Logger"]["ref"] == 0
    assert by_name["Monitor"]["selector"] == 0x34 and by_name["Monitor"]["ref"] == 0x35
    assert {c["kind"] for c in by_name["Monitor"]["children"]} >= {"pso", "export_table", "import_table", "object"}
    return True


def check_regs(lines):
    (regs,) = lines
    names = [(r["name"], r["offset"]) for r in regs["registers"]]
    assert names[:3] == [("DTR", 0), ("MPCR", 8), ("CSR", 0x10)]
    mpcr = regs["registers"][1]["fields"]
    assert {"name": "CPU Number", "value": "01"} in mpcr
    return True


# (arguments, standard input, check of the parsed lines); FILE/ in an argument
# is the test's folder, SNAPSHOT a snapshot file, ADDRESS the memory of SMALL.
CASES = [
    (["devices"], None, lambda L: "sim" in L[0]["devices"]),
    (["connect"], None, lambda L: L[0]["cpus"] == [1, 2, 5] and L[0]["attachedCpu"] == 1),
    (["length", "21"], None, lambda L: L[0]["length"] == 98304 and L[0]["selector"] == 0x21 and L[0]["cpu"] == 1),
    (["--cpu", "02", "read", "21", "7FF0", "40"], None,
     lambda L: (L[0]["offset"], L[0]["count"], L[0]["cpu"], L[0]["complete"]) == (0x7FF0, 40, 2, True)
     and len(bytes.fromhex(L[0]["data"])) == 40),
    (["read", "20", "0", "32", "--radix", "dword"], None, lambda L: L[0]["radix"] == "dword" and len(L[0]["lines"]) == 2),
    (["dump", "20", "-o", "FILE/dump.bin"], None, lambda L: L[0]["bytes"] == 1024 and L[0]["selector"] == SMALL),
    (["write", "20", "10", "0102"], None, lambda L: (L[0]["offset"], L[0]["bytes"], L[0]["verified"]) == (16, 2, True)),
    (["send", "GS 0"], None, lambda L: L[0]["received"].startswith("GS 0")),
    (["regs"], None, check_regs),
    (["dt"], None, lambda L: L[0]["limit"] == 256 and is_int(L[0]["tableAddress"])
     and L[0]["rows"][SMALL]["selector"] == SMALL and is_int(L[0]["rows"][SMALL]["base"])),
    (["interrupts"], None, lambda L: is_int(L[0]["tableSelector"]) and L[0]["entries"] == 64),
    (["errors", "--keep"], None, lambda L: L[0]["slots"] == [2, 1, 0] and L[0]["cleared"] is False),
    (["status"], None, lambda L: L[0]["title"].startswith("Core 01")
     and {"name": "Processes active", "value": "4"} in L[0]["fields"]),
    (["ps"], None, lambda L: {"name": "Calc", "selector": 0x39, "pso": 0x3A, "state": "active"} in L[0]["processes"]),
    (["tree"], None, check_tree),
    (["pso", "35"], None, lambda L: L[0]["view"] == "pso" and L[0]["selector"] == 0x35 and L[0]["lines"]),
    (["process", "34"], None, lambda L: L[0]["lines"][0]["text"] == "Process: Monitor"),
    (["exports", "34"], None, lambda L: L[0]["lines"][0]["style"] == "Title"),
    (["imports", "34"], None, lambda L: L[0]["lines"][0]["text"] == "Imported procedures"),
    (["delete", "3B", "--yes"], None, lambda L: L[0]["deleted"] is True and L[0]["selector"] == 0x3B),
    (["perf", "--samples", "2", "--interval", "0"], None, check_perf),
    (["--settings", "FILE/perf.ini", "perf-setup", "2", "--accumulation", "250", "--code", "39"], None,
     lambda L: (L[0]["cpu"], L[0]["accumulation"], L[0]["accumulationUnits"], L[0]["code"], L[0]["stored"])
     == (2, 250, 25000, 0x39, True) and is_int(L[0]["pmcr"])),
    (["decode", str(EXAMPLES / "first.isa"), "34 12 00 00"], None,
     lambda L: [i["offset"] for i in L[0]["instructions"]] == [0, 2] and L[0]["complete"]),
    (["disasm", "47", "0", "16", "--isa", str(EXAMPLES / "x16.isa")], None,
     lambda L: L[0]["instructions"][0]["offset"] == 0 and is_int(L[0]["instructions"][0]["length"])),
    (["isa-check", str(EXAMPLES / "x16.isa")], None, lambda L: L[0]["problems"] == [] and L[0]["instructions"]),
    (["events"], None, lambda L: L[0]["events"] == []),
    (["run", "36"], None, lambda L: (L[0]["name"], L[0]["state"]) == ("NetService", "active")),
    (["create", "38"], None, lambda L: (L[0]["name"], L[0]["state"]) == ("Logger", "suspended") and L[0]["pso"] > 0),
    (["stop", "39", "--yes"], None, lambda L: L[0]["state"] == "suspended" and L[0]["selector"] == 0x39),
    (["kill", "39", "--yes"], None, lambda L: L[0]["state"] == "not_created" and L[0]["pso"] == 0),
    (["param", "39", "1234"], None, lambda L: L[0]["state"] == "active"),
    (["load-object", "FILE/object.bin"], None,
     lambda L: L[0]["outcome"] == "done" and L[0]["bytes"] == 300 and L[0]["verified"] and L[0]["selector"] > 0),
    (["save-object", "20", "FILE/saved.bin"], None, lambda L: L[0]["bytes"] == 1024 and L[0]["file"].endswith("saved.bin")),
    (["save-memory", "ADDRESS", "1024", "FILE/memory.bin"], None, lambda L: L[0]["bytes"] == 1024 and is_int(L[0]["address"])),
    (["flash", "ls"], None, lambda L: L[0]["files"] == []),
    (["flash", "put", "20", "small.bin"], None, lambda L: L[0]["file"] == "small.bin" and L[0]["selector"] == SMALL),
    (["autorun", "show"], None, lambda L: L[0]["rows"] == [] and L[0]["cpu"] == 1),
    (["autorun", "set", "FILE/autorun.tsv", "--yes"], None,
     lambda L: L[0]["written"] and L[0]["added"] == [{"name": "Calc", "cpu": 1, "parameter": 0x12, "run": True}]),
    (["snapshot", "FILE/system.tvs"], None, lambda L: L[0]["cpus"] == [1, 2, 5] and L[0]["objects"] > 0 and L[0]["failures"] == []),
    (["diff", "SNAPSHOT", "SNAPSHOT"], None, lambda L: [c["cpu"] for c in L[0]["cpus"]] == [1, 2, 5]),
    (["help"], None, lambda L: "Usage:" in L[0]["help"]),
    (["help", "read"], None, lambda L: L[0]["command"] == "read" and "read SEL" in L[0]["help"]),
    (["flash", "--help"], None, lambda L: L[0]["command"] == "flash"),
    (["--version"], None, lambda L: L[0]["version"]),
]


@pytest.fixture(scope="module")
def snapshot_file(tmp_path_factory):
    """One snapshot of the simulated target for the cases that read one."""
    path = tmp_path_factory.mktemp("snapshot") / "system.tvs"
    subprocess.run([str(BIN / "tessvane-cli"), "--device", "sim", "snapshot", str(path)],
                   capture_output=True, timeout=120, check=True)
    return path


@pytest.fixture
def files(tmp_path, snapshot_file):
    """The test's folder with an object file and an autorun list; the snapshot."""
    (tmp_path / "object.bin").write_bytes(bytes(range(256)) + bytes(44))
    (tmp_path / "autorun.tsv").write_text("Process name\tCPU\tParameter\tRun\nCalc\t01\t00000012\tYes\n")
    return tmp_path, snapshot_file


def resolve(args, files):
    folder, snapshot = files
    out = []
    for a in args:
        if a.startswith("FILE/"):
            a = str(folder / a[5:])
        elif a == "SNAPSHOT":
            a = str(snapshot)
        elif a == "ADDRESS":
            _, (dt,) = run_cli("dt")
            a = "%X" % (dt["rows"][SMALL]["base"] * 32)
        out.append(a)
    return out


@pytest.mark.parametrize("args,stdin,check", CASES, ids=[" ".join(c[0]) for c in CASES])
def test_every_line_is_an_object_with_typed_members(args, stdin, check, files):
    code, lines = run_cli(*resolve(args, files), stdin=stdin)
    assert code == 0, lines
    assert lines and check(lines), lines


def test_the_command_table_is_covered():
    _, (usage,) = run_cli("help")
    listed = usage["help"].split("Commands")[1].split("\n\n")[0].splitlines()[1:]
    names = {line.split()[0] for line in listed}
    covered = {next((a for a in args if a in names), None) for args, _, _ in CASES} | {"debug"}
    assert names <= covered, names - covered


# A failure: one line, the error object, and the exit status of the run.
FAILURES = [
    (["length", "77"], 1, "no object under selector 000077"),
    (["read", "20", "400"], 1, "past the end"),
    (["write", "24", "0", "01"], 1, "refused"),
    (["run", "7FFF"], 1, "no process"),
    (["flash", "load", "no-such-file"], 1, None),
    (["dump", "20"], 2, "-o FILE"),
    (["read", "XYZ"], 2, "SEL is not hexadecimal"),
    (["bogus"], 2, "unknown command"),
    (["--block-size", "0", "read", "20"], 2, "--block-size"),
    (["--device", "tcp:127.0.0.1:1", "connect"], 3, "cannot open device"),
    (["save-object", "20", "/no/such/folder/x.bin"], 2, None),
    (["snapshot", "FILE/none.tvs", "--resume"], 2, None),
]


@pytest.mark.parametrize("args,exit,words", FAILURES, ids=[" ".join(f[0]) for f in FAILURES])
def test_a_failure_is_one_error_object_with_the_exit_status(args, exit, words, files):
    code, lines = run_cli(*resolve(args, files), stdin="wrong code\n")
    assert code == exit
    assert len(lines) == 1, lines
    error = lines[0]["error"]
    assert set(lines[0]) == {"schema", "error"} and error["exit"] == exit
    assert isinstance(error["message"], str) and error["message"]
    if words:
        assert words in error["message"]


def test_flash_files_put_load_and_rm_on_one_target():
    proc, port = serve_sim()
    device = "tcp:127.0.0.1:%d" % port
    try:
        assert run_cli("flash", "put", "20", "small.bin", device=device)[0] == 0
        code, (listed,) = run_cli("flash", "ls", device=device)
        assert listed["files"] == ["small.bin"]
        code, (loaded,) = run_cli("flash", "load", "small.bin", device=device)
        assert code == 0 and is_int(loaded["created"]) and loaded["created"] not in (0, SMALL)
        # A wrong security code erases nothing: the file is still listed.
        code, lines = run_cli("flash", "erase", device=device, stdin="wrong code\n")
        assert code == 1 and len(lines) == 1 and lines[0]["error"]["exit"] == 1
        code, (removed,) = run_cli("flash", "rm", "small.bin", "--yes", device=device)
        assert code == 0 and removed["file"] == "small.bin" and removed["outcome"] == "done"
        assert run_cli("flash", "ls", device=device)[1][0]["files"] == []
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def test_a_debug_session_answers_one_object_a_command():
    proc, port = serve_sim()
    device = "tcp:127.0.0.1:%d" % port
    debug = ["debug", "%X" % DEMO16, "--isa", str(EXAMPLES / "x16.isa")]
    try:
        # Demo16 runs: only a suspended process is opened.
        code, lines = run_cli(*debug, device=device, stdin="close\n")
        assert code == 1 and lines == [{"schema": 1, "error": lines[0]["error"]}]
        assert "is running" in lines[0]["error"]["message"]
        assert run_cli("stop", "%X" % DEMO16, "--yes", device=device)[0] == 0
        code, lines = run_cli(*debug, device=device, stdin="list\nclose\n")
        rows = lines[1]["rows"]
        after = rows[[r["ip"] for r in rows].index(True) + 1]["offset"]
        code, lines = run_cli(*debug, device=device,
                              stdin="list\nregs\nadr\ncsr\nbreak %X\nlist\nbreak %X\nhelp\nclose\n" % (after, after))
        assert code == 0, lines
        assert check_debug(lines)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
