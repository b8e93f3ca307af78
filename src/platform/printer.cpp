/*
 * Sends bytes one at a time to a parallel printer device and turns each errno into a PC status
 * byte. The descriptor and its port stay set between calls, so a run of bytes to one port opens
 * the device once; a byte for another port closes the old device first.
 */
#include "platform/printer.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace morva {

namespace {

int g_fd = -1;
int g_port = -1;

// What the parallel printer driver's errors say about the printer.
std::uint8_t status_of(int error) {
  switch (error) {
    case ENOSPC:
      return PRINTER_NO_PAPER;
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return PRINTER_OFF;
    default:
      return PRINTER_IO_ERROR;
  }
}

void real_close() {
  if (g_fd >= 0) ::close(g_fd);
  g_fd = -1;
  g_port = -1;
}

std::uint8_t real_send(int port, unsigned char byte) {
  if (g_fd < 0 || g_port != port) {
    real_close();
    std::string device = "/dev/lp" + std::to_string(port);
    g_fd = ::open(device.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (g_fd < 0) return status_of(errno);
    g_port = port;
  }
  // An interrupted write is repeated so the byte is not lost. A write of 0 bytes sets no errno, so
  // it counts as EIO.
  for (;;) {
    ssize_t n = ::write(g_fd, &byte, 1);
    if (n == 1) return PRINTER_READY;
    if (n < 0 && errno == EINTR) continue;
    return status_of(n < 0 ? errno : EIO);
  }
}

PrinterDevice g_device = {real_send, real_close};

}  // namespace

PrinterDevice& printer_device() { return g_device; }

void reset_printer_device() {
  real_close();
  g_device = {real_send, real_close};
}

}  // namespace morva
