// Where the running program's file is.
#pragma once

#include <string>

namespace tallyfin::shell {

// The running program's path as it was when first asked (at start-up):
// an update may replace the file, and a restart must start the file that
// is installed under that path, not the replaced one.
const std::string& running_program_path();

}  // namespace tallyfin::shell
