// Which of the three client programs this process is: the app, the keyboard or the share target.
// Behaviour that belongs to one program asks for the role here rather than guessing from paths.
#pragma once

namespace tavrin {

enum class ProcessRole { app, keyboard, share };

namespace CurrentProcess {

// The role a program declared with setRole; until then the one its bundle identifier names
// (".keyboard" or ".share" at the end), else the app.
ProcessRole role();
void setRole(ProcessRole role);

} // namespace CurrentProcess
} // namespace tavrin
