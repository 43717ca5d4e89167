"""Checks of one board, run by labgrid's pytest plugin:

    pytest --lg-env env.yaml test_board.py
"""
import pytest

import tessvane


@pytest.fixture(scope="module")
def board(target):
    driver = target.get_driver("TessvaneDriver")
    target.activate(driver)
    yield driver.board
    target.deactivate(driver)


def test_the_board_answers_with_its_cpus(board):
    assert board.attached_cpu in board.cpus


def test_a_write_reads_back(board):
    before = board.read(0x20, 0, 16)
    try:
        board.write(0x20, 0, bytes(range(16)))
        assert board.read(0x20, 0, 16) == bytes(range(16))
    finally:
        board.write(0x20, 0, before)


def test_the_read_only_object_refuses_writes(board):
    with pytest.raises(tessvane.Refused):
        board.write(0x24, 0, b"\x00")


def test_a_whole_object_comes_over_the_exporter(board, tmp_path):
    path = tmp_path / "object.bin"
    assert board.save_object(0x21, str(path)) == board.length(0x21)
    assert path.read_bytes() == board.read(0x21)
