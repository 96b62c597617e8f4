#include "commands/invoke.hpp"

namespace tallyfin {

bool invoke_handler(CommandCall& /*call*/) { return false; }

}  // namespace tallyfin
