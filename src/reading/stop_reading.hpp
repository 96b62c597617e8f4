// The program's one stop flag for long reads. When the window closes, the
// shell sets it: a read in progress (an analysis, a row count) gives up at
// its next block of records instead of running to the end of its files, so
// the program can end at once. Readers check it once per block or chunk.
#pragma once

namespace tallyfin {

// Asks every read in progress, and every read to come, to stop (true), or
// lets reads run again (false).
void stop_reading(bool stop = true);

// Whether reads have been asked to stop. Cheap enough to call per block.
bool reading_stopped();

// The error text of a read that stopped for it.
inline constexpr const char* kReadingStoppedText = "the program is closing";

}  // namespace tallyfin
