/* The per-user cache of the carried shared objects. Loading them from memory at every start
   costs some tens of milliseconds (the engine alone is 31 MB), so the first start writes them to
   $XDG_CACHE_HOME/zelk/<hash>/ (else ~/.cache/zelk/<hash>/) and later starts load them from
   there. What lands in that folder is code this process runs, so:
   - every folder on the way belongs to the user; zelk/ and zelk/<hash>/ are made with mode 0700
     and refused when the group or others may write them (they could swap the files);
   - a file is written under a temporary name, synced and renamed into place, by one process at
     a time (the folder's lock): any other start sees either no file or the whole file;
   - a file is used only once it was checked in full against the size and SHA-256 recorded at
     build time (as it is written, or when it is found without a matching stamp); that check
     leaves a stamp of the file's inode, size and modification and change times, and later
     starts compare those with the file. Writing to a file, or replacing it, changes its change
     time, which only the superuser (changing the clock) can set back. */
#define _GNU_SOURCE
#include "launcher/cache.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

/* The one-shot SHA-256 functions: they need no provider, so nothing of OpenSSL's set-up runs
   before the runtime configures it. */
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/sha.h>

#include "launcher/carried.h"

#define STAMP_NAME ".verified"
#define STAMP_MAGIC UINT64_C(0x316d74736b6c657a) /* "zelkstm1" */
#define CHUNK (1 << 20)

struct file_stamp {
  uint64_t dev, ino, size;
  int64_t mtime_sec, mtime_nsec, ctime_sec, ctime_nsec;
};

struct stamp {
  uint64_t magic, count;
  struct file_stamp files[ZELK_MAX_CARRIED];
};

static struct file_stamp stamp_of(const struct stat* st) {
  struct file_stamp s;
  memset(&s, 0, sizeof s);
  s.dev = st->st_dev;
  s.ino = st->st_ino;
  s.size = (uint64_t)st->st_size;
  s.mtime_sec = st->st_mtim.tv_sec;
  s.mtime_nsec = st->st_mtim.tv_nsec;
  s.ctime_sec = st->st_ctim.tv_sec;
  s.ctime_nsec = st->st_ctim.tv_nsec;
  return s;
}

/* A regular file of the user's that nobody else may write. */
static int own_file(const struct stat* st) {
  return S_ISREG(st->st_mode) && st->st_uid == geteuid() &&
         (st->st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

/* The folder `name` under `parent` (made first when `create`), opened without following a
   link; -1 unless it is the user's and, when `strict`, only the user may write it. */
static int open_folder(int parent, const char* name, int create, int strict) {
  if (create && mkdirat(parent, name, 0700) != 0 && errno != EEXIST) return -1;
  int fd = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return -1;
  struct stat st;
  if (fstat(fd, &st) != 0 || st.st_uid != geteuid() ||
      (strict && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)) {
    close(fd);
    return -1;
  }
  return fd;
}

/* $XDG_CACHE_HOME when it is an absolute path, else $HOME/.cache; 0 when neither is known. */
static int cache_base(char* base, size_t size) {
  const char* xdg = getenv("XDG_CACHE_HOME");
  if (xdg != NULL && xdg[0] == '/') return (size_t)snprintf(base, size, "%s", xdg) < size;
  const char* home = getenv("HOME");
  if (home != NULL && home[0] == '/') return (size_t)snprintf(base, size, "%s/.cache", home) < size;
  return 0;
}

/* The hash folder, opened; -1 when it is missing (and not `create`) or may not be used. */
static int open_cache_folder(const char* base, int create) {
  if (create && mkdir(base, 0700) != 0 && errno != EEXIST) return -1;
  /* The base may be a link (a cache kept elsewhere); what it leads to is the user's all the
     same. */
  int base_fd = open(base, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (base_fd < 0) return -1;
  struct stat st;
  if (fstat(base_fd, &st) != 0 || st.st_uid != geteuid()) {
    close(base_fd);
    return -1;
  }
  int zelk_fd = open_folder(base_fd, "zelk", create, 1);
  close(base_fd);
  if (zelk_fd < 0) return -1;
  int fd = open_folder(zelk_fd, zelk_carried_folder, create, 1);
  close(zelk_fd);
  return fd;
}

static int read_stamp(int folder, struct stamp* stamp) {
  int fd = openat(folder, STAMP_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  ssize_t n = -1;
  if (fstat(fd, &st) == 0 && own_file(&st) && st.st_size == (off_t)sizeof *stamp) {
    n = read(fd, stamp, sizeof *stamp);
  }
  close(fd);
  return n == (ssize_t)sizeof *stamp && stamp->magic == STAMP_MAGIC &&
         stamp->count == zelk_carried_count;
}

/* The cheap check of every start: each file is as the stamp of its last full check saw it. */
static int cache_valid(int folder) {
  struct stamp stamp;
  if (!read_stamp(folder, &stamp)) return 0;
  for (uint32_t i = 0; i < zelk_carried_count; i++) {
    const struct zelk_carried_file* file = &zelk_carried_files[i];
    struct stat st;
    if (fstatat(folder, file->name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !own_file(&st) ||
        (uint64_t)st.st_size != file->size) {
      return 0;
    }
    struct file_stamp now = stamp_of(&st);
    if (memcmp(&now, &stamp.files[i], sizeof now) != 0) return 0;
  }
  return 1;
}

/* The full check: the file in the folder has the size and hash of the carried one. */
static int file_hash_matches(int folder, const struct zelk_carried_file* file) {
  int fd = openat(folder, file->name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  struct stat st;
  int matches = 0;
  unsigned char* buffer = malloc(CHUNK);
  if (buffer != NULL && fstat(fd, &st) == 0 && own_file(&st) &&
      (uint64_t)st.st_size == file->size) {
    SHA256_CTX sha;
    SHA256_Init(&sha);
    uint64_t total = 0;
    ssize_t n;
    while ((n = read(fd, buffer, CHUNK)) > 0 || (n < 0 && errno == EINTR)) {
      if (n < 0) continue;
      SHA256_Update(&sha, buffer, (size_t)n);
      total += (uint64_t)n;
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256_Final(digest, &sha);
    matches = n == 0 && total == file->size && memcmp(digest, file->sha256, sizeof digest) == 0;
  }
  free(buffer);
  close(fd);
  return matches;
}

static int write_all(int fd, const unsigned char* data, size_t size) {
  while (size > 0) {
    ssize_t n = write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    data += n;
    size -= (size_t)n;
  }
  return 1;
}

/* A file that does not match the hash it was built with: the executable itself is damaged,
   and loading it from memory would run the damage. */
static void damaged(const struct zelk_carried_file* file) {
  fprintf(stderr, "zelk: this executable is damaged: its copy of %s does not match its hash\n",
          file->name);
  exit(1);
}

/* Writes the carried file under a temporary name and renames it into place, hashing the
   bytes written on the way. */
static int extract(int folder, const struct zelk_carried_file* file) {
  char temporary[256];
  if ((size_t)snprintf(temporary, sizeof temporary, ".%s.%ld", file->name, (long)getpid()) >=
      sizeof temporary) {
    return 0;
  }
  unlinkat(folder, temporary, 0);
  int fd = openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0500);
  if (fd < 0) return 0;
  SHA256_CTX sha;
  SHA256_Init(&sha);
  int ok = 1;
  for (uint64_t offset = 0; ok && offset < file->size; offset += CHUNK) {
    size_t n = file->size - offset < CHUNK ? (size_t)(file->size - offset) : CHUNK;
    SHA256_Update(&sha, file->data + offset, n);
    ok = write_all(fd, file->data + offset, n);
  }
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256_Final(digest, &sha);
  if (memcmp(digest, file->sha256, sizeof digest) != 0) {
    close(fd);
    unlinkat(folder, temporary, 0);
    damaged(file);
  }
  /* On disk before it has its name: after a crash, the name never points at a file whose
     contents did not make it. */
  ok = ok && fsync(fd) == 0;
  /* Written pages stay in the page cache in large runs, and a later start that maps the file
     would then map whole runs around each page it touches: dropped now, the file is read back
     as a library file is, in the pieces that starts use. */
  if (ok) posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
  ok = close(fd) == 0 && ok;
  ok = ok && renameat(folder, temporary, folder, file->name) == 0;
  if (!ok) unlinkat(folder, temporary, 0);
  return ok;
}

static int write_stamp(int folder) {
  struct stamp stamp;
  memset(&stamp, 0, sizeof stamp);
  stamp.magic = STAMP_MAGIC;
  stamp.count = zelk_carried_count;
  for (uint32_t i = 0; i < zelk_carried_count; i++) {
    struct stat st;
    if (fstatat(folder, zelk_carried_files[i].name, &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
    stamp.files[i] = stamp_of(&st);
  }
  char temporary[64];
  snprintf(temporary, sizeof temporary, STAMP_NAME ".%ld", (long)getpid());
  unlinkat(folder, temporary, 0);
  int fd = openat(folder, temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  int ok = write_all(fd, (const unsigned char*)&stamp, sizeof stamp);
  ok = close(fd) == 0 && ok;
  ok = ok && renameat(folder, temporary, folder, STAMP_NAME) == 0;
  if (!ok) unlinkat(folder, temporary, 0);
  return ok;
}

/* Temporary files that a start which died while writing left behind. Only the lock's holder
   writes them, so while it is held, none is in use. */
static void remove_temporaries(int folder) {
  int fd = dup(folder);
  DIR* dir = fd >= 0 ? fdopendir(fd) : NULL;
  if (dir == NULL) {
    if (fd >= 0) close(fd);
    return;
  }
  struct dirent* entry;
  while ((entry = readdir(dir)) != NULL) {
    const char* name = entry->d_name;
    if (name[0] != '.' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0 ||
        strcmp(name, STAMP_NAME) == 0) {
      continue;
    }
    unlinkat(folder, name, 0);
  }
  closedir(dir);
}

/* The slow path, under the folder's lock: every file checked in full, written again where it
   does not match, and a new stamp. */
static int refresh(int folder) {
  int locked;
  while ((locked = flock(folder, LOCK_EX)) != 0 && errno == EINTR) {
  }
  /* Another start may have done it while this one waited. */
  if (cache_valid(folder)) return 1;
  if (locked == 0) remove_temporaries(folder);
  for (uint32_t i = 0; i < zelk_carried_count; i++) {
    const struct zelk_carried_file* file = &zelk_carried_files[i];
    if (!file_hash_matches(folder, file) && !extract(folder, file)) return 0;
  }
  /* Without a stamp the files are still sound; the next start checks them in full again. */
  write_stamp(folder);
  return 1;
}

int zelk_cache_prepare(char* folder, size_t size) {
  char base[4096];
  if (zelk_carried_count > ZELK_MAX_CARRIED || !cache_base(base, sizeof base)) return 0;
  if ((size_t)snprintf(folder, size, "%s/zelk/%s", base, zelk_carried_folder) >= size) return 0;
  int fd = open_cache_folder(base, 0);
  if (fd >= 0 && cache_valid(fd)) {
    close(fd);
    return 1;
  }
  if (fd < 0) fd = open_cache_folder(base, 1);
  if (fd < 0) return 0;
  int ready = refresh(fd);
  close(fd); /* and with it the lock */
  return ready;
}
