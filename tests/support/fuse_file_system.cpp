/*
 * Serves a flat file system held in memory through /dev/fuse, so that a test can make fsync or
 * flush fail, hold reads back or change a file once it has been read. The constructor mounts it
 * and starts a thread, which reads one request at a time and answers it under mutex_. The test's
 * own calls take the same mutex to arrange files or to copy what was recorded. Names map to node
 * ids and ids to nodes, and a node stays when its name goes, so a file already open keeps working
 * after an unlink or a rename.
 */
#include "support/fuse_file_system.h"

#include "support/program.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/fuse.h>
#include <poll.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace testing_support {

// A step that fails returns early, leaving mounted_ unset and no thread running; the destructor
// checks for both.
FuseFileSystem::FuseFileSystem(const std::string &mountpoint, int fsync_error, int flush_error,
                               const std::string &watched)
    : mountpoint_(mountpoint), fsync_error_(fsync_error), flush_error_(flush_error),
      watched_(watched) {
  if (::mkdir(mountpoint.c_str(), 0755) != 0)
    return;
  fd_ = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
  if (fd_ < 0)
    return;
  // The kernel wants these four options for a FUSE mount; rootmode is octal, 40000 being the file
  // type of a directory.
  std::string options = "fd=" + std::to_string(fd_) + ",rootmode=40000,user_id=" +
                        std::to_string(::geteuid()) + ",group_id=" + std::to_string(::getegid());
  if (::mount("vizi-test", mountpoint.c_str(), "fuse", MS_NOSUID | MS_NODEV, options.c_str()) !=
      0) {
    ::close(fd_);
    // Keeps the destructor from closing the same descriptor a second time.
    fd_ = -1;
    return;
  }
  mounted_ = true;
  // Only after the mount: until then the descriptor belongs to no file system, and a failing read
  // would end serve() at once.
  server_ = std::thread([this] { serve(); });
}

// The order matters. Held reads are answered first, while the thread can still serve, so no reader
// stays blocked; the lazy unmount does not wait for open files; the descriptor is closed only
// after the join, because the thread polls and reads it.
FuseFileSystem::~FuseFileSystem() {
  release_reads();
  if (mounted_)
    ::umount2(mountpoint_.c_str(), MNT_DETACH);
  stop_ = true;
  if (server_.joinable())
    server_.join();
  if (fd_ >= 0)
    ::close(fd_);
  ::rmdir(mountpoint_.c_str());
}

// The reported size may differ from the length of the content, as with a file that claims 0 bytes
// yet has some. Adding a name again points it at a new node and leaves the old one to whoever has
// it open.
void FuseFileSystem::add_file(const std::string &name, const std::string &content,
                              uint64_t reported_size, uint64_t mtime, uint32_t mtimensec) {
  std::lock_guard<std::mutex> lock(mutex_);
  Node node;
  node.mode = S_IFREG | 0644;
  node.uid = ::geteuid();
  node.gid = ::getegid();
  node.size = reported_size;
  node.content = content;
  node.direct = true;
  node.atime = node.mtime = mtime;
  node.atimensec = node.mtimensec = mtimensec;
  nodes_[next_id_] = node;
  names_[name] = next_id_++;
}

void FuseFileSystem::fail_directory_flush(int error) {
  std::lock_guard<std::mutex> lock(mutex_);
  fsyncdir_error_ = error;
}

// The change belongs to the node, not the name, and happens once. A name not added before makes
// at() throw.
void FuseFileSystem::after_last_read(const std::string &name, AfterLastRead change) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.at(names_.at(name)).after = change;
}

void FuseFileSystem::hold_reads(const std::string &name, uint64_t from_offset) {
  std::lock_guard<std::mutex> lock(mutex_);
  nodes_.at(names_.at(name)).hold_from = from_offset;
}

// Counts the reads now waiting for a reply, those of one process or, with pid 0, of all.
size_t FuseFileSystem::held_reads(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<size_t>(std::count_if(held_.begin(), held_.end(), [pid](const HeldRead &r) {
    return pid == 0 || r.pid == pid;
  }));
}

void FuseFileSystem::release_reads(pid_t pid) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Remembered for good, so later reads by this process are not held either, while other processes
  // still wait.
  unheld_.insert(pid);
  std::vector<HeldRead> still;
  for (const HeldRead &r : held_) {
    if (r.pid == pid)
      reply_read(r.unique, r.node, r.offset, r.size);
    else
      still.push_back(r);
  }
  held_ = still;
}

void FuseFileSystem::release_reads() {
  std::lock_guard<std::mutex> lock(mutex_);
  // Lifting the holds and answering the waiting reads happen under one lock, so no read can be
  // held in between and then forgotten.
  for (auto &node : nodes_)
    node.second.hold_from = UINT64_MAX;
  for (const HeldRead &r : held_)
    reply_read(r.unique, r.node, r.offset, r.size);
  held_.clear();
}

FuseFileSystem::Seen FuseFileSystem::seen() {
  std::lock_guard<std::mutex> lock(mutex_);
  // The names go into the copy alone; added to seen_ itself, they would pile up from call to call.
  Seen now = seen_;
  for (const auto &name : names_)
    now.names.push_back(name.first);
  return now;
}

std::string FuseFileSystem::content(const std::string &name) {
  std::lock_guard<std::mutex> lock(mutex_);
  auto found = names_.find(name);
  // An unknown name and an empty file both give an empty string.
  return found == names_.end() ? "" : nodes_[found->second].content;
}

void FuseFileSystem::serve() {
  // The shift binds first: 1048576 + 4096 bytes. The kernel refuses a read into a buffer too small
  // for the largest write agreed on in FUSE_INIT, here 128 KiB plus headers.
  std::vector<char> buffer(1 << 20 | 4096);
  while (!stop_) {
    struct pollfd p = {fd_, POLLIN, 0};
    // The timeout lets the loop notice stop_ within about 50 ms when no request arrives.
    int ready = ::poll(&p, 1, 50);
    if (ready <= 0)
      continue;
    ssize_t got = ::read(fd_, buffer.data(), buffer.size());
    // ENOENT means the request was aborted before it could be read, so the next one is awaited.
    // Other errors, such as ENODEV after the unmount, end the thread below.
    if (got < 0 && (errno == EINTR || errno == EAGAIN || errno == ENOENT))
      continue;
    // The cast keeps the comparison signed; otherwise a result of -1 would count as a huge length
    // and pass.
    if (got < static_cast<ssize_t>(sizeof(fuse_in_header)))
      return;
    handle(*reinterpret_cast<const fuse_in_header *>(buffer.data()),
           buffer.data() + sizeof(fuse_in_header));
  }
}

// Takes a positive errno value, or 0, and negates it as the protocol asks. Header and data go in
// one writev, since the kernel takes each write as a whole reply and checks its length against
// len; an error carries no data.
void FuseFileSystem::reply(uint64_t unique, int error, const void *data, size_t size) {
  fuse_out_header out = {};
  out.len = static_cast<uint32_t>(sizeof out + (error ? 0 : size));
  out.error = -error;
  out.unique = unique;
  struct iovec parts[2] = {{&out, sizeof out}, {const_cast<void *>(data), size}};
  // A reply that cannot be delivered (the request was aborted) is dropped.
  [[maybe_unused]] ssize_t sent = ::writev(fd_, parts, error || !size ? 1 : 2);
}

void FuseFileSystem::fill_attr(uint64_t id, fuse_attr &a) const {
  a = {};
  a.ino = id;
  a.nlink = 1;
  a.blksize = 4096;
  // The root has no entry in nodes_, so its attributes are made up here.
  if (id == FUSE_ROOT_ID) {
    a.mode = S_IFDIR | 0777;
    a.nlink = 2;
    return;
  }
  const Node &n = nodes_.at(id);
  a.mode = n.mode;
  a.uid = n.uid;
  a.gid = n.gid;
  a.size = n.size;
  // Counted in units of 512 bytes, rounded up: a size of 1000 gives 2.
  a.blocks = (n.size + 511) / 512;
  a.atime = n.atime;
  a.mtime = n.mtime;
  a.atimensec = n.atimensec;
  a.mtimensec = n.mtimensec;
  a.ctime = n.ctime;
}

void FuseFileSystem::reply_entry(uint64_t unique, uint64_t id, const void *extra,
                                 size_t extra_size) {
  // A look-up sends the entry alone, a create also the open part right behind it. The validity
  // times stay 0, so the kernel asks again instead of trusting cached names and attributes, and
  // changes made in here are noticed.
  struct {
    fuse_entry_out entry;
    fuse_open_out open;
  } out = {};
  out.entry.nodeid = id;
  fill_attr(id, out.entry.attr);
  if (extra)
    std::memcpy(&out.open, extra, extra_size);
  reply(unique, 0, &out, sizeof out.entry + extra_size);
}

void FuseFileSystem::reply_attr(uint64_t unique, uint64_t id) {
  fuse_attr_out out = {};
  fill_attr(id, out.attr);
  reply(unique, 0, &out, sizeof out);
}

void FuseFileSystem::reply_read(uint64_t unique, uint64_t node, uint64_t offset, uint32_t size) {
  const std::string &content = nodes_[node].content;
  // Both ends are clamped: with 10 bytes of content, a read of 4 at offset 8 gives 2 bytes, and
  // one at 10 or beyond gives none, which the reader takes as the end of the file. That empty
  // reply is what sets off the change below. The caller holds mutex_ throughout, so the reader's
  // next request already meets the changed file.
  size_t from = std::min<size_t>(offset, content.size());
  size_t count = std::min<size_t>(size, content.size() - from);
  reply(unique, 0, content.data() + from, count);
  if (count == 0)
    change_after_last_read(node);
}

// The input replaced under its name (as an editor saves), grown, or rewritten
// in place, once the program has read all there was.
void FuseFileSystem::change_after_last_read(uint64_t id) {
  Node &n = nodes_[id];
  AfterLastRead change = n.after;
  n.after = AfterLastRead::nothing;
  if (change == AfterLastRead::appended) {
    n.content += "appended after the last read\n";
    n.size = n.content.size();
    // A whole second, so that the change shows however coarsely times are compared.
    n.mtime += 1;
  } else if (change == AfterLastRead::rewritten_in_place && !n.content.empty()) {
    // Size and mtime stay as they were; only ctime tells of this change.
    n.content[0] ^= 0x20;
    n.ctime += 1;
  } else if (change == AfterLastRead::renamed_over) {
    for (auto &name : names_)
      if (name.second == id) {
        // The copy keeps mode, owner and times. The name moves to the new id, while a descriptor
        // open on the old id still sees the old content.
        Node replacement = n;
        replacement.content = "saved over it\n";
        replacement.size = replacement.content.size();
        replacement.after = AfterLastRead::nothing;
        nodes_[next_id_] = replacement;
        name.second = next_id_++;
        break;
      }
  }
}

// Runs on the server thread with mutex_ held to the end. Opcodes are recorded before they are
// answered, failed requests included.
void FuseFileSystem::handle(const fuse_in_header &in, const char *arg) {
  std::lock_guard<std::mutex> lock(mutex_);
  seen_.opcodes.push_back(in.opcode);
  switch (in.opcode) {
  case FUSE_INIT: {
    const auto *init = reinterpret_cast<const fuse_init_in *>(arg);
    fuse_init_out out = {};
    out.major = FUSE_KERNEL_VERSION;
    out.minor = std::min<uint32_t>(init->minor, FUSE_KERNEL_MINOR_VERSION);
    out.max_readahead = init->max_readahead;
    out.max_background = 16;
    out.congestion_threshold = 12;
    out.max_write = 128 * 1024;
    out.time_gran = 1;
    // Kernels that speak a minor version below 23 expect the shorter, older form of this reply.
    reply(in.unique, 0, &out, out.minor < 23 ? FUSE_COMPAT_22_INIT_OUT_SIZE : sizeof out);
    return;
  }
  case FUSE_LOOKUP: {
    auto found = names_.find(arg);
    if (in.nodeid != FUSE_ROOT_ID || found == names_.end())
      return reply(in.unique, ENOENT);
    return reply_entry(in.unique, found->second);
  }
  case FUSE_CREATE: {
    const auto *create = reinterpret_cast<const fuse_create_in *>(arg);
    std::string name = arg + sizeof(fuse_create_in);
    if (names_.count(name))
      return reply(in.unique, EEXIST);
    uint64_t id = next_id_++;
    Node node;
    // A mode of 0666 under a umask of 022 becomes 0644.
    node.mode = S_IFREG | (create->mode & ~create->umask & 07777);
    node.uid = in.uid;
    node.gid = in.gid;
    nodes_[id] = node;
    names_[name] = id;
    fuse_open_out open = {};
    open.fh = id;
    return reply_entry(in.unique, id, &open, sizeof open);
  }
  case FUSE_OPEN: {
    if (!nodes_.count(in.nodeid))
      return reply(in.unique, ENOENT);
    fuse_open_out open = {};
    open.fh = in.nodeid;
    // Direct reads bypass the page cache and the reported size, so they reach FUSE_READ even past
    // that size. Files made by FUSE_CREATE do not get this.
    if (nodes_[in.nodeid].direct)
      open.open_flags = FOPEN_DIRECT_IO;
    return reply(in.unique, 0, &open, sizeof open);
  }
  case FUSE_OPENDIR: {
    fuse_open_out open = {};
    return reply(in.unique, 0, &open, sizeof open);
  }
  case FUSE_READ: {
    const auto *read = reinterpret_cast<const fuse_read_in *>(arg);
    if (!nodes_.count(in.nodeid))
      return reply(in.unique, EBADF);
    // No reply is sent yet: the reader stays blocked while this thread goes on serving others,
    // until one of the release_reads() answers it by its unique number.
    if (read->offset >= nodes_[in.nodeid].hold_from && !unheld_.count(static_cast<pid_t>(in.pid))) {
      held_.push_back({static_cast<pid_t>(in.pid), in.unique, in.nodeid, read->offset, read->size});
      return;
    }
    return reply_read(in.unique, in.nodeid, read->offset, read->size);
  }
  case FUSE_UNLINK: {
    auto found = names_.find(arg);
    if (in.nodeid != FUSE_ROOT_ID || found == names_.end())
      return reply(in.unique, ENOENT);
    seen_.unlinked.push_back(arg);
    // Only the name goes; the node stays for descriptors still open on it.
    names_.erase(found);
    return reply(in.unique, 0);
  }
  case FUSE_RENAME:
  case FUSE_RENAME2: {
    uint32_t flags = 0;
    const char *names = arg + sizeof(fuse_rename_in);
    if (in.opcode == FUSE_RENAME2) {
      flags = reinterpret_cast<const fuse_rename2_in *>(arg)->flags;
      names = arg + sizeof(fuse_rename2_in);
    }
    // Both names follow the struct, each closed by a null byte: in "a\0b\0" the second starts 2
    // bytes after the first.
    std::string from = names, to = names + std::strlen(names) + 1;
    auto found = names_.find(from);
    if (found == names_.end())
      return reply(in.unique, ENOENT);
    if (flags & ~static_cast<uint32_t>(RENAME_NOREPLACE))
      return reply(in.unique, EINVAL);
    if ((flags & RENAME_NOREPLACE) && names_.count(to))
      return reply(in.unique, EEXIST);
    uint64_t id = found->second;
    names_.erase(found);
    // An existing target is replaced here by pointing its name at the moved node.
    names_[to] = id;
    seen_.renamed.push_back(from + " -> " + to);
    return reply(in.unique, 0);
  }
  case FUSE_GETATTR:
    if (in.nodeid != FUSE_ROOT_ID && !nodes_.count(in.nodeid))
      return reply(in.unique, ENOENT);
    return reply_attr(in.unique, in.nodeid);
  case FUSE_SETATTR: {
    const auto *set = reinterpret_cast<const fuse_setattr_in *>(arg);
    if (!nodes_.count(in.nodeid))
      return reply(in.unique, EPERM);
    Node &n = nodes_[in.nodeid];
    if (set->valid & FATTR_MODE)
      n.mode = (n.mode & S_IFMT) | (set->mode & 07777);
    if (set->valid & FATTR_UID)
      n.uid = set->uid;
    if (set->valid & FATTR_GID)
      n.gid = set->gid;
    // Content and reported size are brought together here; growth is filled with zero bytes.
    if (set->valid & FATTR_SIZE) {
      n.size = set->size;
      n.content.resize(set->size);
    }
    if (set->valid & FATTR_ATIME) {
      n.atime = set->atime;
      n.atimensec = set->atimensec;
    }
    if (set->valid & FATTR_MTIME) {
      n.mtime = set->mtime;
      n.mtimensec = set->mtimensec;
    }
    remember(n);
    return reply_attr(in.unique, in.nodeid);
  }
  case FUSE_WRITE: {
    const auto *write = reinterpret_cast<const fuse_write_in *>(arg);
    if (!nodes_.count(in.nodeid))
      return reply(in.unique, EBADF);
    Node &n = nodes_[in.nodeid];
    const char *data = arg + sizeof(fuse_write_in);
    // A write past the end leaves zeros in the gap: 2 bytes at offset 6 of a 4-byte file make it 8
    // long, with bytes 4 and 5 zero.
    if (n.content.size() < write->offset + write->size)
      n.content.resize(write->offset + write->size);
    std::memcpy(&n.content[write->offset], data, write->size);
    n.size = std::max<uint64_t>(n.size, write->offset + write->size);
    remember(n);
    fuse_write_out out = {};
    out.size = write->size;
    return reply(in.unique, 0, &out, sizeof out);
  }
  case FUSE_FSYNC:
    // The watched path must lie outside: a look-up in here would wait for
    // this very thread.
    seen_.watched_at_fsync = !watched_.empty() && exists(watched_);
    // Only the latest fsync counts. The names it found show whether a rename had already happened
    // by then.
    seen_.names_at_fsync.clear();
    for (const auto &name : names_)
      seen_.names_at_fsync.push_back(name.first);
    return reply(in.unique, fsync_error_);
  // Sent when a descriptor is closed, so this error comes back from close().
  case FUSE_FLUSH:
    return reply(in.unique, flush_error_);
  case FUSE_FSYNCDIR:
    return reply(in.unique, fsyncdir_error_);
  case FUSE_RELEASE:
  case FUSE_RELEASEDIR:
    return reply(in.unique, 0);
  // The kernel expects no answer to the forget requests. Nodes are kept all the same, and an
  // interrupted read that is being held stays held.
  case FUSE_FORGET:
  case FUSE_BATCH_FORGET:
  case FUSE_INTERRUPT:
    return;
  default:
    return reply(in.unique, ENOSYS);
  }
}

// Overwritten by each write or attribute change, whatever the file, so it describes the one
// changed last.
void FuseFileSystem::remember(const Node &n) {
  seen_.size = n.size;
  seen_.mode = n.mode;
  seen_.mtime = n.mtime;
  seen_.mtimensec = n.mtimensec;
}

} // namespace testing_support
