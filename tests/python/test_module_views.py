"""The module's system views, object deletion and performance monitor
set-up against the simulated target, beside tessvane-cli's --json answers."""
import struct
import time
from pathlib import Path

import pytest

import tessvane
from conftest import cli, serve_sim

SMALL = 0x20
MONITOR_CODE, MONITOR_PSO = 0x34, 0x35


def cpu_args(cpu):
    return ["--cpu", "%02X" % cpu] if cpu is not None else []


@pytest.mark.parametrize("cpu", [None, 2, 5])
def test_processes_are_the_cli_ps(target, cpu):
    theirs = cli(*cpu_args(cpu), "ps")[0]["processes"]
    mine = target.processes(cpu=cpu)
    assert mine == theirs and mine
    # The same processes the tree shows with a PSO, in the same state.
    tree = {n["selector"]: n for n in target.tree(cpu=cpu)}
    for p in mine:
        assert tree[p["selector"]]["ref"] == p["pso"]
        assert tree[p["selector"]]["active"] == (p["state"] == "active")


def test_a_stopped_process_shows_suspended(target):
    calc = next(p for p in target.processes() if p["name"] == "Calc")
    assert calc["state"] == "active"
    target.stop(calc["selector"])
    try:
        assert next(p for p in target.processes() if p["name"] == "Calc")["state"] == "suspended"
    finally:
        target.run(calc["selector"])


@pytest.mark.parametrize("cpu", [None, 2])
def test_status_is_the_cli_status(target, cpu):
    theirs = cli(*cpu_args(cpu), "status")[0]
    mine = target.status(cpu=cpu)
    assert mine["title"] == theirs["title"]
    assert [f["name"] for f in mine["fields"]] == [f["name"] for f in theirs["fields"]]
    # The report counts the processes the process list shows active.
    active = sum(p["state"] == "active" for p in target.processes(cpu=cpu))
    assert {"name": "Processes active", "value": str(active)} in mine["fields"]
    assert mine["title"].startswith("Core %02X" % (cpu or target.attached_cpu))
    assert [line["text"] for line in mine["lines"]][0] == mine["title"]


def test_registers_group_the_lines_by_register(target):
    regs = target.registers(cpu=2)
    assert [(r["name"], r["offset"]) for r in regs["registers"]][:2] == [("DTR", 0), ("MPCR", 8)]
    assert {"name": "CPU Number", "value": "02"} in regs["registers"][1]["fields"]


def test_interrupt_table_is_the_cli_listing(target):
    theirs = cli("interrupts")[0]
    mine = target.interrupt_table()
    assert (mine["table_selector"], mine["entries"]) == (theirs["tableSelector"], theirs["entries"])
    assert [r["interrupt"] for r in mine["rows"]] == list(range(len(theirs["rows"])))
    assert [list(r["cells"].values()) for r in mine["rows"]] == [r["cells"] for r in theirs["rows"]]
    assert [r["state"] for r in mine["rows"]] == [r["state"] for r in theirs["rows"]]


def test_error_log_keeps_or_clears_the_records_shown(target):
    # The module's simulated target is one for the whole session: earlier
    # tests may have added records, so the CLI gives the columns only.
    titles = cli("errors", "--keep")[0]["titles"]
    kept = target.error_log()
    assert kept["rows"] and all(list(r["cells"]) == titles for r in kept["rows"])
    slots = [r["slot"] for r in kept["rows"]]
    assert len(set(slots)) == len(slots) and all(isinstance(slot, int) for slot in slots)
    assert kept["cleared"] is False and target.error_log()["rows"] == kept["rows"]
    cleared = target.error_log(keep=False)
    assert cleared["cleared"] is True and cleared["rows"] == kept["rows"]
    assert target.error_log()["rows"] == []


@pytest.mark.parametrize("view,selector", [("pso", MONITOR_PSO), ("process", MONITOR_CODE),
                                           ("exports", MONITOR_CODE), ("imports", MONITOR_CODE)])
def test_object_views_are_the_cli_views(target, view, selector):
    theirs = cli(view, "%X" % selector)[0]["lines"]
    assert target.object_view(view, selector) == theirs and theirs


@pytest.mark.parametrize("selector,error,step,shown", [
    (0x13, tessvane.Failed, "GL", False),      # a free entry: nothing to read
    (0x20, tessvane.Partial, "layout", True),  # bytes that are no PSO: shown up to the mark
])
def test_an_object_view_that_falls_short_raises_at_its_step(target, selector, error, step, shown):
    with pytest.raises(error) as raised:
        target.object_view("pso", selector)
    assert raised.value.step == step
    # The command-line tool says the same of the same view.
    theirs = cli("pso", "%X" % selector, check=False)
    assert theirs[-1]["error"]["message"].startswith(("failed" if error is tessvane.Failed else "partial") + " at " + step)
    if shown:
        lines = raised.value.data
        assert lines == theirs[0]["lines"] and theirs[0]["outcome"] == "partial"
        assert lines[-1]["text"].startswith("[Shortened: ")
    else:
        assert raised.value.data is None and len(theirs) == 1


def test_a_process_view_takes_the_title_given(target):
    assert target.object_view("process", MONITOR_CODE, name="Other")[0]["text"] == "Process: Other"


def test_an_unknown_view_is_a_value_error(target):
    with pytest.raises(ValueError, match="view must be"):
        target.object_view("tree", MONITOR_CODE)


def test_events_are_the_breakpoints_the_cpus_logged(target):
    demo = next(p for p in target.tree() if p["text"].startswith("Demo16"))["selector"]
    assert target.events() == []
    target.stop(demo)
    try:
        with target.debug(demo) as d:
            first = d.step()
            d.step()
            assert d.toggle_breakpoint(first) is True
            d.run()
            # The hit is in the log of CPU 01 until it is fetched: by events(),
            # or by the session, whose event hook may fetch it first.
            events = []
            deadline = time.monotonic() + 1
            while not events and time.monotonic() < deadline:
                events = target.events()
                time.sleep(0.01)
            if events:
                assert events == [{"cpu": 1, "offset": first, "pso": d.pso & 0xFFFFFF}]
            else:
                assert d.wait(2000) == first
            # A record is fetched once.
            assert target.events() == []
    finally:
        target.run(demo)


def test_delete_removes_an_object(target, tmp_path):
    path = tmp_path / "object.bin"
    path.write_bytes(bytes(range(200)))
    sel = target.load_object(str(path))
    assert target.length(sel) >= 200
    result = target.delete(sel)
    assert result["selector"] == sel and isinstance(result["reply"], bytes)
    with pytest.raises(tessvane.Failed):
        target.length(sel)


def test_a_delete_the_target_refuses_raises_refused():
    proc, port = serve_sim("--refuse", "DO")
    try:
        with tessvane.connect("tcp:127.0.0.1:%d" % port) as t:
            with pytest.raises(tessvane.Refused):
                t.delete(SMALL)
            assert t.length(SMALL) == 1024
    finally:
        proc.terminate()
        proc.wait(timeout=10)


def pmcr(t, cpu):
    return struct.unpack("<I", t.read(3, 0x78, 4, cpu=cpu))[0]


def test_perf_setup_writes_the_cpu_and_stores_the_set_up(tmp_path):
    settings = tmp_path / "Tessvane.ini"
    settings.write_text("")
    with tessvane.connect("sim", settings=str(settings)) as t:
        before = pmcr(t, 1)
        done = t.perf_setup(2, accumulation_us=250, state="Interrupt", switching_included=True,
                            process=0x35, code=0x34)
        assert done["pmcr"] == 0xB00061A8 == pmcr(t, 2)
        assert (done["accumulation_us"], done["state"], done["switching_included"]) == (250, "Interrupt", True)
        assert (done["process"], done["code"], done["stored"]) == (0x35, 0x34, True)
        assert pmcr(t, 1) == before  # the other CPUs are untouched
        # What is not given stays as stored.
        assert t.perf_setup(2, switching_included=False)["pmcr"] == 0x300061A8
    # The command-line tool reads the same stored set-up.
    line = cli("--settings", str(settings), "perf-setup", "2")[0]
    assert line["pmcr"] == 0x300061A8 and line["code"] == 0x34


@pytest.mark.parametrize("arguments", [{"state": "Sometimes"}, {"accumulation_us": 0}, {"accumulation_us": 1e9}])
def test_a_perf_setup_that_cannot_be_written_is_a_value_error(target, arguments):
    with pytest.raises(ValueError):
        target.perf_setup(2, **arguments)


def test_a_refused_perf_setup_raises_and_leaves_the_settings_file(tmp_path):
    settings = tmp_path / "Tessvane.ini"
    settings.write_text("")
    proc, port = serve_sim("--refuse", "WO")
    try:
        with tessvane.connect("tcp:127.0.0.1:%d" % port, settings=str(settings)) as t:
            with pytest.raises(tessvane.Refused):
                t.perf_setup(2, accumulation_us=250)
    finally:
        proc.terminate()
        proc.wait(timeout=10)
    assert "25000" not in settings.read_text()


def test_send_gives_the_raw_reply_of_the_cli(target):
    reply = target.send("GS 0")
    theirs = cli("send", "GS 0")[0]["received"]
    # The same report; the module's world may have changed its counts since.
    assert reply.startswith(b"GS 0\r\nCore 01, attached to the host link\r\n")
    assert theirs.startswith("GS 0\r\nCore 01, attached to the host link\r\n")
    with pytest.raises(ValueError):
        target.send("two\rlines")


def test_diff_is_the_cli_diff(target, tmp_path):
    first, second = tmp_path / "first.tvs", tmp_path / "second.tvs"
    target.snapshot(str(first), cpus=[2])
    old = target.read(SMALL, 0x10, 1, cpu=2)
    target.write(SMALL, 0x10, bytes([old[0] ^ 0xFF]), cpu=2)
    target.snapshot(str(second), cpus=[2])
    mine = tessvane.diff(str(first), str(second))
    assert mine == {k: v for k, v in cli("diff", str(first), str(second))[0].items() if k != "schema"}
    (changed,) = [o for c in mine["cpus"] for o in c["objects"] if o["selector"] == SMALL]
    assert changed["change"] == "changed" and changed["ranges"] == [{"offset": 0x10, "length": 1}]
    with pytest.raises(tessvane.Failed):
        tessvane.diff(str(first), str(tmp_path / "missing.tvs"))


EXAMPLES = Path(__file__).resolve().parents[2] / "examples"


def test_decode_is_the_cli_decode():
    isa = str(EXAMPLES / "first.isa")
    theirs = cli("decode", isa, "34 12 00 00")[0]["instructions"]
    assert tessvane.decode(isa, b"\x34\x12\x00\x00") == theirs
    assert [r["offset"] for r in tessvane.decode(isa, b"\x34\x12", base=0x100)] == [0x100]
    with pytest.raises(tessvane.Failed):
        tessvane.decode(str(EXAMPLES / "no-such.isa"), b"\x34\x12")


def test_disassemble_is_the_cli_disasm(target):
    isa = str(EXAMPLES / "x16.isa")
    demo = next(p for p in target.tree() if p["text"].startswith("Demo16"))["selector"]
    theirs = cli("disasm", "%X" % demo, "0", "32", "--isa", isa)[0]["instructions"]
    mine = target.disassemble(demo, 0, 32, isa=isa)
    assert mine == theirs and sum(r["length"] for r in mine) >= 32
    with pytest.raises(tessvane.Failed, match="past the end"):
        target.disassemble(demo, target.length(demo), isa=isa)
