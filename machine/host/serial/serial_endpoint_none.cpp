#include <memory>

#include "machine/host/serial/host_line.h"

namespace machine::endpoint {

namespace {

// Nothing on the line: no far end ever comes. The carrier stays off; what is sent goes out on
// the wire and is lost, as on a cable with nothing at its end.
class NoLine : public LineEndpoint {
  public:
    void prepare(std::vector<pollfd>&, std::int64_t, std::int64_t&) override {}
    void handle(const std::vector<pollfd>&, std::int64_t, std::int64_t) override {}
    void close() override {}
};

}  // namespace

std::unique_ptr<LineEndpoint> noLine() {
    return std::make_unique<NoLine>();
}

}  // namespace machine::endpoint
