"""The module against the simulated target: every operation it binds, its
answers beside tessvane-cli's for the same target, and its failures as
exceptions."""
import os
import re
import socket
import subprocess
import threading

import pytest

import tessvane
from conftest import BIN, cli, serve_sim

SMALL = 0x20          # 1 KiB, one segment
THREE_SEGMENTS = 0x21  # 96 KiB over three segments of 32 KiB
READ_ONLY = 0x24      # 256 bytes the target refuses to write
BIG = 0x26            # 4 MiB


def cli_read(sel, offset, count, cpu=None):
    args = ["--cpu", "%02X" % cpu] if cpu is not None else []
    line = cli(*args, "read", "%X" % sel, "%X" % offset, str(count))[0]
    assert line["complete"]
    return bytes.fromhex(line["data"])


# ----- connecting -----

def test_connect_gives_the_cpus_and_the_attached_cpu_of_the_cli(target):
    line = cli("connect")[0]
    assert target.cpus == line["cpus"]
    assert all(isinstance(c, int) for c in target.cpus)
    assert target.attached_cpu == line["attachedCpu"]
    assert target.is_open and target.device == "sim"


@pytest.mark.parametrize("device", ["tcp:127.0.0.1:1", "sim:no-such-world", "tty:/dev/no-such-port"])
def test_a_device_that_cannot_be_opened_raises_failed(device):
    with pytest.raises(tessvane.Failed) as e:
        tessvane.connect(device, timeout_ms=300)
    assert e.value.step == "connect"
    assert isinstance(e.value, tessvane.LinkError) and isinstance(e.value, tessvane.Error)


def test_a_server_that_hangs_up_at_once_raises_link_error_with_the_loss():
    listener = socket.create_server(("127.0.0.1", 0))

    def hang_up():
        while True:
            conn, _ = listener.accept()
            conn.close()
    threading.Thread(target=hang_up, daemon=True).start()
    device = "tcp:127.0.0.1:%d" % listener.getsockname()[1]
    # Seen as soon as the peer closes: not a target that does not answer.
    with pytest.raises(tessvane.LinkError) as e:
        tessvane.connect(device, timeout_ms=60000)
    assert e.value.step == "connect" and e.value.fault == "connection lost"
    assert str(e.value).startswith("the connection to %s was lost" % device) and "while connecting" in str(e.value)


@pytest.mark.parametrize("binary,block", [(False, 0), (True, -1), (False, 1 << 20), (True, 1 << 20)])
def test_a_block_size_the_mode_cannot_carry_is_refused_before_connecting(binary, block):
    with pytest.raises(ValueError, match="block_size"):
        tessvane.connect("sim", binary=binary, block_size=block)


@pytest.mark.parametrize("binary,block", [(False, 16), (True, 4096), (None, None)])
def test_mode_and_block_size_follow_the_arguments(binary, block):
    with tessvane.connect("sim", binary=binary, block_size=block) as t:
        assert t.binary == bool(binary)
        assert t.block_size == (block or 256)


def test_a_closed_target_raises_instead_of_exchanging():
    t = tessvane.connect("sim")
    t.close()
    assert not t.is_open
    with pytest.raises(tessvane.LinkError, match="closed"):
        t.length(SMALL)


def test_the_settings_file_names_the_device_and_the_mode(tmp_path):
    ini = tmp_path / "bench.ini"
    ini.write_text("[USB section]\nDevice=sim\n[Transfer]\nRAW Data=1\n[Settings]\nBlock size=512\n")
    with tessvane.connect("", settings=str(ini)) as t:
        assert t.device == "sim" and t.binary and t.block_size == 512


def test_a_missing_settings_file_raises(tmp_path):
    with pytest.raises(tessvane.Failed, match="does not exist"):
        tessvane.connect("sim", settings=str(tmp_path / "none.ini"))


# ----- reading -----

@pytest.mark.parametrize("sel", [SMALL, READ_ONLY, THREE_SEGMENTS, BIG])
def test_length_is_the_cli_length(target, sel):
    assert target.length(sel) == cli("length", "%X" % sel)[0]["length"]


READS = [
    # selector, offset, count, cpu
    (SMALL, 0, 1024, None),
    (READ_ONLY, 0x10, 16, None),
    (THREE_SEGMENTS, 0x7FF0, 64, None),     # across a segment boundary
    (THREE_SEGMENTS, 0x17FFF, 1, None),     # the last byte of the last segment
    (BIG, 0x123457, 3000, None),
    (SMALL, 0x11, 300, 2),                  # routed to another CPU
    (READ_ONLY, 0, 256, 5),
]


@pytest.mark.parametrize("binary,block", [(False, 256), (True, 4096), (False, 7)])
@pytest.mark.parametrize("sel,offset,count,cpu", READS)
def test_read_is_byte_exact_with_the_cli(sel, offset, count, cpu, binary, block):
    with tessvane.connect("sim", binary=binary, block_size=block) as t:
        data = t.read(sel, offset, count, cpu=cpu)
    assert isinstance(data, bytes)
    assert data == cli_read(sel, offset, count, cpu)


def test_read_without_a_count_reads_to_the_end(target):
    whole = target.read(SMALL)
    assert len(whole) == target.length(SMALL)
    assert target.read(SMALL, 0x3F0) == whole[0x3F0:]


@pytest.mark.parametrize("sel,offset,count,step,words", [
    (0x7FFF, 0, 1, "length", "no object under selector 007FFF"),
    (SMALL, 0x401, None, "read", "past the end"),
    (SMALL, 0x3FF, 2, "read", "pass the end"),
])
def test_a_read_outside_an_object_raises_failed(target, sel, offset, count, step, words):
    with pytest.raises(tessvane.Failed, match=words) as e:
        target.read(sel, offset, count)
    assert e.value.step == step


def test_progress_is_called_and_can_stop_a_read_which_then_is_partial():
    calls = []

    def progress(done, total):
        calls.append((done, total))
        return len(calls) < 3

    with tessvane.connect("sim", block_size=256) as t:
        with pytest.raises(tessvane.Partial) as e:
            t.read(SMALL, 0, 1024, progress=progress)
        assert calls[0][1] == 1024 and calls[-1][0] < 1024
        assert 0 < e.value.done < e.value.total == 1024
        assert e.value.data == t.read(SMALL, 0, e.value.done)


def test_a_write_stopped_by_its_progress_is_partial_at_the_cancel_and_keeps_what_went_through():
    calls = []

    def progress(done, total):
        calls.append((done, total))
        return len(calls) < 2

    with tessvane.connect("sim", block_size=256) as t:
        before = t.read(SMALL)
        data = bytes(0xFF - before[i] & 0xFF for i in range(1024))
        try:
            with pytest.raises(tessvane.Partial) as e:
                t.write(SMALL, 0, data, progress=progress)
            assert e.value.step == "cancel" and e.value.total == 1024
            assert 0 < e.value.done < 1024 and e.value.offset == e.value.done
            after = t.read(SMALL)
            assert after[:e.value.done] == data[:e.value.done] and after[e.value.done:] == before[e.value.done:]
            # Only the write's blocks are reported, never the read-back's.
            assert all(total == 1024 for _, total in calls) and len(calls) == 2
        finally:
            t.write(SMALL, 0, before)


def test_an_exception_in_progress_stops_the_read_and_is_raised():
    def progress(done, total):
        raise KeyError("stop here")

    with tessvane.connect("sim", block_size=256) as t, pytest.raises(KeyError, match="stop here"):
        t.read(SMALL, 0, 1024, progress=progress)


# ----- writing -----

@pytest.mark.parametrize("binary,block", [(False, 256), (True, 4096), (False, 5)])
@pytest.mark.parametrize("sel,offset,size", [(SMALL, 0, 1), (SMALL, 0xF9, 300), (THREE_SEGMENTS, 0x7FFE, 9)])
def test_write_with_verify_changes_exactly_the_bytes_written(sel, offset, size, binary, block):
    with tessvane.connect("sim", binary=binary, block_size=block) as t:
        before = t.read(sel, 0, offset + size + 16)
        data = bytes((0xA5 ^ i * 7) & 0xFF for i in range(size))
        try:
            assert t.write(sel, offset, data) == size
            after = t.read(sel, 0, offset + size + 16)
            assert after == before[:offset] + data + before[offset + size:]
        finally:
            t.write(sel, offset, before[offset:offset + size])
        assert t.read(sel, 0, offset + size + 16) == before


def test_a_write_the_target_refuses_raises_refused_and_changes_nothing(target):
    before = target.read(READ_ONLY)
    for verify in (True, False):
        with pytest.raises(tessvane.Refused) as e:
            target.write(READ_ONLY, 8, b"\x00\x01\x02", verify=verify)
        assert e.value.step == "WO" and e.value.done == 0 and e.value.offset == 8
        assert isinstance(e.value, tessvane.RefusedError) and not isinstance(e.value, tessvane.LinkError)
    assert target.read(READ_ONLY) == before


def test_a_write_past_the_end_raises_failed_and_writes_nothing(target):
    before = target.read(SMALL, 0x3F0)
    with pytest.raises(tessvane.Failed, match="nothing was written"):
        target.write(SMALL, 0x3F0, bytes(17))
    assert target.read(SMALL, 0x3F0) == before


# ----- views -----

def same_node(mine, theirs):
    assert mine["text"] == theirs["text"]
    assert mine["kind"] == theirs["kind"]
    assert mine["selector"] == theirs["selector"]
    assert mine["ref"] == theirs["ref"]
    assert len(mine["children"]) == len(theirs["children"])
    for a, b in zip(mine["children"], theirs["children"]):
        same_node(a, b)


@pytest.mark.parametrize("cpu", [None, 2, 5])
def test_tree_is_the_cli_tree_with_kind_names(target, cpu):
    args = ["--cpu", "%02X" % cpu] if cpu is not None else []
    theirs = cli(*args, "tree")[0]["processes"]
    mine = target.tree(cpu=cpu)
    assert len(mine) == len(theirs) > 0
    for a, b in zip(mine, theirs):
        same_node(a, b)
        assert a["active"] == (b["state"] == "active")
        assert a["suspended"] == (b["state"] == "suspended")
        assert b["text"].startswith(b["name"])


@pytest.mark.parametrize("cpu", [None, 5])
def test_registers_are_the_cli_lines_over_the_raw_block(target, cpu):
    args = ["--cpu", "%02X" % cpu] if cpu is not None else []
    theirs = cli(*args, "regs")[0]["registers"]
    regs = target.registers(cpu=cpu)
    # The CLI's registers are the module's header lines, their fields the
    # module's body lines, texts such as "µs" included.
    headers = [line["text"] for line in regs["lines"] if line["style"] == "Header"]
    assert headers == ["%s, offset %02Xh" % (r["name"], r["offset"]) for r in theirs]
    body = "\n".join(line["text"] for line in regs["lines"])
    for register in theirs:
        for field in register["fields"]:
            assert "%s: %s" % (field["name"], field["value"]) in body
    assert any("\u00b5s" in f["value"] for r in theirs for f in r["fields"])
    assert len(regs["raw"]) == 128
    # The CPU number line decodes the block's MPCR byte at 08h.
    expected_cpu = cpu if cpu is not None else target.attached_cpu
    assert regs["raw"][8] == expected_cpu
    assert {"style": "Body", "text": "CPU Number: %02X" % expected_cpu} in regs["lines"]


def test_descriptor_table_is_the_cli_listing_with_numbers(target):
    theirs = cli("dt")[0]
    mine = target.descriptor_table()
    assert len(mine) == len(theirs["rows"])
    for index, (row, cells) in enumerate(zip(mine, theirs["rows"])):
        assert row["selector"] == index
        assert list(row["cells"].values()) == cells["cells"]
        assert row["state"] == cells["state"]
        assert row["kind"] == row["cells"]["Type"]
        if row["kind"] == "Object":
            assert row["task_id"] == int(row["cells"]["Task ID"], 16)
            assert row["owner"] == int(row["cells"]["Owner"], 16)
            assert row["base"] * 32 == int(row["cells"]["Base"], 16)
    assert sum(row["kind"] == "Object" for row in mine) > 10
    # The object refused a write is described as readable only.
    assert mine[READ_ONLY]["cells"]["Attributes"] == "RE"


# ----- processes -----

def process(t, name):
    return next(n for n in t.tree() if n["text"].split(" [")[0] == name)


def test_stop_and_run_move_a_process_between_active_and_suspended(target):
    calc = process(target, "Calc")
    assert calc["active"]
    stopped = target.stop(calc["selector"])
    assert not stopped["active"] and stopped["selector"] == calc["selector"]
    assert target.tree() != [] and not process(target, "Calc")["active"]
    running = target.run(calc["selector"])
    assert running["active"] and process(target, "Calc")["active"]


def test_create_gives_a_process_without_a_pso_one_and_kill_takes_it_away(target):
    logger = process(target, "Logger")
    assert logger["ref"] == 0
    created = target.create(logger["selector"], parameter=0x1234)
    assert created["ref"] != 0 and created["suspended"]
    with pytest.raises(tessvane.Failed, match="already has the PSO"):
        target.create(logger["selector"])
    passed = target.pass_parameter(logger["selector"], 0xCAFE)
    assert passed["written"] and passed["pso"] == created["ref"]
    offset = passed["offset"]
    assert target.read(created["ref"], offset, 4) == (0xCAFE).to_bytes(4, "little")
    killed = target.kill(logger["selector"])
    assert killed["ref"] == 0 and not killed["active"]


def test_a_command_for_a_process_that_is_not_listed_raises(target):
    with pytest.raises(tessvane.Failed, match="no process of CPU 01 has the code object 000020"):
        target.run(SMALL)


# ----- transfers -----

@pytest.mark.parametrize("binary", [False, True])
@pytest.mark.parametrize("sel", [SMALL, THREE_SEGMENTS])
def test_save_object_writes_the_object_as_read(tmp_path, sel, binary):
    path = tmp_path / "object.bin"
    with tessvane.connect("sim", binary=binary) as t:
        assert t.save_object(sel, str(path)) == t.length(sel)
        assert path.read_bytes() == t.read(sel)


def test_load_object_creates_an_object_with_the_file(target, tmp_path):
    path = tmp_path / "image.bin"
    content = os.urandom(3000)
    path.write_bytes(content)
    sel = target.load_object(str(path), dpl=1, task_id=0x42)
    assert sel not in (0, SMALL, READ_ONLY)
    assert target.length(sel) >= len(content)
    assert target.read(sel, 0, len(content)) == content
    row = target.descriptor_table()[sel]
    assert row["dpl"] == 1 and row["task_id"] == 0x42


def test_load_object_of_a_missing_file_raises_for_the_host_file(target, tmp_path):
    with pytest.raises(tessvane.Failed) as e:
        target.load_object(str(tmp_path / "missing.bin"))
    assert e.value.step == "host file"


def test_save_memory_is_the_cli_save_memory(target, tmp_path):
    mine, theirs = tmp_path / "mine.bin", tmp_path / "theirs.bin"
    base = target.descriptor_table()[SMALL]["base"] * 32
    assert target.save_memory(base, 1024, str(mine)) == 1024
    cli("save-memory", "%X" % base, "1024", str(theirs))
    assert mine.read_bytes() == theirs.read_bytes() == target.read(SMALL)


def test_save_to_a_folder_that_does_not_exist_raises(target, tmp_path):
    with pytest.raises(tessvane.Failed):
        target.save_object(SMALL, str(tmp_path / "no" / "such" / "folder" / "x.bin"))


# ----- flash and autorun -----

def test_flash_files_are_the_cli_list(target):
    assert target.flash_files() == cli("flash", "ls")[0]["files"]


AUTORUN = [
    [],
    [{"name": "Calc", "cpu": 1, "parameter": 0, "run": True}],
    [{"name": "Logger", "cpu": 5, "parameter": 0xDEADBEEF, "run": False},
     {"name": "N" * 56, "cpu": 0xFF, "parameter": 1, "run": True}],
]


@pytest.mark.parametrize("rows", AUTORUN)
def test_set_autorun_writes_what_autorun_reads_back(target, rows):
    before = target.autorun()
    try:
        target.set_autorun(rows)
        assert target.autorun() == rows
    finally:
        target.set_autorun(before)
    assert target.autorun() == before


@pytest.mark.parametrize("name", ["", "N" * 57, "a\0b"])
def test_an_autorun_name_that_cannot_be_stored_is_refused_before_writing(target, name):
    before = target.autorun()
    with pytest.raises(ValueError, match="cannot be stored"):
        target.set_autorun([{"name": "Calc", "cpu": 1, "parameter": 0, "run": True},
                            {"name": name, "cpu": 1, "parameter": 0, "run": True}])
    assert target.autorun() == before


# ----- threads and tcp: -----

class Relay:
    """A TCP relay in a Python thread between the module and tessvane-sim: the
    module's exchanges go through only while it lets other threads run. Armed
    with corrupt_next_read(), it flips the first data byte of the reply to the
    next binary object read ("RO R..."), or its data marker, as a line fault
    would."""

    def __init__(self, upstream_port):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.upstream_port = upstream_port
        self.bytes = 0
        self.armed = False
        self.marker = False
        self.flip_at = None  # reply offset of the byte to flip, counted from the read's command
        self.reply_seen = 0
        self.sockets = []
        self.connected = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def corrupt_next_read(self, marker=False):
        self.armed, self.marker = True, marker

    def cut(self):
        """Drops both connections, as a lost device or network would."""
        for s in self.sockets:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _to_target(self, data):
        at = data.find(b"RO R")
        if self.armed and at >= 0:
            line = data[at:data.index(b"\r", at) + 1]
            # The reply: the command's echo, CR LF "#", then the data bytes.
            self.reply_seen, self.flip_at, self.armed = 0, len(line) + (2 if self.marker else 3), False
        return data

    def _to_host(self, data):
        if self.flip_at is not None:
            i = self.flip_at - self.reply_seen
            self.reply_seen += len(data)
            if 0 <= i < len(data):
                data = data[:i] + bytes([data[i] ^ 0x5A]) + data[i + 1:]
                self.flip_at = None
        return data

    def _pipe(self, src, dst, change):
        try:
            while data := src.recv(65536):
                self.bytes += len(data)
                dst.sendall(change(data))
        except OSError:
            pass
        for s in (src, dst):
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def _serve(self):
        client, _ = self.listener.accept()
        upstream = socket.create_connection(("127.0.0.1", self.upstream_port))
        self.sockets = [client, upstream]
        self.connected.set()
        threading.Thread(target=self._pipe, args=(upstream, client, self._to_host), daemon=True).start()
        self._pipe(client, upstream, self._to_target)


# Calls of every kind after the connection went away: the first meets the
# loss in the middle of its exchanges, the rest are not sent at all.
AFTER_THE_LOSS = [
    ("read", lambda t: t.read(SMALL, 0, 16)),
    ("read to the end", lambda t: t.read(THREE_SEGMENTS)),
    ("write", lambda t: t.write(SMALL, 0, b"\x01\x02")),
    ("length", lambda t: t.length(SMALL)),
    ("tree", lambda t: t.tree()),
    ("registers", lambda t: t.registers()),
    ("descriptor table", lambda t: t.descriptor_table()),
    ("stop", lambda t: t.stop(0x47)),
    ("send", lambda t: t.send("GS 0")),
]


def lose_the_connection(how, server, port):
    """A target on a served tessvane-sim, and how its connection goes away:
    the relay between them cut, or the server killed."""
    if how == "relay cut":
        relay = Relay(port)
        t = tessvane.connect("tcp:127.0.0.1:%d" % relay.port, timeout_ms=5000)
        assert relay.connected.wait(5)
        return t, relay.cut

    def kill():
        server.kill()
        server.wait(timeout=10)
    return tessvane.connect("tcp:127.0.0.1:%d" % port, timeout_ms=5000), kill


@pytest.mark.parametrize("how", ["relay cut", "server killed"])
def test_after_a_lost_connection_every_call_raises_link_error_with_the_loss(how):
    server, port = serve_sim()
    try:
        t, lose = lose_the_connection(how, server, port)
        with t:
            assert len(t.read(SMALL, 0, 16)) == 16 and t.is_open
            lose()
            said = set()
            for name, call in AFTER_THE_LOSS:
                with pytest.raises(tessvane.Error) as e:
                    call(t)
                # Not a partial read, a refusal or a missing object: the loss, and nothing it would claim.
                assert type(e.value) is tessvane.LinkError, name
                assert e.value.fault == "connection lost", name
                assert str(e.value) == e.value.reason and "was lost" in e.value.reason, name
                said.add(str(e.value))
                assert not t.is_open, name
            assert len(said) == 1, said
    finally:
        server.kill()
        server.wait(timeout=10)


def test_a_debug_session_whose_connection_is_lost_closes_without_sending(sim_server):
    relay = Relay(sim_server)
    with tessvane.connect("tcp:127.0.0.1:%d" % relay.port, timeout_ms=5000) as t:
        t.stop(0x47)
        d = t.debug(0x47)
        d.step()
        relay.cut()
        with pytest.raises(tessvane.LinkError) as e:
            d.step()
        assert e.value.fault == "connection lost"
        assert not d.is_open and not t.is_open
        # What the session held is not shown as the target's.
        with pytest.raises(tessvane.LinkError):
            d.registers()
        with pytest.raises(tessvane.LinkError):
            d.ip
        # The code cannot be put back: said once, by the close.
        with pytest.raises(tessvane.LinkError, match="was lost"):
            d.close()
        d.close()


def refused_read(t, relay, tmp_path):
    """A read of an object the target holds but will not let be read."""
    path = tmp_path / "unreadable.bin"
    path.write_bytes(bytes(64))
    sel = t.load_object(str(path), readable=False)
    return lambda: t.read(sel, 0, 16)


def garbled_read(t, relay, tmp_path):
    """A read whose reply comes with its data marker changed on the line."""
    relay.corrupt_next_read(marker=True)
    return lambda: t.read(SMALL, 0, 16)


@pytest.mark.parametrize("arrange,error,fault,words", [
    (refused_read, tessvane.Refused, "refused", "refused by the target at RO"),
    (garbled_read, tessvane.Partial, "garbled reply", "garbled reply to RO: the data marker"),
])
def test_a_read_that_meets_a_link_fault_raises_with_the_fault_named(sim_server, tmp_path, arrange, error, fault,
                                                                   words):
    relay = Relay(sim_server)
    with tessvane.connect("tcp:127.0.0.1:%d" % relay.port, binary=True, timeout_ms=5000) as t:
        call = arrange(t, relay, tmp_path)
        with pytest.raises(tessvane.Error) as e:
            call()
        assert type(e.value) is error
        assert e.value.fault == fault and words in str(e.value), str(e.value)
        assert e.value.done == 0 and e.value.data in (b"", None)
        # A fault of the line, not of the connection: the next read goes through.
        assert t.is_open and t.read(SMALL, 0, 16) == cli_read(SMALL, 0, 16)


def test_a_failure_is_not_blamed_on_the_fault_of_an_earlier_call(sim_server):
    relay = Relay(sim_server)
    with tessvane.connect("tcp:127.0.0.1:%d" % relay.port, binary=True, block_size=16, timeout_ms=5000) as t:
        relay.corrupt_next_read(marker=True)
        with pytest.raises(tessvane.Partial):
            t.read(SMALL, 0, 16)
        # Stopped by its progress and by nothing the link did.
        with pytest.raises(tessvane.Partial) as e:
            t.read(SMALL, 0, 64, progress=lambda done, total: False)
        assert e.value.fault is None and "garbled" not in str(e.value)
        # The object's end, as the target answered it.
        with pytest.raises(tessvane.Failed) as e:
            t.read(SMALL, 0x3FF, 2)
        assert type(e.value) is tessvane.Failed and e.value.fault is None


def test_exchanges_release_the_interpreter_so_a_python_relay_carries_them(sim_server):
    relay = Relay(sim_server)
    with tessvane.connect("tcp:127.0.0.1:%d" % relay.port, timeout_ms=5000) as t:
        data = t.read(THREE_SEGMENTS, 0x7FF0, 64)
        assert t.cpus == cli("connect")[0]["cpus"]
    assert data == cli_read(THREE_SEGMENTS, 0x7FF0, 64)
    assert relay.bytes > len(data)


@pytest.mark.parametrize("offset,size", [(0x40, 1), (0x3F0, 16)])
def test_a_read_back_that_differs_raises_failed_at_the_first_differing_offset(sim_server, offset, size):
    relay = Relay(sim_server)
    data = bytes(range(0x80, 0x80 + size))
    with tessvane.connect("tcp:127.0.0.1:%d" % relay.port, binary=True, timeout_ms=5000) as t:
        before = t.read(SMALL, offset, size)
        relay.corrupt_next_read()
        with pytest.raises(tessvane.ReadBackError) as e:
            t.write(SMALL, offset, data)
        assert e.value.step == "read-back" and e.value.offset == offset
        # A read-back that differs is the target not taking the data, and a failed step.
        assert isinstance(e.value, tessvane.RefusedError) and isinstance(e.value, tessvane.Failed)
        assert "%08X" % offset in str(e.value)
        # The target holds what was written: only the line changed the read-back.
        assert t.read(SMALL, offset, size) == data
        assert t.write(SMALL, offset, before) == size
        assert t.read(SMALL, offset, size) == before


def test_two_threads_on_one_target_get_whole_replies(target):
    expected = {sel: target.read(sel) for sel in (SMALL, READ_ONLY)}
    results, errors = [], []

    def worker(sel):
        try:
            for _ in range(20):
                results.append(target.read(sel) == expected[sel])
        except Exception as e:  # noqa: BLE001 - any failure fails the test below
            errors.append(e)

    threads = [threading.Thread(target=worker, args=(sel,)) for sel in expected]
    for th in threads:
        th.start()
    for th in threads:
        th.join()
    assert errors == [] and len(results) == 40 and all(results)


# ----- flash store -----

def test_flash_put_load_and_rm_go_by_the_file_list(target):
    assert "small.bin" not in target.flash_files()
    target.flash_put(SMALL, "small.bin")
    assert "small.bin" in target.flash_files()
    sel = target.flash_load("small.bin")
    assert sel not in (0, SMALL)
    assert target.read(sel, 0, 1024) == target.read(SMALL)
    target.flash_rm("small.bin")
    assert "small.bin" not in target.flash_files()


@pytest.mark.parametrize("call", [
    lambda t: t.flash_rm("no-such-file"),
    lambda t: t.flash_load("no-such-file"),
    lambda t: t.flash_put(0x7FFF, "nothing"),
])
def test_a_flash_command_the_target_does_not_carry_out_raises(target, call):
    before = target.flash_files()
    with pytest.raises(tessvane.Failed):
        call(target)
    assert target.flash_files() == before


@pytest.mark.parametrize("name", ["", "two\rlines", "nul\0"])
def test_a_flash_name_that_cannot_be_sent_is_refused_before_sending(target, name):
    with pytest.raises(ValueError):
        target.flash_put(SMALL, name)


def test_flash_erase_with_a_wrong_code_keeps_the_files_and_raises(target):
    target.flash_put(SMALL, "keep.bin")
    try:
        with pytest.raises(tessvane.Failed) as failure:
            target.flash_erase("wrong-code")
        assert failure.value.step == "EA"
        assert "keep.bin" in target.flash_files()
    finally:
        target.flash_rm("keep.bin")


# ----- performance and snapshots -----

@pytest.mark.parametrize("cpu", [None, 2, 5])
def test_perf_sample_gives_ordered_numbers(target, cpu):
    sample = target.perf_sample(cpu=cpu)
    assert set(sample) == {"max", "avg", "min"}
    assert all(isinstance(v, int) for v in sample.values())
    assert sample["min"] <= sample["avg"] <= sample["max"]


def test_a_stopped_snapshot_raises_partial_and_keeps_the_unfinished_file(target, tmp_path):
    path = tmp_path / "system.snap"
    calls = []

    def progress(done, total):
        calls.append(done)
        return len(calls) < 5

    with pytest.raises(tessvane.Partial) as e:
        target.snapshot(str(path), cpus=[1], progress=progress)
    assert e.value.data["bytes_read"] > 0 and not path.exists()
    assert [p.name for p in tmp_path.iterdir()] == [path.name + ".partial"]
    # Another capture may not start over it unasked.
    with pytest.raises(tessvane.Failed):
        target.snapshot(str(path), cpus=[1])


# ----- debug sessions -----

@pytest.fixture
def demo(target):
    """Demo16 of CPU 01, stopped so that it can be debugged; running again afterwards."""
    node = process(target, "Demo16")
    target.stop(node["selector"])
    yield node["selector"]
    if not process(target, "Demo16")["active"]:
        target.run(node["selector"])


def test_a_running_process_is_not_opened(target):
    with pytest.raises(tessvane.Failed, match="is running"):
        target.debug(process(target, "Demo16")["selector"])


def test_debug_steps_runs_to_breakpoints_and_close_puts_the_code_back(target, demo):
    code = target.read(demo)
    with target.debug(demo) as d:
        start = d.ip
        assert d.pso == process(target, "Demo16")["ref"]
        regs = d.registers()
        assert regs["ip"] == start and regs["gpr"][0][0] == "Register"
        # The entry breakpoint is written into the code object.
        assert d.breakpoints == [start] and target.read(demo) != code
        # Demo16 runs in a loop: the places it steps through come round again.
        first = d.step()
        assert first == d.ip != start and d.breakpoints == [first]
        second = d.step()
        assert second == d.ip != first
        assert d.toggle_breakpoint(first) is True
        assert sorted(d.breakpoints) == sorted([first, second])
        d.run()
        assert d.wait(2000) == first == d.ip
        # Where the session started: an instruction of the code, no breakpoint now.
        far = start
        assert far not in d.breakpoints
        assert d.toggle_breakpoint(far) is True and far in d.breakpoints
        assert d.toggle_breakpoint(far) is False and far not in d.breakpoints
        d.run_to(second)
        assert d.wait(2000) == second == d.ip
    assert not d.is_open
    assert target.read(demo) == code
    with pytest.raises(tessvane.Failed, match="closed"):
        d.step()


def test_wait_without_a_hit_returns_none(target, demo):
    with target.debug(demo) as d:
        assert d.wait(100) is None
