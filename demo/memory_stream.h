// Memory streams: the five file callbacks through which the module player
// reads the embedded tune. Every stream serves TuneModule, whatever its name.
#pragma once
#include <cstdint>

void* MemoryStreamOpen(const char* name);                        // a new stream over the tune at position 0; null only when out of memory
int32_t MemoryStreamClose(void* handle);                         // release the stream; 0
int32_t MemoryStreamRead(void* buffer, int32_t count, void* handle);  // copy up to count bytes; the number copied
int32_t MemoryStreamSeek(void* handle, int32_t offset, int32_t mode); // mode 0 absolute, 1 relative, others ignored; clamped to 0 ... size; 0
int32_t MemoryStreamTell(void* handle);                          // current position in bytes
