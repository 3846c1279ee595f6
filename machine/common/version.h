// The version the programs print with --version.
#pragma once

namespace machine {

// The project's version, and in a git checkout what `git describe` said at build time:
// "1.0.0" or "1.0.0 (git 22d7abb-dirty)".
const char* versionText();

}  // namespace machine
