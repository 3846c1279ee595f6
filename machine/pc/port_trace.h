// The port trace: the bus writes one line per port access into a file; at the end of the run
// what is left is written out and the file closed, and a trace that lost lines says so.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include "machine/common/log_health.h"
#include "machine/devices/port_bus.h"

namespace machine {

class PortTrace {
  public:
    // Opens file and hands it to the bus; throws StartupError naming it.
    PortTrace(const std::filesystem::path& file, PortBus& ports);
    ~PortTrace() { close(); }
    PortTrace(const PortTrace&) = delete;
    PortTrace& operator=(const PortTrace&) = delete;

    // Takes the trace off the bus, writes out what is left and closes the file (once).
    void close();
    // A line naming what the trace lost, or nothing.
    std::string failure() const { return health_.report("port trace", file_, "lines"); }

  private:
    std::filesystem::path file_;
    PortBus& ports_;
    std::FILE* out_ = nullptr;
    LogHealth health_;
};

}  // namespace machine
