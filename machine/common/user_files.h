// Files the user names (recordings, logs) and the small state files the machine keeps. A FIFO
// or a device named by mistake must not hold the start (a FIFO waits for a writer, /dev/zero
// never ends), so such a file is opened without waiting and taken only when it is a regular
// file. A state file is replaced whole: written under a fresh name in its folder, then renamed.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace machine {

enum class FileUse { read, write, append };

// Why a named file was not opened, in words that follow its name: "is a folder, not a file",
// "is not a regular file", or ": there is no such file" and the like after "cannot read NAME".
struct FileRefusal {
    bool wrongKind = false;  // the file is there but is not a regular file
    std::string why;
    // "cannot read NAME: why" or "NAME why", as fits.
    std::string said(const std::string& name, FileUse use) const;
};

// An fd on the named regular file (close-on-exec, blocking once open), or -1 with refusal set.
// write makes the file when missing and empties it; append makes it and writes at its end; both
// take a character device too (/dev/null, a terminal), never a FIFO, a socket or a folder.
int openUserFile(const std::filesystem::path& file, FileUse use, FileRefusal& refusal);

// Replaces file with text: a fresh file made beside it (O_EXCL, owner only, never through a
// link), written, flushed to disk and renamed over it. Answers whether it all went through;
// nothing is left behind when it did not.
bool replaceFile(const std::filesystem::path& file, std::string_view text);

}  // namespace machine
