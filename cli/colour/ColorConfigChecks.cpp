/*
 * Vets a colour configuration in two stages: the file's kind and size on disk, then what its
 * elements refer to once OpenColorIO has parsed it. CheckColorConfig walks the looks, colour
 * spaces, named transforms and view transforms and hands their transforms to a References graph,
 * which records an edge per name it can resolve and tests LUT files as it meets them. The search
 * for loops runs last, because the final element added may be the one that closes a loop. A bad
 * LUT file is therefore reported before any loop.
 */
#include "cli/colour/ColorConfigChecks.h"

#include <OpenColorIO/OpenColorIO.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "cli/base/Errors.h"
#include "cli/base/QuietLibraries.h"

namespace duskara::cli {
namespace {

namespace OCIO = OCIO_NAMESPACE;

// Why the file at `path` is not one to read, or nothing: checked on a
// descriptor opened without waiting for a FIFO's writer.
std::optional<std::string> RegularFileFault(const std::string& path, std::size_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return std::string("cannot read it: ") + std::strerror(errno);
  struct stat info {};
  // Asking the descriptor rather than the path judges the very file that was opened, even if the
  // path is replaced meanwhile.
  const bool known = ::fstat(fd, &info) == 0;
  // Saved before close, which may overwrite errno.
  const int error = errno;
  ::close(fd);
  if (!known) return std::string("cannot read it: ") + std::strerror(error);
  if (S_ISDIR(info.st_mode)) return std::string("cannot read it: it is a folder");
  if (!S_ISREG(info.st_mode)) return std::string("cannot read it: not a regular file");
  // A file of exactly the limit passes. The shift turns bytes into MiB for the message: 16 << 20
  // is shown as 16.
  if (static_cast<std::uintmax_t>(info.st_size) > limit)
    return "it is larger than " + std::to_string(limit >> 20) + " MiB";
  return std::nullopt;
}

// One thing of the configuration that transforms can refer to.
struct Node {
  // The order matters: Shown uses the kind as an index into its table of words.
  enum Kind { kLook, kSpace, kNamed, kView } kind;
  std::string name;
  // Ordering by kind and then name lets a node be a map key, and keeps a look and a colour space
  // of the same name apart.
  auto operator<=>(const Node&) const = default;
};

std::string Shown(const Node& node) {
  static constexpr const char* kKinds[] = {"look", "colour space", "named transform",
                                           "view transform"};
  return std::string(kKinds[node.kind]) + " \"" + Printable(node.name) + "\"";
}

// The names of a look list such as "a, +b, -c" or "a | b".
std::vector<std::string> LookNames(const std::string& looks) {
  std::vector<std::string> names;
  std::string name;
  const auto flush = [&] {
    // Signs are stripped only in front, blanks at both ends: " +b" has first and last at 2 and
    // gives "b", while "a-b" stays whole. A piece of only blanks and signs adds no name.
    const std::size_t first = name.find_first_not_of(" \t+-");
    const std::size_t last = name.find_last_not_of(" \t");
    if (first != std::string::npos) names.push_back(name.substr(first, last - first + 1));
    name.clear();
  };
  for (const char c : looks) {
    if (c == ',' || c == ':' || c == '|')
      flush();
    else
      name += c;
  }
  // The last name has no separator after it to flush it.
  flush();
  return names;
}

// The configuration as a graph of what refers to what, and the LUT files
// its transforms name.
class References {
 public:
  References(const OCIO::ConstConfigRcPtr& config, const std::string& label)
      : config_(config), label_(label) {}

  // Collects the edges of one transform, however deeply groups nest, with a list of pending
  // transforms in place of recursion. Repeated calls for the same node add to its edges, which is
  // how both directions of an element end up together.
  void Add(const Node& from, const OCIO::ConstTransformRcPtr& transform) {
    auto& to = edges_[from];
    std::vector<OCIO::ConstTransformRcPtr> pending{transform};
    while (!pending.empty()) {
      const OCIO::ConstTransformRcPtr t = std::move(pending.back());
      pending.pop_back();
      // An element may define only one direction, so a null transform is normal here and adds
      // nothing.
      if (!t) continue;
      if (const auto group = OCIO::DynamicPtrCast<const OCIO::GroupTransform>(t)) {
        for (int i = 0; i < group->getNumTransforms(); ++i)
          pending.push_back(group->getTransform(i));
      } else if (const auto look = OCIO::DynamicPtrCast<const OCIO::LookTransform>(t)) {
        Space(to, look->getSrc());
        Space(to, look->getDst());
        // Edges carry the name the configuration gives the look, not the spelling in the list, so
        // that they meet the node CheckColorConfig adds for it. Unknown looks add no edge.
        for (const std::string& name : LookNames(look->getLooks() ? look->getLooks() : ""))
          if (const auto found = config_->getLook(name.c_str()))
            to.push_back({Node::kLook, found->getName()});
      } else if (const auto space = OCIO::DynamicPtrCast<const OCIO::ColorSpaceTransform>(t)) {
        Space(to, space->getSrc());
        Space(to, space->getDst());
      } else if (const auto view = OCIO::DynamicPtrCast<const OCIO::DisplayViewTransform>(t)) {
        Space(to, view->getSrc());
        const char* display = view->getDisplay();
        const char* name = view->getView();
        // A display and view stand for a colour space, looks and perhaps a view transform, so each
        // of these that resolves becomes an edge of its own.
        if (display != nullptr && name != nullptr) {
          Space(to, config_->getDisplayViewColorSpaceName(display, name));
          for (const std::string& l : LookNames(Text(config_->getDisplayViewLooks(display, name))))
            if (const auto found = config_->getLook(l.c_str()))
              to.push_back({Node::kLook, found->getName()});
          const std::string viewTransform =
              Text(config_->getDisplayViewTransformName(display, name));
          if (!viewTransform.empty() && config_->getViewTransform(viewTransform.c_str()))
            to.push_back({Node::kView, viewTransform});
        }
      } else if (const auto file = OCIO::DynamicPtrCast<const OCIO::FileTransform>(t)) {
        CheckLut(Text(file->getSrc()));
      }
    }
  }

  void AddSpace(const Node& from, const char* name) { Space(edges_[from], name); }

  // Throws UsageError at the first loop, naming it.
  void RefuseLoops() const {
    // kNew must stay the zero value: marks[...] creates a missing entry as zero, which is how an
    // unseen node reads as new.
    enum Mark { kNew, kOnPath, kDone };
    std::map<Node, Mark> marks;
    for (const auto& [start, ignored] : edges_) {
      if (marks[start] != kNew) continue;
      // Depth first without recursion: the path, each node with the index
      // of its next edge.
      std::vector<std::pair<Node, std::size_t>> path{{start, 0}};
      marks[start] = kOnPath;
      while (!path.empty()) {
        auto& [node, next] = path.back();
        const auto found = edges_.find(node);
        // A node can be referred to without having an entry of its own; it then counts as one
        // without edges.
        if (found == edges_.end() || next >= found->second.size()) {
          marks[node] = kDone;
          path.pop_back();
          continue;
        }
        // Copied, and the index advanced, before the path grows: emplace_back below may move the
        // path's entries and leave `node` and `next` dangling. On return to this node the search
        // resumes at the following edge.
        const Node to = found->second[next++];
        const Mark mark = marks[to];
        if (mark == kOnPath) {
          std::string loop;
          // The path may lead into the loop from outside, so naming starts at the repeated node:
          // with the path a, b, c and an edge from c to b, the message says b refers to c refers
          // to b, without a.
          bool in = false;
          for (const auto& [step, ignoredIndex] : path) {
            in = in || step == to;
            if (in) loop += Shown(step) + " refers to ";
          }
          throw UsageError(label_ + ": " + loop + Shown(to) +
                           ", a loop that OpenColorIO cannot follow");
        }
        // A node already done is passed over: all it reaches was followed without meeting a loop,
        // so two elements sharing a third are no fault.
        if (mark == kNew) {
          marks[to] = kOnPath;
          path.emplace_back(to, 0);
        }
      }
    }
  }

 private:
  static std::string Text(const char* text) { return text != nullptr ? text : ""; }

  // Adds what `name` resolves to, a colour space first and otherwise a named transform, under its
  // own name, so that an alias or a role leads to the same node as the name. A name that resolves
  // to neither adds no edge.
  void Space(std::vector<Node>& to, const char* name) {
    if (name == nullptr || *name == '\0') return;
    if (const auto space = config_->getColorSpace(name))
      to.push_back({Node::kSpace, space->getName()});
    else if (const auto named = config_->getNamedTransform(name))
      to.push_back({Node::kNamed, named->getName()});
  }

  void CheckLut(const std::string& source) const {
    if (source.empty()) return;
    std::string path;
    try {
      // Relative names are looked up along the configuration's search path, so the file checked is
      // the one the current context selects.
      path = config_->getCurrentContext()->resolveFileLocation(source.c_str());
    } catch (const OCIO::Exception&) {
      return;  // missing: OpenColorIO says so when it is needed
    }
    if (const auto fault = RegularFileFault(path, kMaxLutFileBytes))
      throw UsageError(label_ + ": the LUT file " + Printable(source) + " it names: " + *fault);
  }

  // Both are references, so the caller's configuration and label must outlive this object.
  const OCIO::ConstConfigRcPtr& config_;
  const std::string& label_;
  // Being ordered, the map makes the search start from the same node each run. Duplicate edges are
  // harmless, as the second finds its target done.
  std::map<Node, std::vector<Node>> edges_;
};

}  // namespace

void CheckColorConfig(const std::string& file, const std::string& label) {
  // Comes before the parsing, so that OpenColorIO is not given a FIFO, a folder or an oversized
  // file.
  if (const auto fault = RegularFileFault(file, kMaxColorConfigBytes))
    throw UsageError(label + ": " + *fault);
  OCIO::ConstConfigRcPtr config;
  try {
    const QuietLibraries quiet;
    config = OCIO::Config::CreateFromFile(file.c_str());
  } catch (const OCIO::Exception&) {
    return;  // the caller's loading says why
  }
  References references(config, label);
  for (int i = 0; i < config->getNumLooks(); ++i) {
    const char* name = config->getLookNameByIndex(i);
    const auto look = config->getLook(name);
    if (!look) continue;
    const Node node{Node::kLook, name};
    references.Add(node, look->getTransform());
    references.Add(node, look->getInverseTransform());
    // A look is applied in its process space, which is converted to first.
    references.AddSpace(node, look->getProcessSpace());
  }
  // Asks for all spaces, inactive ones included, since the default listing leaves those out though
  // transforms can still refer to them.
  for (int i = 0;
       i < config->getNumColorSpaces(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL); ++i) {
    const char* name =
        config->getColorSpaceNameByIndex(OCIO::SEARCH_REFERENCE_SPACE_ALL, OCIO::COLORSPACE_ALL, i);
    const auto space = config->getColorSpace(name);
    if (!space) continue;
    const Node node{Node::kSpace, space->getName()};
    // Both directions feed one node, so a loop that goes through one space's transform to the
    // reference and another's from it is refused too.
    references.Add(node, space->getTransform(OCIO::COLORSPACE_DIR_TO_REFERENCE));
    references.Add(node, space->getTransform(OCIO::COLORSPACE_DIR_FROM_REFERENCE));
  }
  for (int i = 0; i < config->getNumNamedTransforms(OCIO::NAMEDTRANSFORM_ALL); ++i) {
    const char* name = config->getNamedTransformNameByIndex(OCIO::NAMEDTRANSFORM_ALL, i);
    const auto named = config->getNamedTransform(name);
    if (!named) continue;
    const Node node{Node::kNamed, named->getName()};
    references.Add(node, named->getTransform(OCIO::TRANSFORM_DIR_FORWARD));
    references.Add(node, named->getTransform(OCIO::TRANSFORM_DIR_INVERSE));
  }
  for (int i = 0; i < config->getNumViewTransforms(); ++i) {
    const char* name = config->getViewTransformNameByIndex(i);
    const auto view = config->getViewTransform(name);
    if (!view) continue;
    const Node node{Node::kView, view->getName()};
    references.Add(node, view->getTransform(OCIO::VIEWTRANSFORM_DIR_TO_REFERENCE));
    references.Add(node, view->getTransform(OCIO::VIEWTRANSFORM_DIR_FROM_REFERENCE));
  }
  references.RefuseLoops();
}

}  // namespace duskara::cli
