// Giving memory that the program's libraries freed back to the system.
#pragma once

namespace tallowick {

// Gives back to the system the memory that the allocator keeps, freed, in the
// pools of the program's threads, and from the first call on has it give
// every block of 16 MiB or more back as soon as it is freed. Left to itself
// the allocator keeps freed blocks up to the largest size freed so far in the
// pool of the thread that freed them: the pixels of the pictures one worker's
// drawing freed stay with that worker, and the next drawing, on another
// worker, takes new memory beside them, so a build's peak grows with its
// workers rather than with what they hold at once. For after work that freed
// large blocks (a drawing that held pictures); it walks every pool, so not
// after each small one, and a process that never calls it keeps the
// allocator's own ways, which serve many large raster pictures faster. Does
// nothing where the allocator is not the C library's own (an
// address-sanitized build's).
void give_freed_memory_back() noexcept;

}  // namespace tallowick
