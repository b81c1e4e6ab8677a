// A passthrough file system that makes every metadata call slow, so that the
// whole-run benchmark can time mirrors onto a target whose calls each cost a
// round trip, as on a network share, without a network.
//
//   ramifexor_slow_fs --delay-us N BACKING MOUNTPOINT [FUSE OPTIONS]
//
// Every call is forwarded to the directory BACKING. Every call but those that
// move content (read, write, lseek) first sleeps N microseconds: looking a
// name up, examining, listing (each batch the kernel asks for), opening,
// creating, flushing on close, releasing, syncing, naming, removing, setting
// times, modes and extended attributes. Content passes without delay because
// a share moves it in large pieces at the speed of its link, which is not
// what the benchmark compares. Requests are served by as many threads as
// there are callers, so that calls made in parallel wait in parallel, as
// round trips do; that holds for looking up names in one directory too (see
// writev below).
//
// The inode numbers are the backing directory's (use_ino), so that identity
// checks by device and inode hold on the mount. Files unlinked while open are
// removed at once (hard_remove) instead of being renamed to hidden names that
// a mirror would take for orphans; a stat of such a file then fails, since
// the kernel asks for it by a name that is gone. flock is left to the kernel, which locks
// locally when the file system has no flock of its own: the mount has only
// this one client. The kernel's caches keep libfuse's defaults (names and
// attributes for 1 s, no negative entries), as a share's client caches
// attributes for a short while; "-o entry_timeout=0,attr_timeout=0" makes
// every call reach the file system.
#define FUSE_USE_VERSION 312

#include <dirent.h>
#include <fcntl.h>
#include <fuse.h>
#include <linux/fuse.h>
#include <stdio.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

// libfuse 3.14 takes a file system's wish for parallel directory calls
// (FUSE_CAP_PARALLEL_DIROPS, on by default) but leaves it out of its answer
// to the kernel, which then looks up names in one directory one at a time
// and makes a listing of a fresh directory as slow for eight threads as for
// one. A share's client looks them up at once. libfuse's answer to INIT
// passes here on its way to the kernel, and gets the flag back.
extern "C" ssize_t writev(int fd, const struct iovec* iov, int count) {
  static std::atomic<bool> answered{false};
  if (!answered.load() && count == 2 && iov[0].iov_len == sizeof(fuse_out_header) &&
      iov[1].iov_len >= sizeof(fuse_init_out)) {
    fuse_out_header header;
    fuse_init_out init;
    std::memcpy(&header, iov[0].iov_base, sizeof header);
    std::memcpy(&init, iov[1].iov_base, sizeof init);
    if (header.error == 0 && header.len == sizeof header + iov[1].iov_len &&
        init.major == FUSE_KERNEL_VERSION && !answered.exchange(true)) {
      init.flags |= FUSE_PARALLEL_DIROPS;
      std::vector<char> body(static_cast<const char*>(iov[1].iov_base),
                             static_cast<const char*>(iov[1].iov_base) + iov[1].iov_len);
      std::memcpy(body.data(), &init, sizeof init);
      const struct iovec parts[2] = {iov[0], {body.data(), body.size()}};
      return syscall(SYS_writev, fd, parts, 2);
    }
  }
  return syscall(SYS_writev, fd, iov, count);
}

namespace {

int root_fd = -1;          // the backing directory, opened before the mount
std::string root_path;     // the same, for the calls that take only paths
long delay_us = 0;

void Wait() {
  if (delay_us <= 0) return;
  struct timespec span = {delay_us / 1000000, (delay_us % 1000000) * 1000};
  while (nanosleep(&span, &span) != 0 && errno == EINTR) {
  }
}

// The path below the backing directory that the *at calls take.
const char* Relative(const char* path) {
  while (*path == '/') ++path;
  return *path != 0 ? path : ".";
}

std::string Full(const char* path) { return root_path + "/" + Relative(path); }

int Result(int rc) { return rc == -1 ? -errno : 0; }

int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Wait();
  if (fi != nullptr) return Result(fstat(static_cast<int>(fi->fh), st));
  return Result(fstatat(root_fd, Relative(path), st, AT_SYMLINK_NOFOLLOW));
}

int Access(const char* path, int mask) {
  Wait();
  return Result(faccessat(root_fd, Relative(path), mask, 0));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  Wait();
  ssize_t length = readlinkat(root_fd, Relative(path), buffer, size - 1);
  if (length == -1) return -errno;
  buffer[length] = 0;
  return 0;
}

int MakeNode(const char* path, mode_t mode, dev_t device) {
  Wait();
  return Result(mknodat(root_fd, Relative(path), mode, device));
}

int MakeDirectory(const char* path, mode_t mode) {
  Wait();
  return Result(mkdirat(root_fd, Relative(path), mode));
}

int Unlink(const char* path) {
  Wait();
  return Result(unlinkat(root_fd, Relative(path), 0));
}

int RemoveDirectory(const char* path) {
  Wait();
  return Result(unlinkat(root_fd, Relative(path), AT_REMOVEDIR));
}

int SymLink(const char* to, const char* path) {
  Wait();
  return Result(symlinkat(to, root_fd, Relative(path)));
}

int Rename(const char* from, const char* to, unsigned int flags) {
  Wait();
  return Result(renameat2(root_fd, Relative(from), root_fd, Relative(to), flags));
}

int Link(const char* from, const char* to) {
  Wait();
  return Result(linkat(root_fd, Relative(from), root_fd, Relative(to), 0));
}

int ChangeMode(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Wait();
  if (fi != nullptr) return Result(fchmod(static_cast<int>(fi->fh), mode));
  return Result(fchmodat(root_fd, Relative(path), mode, 0));
}

int ChangeOwner(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  Wait();
  if (fi != nullptr) return Result(fchown(static_cast<int>(fi->fh), uid, gid));
  return Result(fchownat(root_fd, Relative(path), uid, gid, AT_SYMLINK_NOFOLLOW));
}

int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  Wait();
  if (fi != nullptr) return Result(ftruncate(static_cast<int>(fi->fh), size));
  int fd = openat(root_fd, Relative(path), O_WRONLY | O_CLOEXEC);
  if (fd == -1) return -errno;
  int rc = Result(ftruncate(fd, size));
  close(fd);
  return rc;
}

int SetTimes(const char* path, const struct timespec times[2], struct fuse_file_info* fi) {
  Wait();
  if (fi != nullptr) return Result(futimens(static_cast<int>(fi->fh), times));
  return Result(utimensat(root_fd, Relative(path), times, AT_SYMLINK_NOFOLLOW));
}

int Open(const char* path, struct fuse_file_info* fi) {
  Wait();
  int fd = openat(root_fd, Relative(path), fi->flags | O_CLOEXEC);
  if (fd == -1) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Wait();
  int fd = openat(root_fd, Relative(path), fi->flags | O_CREAT | O_CLOEXEC, mode);
  if (fd == -1) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char*, char* buffer, size_t size, off_t offset, struct fuse_file_info* fi) {
  ssize_t got = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return got == -1 ? -errno : static_cast<int>(got);
}

int Write(const char*, const char* buffer, size_t size, off_t offset,
          struct fuse_file_info* fi) {
  ssize_t put = pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return put == -1 ? -errno : static_cast<int>(put);
}

off_t Seek(const char*, off_t offset, int whence, struct fuse_file_info* fi) {
  off_t at = lseek(static_cast<int>(fi->fh), offset, whence);
  return at == -1 ? -errno : at;
}

int StatFs(const char*, struct statvfs* st) {
  Wait();
  return Result(fstatvfs(root_fd, st));
}

// Every close() of a descriptor; the caller waits for it.
int Flush(const char*, struct fuse_file_info* fi) {
  Wait();
  // Closing a duplicate reports the errors a close of the file would.
  int fd = dup(static_cast<int>(fi->fh));
  if (fd == -1) return -errno;
  return Result(close(fd));
}

int Release(const char*, struct fuse_file_info* fi) {
  Wait();
  close(static_cast<int>(fi->fh));
  return 0;
}

int Sync(const char*, int data_only, struct fuse_file_info* fi) {
  Wait();
  int fd = static_cast<int>(fi->fh);
  return Result(data_only ? fdatasync(fd) : fsync(fd));
}

int Allocate(const char*, int mode, off_t offset, off_t length, struct fuse_file_info* fi) {
  Wait();
  return Result(fallocate(static_cast<int>(fi->fh), mode, offset, length));
}

int SetXattr(const char* path, const char* name, const char* value, size_t size, int flags) {
  Wait();
  return Result(lsetxattr(Full(path).c_str(), name, value, size, flags));
}

int GetXattr(const char* path, const char* name, char* value, size_t size) {
  Wait();
  ssize_t length = lgetxattr(Full(path).c_str(), name, value, size);
  return length == -1 ? -errno : static_cast<int>(length);
}

int ListXattr(const char* path, char* list, size_t size) {
  Wait();
  ssize_t length = llistxattr(Full(path).c_str(), list, size);
  return length == -1 ? -errno : static_cast<int>(length);
}

int RemoveXattr(const char* path, const char* name) {
  Wait();
  return Result(lremovexattr(Full(path).c_str(), name));
}

struct OpenDirectory {
  DIR* dir;
  struct dirent* pending;  // read but not yet taken by the kernel
  off_t offset;
};

OpenDirectory* DirectoryOf(struct fuse_file_info* fi) {
  return reinterpret_cast<OpenDirectory*>(static_cast<uintptr_t>(fi->fh));
}

int OpenDir(const char* path, struct fuse_file_info* fi) {
  Wait();
  int fd = openat(root_fd, Relative(path), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return -errno;
  DIR* dir = fdopendir(fd);
  if (dir == nullptr) {
    int error = errno;
    close(fd);
    return -error;
  }
  fi->fh = reinterpret_cast<uintptr_t>(new OpenDirectory{dir, nullptr, 0});
  return 0;
}

// Entries with offsets: the kernel asks in batches of a page, and each batch
// costs a call, as each batch of a large listing costs a round trip.
int ReadDir(const char*, void* buffer, fuse_fill_dir_t fill, off_t offset,
            struct fuse_file_info* fi, enum fuse_readdir_flags) {
  Wait();
  OpenDirectory* open = DirectoryOf(fi);
  if (offset != open->offset) {
    seekdir(open->dir, offset);
    open->pending = nullptr;
    open->offset = offset;
  }
  for (;;) {
    if (open->pending == nullptr) {
      errno = 0;
      open->pending = readdir(open->dir);
      if (open->pending == nullptr) return errno != 0 ? -errno : 0;
    }
    struct stat st = {};
    st.st_ino = open->pending->d_ino;
    st.st_mode = static_cast<mode_t>(DTTOIF(open->pending->d_type));
    off_t next = telldir(open->dir);
    if (fill(buffer, open->pending->d_name, &st, next, static_cast<fuse_fill_dir_flags>(0))) {
      return 0;
    }
    open->pending = nullptr;
    open->offset = next;
  }
}

int ReleaseDir(const char*, struct fuse_file_info* fi) {
  Wait();
  OpenDirectory* open = DirectoryOf(fi);
  closedir(open->dir);
  delete open;
  return 0;
}

int SyncDir(const char*, int, struct fuse_file_info* fi) {
  Wait();
  return Result(fsync(dirfd(DirectoryOf(fi)->dir)));
}

void* Init(struct fuse_conn_info*, struct fuse_config* config) {
  config->use_ino = 1;
  config->hard_remove = 1;
  // Calls on an open file get its descriptor, not a path that hard_remove
  // may have taken away.
  config->nullpath_ok = 1;
  return nullptr;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s --delay-us N BACKING MOUNTPOINT [FUSE OPTIONS]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5 || std::strcmp(argv[1], "--delay-us") != 0) return Usage(argv[0]);
  char* end = nullptr;
  delay_us = std::strtol(argv[2], &end, 10);
  if (*argv[2] == 0 || *end != 0 || delay_us < 0) return Usage(argv[0]);
  char* backing = realpath(argv[3], nullptr);
  if (backing == nullptr) {
    std::perror(argv[3]);
    return 1;
  }
  root_path = backing;
  std::free(backing);
  // Opened before the mount, so that BACKING may even be MOUNTPOINT.
  root_fd = open(root_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root_fd == -1) {
    std::perror(root_path.c_str());
    return 1;
  }
  umask(0);  // the modes asked for are the modes given

  struct fuse_operations operations = {};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.mknod = MakeNode;
  operations.mkdir = MakeDirectory;
  operations.unlink = Unlink;
  operations.rmdir = RemoveDirectory;
  operations.symlink = SymLink;
  operations.rename = Rename;
  operations.link = Link;
  operations.chmod = ChangeMode;
  operations.chown = ChangeOwner;
  operations.truncate = Truncate;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.flush = Flush;
  operations.release = Release;
  operations.fsync = Sync;
  operations.setxattr = SetXattr;
  operations.getxattr = GetXattr;
  operations.listxattr = ListXattr;
  operations.removexattr = RemoveXattr;
  operations.opendir = OpenDir;
  operations.readdir = ReadDir;
  operations.releasedir = ReleaseDir;
  operations.fsyncdir = SyncDir;
  operations.init = Init;
  operations.access = Access;
  operations.create = Create;
  operations.utimens = SetTimes;
  operations.fallocate = Allocate;
  operations.lseek = Seek;

  // The program's own name, MOUNTPOINT and what follows go to libfuse.
  std::vector<char*> args = {argv[0]};
#if FUSE_MAJOR_VERSION > 3 || FUSE_MINOR_VERSION >= 12
  // libfuse serves at most 10 calls at once unless told otherwise, which
  // caps every tool alike and measures the server, not the tools. It starts
  // a thread whenever every thread it has is busy, up to max_threads: with a
  // limit no caller reaches, it answers with as many threads as there are
  // calls waiting, as a share answers every client's round trips at once.
  // Idle threads stay (the same limit for them, which also keeps libfuse
  // 3.14 from warning about its own default of it), so that a burst of
  // calls does not pay for starting threads again. Each thread reads
  // requests from a device descriptor of its own (clone_fd), so that they
  // do not queue for one.
  static char more_threads[] = "-omax_threads=4096,max_idle_threads=4096,clone_fd";
  args.push_back(more_threads);
#endif
  for (int i = 4; i < argc; ++i) args.push_back(argv[i]);
  return fuse_main(static_cast<int>(args.size()), args.data(), &operations, nullptr);
}
