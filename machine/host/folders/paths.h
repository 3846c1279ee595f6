// Where the emulated PC keeps its things on the host, after the XDG base directory rules.
// Without a home (HOME and the XDG variable unset) they go to a folder private to this user in
// the temporary folder, never to a shared one: see privateFolder.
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

// The folder that is drive C: the one named, which must exist, or (named empty) the default
// one, made when missing. Throws StartupError "drive C: … does not exist" or "… is not a folder".
std::filesystem::path driveCFolder(const std::filesystem::path& named);

// Makes dir (mode 700) when missing and answers it once it is a folder of this user's alone:
// not a link, owned by this user, closed to everyone else. Throws StartupError naming it
// otherwise, as one that someone else made before us may not be used.
std::filesystem::path privateFolder(const std::filesystem::path& dir);

}  // namespace machine
