"""A labgrid driver that gives a board's Tessvane Target.

It binds to the serial port resource of a labgrid target: a
NetworkSerialPort (a port an exporter serves through ser2net), a
USBSerialPort or a RawSerialPort. Activating it connects; `driver.target`
is then a `tessvane.Target` with every operation of the module, as
`driver.board`.

    targets:
      main:
        resources:
          NetworkSerialPort: {host: exporter1, port: 3001, protocol: raw}
        drivers:
          TessvaneDriver: {binary: true, block_size: 32735}
    imports:
      - tessvane_labgrid.py
"""
import attr
from labgrid.driver.common import Driver
from labgrid.factory import target_factory
from labgrid.step import step

import tessvane


def device_of(port):
    """The module's device string for a labgrid serial port resource."""
    name = type(port).__name__
    if name == "NetworkSerialPort":
        protocol = getattr(port, "protocol", "rfc2217") or "rfc2217"
        scheme = {"raw": "tcp", "rfc2217": "rfc2217"}.get(protocol)
        if scheme is None:
            raise ValueError("a NetworkSerialPort with protocol %r cannot carry Tessvane" % protocol)
        return "%s:%s:%d" % (scheme, port.host, port.port)
    if getattr(port, "port", None):
        return "tty:%s" % port.port
    raise ValueError("the serial port resource %s has no device path yet" % name)


@target_factory.reg_driver
@attr.s(eq=False)
class TessvaneDriver(Driver):
    """Connects Tessvane to the board behind a serial port resource."""

    bindings = {"port": {"NetworkSerialPort", "USBSerialPort", "RawSerialPort"}}
    binary = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(bool)))
    block_size = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(int)))
    timeout_ms = attr.ib(default=3000, validator=attr.validators.instance_of(int))
    settings = attr.ib(default=None, validator=attr.validators.optional(attr.validators.instance_of(str)))

    def __attrs_post_init__(self):
        super().__attrs_post_init__()
        self.board_ = None

    @property
    def device(self):
        return device_of(self.port)

    @step()
    def on_activate(self):
        self.board_ = tessvane.connect(self.device, settings=self.settings, binary=self.binary,
                                        block_size=self.block_size, timeout_ms=self.timeout_ms)

    @step()
    def on_deactivate(self):
        if self.board_ is not None:
            self.board_.close()
            self.board_ = None

    @property
    def board(self):
        """The connected tessvane.Target (activate the driver first)."""
        if self.board_ is None:
            raise RuntimeError("the Tessvane driver is not active: target.activate(driver) first")
        return self.board_
