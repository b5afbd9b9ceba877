#include "cli/files/DecoderProcess.h"

#include <OpenImageIO/filesystem.h>
#include <OpenImageIO/imageio.h>
#include <fcntl.h>
#include <poll.h>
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
#include <limits>
#include <map>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/FatalPaths.h"
#include "cli/base/Interrupts.h"
#include "cli/base/Stages.h"
#include "cli/files/DataTypes.h"
#include "cli/files/Decoder.h"
#include "cli/files/HeaderTransfer.h"
#include "cli/files/InputFile.h"
#include "cli/files/PixelMaps.h"

namespace duskara::cli {
namespace {

// What goes over a decoder's channel, each one packet.
enum Kind : std::uint32_t {
  kPid = 1,  // decoder parent: the decoder's process id in a
  kEnd,      // decoder parent: the decoder's wait status in a; a = -1, b = errno: none
  kHeader,   // decoder: x bytes of header at the window's start; a slots, b rows a band
  kBand,     // decoder: rows [a, b) of the image in slot c
  kDone,     // decoder: all it was asked for is sent
  kFailed,   // decoder: the text after the message is the file's failure
  kAck,      // tool: slot a may be written again
  kChunk,    // decoder: bytes at offset x of what the next kHeader or kBand (c = -1) holds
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

[[noreturn]] void Decode(const Request& request, const std::string& path, int input, int channel,
                         int window, int report) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  prctl(PR_SET_NAME, "duskara-decode");
  // A memory file past the file size limit fails to grow rather than
  // ending the decoder.
  std::signal(SIGXFSZ, SIG_IGN);
  // What the reader and its libraries print, for the tool to show the last
  // line of: stderr, and the library output QuietLibraries sends it to.
  dup2(report, STDERR_FILENO);
  // Nothing of the user's terminal input, nor of the tool's output.
  close(STDIN_FILENO);
  close(STDOUT_FILENO);
  if (LibraryOutput() >= 0) dup2(report, LibraryOutput());
  const auto fail = [&](const std::string& text) {
    Send(channel, Message{kFailed, 0, 0, 0, 0}, text);
    Quit();
  };
  const std::string cannot = "cannot read " + path;
  std::FILE* file = fdopen(input, "rb");
  if (!file) fail(cannot + ": " + std::strerror(errno));
  OIIO::Filesystem::IOFile bytes(file, OIIO::Filesystem::IOProxy::Read);
  if (!LimitMemory(request.memory)) fail(cannot + ": its reader's memory could not be limited");
  if (!EnterSandbox()) fail(cannot + ": its reader's sandbox could not be set up");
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
    fail(failure.what());
  } catch (const std::bad_alloc&) {
    fail(cannot + ": out of memory");
  } catch (const std::exception& error) {
    fail(cannot + ": " + OneLineOr(error.what(), "read error"));
  }
  Send(channel, Message{kDone, 0, 0, 0, 0});
  Quit();
}

// ---- The decoder parent: forks a decoder for each request, and reports
// how each ended.

struct Running {
  pid_t pid;
  int channel;  // the parent's copy, for the last word
};

[[noreturn]] void Serve(int socket, pid_t tool) {
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != tool) Quit();
  prctl(PR_SET_NAME, "duskara-readers");
  // Interrupts are the tool's to handle: its decoders end with it.
  for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) std::signal(number, SIG_IGN);
  // The readers' catalogue, made once for every decoder.
  OIIO::get_string_attribute("extension_list");
  // Each decoder by the descriptor that becomes readable when it ends.
  std::map<int, Running> running;
  for (;;) {
    std::vector<pollfd> waits{{socket, POLLIN, 0}};
    for (const auto& [pidfd, child] : running) waits.push_back({pidfd, POLLIN, 0});
    if (poll(waits.data(), waits.size(), -1) < 0) {
      if (errno == EINTR) continue;
      Quit();
    }
    for (std::size_t i = 1; i < waits.size(); ++i) {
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
    char packet[sizeof(Request) + PATH_MAX + 1];
    int fds[kRequestFds];
    int count = 0;
    const ssize_t got = Receive(socket, packet, sizeof packet, fds, kRequestFds, &count);
    if (got <= 0) Quit();
    if (count != kRequestFds || static_cast<std::size_t>(got) < sizeof(Request)) {
      for (int i = 0; i < count; ++i) close(fds[i]);
      continue;
    }
    Request request;
    std::memcpy(&request, packet, sizeof request);
    const std::string path(packet + sizeof request, static_cast<std::size_t>(got) - sizeof request);
    const int channel = fds[1];
    const pid_t decoder = fork();
    if (decoder == 0) {
      // Nothing of the other decoders' or the tool's channels.
      close(socket);
      for (const auto& [pidfd, child] : running) {
        close(pidfd);
        close(child.channel);
      }
      Decode(request, path, fds[0], channel, fds[2], fds[3]);
    }
    const int error = errno;
    for (const int fd : {fds[0], fds[2], fds[3]}) close(fd);
    const int pidfd = decoder > 0 ? static_cast<int>(syscall(SYS_pidfd_open, decoder, 0)) : -1;
    if (decoder < 0 || pidfd < 0) {
      if (decoder > 0) {
        kill(decoder, SIGKILL);
        while (waitpid(decoder, nullptr, 0) < 0 && errno == EINTR) {
        }
      }
      Send(channel, Message{kEnd, -1, decoder < 0 ? error : errno, 0, 0});
      close(channel);
      continue;
    }
    Send(channel, Message{kPid, decoder, 0, 0, 0});
    running.emplace(pidfd, Running{decoder, channel});
  }
}

// ---- The tool's side.

// The shared memory a worker thread's decoders write into: kept from file
// to file, and sealed so that no decoder can shrink it under the tool.
class Window {
 public:
  Window() {
    fd_ = memfd_create("duskara-decoded", MFD_CLOEXEC | MFD_ALLOW_SEALING);
    if (fd_ >= 0) fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK);
  }
  ~Window() {
    if (map_) munmap(map_, mapped_);
    if (fd_ >= 0) close(fd_);
  }
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  int fd() const { return fd_; }

  // The first `size` bytes, or nullptr when the decoder did not make them.
  const std::byte* View(std::size_t size) {
    struct stat info {};
    if (fstat(fd_, &info) != 0 || static_cast<std::size_t>(info.st_size) < size) return nullptr;
    if (size > mapped_) {
      if (map_) munmap(map_, mapped_);
      map_ = nullptr;
      mapped_ = 0;
      void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd_, 0);
      if (map == MAP_FAILED) return nullptr;
      map_ = static_cast<std::byte*>(map);
      mapped_ = size;
    }
    return map_;
  }

 private:
  int fd_ = -1;
  std::byte* map_ = nullptr;
  std::size_t mapped_ = 0;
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
  void reset() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }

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
bool Renderable(const OIIO::ImageSpec& header) {
  constexpr std::int64_t kMaxSide = std::numeric_limits<std::int32_t>::max() / sizeof(PixelF32);
  return header.nchannels >= 1 && header.nchannels <= 4 && header.width >= 1 &&
         header.height >= 1 && header.width <= kMaxSide && header.height <= kMaxSide;
}

// Reads `path` in a decoder: its header, and with `buffers` its pixels.
InputHeader ReadInChild(const std::string& path, std::optional<Depth> depth,
                        FrameBuffers* buffers) {
  const DecoderSettings limits = CurrentDecoderSettings();
  const std::string cannot = "cannot read " + path;
  // A pipe or a device may be read too, without waiting here for a writer.
  Descriptor input(open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (input.get() < 0) throw Failure(cannot + ": " + std::strerror(errno));
  struct stat info {};
  if (fstat(input.get(), &info) != 0) throw Failure(cannot + ": " + std::strerror(errno));
  if (S_ISDIR(info.st_mode)) throw Failure(cannot + ": it is a folder");
  fcntl(input.get(), F_SETFL, fcntl(input.get(), F_GETFL) & ~O_NONBLOCK);

  thread_local Window window;
  Descriptor report(memfd_create("duskara-reader-output", MFD_CLOEXEC));
  int pair[2];
  if (window.fd() < 0 || report.get() < 0 ||
      socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0)
    throw Failure(cannot + ": cannot start its reader: " + std::strerror(errno));
  fcntl(report.get(), F_SETFL, O_APPEND);
  Descriptor channel(pair[0]);
  {
    Descriptor theirs(pair[1]);
    std::vector<char> packet(sizeof(Request) + path.size());
    const Request request{buffers != nullptr ? 1u : 0u,
                          depth ? static_cast<std::int32_t>(*depth) : 0, limits.memory};
    std::memcpy(packet.data(), &request, sizeof request);
    std::memcpy(packet.data() + sizeof request, path.data(), path.size());
    const int fds[kRequestFds] = {input.get(), theirs.get(), window.fd(), report.get()};
    std::lock_guard lock(controlMutex);
    if (!Send(control, packet.data(), packet.size(), fds, kRequestFds))
      throw Failure(cannot + ": cannot start its reader: the decoder parent is gone");
  }
  input.reset();

  using Clock = std::chrono::steady_clock;
  const auto patience = std::chrono::seconds(limits.seconds);
  Clock::time_point deadline = Clock::now() + patience;
  pid_t decoder = -1;
  bool timedOut = false;
  bool interrupted = false;
  bool done = false;
  std::optional<InputHeader> header;
  std::string failure;
  std::string broken;  // what the decoder sent that it should not have
  std::optional<int> status;
  int forkError = 0;
  // The pixels' window, once the header has come.
  std::size_t slotOffset = 0, slotBytes = 0;
  int slots = 0;
  std::int32_t bandRows = 0, nextRow = 0;
  std::size_t rowBytesOf = 0;
  std::optional<FrameSink> sink;
  if (buffers) sink.emplace(*buffers);
  const std::byte* view = nullptr;
  std::vector<std::byte> staging;  // chunks that came through the channel
  bool inlined = false;

  const auto stopDecoder = [&] {
    if (decoder > 0) kill(decoder, SIGKILL);
  };
  for (;;) {
    pollfd wait{channel.get(), POLLIN, 0};
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    const int slice = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, 200));
    const int ready = poll(&wait, 1, slice);
    if (ready < 0 && errno != EINTR) break;
    if (ready <= 0) {
      if (!interrupted && InterruptRequested()) {
        interrupted = true;
        stopDecoder();
      } else if (!timedOut && Clock::now() >= deadline) {
        timedOut = true;
        stopDecoder();
      }
      continue;
    }
    alignas(Message) char packet[sizeof(Message) + std::max(kMaxText, kMaxChunk)];
    const ssize_t got = Receive(channel.get(), packet, sizeof packet);
    if (got <= 0) break;  // the decoder parent is gone
    if (static_cast<std::size_t>(got) < sizeof(Message)) {
      broken = "a short message";
      stopDecoder();
      continue;
    }
    Message m;
    std::memcpy(&m, packet, sizeof m);
    deadline = Clock::now() + patience;
    if (m.kind == kPid) {
      decoder = m.a;
      if (timedOut || interrupted || !broken.empty()) stopDecoder();
    } else if (m.kind == kEnd) {
      if (m.a == -1)
        forkError = m.b;
      else
        status = m.a;
      break;
    } else if (!broken.empty() || !failure.empty() || timedOut || interrupted) {
      // Nothing more is taken from a decoder being stopped.
    } else if (m.kind == kFailed) {
      failure = OneLine(std::string(packet + sizeof m, static_cast<std::size_t>(got) - sizeof m));
    } else if (m.kind == kDone) {
      done = header.has_value() && (!buffers || nextRow == header->header.height);
      if (!done) broken = "an end before the image";
    } else if (m.kind == kChunk) {
      const std::size_t n = static_cast<std::size_t>(got) - sizeof m;
      if (m.x != staging.size() || staging.size() + n > limits.memory) {
        broken = "bytes out of place";
        stopDecoder();
        continue;
      }
      staging.insert(staging.end(), reinterpret_cast<const std::byte*>(packet + sizeof m),
                     reinterpret_cast<const std::byte*>(packet + sizeof m) + n);
    } else if (m.kind == kHeader && !header) {
      const std::size_t bytes = m.x;
      inlined = m.c == 1;
      if (inlined)
        view = bytes == staging.size() ? staging.data() : nullptr;
      else
        view = bytes <= limits.memory ? window.View(bytes) : nullptr;
      header = view ? HeaderFromBytes(view, bytes) : std::nullopt;
      staging.clear();
      if (!header || !Renderable(header->header)) {
        header.reset();
        broken = "a header it cannot have read";
      } else if (buffers) {
        const OIIO::ImageSpec& h = header->header;
        const Depth valuesDepth = depth.value_or(header->depth);
        const std::size_t pixelBytes = hostsim::PixelBytes(FormatOf(valuesDepth));
        const std::size_t rowBytes = static_cast<std::size_t>(h.width) *
                                     static_cast<std::size_t>(h.nchannels) * (pixelBytes / 4);
        const std::size_t frameBytes =
            static_cast<std::size_t>(h.width) * static_cast<std::size_t>(h.height) * pixelBytes;
        slots = m.a;
        bandRows = m.b;
        slotOffset = AlignUp(bytes);
        if (frameBytes > limits.memory) {
          failure = cannot + ": its image of " + std::to_string(h.width) + "x" +
                    std::to_string(h.height) + " needs " + std::to_string(frameBytes >> 20) +
                    " MB, more than a reader may take (--max-memory)";
          stopDecoder();
        } else if (slots < 1 || slots > 2 || bandRows < 1 || bandRows > h.height) {
          broken = "bands it cannot have read";
        } else {
          slotBytes = AlignUp(rowBytes * static_cast<std::size_t>(bandRows));
          sink->Start(*header, valuesDepth, bandRows,
                      rowBytes * static_cast<std::size_t>(bandRows));
          view = inlined ? nullptr
                         : window.View(slotOffset + static_cast<std::size_t>(slots) * slotBytes);
          if (!view && !inlined) broken = "bands it did not make room for";
          rowBytesOf = rowBytes;
        }
      }
      if (!broken.empty()) stopDecoder();
    } else if (m.kind == kBand && header && buffers && slots > 0) {
      const std::int32_t first = m.a, end = m.b;
      const bool fits =
          inlined ? m.c == -1 && end > first &&
                        staging.size() >= rowBytesOf * static_cast<std::size_t>(end - first)
                  : m.c >= 0 && m.c < slots;
      if (first != nextRow || end <= first || end > header->header.height ||
          end - first > bandRows || !fits) {
        broken = "rows out of order";
        stopDecoder();
        continue;
      }
      sink->FillFrom(
          inlined ? staging.data() : view + slotOffset + static_cast<std::size_t>(m.c) * slotBytes,
          first, end);
      staging.clear();
      nextRow = end;
      // Acknowledged only when a band is still to come into that slot: a
      // socket closed with messages unread resets its peer, which could
      // lose the decoder parent's last word.
      if (!inlined && end + static_cast<std::int64_t>(slots - 1) * bandRows < header->header.height)
        Send(channel.get(), Message{kAck, m.c, 0, 0, 0});
    } else {
      broken = "a message out of place";
      stopDecoder();
    }
  }

  if (interrupted) throw Interrupted();
  const std::string said = LastLine(report.get());
  const std::string last = said.empty() ? std::string() : ": " + said;
  if (timedOut)
    throw Failure(cannot + ": its reader made no progress for " + std::to_string(limits.seconds) +
                  " s");
  if (!failure.empty()) throw Failure(failure);
  if (!broken.empty()) throw Failure(cannot + ": its reader sent " + broken + last);
  if (forkError != 0)
    throw Failure(cannot + ": cannot start its reader: " + std::strerror(forkError));
  if (!status) throw Failure(cannot + ": its reader was lost" + last);
  if (WIFSIGNALED(*status))
    throw Failure(cannot + ": its reader crashed (" + SignalName(WTERMSIG(*status)) + ")" + last);
  if (!done)
    throw Failure(cannot + ": its reader ended the process (exit status " +
                  std::to_string(WIFEXITED(*status) ? WEXITSTATUS(*status) : -1) + ")" + last);
  return std::move(*header);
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
  if (DecodersIsolated()) return ReadInChild(path, std::nullopt, nullptr);
  return DecodeHeader({path, nullptr});
}

InputHeader ReadPixels(const std::string& path, std::optional<Depth> depth, FrameBuffers& buffers) {
  const StageClock clock(Stage::kRead);
  if (DecodersIsolated()) return ReadInChild(path, depth, &buffers);
  FrameSink sink(buffers);
  return DecodeImage({path, nullptr}, depth, sink);
}

}  // namespace duskara::cli
