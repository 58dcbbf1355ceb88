#!/usr/bin/env python3
"""The same dump as `evmctl dump -o FILE`, done by Python through ctypes:
load the library, _init, 61 _readData, _close, write the snapshot file.

usage: dump_ctypes.py <Dorvak.dll> <out.csv>"""
import ctypes
import sys


def main():
    lib = ctypes.CDLL(sys.argv[1])
    config = (ctypes.c_int32 * 16)(1, 0x46, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 0, 0)
    if lib._init(0, config) == 0:
        return 1
    buffer = (ctypes.c_uint8 * 10)()
    lines = []
    for reg in range(0x40, 0x7D):
        lib._readData(0, reg, buffer, 1)
        lines.append("0x%02X, 0x%02X\r\n" % (reg, buffer[0]))
    lib._close()
    with open(sys.argv[2], "wb") as out:
        out.write("".join(lines).encode("ascii"))
    return 0


if __name__ == "__main__":
    sys.exit(main())
