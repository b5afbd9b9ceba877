#include "cli/files/DecoderProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <deque>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/Interrupts.h"
#include "cli/base/Stages.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/files/Header.h"
#include "cli/files/HeaderTransfer.h"
#include "cli/files/ImageLibrary.h"
#include "cli/files/InputFile.h"
#include "cli/files/PixelMaps.h"

namespace duskara::cli {
namespace {

// What goes over a decoder's channel, each one packet.
enum Kind : std::uint32_t {
  kPid = 1,  // decoder parent: the decoder's process id in a, its pidfd passed
  kEnd,      // decoder parent: the decoder's wait status in a; a = -1, b = errno: none
  kHeader,   // decoder: x bytes of header at the window's start; a slots, b rows a band
  kBand,     // decoder: rows [a, b) of the image in slot c
  kDone,     // decoder: all it was asked for is sent
  kFailed,   // decoder: the text after the message is the file's failure
  kAck,      // tool: slot a may be written again
  kChunk,    // decoder: bytes at offset x of what the next kHeader or kBand (c = -1) holds
  kLibrary,  // decoder: the file needs the image library, which it has not got
};

struct Message {
  std::uint32_t kind = 0;
  std::int32_t a = 0;
  std::int32_t b = 0;
  std::int32_t c = 0;
  std::uint64_t x = 0;
};

struct Request {
  std::uint32_t pixels = 0;  // 0: the header alone
  std::int32_t depth = 0;    // 0: the file's own
  std::uint64_t memory = 0;
  std::uint32_t library = 0;  // 1: the decoder parent loads the image library first
};

constexpr std::size_t kMaxText = 4096;
// Where the shared window cannot grow (a file size limit holds memory
// files too), the bytes come through the channel in chunks.
constexpr std::size_t kMaxChunk = std::size_t{64} << 10;
constexpr std::size_t kAlign = 4096;
constexpr int kRequestFds = 4;  // the input, the channel, the window, the report

std::size_t AlignUp(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

std::mutex settingsMutex;
DecoderSettings settings;

int control = -1;  // to the decoder parent; -1 when none was started
std::mutex controlMutex;

bool Send(int socket, const void* data, std::size_t size, const int* fds = nullptr, int count = 0) {
  iovec part{const_cast<void*>(data), size};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int) * kRequestFds)]{};
  if (count > 0) {
    header.msg_control = room;
    header.msg_controllen = CMSG_SPACE(sizeof(int) * static_cast<std::size_t>(count));
    cmsghdr* c = CMSG_FIRSTHDR(&header);
    c->cmsg_level = SOL_SOCKET;
    c->cmsg_type = SCM_RIGHTS;
    c->cmsg_len = CMSG_LEN(sizeof(int) * static_cast<std::size_t>(count));
    std::memcpy(CMSG_DATA(c), fds, sizeof(int) * static_cast<std::size_t>(count));
  }
  for (;;) {
    const ssize_t sent = sendmsg(socket, &header, MSG_NOSIGNAL);
    if (sent >= 0) return static_cast<std::size_t>(sent) == size;
    if (errno != EINTR) return false;
  }
}

bool Send(int socket, const Message& message, const std::string& text = {}) {
  std::vector<char> packet(sizeof message + std::min(text.size(), kMaxText));
  std::memcpy(packet.data(), &message, sizeof message);
  std::memcpy(packet.data() + sizeof message, text.data(), packet.size() - sizeof message);
  return Send(socket, packet.data(), packet.size());
}

// One packet into `buffer`; its size, 0 at the end, -1 on an error. Takes
// up to `count` descriptors into `fds` (the others are closed).
ssize_t Receive(int socket, void* buffer, std::size_t size, int* fds = nullptr, int count = 0,
                int* received = nullptr) {
  iovec part{buffer, size};
  msghdr header{};
  header.msg_iov = &part;
  header.msg_iovlen = 1;
  alignas(cmsghdr) char room[CMSG_SPACE(sizeof(int) * 8)]{};
  header.msg_control = room;
  header.msg_controllen = sizeof room;
  ssize_t got = 0;
  do {
    got = recvmsg(socket, &header, MSG_CMSG_CLOEXEC);
  } while (got < 0 && errno == EINTR);
  int taken = 0;
  for (cmsghdr* c = CMSG_FIRSTHDR(&header); c != nullptr; c = CMSG_NXTHDR(&header, c)) {
    if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_RIGHTS) continue;
    const std::size_t n = (c->cmsg_len - CMSG_LEN(0)) / sizeof(int);
    for (std::size_t i = 0; i < n; ++i) {
      int fd = -1;
      std::memcpy(&fd, CMSG_DATA(c) + i * sizeof(int), sizeof fd);
      if (taken < count)
        fds[taken++] = fd;
      else
        close(fd);
    }
  }
  if (received) *received = taken;
  return got;
}

// ---- The decoder, in its own process.

[[noreturn]] void Quit() { _exit(0); }

// Bands into the shared window, one or two slots of a band, each written
// again only once the tool has taken it.
class WindowSink : public BandSink {
 public:
  WindowSink(std::string path, int channel, int window)
      : path_(std::move(path)), channel_(channel), window_(window) {}

  void Start(const InputHeader& input, Depth, std::int32_t bandRows,
             std::size_t bandBytes) override {
    slots_ = bandRows >= input.header.height ? 1 : 2;
    slotBytes_ = AlignUp(bandBytes);
    SendHeader(input, bandRows, slots_ * slotBytes_);
  }

  std::byte* Room() override {
    if (inline_) return staging_.data();
    const int slot = static_cast<int>(bands_ % static_cast<std::size_t>(slots_));
    if (bands_ >= static_cast<std::size_t>(slots_)) WaitFor(slot);
    return map_ + headerBytes_ + static_cast<std::size_t>(slot) * slotBytes_;
  }

  void Filled(std::int32_t first, std::int32_t end) override {
    if (inline_) {
      SendChunks(staging_.data(), staging_.size());
      if (!Send(channel_, Message{kBand, first, end, -1, 0})) Quit();
      return;
    }
    Message band{kBand, first, end, static_cast<std::int32_t>(bands_ % slots_), 0};
    if (!Send(channel_, band)) Quit();
    ++bands_;
  }

  void SendHeader(const InputHeader& input, std::int32_t bandRows, std::size_t after) {
    const std::vector<std::byte> bytes = HeaderBytes(input);
    headerBytes_ = AlignUp(bytes.size());
    const std::size_t size = headerBytes_ + after;
    struct stat info {};
    if (fstat(window_, &info) != 0 || (static_cast<std::size_t>(info.st_size) < size &&
                                       ftruncate(window_, static_cast<off_t>(size)) != 0)) {
      inline_ = true;
      staging_.resize(slotBytes_);
      SendChunks(bytes.data(), bytes.size());
      if (!Send(channel_, Message{kHeader, slots_, bandRows, 1, bytes.size()})) Quit();
      return;
    }
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, window_, 0);
    if (map == MAP_FAILED)
      throw Failure("cannot read " + path_ + ": its image needs " + std::to_string(size >> 20) +
                    " MB, more than a reader may take (--max-memory)");
    map_ = static_cast<std::byte*>(map);
    std::memcpy(map_, bytes.data(), bytes.size());
    const Message header{kHeader, slots_, bandRows, 0, bytes.size()};
    if (!Send(channel_, header)) Quit();
    // The slots' pages made at once rather than a fault at a time, while
    // the tool makes its frame.
    if (after > 0) madvise(map_ + headerBytes_, after, MADV_POPULATE_WRITE);
  }

 private:
  void SendChunks(const std::byte* bytes, std::size_t size) {
    for (std::size_t at = 0; at < size; at += kMaxChunk) {
      const std::size_t n = std::min(kMaxChunk, size - at);
      std::vector<std::byte> packet(sizeof(Message) + n);
      const Message chunk{kChunk, 0, 0, 0, at};
      std::memcpy(packet.data(), &chunk, sizeof chunk);
      std::memcpy(packet.data() + sizeof chunk, bytes + at, n);
      if (!Send(channel_, packet.data(), packet.size())) Quit();
    }
  }

  void WaitFor(int slot) {
    for (;;) {
      Message ack;
      if (Receive(channel_, &ack, sizeof ack) != static_cast<ssize_t>(sizeof ack)) Quit();
      if (ack.kind == kAck && ack.a == slot) return;
    }
  }

  std::string path_;
  int channel_;
  int window_;
  std::byte* map_ = nullptr;
  std::size_t headerBytes_ = 0;
  std::size_t slotBytes_ = 0;
  int slots_ = 1;
  std::size_t bands_ = 0;
  bool inline_ = false;
  std::vector<std::byte> staging_;
};

// Decodes the request's file; the process is behind the filter already,
// its address space was `size` bytes at the start.
[[noreturn]] void Decode(const Request& request, const std::string& path, int input, int channel,
                         int window, int report, std::uint64_t size, bool sandboxed) {
  // What the reader and its libraries print, for the tool to show the last
  // line of: stderr, and the library output QuietLibraries sends it to.
  dup2(report, STDERR_FILENO);
  if (LibraryOutput() >= 0) dup2(report, LibraryOutput());
  const auto fail = [&](const std::string& text) {
    Send(channel, Message{kFailed, 0, 0, 0, 0}, text);
    Quit();
  };
  const std::string cannot = "cannot read " + path;
  if (!sandboxed) fail(cannot + ": its reader's sandbox could not be set up");
  if (!LimitMemory(size, request.memory))
    fail(cannot + ": its reader's memory could not be limited");
  InputBytes bytes(input);
  try {
    const OpenedInput opened{path, &bytes};
    WindowSink sink(path, channel, window);
    if (request.pixels) {
      const std::optional<Depth> depth =
          request.depth == 0 ? std::nullopt : std::optional(static_cast<Depth>(request.depth));
      DecodeImage(opened, depth, sink);
    } else {
      sink.SendHeader(DecodeHeader(opened), 0, 0);
    }
  } catch (const Failure& failure) {
    // Asked for behind the walls, whoever caught that first.
    if (NeededImageLibrary()) {
      Send(channel, Message{kLibrary, 0, 0, 0, 0});
      Quit();
    }
    fail(failure.what());
  } catch (const std::bad_alloc&) {
    fail(cannot + ": out of memory");
  } catch (const std::exception& error) {
    fail(cannot + ": " + OneLineOr(error.what(), "read error"));
  }
  Send(channel, Message{kDone, 0, 0, 0, 0});
  Quit();
}

// What the readers need from outside the process (seccomp sees no paths),
// made before the filter: once in the decoder parent for every decoder it
// forks, and in a decoder forked before that.
void ReadyReaders() {
  // The image library's catalogue of readers, when it is loaded: the tool's
  // own codecs need nothing.
  if (ImagesLoaded()) Images().ExtensionList();
}

// A request as it comes from the tool: the packet, and its descriptors in
// the order of kRequestFds.
struct Incoming {
  char packet[sizeof(Request) + PATH_MAX + 1];
  ssize_t size = 0;
  int fds[kRequestFds] = {-1, -1, -1, -1};
};

// Takes one request from `socket`; false at the end, or for a request that
// is not whole (its descriptors are closed).
bool TakeRequest(int socket, Incoming& in) {
  int count = 0;
  in.size = Receive(socket, in.packet, sizeof in.packet, in.fds, kRequestFds, &count);
  if (count == kRequestFds && in.size >= static_cast<ssize_t>(sizeof(Request))) return true;
  for (int i = 0; i < count; ++i) close(in.fds[i]);
  return false;
}

// A decoder forked before its file is known, so that neither the fork nor
// the filter is waited for: it walls itself in, then waits on `socket` for
// the request the decoder parent passes on.
[[noreturn]] void Standby(int socket, pid_t parent) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) Quit();
  prctl(PR_SET_NAME, "duskara-decode");
  // A memory file past the file size limit fails to grow rather than
  // ending the decoder.
  std::signal(SIGXFSZ, SIG_IGN);
  // Nothing of the user's terminal input, nor of the tool's output.
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  ReadyReaders();
#if defined(__SANITIZE_THREAD__)
  // The stacks of threads the tool's process had at the fork are free for
  // reuse here, and ThreadSanitizer, which still counts those threads,
  // would end the decoder on a new thread at the same place: a size of
  // stack no thread had.
  pthread_attr_t fresh;
  pthread_attr_init(&fresh);
  std::size_t stack = 0;
  pthread_attr_getstacksize(&fresh, &stack);
  pthread_attr_setstacksize(&fresh, stack + (std::size_t{1} << 16));
  pthread_setattr_default_np(&fresh);
  pthread_attr_destroy(&fresh);
#endif
  const std::uint64_t size = AddressSpace().Bytes();
  const bool sandboxed = EnterSandbox();
  Incoming in;
  if (!TakeRequest(socket, in)) Quit();
  close(socket);
  Request request;
  std::memcpy(&request, in.packet, sizeof request);
  const std::string path(in.packet + sizeof request,
                         static_cast<std::size_t>(in.size) - sizeof request);
  Decode(request, path, in.fds[0], in.fds[1], in.fds[2], in.fds[3], size, sandboxed);
}

// ---- The decoder parent: hands each request to a decoder, forks the next
// one ahead of need, and reports how each ended.

struct Running {
  pid_t pid;
  int channel;  // the parent's copy, for the last word
};

// The decoder waiting for the next request.
struct Spare {
  pid_t pid = -1;
  int pidfd = -1;   // readable when it ends
  int socket = -1;  // its request goes here
};

void Reap(pid_t pid) {
  while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
  }
}

// Forks a Spare; one of pid -1, with errno set, when it cannot.
Spare ForkSpare(int control, const std::map<int, Running>& running) {
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return {};
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // Nothing of the tool's channel, nor of the other decoders'.
    close(control);
    close(pair[0]);
    for (const auto& [pidfd, child] : running) {
      close(pidfd);
      close(child.channel);
    }
    Standby(pair[1], parent);
  }
  int error = errno;
  close(pair[1]);
  const int pidfd = pid > 0 ? static_cast<int>(syscall(SYS_pidfd_open, pid, 0)) : -1;
  if (pidfd >= 0) return {pid, pidfd, pair[0]};
  if (pid > 0) {
    error = errno;
    kill(pid, SIGKILL);
    Reap(pid);
  }
  close(pair[0]);
  errno = error;
  return {};
}

void Discard(Spare& spare) {
  if (spare.pid <= 0) return;
  kill(spare.pid, SIGKILL);
  Reap(spare.pid);
  close(spare.pidfd);
  close(spare.socket);
  spare = {};
}

// Passes the request to the spare, forking one first when there is none,
// and once more when the one there was is gone. 0, or the errno of why no
// decoder took it.
int HandOver(const Incoming& in, Spare& spare, int control, const std::map<int, Running>& running) {
  for (int tries = 0; tries < 2; ++tries) {
    if (spare.pid <= 0) spare = ForkSpare(control, running);
    if (spare.pid <= 0) return errno;
    // Before the decoder has the channel, so that nothing it sends there
    // can pass for this.
    const Message pid{kPid, spare.pid, 0, 0, 0};
    Send(in.fds[1], &pid, sizeof pid, &spare.pidfd, 1);
    if (Send(spare.socket, in.packet, static_cast<std::size_t>(in.size), in.fds, kRequestFds))
      return 0;
    Discard(spare);
  }
  return EPIPE;
}

[[noreturn]] void Serve(int socket, pid_t tool) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != tool) Quit();
  prctl(PR_SET_NAME, "duskara-readers");
  // Interrupts are the tool's to handle: its decoders end with it.
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(number, SIG_IGN);
  // Each decoder by the descriptor that becomes readable when it ends.
  std::map<int, Running> running;
  bool triedLibrary = false;
  // The first decoder readies the readers itself, while this process does
  // so for every later one.
  Spare spare = ForkSpare(socket, running);
  ReadyReaders();
  for (;;) {
    std::vector<pollfd> waits{{socket, POLLIN, 0}};
    if (spare.pid > 0) waits.push_back({spare.pidfd, POLLIN, 0});
    for (const auto& [pidfd, child] : running) waits.push_back({pidfd, POLLIN, 0});
    if (poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Quit();
    }
    std::size_t first = 1;
    if (spare.pid > 0) {
      // A spare that ended unasked (killed from outside) is replaced when
      // one is needed.
      if (waits[1].revents != 0) Discard(spare);
      first = 2;
    }
    for (std::size_t i = first; i < waits.size(); ++i) {
      if (waits[i].revents == 0) continue;
      const auto ended = running.find(waits[i].fd);
      int status = 0;
      while (waitpid(ended->second.pid, &status, 0) < 0 && errno == EINTR) {
      }
      Send(ended->second.channel, Message{kEnd, status, 0, 0, 0});
      close(ended->second.channel);
      close(ended->first);
      running.erase(ended);
    }
    if (waits[0].revents == 0) continue;
    Incoming in;
    if (!TakeRequest(socket, in)) {
      if (in.size <= 0) Quit();
      continue;
    }
    const int channel = in.fds[1];
    Request request;
    std::memcpy(&request, in.packet, sizeof request);
    if (request.library == 1 && !triedLibrary) {
      // A file that needs the image library: it is loaded here once, and
      // every decoder forked from now on has it (or its failure to say).
      triedLibrary = true;
      Discard(spare);
      if (LoadImages()) ReadyReaders();
    }
    const int error = HandOver(in, spare, socket, running);
    for (const int fd : {in.fds[0], in.fds[2], in.fds[3]}) close(fd);
    if (error != 0) {
      Send(channel, Message{kEnd, -1, error, 0, 0});
      close(channel);
      continue;
    }
    close(spare.socket);
    running.emplace(spare.pidfd, Running{spare.pid, channel});
    // The next decoder, forked while this one reads.
    spare = ForkSpare(socket, running);
  }
}

// ---- The tool's side.

// The shared memory a worker thread's decoders write into: kept from file
// to file, and sealed so that no decoder can shrink it under the tool.
class Window {
 public:
  Window() { Make(); }
  ~Window() {
    Drop();
    if (writer_ >= 0) close(writer_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int fd() const { return fd_; }

  // The last decoder given the window, by its pidfd (taken), stopped: a
  // read ends as soon as the decoder has sent all of it, without waiting
  // for the process to go.
  void LeftBy(int pidfd) {
    if (writer_ >= 0) close(writer_);
    writer_ = pidfd;
    if (writer_ >= 0) syscall(SYS_pidfd_send_signal, writer_, SIGKILL, nullptr, 0);
  }

  // Before the window is given to the next decoder: one the last decoder
  // may still write into is left to it, and a new one made, so that
  // nothing of one file's decoder reaches another file's values.
  void Ready() {
    if (writer_ < 0) return;
    pollfd gone{writer_, POLLIN, 0};
    if (poll(&gone, 1, 0) != 1) {
      Drop();
      Make();
    }
    close(writer_);
    writer_ = -1;
  }

  // The first `size` bytes, or nullptr when the decoder did not make them.
  const std::byte* View(std::size_t size) {
    struct stat info {};
    if (fstat(fd_, &info) != 0 || static_cast<std::size_t>(info.st_size) < size) return nullptr;
    if (size > mapped_) {
      if (map_) munmap(map_, mapped_);
      map_ = nullptr;
      mapped_ = 0;
      void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED | MAP_POPULATE, fd_, 0);
      if (map == MAP_FAILED) return nullptr;
      map_ = static_cast<std::byte*>(map);
      mapped_ = size;
    }
    return map_;
  }

 private:
  void Make() {
    fd_ = memfd_create("duskara-decoded", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ >= 0) fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK);
  }
  void Drop() {
    if (map_) munmap(map_, mapped_);
    if (fd_ >= 0) close(fd_);
    map_ = nullptr;
    mapped_ = 0;
    fd_ = -1;
  }

  int fd_ = -1;
  std::byte* map_ = nullptr;
  std::size_t mapped_ = 0;
  int writer_ = -1;  // pidfd of the last decoder given the window
};

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

// The last line the decoder printed, if any, but a sanitizer's sign-off.
std::string LastLine(int report) {
  char tail[kMaxText];
  const off_t end = lseek(report, 0, SEEK_END);
  if (end <= 0) return {};
  const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof tail));
  const ssize_t got = pread(report, tail, static_cast<std::size_t>(end - start), start);
  if (got <= 0) return {};
  std::string text(tail, static_cast<std::size_t>(got));
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from <= text.size()) {
    const std::size_t to = std::min(text.find('\n', from), text.size());
    std::string line = OneLine(text.substr(from, to - from));
    const bool signOff = line.starts_with("==") && line.ends_with("==ABORTING");
    if (!line.empty() && !signOff) lines.push_back(line);
    from = to + 1;
  }
  return lines.empty() ? std::string() : lines.back();
}

std::string SignalName(int number) {
  switch (number) {
    case SIGSEGV:
      return "segmentation fault";
    case SIGBUS:
      return "bus error";
    case SIGFPE:
      return "arithmetic exception";
    case SIGILL:
      return "illegal instruction";
    case SIGABRT:
      return "abort";
    case SIGKILL:
      return "killed";
    default:
      return "signal " + std::to_string(number);
  }
}

// The header's values the tool relies on, from a process it does not trust.
bool Renderable(const Header& header) {
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max() / sizeof(PixelF32);
  return header.nchannels >= 1 && header.nchannels <= 4 && header.width >= 1 &&
         header.height >= 1 && header.width <= kMaxSide && header.height <= kMaxSide;
}

// The windows of this thread's reads, one for each read open at once, kept
// from file to file.
class WindowLease {
 public:
  WindowLease() {
    auto& spare = Spare();
    if (spare.empty()) {
      window_ = std::make_unique<Window>();
    } else {
      window_ = std::move(spare.back());
      spare.pop_back();
      window_->Ready();
    }
  }
  ~WindowLease() { Spare().push_back(std::move(window_)); }
  WindowLease(const WindowLease&) = delete;
  WindowLease& operator=(const WindowLease&) = delete;
  Window* operator->() const { return window_.get(); }

 private:
  static std::vector<std::unique_ptr<Window>>& Spare() {
    thread_local std::vector<std::unique_ptr<Window>> windows;
    return windows;
  }
  std::unique_ptr<Window> window_;
};

// One read in a decoder as the tool sees it: the request sent, then the
// header, the bands and the decoder's end taken from its channel as they
// are wanted, all of it checked as coming from a hostile process. Whatever
// goes wrong becomes the file's one-line Failure once the decoder has
// ended; a read left early stops its decoder and waits for its end. A read
// whose decoder has sent all of it ends without waiting: the decoder is
// stopped through its pidfd, and its window is not given to another
// decoder until it is gone.
class DecoderRead {
 public:
  // Rows [first, end) as the decoder filled them; they stay until Give.
  struct Band {
    std::int32_t first = 0;
    std::int32_t end = 0;
    int slot = -1;                        // -1: they came through the channel, into `bytes`
    const std::byte* inWindow = nullptr;  // the slot's values
    std::vector<std::byte> bytes;
    const std::byte* values() const { return slot < 0 ? bytes.data() : inWindow; }
  };

  // Asks for the header, and with `pixels` the values at `depth` (the
  // file's own when not given). Throws Failure.
  // With `library`, the decoder parent loads the image library first.
  DecoderRead(const std::string& path, std::optional<Depth> depth, bool pixels, bool library)
      : limits_(CurrentDecoderSettings()),
        cannot_("cannot read " + path),
        depth_(depth),
        pixels_(pixels),
        library_(library) {
    const std::unique_ptr<InputBytes> input = OpenInputFile(path);

    report_.reset(memfd_create("duskara-reader-output", MFD_CLOEXEC));
    int pair[2];
    if (window_->fd() < 0 || report_.get() < 0 ||
        socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
      throw Failure(cannot_ + ": cannot start its reader: " + std::strerror(errno));
    fcntl(report_.get(), F_SETFL, O_APPEND);
    channel_.reset(pair[0]);
    Descriptor theirs(pair[1]);
    std::vector<char> packet(sizeof(Request) + path.size());
    const Request request{pixels ? 1u : 0u, depth ? static_cast<std::int32_t>(*depth) : 0,
                          limits_.memory, library ? 1u : 0u};
    std::memcpy(packet.data(), &request, sizeof request);
    std::memcpy(packet.data() + sizeof request, path.data(), path.size());
    const int fds[kRequestFds] = {input->fd(), theirs.get(), window_->fd(), report_.get()};
    std::lock_guard lock(controlMutex);
    if (!Send(control, packet.data(), packet.size(), fds, kRequestFds))
      throw Failure(cannot_ + ": cannot start its reader: the decoder parent is gone");
  }

  ~DecoderRead() {
    if (!ended_ && !Whole()) {
      leaving_ = true;
      Stop();
      deadline_ = Clock::now() + std::chrono::seconds(limits_.seconds);
      while (!ended_) Step();
    }
    window_->LeftBy(decoder_.release());
  }

  DecoderRead(const DecoderRead&) = delete;
  DecoderRead& operator=(const DecoderRead&) = delete;

  // The header, once it has come; for pixels, with the layout of the bands.
  const InputHeader& Header() {
    Await([&] { return header_.has_value() && (!pixels_ || slots_ > 0); });
    return *header_;
  }
  Depth ValuesDepth() const { return valuesDepth_; }
  std::int32_t BandRows() const { return bandRows_; }
  std::size_t RowBytes() const { return rowBytes_; }

  // The band after the last one, once it has come.
  Band Next() {
    Await([&] { return arrived_.has_value(); });
    Band band = std::move(*arrived_);
    arrived_.reset();
    return band;
  }

  // The band's slot may be written again.
  void Give(const Band& band) {
    if (band.slot < 0 || !held_[static_cast<std::size_t>(band.slot)]) return;
    held_[static_cast<std::size_t>(band.slot)] = false;
    // Only when a band is still to come into that slot: a socket closed
    // with messages unread resets its peer, which could lose the decoder
    // parent's last word.
    if (!ended_ &&
        band.end + static_cast<std::int64_t>(slots_ - 1) * bandRows_ < header_->header.height)
      Send(channel_.get(), Message{kAck, band.slot, 0, 0, 0});
  }

  // Waits until the decoder has sent all it was asked for (or, when its
  // pidfd is not known, for its end); throws Failure unless it did.
  void Finish() {
    Await([&] {
      return Whole() || (ended_ && done_ && forkError_ == 0 && status_ && !WIFSIGNALED(*status_));
    });
  }

 private:
  using Clock = std::chrono::steady_clock;

  bool Problem() const {
    return interrupted_ || timedOut_ || needsLibrary_ || !failure_.empty() || !broken_.empty();
  }

  // All of the read has come, and the decoder can be stopped without
  // waiting for its end.
  bool Whole() const { return done_ && decoder_.get() >= 0 && !Problem(); }

  // By pidfd alone: a process id could have been reused, or forged.
  void Stop() const {
    if (decoder_.get() >= 0) syscall(SYS_pidfd_send_signal, decoder_.get(), SIGKILL, nullptr, 0);
  }

  // Takes messages until `ready` holds; on a problem, or an end before,
  // takes them until the decoder has ended and throws what went wrong.
  template <typename Ready>
  void Await(Ready ready) {
    deadline_ = Clock::now() + std::chrono::seconds(limits_.seconds);
    while (!Problem() && !ready() && !ended_) Step();
    if (!Problem() && ready()) return;
    while (!ended_) Step();
    ThrowWhatWentWrong();
  }

  [[noreturn]] void ThrowWhatWentWrong() const {
    if (interrupted_) throw Interrupted();
    const std::string said = LastLine(report_.get());
    const std::string last = said.empty() ? std::string() : ": " + said;
    if (timedOut_)
      throw Failure(cannot_ + ": its reader made no progress for " +
                    std::to_string(limits_.seconds) + " s");
    if (!failure_.empty()) throw Failure(failure_);
    if (needsLibrary_) throw NeedsImageLibrary();
    if (!broken_.empty()) throw Failure(cannot_ + ": its reader sent " + broken_ + last);
    if (forkError_ != 0)
      throw Failure(cannot_ + ": cannot start its reader: " + std::strerror(forkError_));
    if (!status_) throw Failure(cannot_ + ": its reader was lost" + last);
    if (WIFSIGNALED(*status_))
      throw Failure(cannot_ + ": its reader crashed (" + SignalName(WTERMSIG(*status_)) + ")" +
                    last);
    if (!done_)
      throw Failure(cannot_ + ": its reader ended the process (exit status " +
                    std::to_string(WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1) + ")" + last);
    throw Failure(cannot_ + ": its reader sent an end before the image" + last);
  }

  // Waits a little for one message and takes it.
  void Step() {
    // Between bands too: a large file's bands may come without a pause.
    if (!interrupted_ && InterruptRequested()) {
      interrupted_ = true;
      Stop();
    }
    pollfd wait{channel_.get(), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ - Clock::now());
    const int slice = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 200));
    const int ready = poll(&wait, 1, slice);
    if (ready < 0 && errno != EINTR) {
      ended_ = true;
      return;
    }
    if (ready <= 0) {
      // The reader's time begins once a decoder has the request: before,
      // the decoder parent may be loading the image library for this or
      // another read.
      if (!interrupted_ && !timedOut_ && (handedOver_ || heard_) && Clock::now() >= deadline_) {
        timedOut_ = true;
        Stop();
      }
      return;
    }
    alignas(Message) char packet[sizeof(Message) + std::max(kMaxText, kMaxChunk)];
    int passed = -1;
    int count = 0;
    const ssize_t got = Receive(channel_.get(), packet, sizeof packet, &passed, 1, &count);
    Descriptor taken(count == 1 ? passed : -1);
    if (got <= 0) {  // the decoder parent is gone
      ended_ = true;
      return;
    }
    if (static_cast<std::size_t>(got) < sizeof(Message)) {
      broken_ = "a short message";
      Stop();
      return;
    }
    Message m;
    std::memcpy(&m, packet, sizeof m);
    const std::size_t extra = static_cast<std::size_t>(got) - sizeof m;
    deadline_ = Clock::now() + std::chrono::seconds(limits_.seconds);
    // The decoder parent sends kPid before the decoder has the channel (once
    // more when it hands the request to another decoder); after anything
    // from the decoder itself, it is out of place.
    if (m.kind == kPid && !heard_) {
      handedOver_ = true;
      decoder_.reset(taken.release());
      if (Problem() || leaving_) Stop();
      return;
    }
    if (m.kind != kEnd) heard_ = true;
    if (m.kind == kEnd) {
      if (m.a == -1)
        forkError_ = m.b;
      else
        status_ = m.a;
      ended_ = true;
    } else if (Problem() || leaving_) {
      // Nothing more is taken from a decoder being stopped.
    } else if (m.kind == kFailed) {
      failure_ = OneLine(std::string(packet + sizeof m, extra));
    } else if (m.kind == kLibrary && !header_ && !library_) {
      needsLibrary_ = true;
    } else if (m.kind == kDone) {
      done_ = header_.has_value() && (!pixels_ || nextRow_ == header_->header.height);
      if (!done_) broken_ = "an end before the image";
    } else if (m.kind == kChunk) {
      if (m.x != staging_.size() || staging_.size() + extra > limits_.memory) {
        broken_ = "bytes out of place";
        Stop();
        return;
      }
      const auto* bytes = reinterpret_cast<const std::byte*>(packet + sizeof m);
      staging_.insert(staging_.end(), bytes, bytes + extra);
    } else if (m.kind == kHeader && !header_) {
      TakeHeader(m);
    } else if (m.kind == kBand && header_ && pixels_ && slots_ > 0 && !arrived_) {
      TakeBand(m);
    } else {
      broken_ = "a message out of place";
      Stop();
    }
  }

  void TakeHeader(const Message& m) {
    const std::size_t bytes = m.x;
    inlined_ = m.c == 1;
    const std::byte* view = nullptr;
    if (inlined_)
      view = bytes == staging_.size() ? staging_.data() : nullptr;
    else
      view = bytes <= limits_.memory ? window_->View(bytes) : nullptr;
    header_ = view ? HeaderFromBytes(view, bytes) : std::nullopt;
    staging_.clear();
    if (!header_ || !Renderable(header_->header)) {
      header_.reset();
      broken_ = "a header it cannot have read";
      Stop();
      return;
    }
    if (!pixels_) return;
    const cli::Header& h = header_->header;
    valuesDepth_ = depth_.value_or(header_->depth);
    const std::size_t pixelBytes = hostsim::PixelBytes(FormatOf(valuesDepth_));
    const std::size_t rowBytes = static_cast<std::size_t>(h.width) *
                                 static_cast<std::size_t>(h.nchannels) * (pixelBytes / 4);
    const std::size_t frameBytes =
        static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height) * pixelBytes;
    const int slots = m.a;
    const std::int32_t bandRows = m.b;
    // The frame's limit holds for streamed reads too, so that a file is
    // read or refused alike whichever way it is rendered.
    if (frameBytes > limits_.memory) {
      failure_ = cannot_ + ": its image of " + std::to_string(h.width) + "x" +
                 std::to_string(h.height) + " needs " + std::to_string(frameBytes >> 20) +
                 " MB, more than a reader may take (--max-memory)";
      Stop();
      return;
    }
    // One slot for an image of one band, else two that take turns.
    if (bandRows < 1 || bandRows > h.height || slots != (bandRows == h.height ? 1 : 2)) {
      broken_ = "bands it cannot have read";
      Stop();
      return;
    }
    slotOffset_ = AlignUp(bytes);
    slotBytes_ = AlignUp(rowBytes * static_cast<std::size_t>(bandRows));
    if (!inlined_) {
      view_ = window_->View(slotOffset_ + static_cast<std::size_t>(slots) * slotBytes_);
      if (!view_) {
        broken_ = "bands it did not make room for";
        Stop();
        return;
      }
    }
    rowBytes_ = rowBytes;
    bandRows_ = bandRows;
    slots_ = slots;
    held_.assign(static_cast<std::size_t>(slots), false);
  }

  void TakeBand(const Message& m) {
    const std::int32_t first = m.a, end = m.b;
    const std::int32_t height = header_->header.height;
    const int slot = static_cast<int>(bands_ % static_cast<std::size_t>(slots_));
    const bool fits = inlined_
                          ? m.c == -1 && end > first &&
                                staging_.size() >= rowBytes_ * static_cast<std::size_t>(end - first)
                          : m.c == slot && !held_[static_cast<std::size_t>(slot)];
    // Whole bands in order, the last one alone shorter.
    if (first != nextRow_ || end <= first || end > height ||
        (end - first != bandRows_ && end != height) || end - first > bandRows_ || !fits) {
      broken_ = "rows out of order";
      Stop();
      return;
    }
    Band band;
    band.first = first;
    band.end = end;
    if (inlined_) {
      band.bytes = std::move(staging_);
      staging_.clear();
    } else {
      band.slot = slot;
      band.inWindow = view_ + slotOffset_ + static_cast<std::size_t>(slot) * slotBytes_;
      held_[static_cast<std::size_t>(slot)] = true;
    }
    nextRow_ = end;
    ++bands_;
    arrived_ = std::move(band);
  }

  const DecoderSettings limits_;
  const std::string cannot_;
  const std::optional<Depth> depth_;
  const bool pixels_;
  const bool library_;
  WindowLease window_;
  Descriptor report_;
  Descriptor channel_;
  Clock::time_point deadline_;
  Descriptor decoder_;  // its pidfd, from the decoder parent
  bool heard_ = false;  // something came from the decoder itself
  bool timedOut_ = false;
  bool interrupted_ = false;
  bool needsLibrary_ = false;  // the decoder said so before any header
  bool handedOver_ = false;    // a decoder has the request
  bool leaving_ = false;       // the tool left the read early
  bool done_ = false;
  bool ended_ = false;  // the decoder parent's last word came, or it is gone
  std::optional<InputHeader> header_;
  std::string failure_;
  std::string broken_;  // what the decoder sent that it should not have
  std::optional<int> status_;
  int forkError_ = 0;
  // The bands' layout, once the header has come.
  Depth valuesDepth_ = Depth::k8;
  std::size_t rowBytes_ = 0;
  std::size_t slotOffset_ = 0;
  std::size_t slotBytes_ = 0;
  int slots_ = 0;
  bool inlined_ = false;  // the bytes come through the channel
  std::int32_t bandRows_ = 0;
  std::int32_t nextRow_ = 0;
  std::size_t bands_ = 0;
  std::vector<bool> held_;  // by slot: a band the tool has not given back
  const std::byte* view_ = nullptr;
  std::vector<std::byte> staging_;  // chunks that came through the channel
  std::optional<Band> arrived_;
};

// A file's bands served by a decoder: each slot given back once its rows
// are put, so that the decoder fills the next band while the tool renders.
class ChildBands : public BandReader {
 public:
  ChildBands(const std::string& path, std::optional<Depth> depth, bool library)
      : read_(path, depth, true, library), input_(read_.Header()) {}

  const InputHeader& input() const override { return input_; }
  Depth depth() const override { return read_.ValuesDepth(); }
  std::int32_t BandHeight() const override { return read_.BandRows(); }

  void Decode(std::int32_t first, std::int32_t end) override {
    const StageClock clock(Stage::kRead);
    if (first < next_ || end <= first || end - first > BandHeight() || end > input_.header.height)
      throw std::logic_error("rows asked of a decoder out of order");
    GiveBefore(first);
    // The rows may straddle two of the decoder's bands, both in slots.
    while (held_.empty() || held_.back().end < end) held_.push_back(read_.Next());
    first_ = first;
    next_ = end;
  }

  void Put(hostsim::Image& image, std::int32_t at, parts::PartPool* pool) override {
    const std::int32_t channels = input_.header.nchannels;
    const std::size_t rowBytes = read_.RowBytes();
    WithMap(depth(), [&](auto map) {
      using Map = decltype(map);
      for (const DecoderRead::Band& band : held_) {
        const std::int32_t from = std::max(first_, band.first);
        const std::int32_t to = std::min(next_, band.end);
        const std::byte* values = band.values();
        ShareRows(pool, from, to, rowBytes, [&](std::int32_t a, std::int32_t b) {
          Fill<Map>(image,
                    reinterpret_cast<const typename Map::File*>(
                        values + static_cast<std::size_t>(a - band.first) * rowBytes),
                    channels, at + a - first_, at + b - first_);
        });
      }
    });
    GiveBefore(next_);
  }

  void Finish() override {
    const StageClock clock(Stage::kRead);
    GiveBefore(input_.header.height);
    read_.Finish();
  }

 private:
  void GiveBefore(std::int32_t row) {
    while (!held_.empty() && held_.front().end <= row) {
      read_.Give(held_.front());
      held_.pop_front();
    }
  }

  DecoderRead read_;
  InputHeader input_;
  std::deque<DecoderRead::Band> held_;
  std::int32_t first_ = 0;
  std::int32_t next_ = 0;
};

// Runs `read`, a read in a decoder; once more, with the decoder parent
// asked to load the image library, when the decoder found the file needs
// it. A file that needs it once the parent has it is its own fault.
template <typename Read>
auto InDecoder(Read read) {
  try {
    return read(false);
  } catch (const NeedsImageLibrary&) {
    return read(true);
  }
}

}  // namespace

bool DecodersIsolated() { return control >= 0 && CurrentDecoderSettings().isolated; }

void StartDecoders() {
  if (control >= 0) return;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return;
  const pid_t tool = getpid();
  const pid_t parent = fork();
  if (parent == 0) {
    close(pair[0]);
    Serve(pair[1], tool);
  }
  close(pair[1]);
  if (parent < 0) {
    close(pair[0]);
    return;
  }
  control = pair[0];
}

void SetDecoderSettings(const DecoderSettings& next) {
  std::lock_guard lock(settingsMutex);
  settings = next;
}

DecoderSettings CurrentDecoderSettings() {
  std::lock_guard lock(settingsMutex);
  return settings;
}

InputHeader ReadHeader(const std::string& path) {
  const StageClock clock(Stage::kRead);
  if (!DecodersIsolated()) return DecodeHeader({path, nullptr});
  return InDecoder([&](bool library) {
    DecoderRead read(path, std::nullopt, false, library);
    InputHeader header = read.Header();
    read.Finish();
    return header;
  });
}

InputHeader ReadPixels(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers) {
  const StageClock clock(Stage::kRead);
  FrameSink sink(buffers);
  if (!DecodersIsolated()) return DecodeImage({path, nullptr}, depth, sink);
  std::optional<DecoderRead> opened;
  const InputHeader input = InDecoder([&](bool library) {
    opened.emplace(path, depth, true, library);
    return opened->Header();
  });
  DecoderRead& read = *opened;
  sink.Start(input, read.ValuesDepth(), read.BandRows(),
             read.RowBytes() * static_cast<std::size_t>(read.BandRows()));
  for (std::int32_t row = 0; row < input.header.height;) {
    const DecoderRead::Band band = read.Next();
    sink.FillFrom(band.values(), band.first, band.end);
    read.Give(band);
    row = band.end;
  }
  read.Finish();
  return input;
}

std::unique_ptr<BandReader> OpenBands(const std::string& path, std::optional<Depth> depth) {
  if (!DecodersIsolated()) return OpenBandsHere(path, depth);
  const StageClock clock(Stage::kRead);
  return InDecoder([&](bool library) -> std::unique_ptr<BandReader> {
    return std::make_unique<ChildBands>(path, depth, library);
  });
}

}  // namespace duskara::cli
