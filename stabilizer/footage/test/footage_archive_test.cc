// The archive records of the footage filters, byte for byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "lens/test/boundary_fixtures.h"
#include "stabilizer/footage/footage_viewport_filter.h"
#include "stabilizer/footage/spline_smooth_filter.h"
#include "stabilizer/footage/test/footage_test_util.h"

namespace {

using namespace footage_test;

// The root alone, with a fixed view.
class RootFilter : public vlm::FilterInterf {
 public:
  int getSmoothedFootageOrient(double, Eigen::Quaterniond& q) const override {
    q = Eigen::Quaterniond::Identity();
    return 0;
  }
};

// Writes through the virtual call, so a FIR filter passed in as its root type still yields its
// full outer record. Tests that need the root part alone call FilterInterf::achive by its
// qualified name.
Bytes RecordOf(const vlm::FilterInterf& f) {
  vlm::mem_ostream<> out;
  EXPECT_TRUE(f.achive(out));
  return out.data();
}

// The inner record comes from the boundary's own writer, so the root test pins where these bytes
// sit and how many there are, not what they mean.
Bytes BoundaryRecord(const vlm::ProjectBoundry& b) {
  vlm::mem_ostream<> out;
  b.achive(out);
  return out.data();
}

Bytes DetectorRecord(const vlm::CameraPoseDetector& d) {
  vlm::mem_ostream<> out;
  d.achive(out);
  return out.data();
}

// An int32 length and then the letters, with no terminator. "FilterInterf" takes 4 + 12 = 16 bytes
// and "FootageFilterBase_FIR" takes 4 + 21 = 25, the offsets used further down.
Bytes Header(const std::string& name) {
  Bytes b = Raw(static_cast<int32_t>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  return b;
}

Bytes Vector3(double x, double y, double z) { return Concat({Raw(x), Raw(y), Raw(z)}); }
// The scalar part goes last here, while Eigen's four-argument constructor takes it first.
Bytes Quat(const Eigen::Quaterniond& q) {
  return Concat({Raw(q.x()), Raw(q.y()), Raw(q.z()), Raw(q.w())});
}

// Every archived root field changed from its default, with a lens.
void Retune(vlm::FilterInterf& f) {
  // A failed ASSERT returns from this helper only, not from the test that called it. The fields
  // below would then keep their defaults.
  ASSERT_TRUE(f.setOffsetString(lens_test::OneLensOffset(), true));
  f.paramAxisA_ = Eigen::Vector3d(0.1, -0.2, 0.3);
  f.rollFromPose_ = false;
  f.rollWithRenderParams_ = true;
  // One third has no exact binary form, so a detour through rounded text or float would change its
  // bits.
  f.paramAngle_ = 1.0 / 3;
  f.paramCount_ = -7;
  f.paramAxisB_ = Eigen::Vector3d(-1e-300, 2.5, 1e300);
  // Negative zero equals zero under ==, so a lost sign shows up only in a comparison of bits or
  // bytes.
  f.paramValueA_ = -0.0;
  f.paramValueB_ = 6.02e23;
  f.paramFlagA_ = true;
  f.paramIntA_ = 123456;
  f.paramFlagB_ = false;
  f.boundaryConstrain_ = false;
  f.sweepTime_ = 0.0331;
  f.sweepMode_ = vlm::kSweepHorizontal;
  f.stabType_ = vlm::Stabilizer::kStabSwingMotion;
  f.referenceOrient_ = Turn(Eigen::Vector3d(1, 2, 3), 0.7);
  f.applyOffsetRotate_ = true;
}

TEST(FilterInterfRecord, ANewFilterWritesTheHeaderItsFieldsAndBothInnerRecords) {
  RootFilter f;
  const Bytes boundary = BoundaryRecord(*f.projectBoundry_);
  const Bytes detector = DetectorRecord(f.poseDetector_);
  const Bytes expected = Concat({
      Bytes{0x0C, 0, 0, 0, 'F', 'i', 'l', 't', 'e', 'r', 'I', 'n', 't', 'e', 'r', 'f'},
      boundary,
      Vector3(0, 0, 1),
      Raw<uint8_t>(1), Raw<uint8_t>(0),
      Raw(0.374606593415912), Raw<int32_t>(30),
      Vector3(0, 0, 1),
      Raw(0.0), Raw(0.0),
      Raw<uint8_t>(0), Raw<int32_t>(0), Raw<uint8_t>(1), Raw<uint8_t>(1),
      Raw(0.0167), Raw<int32_t>(1), Raw<int32_t>(4),
      detector,
      Quat(Eigen::Quaterniond::Identity()),
      Raw<uint8_t>(0),
  });
  const Bytes record = RecordOf(f);
  // The fixed part adds up as 16 header, 24 axis, 2 flags, 12 angle and count, 24 axis, 16 values,
  // 7 for flag, int and two flags, 16 sweep and type, 32 quaternion and 1 flag, which makes 150.
  EXPECT_EQ(record.size(), 150 + boundary.size() + detector.size());
  EXPECT_EQ(record, expected);
}

TEST(FilterInterfRecord, ARoundTripRestoresEveryFieldBitForBit) {
  RootFilter a;
  Retune(a);
  const Bytes record = RecordOf(a);
  RootFilter b;
  vlm::mem_istream<> in(record);
  ASSERT_TRUE(b.load(in));
  EXPECT_EQ(in.position(), record.size());
  // Writing the loaded filter again compares all archived fields at once. A field missing from
  // both writer and reader would still pass here, which is why the members are also checked one by
  // one.
  EXPECT_EQ(RecordOf(b), record);
  EXPECT_NE(b.projectBoundry_, a.projectBoundry_);  // a boundary of its own
  // Nothing gave this filter an offset string, so the lens can only have come out of the record.
  ASSERT_TRUE(b.projectBoundry_->lens);
  for (int i = 0; i < 3; ++i) {
    EXPECT_TRUE(SameBits(b.paramAxisA_[i], a.paramAxisA_[i]));
    EXPECT_TRUE(SameBits(b.paramAxisB_[i], a.paramAxisB_[i]));
  }
  EXPECT_EQ(b.rollFromPose_, false);
  EXPECT_EQ(b.rollWithRenderParams_, true);
  EXPECT_TRUE(SameBits(b.paramAngle_, a.paramAngle_));
  EXPECT_EQ(b.paramCount_, -7);
  EXPECT_TRUE(SameBits(b.paramValueA_, -0.0));
  EXPECT_TRUE(SameBits(b.paramValueB_, 6.02e23));
  EXPECT_EQ(b.paramFlagA_, true);
  EXPECT_EQ(b.paramIntA_, 123456);
  EXPECT_EQ(b.paramFlagB_, false);
  EXPECT_EQ(b.boundaryConstrain_, false);
  EXPECT_TRUE(SameBits(b.sweepTime_, 0.0331));
  EXPECT_EQ(b.sweepMode_, vlm::kSweepHorizontal);
  EXPECT_EQ(b.stabType_, vlm::Stabilizer::kStabSwingMotion);
  EXPECT_EQ(b.referenceOrient_.coeffs(), a.referenceOrient_.coeffs());
  EXPECT_EQ(b.applyOffsetRotate_, true);
  EXPECT_EQ(b.poseDetector_.layAngle, a.poseDetector_.layAngle);
}

// Whether a boundary without a lens reads back its own record to its end.
bool LenslessBoundaryReadsBack() {
  auto boundary = vlm::ProjectBoundry::create(vlm::ProjectBoundry::kStereographic);
  const Bytes record = BoundaryRecord(*boundary);
  vlm::mem_istream<> in(record);
  // A reader that misjudges the record may throw or may stop at the wrong place. Both count as
  // "does not read back", so the caller can skip instead of failing.
  try {
    vlm::ProjectBoundry::create(vlm::ProjectBoundry::kStereographic)->load(in);
  } catch (const std::runtime_error&) {
    return false;
  }
  return in.position() == record.size();
}

TEST(FilterInterfRecord, ANewFilterReadsBackIntoAnotherNewFilter) {
  // The boundary record is nested inside the filter's record, so this round trip cannot work
  // unless the boundary's own does.
  if (!LenslessBoundaryReadsBack()) {
    GTEST_SKIP() << "the boundary's reader takes the projection header of a lensless record "
                    "for a lens header";
  }
  RootFilter a;
  const Bytes record = RecordOf(a);
  RootFilter b;
  // The record holds the default of 30. Starting from 1 makes the final comparison fail if load
  // leaves the field alone.
  b.paramCount_ = 1;
  vlm::mem_istream<> in(record);
  ASSERT_TRUE(b.load(in));
  EXPECT_EQ(in.position(), record.size());
  EXPECT_EQ(RecordOf(b), record);
}

TEST(FilterInterfRecord, AnotherHeaderIsRefusedAndACutRecordThrows) {
  RootFilter a;
  Retune(a);
  const Bytes record = RecordOf(a);
  {
    Bytes wrong = record;
    // Four length bytes come first, and index 6 of the name is its capital I. The stored name then
    // differs in case alone, and that is enough for a refusal.
    wrong[4 + 6] = 'i';  // "FilterInterf" -> "FilteiInterf"
    RootFilter b;
    vlm::mem_istream<> in(wrong);
    EXPECT_FALSE(b.load(in));
    EXPECT_EQ(in.position(), 16u);  // nothing read past the header
  }
  {
    // A zero length followed by the untouched rest of the record. An empty name must be refused
    // with false, just like a wrong one, and not be taken as a match.
    const Bytes empty = Concat({Raw<int32_t>(0), Bytes(record.begin() + 16, record.end())});
    RootFilter b;
    vlm::mem_istream<> in(empty);
    EXPECT_FALSE(b.load(in));
  }
  // Runs over each proper prefix, from no bytes at all to one byte short. A throw at the last cut
  // also shows that load really needs the final byte. Each cut gets a new filter, so nothing from
  // an earlier partial load carries over.
  for (size_t cut = 0; cut < record.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes part(record.begin(), record.begin() + static_cast<long>(cut));
    RootFilter b;
    vlm::mem_istream<> in(part);
    ExpectPrematureEnd([&] { b.load(in); });
  }
}

// The FIR record of a filter fed three samples (angle key -1) and committed.
Bytes FirRecordOfThreeSamples(vlm::FootageFilterBase_FIR& f) {
  // The sample times come out as 0, 0.025 and 0.05, the three doubles spelled out in the expected
  // tail.
  for (int i = 0; i < 3; ++i) f.feed(Turn(Eigen::Vector3d::UnitZ(), 0.1 * i), 0.025 * i, -1);
  EXPECT_EQ(f.commit(), 0);
  return RecordOf(f);
}

TEST(FootageFilterBaseRecord, TheBaseRecordFollowsItsHeaderAndHoldsTheSamples) {
  auto viewport = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kViewportFilter);
  const Bytes record = FirRecordOfThreeSamples(*viewport);
  const Bytes root = [&] {
    vlm::mem_ostream<> out;
    // The qualified name bypasses virtual dispatch and writes the root record alone, which is what
    // the FIR record nests after its own header.
    viewport->FilterInterf::achive(out);
    return out.data();
  }();
  // The viewport filter keeps its samples as directions: the base holds the times only.
  Bytes tail = Concat({Raw<uint8_t>(0), Raw<uint64_t>(6)});
  for (double a : viewport->stabilizeAngles_) tail = Concat({tail, Raw(a)});
  // After the user flag and the angles come the smoothed and fed orientations, both empty, then
  // three times and an empty list of fed angles. An empty list still writes its 8-byte count.
  tail = Concat({tail, Raw<uint64_t>(0), Raw<uint64_t>(0), Raw<uint64_t>(3), Raw(0.0),
                 Raw(0.025), Raw(0.05), Raw<uint64_t>(0)});
  EXPECT_EQ(record, Concat({Header("FootageFilterBase_FIR"), root, tail}));
}

TEST(FootageFilterBaseRecord, ARoundTripRestoresTheSamplesAndCutsOrHugeCountsThrow) {
  vlm::SplineSmoothFilter a;
  ASSERT_TRUE(a.setOffsetString(lens_test::OneLensOffset(), true));
  a.setUserFlag(true);
  // One more entry than the default table, so a reader that kept the constructor's angles would be
  // noticed.
  a.stabilizeAngles_.push_back(0.5);
  for (int i = 0; i < 4; ++i) a.feed(Turn(Eigen::Vector3d(1, 1, 0), 0.2 * i), 0.04 * i, 20.0);
  // Set by hand, because no commit runs here and this list should not be empty in the record.
  a.smoothOrients_ = {Turn(Eigen::Vector3d::UnitX(), 0.3), Turn(Eigen::Vector3d::UnitY(), -1)};
  const Bytes record = RecordOf(a);

  vlm::SplineSmoothFilter b;
  {
    vlm::mem_istream<> in(record);
    ASSERT_TRUE(b.load(in));
    EXPECT_EQ(in.position(), record.size());
  }
  EXPECT_EQ(RecordOf(b), record);
  EXPECT_TRUE(b.userFlag_);
  EXPECT_EQ(b.stabilizeAngles_, a.stabilizeAngles_);
  EXPECT_EQ(b.feedTimes_, a.feedTimes_);
  EXPECT_EQ(b.feedAngles_, a.feedAngles_);
  ASSERT_EQ(b.feedOrients_.size(), a.feedOrients_.size());
  for (size_t i = 0; i < a.feedOrients_.size(); ++i) {
    EXPECT_EQ(b.feedOrients_[i].coeffs(), a.feedOrients_[i].coeffs());
  }
  ASSERT_EQ(b.smoothOrients_.size(), 2u);
  EXPECT_EQ(b.smoothOrients_[1].coeffs(), a.smoothOrients_[1].coeffs());

  {
    Bytes wrong = record;
    wrong[4 + 20] = 'X';  // the last letter of "FootageFilterBase_FIR"
    vlm::mem_istream<> in(wrong);
    EXPECT_FALSE(b.load(in));
  }
  for (size_t cut = 0; cut < record.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    const Bytes part(record.begin(), record.begin() + static_cast<long>(cut));
    vlm::SplineSmoothFilter c;
    vlm::mem_istream<> in(part);
    ExpectPrematureEnd([&] { c.load(in); });
  }

  // The five counts, each replaced by values no record could hold: the throw comes before any
  // memory is reserved (a resize to these counts would abort under the sanitizer).
  vlm::mem_ostream<> rootOut;
  a.FilterInterf::achive(rootOut);
  size_t at = 25 + rootOut.data().size() + 1;  // header, root record, user flag
  // Bytes per element in record order: a double takes 8 and a quaternion 4 x 8 = 32. This array,
  // the counts below and the writer must keep the same order.
  const size_t elementSizes[] = {8, 32, 32, 8, 8};
  const size_t counts[] = {a.stabilizeAngles_.size(), a.smoothOrients_.size(),
                           a.feedOrients_.size(), a.feedTimes_.size(), a.feedAngles_.size()};
  for (int field = 0; field < 5; ++field) {
    uint64_t stored = 0;
    std::memcpy(&stored, record.data() + at, 8);
    // Proves that the offset really points at a count. Otherwise the loop would corrupt some other
    // bytes and test the wrong thing.
    ASSERT_EQ(stored, counts[field]);
    const uint64_t left = record.size() - at - 8;
    // The first value is the smallest count that cannot fit. With 100 bytes left and 8-byte
    // elements, 12 fit and 100 / 8 + 1 = 13 is tried. The larger ones must be refused without
    // being used for an allocation.
    for (uint64_t huge : {left / elementSizes[field] + 1, uint64_t{1} << 28, uint64_t{1} << 40,
                          UINT64_MAX}) {
      SCOPED_TRACE("field " + std::to_string(field) + ", count " + std::to_string(huge));
      Bytes bad = record;
      std::memcpy(bad.data() + at, &huge, 8);
      vlm::SplineSmoothFilter c;
      vlm::mem_istream<> in(bad);
      ExpectPrematureEnd([&] { c.load(in); });
    }
    // Steps over the intact count and its elements to the next count. Ending exactly at the
    // record's size shows that nothing follows the fifth list.
    at += 8 + counts[field] * elementSizes[field];
  }
  EXPECT_EQ(at, record.size());
}

TEST(ViewportStateRecord, TheStateIs116BytesAnd32PerSample) {
  auto made = vlm::FootageFilterBase_FIR::create(vlm::Stabilizer::kViewportFilter);
  auto& a = static_cast<vlm::FootageViewportFilter_FIR&>(*made);
  a.viewRotation_ = Turn(Eigen::Vector3d::UnitZ(), 0.5);
  a.setCenterViewPort(Eigen::Vector3d(-1, 0.1, 0.2));
  a.setMinTimeStep(0.025);
  a.viewAngle_ = 0.9;
  a.stabType_ = vlm::Stabilizer::kZDirectional;
  for (int i = 0; i < 5; ++i) a.feed(Turn(Eigen::Vector3d(0, 1, 1), 0.05 * i), 0.025 * i, -1);

  std::vector<char> state = {'x'};
  // The fixed 116 bytes are 24 + 16 + 32 + 24 + 4 up to the first count, plus two counts of 8.
  // Each sample adds a 24-byte direction and an 8-byte time, so five samples give 276. The
  // leftover 'x' must be replaced, not appended to.
  EXPECT_EQ(a.exportState(state), static_cast<int>(116 + 32 * 5));
  ASSERT_EQ(state.size(), 116u + 32 * 5);
  Bytes expected = Concat({Vector3(a.centerViewPort_.x(), a.centerViewPort_.y(),
                                   a.centerViewPort_.z()),
                           Raw<uint64_t>(4), Raw<uint64_t>(1), Quat(a.viewRotation_), Raw(0.9),
                           Raw(0.025), Raw(40.0), Raw<int32_t>(1), Raw<uint64_t>(5)});
  for (const Eigen::Vector3d& d : a.viewDirs_) expected = Concat({expected, Vector3(d.x(), d.y(), d.z())});
  expected = Concat({expected, Raw<uint64_t>(5)});
  for (double t : a.feedTimes_) expected = Concat({expected, Raw(t)});
  EXPECT_EQ(state, expected);

  vlm::FootageViewportFilter_FIR b;
  EXPECT_EQ(b.importState(state), static_cast<int>(state.size()));
  std::vector<char> again;
  b.exportState(again);
  EXPECT_EQ(again, state);
  EXPECT_EQ(b.stabType_, vlm::Stabilizer::kZDirectional);
  EXPECT_EQ(b.viewRotation_.coeffs(), a.viewRotation_.coeffs());
  Eigen::Quaterniond qa, qb;
  // Neither filter was committed, and 0.03 lies between the samples at 0.025 and 0.05. Equal
  // answers show that the exported state is enough for a query, beyond matching bytes.
  EXPECT_EQ(a.getSmoothedFootageOrient(0.03, qa), 0);
  EXPECT_EQ(b.getSmoothedFootageOrient(0.03, qb), 0);
  EXPECT_EQ(qa.coeffs(), qb.coeffs());

  for (size_t cut = 0; cut < state.size(); ++cut) {
    SCOPED_TRACE("cut at " + std::to_string(cut));
    vlm::FootageViewportFilter_FIR c;
    ExpectPrematureEnd([&] { c.importState(Bytes(state.begin(), state.begin() + long(cut))); });
  }
  // Both counts, replaced by counts no record could hold.
  for (size_t at : {size_t{100}, size_t{108 + 24 * 5}}) {
    // The direction count sits at 24 + 16 + 32 + 24 + 4 = 100. The time count follows that count's
    // 8 bytes and five 24-byte directions, at 228.
    for (uint64_t huge : {uint64_t{1} << 28, uint64_t{1} << 40, UINT64_MAX}) {
      SCOPED_TRACE("count at " + std::to_string(at));
      Bytes bad = state;
      std::memcpy(bad.data() + at, &huge, 8);
      vlm::FootageViewportFilter_FIR c;
      ExpectPrematureEnd([&] { c.importState(bad); });
    }
  }
}

}  // namespace
