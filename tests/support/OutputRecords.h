// Command tests run against both kinds of host the effect must work with:
// one that keeps its output record for the effect instance, and one that
// hands every command a fresh record holding only its own presets.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "hostsim/Host.h"

namespace duskara::testing {

inline constexpr hostsim::OutputRecord kOutputRecords[] = {hostsim::OutputRecord::kKept,
                                                           hostsim::OutputRecord::kFresh};

// A test run once per kind of output record.
class EveryOutputRecord : public ::testing::TestWithParam<hostsim::OutputRecord> {
 protected:
  // `settings` with this run's kind of output record.
  hostsim::HostSettings Settings(hostsim::HostSettings settings = {}) const {
    settings.outputRecord = GetParam();
    return settings;
  }
};

inline std::string OutputRecordName(hostsim::OutputRecord record) {
  return record == hostsim::OutputRecord::kKept ? "KeptOutput" : "FreshOutput";
}

inline std::string OutputRecordParamName(
    const ::testing::TestParamInfo<hostsim::OutputRecord>& info) {
  return OutputRecordName(info.param);
}

}  // namespace duskara::testing

namespace duskara::hostsim {
// Names the kind in a test's output instead of dumping its bytes.
inline void PrintTo(OutputRecord record, std::ostream* out) {
  *out << testing::OutputRecordName(record);
}
}  // namespace duskara::hostsim

// Runs the tests of `suite`, a fixture derived from EveryOutputRecord, with
// either kind of output record.
#define DUSKARA_WITH_EVERY_OUTPUT_RECORD(suite)                                                  \
  INSTANTIATE_TEST_SUITE_P(Host, suite, ::testing::ValuesIn(::duskara::testing::kOutputRecords), \
                           ::duskara::testing::OutputRecordParamName)
