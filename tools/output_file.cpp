// Output files through a temporary name in the same folder, so that the
// final rename is atomic on every file system that holds both.
#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

// ---- Constants ---------------------------------------------------------------------
constexpr mode_t CreateMode = 0666;      // narrowed by the umask, as for any new file
constexpr mode_t PermissionBits = 0777;  // what a replaced file passes on to its successor
constexpr int LinkHopsMost = 40;         // links followed before giving up, as the kernel does
constexpr size_t TrackedMost = 64;       // temporary files at once: a few per writer thread
constexpr size_t TrackedPathBytes = PATH_MAX + 64;

// ---- Types -------------------------------------------------------------------------
// A tracked path: free, being filled or emptied, or ready for a handler to remove.
enum TrackState : int { TrackFree, TrackBusy, TrackReady };
struct TrackedPath {
  std::atomic<int> state;
  char path[TrackedPathBytes];
};

// ---- State -------------------------------------------------------------------------
static std::atomic<uint32_t> TempCount;  // makes temporary names unique within the process
static TrackedPath Tracked[TrackedMost];  // what a signal that ends the process removes
static std::mutex TrackedLock;           // writers take turns; a signal handler only reads ready slots

// ---- Static helpers ----------------------------------------------------------------
static bool Fail(OutputFile* file, int error) {
  if (file->error == 0) file->error = error;
  return false;
}

static void Close(OutputFile* file) {
  if (file->fd >= 0 && close(file->fd) != 0) Fail(file, errno);
  file->fd = -1;
}

// ".NAME.part-PID-N" beside NAME: hidden, and never taken for a finished file.
static std::string TempPathMake(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  char suffix[48];
  std::snprintf(suffix, sizeof suffix, ".part-%ld-%u", static_cast<long>(getpid()),
                static_cast<unsigned>(TempCount.fetch_add(1)));
  return folder + "." + name + suffix;
}

// The file a path names once its symbolic links are followed, also when the
// last link dangles (then the file it would name); false with errno set.
static bool LinkFollow(const std::string& path, std::string* target) {
  *target = path;
  for (int hop = 0; hop < LinkHopsMost; hop++) {
    struct stat status;
    if (lstat(target->c_str(), &status) != 0) return errno == ENOENT;
    if (!S_ISLNK(status.st_mode)) return true;
    char text[PATH_MAX];
    const ssize_t length = readlink(target->c_str(), text, sizeof text);
    if (length < 0) return false;
    if (static_cast<size_t>(length) >= sizeof text) {
      errno = ENAMETOOLONG;
      return false;
    }
    const std::string named(text, static_cast<size_t>(length));
    *target = named[0] == '/' ? named : OutputFileFolder(*target) + "/" + named;
  }
  errno = ELOOP;
  return false;
}

// ---- Operations --------------------------------------------------------------------
bool OutputFileOpen(OutputFile* file, const std::string& path) {
  *file = OutputFile{};
  file->path = path;
  file->target = path;
  struct stat status;
  if (path.empty()) return Fail(file, ENOENT);
  const bool exists = stat(path.c_str(), &status) == 0;
  if (!exists && errno != ENOENT) return Fail(file, errno);
  if (exists) {
    if (S_ISDIR(status.st_mode)) return Fail(file, EISDIR);
    if (!S_ISREG(status.st_mode)) {
      file->fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
      return file->fd >= 0 || Fail(file, errno);
    }
    if (access(path.c_str(), W_OK) != 0) return Fail(file, errno);
    if (char* resolved = realpath(path.c_str(), nullptr)) {
      file->target = resolved;
      std::free(resolved);
    }
  } else if (!LinkFollow(path, &file->target)) {
    // A dangling link: the new file takes the name the link points at.
    return Fail(file, errno);
  }
  file->tempPath = TempPathMake(file->target);
  // Tracked before it exists, so that no moment leaves it unremovable.
  if (!OutputFileTrack(file->tempPath.c_str())) {
    file->tempPath.clear();
    return Fail(file, EMFILE);
  }
  file->fd = open(file->tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreateMode);
  if (file->fd < 0) {
    Fail(file, errno);
    OutputFileUntrack(file->tempPath.c_str());
    file->tempPath.clear();
    return false;
  }
  if (exists && fchmod(file->fd, status.st_mode & PermissionBits) != 0) {
    Fail(file, errno);
    OutputFileDiscard(file);
    return false;
  }
  return true;
}

bool OutputFileWrite(OutputFile* file, const void* bytes, size_t count) {
  if (file->error != 0) return false;
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t written = write(file->fd, at, count);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(file, written < 0 ? errno : ENOSPC);
    at += written;
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputFileWriteAt(OutputFile* file, uint64_t offset, const void* bytes, size_t count) {
  if (file->error != 0) return false;
  const char* at = static_cast<const char*>(bytes);
  while (count > 0) {
    const ssize_t written = pwrite(file->fd, at, count, static_cast<off_t>(offset));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Fail(file, written < 0 ? errno : ENOSPC);
    at += written;
    offset += static_cast<uint64_t>(written);
    count -= static_cast<size_t>(written);
  }
  return true;
}

bool OutputFileSync(OutputFile* file) {
  if (file->error != 0) return false;
  if (file->tempPath.empty()) return true;  // a device or a pipe has no disk to reach
  if (fsync(file->fd) != 0) return Fail(file, errno);
  file->synced = true;
  return true;
}

// The folder's entries on the disk, after a rename into it.
static void FolderSync(OutputFile* file) {
  const int folder = open(OutputFileFolder(file->target).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    Fail(file, errno);
    return;
  }
  if (fsync(folder) != 0 && errno != EINVAL) Fail(file, errno);  // some file systems cannot sync a folder
  close(folder);
}

bool OutputFileCommit(OutputFile* file) {
  Close(file);
  if (file->error == 0 && !file->tempPath.empty()) {
    if (rename(file->tempPath.c_str(), file->target.c_str()) != 0) {
      Fail(file, errno);
    } else {
      OutputFileUntrack(file->tempPath.c_str());
      file->tempPath.clear();
      if (file->synced) FolderSync(file);
      return file->error == 0;
    }
  }
  if (file->error != 0) {
    OutputFileDiscard(file);
    return false;
  }
  return true;
}

void OutputFileDiscard(OutputFile* file) {
  Close(file);
  if (!file->tempPath.empty()) {
    unlink(file->tempPath.c_str());
    OutputFileUntrack(file->tempPath.c_str());
  }
  file->tempPath.clear();
}

const std::string& OutputFileWritePath(const OutputFile* file) {
  return file->tempPath.empty() ? file->path : file->tempPath;
}

std::string OutputFileFolder(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

bool OutputFileTrack(const char* path) {
  if (std::strlen(path) >= TrackedPathBytes) return false;
  std::lock_guard<std::mutex> hold(TrackedLock);
  for (TrackedPath& slot : Tracked) {
    int expected = TrackFree;
    if (!slot.state.compare_exchange_strong(expected, TrackBusy)) continue;
    std::strcpy(slot.path, path);
    slot.state.store(TrackReady);
    return true;
  }
  return false;
}

void OutputFileUntrack(const char* path) {
  std::lock_guard<std::mutex> hold(TrackedLock);
  for (TrackedPath& slot : Tracked) {
    int expected = TrackReady;
    if (slot.state.load() != TrackReady || std::strcmp(slot.path, path) != 0) continue;
    if (!slot.state.compare_exchange_strong(expected, TrackBusy)) continue;
    slot.state.store(TrackFree);
    return;
  }
}

void OutputFileRemoveTracked() {
  for (TrackedPath& slot : Tracked)
    if (slot.state.load() == TrackReady) unlink(slot.path);
}
