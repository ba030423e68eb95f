#pragma once
// How malloc holds the memory a long-running program frees.

namespace platform {

// For a program whose largest blocks are long texts made and freed on
// several threads; called first in main, before any thread starts. Two
// arenas: each thread's own arena keeps its free end resident, where
// malloc_trim never reaches. Thresholds fixed at malloc's starting values:
// left to adapt, malloc raises both to the largest block freed, so a long
// answer's text, copied at each change, then comes from the arenas instead
// of a mapping of its own and up to twice that stays at each arena's end.
// Fixed, such a text goes back to the system once freed, and so does the
// free end of an arena.
void keepFreedMemoryReturnable();

}  // namespace platform
