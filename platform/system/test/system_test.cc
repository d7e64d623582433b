/*
 * Exercises the platform objects through their public calls: reference counting, CoreFoundation
 * values and dictionaries, the process version and the log line. Ownership is checked in two ways,
 * by reading retain counts and by a probe object that counts its own destruction. The version test
 * changes process-wide state, so it clears that state at both ends.
 */
#include <gtest/gtest.h>

#include <string>

#include "platform/system/autorelease_pool.h"
#include "platform/system/core_foundation.h"
#include "platform/system/ns_log.h"
#include "platform/system/ns_object.h"
#include "platform/system/process_info.h"

namespace {

// Adds one to the caller's counter when destroyed, which lets a test see the moment of destruction
// without touching the dead object. The counter must outlive the probe.
class Probe : public NSObject {
 public:
  explicit Probe(int* destroyed) : destroyed_(destroyed) {}
  ~Probe() override { ++*destroyed_; }

 private:
  int* destroyed_;
};

TEST(NSObjectTest, LastReleaseDestroysAndRefsBalance) {
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  EXPECT_EQ(probe->retainCount(), 1);
  {
    NSRef<Probe> a = NSRef<Probe>::Retain(probe);
    NSRef<Probe> b = a;
    // One reference from new, one from Retain and one from copying a into b.
    EXPECT_EQ(probe->retainCount(), 3);
    // A move hands over b's reference and leaves b null, so the count stays at 3. When the block
    // ends, a and c each release one and only the first reference remains.
    NSRef<Probe> c = std::move(b);
    EXPECT_EQ(probe->retainCount(), 3);
  }
  EXPECT_EQ(probe->retainCount(), 1);
  EXPECT_EQ(destroyed, 0);
  probe->release();
  EXPECT_EQ(destroyed, 1);
}

TEST(NSObjectTest, LeavingAnAutoreleasePoolReleasesNothing) {
  int destroyed = 0;
  auto* probe = new Probe(&destroyed);
  { NSAutoreleasePoolScope pool; }
  EXPECT_EQ(probe->retainCount(), 1);
  EXPECT_EQ(destroyed, 0);
  probe->release();
}

TEST(NSObjectTest, ArrayRetainsItsObjectsAndAnswersNullPastTheEnd) {
  int destroyed = 0;
  auto* first = new Probe(&destroyed);
  auto* array = new NSArray<Probe>({first});
  // The array took its own reference, so giving up the maker's one must not destroy the probe;
  // releasing the array later does.
  first->release();
  EXPECT_EQ(destroyed, 0);
  EXPECT_EQ(array->count(), 1u);
  EXPECT_EQ(array->objectAtIndexedSubscript(0), first);
  EXPECT_EQ(array->objectAtIndexedSubscript(1), nullptr);
  array->release();
  EXPECT_EQ(destroyed, 1);
}

TEST(CoreFoundationTest, DictionaryOfConstantKeysRetainsValuesAndFindsEqualKeys) {
  CFStringRef key = CFSTR("MetalCompatibility");
  EXPECT_EQ(key, CFSTR("MetalCompatibility"));  // one constant per text
  int32_t width = 1920;
  CFNumberRef number = CFNumberCreate(kCFAllocatorDefault, kCFNumberSInt32Type, &width);
  const void* keys[] = {key, CFSTR("Width")};
  const void* values[] = {kCFBooleanTrue, number};
  CFDictionaryRef dict = CFDictionaryCreate(kCFAllocatorDefault, keys, values, 2,
                                            &kCFTypeDictionaryKeyCallBacks,
                                            &kCFTypeDictionaryValueCallBacks);
  // One reference belongs to the creator and one to the dictionary. After the release below, the
  // dictionary alone keeps the number alive.
  EXPECT_EQ(CFGetRetainCount(number), 2);
  CFRelease(number);
  EXPECT_EQ(CFDictionaryGetCount(dict), 2);

  // A key made at run time with the same text finds the entry.
  CFStringRef lookup = CFStringCreateWithCString(nullptr, "Width", kCFStringEncodingUTF8);
  // The lookup string is a different object from the constant key, so this succeeds only through
  // CFEqual's text comparison. The result is borrowed and is not released here.
  auto found = static_cast<CFNumberRef>(CFDictionaryGetValue(dict, lookup));
  ASSERT_NE(found, nullptr);
  // Stored from an int32_t and read as int64_t: the number keeps integers as int64, so widening is
  // exact.
  int64_t wide = 0;
  EXPECT_TRUE(CFNumberGetValue(found, kCFNumberSInt64Type, &wide));
  EXPECT_EQ(wide, 1920);
  EXPECT_TRUE(CFBooleanGetValue(static_cast<CFBooleanRef>(CFDictionaryGetValue(dict, key))));
  EXPECT_EQ(CFDictionaryGetValue(dict, CFSTR("Missing")), nullptr);
  CFRelease(lookup);
  CFRelease(dict);
}

TEST(CoreFoundationTest, MutableDictionaryReplacesValuesOfEqualKeys) {
  CFMutableDictionaryRef dict = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
  CFDictionarySetValue(dict, CFSTR("k"), kCFBooleanTrue);
  CFDictionarySetValue(dict, CFSTR("k"), kCFBooleanFalse);
  // The second set found the equal key and replaced its value, so one entry remains and it reads
  // false.
  EXPECT_EQ(CFDictionaryGetCount(dict), 1);
  EXPECT_FALSE(CFBooleanGetValue(static_cast<CFBooleanRef>(CFDictionaryGetValue(dict, CFSTR("k")))));
  CFRelease(dict);
}

TEST(CoreFoundationTest, NumberConversionsReportInexactValues) {
  struct Case {
    double value;
    CFNumberType as;
    bool exact;
  };
  // Each row covers one reason: 3.5 has a fraction, 300 exceeds the int8_t maximum of 127, and 0.1
  // changes when rounded to float, while 3.0 and 0.25 survive unchanged.
  const Case cases[] = {
      {3.0, kCFNumberSInt32Type, true},
      {3.5, kCFNumberSInt32Type, false},
      {300.0, kCFNumberSInt8Type, false},
      {0.25, kCFNumberFloat32Type, true},
      {0.1, kCFNumberFloat32Type, false},
  };
  for (const Case& c : cases) {
    CFNumberRef n = CFNumberCreate(nullptr, kCFNumberFloat64Type, &c.value);
    double out[2] = {0, 0};  // room for any type
    EXPECT_EQ(CFNumberGetValue(n, c.as, out), c.exact) << c.value << " as " << c.as;
    CFRelease(n);
  }
}

TEST(ProcessInfoTest, UnavailableUntilAVersionIsSet) {
  // The version is shared by the whole process, so the test first removes whatever an earlier one
  // may have set.
  NSProcessInfoClearOperatingSystemVersion();
  EXPECT_EQ(NSProcessInfo::processInfo(), nullptr);
  NSProcessInfoSetOperatingSystemVersion({10, 13, 6});
  ASSERT_NE(NSProcessInfo::processInfo(), nullptr);
  const NSOperatingSystemVersion v = NSProcessInfo::processInfo()->operatingSystemVersion();
  EXPECT_EQ(v.majorVersion, 10);
  EXPECT_EQ(v.minorVersion, 13);
  EXPECT_EQ(v.patchVersion, 6);
  NSProcessInfoClearOperatingSystemVersion();
}

TEST(NSLogTest, WritesOneFormattedLineToStandardError) {
  testing::internal::CaptureStderr();
  NSLog("Convert err: case %u NOT implemented", 11u);
  const std::string err = testing::internal::GetCapturedStderr();
  // The search starts at the bracket that closes the prefix, because the time, process id and
  // thread id before it vary between runs.
  EXPECT_NE(err.find("] Convert err: case 11 NOT implemented\n"), std::string::npos) << err;
  // The first newline is also the last character, so exactly one line was written.
  EXPECT_EQ(err.find('\n'), err.size() - 1);
}

}  // namespace
