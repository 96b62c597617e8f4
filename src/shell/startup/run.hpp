// The program's start-up routine.
#pragma once

namespace tallyfin {

// Builds the application (migrations, plugins, command handler, context on
// the context thread) and runs it until its window closes. Start-up failures
// end the process with exit code 101.
void run();

}  // namespace tallyfin
