#!/usr/bin/env python3
"""A test station's view of the evaluation board through evm-scpid, with PyVISA.

Start the instrument first (from a build folder, on the simulated board):

    build/bin/evm-scpid &            # listens on 127.0.0.1:5025

then run this script (Debian: apt install python3-pyvisa python3-pyvisa-py):

    python3 examples/scpi_station.py [RESOURCE]

RESOURCE defaults to TCPIP::127.0.0.1::5025::SOCKET. With a token
(evm-scpid --token-file FILE), set EVM_SCPI_TOKEN to it.
"""
import os
import sys

import pyvisa

resource = sys.argv[1] if len(sys.argv) > 1 else "TCPIP::127.0.0.1::5025::SOCKET"
rm = pyvisa.ResourceManager("@py")
inst = rm.open_resource(resource, read_termination="\n", write_termination="\n", timeout=5000)

print("instrument:", inst.query("*IDN?"))
if os.environ.get("EVM_SCPI_TOKEN"):
    inst.write(f'SYSTem:PASSword:CENable "{os.environ["EVM_SCPI_TOKEN"]}"')

# A field by name, in dB as the window shows it, and read back.
inst.write('FIELd "HPL","-3.5 dB"')
print("HPL:", inst.query('FIELd? "HPL"'), inst.query('FIELd:TEXT? "HPL"'))

# A two-line register program, sent as a definite-length block, run, and waited for.
program = b"0x40, 0x12\r\n0x41, 0x34\r\n"
inst.write_binary_values("PROGram:DEFine ", list(program), datatype="B")
inst.write("PROGram:STATe RUN")
inst.query("*OPC?")  # answers once the program has ended
print("program:", inst.query("PROGram:ERRor?"), "registers 0x40, 0x41:", inst.query("REG? #H40;REG? #H41"))

# The error queue, read until it is empty.
errors = []
while (error := inst.query("SYSTem:ERRor?")) != '0,"No error"':
    errors.append(error)
print("errors:", errors if errors else "none")

inst.close()
rm.close()
sys.exit(1 if errors else 0)
