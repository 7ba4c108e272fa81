// Output files that are complete or absent: the bytes go to a temporary file
// beside the real name, which takes that name only when the writer commits
// it. An interrupted or failed write leaves at most the hidden temporary file
// of a process that was killed outright, never a file under the real name
// that claims more than it holds; a catchable signal that ends the process
// removes the temporary files (see OutputFileRemoveTracked). An existing
// device or pipe (/dev/null, /dev/full) cannot be replaced and is written
// directly. An existing file keeps its permissions, one that may not be
// written is refused, and a symbolic link keeps pointing where it did: the
// file it names is replaced, or created when it does not exist yet. The
// commit is a rename into the page cache; after OutputFileSync it is also
// on the disk, the folder's new entry included.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

struct OutputFile {
  int fd = -1;
  std::string path;      // the name the caller gave
  std::string target;    // the file the commit replaces: path, or the file its symbolic link names
  std::string tempPath;  // where the bytes go until the commit; empty when written directly
  int error = 0;         // errno of the first failure, 0 while every step succeeded
  bool synced = false;   // OutputFileSync succeeded: the commit syncs the folder too
};

bool OutputFileOpen(OutputFile* file, const std::string& path);            // create the temporary file (or open the device); false with error set
bool OutputFileWrite(OutputFile* file, const void* bytes, size_t count);   // append every byte; false with error set
bool OutputFileWriteAt(OutputFile* file, uint64_t offset, const void* bytes, size_t count);  // overwrite bytes at an offset (a header written last)
bool OutputFileSync(OutputFile* file);                                     // put what was written on the disk, for a commit that survives a crash
bool OutputFileCommit(OutputFile* file);                                   // close and give the file its name; false (and nothing left) on failure
void OutputFileDiscard(OutputFile* file);                                  // close and remove the temporary file
const std::string& OutputFileWritePath(const OutputFile* file);            // the path being written now: the temporary one, or the device
std::string OutputFileFolder(const std::string& path);                     // the folder a path lies in ("." for a bare name)
bool OutputFileTrack(const char* path);                                    // remove path should a signal end the process; false when too many are tracked
void OutputFileUntrack(const char* path);                                  // forget a tracked path (it was renamed or removed)
void OutputFileRemoveTracked();                                            // remove every tracked path; safe in a signal handler
