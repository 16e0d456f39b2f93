// The console the tool runs in: Ctrl-C, and whether stderr is a terminal
// (the live meter is drawn only there).
#pragma once

namespace audiohost {

// Ctrl-C (and on Linux SIGTERM) sets a flag instead of ending the process,
// so a recording can close its file: SIGINT/SIGTERM handlers on Linux, the
// console control handler on Windows.
void installInterruptHandler();
[[nodiscard]] bool interruptRequested();

[[nodiscard]] bool stderrIsTerminal();

}  // namespace audiohost
