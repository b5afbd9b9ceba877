#include "entry/Commands.h"

#include "entry/EffectInfo.h"
#include "entry/Needed.h"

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
  char work[1024];
  print(work, info::kAboutFormat, info::kFamilyText, info::kEffectName,
        static_cast<int>(info::kVersionMajor), static_cast<int>(info::kVersionMinor),
        info::kPlatformText, info::kDescriptionText, previous);
  work[kHostMessageSize - 1] = '\0';
  print(hostOutput.message, "%s", work);
  return kErrorSuccess;
}

ErrorCode Startup(HostOutput& hostOutput) {
  hostOutput.versionWord = info::kVersionWord;
  hostOutput.flags |= info::kFlags;
  hostOutput.flags2 |= info::kFlags2;
  return kErrorSuccess;
}

}  // namespace duskara
