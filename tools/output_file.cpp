// Output files through a temporary name in the same folder, so that the
// final rename is atomic on every file system that holds both.
#include "tools/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

// ---- Constants ---------------------------------------------------------------------
constexpr mode_t CreateMode = 0666;      // narrowed by the umask, as for any new file
constexpr mode_t PermissionBits = 0777;  // what a replaced file passes on to its successor

// ---- State -------------------------------------------------------------------------
static std::atomic<uint32_t> TempCount;  // makes temporary names unique within the process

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
  }
  file->tempPath = TempPathMake(file->target);
  file->fd = open(file->tempPath.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, CreateMode);
  if (file->fd < 0) {
    file->tempPath.clear();
    return Fail(file, errno);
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
  return fsync(file->fd) == 0 || Fail(file, errno);
}

bool OutputFileCommit(OutputFile* file) {
  Close(file);
  if (file->error == 0 && !file->tempPath.empty() && rename(file->tempPath.c_str(), file->target.c_str()) != 0)
    Fail(file, errno);
  if (file->error != 0) {
    OutputFileDiscard(file);
    return false;
  }
  file->tempPath.clear();
  return true;
}

void OutputFileDiscard(OutputFile* file) {
  Close(file);
  if (!file->tempPath.empty()) unlink(file->tempPath.c_str());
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
