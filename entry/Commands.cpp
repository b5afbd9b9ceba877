#include "entry/Commands.h"

#include <cstring>

#include "command/Needed.h"
#include "description/EffectInfo.h"

namespace duskara {

ErrorCode Describe(const HostInput& hostInput, HostOutput& hostOutput) {
  auto& print = Needed(Needed(hostInput.utilities).formattedPrint);

  // The host's text may arrive without a terminator: take at most the
  // field's own bytes, so nothing past it is ever read.
  char previous[kHostMessageSize + 1];
  int length = 0;
  while (length < kHostMessageSize && hostOutput.message[length] != '\0') {
    previous[length] = hostOutput.message[length];
    ++length;
  }
  previous[length] = '\0';

  // Holds the whole composed text: the constants and at most 256 host bytes.
  // Zeros first, so that whatever the utility leaves unwritten is no stack
  // of ours.
  char work[1024] = {};
  const int composed =
      print(work, info::kAboutFormat, info::kFamilyText, info::kEffectName,
            static_cast<int>(info::kVersionMajor), static_cast<int>(info::kVersionMinor),
            info::kPlatformText, info::kDescriptionText, previous);
  work[kHostMessageSize - 1] = '\0';
  // A composition the utility reports as failed is not handed on: the host
  // keeps its own text.
  const int copied = composed < 0 ? composed : print(hostOutput.message, "%s", work);
  // Whatever the utility wrote or left, the host gets a text that ends
  // within its field.
  if (std::memchr(hostOutput.message, '\0', kHostMessageSize) == nullptr)
    hostOutput.message[kHostMessageSize - 1] = '\0';
  // Printf rules: a negative count is a failure, and then the message does
  // not hold the About text; success would say it did.
  return composed < 0 || copied < 0 ? kErrorUnavailable : kErrorSuccess;
}

ErrorCode Startup(HostOutput& hostOutput) {
  hostOutput.versionWord = info::kVersionWord;
  hostOutput.flags |= info::kFlags;
  hostOutput.flags2 |= info::kFlags2;
  return kErrorSuccess;
}

}  // namespace duskara
