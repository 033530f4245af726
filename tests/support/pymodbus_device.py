#!/usr/bin/python3
"""An old NodeQ as far as the legacy firmware update sees it, on pymodbus (an outside Modbus
TCP server): input register 8 holds the firmware version; holding registers take writes; a
write to the OTA control register makes it download the URL packed in the OTA data registers
(low byte first, zero-terminated).

    pymodbus_device.py HOST PORT VERSION

Prints "listening" once it serves, "write ADDRESS VALUE" for each register written and
"downloaded N" after a download of N bytes (or "download failed: ...").
"""
import asyncio
import sys
import threading
import urllib.request

from pymodbus.datastore import (ModbusSequentialDataBlock, ModbusServerContext,
                                ModbusSlaveContext)
from pymodbus.server.async_io import ModbusTcpServer

OTA_DATA, OTA_CONTROL, IR_FIRMWARE_VERSION = 30, 80, 8


def say(line):
    print(line, flush=True)


def download(url):
    try:
        with urllib.request.urlopen(url, timeout=20) as answer:
            say(f"downloaded {len(answer.read())}")
    except Exception as error:  # pylint: disable=broad-except
        say(f"download failed: {error}")


class HoldingRegisters(ModbusSequentialDataBlock):
    def setValues(self, address, values):
        super().setValues(address, values)
        for offset, value in enumerate(values):
            say(f"write {address + offset} {value}")
        if address <= OTA_CONTROL < address + len(values):
            packed = self.getValues(OTA_DATA, OTA_CONTROL - OTA_DATA)
            text = b"".join(bytes([v & 0xFF, v >> 8]) for v in packed).split(b"\0")[0]
            threading.Thread(target=download, args=(text.decode(),), daemon=True).start()


async def main(host, port, version):
    inputs = ModbusSequentialDataBlock(0, [0] * 200)
    inputs.setValues(IR_FIRMWARE_VERSION, [version])
    device = ModbusSlaveContext(hr=HoldingRegisters(0, [0] * 6000), ir=inputs, zero_mode=True)
    server = ModbusTcpServer(ModbusServerContext(slaves=device, single=True),
                             address=(host, port), allow_reuse_address=True)
    serving = asyncio.create_task(server.serve_forever())
    await server.serving
    say("listening")
    await serving


if __name__ == "__main__":
    asyncio.run(main(sys.argv[1], int(sys.argv[2]), int(sys.argv[3])))
