// The service cache against the stand-in host's broker: acquisition on first
// use, one release per acquisition under the same name and version, on every
// path out.
#include <gtest/gtest.h>

#include <string>

#include "command/ServiceCache.h"
#include "entry/Guard.h"
#include "hostsim/Host.h"
#include "tests/support/Effect.h"

namespace duskara {
namespace {

using hostsim::Host;
namespace calls = hostsim::calls;

const ControlUiServiceTable kControlUi{};
const IterationService8Table kIterate8{};
const IterationService16Table kIterate16{};
const IterationServiceF32Table kIterateF32{};
const ColorControlServiceTable kColorControl{};

// A host that offers every slot's service, made current for the test.
class ServiceCacheTest : public ::testing::Test {
 protected:
  ServiceCacheTest() : host_(testing::Effect()), scope_(&host_) {
    host_.OfferService(DUSKARA_SERVICE_CONTROL_UI, kServiceControlUiVersion, &kControlUi);
    host_.OfferService(DUSKARA_SERVICE_ITERATE_8, kServiceIterateVersion, &kIterate8);
    host_.OfferService(DUSKARA_SERVICE_ITERATE_16, kServiceIterateVersion, &kIterate16);
    host_.OfferService(DUSKARA_SERVICE_ITERATE_F32, kServiceIterateVersion, &kIterateF32);
    host_.OfferService(DUSKARA_SERVICE_COLOR_CONTROL, kServiceColorControlVersion, &kColorControl);
  }
  ServiceBroker* broker() { return host_.input().broker; }

  Host host_;
  Host::Scope scope_;
};

TEST_F(ServiceCacheTest, UnusedCacheReleasesNothing) {
  { ServiceCache cache(broker()); }
  EXPECT_TRUE(host_.journal().Empty());
}

TEST_F(ServiceCacheTest, NullBrokerRaisesUnavailable) {
  EXPECT_EQ(Guarded([] {
              ServiceCache cache(nullptr);
              return kErrorSuccess;
            }),
            kErrorUnavailable);
}

TEST_F(ServiceCacheTest, EachSlotAcquiresOnceAndReleasesUnderTheSamePair) {
  {
    ServiceCache cache(broker());
    for (int round = 0; round < 5; ++round) {
      EXPECT_EQ(&cache.ControlUiService(), &kControlUi);
      EXPECT_EQ(&cache.IterationService8(), &kIterate8);
      EXPECT_EQ(&cache.IterationService16(), &kIterate16);
      EXPECT_EQ(&cache.IterationServiceF32(), &kIterateF32);
      EXPECT_EQ(&cache.ColorControlService(), &kColorControl);
    }
    EXPECT_EQ(host_.journal().Count(calls::kAcquire), 5u);
    EXPECT_EQ(host_.journal().Count(calls::kRelease), 0u);
  }
  const struct {
    const char* name;
    std::int32_t version;
  } slots[] = {{DUSKARA_SERVICE_CONTROL_UI, 2},
               {DUSKARA_SERVICE_ITERATE_8, 1},
               {DUSKARA_SERVICE_ITERATE_16, 1},
               {DUSKARA_SERVICE_ITERATE_F32, 1},
               {DUSKARA_SERVICE_COLOR_CONTROL, 1}};
  const auto acquires = host_.journal().Of(calls::kAcquire);
  const auto releases = host_.journal().Of(calls::kRelease);
  ASSERT_EQ(acquires.size(), 5u);
  ASSERT_EQ(releases.size(), 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    SCOPED_TRACE(slots[i].name);
    EXPECT_EQ(acquires[i].name, slots[i].name);
    EXPECT_EQ(acquires[i].version, slots[i].version);
    EXPECT_EQ(releases[i].name, slots[i].name);
    EXPECT_EQ(releases[i].version, slots[i].version);
  }
  EXPECT_TRUE(host_.journal().ServicesBalanced());
}

TEST_F(ServiceCacheTest, RefusedServiceRaisesAndIsNeverReleased) {
  // Refused with a code, or with success but no table: both are refusals.
  for (ErrorCode refusal : {hostsim::kHostErrorRefused, ErrorCode{kErrorSuccess}}) {
    SCOPED_TRACE(refusal);
    host_.journal().Clear();
    host_.faults().Clear();
    host_.faults().RefuseService(DUSKARA_SERVICE_ITERATE_16, refusal);
    const ErrorCode code = Guarded([&] {
      ServiceCache cache(broker());
      cache.ColorControlService();
      cache.IterationService16();  // raises; the colour service is still released
      ADD_FAILURE() << "a refused service must raise";
      return kErrorSuccess;
    });
    EXPECT_EQ(code, kErrorUnavailable);
    EXPECT_EQ(host_.journal().Count(calls::kAcquire), 2u);
    const auto releases = host_.journal().Of(calls::kRelease);
    ASSERT_EQ(releases.size(), 1u);
    EXPECT_EQ(releases[0].name, DUSKARA_SERVICE_COLOR_CONTROL);
    EXPECT_TRUE(host_.journal().ServicesBalanced());
  }
}

TEST_F(ServiceCacheTest, ATableHandedOutWithAnErrorCodeIsRefusedAndNeverReleased) {
  // The broker answers a code and hands out the table all the same: the
  // code decides, the cache keeps nothing, so nothing is released.
  using Accessor = void (*)(ServiceCache&);
  const struct {
    const char* name;
    Accessor ask;
  } slots[] = {
      {DUSKARA_SERVICE_CONTROL_UI, [](ServiceCache& c) { c.ControlUiService(); }},
      {DUSKARA_SERVICE_ITERATE_8, [](ServiceCache& c) { c.IterationService8(); }},
      {DUSKARA_SERVICE_ITERATE_16, [](ServiceCache& c) { c.IterationService16(); }},
      {DUSKARA_SERVICE_ITERATE_F32, [](ServiceCache& c) { c.IterationServiceF32(); }},
      {DUSKARA_SERVICE_COLOR_CONTROL, [](ServiceCache& c) { c.ColorControlService(); }},
  };
  for (const auto& slot : slots) {
    SCOPED_TRACE(slot.name);
    host_.journal().Clear();
    host_.faults().Clear();
    host_.faults().RefuseService(slot.name, hostsim::kHostErrorRefused, /*handOutAnyway=*/true);
    int raised = 0;
    {
      ServiceCache cache(broker());
      // Asked twice: the slot stayed empty, so the broker is asked again.
      for (int round = 0; round < 2; ++round)
        raised += Guarded([&] {
                    slot.ask(cache);
                    return kErrorSuccess;
                  }) == kErrorUnavailable;
    }
    EXPECT_EQ(raised, 2);
    const auto acquires = host_.journal().Of(calls::kAcquire);
    ASSERT_EQ(acquires.size(), 2u);
    EXPECT_TRUE(acquires[0].granted);  // the table was there to keep
    EXPECT_EQ(acquires[0].result, hostsim::kHostErrorRefused);
    EXPECT_EQ(host_.journal().Count(calls::kRelease), 0u);
  }
}

}  // namespace
}  // namespace duskara
