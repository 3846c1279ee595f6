// Where the emulated PC keeps its things on the host, after the XDG base directory rules.
#pragma once

#include <filesystem>

namespace machine {

std::filesystem::path defaultDriveC();  // $XDG_DATA_HOME/dospc/drive-c
std::filesystem::path rtcStateFile();   // $XDG_STATE_HOME/dospc/rtc-offset
std::filesystem::path runtimeDir();     // $XDG_RUNTIME_DIR/serterm, or a private folder in /tmp

// The folder this process's serial lines publish their pty links in, once they have taken one
// (runtimeDir(), another beside it while that one is in use, or the one --link-dir names);
// empty while they have none.
std::filesystem::path linkDirInUse();
void setLinkDirInUse(const std::filesystem::path& dir);

}  // namespace machine
