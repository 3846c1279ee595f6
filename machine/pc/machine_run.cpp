// The run: the program on this thread, ended by itself, by a stop or by a signal, in a session
// that shuts the machine down the same way on every way out.
#include "machine/pc/machine.h"

#include <string>
#include <vector>

#include "machine/pc/run_session.h"

namespace machine {

void Machine::exitProgram(ProgramExit e) {
    exiting_ = true;
    quick_.set(attentionFlag, true);
    throw e;
}

int Machine::run(const std::function<void()>& entry) {
    bind(this);
    RunSession session(stop_, *display_, [this] { shutdown(); });
    int code = 0;
    bool byProgram = false;
    try {
        presentNow();
        entry();
    } catch (const ProgramExit& e) {
        code = e.code;
        byProgram = e.byProgram;
    }
    // A scripted run leaves its last snapshot however it ends.
    if (byProgram && script_) script_->programEnded();
    ScreenView last = currentView();
    shutdown();
    // A log that lost rows is named once the run is over; the run then ends with status 4.
    std::vector<std::string> failures;
    for (auto& d : devices_) failures.push_back(d->logFailure());
    if (trace_) failures.push_back(trace_->failure());
    failures.push_back(snapFailure_);
    for (const std::string& f : failures) {
        if (f.empty()) continue;
        endMessages_.push_back(f);
        if (code == 0) code = 4;
    }
    for (auto& d : devices_) {
        for (std::string& n : d->endNotes()) endMessages_.push_back(std::move(n));
    }
    if (byProgram && last.kind == ScreenView::Kind::text) display_->leaveText(last);
    return code;
}

void Machine::shutdown() {
    if (shutDown_) return;
    shutDown_ = true;
    for (auto it = devices_.rbegin(); it != devices_.rend(); ++it) (*it)->shutdown();
    if (files_) files_->closeAll();
    display_->stop();
    if (trace_) trace_->close();
}

}  // namespace machine
