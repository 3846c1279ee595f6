// A window display that a test looks at before it goes: it forwards everything to the real
// window, and when the run ends, before the window closes, calls look() with the machine still
// there to show its last view.
#pragma once

#include <memory>

#include "machine/boundary/display.h"
#include "machine/pc/machine.h"

namespace window_test {

class WatchedWindow : public machine::Display {
  public:
    explicit WatchedWindow(std::unique_ptr<machine::Display> inner) : inner_(std::move(inner)) {}
    machine::Machine* machine = nullptr;

    void start() override { inner_->start(); }
    void stop() override {
        if (machine != nullptr && !stopped_) {
            stopped_ = true;
            look();
        }
        inner_->stop();
    }
    void present(const machine::ScreenView& v) override { inner_->present(v); }
    std::optional<machine::HostInput> pollInput() override { return inner_->pollInput(); }
    int inputFd() const override { return inner_->inputFd(); }

  protected:
    virtual void look() = 0;
    // Shows the machine's view now and takes the window's events, as the run would.
    void showAgain() {
        inner_->present(machine->currentView());
        while (inner_->pollInput()) {
        }
    }

  private:
    std::unique_ptr<machine::Display> inner_;
    bool stopped_ = false;
};

}  // namespace window_test
