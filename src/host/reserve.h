#pragma once

namespace vespalun::host {

// Keeps some memory back, given up the first time an allocation fails: the failure can then
// still be thrown and reported, where the memory for throwing it would be lacking too. Called
// at the start of the process, and again once a failure was survived. False when no memory
// could be kept back.
bool keep_memory_reserve();

}  // namespace vespalun::host
