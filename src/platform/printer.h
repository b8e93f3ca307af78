// The printer device of the host: the four printer ports of a PC (PRN is the
// first) are the parallel printer devices /dev/lp0 to /dev/lp3. A byte sent
// to a port comes back with a status byte in the form of the PC printer
// service, so that its callers tell the faults apart the same way.
#pragma once

#include <cstdint>

namespace morva {

// Status bits (a ready printer answers PRINTER_READY).
constexpr std::uint8_t PRINTER_READY = 0x90;     // not busy, selected
constexpr std::uint8_t PRINTER_OFF = 0xC8;       // the whole byte: no printer there
constexpr std::uint8_t PRINTER_NO_PAPER = 0x20;  // bit: out of paper
constexpr std::uint8_t PRINTER_IO_ERROR = 0x08;  // bit: off line or another fault

struct PrinterDevice {
  // Sends one byte to port 0-3 (the device is opened at its first byte).
  std::uint8_t (*send)(int port, unsigned char byte);
  // Closes the device after a print.
  void (*close)();
};

// The device in force; tests replace its members (the faults of a real
// printer cannot be had on demand) and put the real one back with
// reset_printer_device.
PrinterDevice& printer_device();
void reset_printer_device();

}  // namespace morva
