/*
 * Opens the file that the port bus traces into and, at the close, gathers how the writing went,
 * for failure() to report afterwards.
 */
#include "machine/pc/port_trace.h"

#include <cerrno>
#include <cstring>

#include "machine/boundary/config.h"

namespace machine {

PortTrace::PortTrace(const std::filesystem::path& file, PortBus& ports)
    : file_(file), ports_(ports) {
    out_ = std::fopen(file.c_str(), "we");
    if (out_ == nullptr) {
        throw StartupError{"--trace-ports: cannot write " + file.string() + ": " +
                           std::strerror(errno)};
    }
    ports_.setTrace(out_);
}

void PortTrace::close() {
    if (out_ == nullptr) return;
    health_.wrote(ports_.takeTraceLines());
    health_.flush(out_);
    // Done before the close, or the bus would be left holding a closed stream.
    ports_.setTrace(nullptr);
    health_.close(out_);
    out_ = nullptr;
}

}  // namespace machine
