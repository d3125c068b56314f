// The program's own places outside the shared container: its private data and its per-process temporary folder.
#pragma once

#include <QString>

namespace tavrin::AppDirectories {

// The program's private data directory, the phone's Application Support of the user domain:
// <container>/Private/<program identifier>/ApplicationSupport, created 0700. Throws FileError.
QString applicationSupport();

// This process's own temporary folder, 0700: $XDG_RUNTIME_DIR/tavrin/<pid>, or, without a runtime
// directory, <temp>/tavrin-<uid>/<pid>. A folder that is not a real directory owned by this user is
// refused, so nobody else can plant or read one there. When it makes the folder, the folders of
// processes that have ended are removed. Throws FileError.
QString temporary();

} // namespace tavrin::AppDirectories
